// The dictionary-XML datasets: building from a dictionary file, handles and
// master keys of new rows, the checks before a post, the conversions of
// fields and rows to XML and the template language.

#include "dataentry/qvtCTeDataSets.h"

#include "platform/db/DBException.h"
#include "platform/rtl/StartupFolder.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvt {
namespace {

using test::ReadAll;
using test::WriteAll;
using ::testing::HasSubstr;

// Two linked datasets with one-letter names (the template language names a
// dataset by one character) and one declared in lower case.
const char* const kDicionario = R"(<?xml version="1.0" encoding="UTF-8"?>
<dicionario>
  <!-- the document's identification -->
  <I>
    <campos>
      <campo nome="handle" tamanho="10"/>
      <campo nome="nome" tamanho="60" requerido="s" visible="s" tpnode="elemento" dica="Razão social do emitente" display="Nome do emitente"/>
      <campo nome="modal" tamanho="2" visible="s" tpnode="elemento" enum="01,02,03" dica="01 rodoviário"/>
      <campo nome="versao" tamanho="4" visible="s" tpnode="atributo"/>
      <campo nome="obs" tamanho="60" visible="n" tpnode="elemento"/>
      <campo nome="xVazio" tamanho="10" visible="s" tpnode="elemento" tagvazia="s"/>
      <campo nome="xSemTag" visible="S" tpnode="elemento" tagvazia="sim"/>
      <campo nome="cod_1" visible="s" tpnode="elemento"/>
    </campos>
    <mestre/>
  </I>
  <D>
    <campos>
      <campo nome="handle" tamanho="10"/>
      <campo nome="handle_i" tamanho="10"/>
      <campo nome="xProd" tamanho="60" visible="s" tpnode="elemento" requerido="s"/>
    </campos>
    <mestre mastersource="I" masterfield="handle" keyfield="handle_i"/>
  </D>
  <m>
    <campos><campo nome="handle" tamanho="10"/></campos>
    <mestre/>
  </m>
</dicionario>
)";

// Exercises TqvtXMLDataSet as loaded from a dictionary XML written into a temporary startup
// folder, checking its datasets, fields, row handles, master-detail links, checks before a post,
// XML conversions and template parser. Each test goes through the DictionaryTest fixture: SetUp
// points the startup folder at the temp directory, writes kDicionario there and creates the
// error-log folder, and Carregado then loads the dictionary by its bare file name. Caught runs an
// action and reduces any Exception to its class name and message, so a test can compare both as
// strings. Failures the component logs are read back from cte_exception.log in that folder.
struct Outcome {
    // Class name of the caught exception, empty when the action returned normally.
    std::string classe;
    std::string mensagem;
};

// Catches only Exception and its subclasses, and other exceptions propagate. It returns a default
// Outcome with empty strings when nothing is thrown.
Outcome Caught(const std::function<void()>& aAcao)
{
    try {
        aAcao();
    } catch (const Exception& e) {
        return {e.ClassName(), e.Message()};
    }
    return {};
}

class DictionaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bare names that tests pass to SetXMLDicionario point at files written into this
        // folder.
        SetStartupFolder(temp.Path());
        WriteAll(temp.File("dicionario.xml"), kDicionario);
        // The folder is given with a trailing slash, and LogErro later reads cte_exception.log
        // from it.
        dados.SetDiretorioLogErro(temp.File("LogErro/"));
        std::filesystem::create_directories(temp.File("LogErro/"));
    }
    // Clears the startup folder so a later test does not look for files in this test's temporary
    // directory.
    void TearDown() override { SetStartupFolder(""); }

    /// The component built from the test dictionary.
    TqvtXMLDataSet& Carregado(bool aMestres = false)
    {
        dados.SetActiveMasterSource(aMestres);
        dados.SetXMLDicionario("dicionario.xml");
        return dados;
    }
    // Dereferences without a check. FindDataSet throws for unknown names, so these helpers are
    // valid only after Carregado.
    TXmlDataSet& I() { return *dados.FindDataSet("I"); }
    TXmlDataSet& D() { return *dados.FindDataSet("D"); }
    // Tests match this with HasSubstr rather than equality.
    std::string LogErro() const { return ReadAll(temp.File("LogErro/cte_exception.log")); }

    test::TempFolder temp;
    TqvtXMLDataSet dados;
};

// --- building ---------------------------------------------------------------------------------------

TEST_F(DictionaryTest, EveryDescribedDatasetAndFieldIsBuiltInOrder)
{
    Carregado();
    // Datasets follow dictionary order I, D, m, and the lower-case name is kept as written.
    ASSERT_EQ(dados.ListDataSets().size(), 3u);
    EXPECT_EQ(dados.ListDataSets()[0]->Name(), "I");
    EXPECT_EQ(dados.ListDataSets()[1]->Name(), "D");
    EXPECT_EQ(dados.ListDataSets()[2]->Name(), "m");
    EXPECT_TRUE(I().Active());

    std::vector<std::string> nomes;
    // Field order follows the campo elements, including fields with no tamanho.
    for (int i = 0; i < I().FieldCount(); ++i)
        nomes.push_back(I().Fields(i)->FieldName());
    EXPECT_EQ(nomes, (std::vector<std::string> {"handle", "nome", "modal", "versao", "obs", "xVazio", "xSemTag", "cod_1"}));

    // Campo finds a field by name across datasets, and its component name joins dataset and field,
    // giving Inome.
    TXmlField* nome = dados.Campo("nome");
    EXPECT_EQ(nome->Name(), "Inome");
    EXPECT_EQ(nome->Size(), 60);
    EXPECT_TRUE(nome->Required());
    EXPECT_TRUE(nome->Visible());
    EXPECT_EQ(nome->TpNode(), "elemento");
    EXPECT_EQ(nome->Dica(), "Razão social do emitente");
    EXPECT_EQ(nome->DisplayLabel(), "Nome do emitente");
    // The enum attribute 01,02,03 becomes one CRLF-terminated line per value.
    EXPECT_EQ(dados.Campo("modal")->GetEnumText(), "01\r\n02\r\n03\r\n");
    // Booleans are true only for the exact "s"; a missing size takes the last one read.
    TXmlField* semTag = dados.Campo("xSemTag");
    EXPECT_FALSE(semTag->Visible());
    EXPECT_FALSE(semTag->GeraTagVazia());
    // xSemTag has no tamanho, so it reports 10, the size of xVazio read just before it.
    EXPECT_EQ(semTag->Size(), 10);
    // obs has visible="n" and handle has no requerido, so both are false.
    EXPECT_FALSE(dados.Campo("obs")->Visible());
    EXPECT_FALSE(dados.Campo("handle")->Required());

    // Only D declares mastersource, masterfield and keyfield; I's empty mestre leaves them empty.
    EXPECT_EQ(D().XMLMasterSource(), "I");
    EXPECT_EQ(D().XMLMasterField(), "handle");
    EXPECT_EQ(D().XMLKeyField(), "handle_i");
    EXPECT_EQ(I().XMLMasterSource(), "");
    // Each dataset gets its own data source that points back at it.
    ASSERT_NE(D().DataSource(), nullptr);
    EXPECT_EQ(D().DataSource()->DataSet(), &D());
}

TEST_F(DictionaryTest, AnotherDictionaryReplacesTheDatasets)
{
    Carregado();
    WriteAll(temp.File("outro.xml"),
             "<d><X><c><campo nome=\"handle\" tamanho=\"3\"/></c><m/></X></d>");
    dados.SetXMLDicionario("outro.xml");
    ASSERT_EQ(dados.ListDataSets().size(), 1u);
    EXPECT_EQ(dados.ListDataSets()[0]->Name(), "X");
    // An empty name keeps what is there.
    dados.SetXMLDicionario("");
    EXPECT_EQ(dados.ListDataSets().size(), 1u);
}

TEST_F(DictionaryTest, AMissingOrBrokenDictionaryIsNamedAndLoggedInTheErrorFolder)
{
    // The two spaces after Arquivo: are part of the message as the component formats it.
    const Outcome ausente = Caught([&] { dados.SetXMLDicionario("nao-existe.xml"); });
    EXPECT_EQ(ausente.classe, "EqvtDataSetFileNotFoundException");
    EXPECT_EQ(ausente.mensagem, "Arquivo:  nao-existe.xml não encontrado.");

    // The unclosed tags make the file unparsable, and this failure is also written to the error
    // log.
    WriteAll(temp.File("quebrado.xml"), "<dicionario><I>");
    const Outcome quebrado = Caught([&] { dados.SetXMLDicionario("quebrado.xml"); });
    EXPECT_EQ(quebrado.classe, "EqvtDataSetLoadTemplateException");
    EXPECT_EQ(quebrado.mensagem, "Erro no arquivo quebrado.xml .");
    EXPECT_THAT(LogErro(), HasSubstr("EqvtDataSetLoadTemplateException : Erro no arquivo quebrado.xml ."));

    // X has only its field container, and the error is at list index 1, its second child. A
    // missing mestre element therefore surfaces as a raw list error rather than a dataset
    // exception.
    WriteAll(temp.File("sem-mestre.xml"), "<d><X><c><campo nome=\"handle\" tamanho=\"3\"/></c></X></d>");
    const Outcome semMestre = Caught([&] { dados.SetXMLDicionario("sem-mestre.xml"); });
    EXPECT_EQ(semMestre.classe, "EListError");
    EXPECT_EQ(semMestre.mensagem, "List index out of bounds (1)");
}

TEST_F(DictionaryTest, DatasetsAreFoundByTheirUpperCasedNameAndFieldsByTheirComponentName)
{
    Carregado();
    // Lookup upper-cases the name, so d finds D, but the dataset stored as m is searched for as M
    // and is not found.
    EXPECT_EQ(dados.FindDataSet("d"), &D());
    const Outcome minusculo = Caught([&] { dados.FindDataSet("m"); });
    EXPECT_EQ(minusculo.classe, "EqvtDataSetException");
    EXPECT_EQ(minusculo.mensagem, "Parte M não encontrada.");

    EXPECT_EQ(dados.Campo("xProd"), D().FindField("xProd"));
    // Field lookup through Campo ignores case.
    EXPECT_EQ(dados.Campo("XPROD"), D().FindField("xProd"));
    const Outcome campo = Caught([&] { dados.Campo("zz"); });
    EXPECT_EQ(campo.classe, "EqvtDataSetFieldNotFoundException");
    EXPECT_EQ(campo.mensagem, "Campo zz não encontrado");
    EXPECT_THAT(LogErro(), HasSubstr("EqvtDataSetFieldNotFoundException : Campo zz não encontrado"));
}

// --- handles and master keys ----------------------------------------------------------------------

TEST_F(DictionaryTest, HandlesCountPerDatasetAndAreNeverReset)
{
    Carregado();
    dados.IncluirPart("I");
    EXPECT_EQ(I().FieldByName("handle")->AsInteger(), 1);
    dados.Campo("nome")->SetAsString("Transportes");
    // I's pending row now has a name, so it is posted and the new row continues at 2.
    dados.IncluirPart("I");
    EXPECT_EQ(I().FieldByName("handle")->AsInteger(), 2);
    // D keeps its own counter, starting at 1.
    dados.IncluirPart("D");
    EXPECT_EQ(D().FieldByName("handle")->AsInteger(), 1);

    dados.Incluir();
    EXPECT_EQ(I().FieldByName("handle")->AsInteger(), 3);
    // With false, GetHandle gives the last handle assigned to the dataset; with true it gives the
    // next one, 2 for D.
    EXPECT_EQ(dados.GetHandle(I(), false), 3);
    EXPECT_EQ(dados.GetHandle(D(), false), 1);
    EXPECT_EQ(dados.GetHandle(D(), true), 2);
}

TEST_F(DictionaryTest, ANewDetailRowTakesTheMastersKey)
{
    Carregado(true);
    dados.Incluir();
    dados.Campo("nome")->SetAsString("Transportes");
    dados.SalvarPart("I");
    dados.IncluirPart("D");
    // The new D row copies I's current handle, 1, into handle_i.
    EXPECT_EQ(D().FieldByName("handle_i")->AsString(), "1");
    dados.Campo("xProd")->SetAsString("Soja");
    dados.SalvarPart("D");

    dados.IncluirPart("I");
    dados.Campo("nome")->SetAsString("Outra");
    dados.SalvarPart("I");
    EXPECT_EQ(D().RecordCount(), 0); // the links are applied: the new master has no detail
    I().First();
    EXPECT_EQ(D().RecordCount(), 1);

    // Turning the switch off unlinks D and clears its index fields.
    dados.SetActiveMasterSource(false);
    EXPECT_EQ(D().MasterSource(), nullptr);
    EXPECT_EQ(D().IndexFieldNames(), "");
}

TEST_F(DictionaryTest, APendingRowIsPostedWhenItHoldsDataElseCancelled)
{
    Carregado();
    dados.IncluirPart("I");
    dados.IncluirPart("I"); // only the handle was written: cancelled
    EXPECT_EQ(I().RecordCount(), 0);
    dados.Campo("nome")->SetAsString("Transportes");
    dados.IncluirPart("I");
    // The row holding a name is posted by the next IncluirPart, which leaves one record and a new
    // pending row.
    EXPECT_EQ(I().RecordCount(), 1);
    // Invisible fields, the handle and the master field do not count as data.
    EXPECT_FALSE(dados.PossuiDadosCampo(I()));
    // obs is visible="n", so its value does not count.
    dados.Campo("obs")->SetAsString("invisível");
    EXPECT_FALSE(dados.PossuiDadosCampo(I()));
    // versao is visible, so one value is enough.
    dados.Campo("versao")->SetAsString("3.00");
    EXPECT_TRUE(dados.PossuiDadosCampo(I()));
}

// --- checks before a post ---------------------------------------------------------------------------

TEST_F(DictionaryTest, RequiredAndAllowedValuesAreCheckedBeforeAPost)
{
    Carregado();
    dados.IncluirPart("I");
    // versao is set, but the required nome is left blank.
    dados.Campo("versao")->SetAsString("3.00");
    const Outcome vazio = Caught([&] { dados.SalvarPart("I"); });
    EXPECT_EQ(vazio.classe, "EqvtDataSetException");
    // The message gives the field name, its display label and, after CRLF, its dica.
    EXPECT_EQ(vazio.mensagem,
              "O Campo [nome] referente a [Nome do emitente] deve ser preenchido.\r\nDica: Razão social do emitente");
    EXPECT_THAT(LogErro(), HasSubstr("deve ser preenchido"));

    // A value of only spaces counts as blank and gives the same message.
    dados.Campo("nome")->SetAsString("   ");
    EXPECT_EQ(Caught([&] { dados.SalvarPart("I"); }).mensagem, vazio.mensagem);

    dados.Campo("nome")->SetAsString("Transportes");
    // 04 is outside the enum 01,02,03. modal has no display attribute, so the bracket shows modal
    // again.
    dados.Campo("modal")->SetAsString("04");
    const Outcome fora = Caught([&] { dados.SalvarPart("I"); });
    EXPECT_EQ(fora.classe, "EqvtDataSetException");
    EXPECT_EQ(fora.mensagem, "Conteúdo 04 é inválido para o campo modal [modal].\r\nDica: 01 rodoviário");

    // Allowed values ignore ASCII case; blank fields that are not required pass.
    dados.Campo("modal")->SetAsString("02");
    // The post succeeds because the other blank fields are not required.
    dados.SalvarPart("I");
    EXPECT_EQ(I().State(), dsBrowse);
    EXPECT_EQ(I().RecordCount(), 1);
}

TEST_F(DictionaryTest, IncluirEndsQuietlyAtADataEntryErrorAndPassesAnyOther)
{
    Carregado(true);
    dados.IncluirPart("I");
    dados.Campo("nome")->SetAsString("Transportes");
    dados.SalvarPart("I");
    dados.IncluirPart("D"); // pending, its required xProd blank
    // Emptying the master settles the detail's row, whose post fails: swallowed.
    EXPECT_NO_THROW(dados.Incluir());
    // The swallowed failure is still written to the log.
    EXPECT_THAT(LogErro(), HasSubstr("O Campo [xProd]"));

    WriteAll(temp.File("sem-handle.xml"), "<d><X><c><campo nome=\"nome\" tamanho=\"3\"/></c><m/></X></d>");
    // The only dataset in this dictionary has no handle field.
    dados.SetXMLDicionario("sem-handle.xml");
    // Without a handle field, Incluir fails with a database error rather than a data-entry one, so
    // the error propagates.
    const Outcome semHandle = Caught([&] { dados.Incluir(); });
    EXPECT_EQ(semHandle.classe, "EDatabaseError");
    EXPECT_THAT(semHandle.mensagem, HasSubstr("Field 'handle' not found"));
}

// --- conversions ------------------------------------------------------------------------------------

struct FieldCase {
    // Field name passed both to Campo and to the by-name overload.
    const char* campo;
    std::string valor;
    std::string xml;
};

TEST_F(DictionaryTest, FieldsConvertToElementsOrAttributesWithoutAccentsAndEscaped)
{
    Carregado();
    // The pending row gives the fields a record to hold values.
    dados.IncluirPart("I");
    // Accents are stripped (Ação becomes Acao) and &, <, > and quote are escaped, but an existing
    // &amp; is not escaped twice. Attributes become name="value". null or NULL, blanks and
    // invisible fields give nothing unless tagvazia="s" asks for an empty element. cod_1 is
    // written as cod, without the underscore suffix.
    const FieldCase casos[] = {
        {"nome", "Transportes", "<nome>Transportes</nome>"},
        {"nome", "Ação & <Cia> \"A\"", "<nome>Acao &amp; &lt;Cia&gt; &quot;A&quot;</nome>"},
        {"nome", "Silva &amp; Filhos", "<nome>Silva &amp; Filhos</nome>"},
        {"versao", "3.00", "versao=\"3.00\""},
        {"versao", "a\"b<c", "versao=\"a&quot;b&lt;c\""},
        {"nome", "null", ""},
        {"nome", "NULL", ""},
        {"obs", "invisível", ""},
        {"nome", "", ""},
        {"xVazio", "", "<xVazio></xVazio>"},
        {"cod_1", "7", "<cod>7</cod>"},
    };
    // Each case goes through both the field overload and the dataset-and-name overload, which must
    // give the same result.
    for (const FieldCase& caso : casos) {
        TXmlField* campo = dados.Campo(caso.campo);
        campo->SetAsString(caso.valor);
        EXPECT_EQ(dados.ConvertFieldParaXML(*campo), caso.xml) << caso.campo << " = " << caso.valor;
        EXPECT_EQ(dados.ConvertFieldParaXML(I(), caso.campo), caso.xml) << caso.campo;
    }
    dados.Campo("nome")->SetAsString("N");
    dados.Campo("versao")->SetAsString("3.00");
    // Fields are joined in the order named, not in dictionary order.
    EXPECT_EQ(dados.ConvertFieldsParaXML(I(), {"versao", "nome"}), "versao=\"3.00\"<nome>N</nome>");
    // An unknown name raises the database error, not the field-not-found exception that Campo
    // raises.
    EXPECT_THROW(dados.ConvertFieldParaXML(I(), "naoExiste"), EDatabaseError);
}

TEST_F(DictionaryTest, ARowConvertsWholeWrappedInItsTagOnlyWhenSomeVisibleFieldHasAValue)
{
    Carregado();
    dados.IncluirPart("I");
    dados.Campo("obs")->SetAsString("invisível");
    // Only the invisible obs has a value, so the row yields nothing.
    EXPECT_EQ(dados.ConvertDataSetParaXML(I()), "");
    dados.Campo("nome")->SetAsString("N");
    dados.Campo("modal")->SetAsString("01");
    // The handle and the blank versao are absent. xVazio appears empty because of tagvazia="s",
    // while xSemTag does not, since its tagvazia is "sim".
    EXPECT_EQ(dados.ConvertDataSetParaXML(I()), "<nome>N</nome><modal>01</modal><xVazio></xVazio>");
    // With a tag set, the whole row is wrapped in it.
    I().SetTagXML("ide");
    EXPECT_EQ(dados.ConvertDataSetParaXML(I()), "<ide><nome>N</nome><modal>01</modal><xVazio></xVazio></ide>");
}

struct TemplateCase {
    std::string modelo;
    std::string xml;
};

TEST_F(DictionaryTest, TheTemplateLanguageReplacesReferencesAndDropsItsMarks)
{
    Carregado();
    dados.IncluirPart("I");
    dados.Campo("nome")->SetAsString("N");
    dados.Campo("versao")->SetAsString("3.00");
    I().SetTagXML("ide");
    // @X(field) inserts that field's conversion for dataset X, and the letter may be lower case.
    // @X(*) inserts the whole wrapped row, with attribute text inline. Parentheses without a
    // reference are removed, and an unclosed reference drops the rest of the template.
    const TemplateCase casos[] = {
        {"<emit>@I(nome)</emit>", "<emit><nome>N</nome></emit>"},
        {"<CTe @i(versao)>@I(*)</CTe>", "<CTe versao=\"3.00\"><ide><nome>N</nome>versao=\"3.00\"<xVazio></xVazio></ide></CTe>"},
        {"sem referência (nenhuma) aqui", "sem referência nenhuma aqui"},
        {"a)b(c", "abc"},
        {"<x>@I(nome", "<x>"},
        {"@I(obs)@I(nome)", "<nome>N</nome>"},
    };
    for (const TemplateCase& caso : casos)
        EXPECT_EQ(dados.ParserConverter(caso.modelo), caso.xml) << caso.modelo;

    // An unknown dataset letter raises the dataset exception, while an unknown field raises the
    // database error.
    const Outcome parte = Caught([&] { dados.ParserConverter("@Z(nome)"); });
    EXPECT_EQ(parte.mensagem, "Parte Z não encontrada.");
    EXPECT_THROW(dados.ParserConverter("@I(naoExiste)"), EDatabaseError);
}

} // namespace
} // namespace qvt
