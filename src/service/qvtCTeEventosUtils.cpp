/*
 * Implements the static helpers of TqvtEventosXMLUtils and the free test SomenteNumero. The
 * date-time helpers trim their input and test it with SeguePadrao against the masks below. The
 * pre-3.00 helper also falls back on a reader of the local day-first form, which is built on
 * Numero and TryEncodeDateTime. The XML helpers load the text into a TqvtXPath document and return
 * the serialized element they select, while GetValueTag searches the raw text with no parser. No
 * function keeps state, so calls may come in any order.
 */
#include "service/qvtCTeEventosUtils.h"

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXMLUtils.h"
#include "platform/xml/XmlEscape.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Utf8.h"

#include <array>
#include <exception>

namespace qvt {

namespace {

// The output picture for FormatDateTime. The quoted T is written literally, giving 19 characters
// that SeguePadrao accepts against kMascaraDataHora.
constexpr const char* kFormatoDataHora = "yyyy-mm-dd\"T\"hh:nn:ss";
constexpr const char* kMascaraDataHora = "####-##-##T##:##:##";
// The same mask followed by a zone written as -hh:mm. The '-' is a literal, so a zone written with
// '+' fails the test.
constexpr const char* kMascaraDataHoraFuso = "####-##-##T##:##:##-##:##";

/// The value of a run of digits at aTexto[aPos..aPos+aTamanho); -1 when it is not one.
int Numero(const std::string& aTexto, size_t aPos, size_t aTamanho)
{
    // A run that would reach past the end counts as not a number, so callers need not test the
    // length first.
    if (aPos + aTamanho > aTexto.size())
        return -1;
    int valor = 0;
    for (size_t i = aPos; i < aPos + aTamanho; ++i) {
        if (aTexto[i] < '0' || aTexto[i] > '9')
            return -1;
        // Accumulates in base ten, so "07" gives 0 and then 7. Callers read at most four digits,
        // so the int cannot overflow.
        valor = valor * 10 + (aTexto[i] - '0');
    }
    return valor;
}

/// Reads the local short form "dd/mm/yyyy", "dd/mm/yyyy hh:nn" or
/// "dd/mm/yyyy hh:nn:ss" (the form the hosts of this library write dates in).
bool LerDataHoraLocal(const std::string& aTexto, TDateTime& aResultado)
{
    // Only these three whole lengths are read. With 10 characters the time stays 00:00:00; with 16
    // characters the seconds stay 00.
    const std::array<size_t, 3> tamanhos = {10, 16, 19};
    bool tamanhoAceito = false;
    for (size_t tamanho : tamanhos)
        tamanhoAceito = tamanhoAceito || aTexto.size() == tamanho;
    // Indexing is safe here because the shortest accepted length is 10.
    if (!tamanhoAceito || aTexto[2] != '/' || aTexto[5] != '/')
        return false;
    const int dia = Numero(aTexto, 0, 2), mes = Numero(aTexto, 3, 2), ano = Numero(aTexto, 6, 4);
    int hora = 0, minuto = 0, segundo = 0;
    if (aTexto.size() >= 16) {
        if (aTexto[10] != ' ' || aTexto[13] != ':')
            return false;
        hora = Numero(aTexto, 11, 2);
        minuto = Numero(aTexto, 14, 2);
    }
    if (aTexto.size() == 19) {
        if (aTexto[16] != ':')
            return false;
        segundo = Numero(aTexto, 17, 2);
    }
    // Any field that Numero rejected, such as one holding a letter or a sign, shows up as -1.
    // Calendar ranges are left to TryEncodeDateTime, whose result is returned.
    if (dia < 0 || mes < 0 || ano < 0 || hora < 0 || minuto < 0 || segundo < 0)
        return false;
    return TryEncodeDateTime(ano, mes, dia, hora, minuto, segundo, 0, aResultado);
}

} // namespace

std::string TqvtEventosXMLUtils::Eventos_DesenveloparSOAP(const std::string& aXML)
{
    // Whatever the answer is (a fault, an error page, no XML at all), the
    // caller logs and returns it: nothing here may raise.
    try {
        TqvtXPath documento;
        documento.SetXMl(aXML);
        // If the document has no root element, the text is handed back as it is.
        if (!documento.SelectSingleNode("*"))
            return aXML;
        // The soap prefix is bound to whatever namespace the root element carries, so the envelope
        // path matches whichever SOAP namespace the answer uses.
        documento.AddNameSpace(Format("xmlns:soap=\"%s\"", {documento.SelectedNode().NamespaceURI()}));
        if (!documento.SelectSingleNode("./soap:Envelope/soap:Body/*"))
            return aXML;
        // The answer element is matched by local name alone, so its namespace does not matter. The
        // search runs over the whole document.
        if (!documento.SelectSingleNode("//*[local-name()=\"retEventoCTe\"]"))
            return aXML;
        return documento.SelectedNode().Xml();
    } catch (const std::exception&) {
        return aXML;
    }
}

std::string TqvtEventosXMLUtils::FormataDataHoraEvento(const std::string& aDataHoraEvento)
{
    const std::string texto = Trim(aDataHoraEvento);
    // A blank date means the moment of the call, in local time.
    if (texto.empty())
        return FormatDateTime(kFormatoDataHora, Now());
    // Text already in the layout's form is passed through unchanged, with no check of calendar
    // ranges.
    if (SeguePadrao(texto, kMascaraDataHora))
        return texto;
    TDateTime valor = 0;
    if (!LerDataHoraLocal(texto, valor))
        throw EConvertError(Format("'%s' não é uma data e hora válida", {texto}));
    return FormatDateTime(kFormatoDataHora, valor);
}

std::string TqvtEventosXMLUtils::FormataDataHoraEventoV300(const std::string& aDataHoraEvento)
{
    const std::string texto = Trim(aDataHoraEvento);
    if (texto.empty())
        throw EqvtCTeCCeException("Data do evento deve ser informado no formato \"yyyy-mm-dd\"T\"hh:nn:ss-ff:ff\" "
                                  "onde o \"ff:ff\" é o fuso horário");
    if (!SeguePadrao(texto, kMascaraDataHoraFuso))
        throw EqvtCTeCCeException("Data do evento deve estar no formato \"yyyy-mm-dd\"T\"hh:nn:ss-ff:ff\" "
                                  "onde o \"ff:ff\" é o fuso horário");
    return texto;
}

std::string TqvtEventosXMLUtils::GetCodeUF(const std::string& aUF)
{
    TStringList estados;
    for (const std::string& linha : UFS_CODIGOS)
        estados.Add(linha);
    // Values returns the text after '=' on the line whose name matches, or empty when no line has
    // that name.
    estados.Add("AN=91");
    return estados.Values(aUF);
}

bool TqvtEventosXMLUtils::SeguePadrao(const std::string& aStr, const std::string& aPadrao)
{
    // Differing lengths fail at once, which also keeps the indexing below inside both strings.
    if (aStr.size() != aPadrao.size())
        return false;
    for (size_t i = 0; i < aStr.size(); ++i) {
        const char c = aStr[i];
        bool aceito = false;
        switch (aPadrao[i]) {
        case '#': aceito = c >= '0' && c <= '9'; break;
        case '&': aceito = c >= 'a' && c <= 'z'; break;
        case '@': aceito = c >= 'A' && c <= 'Z'; break;
        default: aceito = c == aPadrao[i];
        }
        if (!aceito)
            return false;
    }
    return true;
}

std::string TqvtEventosXMLUtils::GetValueTag(const std::string& aTag, const std::string& aTxt)
{
    const std::string abertura = "<" + aTag + ">";
    const size_t inicio = aTxt.find(abertura);
    const size_t fim = aTxt.find("</" + aTag + ">");
    // The third test rejects a closing tag that comes before the opening one. For tag x in
    // "<x>12</x>", inicio is 0, the opening tag is 3 characters long and fim is 5, so the two
    // characters "12" are returned.
    if (inicio == std::string::npos || fim == std::string::npos || fim < inicio + abertura.size())
        return "";
    return aTxt.substr(inicio + abertura.size(), fim - inicio - abertura.size());
}

bool TqvtEventosXMLUtils::IsValidXml(const std::string& aXml)
{
    return qvt::IsValidXml(aXml);
}

std::string TqvtEventosXMLUtils::RemoveHeaderXml(const std::string& aXml)
{
    TqvtXPath documento;
    documento.SetXMl(aXml);
    // Selecting "*" picks the root element; when there is none, the result is empty.
    documento.SelectSingleNode("*");
    return documento.SelectedNode() ? documento.SelectedNode().Xml() : std::string();
}

std::string TqvtEventosXMLUtils::EscaparTextoLivre(const std::string& aTexto)
{
    return EscapePlainText(aTexto);
}

bool SomenteNumero(const std::string& s)
{
    // An empty string has no offending character, so it counts as numeric.
    return s.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace qvt
