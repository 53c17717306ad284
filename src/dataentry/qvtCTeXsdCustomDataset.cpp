#include "dataentry/qvtCTeXsdCustomDataset.h"

#include "dataentry/qvtCTeXsdFileCache.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlEscape.h"
#include "platform/xml/XmlException.h"
#include "platform/xml/XmlNodeWalk.h"
#include "platform/xml/XmlSchemaFiles.h"

#include <algorithm>
#include <iostream>

namespace qvt {

namespace {

std::string LowerKey(const std::string& text)
{
    return LowerCase(text);
}

std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> steps;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        steps.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return steps;
}

// Text that XML can hold: well-formed UTF-8 of XML characters only.
bool IsXmlText(const std::string& text)
{
    // Plain ASCII text, by far the most common, needs no decoding.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x80 && (u >= 0x20 || u == 0x9 || u == 0xA || u == 0xD);
    });
    if (ascii)
        return true;
    if (!IsValidUtf8(text))
        return false;
    const std::vector<char32_t> codePoints = Utf8Decode(text);
    return std::all_of(codePoints.begin(), codePoints.end(), IsXmlChar);
}

} // namespace

// ===========================================================================
// TqvtCTeCustomXsdDataset

TqvtCTeCustomXsdDataset::TqvtCTeCustomXsdDataset(TComponent* owner)
    : TComponent(owner), dataSetList_(std::make_unique<TqvtXsdDatasetList>())
{
}

TqvtCTeCustomXsdDataset::~TqvtCTeCustomXsdDataset()
{
    dataSetList_->Clear();
}

std::string TqvtCTeCustomXsdDataset::AddPath(const std::string& a, const std::string& b)
{
    if (!a.empty() && !b.empty())
        return a + "/" + b;
    return a.empty() ? b : a;
}

std::string TqvtCTeCustomXsdDataset::GetRefName(const std::string& name)
{
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string TqvtCTeCustomXsdDataset::GetPrefix(const std::string& name)
{
    const size_t colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon);
}

void TqvtCTeCustomXsdDataset::SetXsdFile(const std::string& value)
{
    const std::string checked = TqvtXmlSchemaList::CheckFile(value);
    if (checked != xsdFile_)
        xsdFile_ = checked;
}

void TqvtCTeCustomXsdDataset::SetMappingFileName(const std::string& value)
{
    const std::string checked = TqvtXmlSchemaList::CheckFile(value);
    if (checked == mappingFileName_)
        return;
    mappingFileName_ = checked;
    mapping_.LoadMapping(mappingFileName_);
}

void TqvtCTeCustomXsdDataset::SetRootAttributes(const TStringList& value)
{
    rootAttributes_.Assign(value);
}

std::string TqvtCTeCustomXsdDataset::RootAttributesText() const
{
    TStringList joined;
    joined.Assign(rootAttributes_);
    joined.SetDelimiter(';');
    return StringReplaceAll(Trim(joined.DelimitedText()), "\"", "");
}

void TqvtCTeCustomXsdDataset::AddLog(const std::string& text)
{
    if (debugMode_)
        log_.Add(std::string(static_cast<size_t>(std::max(logLevel_, 0)), '\t') + text);
}

void TqvtCTeCustomXsdDataset::OutputDebug(const std::string& text) const
{
    if (debugMode_)
        std::clog << text << '\n';
}

void TqvtCTeCustomXsdDataset::Reset()
{
    dataSetList_->Clear();
    xmlSchemas_.Clear();
    log_.Clear();
    usedNamespaces_.Clear();
    nsPrefixes_.clear();
    xpathsNamespaces_.clear();
    logLevel_ = 0;
    ownerDataset_ = nullptr;
    currentDataset_ = nullptr;
    dsPrincipal_ = nullptr;
    currentXmlSchema_ = nullptr;
    dataSetsGerados_ = false;
    walking_.clear();
    openStack_.clear();
}

TQvtXSDClientDataSetCTe* TqvtCTeCustomXsdDataset::GetDataSetByName(const std::string& aName) const
{
    return dataSetList_->GetDataSetByName(aName);
}

TQvtXSDClientDataSetCTe* TqvtCTeCustomXsdDataset::GetDataSetByXPath(const std::string& aXPath) const
{
    return dataSetList_->GetDataSetByXPath(aXPath);
}

// --- the build --------------------------------------------------------------

void TqvtCTeCustomXsdDataset::CreateXsdDataSet(const std::string& elementName)
{
    Reset();
    endParsing_ = false;
    ignoredXPaths_.SetCaseSensitive(false);
    ignoredXPaths_.SetSorted(true);
    elementName_ = elementName;
    try {
        if (xsdFile_.empty())
            throw EqvtXSDException("Arquivo XSD não configurado.");
        if (!FileExists(MapPath(xsdFile_)))
            throw EqvtXSDFileNotFound("Arquivo de Schema XML não encontrado");
        LoadSchemas(xsdFile_);
        if (xmlSchemas_.Count() == 0)
            throw EqvtXSDFileNotFound("Arquivo de Schema XML não encontrado");

        if (startNode_.empty())
            startNode_ = elementName;
        xpathStartNode_.clear();
        dsPrincipal_ = nullptr;
        currentNsPrefix_.clear();
        currentXmlSchema_ = xmlSchemas_.Items(0);

        if (startNode_ != elementName) {
            const bool declared = std::any_of(xmlSchemas_.begin(), xmlSchemas_.end(), [&](const auto& schema) {
                return static_cast<bool>(schema->FindElementAnywhere(startNode_));
            });
            if (!declared)
                throw EqvtXSDStartNodeNotFound("Nó de início \"%s\" não encontrado no Schema XML", {startNode_});
        }
        AddLog("HISTÓRICO DE GERAÇÃO DO DATASET:\r");

        const XmlNode declaration = currentXmlSchema_->FindGlobal("element", elementName);
        if (!declaration)
            throw EqvtXSDException("Nome do elemento \"%s\" não encontrado no Schema XML", {elementName});
        ParseNode(declaration, "", "");

        AddLog("\rNAMESPACES USADOS:\r");
        for (const std::string& line : usedNamespaces_)
            AddLog(line);
        AddLog("\rNAMESPACES DOS NODES:\r");
        for (const auto& [path, ns] : xpathsNamespaces_)
            AddLog(path + "=" + ns);
        dataSetsGerados_ = true;
    } catch (...) {
        Reset();
        throw;
    }
}

void TqvtCTeCustomXsdDataset::LoadSchemas(const std::string& fileName)
{
    const std::string name = ExtractFileName(fileName);
    for (const auto& schema : xmlSchemas_)
        if (schema->XmlSchemaName == name)
            return;
    const std::string path = MapPath(fileName);
    if (!FileExists(path) || DirectoryExists(path))
        return;

    std::shared_ptr<const TqvtXmlSchema> schema = xsdcache::SchemaDocument(path, name);
    const TqvtXmlSchema* loaded = schema.get();
    xmlSchemas_.Add(std::move(schema));

    // Includes and imports are followed only inside the schema's own folder.
    for (const std::string& location : loaded->ImportsAndIncludes()) {
        const std::string resolved = ResolveSchemaLocation(path, location);
        if (!resolved.empty())
            LoadSchemas(resolved);
    }
}

XmlNode TqvtCTeCustomXsdDataset::XpathsGetReferenceNode(const std::string& qualifiedName, const std::string& path)
{
    const std::string ns = currentXmlSchema_->NamespaceByPrefix(GetPrefix(qualifiedName));
    const std::string local = GetRefName(qualifiedName);
    for (const auto& schema : xmlSchemas_) {
        if (schema->TargetNamespace() != ns)
            continue;
        for (const char* kind : {"simpleType", "complexType", "element"}) {
            if (XmlNode found = schema->FindGlobal(kind, local)) {
                if (std::find(walking_.begin(), walking_.end(), found.Raw()) != walking_.end())
                    throw EqvtXSDException(
                        "Referência \"%s\" recursiva no Schema XML: o tipo já está sendo percorrido no caminho \"%s\".",
                        {qualifiedName, path});
                currentXmlSchema_ = schema.get();
                return found;
            }
        }
    }
    throw EqvtXSDException("Referência \"%s\" não encontrada", {qualifiedName});
}

void TqvtCTeCustomXsdDataset::ParseResolved(const std::string& qualifiedName, const std::string& name,
                                            const std::string& path)
{
    const TqvtXmlSchema* const saved = currentXmlSchema_;
    const XmlNode resolved = XpathsGetReferenceNode(qualifiedName, path);
    walking_.push_back(resolved.Raw());
    ParseNode(resolved, name, path);
    walking_.pop_back();
    currentXmlSchema_ = saved;
}

void TqvtCTeCustomXsdDataset::ParseNode(const XmlNode& node, const std::string& name, const std::string& path)
{
    if (!node || endParsing_ || node.NodeType() != XmlNodeType::Element)
        return;
    switch (XsdDeclarationIndex(node.LocalName())) {
    case 0: // simpleType
        ParseSimpleType(node, name, path);
        break;
    case 1: // complexType
    case 2: // sequence
    case 3: // choice
    case 4: // all
    case 7: // complexContent
        ParseChildren(node, "", path);
        break;
    case 5:
        ParseElement(node, path);
        break;
    case 6:
        ParseAttribute(node, path);
        break;
    case 8:
        ParseExtension(node, name, path);
        break;
    default:
        break; // annotations, simpleContent, groups, any: nothing to build
    }
}

void TqvtCTeCustomXsdDataset::ParseChildren(const XmlNode& node, const std::string& name, const std::string& path)
{
    for (XmlNode child = node.FirstChild(); child; child = child.NextSibling())
        ParseNode(child, name, path);
}

void TqvtCTeCustomXsdDataset::ParseSimpleType(const XmlNode& node, const std::string& name, const std::string& path)
{
    for (XmlNode child = node.FirstChild(); child; child = child.NextSibling()) {
        if (child.NodeType() != XmlNodeType::Element)
            continue;
        const std::string kind = child.LocalName();
        if (kind == "restriction" && child.HasAttribute("base")) {
            const std::string base = child.GetAttribute("base");
            if (IsXsdSimpleType(base))
                CreateField(name, base, path);
            else
                ParseResolved(base, name, path);
        } else if (kind == "union") {
            CreateField(name, XSDSIMPLETYPES[0], path);
            break;
        }
    }
}

void TqvtCTeCustomXsdDataset::ParseElement(const XmlNode& node, const std::string& path)
{
    const std::string name = node.GetAttribute("name");
    if (ignoredXPaths_.IndexOf(AddPath(path, name)) >= 0)
        return;
    OutputDebug("ElementName: " + name);

    std::string parentPath = path;
    std::string elementPath;
    if (node.HasAttribute("type")) {
        const std::string type = node.GetAttribute("type");
        OutputDebug("TypeName: " + type);
        const bool opened = OpenDatasetIfNeeded(node, name, parentPath);
        elementPath = AddPath(parentPath, name);
        if (IsXsdSimpleType(type)) {
            CreateField(name, type, elementPath);
        } else {
            const bool setsPrefix = currentNsPrefix_.empty();
            if (setsPrefix)
                currentNsPrefix_ = GetPrefix(type);
            ParseResolved(type, name, elementPath);
            if (setsPrefix)
                currentNsPrefix_.clear();
        }
        CloseDatasetIfOpened(opened, name);
    } else if (node.HasAttribute("ref")) {
        const std::string ref = node.GetAttribute("ref");
        OutputDebug("RefName: " + ref);
        elementPath = AddPath(parentPath, name);
        ParseResolved(ref, name, elementPath);
    } else {
        const bool opened = OpenDatasetIfNeeded(node, name, parentPath);
        elementPath = AddPath(parentPath, name);
        if (IsAnyTypeElement(node))
            CreateField(name, "", elementPath);
        else
            ParseChildren(node, name, elementPath);
        CloseDatasetIfOpened(opened, name);
    }

    if (name.empty() || !dsPrincipal_ || endParsing_)
        return;
    if (IsQualifiedElement(name)) {
        RelateNodeToNsPrefix(name, currentNsPrefix_);
        RelateXPathToNamespace(elementPath, currentXmlSchema_->TargetNamespace());
    }
    if (dsPrincipal_->Active())
        endParsing_ = true;
}

void TqvtCTeCustomXsdDataset::ParseAttribute(const XmlNode& node, const std::string& path)
{
    const std::string name = node.GetAttribute("name");
    const std::string attributePath = path + "/@" + name;
    OutputDebug("AttributeName: " + name);
    if (node.HasAttribute("type")) {
        const std::string type = node.GetAttribute("type");
        if (IsXsdSimpleType(type))
            CreateField(name, type, attributePath);
        else
            ParseResolved(type, name, attributePath);
    } else {
        ParseChildren(node, name, attributePath);
    }
}

void TqvtCTeCustomXsdDataset::ParseExtension(const XmlNode& node, const std::string& name, const std::string& path)
{
    if (!node.HasAttribute("base"))
        return;
    ParseResolved(node.GetAttribute("base"), name, path);
    ParseChildren(node, "", path);
}

bool TqvtCTeCustomXsdDataset::NeedCreateNewDataset(const XmlNode& node) const
{
    if (!startNode_.empty())
        return node.GetAttribute("name") == startNode_;
    if (!dsPrincipal_ || !node.HasAttribute("maxOccurs"))
        return false;
    const std::string maxOccurs = node.GetAttribute("maxOccurs");
    return maxOccurs == "unbounded" || StrToIntDef(maxOccurs, 1) > 1;
}

bool TqvtCTeCustomXsdDataset::IsAnyTypeElement(const XmlNode& node) const
{
    for (XmlNode child = node.FirstChild(); child; child = child.NextSibling())
        if (child.NodeType() == XmlNodeType::Element && XsdDeclarationIndex(child.LocalName()) >= 0)
            return false;
    return true;
}

bool TqvtCTeCustomXsdDataset::IsQualifiedElement(const std::string& name) const
{
    const TqvtXmlSchema* main = xmlSchemas_.Items(0);
    return main->ElementFormDefault() == fdtQualified || static_cast<bool>(main->FindGlobal("element", name));
}

bool TqvtCTeCustomXsdDataset::OpenDatasetIfNeeded(const XmlNode& node, const std::string& name, std::string& path)
{
    if (!NeedCreateNewDataset(node))
        return false;
    openStack_.push_back({ownerDataset_, currentDataset_});
    if (!startNode_.empty()) {
        // The start element: the principal dataset, whose paths begin with
        // its own name.
        CreateNewDataset(name, "");
        dsPrincipal_ = dataSetList_->Items(0);
        ownerDataset_ = dsPrincipal_;
        startNode_.clear();
        xpathStartNode_ = path;
        path.clear();
    } else {
        CreateField(name, "FieldLink", AddPath(path, name));
        ++logLevel_;
        CreateNewDataset(name, AddPath(path, name));
    }
    return true;
}

void TqvtCTeCustomXsdDataset::CloseDatasetIfOpened(bool opened, const std::string& name)
{
    if (!opened)
        return;
    CloseNewDataset(name);
    ownerDataset_ = openStack_.back().owner;
    currentDataset_ = openStack_.back().current;
    openStack_.pop_back();
    if (logLevel_ > 0)
        --logLevel_;
}

void TqvtCTeCustomXsdDataset::CreateNewDataset(const std::string& name, const std::string& xpath)
{
    auto dataSet = std::make_unique<TQvtXSDClientDataSetCTe>(nullptr);
    dataSet->SetName(name);
    dataSet->SetXPath(xpath);
    currentDataset_ = dataSet.get();
    dataSetList_->Add(dataSet.release());
    AddLog("NOVO DATASET - nome: " + name + ", xpath: " + xpath);

    CreateField("HANDLE", "HandleField", "");
    if (!xpath.empty()) {
        const std::string link = "HANDLE_" + ownerDataset_->Name();
        CreateField(link, "HandleField", xpath);
        currentDataset_->SetMasterSource(ownerDataset_->DataSource());
        currentDataset_->SetIndexFieldNames(link);
        currentDataset_->SetMasterFields("HANDLE");
    }
    ownerDataset_ = currentDataset_;
}

void TqvtCTeCustomXsdDataset::CloseNewDataset(const std::string& name)
{
    AddLog("FIM DO DATASET " + name);
    if (beforeCreateNewDataSet_)
        beforeCreateNewDataSet_(currentDataset_);
    currentDataset_->CreateDataSet();
}

void TqvtCTeCustomXsdDataset::CreateField(const std::string& name, const std::string& kind, const std::string& xpath)
{
    if (!currentDataset_)
        return;
    std::unique_ptr<TField> field;
    std::string fieldName = name;
    if (kind == "FieldLink") {
        field = std::make_unique<TQvtFieldLink>(nullptr);
    } else if (kind == "HandleField") {
        auto handle = std::make_unique<TQvtHandleField>(nullptr);
        handle->SetDataSetLink(xpath.empty() ? currentDataset_ : ownerDataset_);
        field = std::move(handle);
    } else {
        fieldName = "Campo" + std::to_string(currentDataset_->FieldCount() + 1);
        if (!xpath.empty() && !mapping_.IsEmpty()) {
            const std::string mapped =
                mapping_.FindFieldNameByXpath(dsPrincipal_->Name(), AddPath(xpathStartNode_, xpath));
            if (!mapped.empty())
                fieldName = mapped;
        }
        field = std::make_unique<TQvtXSDStringField>(nullptr);
        field->SetSize(LowerCase(fieldName).find("valoralterado_5") != std::string::npos ? 500 : 255);
        field->SetDisplayWidth(20);
    }
    field->SetName(fieldName);
    field->SetFieldName(fieldName);
    field->SetDisplayLabel(name);
    XsdFieldOf(field.get()).GetXPath().Add(xpath);
    // The dataset takes the field: it is freed with the dataset.
    currentDataset_->InsertComponent(field.get());
    field.release()->SetDataSet(currentDataset_);
    AddLog("Create Field - nome: " + fieldName + ", tipo: " + kind + ", xpath: " + xpath + ", prefix: " +
           currentNsPrefix_);
}

// --- namespace bookkeeping --------------------------------------------------

void TqvtCTeCustomXsdDataset::RelateNodeToNsPrefix(const std::string& aNodeName, const std::string& aNsPrefix)
{
    if (!currentXmlSchema_ || currentXmlSchema_->TargetNamespace().empty())
        return;
    nsPrefixes_[LowerKey(aNodeName)] = (aNsPrefix.empty() ? std::string("default") : aNsPrefix) + ":";
}

void TqvtCTeCustomXsdDataset::RelateXPathToNamespace(const std::string& aXPath, const std::string& aNamespace)
{
    // Elements of a schema without a target namespace are written without one.
    if (aNamespace.empty())
        return;
    xpathsNamespaces_[LowerKey(aXPath)] = aNamespace;
    const std::string prefix = xmlSchemas_.Items(0)->PrefixOfNamespace(aNamespace);
    usedNamespaces_.SetValues(prefix, "\"" + aNamespace + "\"");
}

std::string TqvtCTeCustomXsdDataset::GetXPathNamespace(const std::string& aXPath) const
{
    auto it = xpathsNamespaces_.find(LowerKey(aXPath));
    return it == xpathsNamespaces_.end() ? std::string() : it->second;
}

std::string TqvtCTeCustomXsdDataset::GetXPathNodePrefix(const std::string& aXPath, bool BlankIfDefault) const
{
    const std::string ns = GetXPathNamespace(aXPath);
    if (ns.empty())
        return {};
    std::string prefix = xmlSchemas_.Items(0)->PrefixOfNamespace(ns);
    if (const size_t at = prefix.find("xmlns"); at != std::string::npos)
        prefix.erase(at, 5);
    if (const size_t at = prefix.find(':'); at != std::string::npos)
        prefix.erase(at, 1);
    if (!prefix.empty())
        return prefix + ":";
    return BlankIfDefault ? std::string() : std::string("default:");
}

// ===========================================================================
// TqvtConvertFactory: the writer

TqvtConvertFactory::TqvtConvertFactory(TqvtCTeCustomXsdDataset* aCustomXsdDataset)
    : customXsdDataSet_(aCustomXsdDataset)
{
}

TqvtConvertFactory::~TqvtConvertFactory() = default;

std::unique_ptr<TqvtConvertFactory> TqvtConvertFactory::GetActionFactory(TqvtFileType aType,
                                                                         TqvtCTeCustomXsdDataset* aCustomXsdDataset)
{
    switch (aType) {
    case ftTx2:
        return std::make_unique<TQvtConvertTx2ToDataSet>(aCustomXsdDataset);
    case ftXml:
        return std::make_unique<TQvtConvertXMLToDataSet>(aCustomXsdDataset);
    default:
        return nullptr;
    }
}

void TqvtConvertFactory::CheckXsdDs(const TqvtCTeCustomXsdDataset* aTree, const std::string& aName) const
{
    if (!aTree)
        throw EqvtXSDException("Lista de datasets não está criada ou atribuída.");
    if (!aTree->DataSetsGerados())
        throw EqvtXSDException("Datasets não foram gerados.");
    if (aTree->DataSetList().Count() == 0)
        throw EqvtXSDException("Não há datasets na lista.");
    if (aName.empty() || aTree->IgnoreUnknownElements())
        return;
    for (const TQvtXSDClientDataSetCTe* dataSet : aTree->DataSetList())
        if (SameText(dataSet->Name(), aName) || SameText(dataSet->XPath(), aName))
            return;
    throw EqvtXSDException("DataSet \"%s\" não encontrado na lista.", {aName});
}

void TqvtConvertFactory::FeedMaps()
{
    const TqvtCTeCustomXsdDataset* tree = customXsdDataSet_;
    if (!tree || tree->MappingFileName().empty())
        return;
    mapping_.LoadMapping(tree->MappingFileName());
    comandsList_.Clear();
    for (const std::string& line : mapping_.ReadSectionValues("comandos"))
        comandsList_.Add(LowerCase(line));
    fieldsList_.Clear();
    if (tree->DsPrincipal())
        for (const std::string& line : mapping_.ReadSectionValues(tree->DsPrincipal()->Name()))
            fieldsList_.Add(LowerCase(line));
}

void TqvtConvertFactory::CheckBeforeReadRecord(TQvtXSDClientDataSetCTe* dataSet)
{
    if (customXsdDataSet_->OnBeforeReadRecord()) {
        customXsdDataSet_->OnBeforeReadRecord()(dataSet);
        return;
    }
    for (const auto& info : dataSet->XsdFields())
        if (!info.isHandle && !info.isLink)
            XsdFieldOf(info).SetGenerateFieldInXML(true);
}

void TqvtConvertFactory::CheckBeforeGenerateNode(TField* field, int& index)
{
    const int count = XsdFieldOf(field).GetXPath().Count();
    const auto& handler = customXsdDataSet_->OnBeforeGenerateNode();
    if (!handler) {
        if (count > 1)
            throw EqvtXSDException("Campo \"%s\" possui mais de um XPath.", {field->FieldName()});
        return;
    }
    handler(field, index);
    if (index == -1)
        throw EqvtXSDException("XPath não escolhido para o campo \"%s\".", {field->FieldName()});
    if (index < 0 || index >= count)
        throw EqvtXSDException("XPath escolhido para o campo \"%s\" inexistente.", {field->FieldName()});
}

// The state of one GeraXMLEnvio: the document being built and the prefixes
// its paths are looked up with.
struct TqvtConvertFactory::Writer {
    TqvtConvertFactory& owner;
    TqvtCTeCustomXsdDataset& tree;
    XmlDocument document;
    XmlNode root;
    std::unordered_map<std::string, std::string> selectionNamespaces; // prefix -> namespace

    [[noreturn]] static void UnknownError() { throw EqvtXSDException("Erro desconhecido na geração do XML"); }

    // A location step read as XPath reads it: "p:name", "p:name[3]" (the
    // n-th child element of that name in the namespace bound to the
    // prefix, none without prefix) or "@attr".
    struct Query {
        bool isAttribute = false;
        std::string name; // local name, or the attribute's name
        std::string ns;
        int position = 1;
    };

    Query ReadQuery(const std::string& step) const
    {
        Query query;
        if (IsAttributeStep(step)) {
            query.isAttribute = true;
            query.name = step.substr(1);
            return query;
        }
        std::string test = step;
        if (const size_t bracket = test.find('['); bracket != std::string::npos) {
            query.position = static_cast<int>(StrToInt(test.substr(bracket + 1, test.size() - bracket - 2)));
            test.erase(bracket);
        }
        if (const size_t colon = test.find(':'); colon != std::string::npos) {
            auto it = selectionNamespaces.find(test.substr(0, colon));
            if (it == selectionNamespaces.end())
                throw EXmlXPathError(Format("Reference to undeclared namespace prefix: '%s'.", {test.substr(0, colon)}));
            query.ns = it->second;
            test.erase(0, colon + 1);
        }
        query.name = std::move(test);
        return query;
    }

    // The node a query finds from `context` (the document's own node for
    // step 0, whose only child is the root); null when none. `matches`
    // counts the child elements that match when the position is not reached.
    XmlNode Find(const XmlNode& context, bool fromDocument, const Query& query, int& matches) const
    {
        matches = 0;
        if (query.isAttribute)
            return context.HasAttribute(query.name) ? context.GetAttributeNode(query.name) : XmlNode();
        if (fromDocument)
            return (query.position == 1 && IsElementNamed(root, query.name, query.ns)) ? root : XmlNode();
        for (XmlNode child = context.FirstChild(); child; child = child.NextSibling())
            if (IsElementNamed(child, query.name, query.ns) && ++matches == query.position)
                return child;
        return {};
    }

    // What one step of an element path needs, worked out once per path and
    // document: the path so far and, from it, the query prefix ("default:",
    // "ds:" or empty), the namespace and the name of an element made there.
    struct PathStep {
        std::string step;
        std::string plainSoFar;
        std::string queryPrefix;
        std::string ns;
        std::string name;
        Query query; // of queryPrefix + step, for a step without a position
    };
    std::unordered_map<std::string, std::vector<PathStep>> plans; // plain path -> its steps

    const std::vector<PathStep>& PlanOf(const std::string& plainPath)
    {
        auto found = plans.find(plainPath);
        if (found != plans.end())
            return found->second;
        std::vector<PathStep> steps;
        std::string plainSoFar;
        for (const std::string& step : SplitPath(plainPath)) {
            plainSoFar = steps.empty() ? step : plainSoFar + "/" + step;
            PathStep planned{step, plainSoFar, {}, {}, step, {}};
            if (!IsAttributeStep(step)) {
                planned.queryPrefix = tree.GetXPathNodePrefix(plainSoFar, false);
                planned.ns = tree.GetXPathNamespace(plainSoFar);
                if (tree.UseNamespacePrefixes())
                    planned.name = tree.GetXPathNodePrefix(plainSoFar, true) + step;
            }
            steps.push_back(std::move(planned));
        }
        // Queries are read last: an undeclared prefix fails only where it is walked.
        for (PathStep& planned : steps) {
            try {
                planned.query = ReadQuery(planned.queryPrefix + planned.step);
            } catch (const Exception&) {
                planned.query.position = -1; // read again, and fail, when walked
            }
        }
        return plans.emplace(plainPath, std::move(steps)).first->second;
    }

    // One record being written: its positional path ("enviCTe/CTe[2]/...")
    // split into steps, with where each step ends in the path.
    struct Record {
        std::string path;
        std::vector<std::string> steps;
        std::vector<size_t> ends;
    };

    static Record RecordOf(std::string positionalPath)
    {
        Record record{std::move(positionalPath), {}, {}};
        if (record.path.empty())
            return record;
        record.steps = SplitPath(record.path);
        for (size_t i = 0, end = 0; i < record.steps.size(); ++i) {
            end += record.steps[i].size() + (i == 0 ? 0 : 1);
            record.ends.push_back(end);
        }
        return record;
    }

    // The element of the last record written at each depth (by its step
    // count), under its positional path. Records are written depth first,
    // so the records above the one being written are found here, and a path
    // resumes from them instead of counting its way down from the root past
    // every earlier sibling (which made a large batch cost its square).
    struct RecordElement {
        std::string path;
        XmlNode node;
    };
    std::vector<RecordElement> records;

    std::string PositionalPath(TQvtXSDClientDataSetCTe* dataSet) const
    {
        std::string path = Format("%s[%d]", {dataSet->XPath(), dataSet->RecNo()});
        TDataSource* masterSource = dataSet->MasterSource();
        if (!masterSource || !masterSource->DataSet())
            return path;
        auto* master = dynamic_cast<TQvtXSDClientDataSetCTe*>(masterSource->DataSet());
        if (!master || master->XPath().empty())
            return path;
        return PositionalPath(master) + StringReplaceAll(path, master->XPath(), "");
    }

    // Writes a field's value at its path below the current record of
    // `dataSet`: the elements on the way are found, or made where missing,
    // as an XPath of the path with the record's positions would find them.
    void WriteField(TQvtXSDClientDataSetCTe* dataSet, const Record& record, const std::string& fieldXPath, TField* field)
    {
        // A value is plain text as a TX2 file or a host writes it: entity
        // references already in it ("&amp;" of a stored file) stand for
        // their characters instead of being escaped a second time.
        const std::string value = PlainTextValue(field->AsString());
        if (!IsXmlText(value))
            throw EqvtXSDException("O campo \"%s\" contém caracteres que não podem ser gravados em XML.",
                                   {field->FieldName()});
        const std::string& dataSetXPath = dataSet->XPath();
        if (dataSetXPath.empty()) {
            // The principal's paths have no positions: the plan is the path.
            WalkPath(PlanOf(fieldXPath), record, 0, value);
            return;
        }
        // The path below the record: the field's path less the dataset's.
        const std::string below = StringReplaceAll(fieldXPath, dataSetXPath, "");
        const std::string plainPath = dataSetXPath + below;
        if (!below.empty() && below[0] != '/') {
            // A field path that does not continue the dataset's runs into the
            // record's last step: it is split and walked whole.
            const std::string positional = record.path + below;
            if (StepCount(positional) != StepCount(plainPath))
                UnknownError();
            const std::vector<PathStep>& plain = PlanOf(plainPath);
            const std::vector<std::string> steps = SplitPath(positional);
            XmlNode previous;
            for (size_t i = 0; i < steps.size(); ++i)
                previous = WalkStep(previous, i == 0, QueryOf(steps[i], plain[i]), plain[i], i + 1 == steps.size(),
                                    steps[i], value);
            return;
        }
        // The record's steps, then the plan's below them.
        if (record.steps.size() != StepCount(dataSetXPath))
            UnknownError();
        WalkPath(PlanOf(plainPath), record, record.steps.size(), value);
    }

    static size_t StepCount(const std::string& path)
    {
        return static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
    }
    static bool IsAttributeStep(const std::string& step) { return !step.empty() && step[0] == '@'; }

    // The query of a step: the plan's, unless the step has a position (or
    // is not the plan's step, or its prefix could not be read ahead).
    Query QueryOf(const std::string& step, const PathStep& plain) const
    {
        if (step.find('[') == std::string::npos && plain.query.position >= 0 && step == plain.step)
            return plain.query;
        return ReadQuery(IsAttributeStep(step) ? step : plain.queryPrefix + step);
    }

    // Walks a path whose first `recordSteps` steps are the record's (with
    // their positions) and the others the plan's, from the deepest record
    // element on the way already found.
    void WalkPath(const std::vector<PathStep>& plain, const Record& record, size_t recordSteps, const std::string& value)
    {
        XmlNode previous;
        size_t first = 0;
        for (size_t i = std::min(records.size(), recordSteps); i-- > 0;) {
            const RecordElement& found = records[i];
            if (found.node && std::string_view(record.path).substr(0, record.ends[i]) == found.path) {
                previous = found.node;
                first = i + 1;
                break;
            }
        }
        for (size_t i = first; i < plain.size(); ++i) {
            const std::string& step = i < recordSteps ? record.steps[i] : plain[i].step;
            previous = WalkStep(previous, i == 0, QueryOf(step, plain[i]), plain[i], i + 1 == plain.size(), step, value);
            if (i < recordSteps && step.find('[') != std::string::npos) {
                if (records.size() <= i)
                    records.resize(i + 1);
                records[i] = {record.path.substr(0, record.ends[i]), previous};
            }
        }
    }

    // One step of a field's path from `previous`: the node found, else the
    // one made (the value goes into the last element, or the attribute).
    XmlNode WalkStep(const XmlNode& previous, bool fromDocument, const Query& query, const PathStep& plain,
                     bool last, const std::string& step, const std::string& value)
    {
        int matches = 0;
        if (XmlNode node = Find(previous, fromDocument, query, matches))
            return node;
        XmlNode parent = fromDocument ? root : previous;
        if (!parent)
            UnknownError();
        XmlNode node;
        if (query.isAttribute) {
            parent.SetAttribute(step.substr(1), value);
            node = Find(previous, fromDocument, query, matches);
        } else {
            XmlNode element = document.CreateElement(plain.name, plain.ns);
            if (last)
                element.SetText(value);
            const XmlNode appended = parent.AppendChild(element);
            if (tree.UseNamespacePrefixes() && !plain.ns.empty())
                root.SetAttribute(tree.XmlSchemas().Items(0)->PrefixOfNamespace(plain.ns), plain.ns);
            // The new element comes last among its parent's children: it is
            // the one sought when it matches and the earlier matches were one
            // short of the position (the document's own node has only the root).
            if (fromDocument)
                node = Find(previous, fromDocument, query, matches);
            else if (IsElementNamed(appended, query.name, query.ns) && matches + 1 == query.position)
                node = appended;
        }
        if (!node)
            UnknownError();
        return node;
    }

    void WriteDataSet(TQvtXSDClientDataSetCTe* dataSet)
    {
        if (!dataSet)
            throw EqvtXSDException("DataSet deve estar instanciado.");
        for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
            owner.CheckBeforeReadRecord(dataSet);
            const Record record = RecordOf(dataSet->XPath().empty() ? std::string() : PositionalPath(dataSet));
            // A handler may change the fields' XPaths: take the facts per record.
            const std::vector<TQvtXSDClientDataSetCTe::XsdFieldInfo> fields = dataSet->XsdFields();
            for (const auto& info : fields) {
                if (info.isHandle)
                    continue;
                TField* field = info.field;
                IqvtXSDField& xsd = XsdFieldOf(info);
                const TStringList& xpaths = xsd.GetXPath();
                if (xpaths.Count() == 0 || (xpaths.Count() == 1 && xpaths.Strings(0).empty()))
                    throw EqvtXSDException("XPath para o campo \"%s\" está vazio.", {field->FieldName()});
                if (info.isLink) {
                    WriteDataSet(tree.GetDataSetByXPath(xpaths.Strings(xpaths.Count() - 1)));
                } else if (xsd.GetGenerateFieldInXML()) {
                    int chosen = 0;
                    owner.CheckBeforeGenerateNode(field, chosen);
                    WriteField(dataSet, record, xpaths.Strings(chosen), field);
                }
            }
        }
    }
};

std::string TqvtConvertFactory::GeraXMLEnvio()
{
    TqvtCTeCustomXsdDataset* tree = customXsdDataSet_;
    CheckXsdDs(tree);
    TQvtXSDClientDataSetCTe* principal = tree->DataSetList().Items(0);
    const std::string rootName = principal->Name();
    const std::string ns = tree->GetXPathNamespace(rootName);

    std::string prefix;
    std::string declaration;
    if (tree->UseNamespacePrefixes()) {
        prefix = tree->GetXPathNodePrefix(rootName, false);
        if (!ns.empty())
            declaration = Format(" %s=\"%s\"", {tree->XmlSchemas().Items(0)->PrefixOfNamespace(ns), ns});
    } else {
        declaration = Format(" xmlns=\"%s\"", {ns});
    }
    if (Trim(declaration) == "xmlns=\"\"")
        declaration.clear();

    Writer writer{*this, *tree, {}, {}, {}, {}, {}};
    writer.document.LoadXMLOrThrow(Format("<%s%s%s/>", {prefix, rootName, declaration}));
    writer.root = writer.document.DocumentElement();

    for (int i = 0; i < tree->UsedNamespaces().Count(); ++i) {
        std::string name = tree->UsedNamespaces().Names(i);
        const std::string value = StringReplaceAll(tree->UsedNamespaces().ValueFromIndex(i), "\"", "");
        if (name == "xmlns")
            name = "xmlns:default";
        if (name.rfind("xmlns:", 0) == 0)
            writer.selectionNamespaces[name.substr(6)] = value;
    }

    const TStringList& attributes = tree->RootAttributes();
    for (int i = 0; i < attributes.Count(); ++i) {
        const std::string name = attributes.Names(i);
        if (!name.empty())
            writer.root.SetAttribute(name, PlainTextValue(StringReplaceAll(attributes.ValueFromIndex(i), "\"", "")));
    }

    writer.WriteDataSet(principal);
    return tree->XMLHeader() + writer.document.Xml(false);
}

// ===========================================================================
// TQvtConvertXMLToDataSet

TQvtConvertXMLToDataSet::TQvtConvertXMLToDataSet(TqvtCTeCustomXsdDataset* aCustomXsdDataset)
    : TqvtConvertFactory(aCustomXsdDataset)
{
}

void TQvtConvertXMLToDataSet::Load(const std::string& text)
{
    xml_ = XmlDocument();
    // No text leaves the document empty; reading it then fails with its own message.
    if (!text.empty())
        xml_.LoadXMLOrThrow(text);
}

void TQvtConvertXMLToDataSet::SetFileName(const std::string& value)
{
    TqvtConvertFactory::SetFileName(value);
    if (!value.empty())
        Load(ReadTextFile(AbsoluteFromStartup(value)));
}

void TQvtConvertXMLToDataSet::SetFileContent(const std::string& value)
{
    TqvtConvertFactory::SetFileContent(value);
    Load(value);
}

bool TQvtConvertXMLToDataSet::NodeFolha(const XmlNode& node)
{
    const XmlNode first = node.FirstChild();
    if (!first || first.NextSibling())
        return false;
    const XmlNodeType type = first.NodeType();
    return type != XmlNodeType::Element && type != XmlNodeType::Attribute;
}

TQvtXSDClientDataSetCTe* TQvtConvertXMLToDataSet::DatasetNode(const std::string& name, const std::string& path) const
{
    for (TQvtXSDClientDataSetCTe* dataSet : GetCustomXsdDataSet()->DataSetList()) {
        if (dataSet->XPath().empty() ? dataSet->Name() == name : dataSet->XPath() == path)
            return dataSet;
    }
    return nullptr;
}

void TQvtConvertXMLToDataSet::PopulaDataSet()
{
    TqvtCTeCustomXsdDataset* tree = GetCustomXsdDataSet();
    if (tree->DataSetList().Count() == 0)
        throw EqvtXSDException("Dataset ainda não foi criado");
    if (xml_.IsEmpty())
        throw EqvtXSDException("XML está vazio.");
    const XmlNode root = xml_.DocumentElement();
    if (root.LocalName() != tree->DataSetList().Items(0)->Name())
        throw EqvtXSDEmptyParent("Estrutura do XML não corresponde à estrutura da lista de datasets gerada");
    dsAtual_ = nullptr;
    SetarCampos(root, root.LocalName());
}

namespace {

bool IsNamespaceDeclaration(const XmlNode& attribute)
{
    const std::string name = attribute.NodeName();
    return name == "xmlns" || name.rfind("xmlns:", 0) == 0;
}

} // namespace

void TQvtConvertXMLToDataSet::SetarCampos(const XmlNode& node, const std::string& path)
{
    const XmlNodeList attributes = node.Attributes();
    if (!node.HasChildNodes() && attributes.Empty())
        return;
    if (TQvtXSDClientDataSetCTe* dataSet = DatasetNode(node.LocalName(), path)) {
        TQvtXSDClientDataSetCTe* const saved = dsAtual_;
        dsAtual_ = dataSet;
        dataSet->Append();
        for (const XmlNode& attribute : attributes)
            if (!IsNamespaceDeclaration(attribute))
                if (TField* field = dataSet->FindFieldByXPath(path + "/@" + attribute.LocalName()))
                    field->SetAsString(attribute.Text());
        for (XmlNode child = node.FirstChild(); child; child = child.NextSibling()) {
            const XmlNodeType type = child.NodeType();
            if (type == XmlNodeType::Text || type == XmlNodeType::CData) {
                if (TField* field = dataSet->FindFieldByXPath(path))
                    field->SetAsString(node.Text());
            } else if (type == XmlNodeType::Element) {
                SetarCampos(child, path + "/" + child.LocalName());
            }
        }
        dataSet->Post();
        dsAtual_ = saved;
        return;
    }
    if (NodeFolha(node)) {
        if (dsAtual_)
            if (TField* field = dsAtual_->FindFieldByXPath(path))
                field->SetAsString(node.Text());
        return;
    }
    for (XmlNode child = node.FirstChild(); child; child = child.NextSibling())
        if (child.NodeType() == XmlNodeType::Element)
            SetarCampos(child, path + "/" + child.LocalName());
    if (!dsAtual_)
        return;
    for (const XmlNode& attribute : attributes)
        if (!IsNamespaceDeclaration(attribute))
            if (TField* field = dsAtual_->FindFieldByXPath(path + "/@" + attribute.LocalName()))
                field->SetAsString(attribute.Text());
}

// ===========================================================================
// TQvtConvertTx2ToDataSet

TQvtConvertTx2ToDataSet::TQvtConvertTx2ToDataSet(TqvtCTeCustomXsdDataset* aCustomXsdDataset)
    : TqvtConvertFactory(aCustomXsdDataset)
{
    FeedMaps();
}

void TQvtConvertTx2ToDataSet::SetFileName(const std::string& value)
{
    TqvtConvertFactory::SetFileName(value);
    txt2File_.Clear();
    if (!FileExists(value))
        throw EqvtXSDException("Arquivo %s não encontrado", {value});
    txt2File_.LoadFromFile(AbsoluteFromStartup(value));
}

void TQvtConvertTx2ToDataSet::SetFileContent(const std::string& value)
{
    TqvtConvertFactory::SetFileContent(value);
    txt2File_.SetText(value);
}

void TQvtConvertTx2ToDataSet::PopulaDataSet()
{
    TqvtCTeCustomXsdDataset* tree = GetCustomXsdDataSet();
    if (txt2File_.Count() == 0)
        throw EqvtXSDException("Arquivo Tx2 não atribuído.");
    if (tree->MappingFileName().empty())
        throw EqvtXSDException("Arquivo de mapeamento não atribuído.");

    // Selection: a dataset's position, -1 before any command, -2 after a
    // command whose dataset is unknown (its field lines are skipped).
    constexpr int kNoCommand = -1;
    constexpr int kUnknownDataSet = -2;
    int selection = kNoCommand;
    int line = 0;
    while (line < txt2File_.Count() && ComandsList().IndexOfValue(txt2File_.Strings(line)) < 0)
        ++line;
    if (line == txt2File_.Count())
        throw EqvtXSDException("Nenhuma linha de comando encontrada no arquivo Tx2.");

    for (; line < txt2File_.Count(); ++line) {
        const std::string& text = txt2File_.Strings(line);
        try {
            if (Trim(text).empty())
                continue;
            const int command = ComandsList().IndexOfValue(text);
            if (command >= 0) {
                selection = SetDataSetCommand(command);
                continue;
            }
            const size_t eq = text.find('=');
            const std::string name = eq == std::string::npos ? std::string() : LowerCase(text.substr(0, eq));
            if (!name.empty() && FieldsList().IndexOfName(name) >= 0) {
                if (selection == kNoCommand)
                    throw EqvtXSDException("Campo não pode ser gravado sem atribuir um comando antes.");
                if (selection != kUnknownDataSet)
                    SetFieldValue(selection, text);
            } else if (!tree->IgnoreUnknownElements()) {
                throw EqvtXSDException("Linha inválida: %s\rLinha %d", {text, line + 1});
            }
        } catch (const EqvtXSDEmptyParent& e) {
            throw EqvtXSDTx2EmptyParent("Erro ao carregar o arquivo Tx2: \r\n" + e.Message());
        }
    }
}

int TQvtConvertTx2ToDataSet::SetDataSetCommand(int index)
{
    TqvtCTeCustomXsdDataset* tree = GetCustomXsdDataSet();
    const std::string key = ComandsList().Names(index);
    const std::string dataSetName = key.substr(0, key.find('.'));
    const std::string operation = StringReplaceAll(key, dataSetName + ".", "");
    CheckXsdDs(tree, dataSetName);
    const TqvtXsdDatasetList& list = tree->DataSetList();
    for (int i = 0; i < list.Count(); ++i) {
        TQvtXSDClientDataSetCTe* dataSet = list.Items(i);
        if (!SameText(dataSet->Name(), dataSetName) && !SameText(dataSet->XPath(), dataSetName))
            continue;
        if (operation == "insert")
            dataSet->Append();
        else if (operation == "post")
            dataSet->Post();
        return i;
    }
    return -2;
}

void TQvtConvertTx2ToDataSet::SetFieldValue(int dataSetIndex, const std::string& line)
{
    TqvtCTeCustomXsdDataset* tree = GetCustomXsdDataSet();
    CheckXsdDs(tree);
    const size_t eq = line.find('=');
    const std::string name = Trim(line.substr(0, eq));
    // The value is everything after the first "=", other "=" included.
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    TQvtXSDClientDataSetCTe* dataSet = tree->DataSetList().Items(dataSetIndex);
    TField* field = dataSet->FindField(name);
    if (!field)
        throw EqvtXSDException("Campo \"%s\" não encontrado no DataSet \"%s\" (xPath %s).",
                               {name, dataSet->Name(), dataSet->XPath()});
    field->SetAsString(value);
}

} // namespace qvt
