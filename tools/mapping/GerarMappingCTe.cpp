// Writes the mapping files "MappingCTe.txt" of every layout version, and
// "MappingCCeCTe.txt" of those that have the correction letter, from the
// national schemas, with the schema engine itself walking them.
//
//   qvtcte-gerar-mapping <schemas> <output> <named-fields>
//   qvtcte-gerar-mapping --dump <schemas> <version>
//
// <schemas> holds one folder per version ("1.03" ... "3.00a"); each file
// goes to <output>/<version>/MappingCTe.txt (and MappingCCeCTe.txt). <named-fields> is the table of
// the field names the component relies on (NamedFields.txt beside this
// file). --dump prints the numbering of one version's tree, for study.
//
// The files are committed; nothing in the build runs this program.

#include "MappingCCe.h"
#include "MappingSections.h"
#include "NamedFields.h"

#include "dataentry/qvtXsdDatasetCTe.h"
#include "platform/rtl/RtlException.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace qvt::tools {
namespace {

const std::vector<std::string> kVersions = {"1.03", "1.04", "2.00", "2.00a", "3.00", "3.00a"};
const std::vector<std::string> kModais = {"rodo", "aereo", "aquav", "ferrov", "duto", "multimodal"};

// Where numbering starts for the elements of each layout. 2.00 is the
// base; later layouts add from 1400 on, the two older ones from 1000 on
// (the base stays far below that).
constexpr int kFirstBase = 1;
constexpr int kFirstLater = 1400;
constexpr int kFirstOlder = 1000;

struct ModalSchema {
    std::string name;   // element and dataset name, "rodo"
    std::string prefix; // file-name prefix
};

const std::vector<ModalSchema> kModalSchemas = {
    {"rodo", "cteModalRodoviario_v"},   {"aereo", "cteModalAereo_v"},
    {"aquav", "cteModalAquaviario_v"},  {"ferrov", "cteModalFerroviario_v"},
    {"duto", "cteModalDutoviario_v"},   {"multimodal", "cteMultiModal_v"},
};

// The schema of each command that the components validate before sending.
const std::vector<std::pair<std::string, std::string>> kValidarXML = {
    {"ENVIO", "enviCTe_v"},
    {"RODO", "cteModalRodoviario_v"},
    {"AEREO", "cteModalAereo_v"},
    {"AQUAV", "cteModalAquaviario_v"},
    {"FERROV", "cteModalFerroviario_v"},
    {"DUTO", "cteModalDutoviario_v"},
    {"MULTIMODAL", "cteMultiModal_v"},
    {"STATUS", "consStatServCTe_v"},
    {"CONSULTACT", "consSitCTe_v"},
    {"CONSULTARECIBO", "consReciCTe_v"},
    {"CANCELAMENTO", "cancCTe_v"},
    {"INUTILIZACAO", "inutCTe_v"},
    {"EVENTO", "eventoCTe_v"},
    {"DESACORDO", "evPrestDesacordo_v"},
    {"COMPROVANTE_ENTREGA", "evCECTe_v"},
    {"CANCELAMENTO_COMPROVANTE_ENTREGA", "evCancCECTe_v"},
    {"CONSULTADFE", "distDFeInt_v"},
};

/// The sections of one layout version, built.
std::vector<Section> BuildLayout(const std::string& schemaFolder, const std::string& version)
{
    std::vector<Section> sections;
    sections.push_back({"XMLENVIO", FindSchema(schemaFolder, "enviCTe_v"), "enviCTe", "", "", {}, {}, {}});
    // The protocol's signature would put a second link field "Transform"
    // into the document dataset beside the CT-e's, which no tree can hold;
    // printing never reads it, and the reader passes over it.
    sections.push_back({"DACTE", FindSchema(schemaFolder, "procCTe_v"), "cteProc", "", "cteProc/protCTe/Signature",
                        {}, {}, {}});
    // "1.03" declares its modals inside the CT-e itself, and the components
    // build no modal sets for it.
    if (version != "1.03")
        for (const ModalSchema& modal : kModalSchemas) {
            const std::string file = FindSchema(schemaFolder, modal.prefix);
            if (!file.empty())
                sections.push_back({"MODAL_" + Upper(modal.name), file, modal.name, modal.name, "", {}, {}, {}});
        }
    for (Section& section : sections) {
        if (section.xsdFile.empty())
            throw std::runtime_error("no schema for " + section.config + " in " + schemaFolder);
        BuildSection(schemaFolder, section);
    }
    return sections;
}

// --- keys and the numbering tree ---------------------------------------------

/// The identity of an element path across sections and layouts: the path
/// below the CT-e's root for the CT-e's own elements (whether the batch or
/// the processed document wraps it), the path from the modal's root for the
/// modals (wherever a layout declares them), and the whole path for the
/// wrappers' own elements.
std::string KeyOf(const std::string& path)
{
    const std::vector<std::string> parts = Split(path);
    for (size_t i = 0; i < parts.size(); ++i)
        if (std::find(kModais.begin(), kModais.end(), parts[i]) != kModais.end())
            return Join(parts, i, parts.size());
    if (parts.size() >= 2 && (parts[0] == "enviCTe" || parts[0] == "cteProc") && parts[1] == "CTe")
        return Join(parts, 2, parts.size()); // empty for the CT-e's root itself
    return path;
}

/// Element paths of one layout arranged as a tree in schema order: the
/// order the numbering walks. The modals sit under "infModal", where the
/// CT-e carries them.
class NumberingTree {
public:
    explicit NumberingTree(const std::vector<Section>& sections)
    {
        const Section& envio = sections.at(0);
        for (const std::string& path : envio.paths) {
            const std::string key = KeyOf(path);
            if (key.empty() || key == path) // the batch's own elements come last
                continue;
            const std::string treePath = path.substr(std::string("enviCTe/CTe/").size());
            Add(treePath, key);
            if (EndsWith(treePath, "/infModal/@versaoModal"))
                for (const Section& section : sections)
                    if (!section.modal.empty())
                        for (const std::string& modalPath : section.paths)
                            Add(ExtractParent(treePath) + "/" + modalPath, modalPath);
        }
        for (const Section& section : sections)
            if (section.config == "DACTE")
                for (const std::string& path : section.paths)
                    if (KeyOf(path) == path)
                        Add(path, path);
        for (const std::string& path : envio.paths)
            if (KeyOf(path) == path)
                Add(path, path);
    }

    /// Keys in numbering order: depth first, a node's attributes before its
    /// child elements, children in schema order.
    std::vector<std::string> Order() const
    {
        std::vector<std::string> keys;
        Walk(root_, keys);
        return keys;
    }

private:
    struct Node {
        std::string key;
        std::vector<size_t> children;
    };

    static std::string ExtractParent(const std::string& path) { return path.substr(0, path.rfind('/')); }

    static bool EndsWith(const std::string& text, const std::string& end)
    {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    void Add(const std::string& treePath, const std::string& key)
    {
        const std::vector<std::string> parts = Split(treePath);
        const std::vector<std::string> keyParts = Split(key);
        size_t node = root_;
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string prefix = Join(parts, 0, i + 1);
            auto found = byTreePath_.find(prefix);
            if (found == byTreePath_.end()) {
                // The key of an ancestor: the same number of trailing parts
                // cut from the key as from the tree path.
                const size_t cut = parts.size() - (i + 1);
                const std::string nodeKey =
                    cut < keyParts.size() ? Join(keyParts, 0, keyParts.size() - cut) : prefix;
                nodes_.push_back({nodeKey, {}});
                found = byTreePath_.emplace(prefix, nodes_.size() - 1).first;
                nodes_[node].children.push_back(found->second);
            }
            node = found->second;
        }
    }

    static bool IsAttribute(const std::string& key)
    {
        const size_t slash = key.rfind('/');
        return key.compare(slash == std::string::npos ? 0 : slash + 1, 1, "@") == 0;
    }

    void Walk(size_t node, std::vector<std::string>& keys) const
    {
        if (node != root_)
            keys.push_back(nodes_[node].key);
        for (size_t child : nodes_[node].children)
            if (IsAttribute(nodes_[child].key))
                keys.push_back(nodes_[child].key);
        for (size_t child : nodes_[node].children)
            if (!IsAttribute(nodes_[child].key))
                Walk(child, keys);
    }

    size_t root_ = 0;
    std::vector<Node> nodes_{Node{}};
    std::map<std::string, size_t> byTreePath_;
};

std::string ElementName(const std::string& key)
{
    const size_t slash = key.rfind('/');
    std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
    if (!name.empty() && name[0] == '@')
        name.erase(0, 1);
    return name;
}

/// Numbers every key of every layout and names it.
class Numbering {
public:
    explicit Numbering(const NamedFieldTable& named) : named_(named)
    {
        for (const NamedField& field : named.Fields())
            if (field.number > 0)
                reserved_.insert(field.number);
    }

    /// Numbers the keys of one layout that no earlier call numbered,
    /// counting from `first` and passing over the table's numbers.
    void NumberLayout(const std::vector<std::string>& order, int first)
    {
        int next = first;
        for (const std::string& key : order) {
            if (names_.count(key))
                continue;
            if (const NamedField* field = named_.FindByKey(key)) {
                names_[key] = field->name;
                continue;
            }
            while (reserved_.count(next) || used_.count(next))
                ++next;
            used_.insert(next);
            names_[key] = ElementName(key) + "_" + std::to_string(next);
            ++next;
        }
    }

    const std::string& NameOf(const std::string& key) const { return names_.at(key); }

private:
    const NamedFieldTable& named_;
    std::set<int> reserved_;
    std::set<int> used_;
    std::map<std::string, std::string> names_;
};

// --- writing --------------------------------------------------------------------

const char* const kHeader = R"(;***************************************************************************************************
;        ARQUIVO DE MAPEAMENTO - CT-e layout %VERSION%
;***************************************************************************************************
; Generated by tools/mapping from the national schemas of this layout; do not edit by hand.
;
; Config sections: XMLENVIO (the batch of the data-entry component), DACTE (a processed CT-e for
; printing and XML conversion) and MODAL_<MODAL> (one per transport modal). "ValidarXML" names the
; schema of each command validated before sending; "comandos" the TX2 words of the datasets; then
; one section per principal dataset, field name = element path from the build element.
;
; Field names. The components reach fields by name, so a field keeps its name in every layout and
; in every section (the batch and the printed document name a CT-e element alike):
;   - every field is named after its element (or attribute) + "_" + a number;
;   - the numbers come from the 2.00 layout walked depth first, starting at infCte = 1 below the
;     CT-e's root, a node's attributes before its child elements, children in schema order, the
;     modals counted where infModal carries them, then the processed document's and the batch's
;     own elements (infCte/@Id = 3, ide/cUF = 5, ide/dhEmi = 13, ide/tpEmis = 15);
;   - an element keeps its number in every later layout; the elements the later layouts add
;     (2.00a, 3.00, 3.00a in that order) are numbered from 1400 upward, those that only 1.04 or
;     1.03 have from 1000 upward;
;   - the names the components use by name are fixed (tools/mapping/NamedFields.txt): they keep
;     their numbers wherever they sit, and the counting passes over every number they take;
;     the batch's idLote and versao carry no number.
)";

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

void WriteValidarXML(std::ostream& out, const std::string& schemaFolder)
{
    out << "[ValidarXML]\n";
    for (const auto& [command, prefix] : kValidarXML) {
        const std::string file = FindSchema(schemaFolder, prefix);
        if (!file.empty())
            out << command << "=" << file << "\n";
    }
    out << "\n";
}

// TX2 words: INCLUIR/SALVAR + the dataset's name in capitals, for every
// dataset of the batch and of the modals. A modal's datasets are named with
// their set ("rodo.veic"), and take the modal's name in their words when a
// batch dataset already took the plain ones.
void WriteComandos(std::ostream& out, const std::vector<Section>& sections)
{
    out << "[comandos]\n";
    std::set<std::string> words;
    std::set<std::string> written;
    for (const Section& section : sections) {
        if (section.config == "DACTE")
            continue;
        for (const std::string& name : section.datasetNames) {
            if (!section.modal.empty() && name == section.element)
                continue; // a modal's root row comes with its CT-e
            const std::string key = section.modal.empty() ? name : section.modal + "." + name;
            if (!written.insert(Lower(key)).second)
                continue; // one line per name: the component tells same-named datasets apart
            std::string word = Upper(name);
            if (name == "CTe")
                word.clear();
            else if (words.count(word))
                word = Upper(section.modal) + word;
            words.insert(word);
            out << key << ".Insert=INCLUIR" << word << "\n" << key << ".Post=SALVAR" << word << "\n";
        }
    }
    out << "\n";
}

void WriteFields(std::ostream& out, const Section& section, const Numbering& numbering)
{
    out << "[" << section.element << "]\n";
    for (const std::string& path : section.fieldPaths)
        out << numbering.NameOf(KeyOf(path)) << "=" << path << "\n";
    out << "\n";
}

/// Every layout that the table lists for a name must hold its key, and only
/// those; a mismatch is reported with the layouts that do hold it.
bool CheckNamedFields(const NamedFieldTable& named, std::map<std::string, std::vector<Section>>& layouts)
{
    bool good = true;
    for (const NamedField& field : named.Fields()) {
        std::vector<std::string> holding;
        for (const std::string& version : kVersions) {
            bool found = false;
            for (const Section& section : layouts[version])
                for (const std::string& path : section.fieldPaths)
                    found = found || KeyOf(path) == field.key;
            if (found)
                holding.push_back(version);
        }
        const bool all = field.versions.size() == 1 && field.versions[0] == "*";
        if ((all && holding.size() == kVersions.size()) || (!all && holding == field.versions))
            continue;
        good = false;
        std::cerr << field.name << " " << field.key << ":";
        for (const std::string& version : holding)
            std::cerr << " " << version;
        std::cerr << "\n";
    }
    return good;
}

int Generate(const std::string& schemasRoot, const std::string& outputRoot, const std::string& namedFile)
{
    const NamedFieldTable named = NamedFieldTable::Load(namedFile);
    std::map<std::string, std::vector<Section>> layouts;
    for (const std::string& version : kVersions)
        layouts[version] = BuildLayout(schemasRoot + "/" + version, version);

    Numbering numbering(named);
    numbering.NumberLayout(NumberingTree(layouts["2.00"]).Order(), kFirstBase);
    for (const char* later : {"2.00a", "3.00", "3.00a"})
        numbering.NumberLayout(NumberingTree(layouts[later]).Order(), kFirstLater);
    for (const char* older : {"1.04", "1.03"})
        numbering.NumberLayout(NumberingTree(layouts[older]).Order(), kFirstOlder);

    if (!CheckNamedFields(named, layouts))
        return 1;

    for (const std::string& version : kVersions) {
        const std::vector<Section>& sections = layouts[version];
        fs::create_directories(outputRoot + "/" + version);
        std::ofstream out(outputRoot + "/" + version + "/MappingCTe.txt", std::ios::binary);
        out << Replace(kHeader, "%VERSION%", version) << "\n";
        for (const Section& section : sections)
            WriteConfig(out, section);
        WriteValidarXML(out, schemasRoot + "/" + version);
        WriteComandos(out, sections);
        for (const Section& section : sections)
            WriteFields(out, section, numbering);
        std::cout << version << ": " << sections.size() << " sections\n";
    }
    return 0;
}

int Dump(const std::string& schemasRoot, const std::string& version)
{
    const std::vector<Section> sections = BuildLayout(schemasRoot + "/" + version, version);
    int number = 0;
    for (const std::string& key : NumberingTree(sections).Order())
        std::cout << ++number << "\t" << key << "\n";
    return 0;
}

} // namespace
} // namespace qvt::tools

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 3 && args[0] == "--dump")
            return qvt::tools::Dump(args[1], args[2]);
        if (args.size() == 3)
            return qvt::tools::Generate(args[0], args[1], args[2]) ||
                   qvt::tools::GenerateCCe(args[0], args[1]);
        std::cerr << "usage: qvtcte-gerar-mapping <schemas> <output> <named-fields>\n"
                     "       qvtcte-gerar-mapping --dump <schemas> <version>\n";
        return 2;
    } catch (const qvt::Exception& e) {
        std::cerr << e.ClassName() << ": " << e.Message() << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
    }
    return 1;
}
