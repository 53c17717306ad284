/*
 * Exercises TqvtXSDDatasetCTe, the component that reads one config section of a mapping file,
 * builds the dataset tree from the schema it names, loads TX2 or XML into that tree and writes it
 * back as XML. The tests follow that path: configuration and its errors, load errors before any
 * build, the converter chosen by file type, handlers, prefixed output, and the mapping template
 * the component can generate. Further tests build the national CT-e schemas, read real documents
 * and write them back, compare output with recorded golden files, and check that the process-wide
 * file cache rereads mapping files and schemas changed on disk.
 */
#include "dataentry/qvtXsdDatasetCTe.h"

#include "dataentry/CTeDataSetTestHelpers.h"
#include "dataentry/XsdTestHelpers.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeWalk.h"
#include "support/DataTable.h"

#include <libxml/xpath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qvt::test {
namespace {

// Component builds from MappingLote.txt in the temporary folder; passing false for build leaves
// the tree unbuilt so configuration and load errors can be seen before any build.
class XsdComponentTest : public XsdTest {
protected:
    std::unique_ptr<TqvtXSDDatasetCTe> Component(const std::string& section = "XML", bool build = true)
    {
        return std::make_unique<TqvtXSDDatasetCTe>(nullptr, temp.File("MappingLote.txt"), section, build);
    }

    // A mapping file in the temporary folder whose config sections name
    // national schemas (the XsdFile value follows the mapping's folder).
    std::string NationalMapping(const std::string& text) { return Write("MappingCTe.txt", text); }

    // Paths are made relative to the temporary folder because a relative XsdFile value is resolved
    // from the mapping file's folder, which is that folder.
    std::string SchemaPath(const std::string& version, const std::string& file)
    {
        return std::filesystem::relative(SchemaDir(version) + file, temp.Path()).string();
    }

    // Turns any thrown Exception into "ClassName: Message", or "no error", so one string
    // comparison checks both the class and the text.
    template <class F>
    std::string MessageOf(F&& action)
    {
        try {
            action();
        } catch (const Exception& e) {
            return e.ClassName() + ": " + e.Message();
        }
        return "no error";
    }
};

// --- configuration ----------------------------------------------------------

TEST_F(XsdComponentTest, ReadsItsConfigSection)
{
    // Appends an Outra section that sets every configuration key.
    Write("MappingLote.txt", ReadAll(temp.File("MappingLote.txt")) +
                                 "[Outra]\r\nXsdFile=lote_v1.00.xsd\r\nXSDElementName=lote\r\nXSDStartNode=doc\r\n"
                                 "IgnoredXPaths=doc/nf;doc/emit\r\nUseNamespacePrefixes=2\r\n"
                                 "RootAttributes=a=\"1\";b=2\r\nXMLHeader=<?xml?>\r\n");
    // The section is asked for as outra and found as Outra, so section names are matched ignoring
    // case here.
    auto component = Component("outra", false);
    EXPECT_EQ(component->XsdFile(), temp.File("lote_v1.00.xsd"));
    EXPECT_EQ(component->XSDElementName(), "lote");
    EXPECT_EQ(component->XSDStartNode(), "doc");
    // Semicolon lists become one line each; RootAttributes keeps the quotes, while
    // RootAttributesText drops them and rejoins with semicolons.
    EXPECT_EQ(component->IgnoredXPaths().Text(), "doc/nf\r\ndoc/emit\r\n");
    // A value of 2 still reads as true.
    EXPECT_TRUE(component->UseNamespacePrefixes());
    EXPECT_EQ(component->RootAttributes().Text(), "a=\"1\"\r\nb=2\r\n");
    EXPECT_EQ(component->RootAttributesText(), "a=1;b=2");
    EXPECT_EQ(component->XMLHeader(), "<?xml?>");
    EXPECT_FALSE(component->DataSetsGerados());

    component->CreateXSDDataset();
    // XSDStartNode=doc makes doc the principal, and the ignored doc/nf leaves only doc and outro.
    EXPECT_EQ(DataSetNames(*component), (std::vector<std::string>{"doc", "outro"}));
    component->CreateXSDDataset();
    EXPECT_EQ(component->DsPrincipal()->Name(), "doc") << "the start node is set again before each build";
}

TEST_F(XsdComponentTest, TheSchemaIsNamedFromTheMappingFilesFolderUnlessItsPathIsAbsolute)
{
    // The same mapping in another folder: a relative name follows the
    // mapping, an absolute one stands as it is, wherever the mapping lies.
    std::filesystem::create_directories(temp.File("outra/pasta"));
    const std::string mapping = ReadAll(temp.File("MappingLote.txt"));
    // Two XsdFile forms: the absolute path, and one relative to a mapping two folders down.
    for (const std::string& xsd : {temp.File("lote_v1.00.xsd"), std::string("../../lote_v1.00.xsd")}) {
        Write("outra/pasta/MappingLote.txt", mapping + "[Outra]\r\nXsdFile=" + xsd + "\r\nXSDElementName=lote\r\n");
        TqvtXSDDatasetCTe component(nullptr, temp.File("outra/pasta/MappingLote.txt"), "Outra", true);
        // An absolute value is kept as written; a relative one is joined to the mapping's folder
        // with its ../.. parts left in place.
        EXPECT_EQ(component.XsdFile(), xsd.front() == '/' ? xsd : temp.File("outra/pasta/../../lote_v1.00.xsd"));
        EXPECT_EQ(DataSetNames(component).front(), "lote") << xsd;
    }
}

TEST_F(XsdComponentTest, ConfigurationErrors)
{
    // An empty section name throws before the mapping file is read.
    EXPECT_EQ(MessageOf([&] { Component(""); }), "EqvtXSDException: Propriedade ConfigSection não configurada.");
    EXPECT_EQ(MessageOf([&] { TqvtXSDDatasetCTe(nullptr, "nada.txt", "XML", false); }),
              "EqvtXSDFileNotFound: Arquivo não encontrado: \"" + temp.File("nada.txt") + "\"");
    // With no XsdFile key, the bare folder is checked as the schema file and is not found.
    Write("MappingLote.txt", "[XML]\r\nXSDElementName=lote\r\n");
    EXPECT_EQ(MessageOf([&] { Component(); }),
              "EqvtXSDFileNotFound: Arquivo não encontrado: \"" + temp.Path() + "\"")
        << "a section without XsdFile names the bare folder";
    // A section that does not exist leaves XsdFile empty, and the build then throws that no XSD
    // file is configured.
    auto unknownSection = Component("NADA", false);
    EXPECT_EQ(unknownSection->XsdFile(), "") << "a missing section changes nothing";
    EXPECT_EQ(MessageOf([&] { unknownSection->CreateXSDDataset(); }), "EqvtXSDException: Arquivo XSD não configurado.");
}

// --- loading ----------------------------------------------------------------

TEST_F(XsdComponentTest, LoadErrorsComeBeforeAnyBuild)
{
    auto component = Component("XML", false);
    // Empty content is refused before anything is built.
    EXPECT_EQ(MessageOf([&] { component->LoadFromXMLContent(""); }), "EqvtXSDException: XML não informado.");
    EXPECT_EQ(MessageOf([&] { component->LoadFromTx2Content(""); }), "EqvtXSDException: Conteúdo TX2 não informado.");
    // A relative name is looked up in the temporary folder, and the message gives both the name
    // and the full path searched.
    EXPECT_EQ(MessageOf([&] { component->LoadFromTx2("nada.tx2"); }),
              "EqvtXSDException: O arquivo TX2 \"nada.tx2\" não foi encontrado. (procurado em \"" +
                  temp.File("nada.tx2") + "\")");
    EXPECT_EQ(MessageOf([&] { component->LoadFromXMLFile("nada.xml"); }),
              "EqvtXSDException: O arquivo XML \"nada.xml\" não foi encontrado. (procurado em \"" +
                  temp.File("nada.xml") + "\")");
    // SetFileName checks the name exactly as given, without expanding it.
    EXPECT_EQ(MessageOf([&] { component->SetFileName("nada.xml"); }),
              "EqvtXSDException: Arquivo não encontrado: \"nada.xml\"");
    EXPECT_FALSE(component->DataSetsGerados());

    component->LoadFromXMLContent("<lote xmlns=\"http://example.org/lote\"><idLote>5</idLote></lote>");
    EXPECT_TRUE(component->DataSetsGerados()) << "a load builds the tree first";
    EXPECT_EQ(component->DsPrincipal()->FieldByName("idLote")->AsString(), "5");
}

TEST_F(XsdComponentTest, AContentLoadAfterAFileLoadReadsTheContent)
{
    Write("lote.tx2", "INCLUIR\r\nidLote=1\r\nSALVAR\r\n");
    auto component = Component();
    // A file load records the expanded path in FileName.
    component->LoadFromTx2("lote.tx2");
    EXPECT_EQ(component->FileName(), temp.File("lote.tx2"));
    component->LoadFromTx2Content("INCLUIR\r\nidLote=2\r\nSALVAR\r\n");
    EXPECT_EQ(component->FileName(), temp.File("lote.tx2")) << "the file name stays";
    TQvtXSDClientDataSetCTe* lote = component->DsPrincipal();
    // The content load adds to the row left by the file load, giving two lote rows with the last
    // holding 2.
    ASSERT_EQ(lote->RecordCount(), 2);
    lote->Last();
    EXPECT_EQ(lote->FieldByName("idLote")->AsString(), "2");

    Write("lote.xml", "<lote xmlns=\"http://example.org/lote\"><idLote>3</idLote></lote>");
    component->LoadFromXMLFile("lote.xml");
    // After the XML file load, the last lote row holds 3.
    lote->Last();
    EXPECT_EQ(lote->FieldByName("idLote")->AsString(), "3");
}

TEST_F(XsdComponentTest, EachInputKindHasItsConverter)
{
    auto component = Component();
    // The default file type uses the TX2 converter.
    EXPECT_NE(dynamic_cast<TQvtConvertTx2ToDataSet*>(component->GetConverter()), nullptr);
    component->SetFileType(ftXml);
    EXPECT_NE(dynamic_cast<TQvtConvertXMLToDataSet*>(component->GetConverter()), nullptr);
    component->SetFileType(ftTx2);
    EXPECT_NE(dynamic_cast<TQvtConvertTx2ToDataSet*>(component->GetConverter()), nullptr);

    // ftRec has no converter, so GetConverter returns null.
    component->SetFileType(ftRec);
    EXPECT_EQ(component->GetConverter(), nullptr);
}

TEST_F(XsdComponentTest, ARecComponentStillWritesXml)
{
    auto component = Component();
    component->SetFileType(ftRec);
    // Rows are filled directly, since ftRec offers no converter to load them.
    component->DsPrincipal()->Append();
    component->DsPrincipal()->FieldByName("idLote")->SetAsString("8");
    component->DsPrincipal()->Post();
    // The writer still emits the declaration, the schema's namespace and a versao of 1.00 that no
    // row set.
    EXPECT_EQ(component->AsXML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                  "<lote xmlns=\"http://example.org/lote\" versao=\"1.00\"><idLote>8</idLote></lote>");
}

// --- handlers ---------------------------------------------------------------

TEST_F(XsdComponentTest, HandlersByNameAndXPath)
{
    auto component = Component();
    // DataSetByName ignores case and returns a handler whose dataset is the one GetDataSetByName
    // finds.
    TqvtCTeXsdClientDatasetHandler* doc = component->DataSetByName("DOC");
    EXPECT_EQ(doc->XSDClientDataset(), component->GetDataSetByName("doc"));
    EXPECT_EQ(component->DataSetByName("doc"), doc);
    EXPECT_EQ(component->DataSetByXPath("lote/doc"), doc);
    // A missing dataset throws, naming the requested name or XPath.
    EXPECT_EQ(MessageOf([&] { component->DataSetByName("nada"); }), "EqvtXSDException: DataSet nada não foi encontrado");
    EXPECT_EQ(MessageOf([&] { component->DataSetByXPath("lote/nada"); }),
              "EqvtXSDException: DataSet lote/nada não foi encontrado");

    // Rebuilding frees the old datasets and empties the handler list; a new request makes a
    // handler on the new tree.
    component->CreateXSDDataset();
    EXPECT_EQ(component->GetHandlerList().Count(), 0) << "a rebuild drops the handlers of the old tree";
    EXPECT_NE(component->DataSetByName("doc")->XSDClientDataset(), nullptr);
}

// --- writing ----------------------------------------------------------------

TEST_F(XsdComponentTest, NamespacePrefixesWhenAsked)
{
    // The schema declares the target namespace under prefix l, qualifies its elements and includes
    // the shared types file.
    Write("loteP.xsd", "<schema xmlns=\"http://www.w3.org/2001/XMLSchema\" xmlns:l=\"http://example.org/lote\" "
                       "targetNamespace=\"http://example.org/lote\" elementFormDefault=\"qualified\">"
                       "<include schemaLocation=\"loteTipos_v1.00.xsd\"/><element name=\"lote\" type=\"l:TLote\"/></schema>");
    Write("MappingLote.txt", ReadAll(temp.File("MappingLote.txt")) +
                                 "[P]\r\nXsdFile=loteP.xsd\r\nXSDElementName=lote\r\nUseNamespacePrefixes=1\r\n");
    auto component = Component("P");
    // The input uses a default namespace; with prefixes enabled the output puts l: on every
    // element and keeps versao from the input.
    component->LoadFromXMLContent("<lote xmlns=\"http://example.org/lote\" versao=\"2\"><idLote>1</idLote>"
                                  "<doc><num>4</num></doc></lote>");
    const std::string xml = component->AsXML();
    EXPECT_EQ(xml, "<l:lote xmlns:l=\"http://example.org/lote\" versao=\"2\"><l:idLote>1</l:idLote>"
                   "<l:doc><l:num>4</l:num></l:doc></l:lote>");
    auto again = Component("P");
    again->LoadFromXMLContent(xml);
    // Reading the prefixed output back and writing it again gives the same text.
    EXPECT_EQ(again->AsXML(), xml);
}

// --- the mapping template ---------------------------------------------------

TEST_F(XsdComponentTest, GenerateMappingListsEveryDatasetAndField)
{
    auto component = Component("XML", false);
    TStringList lines;
    // The template cannot be produced before the datasets exist.
    EXPECT_EQ(MessageOf([&] { component->GenerateMapping(lines); }), "EqvtXSDException: Datasets não foram gerados");
    component->CreateXSDDataset();
    lines.Add("old line");
    // The old line does not appear in the result, so the list is cleared first.
    component->GenerateMapping(lines);
    // Each separator is a semicolon followed by 99 asterisks.
    const std::string rule = ";" + std::string(99, '*');
    // Config keys come with the schema name as written in the mapping, then Insert and Post
    // commands where lote takes INCLUIR and SALVAR and each other dataset adds its upper-cased
    // name, then every field of every dataset under the principal's section, attributes written
    // with @.
    const std::vector<std::string> expected = {
        rule, ";        ARQUIVO DE MAPEAMENTO", rule, "",
        rule, ";Configurações para a geração do XML", rule,
        "[XML]", "XSDElementName=lote", "XSDFile=lote_v1.00.xsd", "XSDStartNode=", "IgnoredXPaths=",
        "UseNamespacePrefixes=0", "XMLHeader=", "RootAttributes=", "",
        rule, ";Nomes dos comandos para os respectivos datasets (para uso nos arquivos TX2)", rule,
        "[comandos]", "lote.Insert=INCLUIR", "lote.Post=SALVAR", "doc.Insert=INCLUIRDOC", "doc.Post=SALVARDOC",
        "nf.Insert=INCLUIRNF", "nf.Post=SALVARNF", "outro.Insert=INCLUIROUTRO", "outro.Post=SALVAROUTRO", "",
        rule, ";Nomes dos Campos do XML", rule,
        "[lote]", "idLote=lote/idLote", "versao=lote/@versao", "num=lote/doc/num", "CNPJ=lote/doc/emit/CNPJ",
        "xNome=lote/doc/emit/xNome", "obs=lote/doc/obs", "Id=lote/doc/@Id", "chave=lote/doc/nf/chave",
        "valor=lote/doc/nf/valor", "desc=lote/doc/outro/desc",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), expected);
}

// --- the national schemas ---------------------------------------------------

// Every detail hangs from the dataset of its nearest repeatable ancestor
// (the principal when there is none), through "HANDLE_" + its master's name.
void ExpectNearestRepeatableAncestorLinks(const TqvtCTeCustomXsdDataset& tree)
{
    const TqvtXsdDatasetList& list = tree.DataSetList();
    ASSERT_GT(list.Count(), 1);
    // The principal comes first and is the only one expected to have an empty XPath.
    EXPECT_EQ(list.Items(0)->XPath(), "");
    for (int i = 1; i < list.Count(); ++i) {
        TQvtXSDClientDataSetCTe* detail = list.Items(i);
        // The search starts at the principal and keeps the longest XPath of another dataset that
        // prefixes the detail's at a slash boundary.
        TQvtXSDClientDataSetCTe* nearest = list.Items(0);
        for (int j = 1; j < list.Count(); ++j) {
            const std::string& candidate = list.Items(j)->XPath();
            // rfind at position 0 tests for a prefix, and the added '/' keeps doc from matching a
            // sibling such as docX.
            if (j != i && detail->XPath().rfind(candidate + "/", 0) == 0 && candidate.size() > nearest->XPath().size())
                nearest = list.Items(j);
        }
        ASSERT_NE(detail->MasterSource(), nullptr) << detail->XPath();
        EXPECT_EQ(detail->MasterSource()->DataSet(), nearest) << detail->XPath();
        // The detail's link field is named HANDLE_ plus its master's name.
        EXPECT_NE(detail->FindField("HANDLE_" + nearest->Name()), nullptr) << detail->XPath();
        // Every field of a detail has exactly one XPath line.
        for (int f = 0; f < detail->FieldCount(); ++f)
            EXPECT_EQ(XsdFieldOf(detail->Fields(f)).GetXPath().Count(), 1);
    }
}

TEST_F(XsdComponentTest, BuildsTheNationalBatchSchemas)
{
    // Three sections name the batch schemas of three versions by paths relative to the mapping's
    // folder.
    NationalMapping("[V300]\r\nXsdFile=" + SchemaPath("3.00", "enviCTe_v3.00.xsd") +
                    "\r\nXSDElementName=enviCTe\r\n"
                    "[V200]\r\nXsdFile=" + SchemaPath("2.00", "enviCTe_v2.00.xsd") +
                    "\r\nXSDElementName=enviCTe\r\n"
                    "[V104]\r\nXsdFile=" + SchemaPath("1.04", "enviCte_v1.04.xsd") + "\r\nXSDElementName=enviCTe\r\n");
    TqvtXSDDatasetCTe v300(nullptr, temp.File("MappingCTe.txt"), "V300", true);
    std::vector<std::string> xpaths;
    // The principal's empty XPath is skipped, so the list compares, in order, with the recorded
    // detail XPaths.
    for (const TQvtXSDClientDataSetCTe* dataSet : v300.DataSetList())
        if (!dataSet->XPath().empty())
            xpaths.push_back(dataSet->XPath());
    std::vector<std::string> expected;
    TStringList known;
    // The recorded list holds one XPath per line.
    known.LoadFromFile(XsdDataDir() + "enviCTe_v3.00.datasets.txt");
    expected.assign(known.begin(), known.end());
    EXPECT_EQ(xpaths, expected);
    ExpectNearestRepeatableAncestorLinks(v300);
    // XPath lookup resolves the CT-e and signature namespaces, and the signature element takes ds:
    // as its prefix.
    EXPECT_EQ(v300.GetXPathNamespace("enviCTe/CTe/infCte/ide/cUF"), "http://www.portalfiscal.inf.br/cte");
    EXPECT_EQ(v300.GetXPathNamespace("enviCTe/CTe/Signature/SignedInfo"), "http://www.w3.org/2000/09/xmldsig#");
    EXPECT_EQ(v300.GetXPathNodePrefix("enviCTe/CTe/Signature", false), "ds:");

    // The older versions are checked only for their principal, two known details and the same
    // linking rule.
    for (const char* section : {"V200", "V104"}) {
        SCOPED_TRACE(section);
        TqvtXSDDatasetCTe older(nullptr, temp.File("MappingCTe.txt"), section, true);
        EXPECT_EQ(older.DsPrincipal()->Name(), "enviCTe");
        EXPECT_NE(older.GetDataSetByXPath("enviCTe/CTe"), nullptr);
        EXPECT_NE(older.GetDataSetByXPath("enviCTe/CTe/infCte/vPrest/Comp"), nullptr);
        ExpectNearestRepeatableAncestorLinks(older);
    }
}

TEST_F(XsdComponentTest, MappingNamesTheFieldsOfANationalSchema)
{
    // The start node CTe shortens the XPaths, and the CTe section names three fields by full
    // XPath.
    NationalMapping("[XMLENVIO]\r\nXsdFile=" + SchemaPath("3.00", "enviCTe_v3.00.xsd") +
                    "\r\nXSDElementName=enviCTe\r\nXSDStartNode=CTe\r\n"
                    "[CTe]\r\ncUF_5=enviCTe/CTe/infCte/ide/cUF\r\nxObs_87=enviCTe/CTe/infCte/compl/xObs\r\n"
                    "xNome_1=enviCTe/CTe/infCte/compl/ObsCont/xTexto\r\n");
    TqvtXSDDatasetCTe component(nullptr, temp.File("MappingCTe.txt"), "XMLENVIO", false);
    // The hook is given each dataset before it is created and widens the large text fields, which
    // is how xObs_87 ends up at 2000.
    component.SetOnBeforeCreateNewDataSet(RedimensionarCamposGrandesCte);
    component.CreateXSDDataset();
    TQvtXSDClientDataSetCTe* cte = component.DsPrincipal();
    EXPECT_EQ(cte->Name(), "CTe");
    // Stored XPaths begin at the start node, without the enviCTe/ step.
    EXPECT_EQ(XsdFieldOf(cte->FieldByName("cUF_5")).GetXPathText(), "CTe/infCte/ide/cUF");
    EXPECT_EQ(cte->FieldByName("xObs_87")->Size(), 2000);
    // xNome_1 lands in the repeatable ObsCont dataset, whose XPath also begins at CTe.
    EXPECT_NE(component.GetDataSetByName("ObsCont")->FindField("xNome_1"), nullptr);
    EXPECT_EQ(component.GetDataSetByName("ObsCont")->XPath(), "CTe/infCte/compl/ObsCont");
}

// A document with the parts the schema cannot hold taken out: the content of
// xs:any elements (the modal inside infModal), simple content with
// attributes (SignatureValue), and the elements `unknown` names.
std::string WithoutUnrepresentable(const std::string& xml, const std::vector<std::string>& unknown = {})
{
    // XML_PARSE_NONET keeps the parser from fetching anything over the network.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    // The first query removes the children of infModal; the second removes SignatureValue itself;
    // each name in unknown removes those elements.
    std::vector<std::string> queries = {"//*[local-name()='infModal']/*", "//*[local-name()='SignatureValue']"};
    for (const std::string& name : unknown)
        queries.push_back("//*[local-name()='" + name + "']");
    for (const std::string& query : queries) {
        xmlXPathObjectPtr found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(query.c_str()), context);
        // nodesetval can be null when nothing matched, so it is checked before nodeNr is read.
        for (int i = 0; found->nodesetval && i < found->nodesetval->nodeNr; ++i) {
            // Each node is unlinked before it is freed, so the tree holds no pointer to freed
            // memory.
            xmlUnlinkNode(found->nodesetval->nodeTab[i]);
            xmlFreeNode(found->nodesetval->nodeTab[i]);
        }
        xmlXPathFreeObject(found);
    }
    xmlXPathFreeContext(context);
    xmlChar* text = nullptr;
    int size = 0;
    // The buffer is allocated by libxml2, copied into the string and then released with xmlFree.
    xmlDocDumpMemory(doc, &text, &size);
    std::string result(reinterpret_cast<char*>(text), static_cast<size_t>(size));
    xmlFree(text);
    xmlFreeDoc(doc);
    return result;
}

TEST_F(XsdComponentTest, ARealCTeReadAndWrittenBackIsTheSameDocument)
{
    const std::string fixture =
        SharedDir() + "fixtures/cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml";
    // Three sections: the 3.00 CT-e with a header, the road modal schema, and the 1.04 CT-e.
    NationalMapping("[DACTE]\r\nXsdFile=" + SchemaPath("3.00", "cte_v3.00.xsd") +
                    "\r\nXSDElementName=CTe\r\nXMLHeader=<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "[RODO]\r\nXsdFile=" + SchemaPath("3.00", "cteModalRodoviario_v3.00.xsd") +
                    "\r\nXSDElementName=rodo\r\n"
                    "[CTE104]\r\nXsdFile=" + SchemaPath("1.04", "cte_v1.04.xsd") + "\r\nXSDElementName=CTe\r\n");
    TqvtXSDDatasetCTe cte(nullptr, temp.File("MappingCTe.txt"), "DACTE", true);
    cte.LoadFromXMLFile(fixture);
    const std::string written = cte.AsXML();
    const std::string original = ReadAll(fixture);
    // Both sides are canonicalised; the original is first pruned of what the schema cannot hold.
    EXPECT_EQ(Canonical(written), Canonical(WithoutUnrepresentable(original)));

    // The modal travels in its own schema; it comes back whole as well.
    const std::string rodo = "<rodo xmlns=\"http://www.portalfiscal.inf.br/cte\"><RNTRC>00739357</RNTRC></rodo>";
    // The fixture holds the modal without a namespace of its own; the modal schema must write back
    // the namespaced copy unchanged.
    ASSERT_NE(original.find("<rodo><RNTRC>00739357</RNTRC></rodo>"), std::string::npos);
    TqvtXSDDatasetCTe modal(nullptr, temp.File("MappingCTe.txt"), "RODO", true);
    modal.LoadFromXMLContent(rodo);
    EXPECT_EQ(modal.AsXML(), rodo);

    // A 1.04 CT-e, taken out of its processed envelope with its namespace.
    XmlDocument proc;
    proc.LoadXMLOrThrow(ReadAll(SharedDir() + "fixtures/cteProc104_MG_31140100438756000117570010000045021310105402.xml"));
    // Binding the cte prefix lets the XPath reach the namespaced envelope and CTe elements.
    proc.SetSelectionNamespaces("xmlns:cte='http://www.portalfiscal.inf.br/cte'");
    // Taking the node's Xml gives a document that carries the namespace it inherited from the
    // envelope.
    const std::string cte104 = proc.SelectSingleNode("/cte:cteProc/cte:CTe").Xml();
    TqvtXSDDatasetCTe older(nullptr, temp.File("MappingCTe.txt"), "CTE104", true);
    older.LoadFromXMLContent(cte104);
    // This document carries imp/vTotTrib, which the 1.04 schema does not
    // declare: the reader passes over it.
    EXPECT_EQ(Canonical(older.AsXML()), Canonical(WithoutUnrepresentable(cte104, {"vTotTrib"})));
}

// --- documents written as before ---------------------------------------------
//
// Shared fixtures read into the sections of the shipped mapping files and
// written back (golden/AsXML.txt): each comes out as recorded, byte for byte.

/// The first element named `localName` of a shared fixture, on its own with
/// the namespace declarations it inherits.
std::string FixtureElement(const std::string& fixture, const std::string& localName)
{
    XmlDocument document;
    document.LoadXMLOrThrow(ReadAll(SharedDir() + "fixtures/" + fixture));
    // Depth-first walk on an explicit stack; children are pushed in reverse so the first child is
    // popped first and matches come in document order.
    std::vector<XmlNode> pending{document.DocumentElement()};
    while (!pending.empty()) {
        const XmlNode node = pending.back();
        pending.pop_back();
        if (IsElementNamed(node, localName))
            return node.Xml();
        std::vector<XmlNode> children;
        for (XmlNode child = FirstElementChild(node); child; child = NextElementSibling(child))
            children.push_back(child);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    // No match throws, naming both the fixture and the element.
    throw std::runtime_error(fixture + " has no " + localName);
}

TEST_F(XsdComponentTest, EveryRecordedDocumentIsWrittenBackByteForByteAsRecorded)
{
    const std::vector<DataLine> lines = ReadDataTable(GoldenDir() + "AsXML.txt");
    ASSERT_FALSE(lines.empty());
    for (const DataLine& line : lines) {
        // mapping file | layout | section | input | recorded
        const std::vector<std::string> f = SplitFields(line.text, 5);
        SCOPED_TRACE("line " + std::to_string(line.number) + ": " + line.text);
        // Each layout gets its own folder, so mappings installed for different layouts never share
        // a path.
        const std::string folder = temp.Path() + f[1] + "/";
        std::filesystem::create_directories(folder);
        // The component is built from the mapping path that InstallMapping returns for the
        // layout's folder.
        TqvtXSDDatasetCTe component(nullptr, InstallMapping(folder, f[1], "", f[0]), f[2], true);
        // The input reads kind:name; element inputs add a second colon, file:localName, to pick
        // one element from a fixture.
        const std::string kind = f[3].substr(0, f[3].find(':'));
        const std::string name = f[3].substr(kind.size() + 1);
        if (kind == "fixture")
            component.LoadFromXMLContent(ReadAll(SharedDir() + "fixtures/" + name));
        else if (kind == "batch")
            component.LoadFromXMLContent(BatchOfFixture(name));
        else if (kind == "element")
            component.LoadFromXMLContent(FixtureElement(name.substr(0, name.find(':')), name.substr(name.find(':') + 1)));
        else
            FAIL() << "unknown input kind " << kind;
        // An empty result from CompareWithGolden means the output matched the recorded file.
        EXPECT_EQ(CompareWithGolden(component.AsXML(), f[4]), "");
    }
}

// --- files read once and again when they change ------------------------------
//
// A built component reads its mapping file and schemas from a process-wide
// cache; a file that changed on disk since it was read is read again, and a
// file that was written a moment ago is not trusted to keep its stamp.

// Gives a file a modification time `secondsAgo` in the past, as a file that
// has been in place for a while has.
void SetAge(const std::string& path, int secondsAgo)
{
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::seconds(secondsAgo));
}

// One cache case: the file to edit, the text replaced and its replacement, and the names or XPaths
// that tell the two builds apart.
struct ChangedFileCase {
    const char* what;
    const char* file;
    std::string from;
    std::string to;
    // What tells the builds apart in dataset "doc": a field name and an
    // XPath that the first build has and the second has not, and the other
    // way round (null where the case has none).
    const char* nameBefore;
    const char* nameAfter;
    const char* xpathBefore;
    const char* xpathAfter;
};

TEST_F(XsdComponentTest, AMappingFileOrSchemaChangedOnDiskIsReadAgain)
{
    const ChangedFileCase cases[] = {
        {"mapping: a field renamed", "MappingLote.txt", "xNome=lote/doc/emit/xNome", "razao=lote/doc/emit/xNome",
         "xNome", "razao", nullptr, nullptr},
        {"mapping: another schema named", "MappingLote.txt", "XsdFile=lote_v1.00.xsd", "XsdFile=outro_v1.00.xsd",
         nullptr, nullptr, "lote/doc/num", "lote/doc/numero"},
        {"included schema: an element added", "loteTipos_v1.00.xsd",
         "<xs:element name=\"num\" type=\"xs:string\"/>",
         "<xs:element name=\"num\" type=\"xs:string\"/><xs:element name=\"placa\" type=\"xs:string\"/>",
         nullptr, nullptr, nullptr, "lote/doc/placa"},
    };
    // A second schema for the mapping to switch to: the batch with "numero" for "num".
    std::string outro = ReadAll(temp.File("lote_v1.00.xsd"));
    // 19 is the length of loteTipos_v1.00.xsd, so the include now points at the new types file.
    outro.replace(outro.find("loteTipos_v1.00.xsd"), 19, "outroTipos_v1.00.xsd");
    Write("outro_v1.00.xsd", outro);
    std::string outroTipos = ReadAll(temp.File("loteTipos_v1.00.xsd"));
    // 10 is the length of name="num" with its quotes, so the element is renamed to numero.
    outroTipos.replace(outroTipos.find("name=\"num\""), 10, "name=\"numero\"");
    Write("outroTipos_v1.00.xsd", outroTipos);

    for (const ChangedFileCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = temp.File(c.file);
        const std::string original = ReadAll(path);
        // Every file is aged 60 seconds so the cache trusts the stamps it records.
        for (const char* name : {"MappingLote.txt", "lote_v1.00.xsd", "loteTipos_v1.00.xsd", "outro_v1.00.xsd",
                                 "outroTipos_v1.00.xsd"})
            SetAge(temp.File(name), 60);
        auto before = Component();
        before = Component(); // the second build finds the files the first one read
        std::string changed = original;
        changed.replace(changed.find(c.from), c.from.size(), c.to);
        Write(c.file, changed);
        // The changed file is aged 30 seconds: settled, yet stamped differently from the 60-second
        // copy, so the cache sees a change.
        SetAge(path, 30);
        auto after = Component();

        TQvtXSDClientDataSetCTe* docBefore = before->GetDataSetByName("doc");
        TQvtXSDClientDataSetCTe* docAfter = after->GetDataSetByName("doc");
        ASSERT_NE(docBefore, nullptr);
        ASSERT_NE(docAfter, nullptr);
        // Each non-null name must exist in exactly one build: the before-name only in the first,
        // the after-name only in the second.
        for (const auto& [name, inBefore] : {std::pair{c.nameBefore, true}, std::pair{c.nameAfter, false}}) {
            if (!name)
                continue;
            EXPECT_EQ(docBefore->FindField(name) != nullptr, inBefore) << name;
            EXPECT_EQ(docAfter->FindField(name) != nullptr, !inBefore) << name;
        }
        for (const auto& [xpath, inBefore] : {std::pair{c.xpathBefore, true}, std::pair{c.xpathAfter, false}}) {
            if (!xpath)
                continue;
            EXPECT_EQ(docBefore->FindFieldByXPath(xpath) != nullptr, inBefore) << xpath;
            EXPECT_EQ(docAfter->FindFieldByXPath(xpath) != nullptr, !inBefore) << xpath;
        }
        // The original text is restored so the next case starts from the shipped file.
        Write(c.file, original);
    }
}

TEST_F(XsdComponentTest, AFileRewrittenAtOnceWithTheSameSizeIsReadAgain)
{
    // Two writes within one tick of the file system's clock may leave the
    // same modification time, and the same size leaves the same stamp: a
    // file written a moment ago is read again at every build.
    const std::string path = temp.File("MappingLote.txt");
    const std::string original = ReadAll(path);
    // Rewriting the file gives it a fresh stamp, which the first build cannot trust.
    Write("MappingLote.txt", original);
    EXPECT_NE(Component()->GetDataSetByName("doc")->FindField("xNome"), nullptr);
    std::string renamed = original;
    // yNome has the same length as xNome and is written at once, so only the fresh-file rule
    // forces the reread.
    renamed.replace(renamed.find("xNome=lote/doc/emit/xNome"), 5, "yNome");
    Write("MappingLote.txt", renamed);
    auto after = Component();
    EXPECT_EQ(after->GetDataSetByName("doc")->FindField("xNome"), nullptr);
    EXPECT_NE(after->GetDataSetByName("doc")->FindField("yNome"), nullptr);
}

} // namespace
} // namespace qvt::test
