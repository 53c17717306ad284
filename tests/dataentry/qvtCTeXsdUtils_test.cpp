/*
 * Exercises the XSD dataset utilities: fields that carry lists of XPaths, client datasets for
 * repeatable schema elements chained by HANDLE link fields, mapping-file reading, dataset lists
 * and handler lists, schema namespace tables, and file-name checks. Most tests build the dataset
 * tree of the small batch schema through the fixture's Tree helper. That tree holds lote, doc, nf
 * and outro in that order, with each detail linked to its master. Freeing a dataset is followed
 * through every list, link field and handler that refers to it.
 */
#include "dataentry/qvtCTeDataSets.h"
#include "dataentry/qvtCTeXsdUtils.h"

#include "dataentry/XsdTestHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qvt::test {
namespace {

// Adds to XsdTest a builder for the batch schema's tree; the unique_ptr returned is the only
// owner, so the tree and its datasets are freed when it goes out of scope.
class XsdUtilsTest : public XsdTest {
protected:
    // The batch tree built from the small layout: lote > doc > nf, outro.
    std::unique_ptr<TqvtCTeCustomXsdDataset> Tree()
    {
        auto tree = std::make_unique<TqvtCTeCustomXsdDataset>(nullptr);
        // The schema file must be set before CreateXsdDataSet, which builds from the element named
        // in its argument.
        tree->SetXsdFile(temp.File("lote_v1.00.xsd"));
        tree->CreateXsdDataSet("lote");
        return tree;
    }
};

// --- fields -----------------------------------------------------------------

TEST_F(XsdUtilsTest, XPathTextJoinsThePathsWithoutBlanksOrQuotes)
{
    TQvtXSDStringField field(nullptr);
    // A field with no XPath lines yields empty text, with no stray separator.
    EXPECT_EQ(field.XPathText(), "");
    field.GetXPath().Add("CTe/infCte/ide/cUF");
    EXPECT_EQ(field.XPathText(), "CTe/infCte/ide/cUF");
    field.GetXPath().Add("CTe/infCte/a b");
    // Lines are joined by commas with nothing trimmed or quoted, so the blank inside "a b"
    // survives.
    EXPECT_EQ(field.XPathText(), "CTe/infCte/ide/cUF,CTe/infCte/a b");

    TStringList other;
    other.Add("x/y");
    field.SetXPath(other);
    EXPECT_EQ(field.XPathText(), "x/y") << "the setter copies the lines into the field's own list";
    EXPECT_NE(&field.GetXPath(), &other);
}

TEST_F(XsdUtilsTest, FieldClassesAndTheirWriteFlags)
{
    TQvtXSDStringField text(nullptr);
    TQvtFieldLink link(nullptr);
    TQvtHandleField handle(nullptr);
    TQvtXSDCurrencyField money(nullptr);
    TQvtXSDDateTimeField when(nullptr);
    // Data-carrying XSD fields report true, while link and handle fields, which only tie rows
    // together, report false.
    EXPECT_TRUE(text.GenerateFieldInXML());
    EXPECT_TRUE(money.GenerateFieldInXML());
    EXPECT_TRUE(when.GenerateFieldInXML());
    EXPECT_FALSE(link.GenerateFieldInXML());
    EXPECT_FALSE(handle.GenerateFieldInXML());
    EXPECT_EQ(handle.DataSetLink(), nullptr);
    EXPECT_EQ(link.ClassName(), "TQvtFieldLink");
    // The cast goes through the TField base, showing a link field is an XSD custom field and not
    // only a plain field.
    EXPECT_NE(dynamic_cast<TQvtXSDCustomField*>(static_cast<TField*>(&link)), nullptr);
    TStringField plain(nullptr);
    // XsdFieldOf throws for a plain field rather than returning null.
    EXPECT_THROW(XsdFieldOf(&plain), EqvtXSDException);
}

TEST_F(XsdUtilsTest, ValidarConteudoChecksTheAllowedValues)
{
    TQvtXSDClientDataSetCTe dataSet(nullptr);
    // The field is attached before CreateDataSet and Append, so the appended row has a tpAmb value
    // to validate.
    auto* field = new TQvtXSDStringField(&dataSet);
    field->SetFieldName("tpAmb");
    field->SetDisplayLabel("Ambiente");
    field->SetDica("1 ou 2");
    field->SetDataSet(&dataSet);
    dataSet.CreateDataSet();
    dataSet.Append();

    field->SetAsString("qualquer");
    EXPECT_NO_THROW(field->ValidarConteudo()) << "no allowed values accept any text";
    // The comma list splits into lines and the second call appends to it, giving three allowed
    // values: 1, 2 and A.
    field->SetEnum("1,2");
    field->SetEnum("A");
    EXPECT_EQ(field->GetEnumText(), "1\r\n2\r\nA\r\n");
    field->SetAsString("a");
    EXPECT_NO_THROW(field->ValidarConteudo()) << "ASCII case ignored";
    field->SetAsString("");
    EXPECT_NO_THROW(field->ValidarConteudo()) << "an empty text is never rejected";
    field->SetAsString("3");
    // The message joins the value, the field name, the display label in brackets and, after a
    // CRLF, the hint.
    try {
        field->ValidarConteudo();
        FAIL();
    } catch (const EqvtDataSetException& e) {
        EXPECT_EQ(e.Message(), "Conteúdo 3 é inválido para o campo tpAmb [Ambiente].\r\nDica: 1 ou 2");
        EXPECT_EQ(e.ClassName(), "EqvtDataSetException");
    }
}

TEST_F(XsdUtilsTest, FieldsMadeFromDefinitionsTakeTheXsdClasses)
{
    // Texts map to the string field, small and plain integers to the integer field, float,
    // currency and BCD to the currency field, and date or time types to the date-time field.
    const std::vector<std::pair<TFieldType, std::string>> table = {
        {ftString, "TQvtXSDStringField"},    {ftMemo, "TQvtXSDStringField"},     {ftWideString, "TQvtXSDStringField"},
        {ftFixedChar, "TQvtXSDStringField"}, {ftSmallint, "TQvtXSDIntegerField"}, {ftInteger, "TQvtXSDIntegerField"},
        {ftWord, "TQvtXSDIntegerField"},     {ftFloat, "TQvtXSDCurrencyField"},  {ftCurrency, "TQvtXSDCurrencyField"},
        {ftBCD, "TQvtXSDCurrencyField"},     {ftDate, "TQvtXSDDateTimeField"},   {ftTime, "TQvtXSDDateTimeField"},
        {ftDateTime, "TQvtXSDDateTimeField"}, {ftTimeStamp, "TQvtXSDDateTimeField"},
    };
    TQvtXSDClientDataSetCTe dataSet(nullptr);
    for (size_t i = 0; i < table.size(); ++i)
        dataSet.FieldDefs().Add("F" + std::to_string(i), table[i].first, table[i].first == ftString ? 10 : 0);
    dataSet.CreateDataSet();
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(dataSet.Fields(static_cast<int>(i))->ClassName(), table[i].second) << i;
}

// --- the dataset of a repeatable element ------------------------------------

TEST_F(XsdUtilsTest, InsertingIntoADeepDetailGivesEveryEmptyAncestorARow)
{
    auto tree = Tree();
    TQvtXSDClientDataSetCTe* lote = tree->GetDataSetByName("lote");
    TQvtXSDClientDataSetCTe* doc = tree->GetDataSetByName("doc");
    TQvtXSDClientDataSetCTe* nf = tree->GetDataSetByName("nf");
    // Appending to the deepest detail while lote and doc are empty gives each ancestor a row
    // first, so nf has a master handle to copy.
    nf->Append();
    EXPECT_EQ(lote->RecordCount(), 1);
    EXPECT_EQ(doc->RecordCount(), 1);
    EXPECT_EQ(lote->State(), dsBrowse);
    // Handles start at 1 in each dataset, and each HANDLE_ link copies the current handle of its
    // master.
    EXPECT_EQ(doc->FieldByName("HANDLE")->AsInteger(), 1);
    EXPECT_EQ(doc->FieldByName("HANDLE_lote")->AsInteger(), 1);
    EXPECT_EQ(nf->FieldByName("HANDLE")->AsInteger(), 1);
    EXPECT_EQ(nf->FieldByName("HANDLE_doc")->AsInteger(), 1);
    nf->Post();
    EXPECT_EQ(nf->LastHandle(), 1);
}

TEST_F(XsdUtilsTest, HandlesKeepRisingAfterTheRowsAreEmptied)
{
    auto tree = Tree();
    TQvtXSDClientDataSetCTe* lote = tree->DsPrincipal();
    for (int i = 0; i < 3; ++i) {
        lote->Append();
        lote->Post();
    }
    // Emptying removes the three rows but not the counter, so the next row takes 4 instead of
    // restarting at 1.
    lote->EmptyDataSet();
    lote->Insert();
    EXPECT_EQ(lote->FieldByName("HANDLE")->AsInteger(), 4);
    lote->Post();
    EXPECT_EQ(lote->LastHandle(), 4);
}

TEST_F(XsdUtilsTest, ALinkToARowWithoutHandleKeepsItsValue)
{
    // The master's HANDLE comes from a plain integer definition, with no XSD handle field behind
    // it.
    TQvtXSDClientDataSetCTe master(nullptr);
    master.FieldDefs().Add("HANDLE", ftInteger);
    master.CreateDataSet();

    TQvtXSDClientDataSetCTe detail(nullptr);
    auto* handle = new TQvtHandleField(&detail);
    handle->SetFieldName("HANDLE");
    handle->SetDataSetLink(&detail);
    handle->SetDataSet(&detail);
    // The detail's own HANDLE links to the detail itself, while HANDLE_master links to the other
    // dataset; both are attached before CreateDataSet.
    auto* link = new TQvtHandleField(&detail);
    link->SetFieldName("HANDLE_master");
    link->SetDataSetLink(&master);
    link->SetDataSet(&detail);
    detail.CreateDataSet();

    // OnNewRecord puts 77 in the link; with the master empty its handle reads 0, which is not
    // copied, so 77 stays.
    detail.SetOnNewRecord([&](TDataSet&) { link->SetAsInteger(77); });
    detail.Append();
    EXPECT_EQ(link->AsInteger(), 77) << "the master shows no row: handle 0 changes nothing";
    EXPECT_EQ(handle->AsInteger(), 1);
    detail.Post();

    master.Append();
    master.FieldByName("HANDLE")->SetAsInteger(5);
    master.Post();
    detail.Append();
    // OnNewRecord writes 77 again here, yet the link reads 5, so the master's nonzero handle is
    // copied after the event has run.
    EXPECT_EQ(link->AsInteger(), 5);
    detail.Cancel();
}

TEST_F(XsdUtilsTest, HandleFieldForgetsAFreedDataset)
{
    auto* linked = new TQvtXSDClientDataSetCTe(nullptr);
    TQvtHandleField field(nullptr);
    field.SetDataSetLink(linked);
    // The linked dataset is freed directly; the field must drop its pointer on that notice or
    // DataSetLink would return a freed address.
    delete linked;
    EXPECT_EQ(field.DataSetLink(), nullptr);
}

TEST_F(XsdUtilsTest, FindFieldByXPathSkipsHandleFieldsAndIgnoresCase)
{
    auto tree = Tree();
    TQvtXSDClientDataSetCTe* doc = tree->GetDataSetByName("doc");
    // Campo3 is doc's field for lote/doc/num; the upper-case path still matches.
    EXPECT_EQ(doc->FindFieldByXPath("LOTE/DOC/NUM"), doc->FieldByName("Campo3"));
    EXPECT_EQ(doc->FindFieldByXPath("lote/doc"), nullptr) << "the link to the master is a handle field";
    // A repeatable child is reached through the field named after it in doc.
    EXPECT_EQ(doc->FindFieldByXPath("lote/doc/nf"), doc->FieldByName("nf"));
    EXPECT_EQ(doc->FindFieldByXPath("lote/doc/nada"), nullptr);
}

TEST_F(XsdUtilsTest, RedimensionarCamposGrandesCteResizesTheFieldsItFinds)
{
    TQvtXSDClientDataSetCTe dataSet(nullptr);
    for (const char* name : {"xObs_87", "infAdFisco_507", "outro"})
        dataSet.FieldDefs().Add(name, ftString, 255);
    dataSet.CreateDataSet();
    RedimensionarCamposGrandesCte(&dataSet);
    EXPECT_EQ(dataSet.FieldByName("xObs_87")->Size(), 2000);
    EXPECT_EQ(dataSet.FieldByName("infAdFisco_507")->Size(), 1000);
    EXPECT_EQ(dataSet.FieldByName("outro")->Size(), 255);
    // A null dataset is accepted and does nothing.
    RedimensionarCamposGrandesCte(nullptr);
}

// --- mapping table and name-value list --------------------------------------

TEST_F(XsdUtilsTest, MappingTableHoldsOneRowPerLine)
{
    // The text mixes a comment, an empty line, a value that itself holds '=', and a second section
    // spelled Lote.
    const std::string file = Write("map.txt", "; comentario\r\n[XML]\r\nXsdFile=a.xsd\r\n\r\n[lote]\r\n"
                                              "idLote=lote/idLote\r\nnum=lote/doc/num\r\nvalor=a=b\r\n[Lote]\r\nx=y\r\n");
    TqvtMappingFile mapping;
    mapping.LoadMapping(file);
    EXPECT_FALSE(mapping.IsEmpty());
    // The lookup searches the values of one section and returns the key of the matching line.
    EXPECT_EQ(mapping.FindFieldNameByXpath("lote", "lote/doc/num"), "num");
    EXPECT_EQ(mapping.FindFieldNameByXpath("lote", "LOTE/DOC/NUM"), "") << "values compare exactly";
    EXPECT_EQ(mapping.FindFieldNameByXpath("XML", "lote/doc/num"), "");
    // Only the first '=' splits key from value, so valor's value is a=b.
    EXPECT_EQ(mapping.FindFieldNameByXpath("lote", "a=b"), "valor");
    // The lines under Lote join those of lote when loaded, yet asking for LOTE afterwards finds
    // nothing.
    EXPECT_EQ(mapping.ReadSectionValues("lote"),
              (std::vector<std::string>{"idLote=lote/idLote", "num=lote/doc/num", "valor=a=b", "x=y"}));
    EXPECT_TRUE(mapping.ReadSectionValues("LOTE").empty()) << "section names compare exactly";
    TStringList lines;
    lines.Add("antiga");
    // The list's old line is gone afterwards, so reading into a list replaces its contents.
    mapping.ReadSectionValues("XML", lines);
    EXPECT_EQ(lines.Text(), "XsdFile=a.xsd\r\n");

    TqvtMappingFile empty;
    // Text without a section header leaves the mapping empty, and a missing file also leaves it
    // empty without throwing.
    empty.LoadMapping(Write("none.txt", "sem secao\r\n"));
    EXPECT_TRUE(empty.IsEmpty());
    empty.LoadMapping(temp.File("missing.txt"));
    EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(XsdUtilsTest, IndexOfValueAnswersTheFirstMatchingLine)
{
    // IndexOfValue compares the text after '=' on each line; a line without '=' has no value and
    // does not match.
    TqvtXsdStringList list;
    list.Add("semSeparador");
    list.Add("a.insert=INCLUIR");
    list.Add("b.insert=incluir");
    // By default case is ignored, so the first line matching in any case wins.
    EXPECT_EQ(list.IndexOfValue("incluir"), 1);
    EXPECT_EQ(list.IndexOfValue("INCLUIR"), 1);
    EXPECT_EQ(list.IndexOfValue("semSeparador"), -1);
    list.SetCaseSensitive(true);
    // Once case-sensitive, only the lower-case value on the third line matches.
    EXPECT_EQ(list.IndexOfValue("incluir"), 2);
}

// --- dataset list and handlers ----------------------------------------------

TEST_F(XsdUtilsTest, DatasetListFindsPostsAndForgetsFreedDatasets)
{
    auto tree = Tree();
    TqvtXsdDatasetList& list = tree->DataSetList();
    // Lookup by name ignores case; index 3 is outro in the order lote, doc, nf, outro.
    EXPECT_EQ(list.GetDataSetByName("OUTRO"), list.Items(3));
    EXPECT_EQ(list.GetDataSetByName("nada"), nullptr);

    TQvtXSDClientDataSetCTe* nf = list.Items(2);
    nf->Append();
    nf->FieldByName("Campo3")->SetAsString("1");
    // The pending nf row is posted along with the ancestor rows its append created.
    list.PostDataSetsInList();
    EXPECT_EQ(nf->State(), dsBrowse);
    EXPECT_EQ(nf->RecordCount(), 1);
    list.CleanDataSetsInList();
    EXPECT_EQ(list.Items(0)->RecordCount(), 0);

    // Deleting a dataset removes it from the list, leaving three, and index 3 then throws instead
    // of returning null.
    delete list.Items(3);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetDataSetByName("outro"), nullptr);
    EXPECT_THROW(list.Items(3), EqvtXSDException);
}

TEST_F(XsdUtilsTest, FreedDatasetsAreForgottenByEveryoneThatLinksToThem)
{
    auto tree = Tree();
    TQvtXSDClientDataSetCTe* doc = tree->GetDataSetByName("doc");
    TQvtXSDClientDataSetCTe* nf = tree->GetDataSetByName("nf");
    auto* link = dynamic_cast<TQvtHandleField*>(nf->FieldByName("HANDLE_doc"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->DataSetLink(), doc);

    // A second list holding the same datasets: freeing through one leaves
    // the other without them, never with a dangling entry.
    TqvtXsdDatasetList second;
    second.Add(doc);
    second.Add(nf);
    // Freeing doc reaches every holder: both lists drop it, nf's master source is cleared and the
    // HANDLE_doc link turns null.
    delete doc;
    EXPECT_EQ(tree->DataSetList().IndexOf(doc), -1);
    EXPECT_EQ(second.Count(), 1);
    EXPECT_EQ(nf->MasterSource(), nullptr) << "the detail forgets its freed master";
    EXPECT_EQ(link->DataSetLink(), nullptr);
    // With no master left, nf can still append and post a row.
    nf->Append();
    nf->Post();
    EXPECT_EQ(nf->RecordCount(), 1);

    // Clearing the second list frees the nf it holds, and the builder's list drops it, leaving
    // lote and outro.
    second.Clear();
    EXPECT_EQ(tree->DataSetList().Count(), 2) << "nf left the builder's list when the second list freed it";
}

TEST_F(XsdUtilsTest, HandlersAreFoundByNameXPathAndIndex)
{
    auto tree = Tree();
    TqvtXsdClientDatasetHandlerList handlers;
    TQvtXSDClientDataSetCTe* doc = tree->GetDataSetByName("doc");
    // Load names the handler hndl plus the dataset name and returns the existing handler for a
    // dataset it has seen.
    TqvtCTeXsdClientDatasetHandler* byName = handlers.Load(doc);
    EXPECT_EQ(byName->Name(), "hndldoc");
    EXPECT_EQ(handlers.Load(doc), byName);
    EXPECT_EQ(handlers.GetHandlerByDataSet("doc"), byName);
    EXPECT_EQ(handlers.GetHandlerByName("hndlDOC"), nullptr) << "handler names compare exactly";
    EXPECT_EQ(handlers.LoadXPath(doc), byName) << "a handler of a dataset with that XPath exists";

    TQvtXSDClientDataSetCTe* nf = tree->GetDataSetByName("nf");
    // A handler created through LoadXPath is named hndl plus the dataset's full XPath.
    TqvtCTeXsdClientDatasetHandler* byXPath = handlers.LoadXPath(nf);
    EXPECT_EQ(byXPath->Name(), "hndllote/doc/nf");
    EXPECT_EQ(handlers.LoadXPath(nf), byXPath);
    EXPECT_EQ(handlers.GetHandlerByXPath("lote/doc/nf"), byXPath);
    EXPECT_EQ(handlers.GetHandlerByIndex(1), byXPath);
    try {
        // Count is one past the last index; with two handlers the message quotes 2.
        handlers.GetHandlerByIndex(handlers.Count());
        FAIL();
    } catch (const EqvtXSDException& e) {
        EXPECT_EQ(e.Message(), "Indexador \"2\" não foi encontrado.");
    }
}

TEST_F(XsdUtilsTest, HandlerDrivesItsDatasetAndRefusesWorkOnceItIsFreed)
{
    auto tree = Tree();
    TqvtXsdClientDatasetHandlerList handlers;
    TqvtCTeXsdClientDatasetHandler* doc = handlers.Load(tree->GetDataSetByName("doc"));
    // Names come in dataset order, separated by semicolons, handle fields included.
    EXPECT_EQ(doc->GetFieldList(), "HANDLE;HANDLE_lote;Campo3;Campo4;Campo5;nf;outro;Campo8;Campo9");
    // CampoExiste ignores case but answers false for the handle field HANDLE.
    EXPECT_FALSE(doc->CampoExiste("HANDLE"));
    EXPECT_TRUE(doc->CampoExiste("campo3"));
    EXPECT_FALSE(doc->CampoExiste("nada"));

    doc->Incluir();
    doc->Campo("campo3")->SetAsString("10");
    doc->Incluir(); // already inserting: nothing
    doc->Salvar();
    doc->Editar();
    EXPECT_EQ(doc->State(), dsEdit);
    doc->Cancelar();
    EXPECT_EQ(doc->Count(), 1);
    doc->First();
    EXPECT_FALSE(doc->Eof());
    EXPECT_EQ(doc->Campo("Campo3")->AsString(), "10");
    // An unknown name fails in the dataset's own lookup, while a handle field fails the XSD-field
    // check.
    EXPECT_THROW(doc->Campo("nada"), EDatabaseError);
    EXPECT_THROW(doc->Campo("HANDLE"), EqvtXSDException) << "a handle field is not an XSD custom field";

    // Freeing the tree frees the dataset; the handler stays but refuses work.
    tree.reset();
    // The handler keeps a null dataset pointer, so later calls throw a message that names the
    // handler.
    EXPECT_EQ(doc->XSDClientDataset(), nullptr);
    try {
        doc->Count();
        FAIL();
    } catch (const EqvtXSDException& e) {
        EXPECT_EQ(e.Message(), "O DataSet do manipulador \"hndldoc\" não existe mais.");
    }
}

// --- schema documents -------------------------------------------------------

TEST_F(XsdUtilsTest, SchemaNamespaceTable)
{
    TqvtXmlSchema withDefault;
    withDefault.SetXMl("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"urn:d\" "
                       "targetNamespace=\"urn:t\" elementFormDefault=\"qualified\"/>");
    // The default namespace and the xs prefix make two rows.
    ASSERT_EQ(withDefault.SchemaNamespaces().size(), 2u);
    EXPECT_EQ(withDefault.NamespaceByPrefix(""), "urn:d") << "no extra row for the target namespace";
    EXPECT_EQ(withDefault.NamespaceByPrefix("xs"), "http://www.w3.org/2001/XMLSchema");
    // The answer is the full declaring attribute name, xmlns or xmlns:xs, not the bare prefix.
    EXPECT_EQ(withDefault.PrefixOfNamespace("urn:d"), "xmlns");
    EXPECT_EQ(withDefault.PrefixOfNamespace("http://www.w3.org/2001/XMLSchema"), "xmlns:xs");
    EXPECT_EQ(withDefault.ElementFormDefault(), fdtQualified);
    EXPECT_EQ(withDefault.TargetNamespace(), "urn:t");

    TqvtXmlSchema withoutDefault;
    withoutDefault.SetXMl("<schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\"/>");
    // Without a default declaration, the empty prefix resolves to the target namespace.
    EXPECT_EQ(withoutDefault.NamespaceByPrefix(""), "urn:t") << "unprefixed names belong to the target namespace";
    // With no elementFormDefault attribute the schema reads as unqualified.
    EXPECT_EQ(withoutDefault.ElementFormDefault(), fdtUnqualified);
    try {
        withoutDefault.NamespaceByPrefix("p");
        FAIL();
    } catch (const EqvtXSDException& e) {
        EXPECT_EQ(e.Message(), "Não foi encontrado namespace com o prefixo \"p\"");
    }
    try {
        withoutDefault.PrefixOfNamespace("urn:x");
        FAIL();
    } catch (const EqvtXSDException& e) {
        EXPECT_EQ(e.Message(), "Não foi encontrado prefixo para o namespace \"urn:x\"");
    }
}

TEST_F(XsdUtilsTest, CheckFileExpandsAndChecks)
{
    // An empty name comes back empty, with no lookup and no exception.
    EXPECT_EQ(TqvtXmlSchemaList::CheckFile(""), "");
    EXPECT_EQ(TqvtXmlSchemaList::CheckFile("lote_v1.00.xsd"), temp.File("lote_v1.00.xsd"));
    // A leading backslash and other capitals still find MappingLote.txt, and the path comes back
    // spelled as on disk.
    EXPECT_EQ(TqvtXmlSchemaList::CheckFile("\\MAPPINGlote.TXT"), temp.File("MappingLote.txt"))
        << "a name spelled in other capitals finds the file";
    try {
        TqvtXmlSchemaList::CheckFile("nada.xsd");
        FAIL();
    } catch (const EqvtXSDFileNotFound& e) {
        // The exception carries the name expanded against the temporary folder, in quotes.
        EXPECT_EQ(e.Message(), "Arquivo não encontrado: \"" + temp.File("nada.xsd") + "\"");
    }
}

} // namespace
} // namespace qvt::test
