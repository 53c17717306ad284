/*
 * Builds and cleans the pieces of a CT-e event that are shared by every event type: the state
 * list, the event Id, the signed XML ready for sending and the schema folder of the layout
 * version. GerarIdEvento calls ChecarSequencia before padding, so an Id is built only from a valid
 * sequence. LimparXMLAssinado first runs RemoveEspacosAssinatura and then strips the declaration
 * and line breaks. The local helper does the case-blind replacement that the signature clean-up
 * relies on.
 */
#include "service/qvtCTeEventosBase.h"

#include "foundations/qvtCTeException.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"

namespace qvt {

namespace {

/// Every occurrence of aDe in aTexto (ASCII case ignored) replaced by aPara.
std::string ReplaceAllIgnoringCase(const std::string& aTexto, const std::string& aDe, const std::string& aPara)
{
    // An empty pattern would match at every position, so the loop would never end; the text is
    // returned unchanged instead.
    if (aDe.empty())
        return aTexto;
    // Matches are found in the lowered copies but copied from the original, so positions only line
    // up while lowering keeps every character in its place.
    const std::string textoMinusculo = LowerCase(aTexto);
    const std::string deMinusculo = LowerCase(aDe);
    std::string resultado;
    size_t inicio = 0;
    for (size_t pos = textoMinusculo.find(deMinusculo); pos != std::string::npos;
         pos = textoMinusculo.find(deMinusculo, inicio)) {
        resultado.append(aTexto, inicio, pos - inicio);
        resultado += aPara;
        // The search resumes after the match, so inserted text is never rescanned: replacing "x"
        // by "Y" turns "aXbxc" into "aYbYc".
        inicio = pos + aDe.size();
    }
    resultado.append(aTexto, inicio, std::string::npos);
    return resultado;
}

} // namespace

void TqvtEventos::LoadLocal()
{
    for (const std::string& linha : UFS_CODIGOS)
        GetLocalList()->Add(linha);
}

void TqvtEventos::ChecarSequencia(const std::string& aSeqEvento)
{
    // The sequence ends the Id the signature points at: anything but one or
    // two digits would make an Id the layout refuses, so nothing is built.
    if (aSeqEvento.empty() || aSeqEvento.size() > 2 || aSeqEvento.find_first_not_of("0123456789") != std::string::npos)
        throw EqvtCTeNumSeqEventoException(
            Format("O número sequencial do evento deve ter 1 ou 2 dígitos: \"%s\"", {aSeqEvento}));
}

std::string TqvtEventos::GerarIdEvento(const std::string& aChaveCTe, const std::string& aTpEvento,
                                       const std::string& aSeqEvento)
{
    ChecarSequencia(aSeqEvento);
    // "1" becomes "01" and "12" stays as it is, so the Id always ends in two digits.
    const std::string sequencia = aSeqEvento.size() == 2 ? aSeqEvento : "0" + aSeqEvento;
    return Format("ID%s%s%s", {aTpEvento, aChaveCTe, sequencia});
}

std::string TqvtEventos::RemoveEspacosAssinatura(const std::string& aXml)
{
    std::string xml = aXml;
    for (const char* tag : {"KeyInfo", "SignatureValue"}) {
        const std::string valor = qvt::GetValueTag(tag, xml);
        if (valor.empty())
            continue;
        std::string limpo = valor;
        // The loop repeats because each pass removes non-overlapping pairs: four spaces vanish,
        // and an odd run such as five spaces ends as one.
        while (limpo.find("  ") != std::string::npos)
            limpo = StringReplaceAll(limpo, "  ", "");
        // This replaces every case-blind occurrence of the value anywhere in the document, not
        // only inside the tag it was read from.
        xml = ReplaceAllIgnoringCase(xml, valor, limpo);
    }
    return xml;
}

std::string TqvtEventos::LimparXMLAssinado(const std::string& aXml)
{
    std::string xml = RemoveEspacosAssinatura(aXml);
    static const std::string kDeclaracao = "<?xml version=\"1.0\"?>";
    // Only the first exact occurrence is removed; a declaration with an encoding attribute is left
    // as is.
    if (const size_t pos = xml.find(kDeclaracao); pos != std::string::npos)
        xml.erase(pos, kDeclaracao.size());
    // Only CR LF pairs are dropped; a lone LF stays.
    return StringReplaceAll(xml, "\r\n", "");
}

std::string TqvtEventos::DiretorioEsquemaComVersaoManual()
{
    return IncludeTrailingPathDelimiter(GetDiretorioEsquemas()) +
           TqvtCTEUtils::VersaoManualToStr(VersaoManualCTe()) + "/";
}

} // namespace qvt
