#include "foundations/qvtCTeXmlCancelamentoDestinatario.h"

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXMLLogs.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"

namespace qvt {

namespace {

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

void RemoveFirst(std::string& text, const std::string& part)
{
    if (const size_t at = text.find(part); at != std::string::npos)
        text.erase(at, part.size());
}

constexpr const char* kPedidoInvalido = "O conteúdo do Log de pedido de Cancelamento é inválido.";
constexpr const char* kRetornoInvalido = "O conteúdo fo Log de Retorno de Cancelamento é inválido";

// The log as it goes into the document: without the declarations the log
// writers produce (those exact forms only) and on one line.
std::string LimparLog(std::string text)
{
    RemoveFirst(text, "<?xml version=\"1.0\"?>");
    RemoveFirst(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    RemoveFirst(text, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
    return StringReplaceAll(text, "\r\n", "");
}

} // namespace

TqvtCTeXmlCancelamentoDestinatario::TqvtCTeXmlCancelamentoDestinatario()
    : fUtils(std::make_unique<TqvtMirelUtils>())
{
}

TqvtCTeXmlCancelamentoDestinatario::~TqvtCTeXmlCancelamentoDestinatario() = default;

void TqvtCTeXmlCancelamentoDestinatario::SetLogPedCanc(const std::string& value)
{
    if (!Contains(value, "infCanc") && !Contains(value, "infEvento"))
        throw EqvtCTeNotaCanceladaDestinatario(kPedidoInvalido);
    fLogPedCanc = value;
}

void TqvtCTeXmlCancelamentoDestinatario::SetLogRetCanc(const std::string& value)
{
    if (!Contains(value, "retCancCTe") && !Contains(value, "retEventoCTe"))
        throw EqvtCTeNotaCanceladaDestinatario(kRetornoInvalido);
    fLogRetCanc = value;
}

std::string TqvtCTeXmlCancelamentoDestinatario::AchaIdLogPedCanc(std::string aId, const std::string& aLogPedCanc)
{
    if (aId.starts_with("N"))
        throw EqvtCTeNotaCanceladaDestinatario("A Chave deve ser composta apenas por Números");
    ExigirXml(aLogPedCanc, kPedidoInvalido);
    const std::string ns = TqvtCTeXMLLogs::kCTeNamespaceDeclaration;
    std::string pedido;
    if (!fUtils->XPathSelectSingleNode(aLogPedCanc, ".//vux:infCanc", pedido, ns, false)
        && !fUtils->XPathSelectSingleNode(aLogPedCanc, ".//vux:infEvento", pedido, ns, false))
        return {};
    if (!Contains(aId, "ID"))
        aId = "ID" + aId;
    // The element alone declares the CT-e namespace first, so its Id is the
    // attribute at index 1.
    const std::string id = fUtils->GetXMLAttributeByIndex(pedido, 1);
    return id == aId ? id : std::string();
}

// The logs go into the document as text: one that is not XML (an answer
// cut short, an error page that names the right elements) would make a
// document that is not XML either, handed to the service taker as if the
// cancellation were filed; and it is not read with the messages of the
// platform's XML reader.
void TqvtCTeXmlCancelamentoDestinatario::ExigirXml(const std::string& aLog, const char* aMensagem) const
{
    if (!fUtils->IsValidXml(aLog))
        throw EqvtCTeNotaCanceladaDestinatario(aMensagem);
}

void TqvtCTeXmlCancelamentoDestinatario::ChecarLogs()
{
    if (AchaIdLogPedCanc(fIdCTe, fLogPedCanc).empty()
        && AchaIdLogPedCanc("ID110111" + fIdCTe + "01", fLogPedCanc).empty())
        throw EqvtCTeNotaCanceladaDestinatario(
            "ID informado não confere com a chave do log de pedido de cancelamento.");
    ExigirXml(fLogRetCanc, kRetornoInvalido);
    if (GetValueTag("chCTe", fLogPedCanc) != GetValueTag("chCTe", fLogRetCanc))
        throw EqvtCTeNotaCanceladaDestinatario("A chave do log de pedido de cancelamento não confere com a chave "
                                               "do log de retorno de cancelamento.");
    const std::string cStat = GetValueTag("cStat", fLogRetCanc);
    if (cStat != "101" && cStat != "135")
        throw EqvtCTeNotaCanceladaDestinatario("Não se trata de cancelamento de NF-e homologado.");
}

std::string TqvtCTeXmlCancelamentoDestinatario::GerarXmlCancelamentoDestinatario()
{
    ChecarLogs();
    SetLogPedCanc(LimparLog(fLogPedCanc));
    SetLogRetCanc(LimparLog(fLogRetCanc));
    // Cleaning can break what was XML (a line break between two attributes).
    ExigirXml(fLogPedCanc, kPedidoInvalido);
    ExigirXml(fLogRetCanc, kRetornoInvalido);
    if (fTemplate.empty())
        throw EqvtCTeNotaCanceladaDestinatario("O arquivo de template não foi configurado.");
    return Format(fTemplate, {fLogPedCanc, fLogRetCanc});
}

} // namespace qvt
