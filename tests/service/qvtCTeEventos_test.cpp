// The events component against the local state web service: each event
// built, signed (and verified by the xmlsec1 tool), valid against its
// national schemas, sent, logged and filed for the service taker; and the
// checks that stop an event before anything is built or sent.

#include "dataentry/qvtCCeCTeDatasetXControl.h"
#include "foundations/qvtCTeException.h"
#include "platform/mirel/MirelException.h"
#include "platform/mirel/TelemetrySink.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/StartupFolder.h"
#include "service/qvtCTeEventos.h"
#include "service/qvtCTeEventosUtils.h"
#include "support/CteSamples.h"
#include "support/SchemaCheck.h"
#include "support/StateWebService.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"
#include "support/WriteFaults.h"
#include "support/XmlsecTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvt {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteAll;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Drives the events component end to end against a local state web service and a test PKI. Each
// kind of event is built, signed, validated against schemas copied into a temporary start-up
// folder, posted, logged under Log/, and filed as a procEventoCTe in the service taker folder,
// with each path reported through OnXmlEveDestinatario. The fixture sets PR, homologation and a
// recording telemetry sink on the owner. Further tests show parameter checks raising before any
// log, post or file, answers logged before the file is written so a failed write still names the
// protocol, and how rejections, faults and telemetry are handled.
const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";
const std::string kProtocolo = "141180000090673";
const std::string kDataHora = "2024-05-10T10:00:00-03:00";
const std::string kJustificativa = "Erro na emissao & <teste> do frete";

// Drops the first three characters of the sample Id, leaving the key the event calls take.
std::string Key(int index) { return test::CteId(index).substr(3); }

/// The first element named tag (with its content), or "" when there is none.
std::string Element(const std::string& xml, const std::string& tag)
{
    // "<" + tag also matches a longer name that starts with tag, and the first such element wins.
    const size_t start = xml.find("<" + tag);
    const size_t end = xml.find("</" + tag + ">");
    // The length covers the closing tag: for "<a>x</a>" and tag "a", end is 4, so 4 + 1 + 3 - 0 =
    // 8, the whole string.
    return start == std::string::npos || end == std::string::npos ? "" : xml.substr(start, end + tag.size() + 3 - start);
}

/// An event's detail as a document of its own, in the CT-e namespace it inherits.
std::string Detail(const std::string& signedEvent, const std::string& tag)
{
    std::string detail = Element(signedEvent, tag);
    // Inserts just after "<" + tag, which relies on Element having found the tag; an absent tag
    // leaves "" and this insert out of range.
    detail.insert(tag.size() + 1, " xmlns=\"" + kCteNs + "\"");
    return detail;
}

// A missing folder gives an empty list; sorting makes comparisons with expected vectors
// independent of directory order.
std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// The names of the folder's files that end in suffix.
std::vector<std::string> FilesEndingIn(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> found;
    for (const std::string& name : Files(folder))
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(name);
    return found;
}

// Records each report in the order sent, or throws as a failing collector when fail is set. Field
// returns the first field with that name, or "" when there is none.
class RecordingSink : public ITelemetrySink {
public:
    void Send(const TelemetryReport& report) override
    {
        if (fail)
            throw EOleException("coletor fora do ar");
        reports.push_back(report);
    }
    std::string Field(size_t index, const std::string& name) const
    {
        for (const auto& [key, value] : reports.at(index).fields)
            if (key == name)
                return value;
        return "";
    }
    std::vector<TelemetryReport> reports;
    bool fail = false;
};

/// The component with its protected road steps open to the tests.
class Eventos : public TqvtCTeEventos {
public:
    using TqvtCTeEventos::TqvtCTeEventos;
    using TqvtCTeEventos::LoadTemplate;
};

class EventosTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set first, because the server list, Log/, LogErro/ and the exception logs all resolve
        // against the start-up folder.
        SetStartupFolder(temp.Path());
        LayOutSchemas("3.00");
        // PR's whole list followed by only the RS section, so SP, whose number is 35, has no
        // section, and the tests rely on that.
        WriteServerList(service.ServerList("PR") + Section(service.ServerList("RS"), "RS"));
        owner.SetTelemetrySink(sink);
        // The owner carries the sink, which is how the component's telemetry reaches the recorder
        // in the tests below.
        eventos = std::make_unique<Eventos>(nullptr, &owner, &ownerUtils);
        eventos->SetUF("PR");
        eventos->SetCNPJ("99999999999999");
        eventos->SetDiretorioTemplates(test::DataDir() + "Templates/");
        eventos->SetDiretorioEsquemas(temp.Path() + "Esquemas/");
        eventos->SetCaminhoCertificado(pki.ClientP12());
        eventos->SetSenhaCertificado(test::TestPki::ClientPassword());
        eventos->SetCaminhoCACertificados(pki.CaPem());
        eventos->SetValidarEsquemaAntesEnvio(true);
        eventos->SetDiretorioXmlTomadorServico(tomador);
        // The taker folder must exist before any event tries to file into it.
        fs::create_directories(tomador);
        // Records each filed path, so tests can tell which events reached the taker folder through
        // the callback.
        eventos->SetOnXmlEveDestinatario(
            [this](const std::string& aArquivo, const std::string&) { arquivados.push_back(aArquivo); });
    }
    void TearDown() override
    {
        // The component goes before the start-up folder is cleared, the reverse of SetUp.
        eventos.reset();
        SetStartupFolder("");
    }

    /// The national schemas of a layout beside the shipped mapping file, as a host installs them.
    void LayOutSchemas(const std::string& version)
    {
        const std::string folder = temp.Path() + "Esquemas/" + version + "/";
        fs::create_directories(folder);
        for (const auto& entry : fs::directory_iterator(test::SharedDir() + "schemas/" + version + "/"))
            fs::copy_file(entry.path(), folder + entry.path().filename().string(),
                          fs::copy_options::overwrite_existing);
        fs::copy_file(test::SourceDir() + "data/Esquemas/" + version + "/MappingCTe.txt", folder + "MappingCTe.txt",
                      fs::copy_options::overwrite_existing);
    }

    /// The section of one state of a server list.
    static std::string Section(const std::string& list, const std::string& uf)
    {
        // Runs from the [uf] header to the end of the list, so the section must be the list's
        // last; an absent header makes substr throw.
        return list.substr(list.find("[" + uf + "]"));
    }

    // Only the homologation file is written, since the fixture never leaves homologation.
    void WriteServerList(const std::string& text) { WriteAll(temp.File("cteServidoresHom.ini"), text); }

    std::string LogFolder() const { return temp.Path() + "Log/"; }

    /// A log's content as written (the log adds a final CR LF).
    std::string ReadLog(const std::string& name) const
    {
        std::string text = ReadAll(LogFolder() + name);
        // Drops one trailing CR LF so the text compares equal to what the component returned or
        // signed.
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
            text.resize(text.size() - 2);
        return text;
    }

    /// The signed event verifies with the xmlsec1 tool against the test CA.
    std::string XmlsecErrors(const std::string& signedEvent)
    {
        // A new numbered file per call keeps earlier files from being overwritten; verification
        // uses the infEvento Id as reference.
        const std::string file = temp.File("evento-" + std::to_string(++files) + ".xml");
        WriteAll(file, signedEvent);
        return test::XmlsecVerifyErrors(file, "infEvento", pki.CaPem());
    }

    /// A CT-e issued in EPEC contingency.
    static std::string EpecCte(int index = 0)
    {
        std::string cte = test::UnsignedCte(index);
        // 18 is the length of "<tpEmis>1</tpEmis>", which the sample must contain.
        cte.replace(cte.find("<tpEmis>1</tpEmis>"), 18, "<tpEmis>4</tpEmis>");
        return cte;
    }

    std::string Desacordo(const std::string& observacao)
    {
        // The observation is escaped once here; the disagreement test checks that & reaches the
        // event as &amp; and not double-escaped.
        return Format(eventos->LoadTemplate("desacordo.xml"),
                      {"Prestacao do Servico em Desacordo", "1", TqvtEventosXMLUtils::EscaparTextoLivre(observacao)});
    }

    test::TempFolder temp;
    // temp, pki and service must be declared in this order, since each is built from the one
    // before.
    test::TestPki pki {temp.Path() + "pki/"};
    test::StateWebService service {pki};
    std::string tomador = temp.Path() + "tomador/";
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    TqvtMirelX owner;
    TqvtMirelUtils ownerUtils;
    std::unique_ptr<Eventos> eventos;
    std::vector<std::string> arquivados;
    int files = 0;
};

// --- each event end to end --------------------------------------------------------------------

TEST_F(EventosTest, CancellationIsSignedValidSentAndLogged)
{
    std::string logEnvio, logRetorno;
    const std::string resposta =
        eventos->CancelarCTEvento(Key(0), kProtocolo, kJustificativa, kDataHora, "1", logEnvio, logRetorno);
    EXPECT_THAT(resposta, StartsWith("<retEventoCTe"));
    EXPECT_EQ(GetValueTag("cStat", resposta), "135");
    EXPECT_EQ(GetValueTag("nProt", resposta).size(), 15u);

    // Both logs carry the key; their names come back without folder.
    EXPECT_THAT(logEnvio, EndsWith("-" + Key(0) + "-ped-eve.xml"));
    EXPECT_THAT(logRetorno, EndsWith("-" + Key(0) + "-eve.xml"));
    // Names only, without a folder; ReadLog adds Log/ to read them.
    EXPECT_EQ(logEnvio.find('/'), std::string::npos);
    EXPECT_EQ(ReadLog(logRetorno), resposta);

    // The signed text is the text logged and the text sent: one line, no declaration.
    const std::string assinado = ReadLog(logEnvio);
    EXPECT_THAT(assinado, StartsWith("<eventoCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><infEvento Id=\"ID110111" +
                                     Key(0) + "01\">"));
    // No CR or LF remains, so the request log, the signed text and the posted body are
    // byte-identical.
    EXPECT_EQ(assinado.find_first_of("\r\n"), std::string::npos);
    const std::string envelope = service.Requests().back().body;
    // The signed event sits unchanged in cteDadosMsg, and PR appears as cUF 41 in the header.
    EXPECT_THAT(envelope, HasSubstr("<cteDadosMsg xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteRecepcaoEvento\">" +
                                    assinado + "</cteDadosMsg>"));
    EXPECT_THAT(envelope, HasSubstr("<cUF>41</cUF><versaoDados>3.00</versaoDados>"));
    EXPECT_THAT(service.Requests().back().Header("Content-Type"),
                HasSubstr("action=\"http://www.portalfiscal.inf.br/cte/wsdl/CteRecepcaoEvento/cteRecepcaoEvento\""));

    // An empty result from xmlsec1 and from each schema check means no error.
    EXPECT_EQ(XmlsecErrors(assinado), "");
    EXPECT_EQ(test::SchemaErrors(assinado, "3.00", "eventoCTe"), "");
    EXPECT_EQ(test::SchemaErrors(Detail(assinado, "evCancCTe"), "3.00", "evCancCTe"), "");
    EXPECT_THAT(assinado, HasSubstr("<cOrgao>41</cOrgao><tpAmb>2</tpAmb><CNPJ>99999999999999</CNPJ><chCTe>" + Key(0) +
                                    "</chCTe><dhEvento>" + kDataHora + "</dhEvento><tpEvento>110111</tpEvento>"
                                    "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\">"));
    // The justification is escaped: &, < and > become entities.
    EXPECT_THAT(assinado, HasSubstr("<nProt>" + kProtocolo + "</nProt><xJust>Erro na emissao &amp; &lt;teste&gt; do "
                                    "frete</xJust>"));

    // The cancellation's file is the main component's: none here. From the
    // two logs the service taker's procEventoCTe is valid.
    EXPECT_TRUE(Files(tomador).empty());
    // Fed the two log names from the cancellation with a save-as path, it writes the procEventoCTe
    // there and returns the same text.
    const std::string proc = eventos->GerarXMLEventoDestinatario(Key(0), logEnvio, logRetorno, ekEPEC,
                                                                 temp.File("cancelamento.xml"));
    EXPECT_EQ(ReadAll(temp.File("cancelamento.xml")), proc);
    EXPECT_EQ(test::SchemaErrors(proc, "3.00", "procEventoCTe"), "");
}

TEST_F(EventosTest, DisagreementGoesToTheStateOfTheKeyAndIsFiled)
{
    eventos->SetUF("SP"); // no SP section in the list: the key's state is used
    // Replacing the key's first two digits with 43 sends the event to RS, cOrgao 43, while the
    // component's own state stays SP.
    const std::string chave = "43" + Key(0).substr(2);
    const std::string observacao = "Prestação em desacordo com o contratado & acordado";
    const std::string resposta = eventos->EnviarDesacordo(chave, kDataHora, "1", Desacordo(observacao));
    EXPECT_EQ(GetValueTag("cStat", resposta), "135");
    EXPECT_EQ(eventos->UF(), "SP");

    const std::string assinado = service.Events().back();
    EXPECT_THAT(assinado, HasSubstr("<cOrgao>43</cOrgao>"));
    EXPECT_THAT(service.Requests().back().body, HasSubstr("<cUF>43</cUF>"));
    // The detail keeps its accents; the free text was escaped once.
    EXPECT_THAT(assinado, HasSubstr("<xObs>Prestação em desacordo com o contratado &amp; acordado</xObs>"));
    EXPECT_EQ(XmlsecErrors(assinado), "");
    EXPECT_EQ(test::SchemaErrors(assinado, "3.00", "eventoCTe"), "");
    EXPECT_EQ(test::SchemaErrors(Detail(assinado, "evPrestDesacordo"), "3.00", "evPrestDesacordo"), "");

    // Exactly one request log and one answer log carry the key; the file is key-desa.xml, and the
    // callback gets its full path.
    EXPECT_EQ(FilesEndingIn(LogFolder(), "-" + chave + "-ped-eve.xml").size(), 1u);
    EXPECT_EQ(FilesEndingIn(LogFolder(), "-" + chave + "-eve.xml").size(), 1u);
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {chave + "-desa.xml"}));
    EXPECT_EQ(arquivados, (std::vector<std::string> {tomador + chave + "-desa.xml"}));
    const std::string proc = ReadAll(tomador + chave + "-desa.xml");
    EXPECT_EQ(test::SchemaErrors(proc, "3.00", "procEventoCTe"), "");
    EXPECT_EQ(XmlsecErrors(proc), "");
}

TEST_F(EventosTest, DisagreementPutsTheStateBackAlsoWhenItFails)
{
    eventos->SetUF("SP");
    // 35 has no section in the list: the address is missing.
    EXPECT_THROW(eventos->EnviarDesacordo("35" + Key(0).substr(2), kDataHora, "1", Desacordo("Observacao de teste 1")),
                 EqvtCTeAddressException);
    // The state is SP again after each failure, and no request was posted.
    EXPECT_EQ(eventos->UF(), "SP");
    // 99 is no state: its templates are not found.
    EXPECT_THROW(eventos->EnviarDesacordo("99" + Key(0).substr(2), kDataHora, "1", Desacordo("Observacao de teste 1")),
                 EqvtCTeTemplateNotFoundException);
    EXPECT_EQ(eventos->UF(), "SP");
    EXPECT_TRUE(service.Requests().empty());
}

TEST_F(EventosTest, MultimodalIsBuiltUnsignedThenSignedAndSent)
{
    // Sequence "2" makes the Id end in 02; the text is a bare infEvento, not signed, and nothing
    // is posted or logged yet.
    const std::string evento = eventos->GerarXMLEventoMultimodal(Key(0), "Registro <multimodal> & teste", "", kDataHora, "2");
    EXPECT_THAT(evento, StartsWith("<infEvento Id=\"ID110160" + Key(0) + "02\">"));
    EXPECT_THAT(evento, Not(HasSubstr("Signature")));
    // An empty document number leaves out the element the layout refuses empty.
    EXPECT_THAT(evento, HasSubstr("<xRegistro>Registro &lt;multimodal&gt; &amp; teste</xRegistro></evRegMultimodal>"));
    EXPECT_TRUE(service.Requests().empty());
    EXPECT_TRUE(Files(LogFolder()).empty());

    // Signing, validating, posting, logging and filing all happen here.
    const std::string resposta = eventos->EnvioMultimodalEvento(evento);
    EXPECT_EQ(GetValueTag("cStat", resposta), "135");
    const std::string assinado = service.Events().back();
    EXPECT_EQ(XmlsecErrors(assinado), "");
    EXPECT_EQ(test::SchemaErrors(assinado, "3.00", "eventoCTe"), "");
    EXPECT_EQ(test::SchemaErrors(Detail(assinado, "evRegMultimodal"), "3.00", "evRegMultimodal"), "");
    // Its logs carry no id.
    EXPECT_EQ(FilesEndingIn(LogFolder(), "-ped-eve.xml").size(), 1u);
    EXPECT_EQ(FilesEndingIn(LogFolder(), "-" + Key(0) + "-ped-eve.xml").size(), 0u);
    // Filed as key-mult.xml, though the log names lack the key.
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0) + "-mult.xml"}));
    EXPECT_EQ(test::SchemaErrors(ReadAll(tomador + Key(0) + "-mult.xml"), "3.00", "procEventoCTe"), "");

    const std::string comDocumento = eventos->GerarXMLEventoMultimodal(Key(1), "Registro multimodal 2", "123", kDataHora, "1");
    // A non-empty document number adds nDoc.
    EXPECT_THAT(comDocumento, HasSubstr("<nDoc>123</nDoc>"));
}

TEST_F(EventosTest, EpecIsBuiltFromTheCteSignedAndRegisteredInContingency)
{
    // The contingency list, the 3.00a schemas and vm300a are set before building, since all three
    // are read by this EPEC path.
    WriteServerList(service.ContingencyServerList("PR"));
    LayOutSchemas("3.00a");
    eventos->SetVersaoManualCTe(vm300a);
    const std::string evento =
        eventos->MontarEPEC(EpecCte(), kDataHora, "Sistemas da SEFAZ fora do ar & sem previsao");
    // The key and the issuer come from the CT-e, the authority from Contingencia.ini.
    EXPECT_THAT(evento, StartsWith("<infEvento Id=\"ID110113" + Key(0) + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb>"
                                   "<CNPJ>99999999999999</CNPJ>"));
    // The EPEC sequence is two digits, 01, unlike the 1 given to a cancellation.
    EXPECT_THAT(evento, HasSubstr("<nSeqEvento>01</nSeqEvento>"));
    // Values, taker, modal, states and issue time are copied from the CT-e, and the justification
    // is escaped.
    EXPECT_THAT(evento, HasSubstr("<evEPECCTe><descEvento>EPEC</descEvento><xJust>Sistemas da SEFAZ fora do ar &amp; "
                                  "sem previsao</xJust><vICMS>400.12</vICMS><vTPrest>3334.32</vTPrest><vCarga>130333.31"
                                  "</vCarga><toma4><toma>3</toma><UF>SP</UF><CNPJ>06539526000120</CNPJ><IE>387171890111"
                                  "</IE></toma4><modal>01</modal><UFIni>PR</UFIni><UFFim>SP</UFFim><tpCTe>0</tpCTe>"
                                  "<dhEmi>2017-10-07T16:28:10-03:00</dhEmi></evEPECCTe>"));

    // AssinarEPEC only signs; nothing is posted until EnviarEPEC.
    const std::string assinado = eventos->AssinarEPEC(evento);
    EXPECT_THAT(assinado, StartsWith("<eventoCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\">"));
    EXPECT_EQ(XmlsecErrors(assinado), "");
    EXPECT_EQ(test::SchemaErrors(assinado, "3.00", "eventoCTe"), "");
    EXPECT_EQ(test::SchemaErrors(Detail(assinado, "evEPECCTe"), "3.00", "evEPECCTe"), "");
    EXPECT_TRUE(service.Requests().empty());

    // A host that kept the signed event in a file with a declaration sends it as it is.
    const std::string resposta = eventos->EnviarEPEC("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + assinado);
    // An EPEC answered 136 is filed as key-epec.xml; an answer of 135 files nothing, as a later
    // test shows.
    EXPECT_EQ(GetValueTag("cStat", resposta), "136");
    EXPECT_THAT(service.Requests().back().path, StartsWith("/ws/svc/"));
    // The header carries the four-character version at layout 3.00a too.
    EXPECT_THAT(service.Requests().back().body, HasSubstr("<cUF>41</cUF><versaoDados>3.00</versaoDados>"));
    // The service receives the signed event without the declaration the host put in front of it.
    EXPECT_EQ(service.Events().back(), assinado);
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0) + "-epec.xml"}));
    const std::string proc = ReadAll(tomador + Key(0) + "-epec.xml");
    EXPECT_EQ(test::SchemaErrors(proc, "3.00", "procEventoCTe"), "");
    EXPECT_EQ(XmlsecErrors(proc), "");
}

TEST_F(EventosTest, EpecTakesTheServiceTakerFromToma4WithACpf)
{
    std::string cte = EpecCte();
    // 29 is the length of "<toma3><toma>3</toma></toma3>".
    cte.replace(cte.find("<toma3><toma>3</toma></toma3>"), 29,
                "<toma4><toma>4</toma><CPF>12345678901</CPF><xNome>TOMADOR</xNome><enderToma><UF>MG</UF>"
                "</enderToma></toma4>");
    const std::string evento = eventos->MontarEPEC(cte, kDataHora, "Sistemas da SEFAZ fora do ar");
    // No IE in toma4: the element is left out rather than sent empty.
    EXPECT_THAT(evento, HasSubstr("<toma4><toma>4</toma><UF>MG</UF><CPF>12345678901</CPF></toma4>"));
    // UF comes before CPF in the event, and the detail stays valid against its schema.
    EXPECT_EQ(test::SchemaErrors(Detail(evento, "evEPECCTe"), "3.00", "evEPECCTe"), "");
}

TEST_F(EventosTest, EpecWithoutIcmsValueSendsZero)
{
    std::string cte = EpecCte();
    cte.replace(cte.find("<vICMS>400.12</vICMS>"), 21, "");
    // A CT-e without vICMS gives 0.00 with two decimals.
    EXPECT_THAT(eventos->MontarEPEC(cte, kDataHora, "Sistemas da SEFAZ fora do ar"), HasSubstr("<vICMS>0.00</vICMS>"));
}

TEST_F(EventosTest, EpecAnsweredOtherThan136FilesNothing)
{
    WriteServerList(service.ContingencyServerList("PR"));
    // The service answers 135 for this EPEC, so no file is written in the taker folder.
    service.RejectEvents("135", "Evento registrado e vinculado a CT-e");
    const std::string assinado = eventos->AssinarEPEC(eventos->MontarEPEC(EpecCte(), kDataHora, "Sistemas fora do ar"));
    EXPECT_EQ(GetValueTag("cStat", eventos->EnviarEPEC(assinado)), "135");
    EXPECT_TRUE(Files(tomador).empty());
}

// --- the checks -----------------------------------------------------------------------------------------

struct CheckCase {
    // The trace name, the call to make, the expected exception class name and its exact message.
    std::string name;
    std::function<void(Eventos&)> call;
    std::string classe;
    std::string mensagem;
};

std::string Repeat(char c, size_t count) { return std::string(count, c); }

TEST_F(EventosTest, ChecksRaiseBeforeAnythingIsBuiltLoggedOrSent)
{
    std::string envio, retorno;
    const std::string chave = Key(0);
    const std::string curta = chave.substr(1);
    const std::string comLetra = chave.substr(1) + "A";
    const std::string desacordo = Desacordo("Observacao de teste 1");
    // Two CT-es in one text form a batch; the taker code is changed to 4 inside toma3; the CNPJ is
    // cut to 13 digits.
    std::string lote = EpecCte(0) + EpecCte(1);
    std::string tomaInvalido = EpecCte();
    tomaInvalido.replace(tomaInvalido.find("<toma>3</toma>"), 14, "<toma>4</toma>");
    std::string tomaSemDocumento = EpecCte();
    tomaSemDocumento.replace(tomaSemDocumento.find("<CNPJ>06539526000120</CNPJ>"), 27, "<CNPJ>0653952600012</CNPJ>");

    // Key messages differ by path: the cancellation says "digitos", the other events say
    // "números". Justification bounds are checked at 14 and 256, and an accented justification is
    // refused.
    const std::vector<CheckCase> cases = {
        {"cancel key short", [&](Eventos& e) { e.CancelarCTEvento(curta, kProtocolo, kJustificativa, kDataHora, "1", envio, retorno); },
         "EqvtCTeCheckParams", "A chave do CTe deve possuir exatamente 44 digitos"},
        {"cancel key letter", [&](Eventos& e) { e.CancelarCTEvento(comLetra, kProtocolo, kJustificativa, kDataHora, "1", envio, retorno); },
         "EqvtCTeCheckParams", "A chave do CTe deve possuir exatamente 44 digitos"},
        {"cancel protocol 14", [&](Eventos& e) { e.CancelarCTEvento(chave, kProtocolo.substr(1), kJustificativa, kDataHora, "1", envio, retorno); },
         "EqvtCTeCheckParams", "O número do protocolo deve conter exatamente 15 digitos"},
        {"cancel protocol letter", [&](Eventos& e) { e.CancelarCTEvento(chave, "14118000009067X", kJustificativa, kDataHora, "1", envio, retorno); },
         "EqvtCTeCheckParams", "O número do protocolo deve conter exatamente 15 digitos"},
        {"cancel justification 14", [&](Eventos& e) { e.CancelarCTEvento(chave, kProtocolo, Repeat('a', 14), kDataHora, "1", envio, retorno); },
         "EqvtCTeCheckParams", "A Justificativa deve conter entre 15 e 255 caracteres"},
        {"cancel justification 256", [&](Eventos& e) { e.CancelarCTEvento(chave, kProtocolo, Repeat('a', 256), kDataHora, "1", envio, retorno); },
         "EqvtCTeCheckParams", "A Justificativa deve conter entre 15 e 255 caracteres"},
        {"cancel justification accents", [&](Eventos& e) { e.CancelarCTEvento(chave, kProtocolo, "Emissão com erro de valor", kDataHora, "1", envio, retorno); },
         "EqvtCTeCheckParams", "Justificativa não pode conter acentos: Emissão com erro de valor"},
        {"cancel sequence 3 digits", [&](Eventos& e) { e.CancelarCTEvento(chave, kProtocolo, kJustificativa, kDataHora, "100", envio, retorno); },
         "EqvtCTeNumSeqEventoException", "O número sequencial do evento deve ter 1 ou 2 dígitos: \"100\""},
        {"generic key short", [&](Eventos& e) { e.EnviarEvento(curta, kDataHora, "610110", "1", desacordo); },
         "EqvtCTeCheckParams", "A chave do CTe deve possuir exatamente 44 números"},
        {"generic type 5 digits", [&](Eventos& e) { e.EnviarEvento(chave, kDataHora, "61011", "1", desacordo); },
         "EqvtCTeCheckParams", "O Tipo do Evento deve possuir exatamente 6 números"},
        {"generic type letter", [&](Eventos& e) { e.EnviarEvento(chave, kDataHora, "61011A", "1", desacordo); },
         "EqvtCTeCheckParams", "O Tipo do Evento deve possuir exatamente 6 números"},
        {"generic sequence blank", [&](Eventos& e) { e.EnviarEvento(chave, kDataHora, "610110", " 1", desacordo); },
         "EqvtCTeNumSeqEventoException", "O número sequencial do evento deve ter 1 ou 2 dígitos: \" 1\""},
        {"generic date without zone", [&](Eventos& e) { e.EnviarEvento(chave, "2024-05-10T10:00:00", "610110", "1", desacordo); },
         "EqvtCTeCCeException", "Data do evento deve estar no formato \"yyyy-mm-dd\"T\"hh:nn:ss-ff:ff\" onde o \"ff:ff\" é o fuso horário"},
        {"generic date plus zone", [&](Eventos& e) { e.EnviarEvento(chave, "2024-05-10T10:00:00+03:00", "610110", "1", desacordo); },
         "EqvtCTeCCeException", "Data do evento deve estar no formato \"yyyy-mm-dd\"T\"hh:nn:ss-ff:ff\" onde o \"ff:ff\" é o fuso horário"},
        {"generic date empty", [&](Eventos& e) { e.EnviarEvento(chave, "", "610110", "1", desacordo); },
         "EqvtCTeCCeException", "Data do evento deve ser informado no formato \"yyyy-mm-dd\"T\"hh:nn:ss-ff:ff\" onde o \"ff:ff\" é o fuso horário"},
        {"disagreement key letter", [&](Eventos& e) { e.EnviarDesacordo(comLetra, kDataHora, "1", desacordo); },
         "EqvtCTeCheckParams", "A chave do CTe deve possuir exatamente 44 números"},
        {"multimodal key", [&](Eventos& e) { e.GerarXMLEventoMultimodal(curta, "Registro multimodal", "", kDataHora, "1"); },
         "EqvtCTeCheckParams", "A chave do CTe deve possuir exatamente 44 números"},
        {"multimodal registration 14", [&](Eventos& e) { e.GerarXMLEventoMultimodal(chave, Repeat('r', 14), "", kDataHora, "1"); },
         "EqvtCTeCheckParams", "O campo Registro deve conter entre 15 e 1000 caracteres"},
        {"multimodal registration 1001", [&](Eventos& e) { e.GerarXMLEventoMultimodal(chave, Repeat('r', 1001), "", kDataHora, "1"); },
         "EqvtCTeCheckParams", "O campo Registro deve conter entre 15 e 1000 caracteres"},
        {"multimodal document 45", [&](Eventos& e) { e.GerarXMLEventoMultimodal(chave, "Registro multimodal", Repeat('1', 45), kDataHora, "1"); },
         "EqvtCTeCheckParams", "O campo NumDocumento deve conter entre 1 e 44 digitos"},
        {"epec tpEmis 1", [&](Eventos& e) { e.MontarEPEC(test::UnsignedCte(0), kDataHora, "Sistemas fora do ar"); },
         "EqvtCTeEventosTpEmisInvalidException", "Para emissão EPEC o campo tpEmis deve ser igual a 4"},
        {"epec batch", [&](Eventos& e) { e.MontarEPEC(lote, kDataHora, "Sistemas fora do ar"); },
         "EqvtCTeEventosLoteEPECException", "Não é possível enviar EPEC em lote"},
        {"epec toma code 4", [&](Eventos& e) { e.MontarEPEC(tomaInvalido, kDataHora, "Sistemas fora do ar"); },
         "EqvtCTeEpecException", "Campo inválido para toma03 (campo \"toma_36\")"},
        {"epec document 13 digits", [&](Eventos& e) { e.MontarEPEC(tomaSemDocumento, kDataHora, "Sistemas fora do ar"); },
         "EqvtCTeEventosCNPJCPFInvalidException", "Campo CPF/CNPJ do tomador é inválido ou inexistente."},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call(*eventos);
            ADD_FAILURE() << "no exception";
        } catch (const EqvtCTeException& e) {
            // ClassName is compared because every case is caught as the base class; a wrong
            // subclass still fails here.
            EXPECT_EQ(e.ClassName(), c.classe);
            EXPECT_EQ(e.Message(), c.mensagem);
        }
    }
    // No case posted, logged or filed anything.
    EXPECT_TRUE(service.Requests().empty());
    EXPECT_TRUE(Files(LogFolder()).empty());
    EXPECT_TRUE(Files(tomador).empty());
    // The event checks write their lines to the events' own exception log.
    EXPECT_TRUE(fs::exists(temp.File("cteeventos_exception.log")));
}

TEST_F(EventosTest, JustificationOfFifteenAndOfTwoHundredFiftyFiveCharactersGoesOn)
{
    std::string envio, retorno;
    // Both bounds are accepted. Key(15) and Key(255) are different keys, so the second call is not
    // a duplicate.
    for (const size_t length : {size_t {15}, size_t {255}}) {
        const std::string resposta = eventos->CancelarCTEvento(Key(static_cast<int>(length)), kProtocolo,
                                                               Repeat('j', length), kDataHora, "1", envio, retorno);
        EXPECT_EQ(GetValueTag("cStat", resposta), "135") << length;
    }
}

TEST_F(EventosTest, AnEpecTomadorCodeThatIsNoNumberRaisesTheConversionError)
{
    std::string cte = EpecCte();
    cte.replace(cte.find("<toma>3</toma>"), 14, "<toma>x</toma>");
    // A taker code that is not a number raises the conversion error, not one of the component's
    // classes.
    EXPECT_THROW(eventos->MontarEPEC(cte, kDataHora, "Sistemas fora do ar"), EConvertError);
}

TEST_F(EventosTest, ABatchOfOneCteWhoseInfCteHasAttributesCountsOnce)
{
    // An enviCTe holding one CT-e is not a batch, and blanks around the tpEmis value are
    // tolerated.
    const std::string lote = "<enviCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><idLote>1</idLote>" + EpecCte() + "</enviCTe>";
    EXPECT_THAT(eventos->MontarEPEC(lote, kDataHora, "Sistemas fora do ar"), HasSubstr("<evEPECCTe>"));
    std::string espacos = EpecCte();
    espacos.replace(espacos.find("<tpEmis>4</tpEmis>"), 18, "<tpEmis> 4 </tpEmis>");
    EXPECT_THAT(eventos->MontarEPEC(espacos, kDataHora, "Sistemas fora do ar"), HasSubstr("<evEPECCTe>"));
}

// --- date-times of the older layout -------------------------------------------------------------------

TEST_F(EventosTest, BeforeLayout300TheDateTimeHasNoZoneAndTheEventIsValidThere)
{
    // At 2.00 a zoned date-time is refused by both the builder and EnviarEvento, with
    // EqvtCTeCheckParams.
    LayOutSchemas("2.00");
    eventos->SetVersaoManualCTe(vm200);
    try {
        eventos->GerarXMLEventoMultimodal(Key(0), "Registro multimodal", "", kDataHora, "1");
        ADD_FAILURE() << "a date-time with zone passed at 2.00";
    } catch (const EqvtCTeCheckParams& e) {
        EXPECT_EQ(e.Message(), "O campo Data e Hora do evento deve ter o formato: YYYY-MM-DDTHH:mm:ss");
    }
    EXPECT_THROW(eventos->EnviarEvento(Key(0), kDataHora, "110160", "1", "<x/>"), EqvtCTeCheckParams);

    const std::string evento =
        eventos->GerarXMLEventoMultimodal(Key(0), "Registro multimodal", "", "2024-05-10T10:00:00", "1");
    EXPECT_THAT(evento, HasSubstr("<dhEvento>2024-05-10T10:00:00</dhEvento>"));
    EXPECT_THAT(evento, HasSubstr("<detEvento versaoEvento=\"2.00\"><evRegMultimodal><descEvento>Ocorrencias de "
                                  "Transito</descEvento>"));
    const std::string resposta = eventos->EnvioMultimodalEvento(evento);
    EXPECT_EQ(GetValueTag("cStat", resposta), "135");
    const std::string assinado = service.Events().back();
    EXPECT_THAT(assinado, StartsWith("<eventoCTe xmlns=\"" + kCteNs + "\" versao=\"2.00\">"));
    EXPECT_EQ(test::SchemaErrors(assinado, "2.00", "eventoCTe"), "");
    EXPECT_EQ(test::SchemaErrors(Detail(assinado, "evRegMultimodal"), "2.00", "evRegMultimodal"), "");
    EXPECT_EQ(XmlsecErrors(assinado), "");
}

TEST_F(EventosTest, EpecBeforeLayout300HasElevenValuesAndToma03)
{
    eventos->SetVersaoManualCTe(vm200);
    std::string cte = EpecCte();
    // 29 is the length of the toma3 group it replaces.
    cte.replace(cte.find("<toma3><toma>3</toma></toma3>"), 29, "<toma03><toma>0</toma></toma03>");
    const std::string evento = eventos->MontarEPEC(cte, "2024-05-10T10:00:00", "Sistemas fora do ar");
    // At 2.00 the taker group is toma04 and the detail ends after UFFim, with no tpCTe or dhEmi.
    EXPECT_THAT(evento, HasSubstr("<toma04><toma>0</toma><UF>PR</UF><CNPJ>06539526000392</CNPJ><IE>9057800426</IE>"
                                  "</toma04><modal>01</modal><UFIni>PR</UFIni><UFFim>SP</UFFim></evEPECCTe>"));
    EXPECT_EQ(test::SchemaErrors(Detail(evento, "evEPECCTe"), "2.00", "evEPECCTe"), "");
}

// --- answers, addresses, schemas and telemetry ------------------------------------------------------------

// A rejection is the state's answer: logged and returned. A fault is none:
// logged as it came, then raised with its reason, never returned.
TEST_F(EventosTest, ARejectionIsReturnedAndAFaultRaisedBothLoggedWithoutAFile)
{
    // A 999 rejection is returned, not raised; RejectEvents("", "") restores normal answers.
    service.RejectEvents("999", "Rejeição: teste");
    const std::string resposta = eventos->EnviarDesacordo(Key(0), kDataHora, "1", Desacordo("Observacao de teste 1"));
    EXPECT_EQ(GetValueTag("cStat", resposta), "999");
    service.RejectEvents("", "");

    // A SOAP fault raises the base EqvtCTeException, with the fault's reason in the message.
    service.SetFault("Servico indisponivel");
    try {
        eventos->EnviarDesacordo(Key(0), kDataHora, "2", Desacordo("Observacao de teste 2"));
        ADD_FAILURE() << "no exception";
    } catch (const EqvtCTeException& e) {
        EXPECT_EQ(e.ClassName(), "EqvtCTeException");
        EXPECT_EQ(e.Message(), "A SEFAZ respondeu com uma falha SOAP: Servico indisponivel");
    }
    // Both answers are logged under the key; the order of names is not fixed, so either may hold
    // the fault.
    const std::vector<std::string> answers = FilesEndingIn(LogFolder(), "-" + Key(0) + "-eve.xml");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(ReadLog(answers[0]).find("<soap:Fault>") != std::string::npos ||
                ReadLog(answers[1]).find("<soap:Fault>") != std::string::npos);
    // Neither the rejection nor the fault filed anything or fired the callback.
    EXPECT_TRUE(Files(tomador).empty());
    EXPECT_TRUE(arquivados.empty());
}

// --- what the state has registered is never lost ----------------------------------------------------

// Every sender logs the answer before it files the event for the service
// taker: when the file cannot be written (a folder stands in its place) the
// log holds the protocol, and the exception names it with its status.
TEST_F(EventosTest, EverySenderLogsTheAnswerFirstAndNamesTheProtocolWhenItsFileFails)
{
    const std::string cce = "<evCCeCTe><descEvento>Carta de Correcao</descEvento><infCorrecao><grupoAlterado>ide"
                            "</grupoAlterado><campoAlterado>natOp</campoAlterado><valorAlterado>Frete</valorAlterado>"
                            "</infCorrecao><xCondUso>" +
                            TqvtCCeCTeDatasetXControl::CondicaoUso(vm300) + "</xCondUso></evCCeCTe>";
    const struct {
        const char* nome;
        std::string arquivo;
        std::function<void()> envia;
    } casos[] = {
        {"correction letter", Key(0) + "-cce.xml",
         [&] { eventos->EnviarCCe(Key(0), kDataHora, "1", cce, "", ""); }},
        {"disagreement", Key(1) + "-desa.xml",
         [&] { eventos->EnviarDesacordo(Key(1), kDataHora, "1", Desacordo("Observacao de teste 1")); }},
        {"generic", Key(2) + "-desa.xml",
         [&] { eventos->EnviarEvento(Key(2), kDataHora, "610110", "1", Desacordo("Observacao de teste 2")); }},
        {"multimodal", Key(3) + "-mult.xml",
         [&] { eventos->EnvioMultimodalEvento(eventos->GerarXMLEventoMultimodal(Key(3), "Registro multimodal", "",
                                                                                 kDataHora, "1")); }},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // A directory placed at the file's path makes the taker file's write fail.
        fs::create_directories(tomador + caso.arquivo);
        try {
            caso.envia();
            ADD_FAILURE() << "no exception";
        } catch (const EqvtCTeException& e) {
            // The protocol comes from the service's last answer and must exist, since the event
            // was registered.
            const std::string nProt = GetValueTag("nProt", service.Answers().back());
            ASSERT_FALSE(nProt.empty());
            EXPECT_EQ(e.ClassName(), "EqvtCTeEventosException");
            EXPECT_THAT(e.Message(), StartsWith("O evento foi registrado com o protocolo " + nProt +
                                                " (cStat 135), mas não foi possível gravar o retorno: "
                                                "Não foi possível gravar o arquivo " + tomador + caso.arquivo));
            // The protocol is also written to the events' exception log under LogErro/.
            EXPECT_THAT(ReadAll(temp.File("LogErro/cteeventos_exception.log")), HasSubstr(nProt));
            bool logado = false;
            // Looks for an answer log, not a -ped- one, that holds the protocol.
            for (const std::string& log : FilesEndingIn(LogFolder(), "-eve.xml"))
                logado = logado || (log.find("-ped-") == std::string::npos && ReadLog(log).find(nProt) != std::string::npos);
            EXPECT_TRUE(logado);
        }
        // The directory is left in place; across all cases the callback never fired.
        EXPECT_TRUE(fs::is_directory(tomador + caso.arquivo));
    }
    EXPECT_TRUE(arquivados.empty());
}

// The disk fills up at each of the event's writes in turn: the request log
// (nothing is posted), the answer log, the service taker's file. What fails
// reaches the host as the component's own classes, and once the state has
// registered the event, the exception names its protocol.
TEST_F(EventosTest, AFullDiskAtEachWriteRaisesTheComponentsClassesAndKeepsTheProtocol)
{
    const struct {
        long passo; // write, fsync and rename are three steps of one file
        const char* classe;
        const char* inicio;
        size_t postados;
    } casos[] = {
        {1, "EqvtCTeLogException", "Não foi possível gravar o log ped-eve: Cannot create file", 0},
        {3, "EqvtCTeLogException", "Não foi possível gravar o log ped-eve: Cannot create file", 0},
        {4, "EqvtCTeEventosException", "O evento foi registrado com o protocolo ", 1},
        {9, "EqvtCTeEventosException", "O evento foi registrado com o protocolo ", 1},
    };
    // Each attempt gets the next sequence, so no attempt repeats an earlier event.
    int sequencia = 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.passo);
        const size_t antes = service.Requests().size();
        // With three steps per file, steps 1 to 3 hit the request log, 4 to 6 the answer log and 7
        // to 9 the taker file, so step 9 fails after the post.
        test::FailNthWrite(caso.passo);
        try {
            eventos->EnviarDesacordo(Key(0), kDataHora, std::to_string(++sequencia), Desacordo("Observacao de teste 1"));
            ADD_FAILURE() << "no exception";
        } catch (const EqvtCTeException& e) {
            EXPECT_EQ(e.ClassName(), caso.classe);
            EXPECT_THAT(e.Message(), StartsWith(caso.inicio));
            if (caso.postados) {
                EXPECT_THAT(e.Message(), HasSubstr(GetValueTag("nProt", service.Answers().back()) + " (cStat 135)"));
            }
        }
        // The fault must actually have fired, and it is switched off before the next case.
        EXPECT_TRUE(test::WriteFaultHappened());
        test::StopWriteFaults();
        // Failures at the request log post nothing; the others post exactly once.
        EXPECT_EQ(service.Requests().size() - antes, caso.postados);
    }
}

TEST_F(EventosTest, TheSameEventTwiceIsADuplicate)
{
    std::string envio, retorno;
    eventos->CancelarCTEvento(Key(0), kProtocolo, kJustificativa, kDataHora, "1", envio, retorno);
    const std::string segunda = eventos->CancelarCTEvento(Key(0), kProtocolo, kJustificativa, kDataHora, "1", envio, retorno);
    // The second identical cancellation is answered 631, and the answer is returned rather than
    // raised.
    EXPECT_EQ(GetValueTag("cStat", segunda), "631");
}

TEST_F(EventosTest, AMissingAddressFailsAfterTheRequestLogAndBeforeThePost)
{
    // PR's section has no CteRecepcaoEvento entry, so the address lookup fails after the request
    // log is written.
    WriteServerList("[PORTAL]\r\nendereco=https://hom.cte.fazenda.gov.br/portal\r\n\r\n[PR]\r\nCteStatusServico=x\r\n");
    std::string envio, retorno;
    try {
        eventos->CancelarCTEvento(Key(0), kProtocolo, kJustificativa, kDataHora, "1", envio, retorno);
        ADD_FAILURE() << "no exception";
    } catch (const EqvtCTeAddressException& e) {
        EXPECT_EQ(e.Message(), "Servidor para CteRecepcaoEvento não definido no arquivo: " + temp.File("cteServidoresHom.ini") +
                                   " (seção [PR])");
    }
    EXPECT_EQ(FilesEndingIn(LogFolder(), "-ped-eve.xml").size(), 1u);
    EXPECT_TRUE(service.Requests().empty());
}

TEST_F(EventosTest, ASchemaErrorStopsTheEventBeforeItIsPosted)
{
    std::string evento = eventos->GerarXMLEventoMultimodal(Key(0), "Registro multimodal", "", kDataHora, "1");
    // 16 is the length of "<tpAmb>2</tpAmb>"; the value 3 breaks the schema.
    evento.replace(evento.find("<tpAmb>2</tpAmb>"), 16, "<tpAmb>3</tpAmb>");
    EXPECT_THROW(eventos->EnvioMultimodalEvento(evento), EqvtCTeSchemaValidationException);
    // The validator's errors stay readable after the exception.
    EXPECT_FALSE(eventos->ErrosValidador()->Text().empty());
    EXPECT_TRUE(service.Requests().empty());
}

TEST_F(EventosTest, AnEventWithoutIdCannotBeSigned)
{
    try {
        // An infEvento without an Id attribute cannot be signed.
        eventos->AssinarEPEC("<infEvento><cOrgao>35</cOrgao></infEvento>");
        ADD_FAILURE() << "no exception";
    } catch (const EqvtCTeSignatureException& e) {
        EXPECT_EQ(e.Message(), "Campo Id não encontrado para o Evento");
    }
}

TEST_F(EventosTest, TheGenericSenderFilesByTheKindOfItsType)
{
    EXPECT_EQ(GetValueTag("cStat", eventos->EnviarEvento(Key(0), kDataHora, "610110", "1",
                                                          Desacordo("Observacao de teste 1"))),
              "135");
    // Type 610110 with a disagreement detail is filed as key-desa.xml.
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0) + "-desa.xml"}));
    // A cancellation sent through it has no file kind of its own: none is written.
    const std::string detalhe = Format(eventos->LoadTemplate("envioCancelamentoEvento.xml"),
                                       {kProtocolo, "Cancelamento pelo envio generico"});
    // A cancellation through the generic sender is answered 135 but adds no file.
    EXPECT_EQ(GetValueTag("cStat", eventos->EnviarEvento(Key(1), kDataHora, "110111", "1", detalhe)), "135");
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0) + "-desa.xml"}));

    std::vector<std::string> acoes;
    for (size_t i = 0; i < sink->reports.size(); ++i)
        acoes.push_back(sink->reports[i].kind + ":" + sink->Field(i, "Acao"));
    // Each send reports Timing then CommunicationResult; the 610110 send is named EnviarDesacordo,
    // the 110111 send Enviar.
    EXPECT_EQ(acoes, (std::vector<std::string> {"Timing:EnviarDesacordo", "CommunicationResult:EnviarDesacordo",
                                                "Timing:Enviar", "CommunicationResult:Enviar"}));
    EXPECT_EQ(sink->Field(1, "UF"), "PR");
    EXPECT_EQ(sink->Field(1, "CNPJEM"), "99999999999999");
}

TEST_F(EventosTest, ResultTelemetryCarriesTheStatusOfEveryEvent)
{
    std::string envio, retorno;
    eventos->CancelarCTEvento(Key(0), kProtocolo, kJustificativa, kDataHora, "1", envio, retorno);
    ASSERT_EQ(sink->reports.size(), 2u);
    EXPECT_EQ(sink->reports[0].kind, "Timing");
    EXPECT_EQ(sink->Field(0, "Acao"), "CancelarCTEvento");
    EXPECT_EQ(sink->reports[1].kind, "CommunicationResult");
    EXPECT_EQ(sink->Field(1, "Acao"), "CancelarCTEvento");
    // The result report carries the answer's status as Cstat.
    EXPECT_THAT(sink->reports[1].fields, ::testing::Contains(std::make_pair(std::string("Cstat"), std::string("135"))));
}

TEST_F(EventosTest, AFailingTelemetryNeverStopsAnEvent)
{
    // The sink throws on every send, yet the cancellation still gets 135.
    sink->fail = true;
    std::string envio, retorno;
    const std::string resposta = eventos->CancelarCTEvento(Key(0), kProtocolo, kJustificativa, kDataHora, "1", envio, retorno);
    EXPECT_EQ(GetValueTag("cStat", resposta), "135");
    const std::string linhas = ReadAll(temp.File("LogErro/cte_exception.log"));
    // The failure is written to the main component's exception log, not the events' one.
    EXPECT_THAT(linhas, HasSubstr(" - TqvtCTeEventos : Ocorreu um problema ao enviar dados para telemetria: coletor fora do ar\r\n"));
}

TEST_F(EventosTest, ServiceTakerFileWithASaveAsNameOrWithLogsOnDiskOnly)
{
    const std::string evento = "<eventoCTe xmlns=\"" + kCteNs + "\"><infEvento/></eventoCTe>";
    const std::string resposta = "<retEventoCTe xmlns=\"" + kCteNs + "\"><infEvento><cStat>135</cStat></infEvento></retEventoCTe>";
    // With logs off and no save-as name, the file is only returned: nothing is written and the
    // callback does not fire.
    eventos->SetSalvarLogsEmDisco(false);
    const std::string xml = eventos->GerarXMLEventoDestinatario(Key(0), evento, resposta, ekCCe, "");
    EXPECT_THAT(xml, HasSubstr("<procEventoCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\">" + evento));
    EXPECT_TRUE(Files(tomador).empty());
    eventos->GerarXMLEventoDestinatario(Key(0), evento, resposta, ekCCe, temp.File("salvo.xml"));
    EXPECT_EQ(ReadAll(temp.File("salvo.xml")), xml);
    EXPECT_EQ(arquivados, (std::vector<std::string> {temp.File("salvo.xml")}));

    // With logs on, an empty save-as name files into the taker folder as key-cce.xml.
    eventos->SetSalvarLogsEmDisco(true);
    eventos->GerarXMLEventoDestinatario(Key(0), evento, resposta, ekCCe, "");
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0) + "-cce.xml"}));
    // A key names a file only as 44 digits.
    EXPECT_THROW(eventos->GerarXMLEventoDestinatario("../" + Key(0), evento, resposta, ekCCe, ""), EqvtCTeCheckParams);
    // The refused key wrote nothing, inside or outside the folder.
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0) + "-cce.xml"}));
}

TEST(EventosTable, StateCodeOfAStateNumber)
{
    // Codes 90 and 91 give DF; 0, 10, 54 and 99 give "".
    const std::vector<std::pair<int, std::string>> cases = {{11, "RO"}, {12, "AC"}, {35, "SP"}, {41, "PR"},
                                                            {43, "RS"}, {53, "DF"}, {90, "DF"}, {91, "DF"},
                                                            {0, ""},    {10, ""},   {54, ""},   {99, ""}};
    for (const auto& [codigo, sigla] : cases)
        EXPECT_EQ(TqvtCTeEventos::CodigoUF_To_SiglaUF(codigo), sigla) << codigo;
}

} // namespace
} // namespace qvt
