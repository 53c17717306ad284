// State answers and exchange logs: taking the payload out of a SOAP
// envelope, the readers of receipts, protocols and access keys, the batch
// cutter, the exchange-log readers and the two service-taker builders that
// join a logged CT-e with its protocol.
//
// Each input is read three ways: as it is, inside a SOAP envelope, and
// escaped inside a SOAP result element (as some states send it).
//
// Also the reading every exchange makes of an answer as it arrived (refused
// or not, its status and protocol), and the event helpers: the event answer
// taken out of its envelope, the event date-times, the masks and the free
// text of an event.
//
// Promises checked: the signed CT-e cut out of a batch log is well-formed XML
// carrying that key's infCte; a service-taker document written as
// "<key>-cte.xml" is well-formed XML; taking an event answer out of its
// envelope never raises; the root of a document taken alone is XML; free
// text without "&" escaped for an event is element content.
//
// Inputs above 16 KB (beyond the largest sample answer or log) are refused:
// every input is read dozens of times, and longer ones only slow the search.
// The folders of the logs and the service-taker files are made once per
// process; each input leaves them empty.

#include "FuzzSupport.h"

#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeRespostaSefaz.h"
#include "foundations/qvtCTeXMLLogs.h"
#include "foundations/qvtCTeXmlCancelamentoDestinatario.h"
#include "foundations/qvtCTeXmlTomadorServico.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/rtl/Paths.h"
#include "service/qvtCTeEventosUtils.h"
#include "platform/xml/XmlDocument.h"
#include "support/TempFolder.h"

#include <filesystem>

namespace {

using qvt::fuzz::Expect;
using qvt::fuzz::Require;

// The key of the signed sample CT-e, for inputs that carry none.
const std::string kChavePadrao = "41171099999999999999570020000024631000000108";
const std::string kRecibo = "351000000000001";
const std::string kTemplateTomador =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\" "
    "versao=\"3.00\">%s%s</cteProc>";

constexpr size_t kMaxInput = 16 * 1024;

// The folders every input writes into, made once.
struct FolderSetup {
    std::string log = qvt::fuzz::Folder() + "Log/";
    std::string taker = qvt::fuzz::Folder() + "Tomador/";
    FolderSetup()
    {
        std::filesystem::create_directories(log);
        std::filesystem::create_directories(taker);
        qvt::fuzz::KeepFolderAsItIs();
    }
};

const FolderSetup& Folders()
{
    static const FolderSetup folders;
    return folders;
}

void EmptyFolder(const std::string& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        std::filesystem::remove_all(entry.path());
}

bool LoadsWithInfCte(const std::string& xml, const std::string& chave)
{
    qvt::XmlDocument document;
    if (!document.LoadXML(xml))
        return false;
    document.SetSelectionNamespaces("xmlns:cte='http://www.portalfiscal.inf.br/cte'");
    return static_cast<bool>(document.SelectSingleNode("//cte:infCte[@Id='CTe" + chave + "']"));
}

void AnswerPicks(const std::string& answer)
{
    qvt::TqvtCTeXmlUtils utils;
    Expect([&] { utils.Cte_DesenveloparSOAP(answer); });
    Expect([&] { utils.GetChave(answer); });
    Expect([&] { utils.GetProtocolo(answer); });
    Expect([&] { utils.GetRecibo(answer); });
    std::string value;
    Expect([&] { utils.XmlSelect(answer, "//*[local-name()='cStat']", value); });
    Expect([&] { qvt::TqvtCTeXmlUtils::LimparXML(answer); });
    for (int index : {0, 1, -1})
        for (bool aprovada : {false, true})
            Expect([&] { qvt::TqvtCTeXmlUtils::GetCT(index, answer, aprovada); });
    Expect([&] { qvt::TqvtCTeXmlUtils::GetNumCTs(answer); });
    Expect([&] { qvt::TqvtCTeXmlUtils::GetNumEventosCte(answer); });

    Expect([&] { qvt::GetValueTag("nRec", answer); });
    Expect([&] { qvt::GetValueTagFilho("infProt", "nProt", answer); });
    Expect([&] { qvt::TqvtCTEUtils::GetValueTag("cStat>", answer); });
    Expect([&] { qvt::TqvtCTEUtils::CompareDigValLogsCTe(answer, answer); });
    Expect([&] { qvt::ObterNotaID(answer); });
    Expect([&] {
        std::string escaped = answer;
        qvt::Cte_ExtractEscapedContent(escaped);
    });
    Expect([&] { qvt::Cte_UnEscapeXml(qvt::Cte_FixEscape(answer)); });
}

// An answer as every exchange reads it on arrival: reading it never raises
// (nor does comparing it with the document asked about, nor naming its
// protocols); an answer nothing refuses is well-formed XML that came with a
// good status; a protocol read from a text that does not parse is in that text.
void ExchangeReading(const std::string& answer)
{
    for (const long status : {200L, 503L}) {
        const qvt::TqvtCTeRespostaSefaz resposta(answer, status);
        std::string recusa;
        qvt::TProtocoloSefaz protocolo;
        try {
            recusa = resposta.Recusa("");
            (void)resposta.Recusa("retEventoCTe");
            (void)resposta.Valor("retEventoCTe", "cStat");
            (void)resposta.RecusaOutroDocumento("retEventoCTe", {{"chCTe", "41240199999999999999570010000000011000000019"},
                                                                 {"nSeqEvento", "1"}});
            (void)resposta.ProtocolosNaMensagem();
            protocolo = resposta.Protocolo();
        } catch (const qvt::Exception&) {
            Require(false, "reading an answer as it arrived raised");
        }
        Require(!recusa.empty() || (resposta.BemFormada() && status == 200), "a refusable answer was not refused");
        Require(resposta.BemFormada() || answer.find(protocolo.nProt) != std::string::npos,
                "a protocol read from a text that does not parse is not in it");
    }
}

void EventHelpers(const std::string& answer)
{
    using qvt::TqvtEventosXMLUtils;
    try {
        (void)TqvtEventosXMLUtils::Eventos_DesenveloparSOAP(answer);
    } catch (const qvt::Exception&) {
        Require(false, "taking an event answer out of its envelope raised");
    }
    const std::string line = answer.substr(0, answer.find('\n')).substr(0, 64);
    Expect([&] { TqvtEventosXMLUtils::FormataDataHoraEvento(line); });
    Expect([&] { TqvtEventosXMLUtils::FormataDataHoraEventoV300(line); });
    Expect([&] { TqvtEventosXMLUtils::GetCodeUF(line.substr(0, 2)); });
    Expect([&] { TqvtEventosXMLUtils::SeguePadrao(line, "####-##-##T##:##:##-##:##"); });
    Expect([&] { TqvtEventosXMLUtils::GetValueTag("cStat", answer); });
    if (TqvtEventosXMLUtils::IsValidXml(answer)) {
        std::string root;
        Expect([&] { root = TqvtEventosXMLUtils::RemoveHeaderXml(answer); });
        qvt::XmlDocument document;
        Require(document.LoadXML(root), "the root of a document taken alone is not XML");
    }
    // Text of characters XML allows (its fully escaped form loads) and
    // without "&" (whose entity references pass as they stand, on purpose).
    const std::string livre = answer.substr(0, 512);
    if (livre.find('&') == std::string::npos &&
        TqvtEventosXMLUtils::IsValidXml("<x>" + qvt::Cte_EscapeXml(livre) + "</x>")) {
        qvt::XmlDocument document;
        Require(document.LoadXML("<x>" + TqvtEventosXMLUtils::EscaparTextoLivre(livre) + "</x>"),
                "escaped free text is not element content");
    }
}

void LogReaders(const std::string& log, const std::string& chave)
{
    qvt::TqvtCTeXMLLogs logs;
    if (!qvt::fuzz::NamesAFile(log)) {
        Expect([&] {
            const std::string cte = logs.AchaCTeAssinadaLogEnvio(chave, log);
            if (!cte.empty())
                Require(LoadsWithInfCte(cte, chave), "the CT-e cut out of a batch log is not that CT-e as XML");
        });
        Expect([&] { logs.AchaInfProtLogConsCT(chave, log); });
        Expect([&] { logs.AchaInfProtLogConsRec(chave, log); });
    }
    const std::string file = qvt::fuzz::Folder() + "log.xml";
    qvt::test::WriteAll(file, log);
    Expect([&] {
        qvt::TStringList keys;
        logs.ListaChavesLogEnv(file, keys);
    });
    Expect([&] {
        qvt::TStringList keys;
        logs.ListaChavesLogRecibo(file, 100, keys);
    });
    Expect([&] { logs.LoadLog("log.xml", qvt::fuzz::Folder()); });
}

// Every "<key>-cte.xml" the builder wrote must be XML; each is removed once
// looked at, so the next road is judged on its own file.
void RequireWellFormedDocuments(const std::string& takerDir)
{
    for (const auto& entry : std::filesystem::directory_iterator(takerDir)) {
        if (!entry.path().filename().string().ends_with("-cte.xml"))
            continue;
        qvt::XmlDocument document;
        Require(document.LoadXML(qvt::test::ReadAll(entry.path().string())),
                "a service-taker document is not well-formed XML");
        std::filesystem::remove(entry.path());
    }
}

// The service taker's document of `chave`, by its key (the protocol from the
// situation answer) and by a receipt (from the receipt answer): the input is
// the batch log and the answer at once.
void ServiceTakerDocument(const std::string& log, const std::string& chave)
{
    const std::string& logDir = Folders().log;
    const std::string& takerDir = Folders().taker;
    qvt::test::WriteAll(logDir + "env-lot.xml", log);
    qvt::test::WriteAll(logDir + "pro-rec.xml", log);

    for (const std::string& numero : {chave, kRecibo}) {
        if (numero == chave && qvt::fuzz::NamesAFile(log))
            continue;
        qvt::test::WriteAll(takerDir + numero, "env-lot=env-lot.xml\r\n");
        Expect([&] {
            qvt::TqvtCTeXmlTomadorServico builder;
            builder.SetDiretorioLog(logDir);
            builder.SetDiretorioXmlTomadorServico(takerDir);
            builder.SetTemplate(kTemplateTomador);
            if (numero == kRecibo)
                builder.SetLogConsRec(logDir + "pro-rec.xml");
            else
                builder.SetLogConsChave(log);
            builder.GerarXmlTomadorServico(numero);
        });
        RequireWellFormedDocuments(takerDir);
    }
}

void CancellationDocument(const std::string& log, const std::string& chave)
{
    Expect([&] {
        qvt::TqvtCTeXmlCancelamentoDestinatario builder;
        builder.SetIdCTe(chave);
        builder.SetTemplate("<procCancCTe>%s%s</procCancCTe>");
        builder.SetLogPedCanc(log);
        builder.SetLogRetCanc(log);
        builder.GerarXmlCancelamentoDestinatario();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return -1;
    Folders();
    const std::string text = qvt::fuzz::Text(data, size);
    const std::string chave = qvt::fuzz::FirstAccessKey(text, kChavePadrao);
    const std::string variants[] = {
        text,
        qvt::fuzz::SoapEnvelope(text),
        qvt::fuzz::SoapEnvelope("<cteRetRecepcaoResult>" + qvt::Cte_EscapeXml(text) + "</cteRetRecepcaoResult>"),
    };
    for (const std::string& answer : variants) {
        AnswerPicks(answer);
        ExchangeReading(answer);
        EventHelpers(answer);
        LogReaders(answer, chave);
    }
    ServiceTakerDocument(text, chave);
    CancellationDocument(text, chave);
    EmptyFolder(Folders().log);
    EmptyFolder(Folders().taker);
    qvt::fuzz::CleanFolder();
    return 0;
}
