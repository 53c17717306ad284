/*
 * Checks the XSD-driven dataset tree from end to end: one dataset per repeatable schema element,
 * the handle links between master and detail, and the XML and TX2 readers and XML writer that fill
 * and dump those datasets. BuildTest gives each test a fresh builder or mapped component over the
 * batch schema and mapping file in the fixture's temporary folder. A test that rewrites
 * MappingLote.txt must do so before it asks for the object that reads it. The error tables are
 * static vectors whose sizes set the parameter ranges when the suites are registered, and each
 * test picks its case with GetParam().
 */
#include "dataentry/qvtCTeXsdCustomDataset.h"
#include "dataentry/qvtXsdDatasetCTe.h"

#include "dataentry/XsdTestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvt::test {
namespace {

// The target namespace the batch elements carry; GetXPathNamespace and UsedNamespaces are checked
// against it.
const std::string kNs = "http://example.org/lote";

// The batch of the round-trip tests as TX2 1.03 text: free header lines, a
// value holding "=", two documents with notes of both kinds.
const std::string kLoteTx2 =
    "Arquivo de lote\r\n"
    "layout 1.03\r\n"
    "INCLUIR\r\n"
    "idLote=12\r\n"
    "INCLUIRDOC\r\n"
    "Id=D1\r\n"
    "num=1\r\n"
    "CNPJ=123\r\n"
    "xNome=A & B <ltda>\r\n"
    "obs=o\r\n"
    "INCLUIRNF\r\n"
    "chave=111\r\n"
    "valor=10.50\r\n"
    "SALVARNF\r\n"
    "INCLUIRNF\r\n"
    "chave=222\r\n"
    "valor=3\r\n"
    "SALVARNF\r\n"
    "incluiroutro\r\n"
    "desc=x=y\r\n"
    "SALVAROUTRO\r\n"
    "SALVARDOC\r\n"
    "\r\n"
    "INCLUIRDOC\r\n"
    "num=2\r\n"
    "CNPJ=9\r\n"
    "xNome=Zé\r\n"
    "INCLUIROUTRO\r\n"
    "desc=y\r\n"
    "SALVAROUTRO\r\n"
    "SALVARDOC\r\n"
    "SALVAR\r\n";

// The same batch as the writer gives it.
const std::string kLoteXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<lote xmlns=\"http://example.org/lote\" versao=\"1.00\"><idLote>12</idLote>"
    "<doc Id=\"D1\"><num>1</num><emit><CNPJ>123</CNPJ><xNome>A &amp; B &lt;ltda&gt;</xNome></emit>"
    "<nf><chave>111</chave><valor>10.50</valor></nf><nf><chave>222</chave><valor>3</valor></nf>"
    "<outro><desc>x=y</desc></outro><obs>o</obs></doc>"
    "<doc><num>2</num><emit><CNPJ>9</CNPJ><xNome>Zé</xNome></emit><outro><desc>y</desc></outro></doc></lote>";

// Each helper makes a new object on each call, so a mapping file written earlier in the test is
// the one that gets read.
class BuildTest : public XsdTest {
protected:
    // A builder over the small batch layout (no mapping unless asked).
    std::unique_ptr<TqvtCTeCustomXsdDataset> Builder(bool withMapping = false)
    {
        auto tree = std::make_unique<TqvtCTeCustomXsdDataset>(nullptr);
        tree->SetXsdFile(temp.File("lote_v1.00.xsd"));
        // Without a mapping, data fields get positional CampoN names, as the first test shows.
        if (withMapping)
            tree->SetMappingFileName(temp.File("MappingLote.txt"));
        return tree;
    }

    // The component configured from the test mapping file.
    std::unique_ptr<TqvtXSDDatasetCTe> Component()
    {
        // The tests use its datasets without calling CreateXsdDataSet, so it comes back with its
        // tree already built from the mapping file.
        return std::make_unique<TqvtXSDDatasetCTe>(nullptr, temp.File("MappingLote.txt"), "XML", true);
    }

    // A one-file schema in the temporary folder, with the given global
    // declarations, under a target namespace.
    std::string SchemaWith(const std::string& name, const std::string& declarations)
    {
        // elementFormDefault="qualified" puts local elements in urn:t as well; the return value is
        // the file's path from Write.
        return Write(name, "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"urn:t\" "
                           "targetNamespace=\"urn:t\" elementFormDefault=\"qualified\">" +
                               declarations + "</xs:schema>");
    }
};

// --- building ---------------------------------------------------------------

TEST_F(BuildTest, BuildsOneDatasetPerRepeatableElementWithFieldsInSchemaOrder)
{
    auto tree = Builder();
    tree->CreateXsdDataSet("lote");
    ASSERT_TRUE(tree->DataSetsGerados());
    // List order goes from parent to child in schema order: lote, then doc, then doc's details.
    // The creation event fires in the reverse, deepest-first order.
    EXPECT_EQ(DataSetNames(*tree), (std::vector<std::string>{"lote", "doc", "nf", "outro"}));
    EXPECT_EQ(tree->DsPrincipal(), tree->DataSetList().Items(0));
    EXPECT_EQ(tree->DsPrincipal()->XPath(), "");

    // Unmapped data fields are named after their position (handle fields count).
    const std::vector<std::vector<std::string>> expected = {
        {"HANDLE=", "Campo2=lote/idLote", "doc=lote/doc", "Campo4=lote/@versao"},
        {"HANDLE=", "HANDLE_lote=lote/doc", "Campo3=lote/doc/num", "Campo4=lote/doc/emit/CNPJ",
         "Campo5=lote/doc/emit/xNome", "nf=lote/doc/nf", "outro=lote/doc/outro", "Campo8=lote/doc/obs",
         "Campo9=lote/doc/@Id"},
        {"HANDLE=", "HANDLE_doc=lote/doc/nf", "Campo3=lote/doc/nf/chave", "Campo4=lote/doc/nf/valor"},
        {"HANDLE=", "HANDLE_doc=lote/doc/outro", "Campo3=lote/doc/outro/desc"},
    };
    // Example for doc: HANDLE and HANDLE_lote take positions 1 and 2, so num is Campo3. The
    // non-repeatable emit is flattened into doc's own fields, link fields (nf, outro) count as
    // positions too, and attributes come after the elements.
    for (int i = 0; i < tree->DataSetList().Count(); ++i)
        EXPECT_EQ(FieldLines(*tree->DataSetList().Items(i)), expected[static_cast<size_t>(i)]) << i;

    // Lookups ignore case: "NF" finds nf here and "LOTE/DOC" finds doc below.
    TQvtXSDClientDataSetCTe* nf = tree->GetDataSetByName("NF");
    ASSERT_NE(nf, nullptr);
    EXPECT_EQ(nf->XPath(), "lote/doc/nf");
    // Detail rows are matched through their HANDLE_doc field against the master's HANDLE.
    EXPECT_EQ(nf->MasterSource()->DataSet(), tree->GetDataSetByXPath("LOTE/DOC"));
    EXPECT_EQ(nf->IndexFieldNames(), "HANDLE_doc");
    EXPECT_EQ(nf->MasterFields(), "HANDLE");
    EXPECT_EQ(tree->GetXPathNamespace("lote/doc/nf/chave"), kNs);
    // The same node gives "default:" or an empty prefix depending on the flag.
    EXPECT_EQ(tree->GetXPathNodePrefix("lote/doc", false), "default:");
    EXPECT_EQ(tree->GetXPathNodePrefix("lote/doc", true), "");
    // One line per namespace, each ending in CRLF.
    EXPECT_EQ(tree->UsedNamespaces().Text(), "xmlns=\"" + kNs + "\"\r\n");
}

TEST_F(BuildTest, MappingNamesFieldsAndBigFieldsGetTheirSize)
{
    // Appends a second [lote] section to the existing mapping; the mapping already names
    // lote/doc/obs, so the appended key loses.
    Write("MappingLote.txt", ReadAll(temp.File("MappingLote.txt")) + "[lote]\r\nx_valorAlterado_5=lote/doc/obs\r\n");
    auto tree = Builder(true);
    tree->CreateXsdDataSet("lote");
    TQvtXSDClientDataSetCTe* doc = tree->GetDataSetByName("doc");
    // The mapped name replaces Campo3, and the display label follows the field name.
    EXPECT_EQ(FieldLines(*doc)[2], "num=lote/doc/num");
    EXPECT_EQ(doc->FieldByName("CNPJ")->DisplayLabel(), "CNPJ");
    // A repeated key only counts once: the first line whose value is the path wins.
    EXPECT_EQ(doc->FieldByName("obs")->Size(), 255);
    EXPECT_EQ(tree->GetDataSetByName("nf")->FieldByName("chave")->Size(), 255);
    // Here the key is the only line for lote/doc/obs, so the field takes the key's name and its
    // expected size goes from 255 to 500.
    Write("MappingLote.txt", "[lote]\r\nX_VALORALTERADO_5=lote/doc/obs\r\n");
    auto renamed = std::make_unique<TqvtCTeCustomXsdDataset>(nullptr);
    renamed->SetXsdFile(temp.File("lote_v1.00.xsd"));
    renamed->SetMappingFileName(temp.File("MappingLote.txt"));
    renamed->CreateXsdDataSet("lote");
    EXPECT_EQ(renamed->GetDataSetByName("doc")->FieldByName("X_VALORALTERADO_5")->Size(), 500);
}

TEST_F(BuildTest, StartNodeBelowTheBuildElement)
{
    auto tree = Builder(true);
    tree->SetStartNode("doc");
    tree->CreateXsdDataSet("lote");
    // Reading StartNode after the build shows it was cleared, so a second build starts from the
    // element again.
    EXPECT_EQ(tree->StartNode(), "") << "the build consumes the start node";
    EXPECT_EQ(DataSetNames(*tree), (std::vector<std::string>{"doc", "nf", "outro"}));
    TQvtXSDClientDataSetCTe* doc = tree->DsPrincipal();
    // The start element's dataset becomes the principal one, with an empty XPath like lote had
    // before.
    EXPECT_EQ(doc->XPath(), "");
    // Paths start at the start element; the mapping is looked up from the
    // build element, under the principal dataset's section (none here is "doc").
    EXPECT_EQ(FieldLines(*doc)[1], "Campo2=doc/num");
    EXPECT_EQ(tree->GetDataSetByName("nf")->XPath(), "doc/nf");

    // numero matches because its path begins at the build element lote. bad=doc/emit/CNPJ begins
    // at the start element, so it matches nothing and CNPJ stays Campo3.
    Write("MappingLote.txt", "[doc]\r\nnumero=lote/doc/num\r\nbad=doc/emit/CNPJ\r\n");
    auto mapped = std::make_unique<TqvtCTeCustomXsdDataset>(nullptr);
    mapped->SetXsdFile(temp.File("lote_v1.00.xsd"));
    mapped->SetMappingFileName(temp.File("MappingLote.txt"));
    mapped->SetStartNode("doc");
    mapped->CreateXsdDataSet("lote");
    EXPECT_EQ(FieldLines(*mapped->DsPrincipal())[1], "numero=doc/num");
    EXPECT_EQ(FieldLines(*mapped->DsPrincipal())[2], "Campo3=doc/emit/CNPJ");
}

TEST_F(BuildTest, MaxOccursOpensADatasetOnlyAboveOne)
{
    // two (maxOccurs 2) and deep (unbounded) open datasets; maxOccurs 1, the non-numeric "abc" and
    // an absent maxOccurs stay fields. The global element later is outside r and is not built.
    SchemaWith("occurs.xsd",
               "<xs:element name=\"r\"><xs:complexType><xs:sequence>"
               "<xs:element name=\"two\" maxOccurs=\"2\"><xs:complexType><xs:sequence>"
               "<xs:element name=\"deep\" maxOccurs=\"unbounded\" type=\"xs:string\"/></xs:sequence></xs:complexType></xs:element>"
               "<xs:element name=\"one\" maxOccurs=\"1\" type=\"xs:string\"/>"
               "<xs:element name=\"abc\" maxOccurs=\"abc\" type=\"xs:string\"/>"
               "<xs:element name=\"any\"/>"
               "</xs:sequence></xs:complexType></xs:element>"
               "<xs:element name=\"later\" type=\"xs:string\"/>");
    TqvtCTeCustomXsdDataset tree(nullptr);
    tree.SetXsdFile(temp.File("occurs.xsd"));
    tree.CreateXsdDataSet("r");
    EXPECT_EQ(DataSetNames(tree), (std::vector<std::string>{"r", "two", "deep"}));
    // The untyped element any still becomes a field (Campo5).
    EXPECT_EQ(FieldLines(*tree.DsPrincipal()),
              (std::vector<std::string>{"HANDLE=", "two=r/two", "Campo3=r/one", "Campo4=r/abc", "Campo5=r/any"}));
    // A repeatable simple element: its dataset holds one field at its own path.
    EXPECT_EQ(FieldLines(*tree.GetDataSetByName("deep")),
              (std::vector<std::string>{"HANDLE=", "HANDLE_two=r/two/deep", "Campo3=r/two/deep"}));
}

TEST_F(BuildTest, IgnoredPathDropsTheWholeSubtree)
{
    auto tree = Builder();
    TStringList ignored;
    // Ignored paths match without regard to case. Dropping emit removes CNPJ and xNome; dropping
    // nf removes both its dataset and its link field in doc.
    ignored.Add("LOTE/DOC/NF");
    ignored.Add("lote/doc/emit");
    tree->SetIgnoredXPaths(ignored);
    tree->CreateXsdDataSet("lote");
    EXPECT_EQ(DataSetNames(*tree), (std::vector<std::string>{"lote", "doc", "outro"}));
    EXPECT_EQ(tree->GetDataSetByName("doc")->FindField("nf"), nullptr);
    EXPECT_EQ(tree->GetDataSetByName("doc")->FindFieldByXPath("lote/doc/emit/CNPJ"), nullptr);
}

TEST_F(BuildTest, BeforeCreateNewDataSetFiresDeepestFirstWithFieldsInPlace)
{
    auto tree = Builder();
    std::vector<std::string> fired;
    // When the event fires, the dataset is not yet active but its fields already exist (more than
    // HANDLE alone).
    tree->SetOnBeforeCreateNewDataSet([&](TQvtXSDClientDataSetCTe* dataSet) {
        fired.push_back(dataSet->Name());
        EXPECT_FALSE(dataSet->Active());
        EXPECT_GT(dataSet->FieldCount(), 1);
    });
    tree->CreateXsdDataSet("lote");
    EXPECT_EQ(fired, (std::vector<std::string>{"nf", "outro", "doc", "lote"}));
}

TEST_F(BuildTest, ASchemaReachedTwiceIsLoadedOnce)
{
    // base.xsd is reached once from main.xsd and again through mid.xsd.
    Write("base.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\" "
                      "xmlns=\"urn:t\"><xs:simpleType name=\"TS\"><xs:restriction base=\"xs:string\"/></xs:simpleType></xs:schema>");
    Write("mid.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\" "
                     "xmlns=\"urn:t\"><xs:include schemaLocation=\"base.xsd\"/></xs:schema>");
    // The missing file and the path leaving the folder do not stop the build; only the three
    // readable schemas are listed.
    SchemaWith("main.xsd", "<xs:include schemaLocation=\"base.xsd\"/><xs:include schemaLocation=\"mid.xsd\"/>"
                           "<xs:include schemaLocation=\"missing.xsd\"/><xs:include schemaLocation=\"../outside.xsd\"/>"
                           "<xs:element name=\"r\"><xs:complexType><xs:sequence><xs:element name=\"a\" type=\"TS\"/>"
                           "</xs:sequence></xs:complexType></xs:element>");
    TqvtCTeCustomXsdDataset tree(nullptr);
    tree.SetXsdFile(temp.File("main.xsd"));
    tree.CreateXsdDataSet("r");
    // Schemas are listed in the order first reached, and base is not repeated when mid includes it
    // again.
    ASSERT_EQ(tree.XmlSchemas().Count(), 3);
    EXPECT_EQ(tree.XmlSchemas().Items(0)->XmlSchemaName, "main.xsd");
    EXPECT_EQ(tree.XmlSchemas().Items(1)->XmlSchemaName, "base.xsd");
    EXPECT_EQ(tree.XmlSchemas().Items(2)->XmlSchemaName, "mid.xsd");
    EXPECT_EQ(FieldLines(*tree.DsPrincipal())[1], "Campo2=r/a");
}

// label feeds SCOPED_TRACE; setUp configures the tree and may write schemas through the fixture;
// element is passed to CreateXsdDataSet; exceptionClass is compared with ClassName().
struct BuildErrorCase {
    const char* label;
    std::function<void(TqvtCTeCustomXsdDataset&, XsdTest&)> setUp;
    const char* element;
    const char* exceptionClass;
    const char* message;
};

// The parameter is an index into BuildErrorCases().
class BuildErrorTest : public BuildTest, public ::testing::WithParamInterface<size_t> {};

const std::vector<BuildErrorCase>& BuildErrorCases()
{
    // Built once; INSTANTIATE_TEST_SUITE_P reads its size when the suite is registered.
    static const std::vector<BuildErrorCase> cases = {
        {"no schema", [](TqvtCTeCustomXsdDataset&, XsdTest&) {}, "lote", "EqvtXSDException",
         "Arquivo XSD não configurado."},
        {"schema gone",
         [](TqvtCTeCustomXsdDataset& t, XsdTest&) {
             t.SetXsdFile("lote_v1.00.xsd");
             // Moving the schema away after it has been set makes the build meet a missing file,
             // which raises its own exception class.
             std::filesystem::rename(t.XsdFile(), t.XsdFile() + ".old");
         },
         "lote", "EqvtXSDFileNotFound", "Arquivo de Schema XML não encontrado"},
        {"start node", [](TqvtCTeCustomXsdDataset& t, XsdTest&) {
             t.SetXsdFile("lote_v1.00.xsd");
             // No element named nada exists in the schema.
             t.SetStartNode("nada");
         },
         "lote", "EqvtXSDStartNodeNotFound", "Nó de início \"nada\" não encontrado no Schema XML"},
        {"element", [](TqvtCTeCustomXsdDataset& t, XsdTest&) { t.SetXsdFile("lote_v1.00.xsd"); }, "doc",
         "EqvtXSDException", "Nome do elemento \"doc\" não encontrado no Schema XML"},
        {"reference",
         [](TqvtCTeCustomXsdDataset& t, XsdTest& f) {
             // t:TNada is declared nowhere in the schema.
             f.Write("ref.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:t=\"urn:t\" "
                                "targetNamespace=\"urn:t\"><xs:element name=\"r\" type=\"t:TNada\"/></xs:schema>");
             t.SetXsdFile("ref.xsd");
         },
         "r", "EqvtXSDException", "Referência \"t:TNada\" não encontrada"},
        {"prefix",
         [](TqvtCTeCustomXsdDataset& t, XsdTest& f) {
             // The prefix q has no namespace declaration.
             f.Write("prefix.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                                   "targetNamespace=\"urn:t\"><xs:element name=\"r\" type=\"q:T\"/></xs:schema>");
             t.SetXsdFile("prefix.xsd");
         },
         "r", "EqvtXSDException", "Não foi encontrado namespace com o prefixo \"q\""},
        {"recursion",
         [](TqvtCTeCustomXsdDataset& t, XsdTest& f) {
             // TNo contains filho of type TNo; the message names r/filho, the path where the type
             // is entered a second time.
             f.Write("rec.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"urn:t\" "
                                "targetNamespace=\"urn:t\"><xs:element name=\"r\" type=\"TNo\"/>"
                                "<xs:complexType name=\"TNo\"><xs:sequence><xs:element name=\"v\" type=\"xs:string\"/>"
                                "<xs:element name=\"filho\" type=\"TNo\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
                                "</xs:sequence></xs:complexType></xs:schema>");
             t.SetXsdFile("rec.xsd");
         },
         "r", "EqvtXSDException",
         "Referência \"TNo\" recursiva no Schema XML: o tipo já está sendo percorrido no caminho \"r/filho\"."},
        {"component name",
         [](TqvtCTeCustomXsdDataset& t, XsdTest& f) {
             // The hyphen makes r-1 unusable as a component name; for this class only the class
             // name is checked.
             f.Write("name.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                 "<xs:element name=\"r-1\" type=\"xs:string\"/></xs:schema>");
             t.SetXsdFile("name.xsd");
         },
         "r-1", "EComponentError", "A component named r-1 is not a valid identifier"},
    };
    return cases;
}

TEST_P(BuildErrorTest, FailsWithItsMessageAndLeavesTheComponentReset)
{
    const BuildErrorCase& c = BuildErrorCases()[GetParam()];
    SCOPED_TRACE(c.label);
    TqvtCTeCustomXsdDataset tree(nullptr);
    c.setUp(tree, *this);
    const std::string startNode = tree.StartNode();
    try {
        tree.CreateXsdDataSet(c.element);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), c.exceptionClass);
        // EComponentError is the one case whose message text is not compared.
        if (std::string(c.exceptionClass) != "EComponentError") {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // On every failure the tree is reset: no generated flag, no datasets and no loaded schemas.
    EXPECT_FALSE(tree.DataSetsGerados());
    EXPECT_EQ(tree.DataSetList().Count(), 0);
    EXPECT_EQ(tree.XmlSchemas().Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildErrorTest, ::testing::Range<size_t>(0, BuildErrorCases().size()));

TEST_F(BuildTest, ARebuildFreesThePreviousTree)
{
    auto tree = Builder();
    tree->CreateXsdDataSet("lote");
    tree->GetDataSetByName("doc")->Append();
    tree->GetDataSetByName("doc")->Post();
    tree->CreateXsdDataSet("lote");
    // Four datasets and no records: the first build's datasets and rows are gone rather than added
    // to.
    EXPECT_EQ(tree->DataSetList().Count(), 4);
    EXPECT_EQ(tree->GetDataSetByName("doc")->RecordCount(), 0);
    EXPECT_EQ(tree->XmlSchemas().Count(), 2);
}

// --- writing, reading, round trips ------------------------------------------

TEST_F(BuildTest, Tx2ToXmlToDatasetsAndBackGivesTheSameText)
{
    auto fromTx2 = Component();
    // The header lines before the first command are skipped, lowercase incluiroutro is accepted,
    // and desc=x=y keeps everything after the first "=".
    fromTx2->LoadFromTx2Content(kLoteTx2);
    const std::string xml = fromTx2->AsXML();
    // The writer follows schema order, not text order: obs comes before the nf lines in the TX2
    // but after outro in the XML. It escapes &, < and >, writes Id as an attribute, and supplies
    // versao="1.00" though the text has none.
    EXPECT_EQ(xml, kLoteXml);

    auto fromXml = Component();
    fromXml->LoadFromXMLContent(xml);
    EXPECT_EQ(fromXml->AsXML(), xml);
    EXPECT_EQ(fromXml->AsXML(), xml) << "writing twice gives the same text";

    // Handles link every detail row to its master row.
    TQvtXSDClientDataSetCTe* doc = fromXml->GetDataSetByName("doc");
    TQvtXSDClientDataSetCTe* nf = fromXml->GetDataSetByName("nf");
    doc->First();
    // Handles count from 1 in each dataset: doc 1 belongs to lote 1, and the second nf row has
    // handle 2 and points at doc 1.
    EXPECT_EQ(doc->FieldByName("HANDLE")->AsInteger(), 1);
    EXPECT_EQ(doc->FieldByName("HANDLE_lote")->AsInteger(), 1);
    EXPECT_EQ(nf->RecordCount(), 2);
    nf->Last();
    EXPECT_EQ(nf->FieldByName("HANDLE")->AsInteger(), 2);
    EXPECT_EQ(nf->FieldByName("HANDLE_doc")->AsInteger(), 1);
    EXPECT_EQ(nf->FieldByName("valor")->AsString(), "3");
}

TEST_F(BuildTest, WriterWithoutBeforeReadRecordWritesEveryField)
{
    // A bare tree has neither mapping nor the component's record handling, so every field is
    // written, even empty ones.
    auto tree = Builder();
    tree->CreateXsdDataSet("lote");
    TQvtXSDClientDataSetCTe* doc = tree->GetDataSetByName("doc");
    doc->Append();
    doc->FieldByName("Campo3")->SetAsString("7");
    doc->Post();
    TQvtConvertXMLToDataSet writer(tree.get());
    // GeraXMLEnvio gives no XML declaration, unlike AsXML. Empty fields appear as empty elements
    // or versao="", and nf and outro, having no rows, are absent.
    EXPECT_EQ(writer.GeraXMLEnvio(), "<lote xmlns=\"http://example.org/lote\" versao=\"\"><idLote/>"
                                     "<doc Id=\"\"><num>7</num><emit><CNPJ/><xNome/></emit><obs/></doc></lote>");
}

TEST_F(BuildTest, WriterEdgeCases)
{
    auto component = Component();
    // No records: the bare root with its declaration and root attributes.
    EXPECT_EQ(component->AsXML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                  "<lote xmlns=\"http://example.org/lote\" versao=\"1.00\"/>");
    // A record whose fields are all empty writes nothing of its own.
    TQvtXSDClientDataSetCTe* outro = component->GetDataSetByName("outro");
    outro->Append();
    outro->Post();
    EXPECT_EQ(component->AsXML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                  "<lote xmlns=\"http://example.org/lote\" versao=\"1.00\"/>");
    // ... and a second row then names a position that does not exist.
    outro->Append();
    outro->FieldByName("desc")->SetAsString("d");
    outro->Post();
    // The failure surfaces only as the generic generation message, not as one naming a field.
    try {
        component->AsXML();
        FAIL();
    } catch (const EqvtXSDException& e) {
        EXPECT_EQ(e.Message(), "Erro desconhecido na geração do XML");
    }
}

TEST_F(BuildTest, WriterRefusesTextThatXmlCannotHold)
{
    auto component = Component();
    TQvtXSDClientDataSetCTe* doc = component->GetDataSetByName("doc");
    doc->Append();
    // Byte 0x01 is a control character that XML 1.0 does not allow, and the writer refuses the
    // field instead of escaping it.
    doc->FieldByName("xNome")->SetAsString(std::string("a\x01z"));
    doc->Post();
    try {
        component->AsXML();
        FAIL();
    } catch (const EqvtXSDException& e) {
        EXPECT_EQ(e.Message(), "O campo \"xNome\" contém caracteres que não podem ser gravados em XML.");
    }
}

TEST_F(BuildTest, WriterChoosesAmongAlternativeXPaths)
{
    auto component = Component();
    TQvtXSDClientDataSetCTe* doc = component->GetDataSetByName("doc");
    TField* num = doc->FieldByName("num");
    // num now holds two paths. Indexes start at 0, so 0 is lote/doc/num and 1 is lote/doc/obs.
    XsdFieldOf(num).GetXPath().Add("lote/doc/obs");
    doc->Append();
    num->SetAsString("5");
    doc->Post();
    auto expectError = [&](const std::string& message) {
        try {
            component->AsXML();
            FAIL() << message;
        } catch (const EqvtXSDException& e) {
            EXPECT_EQ(e.Message(), message);
        }
    };
    expectError("Campo \"num\" possui mais de um XPath.");

    int answer = 1;
    int asked = 0;
    // Fields other than num keep whatever value chosen already has.
    component->SetOnBeforeGenerateNode([&](TField* field, int& chosen) {
        ++asked;
        if (field == num)
            chosen = answer;
    });
    // With answer 1 the value is written under obs instead of num.
    EXPECT_EQ(component->AsXML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                  "<lote xmlns=\"http://example.org/lote\" versao=\"1.00\"><doc><obs>5</obs></doc></lote>");
    EXPECT_EQ(asked, 1) << "asked for written fields only, single paths included";
    answer = 2;
    // Index 2 is past the end of num's two paths.
    expectError("XPath escolhido para o campo \"num\" inexistente.");
    answer = -1;
    // -1 leaves the field without a chosen path.
    expectError("XPath não escolhido para o campo \"num\".");
}

TEST_F(BuildTest, WriterNeedsABuiltTreeAndPathsForItsFields)
{
    TqvtCTeCustomXsdDataset tree(nullptr);
    tree.SetXsdFile(temp.File("lote_v1.00.xsd"));
    TQvtConvertXMLToDataSet writer(&tree);
    auto message = [&] {
        try {
            writer.GeraXMLEnvio();
        } catch (const EqvtXSDException& e) {
            return e.Message();
        }
        return std::string("no error");
    };
    // The checks run in order: the tree must be built before anything else is looked at.
    EXPECT_EQ(message(), "Datasets não foram gerados.");
    tree.CreateXsdDataSet("lote");
    TField* link = tree.DsPrincipal()->FieldByName("doc");
    XsdFieldOf(link).GetXPath().Clear();
    tree.DsPrincipal()->Append();
    tree.DsPrincipal()->Post();
    // The link field has no path and the row makes it writable, so generation stops on it.
    EXPECT_EQ(message(), "XPath para o campo \"doc\" está vazio.");
    XsdFieldOf(link).GetXPath().Add("lote/nada");
    // A link path with no dataset behind it gives a different error.
    EXPECT_EQ(message(), "DataSet deve estar instanciado.");
    // A writer without a tree fails before any of the checks above.
    TQvtConvertXMLToDataSet orphan(nullptr);
    try {
        orphan.GeraXMLEnvio();
        FAIL();
    } catch (const EqvtXSDException& e) {
        EXPECT_EQ(e.Message(), "Lista de datasets não está criada ou atribuída.");
    }
}

TEST_F(BuildTest, XmlReaderMatchesLocalNamesAndIgnoresUnknownElements)
{
    auto component = Component();
    // Elements are matched by local name whatever their prefix. The unknown extra is skipped with
    // everything inside it, so its inner doc is not read, and nada is ignored.
    component->LoadFromXMLContent("<l:lote xmlns:l=\"" + kNs + "\" versao=\"1.00\"><l:idLote>1</l:idLote>"
                                  "<l:extra><l:doc><l:num>9</l:num></l:doc></l:extra>"
                                  "<l:doc><l:num>3</l:num><l:nada>x</l:nada></l:doc></l:lote>");
    component->LoadFromXMLContent("<lote xmlns=\"" + kNs + "\"><idLote>2</idLote></lote>");
    TQvtXSDClientDataSetCTe* lote = component->DsPrincipal();
    // The second load adds its records beside those of the first.
    EXPECT_EQ(lote->RecordCount(), 2) << "records of earlier documents stay";
    lote->First();
    EXPECT_EQ(lote->FieldByName("idLote")->AsString(), "1");
    EXPECT_EQ(lote->FieldByName("versao")->AsString(), "1.00");
    EXPECT_EQ(component->GetDataSetByName("doc")->RecordCount(), 1);
    EXPECT_EQ(component->GetDataSetByName("doc")->FieldByName("num")->AsString(), "3");

    try {
        // A root that matches no dataset raises the structure exception.
        component->LoadFromXMLContent("<outro/>");
        FAIL();
    } catch (const EqvtXSDEmptyParent& e) {
        EXPECT_EQ(e.Message(), "Estrutura do XML não corresponde à estrutura da lista de datasets gerada");
    }
    // Malformed XML and a DOCTYPE both fail through the Exception base class.
    EXPECT_THROW(component->LoadFromXMLContent("<lote><idLote></lote>"), Exception);
    EXPECT_THROW(component->LoadFromXMLContent("<!DOCTYPE lote [<!ENTITY e \"x\">]><lote>&e;</lote>"), Exception)
        << "a DOCTYPE is refused";
}

// --- TX2 1.03 ---------------------------------------------------------------

struct Tx2Case {
    // label feeds SCOPED_TRACE; an empty message means the text must load without error.
    const char* label;
    std::string text;
    bool ignoreUnknown;
    const char* message; // empty: loads
};

class Tx2Test : public BuildTest, public ::testing::WithParamInterface<size_t> {};

const std::vector<Tx2Case>& Tx2Cases()
{
    static const std::vector<Tx2Case> cases = {
        {"invalid line", "cabecalho\r\nINCLUIR\r\nidLote=1\r\nnada=2\r\n", false, "Linha inválida: nada=2\rLinha 4"},
        {"invalid line ignored", "INCLUIR\r\nnada=2\r\nidLote=1\r\nSALVAR\r\n", true, ""},
        {"command with a blank", "INCLUIR\r\n INCLUIRDOC\r\n", false, "Linha inválida:  INCLUIRDOC\rLinha 2"},
        {"field of another dataset", "INCLUIR\r\nINCLUIRDOC\r\nSALVARDOC\r\nidLote=1\r\n", false,
         "Campo \"idLote\" não encontrado no DataSet \"doc\" (xPath lote/doc)."},
        {"no command line", "idLote=1\r\n", false, "Nenhuma linha de comando encontrada no arquivo Tx2."},
        {"no lines", "", false, "Arquivo Tx2 não atribuído."},
    };
    return cases;
}

TEST_P(Tx2Test, LoadsOrFailsWithItsMessage)
{
    const Tx2Case& c = Tx2Cases()[GetParam()];
    SCOPED_TRACE(c.label);
    auto component = Component();
    component->SetIgnoreUnknownElements(c.ignoreUnknown);
    component->SetFileType(ftTx2);
    // The text goes through the component so that GetConverter builds the reader that matches the
    // file type.
    component->SetFileContent(c.text);
    TqvtConvertFactory* converter = component->GetConverter();
    ASSERT_NE(converter, nullptr);
    try {
        converter->PopulaDataSet();
        EXPECT_STREQ(c.message, "");
    } catch (const EqvtXSDException& e) {
        // An exception outside EqvtXSDException escapes and fails the test.
        EXPECT_EQ(e.Message(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Tx2Test, ::testing::Range<size_t>(0, Tx2Cases().size()));

TEST_F(BuildTest, Tx2CommandOfAnUnknownDataset)
{
    // The [comandos] line ties the command OUTRO to a dataset named nenhum, which the tree does
    // not have.
    Write("MappingLote.txt", ReadAll(temp.File("MappingLote.txt")) + "[comandos]\r\nnenhum.Insert=OUTRO\r\n");
    auto component = Component();
    component->SetFileContent("OUTRO\r\nidLote=1\r\n");
    try {
        component->GetConverter()->PopulaDataSet();
        FAIL();
    } catch (const EqvtXSDException& e) {
        EXPECT_EQ(e.Message(), "DataSet \"nenhum\" não encontrado na lista.");
    }
    // With unknown elements ignored, the same text loads, and idLote=1 reaches no dataset.
    component->SetIgnoreUnknownElements(true);
    component->GetConverter()->PopulaDataSet();
    EXPECT_EQ(component->DsPrincipal()->RecordCount(), 0) << "fields of an unknown dataset go nowhere";
}

TEST_F(BuildTest, Tx2WithoutMappingFileIsRefused)
{
    TqvtCTeCustomXsdDataset tree(nullptr);
    tree.SetXsdFile(temp.File("lote_v1.00.xsd"));
    tree.CreateXsdDataSet("lote");
    // The tree is built but has no mapping file, so the reader refuses to start.
    TQvtConvertTx2ToDataSet reader(&tree);
    reader.SetFileContent("INCLUIR\r\n");
    try {
        reader.PopulaDataSet();
        FAIL();
    } catch (const EqvtXSDException& e) {
        EXPECT_EQ(e.Message(), "Arquivo de mapeamento não atribuído.");
    }
    try {
        // The setter checks the file at once, and the message quotes the full path.
        reader.SetFileName(temp.File("nada.tx2"));
        FAIL();
    } catch (const EqvtXSDException& e) {
        EXPECT_EQ(e.Message(), "Arquivo " + temp.File("nada.tx2") + " não encontrado");
    }
}

TEST_F(BuildTest, ConverterFactoryMakesOneReaderPerKind)
{
    TqvtCTeCustomXsdDataset tree(nullptr);
    EXPECT_NE(dynamic_cast<TQvtConvertTx2ToDataSet*>(TqvtConvertFactory::GetActionFactory(ftTx2, &tree).get()), nullptr);
    EXPECT_NE(dynamic_cast<TQvtConvertXMLToDataSet*>(TqvtConvertFactory::GetActionFactory(ftXml, &tree).get()), nullptr);
    // ftRec has no reader, so the factory returns null.
    EXPECT_EQ(TqvtConvertFactory::GetActionFactory(ftRec, &tree), nullptr);
}

} // namespace
} // namespace qvt::test

namespace qvt::test {
namespace {

// A reader whose field step meets a structure error, as a subclass may.
class StructureErrorReader : public TQvtConvertTx2ToDataSet {
public:
    using TQvtConvertTx2ToDataSet::TQvtConvertTx2ToDataSet;

protected:
    // PopulaDataSet hands each field line to this step, so the first field line ends the load.
    void SetFieldValue(int, const std::string& line) override
    {
        // The exception is raised under the load: PopulaDataSet rethrows it as
        // EqvtXSDTx2EmptyParent, adding its prefix and a CRLF to this message.
        throw EqvtXSDEmptyParent("Sem pai para " + line);
    }
};

TEST_F(BuildTest, Tx2StructureErrorsAreWrappedWithTheLoadMessage)
{
    auto tree = Builder(true);
    tree->CreateXsdDataSet("lote");
    StructureErrorReader reader(tree.get());
    reader.SetFileContent("INCLUIR\r\nidLote=1\r\n");
    try {
        reader.PopulaDataSet();
        FAIL();
    } catch (const EqvtXSDTx2EmptyParent& e) {
        // The message carries idLote=1 and not INCLUIR, showing that command lines do not go
        // through SetFieldValue.
        EXPECT_EQ(e.Message(), "Erro ao carregar o arquivo Tx2: \r\nSem pai para idLote=1");
    }
}

TEST_F(BuildTest, DebugModeKeepsTheBuildHistory)
{
    auto tree = Builder();
    tree->CreateXsdDataSet("lote");
    // Without debug mode, a build leaves the log empty.
    EXPECT_EQ(tree->GetLog(), "");
    tree->SetDebugMode(true);
    tree->CreateXsdDataSet("lote");
    const std::string log = tree->GetLog();
    // rfind at position 0 tests that the log begins with the history header.
    EXPECT_EQ(log.rfind("HISTÓRICO DE GERAÇÃO DO DATASET:\r", 0), 0u);
    // Each new dataset gets a tab-indented line with its name and path, each field a line with its
    // name, type, path and prefix, and each finished dataset a FIM line; the namespaces in use are
    // logged as well.
    EXPECT_NE(log.find("\tNOVO DATASET - nome: nf, xpath: lote/doc/nf\r\n"), std::string::npos);
    EXPECT_NE(log.find("Create Field - nome: Campo2, tipo: xs:string, xpath: lote/idLote, prefix: \r\n"), std::string::npos);
    EXPECT_NE(log.find("FIM DO DATASET lote"), std::string::npos);
    EXPECT_NE(log.find("xmlns=\"http://example.org/lote\""), std::string::npos);
}

} // namespace
} // namespace qvt::test
