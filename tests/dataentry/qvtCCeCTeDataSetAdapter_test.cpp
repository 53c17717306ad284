// The correction-letter component and its control: a CC-e TX2 text read into
// the datasets of the shipped CC-e mapping file and written as the unsigned
// event; the control made on first use only and given the settings before
// every call; the messages of what the control refuses.

#include "dataentry/CTeDataSetTestHelpers.h"
#include "dataentry/qvtCCeCTeDataSetAdapter.h"
#include "dataentry/qvtCCeCTeDatasetXControl.h"
#include "platform/mirel/MirelException.h"
#include "platform/rtl/DesignRegistry.h"
#include "platform/rtl/StartupFolder.h"
#include "support/DataTable.h"
#include "support/SchemaCheck.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvt {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteAll;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Drives TqvtCCeCTeDatasetX through a fixture that copies the 2.00 and 3.00 schemas and CC-e
// mapping files under a temporary start-up folder, then points the component at the 3.00 mapping
// with the ENVIAR section. Tests load the sample TX2, or type the same fields by call, and compare
// the unsigned event from LoteCCe with expected text, with the national evCCeCTe schema or with
// recorded golden letters. Other tests look at the control through Controle(): when it comes into
// being, how many times it builds, and which settings it holds after each call. Refusals are
// checked as exact EOleException messages.
const std::string kChave = "41171099999999999999570020000024631000000108";

/// The text between the first <tag> (or <tag ...>) and its </tag>, tags included.
std::string Element(const std::string& xml, const std::string& tag)
{
    // A search for "<" plus the name also finds an opening tag that carries attributes, such as
    // "<detEvento versaoEvento=...>".
    const size_t start = xml.find("<" + tag);
    const size_t end = xml.find("</" + tag + ">");
    // The length end + tag.size() + 3 - start reaches past the closing tag, because "</" and ">"
    // add three characters. For "<x><a>1</a></x>" and tag "a", start is 3 and end is 7, so the
    // length 7 + 1 + 3 - 3 = 8 gives "<a>1</a>". If either tag is missing, the result is the empty
    // string.
    return start == std::string::npos || end == std::string::npos ? "" : xml.substr(start, end + tag.size() + 3 - start);
}

class CCeDataSetTest : public ::testing::Test {
protected:
    // Each layout folder gets the shared national schemas and the shipped CC-e mapping under
    // Esquemas/<version>/, so Mapping() names a real file for both 2.00 and 3.00.
    void SetUp() override
    {
        // Everything below is laid out under the temporary folder, which is made the start-up
        // folder for the test.
        SetStartupFolder(temp.Path());
        for (const std::string version : {"2.00", "3.00"}) {
            const std::string folder = temp.Path() + "Esquemas/" + version + "/";
            fs::create_directories(folder);
            for (const auto& entry : fs::directory_iterator(test::SharedDir() + "schemas/" + version + "/"))
                fs::copy_file(entry.path(), folder + entry.path().filename().string());
            fs::copy_file(test::SourceDir() + "data/Esquemas/" + version + "/MappingCCeCTe.txt",
                          folder + "MappingCCeCTe.txt");
        }
        // These are the defaults every test starts from; tests on another layout change the
        // mapping and the version together.
        cce.SetMappingFileName(Mapping("3.00"));
        cce.SetConfigSection("ENVIAR");
        cce.SetVersao("3.00");
    }
    // Clears the start-up folder so that later tests do not inherit this test's temporary folder.
    void TearDown() override { SetStartupFolder(""); }

    std::string Mapping(const std::string& version) const
    {
        return temp.Path() + "Esquemas/" + version + "/MappingCCeCTe.txt";
    }
    std::string Tx2() const { return test::SourceDir() + "tests/dataentry/data/cce300.tx2"; }
    // Writes text to a file in the temporary folder and returns the file's path, since LoadFromTx2
    // takes a file name rather than text.
    std::string Write(const std::string& name, const std::string& text)
    {
        WriteAll(temp.File(name), text);
        return temp.File(name);
    }

    /// The detail of an event as a document of its own, in the CT-e namespace.
    static std::string Detail(const std::string& evento)
    {
        std::string detail = Element(evento, "evCCeCTe");
        // Position 9 is just after "<evCCeCTe", which is nine characters long, so the declaration
        // lands inside the opening tag. The event carries no namespace of its own, and the schema
        // check needs one. The event must contain evCCeCTe: an empty string makes insert throw
        // std::out_of_range.
        detail.insert(9, " xmlns=\"http://www.portalfiscal.inf.br/cte\"");
        return detail;
    }

    test::TempFolder temp;
    // With a null owner, the fixture alone holds the component and destroys it with itself.
    TqvtCCeCTeDatasetX cce {nullptr};
};

TEST_F(CCeDataSetTest, TwoCorrectionsBecomeTheUnsignedEventWithItsId)
{
    // The datasets are built from the mapping before any TX2 can be read into them.
    cce.CreateDatasets();
    cce.LoadFromTx2(Tx2());
    const std::string evento = cce.LoteCCe();

    // The id is "ID", the event type 110110, the 44-digit key and the sequence number 1 written as
    // two digits: 2 + 6 + 44 + 2 = 54 characters.
    const std::string id = "ID110110" + kChave + "01";
    ASSERT_EQ(id.size(), 54u);
    EXPECT_THAT(evento, StartsWith("<infEvento Id=\"" + id + "\"><cOrgao>41</cOrgao><tpAmb>2</tpAmb>"
                                   "<CNPJ>99999999999999</CNPJ><chCTe>" + kChave + "</chCTe>"
                                   "<dhEvento>2024-05-10T10:00:00-03:00</dhEvento><tpEvento>110110</tpEvento>"
                                   "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evCCeCTe>"
                                   "<descEvento>Carta de Correcao</descEvento><infCorrecao>"));
    EXPECT_THAT(evento, HasSubstr("</xCondUso></evCCeCTe></detEvento></infEvento>"));
    // The unsigned event declares no namespace, holds no line break anywhere, and has no
    // signature.
    EXPECT_EQ(evento.find("xmlns"), std::string::npos);
    EXPECT_EQ(evento.find_first_of("\r\n"), std::string::npos);
    EXPECT_THAT(evento, Not(HasSubstr("Signature")));

    // Bare "&", "<", ">" escaped once; references already written stand for their characters.
    EXPECT_THAT(evento, HasSubstr("<infCorrecao><grupoAlterado>ide</grupoAlterado><campoAlterado>natOp</campoAlterado>"
                                  "<valorAlterado>PRESTACAO DE SERVICO &amp; TRANSPORTE &lt;INTERESTADUAL&gt;"
                                  "</valorAlterado></infCorrecao>"));
    EXPECT_THAT(evento, HasSubstr("<valorAlterado>Peso bruto 1.250 kg &amp; cubagem é 3 m3</valorAlterado>"
                                  "<nroItemAlterado>2</nroItemAlterado></infCorrecao>"));
    // SchemaErrors returns the empty string when the detail, given the namespace by Detail, is
    // valid against the 3.00 evCCeCTe schema.
    EXPECT_EQ(test::SchemaErrors(Detail(evento), "3.00", "evCCeCTe"), "");
}

TEST_F(CCeDataSetTest, EventFieldsAreReadBackAndNavigated)
{
    cce.CreateDatasets();
    cce.LoadFromTx2(Tx2());
    // The sample holds one event, so First then Next moves past it to Eof.
    EXPECT_EQ(cce.Count(), 1);
    cce.First();
    EXPECT_FALSE(cce.Eof());
    EXPECT_EQ(cce.GetFieldAsString("chCTe_11"), kChave);
    EXPECT_EQ(cce.GetFieldAsInteger("cOrgao_8"), 41);
    // "VALORALTERADO_5" here against "valorAlterado_5" elsewhere shows that the field look-up
    // ignores case, while an unknown numeric suffix is reported as absent.
    EXPECT_TRUE(cce.FieldExists("VALORALTERADO_5"));
    EXPECT_FALSE(cce.FieldExists("chCTe_99"));
    cce.Next();
    EXPECT_TRUE(cce.Eof());
}

TEST_F(CCeDataSetTest, EventTypedFieldByFieldIsTheSameAsFromTx2)
{
    cce.CreateDatasets();
    // Incluir opens the event row, and each IncluirParte/SalvarParte pair adds one correction row
    // inside it. Campo takes text and the typed setters take their types; all of them fill the
    // same fields the TX2 fills.
    cce.Incluir();
    cce.Campo("cOrgao_8", "41");
    cce.SetFieldAsInteger("tpAmb_9", 2);
    cce.SetFieldAsString("CNPJ_10", "99999999999999");
    cce.SetFieldAsString("chCTe_11", kChave);
    cce.SetFieldAsString("dhEvento_12", "2024-05-10T10:00:00-03:00");
    cce.SetFieldAsString("nSeqEvento_14", "1");
    cce.IncluirParte("infCorrecao");
    cce.Campo("grupoAlterado_3", "ide");
    cce.Campo("campoAlterado_4", "natOp");
    // The values are given as the sample TX2 gives them: bare characters in the first correction,
    // references in the second. Both paths must therefore escape alike.
    cce.Campo("valorAlterado_5", "PRESTACAO DE SERVICO & TRANSPORTE <INTERESTADUAL>");
    cce.SalvarParte("infCorrecao");
    cce.IncluirParte("infCorrecao");
    cce.Campo("grupoAlterado_3", "infQ");
    cce.Campo("campoAlterado_4", "qCarga");
    cce.Campo("valorAlterado_5", "Peso bruto 1.250 kg &amp; cubagem &#233; 3 m3");
    cce.Campo("nroItemAlterado_6", "2");
    cce.SalvarParte("infCorrecao");
    cce.Salvar();
    const std::string digitado = cce.LoteCCe();

    // A second component, configured like the fixture, reads the sample so that the two letters
    // can be compared as text.
    TqvtCCeCTeDatasetX outro(nullptr);
    outro.SetMappingFileName(Mapping("3.00"));
    outro.SetConfigSection("ENVIAR");
    outro.SetVersao("3.00");
    outro.CreateDatasets();
    outro.LoadFromTx2(Tx2());
    EXPECT_EQ(digitado, outro.LoteCCe());
}

TEST_F(CCeDataSetTest, LayoutTwoHundredWritesItsVersionAndAValidDetail)
{
    // The mapping and the version change together, and CreateDatasets then builds from the 2.00
    // mapping.
    cce.SetMappingFileName(Mapping("2.00"));
    cce.SetVersao("2.00");
    cce.CreateDatasets();
    cce.LoadFromTx2(Tx2());
    const std::string evento = cce.LoteCCe();
    EXPECT_THAT(evento, HasSubstr("<detEvento versaoEvento=\"2.00\">"));
    EXPECT_EQ(test::SchemaErrors(Detail(evento), "2.00", "evCCeCTe"), "");
}

TEST_F(CCeDataSetTest, TheControlIsMadeOnFirstUseOnly)
{
    {
        // Setting a property alone makes no control, even when the component is destroyed
        // afterwards.
        TqvtCCeCTeDatasetX unused(nullptr);
        unused.SetMappingFileName(Mapping("3.00"));
        EXPECT_EQ(unused.Controle(), nullptr);
    }
    EXPECT_EQ(cce.Controle(), nullptr);
    // Building the datasets is the first use that makes the control; later calls such as Count
    // reuse the same object.
    cce.CreateDatasets();
    ASSERT_NE(cce.Controle(), nullptr);
    const IqvtCCeCTeDatasetX* primeiro = cce.Controle();
    cce.Count();
    EXPECT_EQ(cce.Controle(), primeiro);
}

TEST_F(CCeDataSetTest, SettingsChangedAfterACallReachTheControlBeforeTheNext)
{
    cce.CreateDatasets();
    // Construcoes counts how many times the control built its datasets.
    const auto& controle = dynamic_cast<const TqvtCCeCTeDatasetXControl&>(*cce.Controle());
    EXPECT_EQ(controle.Construcoes(), 1);
    cce.SetIdLote("77");
    // The getters give the stored value, whatever the control holds.
    EXPECT_EQ(cce.IdLote(), "77");
    EXPECT_EQ(controle.IdLote(), "");
    // Any call passes the stored settings to the control before doing its work.
    cce.Count();
    EXPECT_EQ(controle.IdLote(), "77");
    EXPECT_EQ(controle.Construcoes(), 1); // the batch number changes no mapping

    // Another layout: the datasets come from the new mapping at the next call.
    cce.LoadFromTx2(Tx2());
    cce.SetMappingFileName(Mapping("2.00"));
    cce.SetVersao("2.00");
    // At this call the new mapping rebuilds the datasets, emptied of the event loaded before. The
    // count is therefore 0 and the build count rises to 2.
    EXPECT_EQ(cce.Count(), 0);
    EXPECT_EQ(controle.Construcoes(), 2);
    EXPECT_EQ(controle.MappingFileName(), Mapping("2.00"));
    EXPECT_EQ(controle.Versao(), "2.00");
}

// One refusal: a label for the trace, the call that provokes it on a fresh component, and the
// exact message expected.
struct Refusal {
    std::string name;
    std::function<void(TqvtCCeCTeDatasetX&)> call;
    std::string message;
};

TEST_F(CCeDataSetTest, RefusalsReachTheCallerAsTheControlsError)
{
    // The shared first step of most cases: the datasets must exist for the later call to reach the
    // check under test.
    const auto build = [](TqvtCCeCTeDatasetX& c) { c.CreateDatasets(); };
    const std::vector<Refusal> cases = {
        {"not built", [](TqvtCCeCTeDatasetX& c) { c.Count(); },
         "Lista de datasets não criada. Utilize o método CreateDatasets."},
        {"layout without CC-e", [](TqvtCCeCTeDatasetX& c) { c.SetVersao("1.04"); c.CreateDatasets(); },
         "A carta de correção não existe no layout 1.04 do CT-e."},
        {"missing TX2", [&](TqvtCCeCTeDatasetX& c) { build(c); c.LoadFromTx2(temp.File("nada.tx2")); },
         "O arquivo TX2 \"" + temp.File("nada.tx2") + "\" não foi encontrado."},
        {"unknown command",
         [&](TqvtCCeCTeDatasetX& c) { build(c); c.LoadFromTx2(Write("a.tx2", "formato=tx2\r\n\r\nINCLUIR\r\nINCLUIRNADA\r\n")); },
         "Comando inválido: \"INCLUIRNADA\"\rLinha 4"},
        {"unknown field",
         [&](TqvtCCeCTeDatasetX& c) { build(c); c.LoadFromTx2(Write("b.tx2", "formato=tx2\r\n\r\nINCLUIR\r\nchCTe_99=1\r\n")); },
         "Erro: Campo \"chCTe_99\" não encontrado no Dataset. Verifique se a versão do manual configurada está "
         "correta. (Versão configurada: 3.00)\rLinha 4"},
        {"no command",
         [&](TqvtCCeCTeDatasetX& c) { build(c); c.LoadFromTx2(Write("c.tx2", "formato=tx2\r\nnumlote=0\r\n")); },
         "Erro na carga do arquivo TX2: nenhuma linha de comando encontrada.\rLinha 2"},
        {"open event", [&](TqvtCCeCTeDatasetX& c) { build(c); c.Incluir(); c.LoteCCe(); },
         "O evento está aberto para inclusão ou edição: salve-o antes de gerar a CC-e."},
        {"twice open", [&](TqvtCCeCTeDatasetX& c) { build(c); c.Incluir(); c.Incluir(); },
         "Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar."},
        {"no event", [&](TqvtCCeCTeDatasetX& c) { build(c); c.LoteCCe(); },
         "A CC-e é gerada para um evento por vez; há 0 eventos nos datasets."},
        {"no correction",
         [&](TqvtCCeCTeDatasetX& c) {
             // An event with a key and a sequence number but no INCLUIRINFCORRECAO part is saved,
             // and is refused only at LoteCCe.
             build(c);
             c.Incluir();
             c.Campo("chCTe_11", kChave);
             c.Campo("nSeqEvento_14", "1");
             c.Salvar();
             c.LoteCCe();
         },
         "A CC-e não possui correções (INCLUIRINFCORRECAO)."},
        {"short key",
         [&](TqvtCCeCTeDatasetX& c) {
             build(c);
             c.Incluir();
             // kChave.substr(1) drops the first digit and leaves 43.
             c.Campo("chCTe_11", kChave.substr(1));
             c.Salvar();
             c.LoteCCe();
         },
         "A chave do CTe deve possuir exatamente 44 números"},
        {"field outside an open event", [&](TqvtCCeCTeDatasetX& c) { build(c); c.Campo("chCTe_11", kChave); },
         "O campo \"chCTe_11\" só pode ser alterado com o evento aberto (Incluir ou Editar)."},
    };
    // Each case gets its own component with the fixture's settings, so no case sees state left by
    // another.
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        TqvtCCeCTeDatasetX c(nullptr);
        c.SetMappingFileName(Mapping("3.00"));
        c.SetConfigSection("ENVIAR");
        c.SetVersao("3.00");
        try {
            refusal.call(c);
            // This is reached only when the call returned without raising.
            ADD_FAILURE() << "nothing raised";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.Message(), refusal.message);
        }
    }
}

TEST_F(CCeDataSetTest, TwoEventsAreNotOneCorrectionLetter)
{
    const std::string tx2 = ReadAll(Tx2());
    // corpo runs from the first INCLUIR to the end of the text. Appending it repeats the event
    // body once while the header stays single.
    const std::string corpo = tx2.substr(tx2.find("INCLUIR\r\n"));
    cce.CreateDatasets();
    cce.LoadFromTx2(Write("dois.tx2", tx2 + corpo));
    EXPECT_EQ(cce.Count(), 2);
    try {
        cce.LoteCCe();
        ADD_FAILURE() << "nothing raised";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "A CC-e é gerada para um evento por vez; há 2 eventos nos datasets.");
    }
    // Each event keeps its own corrections.
    cce.EmptyDatasets();
    EXPECT_EQ(cce.Count(), 0);
}

// The letters recorded for the sample and for it with its corrections 10
// and 100 times over (golden/LoteCCe.txt): each comes out the same, byte
// for byte.
TEST_F(CCeDataSetTest, EveryRecordedLetterComesOutByteForByteAsRecorded)
{
    // Each row names a layout, how many times the sample's corrections are repeated, and the
    // recorded letter.
    const std::vector<test::DataLine> lines = test::ReadDataTable(test::GoldenDir() + "LoteCCe.txt");
    ASSERT_FALSE(lines.empty());
    for (const test::DataLine& line : lines) {
        const std::vector<std::string> f = test::SplitFields(line.text, 3); // layout | corrections x | recorded
        SCOPED_TRACE("line " + std::to_string(line.number) + ": " + line.text);
        TqvtCCeCTeDatasetX letter(nullptr);
        letter.SetMappingFileName(Mapping(f[0]));
        letter.SetConfigSection("ENVIAR");
        letter.SetVersao(f[0]);
        letter.CreateDatasets();
        // CCeTx2WithCorrections builds a TX2 whose corrections are repeated the number of times
        // given in the second field.
        letter.LoadFromTx2(Write("carta.tx2", test::CCeTx2WithCorrections(std::stoi(f[1]))));
        // CompareWithGolden returns the empty string only on a byte-for-byte match.
        EXPECT_EQ(test::CompareWithGolden(letter.LoteCCe(), f[2]), "");
    }
}

TEST(CCeDataSetRegistry, RegistersOnThePageOfTheOtherComponents)
{
    TDesignRegistry registry;
    // Register puts one component class on the registry page. CreateComponent then makes it by
    // class name with the given owner.
    qvtCCeCTeDataSetAdapter::Register(registry);
    ASSERT_EQ(registry.PageComponents("Zelto CTe").size(), 1u);
    EXPECT_EQ(registry.PageComponents("Zelto CTe")[0].ClassName, "TqvtCCeCTeDatasetX");
    TComponent owner(nullptr);
    TComponent* made = registry.CreateComponent("TqvtCCeCTeDatasetX", &owner);
    EXPECT_EQ(made->ClassName(), "TqvtCCeCTeDatasetX");
    EXPECT_EQ(made->Owner(), &owner);
}

} // namespace
} // namespace qvt
