/*
 * Builds the service taker's file for an authorised CT-e by joining the signed CT-e from a batch
 * log with its protocol through the template. The public entry with a number checks its form and
 * goes to GerarPorRecibo or GerarPorChave; both read the pointer file to set fLogEnvio, then set
 * fChaveCTe and fSalvarComo before the public entry without arguments builds, saves and deletes
 * the key's pointer. GetXmlLogEnvio depends on that fLogEnvio, and MontarXmlTomadorServico may
 * point fSalvarComo at an "Erro-" file. Every number is checked before it becomes part of a path.
 */
#include "foundations/qvtCTeXmlTomadorServico.h"

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"

#include <algorithm>
#include <cstdio>

namespace qvt {

namespace {

constexpr size_t kTamanhoRecibo = 15;

const char* const kNumeroInvalido =
    "O Número informado: %s não se refere nem a um Recibo e nem a uma Chave de CTe";
const char* const kNaoEncontrada = "CTe Id: %s não encontrada no Log : %s ";

bool IsDigits(const std::string& text, size_t length)
{
    // Both the length and the characters must match: a 14-digit text, or 15 characters with one
    // letter, is refused.
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsRecibo(const std::string& text)
{
    return IsDigits(text, kTamanhoRecibo);
}

bool IsChave(const std::string& text)
{
    return TqvtCTEUtils::EhChaveAcesso(text);
}

// Receipt numbers and keys name files; only their documented forms may.
void RequireNumeroDocumento(const std::string& aNumDoc)
{
    // Must run before the number is put into a path, since the number alone becomes the file name.
    if (!IsRecibo(aNumDoc) && !IsChave(aNumDoc))
        throw EqvtCTeXmlTomadorServico(Format(kNumeroInvalido, {QuoteValue(aNumDoc)}));
}

void RequireChave(const std::string& aChave)
{
    if (!IsChave(aChave))
        throw EqvtCTeXmlTomadorServico(Format(kNumeroInvalido, {QuoteValue(aChave)}));
}

// A pointer names a log file of the log folder: a bare name made of the
// characters of the log names, nothing that climbs out of the folder.
bool IsBareLogName(const std::string& name)
{
    // No slash or backslash is in the allowed set, so "../x" or "sub/x" are refused along with "."
    // and "..".
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
               || c == '-';
    });
}

// The first element of that local name in the protocol, as text; empty when
// there is none.
std::string ValorProtocolo(const XmlDocument& protocolo, const std::string& tag)
{
    if (protocolo.IsEmpty())
        return {};
    // Matches by local name only, so the element is found whatever namespace the answer puts it
    // in; the first in document order wins.
    return protocolo.SelectSingleNode("//*[local-name()='" + tag + "']").Text();
}

// An authorised protocol of a situation answer rebuilt with the elements of
// the receipt's protocol only, as the service taker's document carries it:
// versao cut to four characters ("3.00" when absent), Id "CTe" + nProt.
// The values are read from the parsed protocol and written through the DOM,
// so however the answer spells a value (a CDATA section, a character
// reference, a comment inside it), the document written for the taker holds
// that value and stays well-formed.
std::string ProtocoloAutorizado(const std::string& protocolo)
{
    XmlDocument answer;
    answer.LoadXML(protocolo);
    // Keeps the first four characters of the root's versao, e.g. "3.00a" becomes "3.00"; an empty
    // answer or a missing attribute falls back below.
    std::string versao = answer.IsEmpty() ? "" : Utf8Copy(answer.DocumentElement().GetAttribute("versao"), 1, 4);
    if (versao.empty())
        versao = "3.00";

    XmlDocument rebuilt;
    XmlNode protCTe = rebuilt.AppendChild(rebuilt.CreateElement("protCTe"));
    protCTe.SetAttribute("versao", versao);
    XmlNode infProt = protCTe.AppendChild(rebuilt.CreateElement("infProt"));
    // The Id is built from the answer's nProt, e.g. nProt "123" gives "CTe123".
    infProt.SetAttribute("Id", "CTe" + ValorProtocolo(answer, "nProt"));
    // All eight elements are written in this fixed order, whether or not the answer holds them.
    for (const char* tag : {"tpAmb", "verAplic", "chCTe", "dhRecbto", "nProt", "digVal", "cStat", "xMotivo"})
        infProt.AppendChild(rebuilt.CreateElement(tag)).SetText(ValorProtocolo(answer, tag));
    return protCTe.Xml();
}

} // namespace

TqvtCTeXmlTomadorServico::TqvtCTeXmlTomadorServico()
    : fXmlLog(std::make_unique<TqvtCTeXMLLogs>()), fUtils(std::make_unique<TqvtMirelUtils>())
{
}

TqvtCTeXmlTomadorServico::~TqvtCTeXmlTomadorServico() = default;

// ---- Pointer files -------------------------------------------------------------------

std::string TqvtCTeXmlTomadorServico::PointerFileName(const std::string& aNumDoc) const
{
    RequireNumeroDocumento(aNumDoc);
    // The pointer's name is the receipt number or key itself, with no extension.
    return fUtils->ExpandPath(fDiretorioXmlTomadorServico) + aNumDoc;
}

std::string TqvtCTeXmlTomadorServico::GetTempNameLogEnv(const std::string& aNumDoc)
{
    const std::string pointer = PointerFileName(aNumDoc);
    if (!FileExists(pointer))
        return {};
    TStringList lines;
    lines.LoadFromFile(pointer);
    // The pointer holds a name=value line; only the value of "env-lot" is read.
    const std::string logName = lines.Values("env-lot");
    // The name is checked before it is joined to the log folder.
    if (!IsBareLogName(logName))
        throw EqvtCTeXmlTomadorServico(Format("O arquivo %s não indica um log de envio válido: \"%s\"", {pointer, logName}));
    return fUtils->ExpandPath(fDiretorioLog) + logName;
}

void TqvtCTeXmlTomadorServico::DeleteTempFile(const std::string& aNumDoc)
{
    const std::string pointer = PointerFileName(aNumDoc);
    if (FileExists(pointer))
        std::remove(pointer.c_str());
}

// ---- Roads ------------------------------------------------------------------------------

std::string TqvtCTeXmlTomadorServico::GerarXmlTomadorServico(const std::string& aNumDoc)
{
    if (IsRecibo(aNumDoc))
        GerarPorRecibo(aNumDoc);
    else if (IsChave(aNumDoc))
        GerarPorChave(aNumDoc);
    else
        throw EqvtCTeXmlTomadorServico(Format(kNumeroInvalido, {QuoteValue(aNumDoc)}));
    // Results are written to files and passed to the event; nothing is returned here.
    return {};
}

void TqvtCTeXmlTomadorServico::GerarPorRecibo(const std::string& aRecibo)
{
    // GetXmlLogEnvio, reached through the loop below, reads this field.
    fLogEnvio = GetTempNameLogEnv(aRecibo);
    if (fLogEnvio.empty())
        return;
    TStringList chaves;
    // The keys come from the receipt-query log, not from the batch log the pointer names.
    fXmlLog->ListaChavesLogRecibo(fLogConsRec, 100, chaves);
    for (int i = 0; i < chaves.Count(); ++i) {
        const std::string& chave = chaves.Strings(i);
        // Each key becomes a file name; a bad key raises mid-loop, leaving earlier files written
        // and the receipt's pointer in place.
        RequireChave(chave);
        fChaveCTe = chave;
        // Unlike the pointer path, this folder is not expanded.
        fSalvarComo = fDiretorioXmlTomadorServico + chave + "-cte.xml";
        GerarXmlTomadorServico();
    }
    // With no keys the receipt's pointer is kept, so a later call can try again.
    if (chaves.Count() > 0)
        DeleteTempFile(aRecibo);
}

void TqvtCTeXmlTomadorServico::GerarPorChave(const std::string& aChave)
{
    fLogEnvio = GetTempNameLogEnv(aChave);
    if (fLogEnvio.empty())
        return;
    fChaveCTe = aChave;
    fSalvarComo = fDiretorioXmlTomadorServico + aChave + "-cte.xml";
    GerarXmlTomadorServico();
}

std::string TqvtCTeXmlTomadorServico::GerarXmlTomadorServico()
{
    // Checked again because ChaveCTe can be set directly through its setter.
    RequireChave(fChaveCTe);
    const std::string xml = MontarXmlTomadorServico(fChaveCTe);
    SalvarEmArquivo(xml);
    // Reached only when building and saving did not raise; otherwise the pointer stays.
    DeleteTempFile(fChaveCTe);
    return xml;
}

std::vector<std::string> TqvtCTeXmlTomadorServico::ChavesDoLote(const std::string& aNumDoc)
{
    // Uses a local name and leaves fLogEnvio as it is.
    const std::string logEnvio = GetTempNameLogEnv(aNumDoc);
    if (logEnvio.empty())
        return {};
    TStringList ctes;
    fXmlLog->ListaChavesLogEnv(logEnvio, ctes);
    std::vector<std::string> chaves;
    for (int i = 0; i < ctes.Count(); ++i)
        chaves.push_back(ObterNotaID(ctes.Strings(i)));
    return chaves;
}

// ---- The document ---------------------------------------------------------------------------

std::string TqvtCTeXmlTomadorServico::GetXmlLogEnvio(const std::string& aChave)
{
    const std::string cte = fXmlLog->AchaCTeAssinadaLogEnvio(aChave, fLogEnvio);
    if (cte.empty())
        throw EqvtCTeXmlTomadorServico(Format(kNaoEncontrada, {aChave, fLogEnvio}));
    TqvtCTeXmlUtils xmlUtils;
    // A text that is not a readable SOAP envelope comes back unchanged.
    return xmlUtils.Cte_DesenveloparSOAP(cte);
}

std::string TqvtCTeXmlTomadorServico::GetXmlInfProtocolo(const std::string& aChave)
{
    // The receipt-query log wins whenever it is set; the situation-query log is used only without
    // it.
    if (!fLogConsRec.empty()) {
        const std::string protocolo = fXmlLog->AchaInfProtLogConsRec(aChave, fLogConsRec);
        if (protocolo.empty())
            throw EqvtCTeXmlTomadorServico(Format(kNaoEncontrada, {aChave, fLogConsRec}));
        return protocolo;
    }
    const std::string protocolo = fXmlLog->AchaInfProtLogConsCT(aChave, fLogConsChave);
    if (protocolo.empty())
        throw EqvtCTeXmlTomadorServico(Format(kNaoEncontrada, {aChave, fLogConsChave}));
    // A situation answer with any status but 100 gives an empty protocol, which sends the key to
    // the "Erro-" file.
    if (TqvtCTEUtils::GetValueTag("cStat", protocolo) != "100")
        return {};
    return ProtocoloAutorizado(protocolo);
}

std::string TqvtCTeXmlTomadorServico::MontarXmlTomadorServico(const std::string& aChave)
{
    const std::string cte = GetXmlLogEnvio(aChave);
    const std::string protocolo = GetXmlInfProtocolo(aChave);
    // An empty protocol (not authorised) never joins the CT-e, even when
    // neither text carries a digest.
    if (!protocolo.empty() && TqvtCTEUtils::CompareDigValLogsCTe(cte, protocolo))
        return Format(fTemplate, {cte, protocolo});
    // Both a digest mismatch and an empty protocol land here: the target becomes "Erro-" + key and
    // the text written is this message.
    fSalvarComo = fUtils->ExpandPath(fDiretorioXmlTomadorServico) + "Erro-" + aChave;
    return Format("O digVal encontrado no Xml de Envio %s difere do digVal de processamento %s ",
                  {TqvtCTEUtils::GetValueTag("DigestValue", cte), TqvtCTEUtils::GetValueTag("digVal", protocolo)});
}

void TqvtCTeXmlTomadorServico::SalvarEmArquivo(const std::string& aXml)
{
    // With no target nothing is written and the event does not fire, yet the caller still deletes
    // the key's pointer.
    if (fSalvarComo.empty())
        return;
    fUtils->SaveToFileUtf8(aXml, fSalvarComo);
    // The event receives the same path and text that were just saved.
    if (FOnGenerateXMLTomadorServico)
        FOnGenerateXMLTomadorServico(fSalvarComo, aXml);
}

} // namespace qvt
