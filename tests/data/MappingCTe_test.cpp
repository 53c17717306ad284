// The shipped mapping files "MappingCTe.txt", one per layout version, built
// with the schema engine against the national schemas of that version: the
// names the components look up sit at their elements, a name follows its
// element from layout to layout, and every schema the files name exists.

#include "dataentry/qvtXsdDatasetCTe.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/xml/XmlDocument.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qvt::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kVersions = {"1.03", "1.04", "2.00", "2.00a", "3.00", "3.00a"};
const std::vector<std::string> kModais = {"rodo", "aereo", "aquav", "ferrov", "duto", "multimodal"};

std::string SchemaFolder(const std::string& version) { return SharedDir() + "schemas/" + version + "/"; }
std::string ShippedMapping(const std::string& version)
{
    return SourceDir() + "data/Esquemas/" + version + "/MappingCTe.txt";
}

int VersionIndex(const std::string& version)
{
    return static_cast<int>(std::find(kVersions.begin(), kVersions.end(), version) - kVersions.begin());
}

bool AtOrAfter(const std::string& a, const std::string& b) { return VersionIndex(a) >= VersionIndex(b); }

std::string ToUpper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// --- the table of named fields ------------------------------------------------

struct NamedField {
    std::string name;
    std::string key;
    std::vector<std::string> versions;
};

std::vector<NamedField> LoadNamedFields()
{
    std::istringstream in(ReadAll(SourceDir() + "tools/mapping/NamedFields.txt"));
    std::vector<NamedField> fields;
    for (std::string line; std::getline(in, line);) {
        std::istringstream columns(line);
        NamedField field;
        if (!(columns >> field.name) || field.name[0] == '#')
            continue;
        columns >> field.key;
        for (std::string version; columns >> version;)
            field.versions.push_back(version);
        fields.push_back(field);
    }
    return fields;
}

bool Holds(const NamedField& field, const std::string& version)
{
    return std::find(field.versions.begin(), field.versions.end(), version) != field.versions.end() ||
           (field.versions.size() == 1 && field.versions[0] == "*");
}

// --- one layout built from its shipped mapping --------------------------------

/// The shipped mapping of one version, copied into a temporary start-up
/// folder with its schema names pointed at the shared schema folder, and
/// every config section built.
class Layout {
public:
    explicit Layout(const std::string& version) : version_(version)
    {
        SetStartupFolder(temp_.Path());
        ini_.LoadMapping(ShippedMapping(version));
        std::string text;
        std::istringstream in(ReadAll(ShippedMapping(version)));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("XsdFile=", 0) == 0) {
                const std::string file = line.substr(8);
                xsdFiles_.push_back(file);
                line = "XsdFile=" + fs::relative(SchemaFolder(version) + file, temp_.Path()).string();
            }
            text += line + "\n";
        }
        WriteAll(temp_.File("MappingCTe.txt"), text);
        for (const std::string& section : ConfigSections())
            sets_[section] =
                std::make_unique<TqvtXSDDatasetCTe>(nullptr, temp_.File("MappingCTe.txt"), section, true);
    }
    ~Layout() { SetStartupFolder(""); }

    /// The config sections, in file order.
    std::vector<std::string> ConfigSections() const
    {
        std::vector<std::string> sections;
        for (const TqvtMappingFile::Row& row : ini_.Rows())
            if (row.Name == "XsdFile")
                sections.push_back(row.Section);
        return sections;
    }
    const std::vector<std::string>& XsdFiles() const { return xsdFiles_; }
    const TqvtMappingFile& Mapping() const { return ini_; }
    TqvtXSDDatasetCTe* Set(const std::string& section) const
    {
        auto found = sets_.find(section);
        return found == sets_.end() ? nullptr : found->second.get();
    }

    /// The field of that name in any dataset of the set, or null.
    static TField* FindField(const TqvtXSDDatasetCTe& set, const std::string& name,
                             TQvtXSDClientDataSetCTe** holder = nullptr)
    {
        for (TQvtXSDClientDataSetCTe* dataSet : set.DataSetList())
            if (TField* field = dataSet->FindField(name)) {
                if (holder)
                    *holder = dataSet;
                return field;
            }
        return nullptr;
    }

private:
    std::string version_;
    TempFolder temp_;
    TqvtMappingFile ini_;
    std::vector<std::string> xsdFiles_;
    std::map<std::string, std::unique_ptr<TqvtXSDDatasetCTe>> sets_;
};

class MappingCTeTest : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Layouts, MappingCTeTest, ::testing::ValuesIn(kVersions),
                         [](const auto& info) {
                             std::string name = "v" + info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

std::string ModalOf(const std::string& key)
{
    const std::string first = key.substr(0, key.find('/'));
    return std::find(kModais.begin(), kModais.end(), first) != kModais.end() ? first : "";
}

// Every named field sits at its element in the sets that hold the element:
// a CT-e element in the batch and in the printed document, a modal's element
// in its modal set (inside the CT-e where the layout declares the modals
// there), a wrapper's element in its wrapper.
TEST_P(MappingCTeTest, NamedFieldsSitAtTheirElements)
{
    const std::string version = GetParam();
    Layout layout(version);
    for (const NamedField& named : LoadNamedFields()) {
        if (!Holds(named, version))
            continue;
        SCOPED_TRACE(named.name + " " + named.key);
        std::vector<std::pair<std::string, std::string>> places; // section, expected path (or "*/" + tail)
        const std::string modal = ModalOf(named.key);
        if (!modal.empty() && layout.Set("MODAL_" + ToUpper(modal)))
            places.push_back({"MODAL_" + ToUpper(modal), named.key});
        else if (!modal.empty())
            places.push_back({"XMLENVIO", "*/" + named.key});
        else if (named.key.rfind("enviCTe/", 0) == 0)
            places.push_back({"XMLENVIO", named.key});
        else
            places = {{"XMLENVIO", "enviCTe/CTe/" + named.key}, {"DACTE", "cteProc/CTe/" + named.key}};
        for (const auto& [section, path] : places) {
            TqvtXSDDatasetCTe* set = layout.Set(section);
            ASSERT_NE(set, nullptr) << section;
            TField* field = Layout::FindField(*set, named.name);
            ASSERT_NE(field, nullptr) << section;
            EXPECT_EQ(field->FieldName(), named.name);
            const std::string actual = XsdFieldOf(field).GetXPathText();
            if (path.rfind("*/", 0) == 0) {
                const std::string tail = path.substr(1);
                EXPECT_TRUE(actual.size() > tail.size() &&
                            actual.compare(actual.size() - tail.size(), tail.size(), tail) == 0)
                    << section << ": " << actual;
            } else {
                EXPECT_EQ(actual, path) << section;
            }
        }
    }
}

// The datasets the components reach by name, where the layout has them.
TEST_P(MappingCTeTest, DatasetsTheComponentsUseExist)
{
    const std::string version = GetParam();
    Layout layout(version);
    struct Expected {
        const char* section;
        const char* dataSet;
        const char* from;
        const char* below; // empty: no upper bound
    };
    const std::vector<Expected> table = {
        {"XMLENVIO", "enviCTe", "1.03", ""},     {"XMLENVIO", "CTe", "1.03", ""},
        {"XMLENVIO", "emiDocAnt", "1.04", ""},   {"DACTE", "cteProc", "1.03", ""},
        {"DACTE", "emiDocAnt", "1.04", ""},      {"DACTE", "idDocAnt", "1.04", ""},
        {"DACTE", "idDocAntPap", "1.04", ""},    {"DACTE", "idDocAntEle", "1.04", ""},
        {"DACTE", "infNF", "1.03", ""},          {"DACTE", "infNFe", "1.03", ""},
        {"DACTE", "infOutros", "1.03", ""},      {"DACTE", "infQ", "1.03", ""},
        {"DACTE", "ObsCont", "1.03", ""},        {"DACTE", "ObsFisco", "1.03", ""},
        {"DACTE", "seg", "1.03", "3.00"},        {"DACTE", "infCTeMultimodal", "3.00", ""},
        {"XMLENVIO", "DCL", "1.03", "1.04"},     {"DACTE", "DCL", "1.03", "1.04"},
        {"MODAL_RODO", "rodo", "1.04", ""},
        {"MODAL_RODO", "Occ", "1.04", ""},       {"MODAL_RODO", "veic", "1.04", "3.00"},
        {"MODAL_FERROV", "ferroEnv", "1.04", ""}, {"MODAL_AEREO", "aereo", "1.04", ""},
        {"MODAL_AQUAV", "aquav", "1.04", ""},    {"MODAL_DUTO", "duto", "1.04", ""},
        {"MODAL_MULTIMODAL", "multimodal", "2.00", ""},
    };
    for (const Expected& expected : table) {
        if (!AtOrAfter(version, expected.from) || (*expected.below && AtOrAfter(version, expected.below)))
            continue;
        TqvtXSDDatasetCTe* set = layout.Set(expected.section);
        ASSERT_NE(set, nullptr) << expected.section;
        EXPECT_NE(set->GetDataSetByName(expected.dataSet), nullptr) << expected.section << " " << expected.dataSet;
    }
    // "1.03" carries its modals inside the CT-e; the others each in a set.
    EXPECT_EQ(layout.Set("MODAL_RODO") != nullptr, version != "1.03");
    EXPECT_EQ(layout.Set("MODAL_MULTIMODAL") != nullptr, AtOrAfter(version, "2.00"));
}

// The field names of a layout: every one is its element's name and a
// number, or a name of the table; no two elements share a number.
TEST_P(MappingCTeTest, EveryFieldIsNamedAfterItsElementAndANumber)
{
    const std::string version = GetParam();
    Layout layout(version);
    std::set<std::string> tableNames;
    for (const NamedField& named : LoadNamedFields())
        tableNames.insert(named.name);
    const std::regex numbered("([A-Za-z][A-Za-z0-9]*)_([0-9]+)");
    std::map<std::string, std::string> pathOfNumber;
    for (const TqvtMappingFile::Row& row : layout.Mapping().Rows()) {
        TqvtXSDDatasetCTe* set = nullptr;
        for (const std::string& section : layout.ConfigSections())
            if (layout.Set(section)->DsPrincipal()->Name() == row.Section)
                set = layout.Set(section);
        if (!set)
            continue; // config, commands and schemas
        SCOPED_TRACE(row.Section + ": " + row.Name + "=" + row.Value);
        TQvtXSDClientDataSetCTe* holder = nullptr;
        TField* field = Layout::FindField(*set, row.Name, &holder);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(XsdFieldOf(field).GetXPathText(), row.Value);
        std::smatch parts;
        const std::string element = row.Value.substr(row.Value.rfind('/') + 1);
        if (!std::regex_match(row.Name, parts, numbered)) {
            EXPECT_TRUE(tableNames.count(row.Name));
            continue;
        }
        EXPECT_TRUE(tableNames.count(row.Name) || parts[1] == (element[0] == '@' ? element.substr(1) : element));
        // The batch and the printed document hold the same CT-e.
        std::string path = row.Value;
        for (const char* wrapper : {"enviCTe/CTe/", "cteProc/CTe/"})
            if (path.rfind(wrapper, 0) == 0)
                path = path.substr(std::string(wrapper).size());
        auto [at, inserted] = pathOfNumber.emplace(parts[2], path);
        EXPECT_TRUE(inserted || at->second == path) << "also " << at->second;
    }
}

// Every schema the file names, for a section or a command, is in the
// layout's folder, and every command that the components validate has its
// schema where the layout has one.
TEST_P(MappingCTeTest, SchemasNamedExist)
{
    const std::string version = GetParam();
    Layout layout(version);
    for (const std::string& file : layout.XsdFiles())
        EXPECT_TRUE(fs::is_regular_file(SchemaFolder(version) + file)) << file;
    std::map<std::string, std::string> validar;
    for (const TqvtMappingFile::Row& row : layout.Mapping().Rows())
        if (row.Section == "ValidarXML") {
            validar[row.Name] = row.Value;
            EXPECT_TRUE(fs::is_regular_file(SchemaFolder(version) + row.Value)) << row.Name << "=" << row.Value;
        }
    struct Command {
        const char* name;
        const char* from;
        const char* below;
    };
    const std::vector<Command> commands = {
        {"ENVIO", "1.03", ""},          {"STATUS", "1.03", ""},       {"CONSULTACT", "1.03", ""},
        {"CONSULTARECIBO", "1.03", ""}, {"INUTILIZACAO", "1.03", ""}, {"CANCELAMENTO", "1.03", "2.00"},
        {"RODO", "1.04", ""},           {"AEREO", "1.04", ""},        {"AQUAV", "1.04", ""},
        {"FERROV", "1.04", ""},         {"DUTO", "1.04", ""},         {"MULTIMODAL", "2.00", ""},
        {"EVENTO", "2.00", ""},         {"DESACORDO", "3.00", ""},    {"CONSULTADFE", "3.00", ""},
        {"COMPROVANTE_ENTREGA", "3.00a", ""}, {"CANCELAMENTO_COMPROVANTE_ENTREGA", "3.00a", ""},
    };
    for (const Command& command : commands) {
        const bool expected = AtOrAfter(version, command.from) && !(*command.below && AtOrAfter(version, command.below));
        EXPECT_EQ(validar.count(command.name) == 1, expected) << command.name;
    }
}

// Every TX2 command names a dataset of the batch or of its modal set.
TEST_P(MappingCTeTest, CommandsNameDatasets)
{
    const std::string version = GetParam();
    Layout layout(version);
    int commands = 0;
    for (const TqvtMappingFile::Row& row : layout.Mapping().Rows()) {
        if (row.Section != "comandos")
            continue;
        ++commands;
        SCOPED_TRACE(row.Name + "=" + row.Value);
        const std::string target = row.Name.substr(0, row.Name.rfind('.'));
        const size_t dot = target.find('.');
        TqvtXSDDatasetCTe* set =
            layout.Set(dot == std::string::npos ? "XMLENVIO" : "MODAL_" + ToUpper(target.substr(0, dot)));
        ASSERT_NE(set, nullptr);
        EXPECT_NE(set->GetDataSetByName(dot == std::string::npos ? target : target.substr(dot + 1)), nullptr);
        const std::string operation = row.Name.substr(row.Name.rfind('.') + 1);
        EXPECT_TRUE(operation == "Insert" || operation == "Post");
    }
    EXPECT_GT(commands, 0);
}

// --- across layouts -------------------------------------------------------------

/// element path (below the CT-e's root for a CT-e element) -> field name, of
/// the field sections of one shipped file.
std::map<std::string, std::string> NamesByPath(const std::string& version)
{
    TqvtMappingFile mapping;
    mapping.LoadMapping(ShippedMapping(version));
    std::map<std::string, std::string> names;
    for (const TqvtMappingFile::Row& row : mapping.Rows()) {
        static const std::set<std::string> configKeys = {"XsdFile", "IgnoredXPaths", "XSDElementName",
                                                         "XSDStartNode", "UseNamespacePrefixes", "XMLHeader",
                                                         "RootAttributes"};
        if (row.Section == "comandos" || row.Section == "ValidarXML" || configKeys.count(row.Name))
            continue;
        std::string path = row.Value;
        for (const char* wrapper : {"enviCTe/CTe/", "cteProc/CTe/"})
            if (path.rfind(wrapper, 0) == 0)
                path = path.substr(std::string(wrapper).size());
        names[path] = row.Name;
    }
    return names;
}

TEST(MappingCTeAcrossLayouts, AnElementKeepsItsNameInEveryLayout)
{
    std::map<std::string, std::pair<std::string, std::string>> first; // path -> version, name
    for (const std::string& version : kVersions)
        for (const auto& [path, name] : NamesByPath(version)) {
            auto [at, inserted] = first.emplace(path, std::make_pair(version, name));
            EXPECT_TRUE(inserted || at->second.second == name)
                << path << ": " << name << " in " << version << ", " << at->second.second << " in "
                << at->second.first;
        }
}

TEST(MappingCTeAcrossLayouts, NamesTheComponentsUseArePinned)
{
    // A few names as the components spell them, at their elements.
    const std::map<std::string, std::string> pinned = {
        {"infCte/@Id", "Id_3"},          {"infCte/ide/cUF", "cUF_5"},
        {"infCte/ide/dhEmi", "dhEmi_13"}, {"infCte/ide/tpEmis", "tpEmis_15"},
        {"infCte/emit/CNPJ", "CNPJ_95"}, {"infCte/compl/xObs", "xObs_87"},
        {"infCte/ide/tpServ", "TpServ_26"},
    };
    for (const std::string& version : kVersions) {
        const std::map<std::string, std::string> names = NamesByPath(version);
        for (const auto& [path, name] : pinned) {
            ASSERT_TRUE(names.count(path)) << version << " " << path;
            EXPECT_EQ(names.at(path), name) << version;
        }
    }
    EXPECT_EQ(NamesByPath("3.00a").at("infCTeSupl/qrCodCTe"), "qrCodCTe_1500");
    EXPECT_EQ(NamesByPath("3.00").at("infCte/ide/indIEToma"), "indIEToma_1406");
    EXPECT_EQ(NamesByPath("2.00").at("enviCTe/idLote"), "idLote");
}

// --- real documents read through the shipped files ------------------------------

// A batch and a printed document read through the shipped files: the named
// fields of the CT-e's own dataset hold what the document holds.
TEST(MappingCTeDocuments, DocumentsFillTheNamedFields)
{
    struct Case {
        std::string version;
        std::string section;
        std::string fixture;
        std::string dataSet; // the CT-e's own dataset
        std::string root;    // the CT-e's element in the document read
    };
    const std::string cte = "cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml";
    const std::vector<Case> cases = {
        {"1.04", "DACTE", "cteProc104_MG_31140100438756000117570010000045021310105402.xml", "cteProc",
         "/c:cteProc/c:CTe"},
        {"3.00a", "DACTE", "cteProc300_hom_PR.xml", "cteProc", "/c:cteProc/c:CTe"},
        {"3.00", "XMLENVIO", cte, "CTe", "/c:enviCTe/c:CTe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + " " + c.section);
        Layout layout(c.version);
        std::string xml = ReadAll(SharedDir() + "fixtures/" + c.fixture);
        if (c.section == "XMLENVIO") // a batch of the one CT-e
            xml = "<enviCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><idLote>7</idLote>" +
                  xml.substr(xml.find("<CTe")) + "</enviCTe>";
        layout.Set(c.section)->LoadFromXMLContent(xml);
        XmlDocument document;
        document.LoadXMLOrThrow(xml);
        document.SetSelectionNamespaces("xmlns:c='http://www.portalfiscal.inf.br/cte'");
        TQvtXSDClientDataSetCTe* own = layout.Set(c.section)->GetDataSetByName(c.dataSet);
        ASSERT_NE(own, nullptr);
        ASSERT_EQ(own->RecordCount(), 1);
        int compared = 0;
        for (const NamedField& named : LoadNamedFields()) {
            if (!Holds(named, c.version) || !ModalOf(named.key).empty() || named.key.rfind("enviCTe/", 0) == 0)
                continue;
            TField* field = own->FindField(named.name);
            if (!field)
                continue; // a field of a detail dataset
            std::string query = c.root;
            std::stringstream steps(named.key);
            for (std::string step; std::getline(steps, step, '/');)
                query += step[0] == '@' ? "/" + step : "/c:" + step;
            const XmlNode node = document.SelectSingleNode(query);
            EXPECT_EQ(field->AsString(), node ? node.Text() : "") << named.name;
            compared += node ? 1 : 0;
        }
        EXPECT_GE(compared, 10);
        if (c.section == "XMLENVIO") {
            TQvtXSDClientDataSetCTe* batch = layout.Set(c.section)->DsPrincipal();
            EXPECT_EQ(batch->FieldByName("IdLote")->AsString(), "7");
            EXPECT_EQ(batch->FieldByName("Versao")->AsString(), "3.00");
        }
    }
}

} // namespace
} // namespace qvt::test
