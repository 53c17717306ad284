/*
 * Exercises XmlSchemaCollection, which maps namespace URIs to compiled schema files and validates
 * whole documents against them. Schemas are added per namespace, either directly or from a
 * document's xsi:schemaLocation. Adding a schema checks the file's targetNamespace and where its
 * includes point. Validate then returns every XmlValidationError, each with a reason, a line and
 * an element path, in document order. Most documents come from one signed fixture wrapped in a
 * batch root and altered by exact text replacement. Other tests cover refused files, recompiling
 * after a change, several namespaces together and validation from several threads.
 */
#include "platform/xml/XmlSchemaCollection.h"

#include "platform/rtl/StartupFolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

namespace qvt {
namespace {

namespace fs = std::filesystem;

// The namespace targeted by every batch built here and by the shared 3.00 schemas.
const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";

// One folder per schema version under the shared test folder, ending in a slash so a file name can
// be appended.
std::string SchemaFolder(const std::string& version) { return test::SharedDir() + "schemas/" + version + "/"; }


// Drops a leading XML declaration so the fixture can sit inside the batch root. Text without a
// declaration is returned unchanged.
std::string WithoutDeclaration(std::string xml)
{
    if (xml.rfind("<?xml", 0) == 0)
        xml.erase(0, xml.find("?>") + 2);
    return xml;
}

// The signed CT-e of the fixtures in a batch of `count` copies. Ids are of
// type xs:ID, so every copy after the first gets an id of its own.
std::string Batch(int count = 1)
{
    // The fixture's file name uses the Id without its first three characters.
    const std::string id = "CTe41171099999999999999570020000024631000000108";
    std::string cte = WithoutDeclaration(test::ReadFixture("cte300_signed_fakeCNPJ_" + id.substr(3) + ".xml"));
    std::string batch = "<enviCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><idLote>1</idLote>";
    for (int i = 0; i < count; ++i) {
        std::string copy = cte;
        if (i > 0) {
            std::string suffix = std::to_string(200 + i);
            // Overwrites the last digits of the Id's first occurrence with 200 + i, keeping its
            // length. For example, copy 1 ends in 201 and copy 49 ends in 249.
            copy.replace(copy.find(id) + id.size() - suffix.size(), suffix.size(), suffix);
        }
        batch += copy;
    }
    return batch + "</enviCTe>";
}

// Replaces only the first occurrence. It records a failure when the text is absent, so a changed
// fixture cannot pass with nothing altered.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Returns the document even when loading failed, after recording the failure with its reason.
XmlDocument Loaded(const std::string& text)
{
    XmlDocument doc;
    EXPECT_TRUE(doc.LoadXML(text)) << doc.ParseError().reason;
    return doc;
}

// Each call builds a new collection holding only the 3.00 batch schema.
XmlSchemaCollection EnviCTe300()
{
    XmlSchemaCollection schemas;
    schemas.Add(kCteNs, SchemaFolder("3.00") + "enviCTe_v3.00.xsd");
    return schemas;
}

// Joins the reasons one per line for failure messages.
std::string Reasons(const std::vector<XmlValidationError>& errors)
{
    std::string text;
    for (const auto& e : errors)
        text += e.reason + "\n";
    return text;
}

TEST(XmlSchemaCollection, ASignedCteInABatchIsValid)
{
    XmlSchemaCollection schemas = EnviCTe300();
    EXPECT_EQ(schemas.Length(), 1);
    EXPECT_EQ(schemas.NamespaceURI(0), kCteNs);
    XmlDocument doc = Loaded(Batch());
    std::vector<XmlValidationError> errors = schemas.Validate(doc);
    EXPECT_TRUE(errors.empty()) << Reasons(errors);
    // Fifty copies check that the rewritten Ids keep the xs:ID values distinct.
    errors = schemas.Validate(Loaded(Batch(50)));
    EXPECT_TRUE(errors.empty()) << Reasons(errors);
}

TEST(XmlSchemaCollection, AChangedValueFailsWithTheSchemasOwnReason)
{
    // A letter in cCT breaks its eight-digit pattern.
    XmlDocument doc = Loaded(Replaced(Batch(), "<cCT>00000010</cCT>", "<cCT>0000001A</cCT>"));
    std::vector<XmlValidationError> errors = EnviCTe300().Validate(doc);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().reason, "Element '{http://www.portalfiscal.inf.br/cte}cCT': [facet 'pattern'] The value "
                                     "'0000001A' is not accepted by the pattern '[0-9]{8}'.");
    // The batch text is on a single line, so the line is 1. The path lists local names with no
    // prefixes or positions.
    EXPECT_EQ(errors.front().line, 1);
    EXPECT_EQ(errors.front().path, "/enviCTe/CTe/infCte/ide/cCT");
}

// A value may hold a line break written as a reference: the schema's reason
// quotes the value with the break shown, never carried into a message.
TEST(XmlSchemaCollection, AReasonShowsTheValuesControlCharactersEscaped)
{
    // The references load as a real carriage return and line feed inside the value.
    XmlDocument doc = Loaded(Replaced(Batch(), "<cCT>00000010</cCT>", "<cCT>0000&#13;&#10;1A</cCT>"));
    std::vector<XmlValidationError> errors = EnviCTe300().Validate(doc);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().reason, "Element '{http://www.portalfiscal.inf.br/cte}cCT': [facet 'pattern'] The value "
                                     "'0000\\x0D\\x0A1A' is not accepted by the pattern '[0-9]{8}'.");
}

TEST(XmlSchemaCollection, ASubtreeTakenOutWithItsNamespaceValidatesAlone)
{
    XmlDocument cte = Loaded(Batch());
    // Binds the prefix cte for XPath, since elements in the document's default namespace cannot be
    // matched by an unprefixed name.
    cte.SetSelectionNamespaces("xmlns:cte='" + kCteNs + "'");
    XmlNode rodo = cte.SelectSingleNode("//cte:infModal/*");
    ASSERT_TRUE(rodo);
    // The subtree's serialisation carries the inherited default namespace as a declaration on its
    // own root.
    EXPECT_EQ(rodo.Xml(), "<rodo xmlns=\"" + kCteNs + "\"><RNTRC>00739357</RNTRC></rodo>");
    XmlSchemaCollection modal;
    modal.Add(kCteNs, SchemaFolder("3.00") + "cteModalRodoviario_v3.00.xsd");
    std::vector<XmlValidationError> errors = modal.Validate(Loaded(rodo.Xml()));
    EXPECT_TRUE(errors.empty()) << Reasons(errors);
    // Without the namespace, the schema does not declare the element, which gives exactly one
    // error.
    EXPECT_EQ(modal.Validate(Loaded("<rodo><RNTRC>00739357</RNTRC></rodo>")).size(), 1u);
}

TEST(XmlSchemaCollection, ReportsEveryErrorInDocumentOrder)
{
    std::string text = Batch();
    text = Replaced(text, "<cCT>00000010</cCT>", "<cCT>0000001A</cCT>");
    text = Replaced(text, "<mod>57</mod>", "<mod>58</mod>");
    text = Replaced(text, "<idLote>1</idLote>", "<idLote>x</idLote>");
    // On several lines, so each error carries its own line.
    text = Replaced(text, "<CTe ", "\n<CTe ");
    text = Replaced(text, "<mod>", "\n<mod>");
    std::vector<XmlValidationError> errors = EnviCTe300().Validate(Loaded(text));
    const std::string element = "Element '{http://www.portalfiscal.inf.br/cte}";
    const std::vector<XmlValidationError> expected = {
        {element + "idLote': [facet 'pattern'] The value 'x' is not accepted by the pattern '[0-9]{1,15}'.", 1,
         "/enviCTe/idLote"},
        {element + "cCT': [facet 'pattern'] The value '0000001A' is not accepted by the pattern '[0-9]{8}'.", 2,
         "/enviCTe/CTe/infCte/ide/cCT"},
        {element + "mod': [facet 'enumeration'] The value '58' is not an element of the set {'57'}.", 3,
         "/enviCTe/CTe/infCte/ide/mod"},
    };
    // All three errors must be reported, not only the first. They come in document order, not in
    // the order the replacements were made.
    ASSERT_EQ(errors.size(), expected.size()) << Reasons(errors);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errors[i].reason, expected[i].reason);
        EXPECT_EQ(errors[i].line, expected[i].line);
        EXPECT_EQ(errors[i].path, expected[i].path);
    }
}

TEST(XmlSchemaCollection, APrettyPrintedCteBreaksExactlyTheValuesWhoseBlanksCount)
{
    // The fixture was re-indented after signing: the blanks that went into
    // xObs and around the QR code break their patterns.
    std::string batch = "<enviCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><idLote>1</idLote>" +
                        WithoutDeclaration(test::ReadFixture("cte300_signed_hom_PR.xml")) + "</enviCTe>";
    XmlSchemaCollection schemas;
    schemas.Add(kCteNs, SchemaFolder("3.00a") + "enviCTe_v3.00.xsd");
    struct Case {
        bool preserveWhiteSpace;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases = {
        {true, {"/enviCTe/CTe/infCte/compl/xObs", "/enviCTe/CTe/infCTeSupl/qrCodCTe"}},
        // Dropping blank-only text takes away the blanks around the QR code's
        // CDATA section, not those inside xObs.
        {false, {"/enviCTe/CTe/infCte/compl/xObs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preserveWhiteSpace);
        XmlDocument doc;
        doc.SetPreserveWhiteSpace(c.preserveWhiteSpace);
        ASSERT_TRUE(doc.LoadXML(batch));
        std::vector<XmlValidationError> errors = schemas.Validate(doc);
        std::vector<std::string> paths;
        for (const auto& e : errors) {
            paths.push_back(e.path);
            EXPECT_NE(e.reason.find("[facet 'pattern']"), std::string::npos) << e.reason;
            EXPECT_GT(e.line, 1);
        }
        EXPECT_EQ(paths, c.paths) << Reasons(errors);
    }
}

// A small schema of our own in a temporary folder.
std::string TinySchema(const std::string& ns, const std::string& extra = "", int maxLength = 5)
{
    // Element a in namespace ns holds a string of at most maxLength characters. The extra text
    // goes before it, as for an import.
    return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"" + ns +
           "\" xmlns=\"" + ns + "\" elementFormDefault=\"qualified\">" + extra +
           "<xs:element name=\"a\"><xs:simpleType><xs:restriction base=\"xs:string\"><xs:maxLength value=\"" +
           std::to_string(maxLength) + "\"/></xs:restriction></xs:simpleType></xs:element></xs:schema>";
}

// Returns the message of the EXmlSchemaError thrown by Add, or an empty string when the file is
// accepted. The collection is discarded either way.
std::string SchemaErrorOf(const std::string& ns, const std::string& file)
{
    try {
        XmlSchemaCollection schemas;
        schemas.Add(ns, file);
    } catch (const EXmlSchemaError& e) {
        return e.what();
    }
    return "";
}

TEST(XmlSchemaCollection, RefusesSchemasItCannotUse)
{
    test::TempFolder temp;
    test::WriteAll(temp.File("broken.xsd"), "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">");
    test::WriteAll(temp.File("tiny.xsd"), TinySchema("urn:tiny"));
    // An empty name, a missing file, an uncompilable file and a namespace that differs from
    // targetNamespace are each refused with their own message. For the broken file, only the
    // compile message is checked.
    EXPECT_EQ(SchemaErrorOf(kCteNs, ""), "Schema file name is empty");
    EXPECT_EQ(SchemaErrorOf(kCteNs, temp.File("none.xsd")), "Schema file not found: \"" + temp.File("none.xsd") + "\"");
    EXPECT_NE(SchemaErrorOf("", temp.File("broken.xsd")).find("could not be compiled"), std::string::npos);
    EXPECT_EQ(SchemaErrorOf("urn:other", temp.File("tiny.xsd")),
              "The namespace \"urn:other\" does not match the target namespace \"urn:tiny\" of schema \"" +
                  temp.File("tiny.xsd") + "\"");
    EXPECT_EQ(SchemaErrorOf("urn:tiny", temp.File("tiny.xsd")), "");
}

TEST(XmlSchemaCollection, TakesRelativeSchemaNamesFromTheStartupFolder)
{
    // A relative schema name is looked up in the startup folder, and the not-found message shows
    // the joined path.
    SetStartupFolder(SchemaFolder("1.04"));
    EXPECT_EQ(SchemaErrorOf(kCteNs, "cancCte_v1.04.xsd"), "");
    EXPECT_EQ(SchemaErrorOf(kCteNs, "none.xsd"), "Schema file not found: \"" + SchemaFolder("1.04") + "none.xsd\"");
    // Sets the startup folder back to empty so later tests do not resolve names against this
    // folder.
    SetStartupFolder("");
}

TEST(XmlSchemaCollection, IncludesStayInsideTheSchemaFolder)
{
    test::TempFolder temp;
    fs::create_directories(temp.File("schemas/sub"));
    test::WriteAll(temp.File("outside.xsd"), TinySchema("urn:t"));
    test::WriteAll(temp.File("schemas/sub/Inner.xsd"),
                   "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\">"
                   "<xs:simpleType name=\"T\"><xs:restriction base=\"xs:string\"/></xs:simpleType></xs:schema>");
    // Builds a main schema whose only content is an include of the given location.
    auto including = [&](const std::string& location) {
        return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\">"
               "<xs:include schemaLocation=\"" + location + "\"/></xs:schema>";
    };
    struct Case {
        std::string location;
        std::string refusal;  // empty: compiles
    };
    // Existing targets are still refused when reached by a relative path that leaves the folder,
    // an absolute path, a file URL or a network URL.
    const std::vector<Case> cases = {
        {"sub/Inner.xsd", ""},
        {"sub/INNER.XSD", ""},                         // the case-insensitive fallback
        {"./sub/../sub/inner.xsd", ""},
        {"../outside.xsd", "outside the schema folder, refused"},
        {temp.File("outside.xsd"), "outside the schema folder, refused"},
        {"file://" + temp.File("outside.xsd"), "outside the schema folder, refused"},
        {"http://127.0.0.1:9/remote.xsd", "not a local file, refused"},
        {"sub/missing.xsd", "file not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // main.xsd is rewritten for each case, so each compile sees only that case's include.
        test::WriteAll(temp.File("schemas/main.xsd"), including(c.location));
        std::string error = SchemaErrorOf("urn:t", temp.File("schemas/main.xsd"));
        if (c.refusal.empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
}

// A file a schema includes that is a pipe would hang the compile (libxml2
// reads a file to its end, and a pipe waits for a writer): it is refused
// like a file outside the folder, at once.
TEST(XmlSchemaCollection, AnIncludedFileThatIsAPipeIsRefused)
{
    test::TempFolder temp;
    fs::create_directories(temp.File("schemas"));
    // Creates a named pipe, readable and writable by its owner, for the include to point at. No
    // writer ever opens it.
    ASSERT_EQ(::mkfifo(temp.File("schemas/fila.xsd").c_str(), 0600), 0);
    test::WriteAll(temp.File("schemas/main.xsd"),
                   "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\">"
                   "<xs:include schemaLocation=\"fila.xsd\"/></xs:schema>");
    // Add must return rather than block, with a message naming the pipe as not a regular file.
    const std::string error = SchemaErrorOf("urn:t", temp.File("schemas/main.xsd"));
    EXPECT_NE(error.find("refused: Cannot read file \"" + temp.File("schemas/fila.xsd") + "\". Not a regular file"),
              std::string::npos)
        << error;
}

TEST(XmlSchemaCollection, RecompilesASchemaWhoseFilesChanged)
{
    test::TempFolder temp;
    const std::string file = temp.File("tiny.xsd");
    test::WriteAll(file, TinySchema("urn:tiny", "", 5));
    // Six characters: one more than the first limit of 5 allows, and within the later limit of 10.
    XmlDocument doc = Loaded("<a xmlns=\"urn:tiny\">123456</a>");
    {
        XmlSchemaCollection schemas;
        schemas.Add("urn:tiny", file);
        EXPECT_EQ(schemas.Validate(doc).size(), 1u);
    }
    test::WriteAll(file, TinySchema("urn:tiny", "", 10));
    // Moves the file's modification time two seconds ahead, so the rewrite differs in time from
    // the first compile even on coarse file times.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
    XmlSchemaCollection schemas;
    // A new collection for the same file must validate against the new limit of 10, not reuse the
    // compile made under the old limit.
    schemas.Add("urn:tiny", file);
    EXPECT_TRUE(schemas.Validate(doc).empty());
}

TEST(XmlSchemaCollection, ValidatesSeveralNamespacesTogether)
{
    test::TempFolder temp;
    test::WriteAll(temp.File("b.xsd"), TinySchema("urn:b"));
    test::WriteAll(temp.File("a.xsd"),
                   "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:a\" "
                   "xmlns:b=\"urn:b\" elementFormDefault=\"qualified\">"
                   "<xs:import namespace=\"urn:b\" schemaLocation=\"b.xsd\"/>"
                   "<xs:element name=\"root\"><xs:complexType><xs:sequence><xs:element ref=\"b:a\"/>"
                   "</xs:sequence></xs:complexType></xs:element></xs:schema>");
    XmlSchemaCollection schemas;
    schemas.Add("urn:a", temp.File("a.xsd"));
    schemas.Add("urn:b", temp.File("b.xsd"));
    // Adding a namespace that is already present replaces its entry instead of adding a second
    // one, so Length stays 2.
    schemas.Add("urn:b", temp.File("b.xsd"));  // the same namespace again replaces
    EXPECT_EQ(schemas.Length(), 2);
    // Either namespace's element can be the root. A root in a namespace without a schema gives
    // errors.
    EXPECT_TRUE(schemas.Validate(Loaded("<root xmlns=\"urn:a\"><a xmlns=\"urn:b\">x</a></root>")).empty());
    EXPECT_TRUE(schemas.Validate(Loaded("<a xmlns=\"urn:b\">x</a>")).empty());
    EXPECT_EQ(schemas.Validate(Loaded("<a xmlns=\"urn:b\">toolong</a>")).size(), 1u);
    EXPECT_FALSE(schemas.Validate(Loaded("<other xmlns=\"urn:c\"/>")).empty());
    // Removing urn:a leaves urn:b as entry 0.
    schemas.Remove("urn:a");
    EXPECT_EQ(schemas.Length(), 1);
    EXPECT_EQ(schemas.NamespaceURI(0), "urn:b");
}

TEST(XmlSchemaCollection, FollowsADocumentsSchemaLocationsOnlyInsideTheSchemaFolder)
{
    // Loads the batch with an xsi:schemaLocation pair of the batch namespace and the given
    // location.
    auto naming = [](const std::string& location) {
        return Loaded(Replaced(Batch(), "versao=\"3.00\">", "versao=\"3.00\" "
                               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                               "xsi:schemaLocation=\"" + kCteNs + " " + location + "\">"));
    };
    struct Case {
        std::string folder;
        std::string location;
        bool followed;
    };
    // Only relative locations that resolve inside the folder are followed, including ones that
    // step out and back in. A URL, a sibling folder, an absolute path, a backslash separator, a
    // missing file and a missing folder all throw.
    const std::vector<Case> cases = {
        {SchemaFolder("3.00"), "ENVICTE_v3.00.xsd", true},  // the case-insensitive fallback
        {test::SharedDir() + "schemas/", "3.00/enviCTe_v3.00.xsd", true},
        {SchemaFolder("3.00"), "./../3.00/enviCTe_v3.00.xsd", true},
        {SchemaFolder("3.00"), "http://evil.example/../../enviCTe_v3.00.xsd", false},
        {SchemaFolder("3.00"), "../3.00a/enviCTe_v3.00.xsd", false},
        {SchemaFolder("3.00"), SchemaFolder("3.00") + "enviCTe_v3.00.xsd", false},
        {SchemaFolder("3.00"), "sub\\enviCTe_v3.00.xsd", false},
        {SchemaFolder("3.00"), "missing.xsd", false},
        {SchemaFolder("9.99"), "enviCTe_v3.00.xsd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        XmlDocument doc = naming(c.location);
        XmlSchemaCollection schemas;
        if (c.followed) {
            // One pair is added, and the schema it names validates the batch without errors.
            EXPECT_EQ(schemas.AddSchemaLocations(doc, c.folder), 1);
            std::vector<XmlValidationError> errors = schemas.Validate(doc);
            EXPECT_TRUE(errors.empty()) << Reasons(errors);
        } else {
            EXPECT_THROW(schemas.AddSchemaLocations(doc, c.folder), EXmlSchemaError);
        }
    }
}

TEST(XmlSchemaCollection, NeedsASchemaAndADocument)
{
    // A collection with no schema, or a document that was never loaded, throws rather than
    // returning no errors.
    EXPECT_THROW(XmlSchemaCollection().Validate(Loaded("<a/>")), EXmlSchemaError);
    EXPECT_THROW(EnviCTe300().Validate(XmlDocument()), EXmlSchemaError);
}

TEST(XmlSchemaCollection, ValidatesFromSeveralThreadsAtOnce)
{
    // Every thread alternates between the same two texts. When t + i is odd it takes the invalid
    // one, which has exactly one error.
    const std::string valid = Batch(5);
    const std::string invalid = Replaced(valid, "<idLote>1</idLote>", "<idLote>x</idLote>");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                XmlDocument doc;
                doc.LoadXML((t + i) % 2 ? invalid : valid);
                size_t expected = (t + i) % 2 ? 1 : 0;
                // Each call builds its own collection, so the same schema is added in several
                // threads at once. A mismatch is counted in an atomic rather than asserted inside
                // the thread.
                if (EnviCTe300().Validate(doc).size() != expected)
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

class EverySchema : public ::testing::TestWithParam<std::string> {};

TEST_P(EverySchema, CompilesFromItsFolder)
{
    int compiled = 0;
    // Each .xsd is added alone under its own targetNamespace, so every file in the folder must
    // compile by itself.
    for (const auto& entry : fs::directory_iterator(SchemaFolder(GetParam()))) {
        if (entry.path().extension() != ".xsd")
            continue;
        SCOPED_TRACE(entry.path().string());
        XmlDocument xsd;
        ASSERT_TRUE(xsd.Load(entry.path().string())) << xsd.ParseError().reason;
        std::string target = xsd.DocumentElement().GetAttribute("targetNamespace");
        XmlSchemaCollection schemas;
        EXPECT_NO_THROW(schemas.Add(target, entry.path().string()));
        ++compiled;
    }
    // More than 20 files guards against an empty or wrong folder passing with nothing compiled.
    EXPECT_GT(compiled, 20);
}

INSTANTIATE_TEST_SUITE_P(Versions, EverySchema, ::testing::Values("1.03", "1.04", "2.00", "2.00a", "3.00", "3.00a"),
                         [](const auto& info) {
                             // Test names may not contain dots, so "3.00a" becomes "v3_00a".
                             std::string name = "v" + info.param;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

} // namespace
} // namespace qvt
