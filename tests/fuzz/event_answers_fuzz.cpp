// Event answers once taken out of their envelope, and what the library
// builds from them: the status report of the event (cStat and xMotivo of
// retEventoCTe) and the usage reports read from the answer, the service
// taker's procEventoCTe file of the event, and the service taker's
// cancellation file of a cancellation by event.
//
// Each input is taken as the state's answer three ways: as it is, inside a
// SOAP envelope, and inside the envelope's result element as the event
// service sends it. The request beside it is a fixed signed-event text
// carrying the first access key of the input (the sample cancellation's key
// when there is none), so that answers about that key get past the checks
// that tie request and answer together.
//
// Promises checked: a usage report is JSON text without a raw control
// character; a service-taker file built from an answer is well-formed XML
// (but for the declarations a log brings in, kept there on purpose) and
// carries the request's event as it was.
//
// The component, its folders and the templates are made once per process.

#include "FuzzSupport.h"

#include "foundations/qvtCTeUtils.h"
#include "platform/mirel/TelemetrySink.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"
#include "service/qvtCTe.h"
#include "service/qvtCTeEventosUtils.h"
#include "support/TempFolder.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using qvt::fuzz::Expect;
using qvt::fuzz::Require;

const std::string kChavePadrao = "35131075892067000187570040000001081211931324";

// The sample cancellation request, without byte-order mark and declaration,
// its key left as a placeholder.
std::string PedidoCancelamento()
{
    std::string pedido = qvt::test::ReadAll(std::string(QVT_SHARED_DIR) + "/fixtures/req300_eventoCTe_canc_ped-eve.xml");
    pedido = pedido.substr(pedido.find("<eventoCTe"));
    pedido = qvt::StringReplaceAll(pedido, "\r\n", "\n");
    return qvt::StringReplaceAll(pedido, kChavePadrao, "%CHAVE%");
}

// Keeps the reports the library makes, to look at them.
class ReportsKept : public qvt::ITelemetrySink {
public:
    void Send(const qvt::TelemetryReport& report) override { reports.push_back(report); }
    std::vector<qvt::TelemetryReport> reports;
};

struct Setup {
    std::string pedido = PedidoCancelamento();
    std::string tomador = qvt::fuzz::Folder() + "Tomador/";
    std::shared_ptr<ReportsKept> relatorios = std::make_shared<ReportsKept>();
    qvt::TqvtMirelX mirel;
    qvt::TqvtMirelUtils utils;
    std::unique_ptr<qvt::TqvtCTe> cte = std::make_unique<qvt::TqvtCTe>();

    Setup()
    {
        std::filesystem::create_directories(tomador);
        std::filesystem::create_directories(qvt::fuzz::Folder() + "Log/");
        mirel.SetTelemetrySink(relatorios);
        cte->SetDiretorioTemplates(std::string(QVT_DATA_DIR) + "/Templates/");
        cte->SetDiretorioLog(qvt::fuzz::Folder() + "Log/");
        cte->SetDiretorioXmlTomadorServico(tomador);
        cte->SetSalvarLogsEmDisco(false);
        qvt::fuzz::KeepFolderAsItIs();
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

// What the events component reports after an event: the status of the
// answer, read as it reads it, and the usage reports of the answer.
void Reports(const std::string& resposta)
{
    Setup& setup = Shared();
    std::string cStat, xMotivo;
    Expect([&] {
        cStat = setup.utils.GetValueTag("cStat", resposta, "retEventoCTe", 0);
        xMotivo = setup.utils.GetValueTag("xMotivo", resposta, "retEventoCTe", 0);
    });
    setup.relatorios->reports.clear();
    Expect([&] { setup.mirel.TelemetryCommunicationResult("1", "CTe", "qvtCTe", "EnviarCCe", "SP", cStat, xMotivo, "1", "3.00"); });
    Expect([&] {
        setup.mirel.TelemetryCommunicationResultXpath("1", "CTe", "qvtCTe", "EnviarCCe", "SP", resposta,
                                                      "//*[local-name()=\"retEventoCTe\"]", "1", "3.00");
    });
    for (const qvt::TelemetryReport& report : setup.relatorios->reports) {
        const std::string json = qvt::TelemetryReportToJson(report);
        for (const char c : json)
            Require(static_cast<unsigned char>(c) >= 0x20, "a usage report holds a raw control character");
    }
}

// The text without its XML declarations and byte-order marks: the files
// hold the logs as text, and a log's declaration other than the log
// writers' own forms stays in them on purpose.
std::string WithoutDeclarations(std::string text)
{
    text = qvt::StringReplaceAll(text, "\xEF\xBB\xBF", "");
    for (size_t at; (at = text.find("<?xml")) != std::string::npos;) {
        const size_t end = text.find("?>", at);
        text.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
    }
    return text;
}

// A service-taker file's text must be XML holding the request's event.
void RequireWellFormedFile(const std::string& text, const std::string& evento)
{
    if (text.empty())
        return;
    qvt::XmlDocument document;
    Require(document.LoadXML(WithoutDeclarations(text)),
            "a service-taker file built from an event answer is not well-formed XML");
    Require(text.find(evento) != std::string::npos, "a service-taker file lost the request's event");
}

// The service taker's files of the event: its procEventoCTe and the
// cancellation file. With logs not saved to disk the component hands back
// the text it would write (and writes nothing): the same text, without a
// flush to disk per file in every run.
void ServiceTakerFiles(const std::string& resposta, const std::string& chave)
{
    Setup& setup = Shared();
    const std::string evento = qvt::StringReplaceAll(setup.pedido, "%CHAVE%", chave);
    // A log is either the XML itself or the name of a file of the log
    // folder: an answer that names a file is the host's choice, not a fault.
    if (qvt::fuzz::NamesAFile(qvt::Trim(resposta)))
        return;
    std::string xml;
    Expect([&] { xml = setup.cte->GerarXmlEventoDestinatario(chave, evento, resposta, qvt::ekCCe, ""); });
    RequireWellFormedFile(xml, qvt::Trim(evento));
    xml.clear();
    Expect([&] { xml = setup.cte->GerarXmlCancelamentoDestinatario(chave, evento, resposta, ""); });
    RequireWellFormedFile(xml, qvt::Trim(evento));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Shared();
    const std::string text = qvt::fuzz::Text(data, size);
    const std::string chave = qvt::fuzz::FirstAccessKey(text, kChavePadrao);
    const std::string variants[] = {
        text,
        qvt::fuzz::SoapEnvelope(text),
        qvt::fuzz::SoapEnvelope("<cteRecepcaoEventoResult xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/"
                                "CteRecepcaoEvento\">" + text + "</cteRecepcaoEventoResult>"),
    };
    for (const std::string& answer : variants) {
        std::string resposta;
        Expect([&] { resposta = qvt::TqvtEventosXMLUtils::Eventos_DesenveloparSOAP(answer); });
        Reports(resposta);
        ServiceTakerFiles(resposta, chave);
    }
    qvt::fuzz::CleanFolder();
    return 0;
}
