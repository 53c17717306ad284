/*
 * Builds a tree of client datasets from XSD schemas and moves data between that tree and XML or
 * TX2 text. CreateXsdDataSet loads the main schema and every schema it includes or imports, then
 * walks from a global element declaration through ParseNode and its helpers. Along the walk,
 * repeating elements open nested datasets linked to their owner by HANDLE fields, and simple
 * content becomes string fields that record their XPath. The recursive calls share the current and
 * owner dataset, the current schema, the walking_ stack and openStack_. The datasets must be built
 * before anything is written or converted. Writing goes through TqvtXsdXmlWriter from the first
 * dataset down, and the converters fill rows from an XML document walked by path or from TX2
 * command and field lines named by a mapping file.
 */
#include "dataentry/qvtCTeXsdCustomDataset.h"

#include "dataentry/qvtCTeXsdFileCache.h"
#include "dataentry/qvtCTeXsdXmlWriter.h"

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

// Every key of the namespace maps goes through this one function, so stores and lookups agree on
// case.
std::string LowerKey(const std::string& text)
{
    return LowerCase(text);
}

} // namespace

// ===========================================================================
// TqvtCTeCustomXsdDataset

TqvtCTeCustomXsdDataset::TqvtCTeCustomXsdDataset(TComponent* owner)
    : TComponent(owner), dataSetList_(std::make_unique<TqvtXsdDatasetList>())
{
}

// The list is emptied before the unique_ptr destroys the list object itself with the component.
TqvtCTeCustomXsdDataset::~TqvtCTeCustomXsdDataset()
{
    dataSetList_->Clear();
}

// Joins two path parts with "/", dropping the separator when either part is empty: ("a","b") gives
// "a/b", ("","b") gives "b" and ("a","") gives "a".
std::string TqvtCTeCustomXsdDataset::AddPath(const std::string& a, const std::string& b)
{
    if (!a.empty() && !b.empty())
        return a + "/" + b;
    return a.empty() ? b : a;
}

// Returns the local part of a qualified name: "x:Tipo" gives "Tipo". A name without ":" comes back
// whole.
std::string TqvtCTeCustomXsdDataset::GetRefName(const std::string& name)
{
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Returns the part before the first ":", or empty when there is none: "x:Tipo" gives "x".
std::string TqvtCTeCustomXsdDataset::GetPrefix(const std::string& name)
{
    const size_t colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon);
}

// The result of CheckFile is stored, not the raw value. The schema itself is loaded only later, by
// CreateXsdDataSet.
void TqvtCTeCustomXsdDataset::SetXsdFile(const std::string& value)
{
    const std::string checked = TqvtXmlSchemaList::CheckFile(value);
    if (checked != xsdFile_)
        xsdFile_ = checked;
}

// A changed mapping file is loaded at once. Setting the same checked name again does not reload
// it.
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

// Joins the root attributes with ";", trims the result and strips every double quote that
// DelimitedText may have put around an item.
std::string TqvtCTeCustomXsdDataset::RootAttributesText() const
{
    TStringList joined;
    joined.Assign(rootAttributes_);
    joined.SetDelimiter(';');
    return StringReplaceAll(Trim(joined.DelimitedText()), "\"", "");
}

// Lines are kept only in debug mode. Each is indented with one tab per open nested dataset, and a
// negative level counts as zero: at level 2 the text gets two tabs.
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

// Puts every piece of build state back to its start, so a new or failed build keeps nothing from a
// previous one. writePlans_ is also dropped whenever the namespace maps change.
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
    writePlans_.reset();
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
    // Every build starts from nothing. The catch below resets again, so a failed build leaves no
    // datasets and DataSetsGerados stays false.
    Reset();
    endParsing_ = false;
    // ParseElement looks paths up in this list with IndexOf, which here ignores case.
    ignoredXPaths_.SetCaseSensitive(false);
    ignoredXPaths_.SetSorted(true);
    elementName_ = elementName;
    try {
        if (xsdFile_.empty())
            throw EqvtXSDException("Arquivo XSD não configurado.");
        if (!FileExists(MapPath(xsdFile_)))
            throw EqvtXSDFileNotFound("Arquivo de Schema XML não encontrado");
        LoadSchemas(xsdFile_);
        // LoadSchemas skips a missing path without raising, so an empty schema list is checked
        // here.
        if (xmlSchemas_.Count() == 0)
            throw EqvtXSDFileNotFound("Arquivo de Schema XML não encontrado");

        // Without a start node, the requested element itself is the start node.
        // NeedCreateNewDataset then matches it by name.
        if (startNode_.empty())
            startNode_ = elementName;
        xpathStartNode_.clear();
        dsPrincipal_ = nullptr;
        currentNsPrefix_.clear();
        // The first schema loaded is the file set in XsdFile. References move currentXmlSchema_ to
        // other schemas while those are walked.
        currentXmlSchema_ = xmlSchemas_.Items(0);

        // A different start node must be declared somewhere in one of the loaded schemas;
        // otherwise no element would ever open the principal dataset.
        if (startNode_ != elementName) {
            const bool declared = std::any_of(xmlSchemas_.begin(), xmlSchemas_.end(), [&](const auto& schema) {
                return static_cast<bool>(schema->FindElementAnywhere(startNode_));
            });
            if (!declared)
                throw EqvtXSDStartNodeNotFound("Nó de início \"%s\" não encontrado no Schema XML", {startNode_});
        }
        AddLog("HISTÓRICO DE GERAÇÃO DO DATASET:\r");

        // The root is searched for only among the main schema's global elements.
        const XmlNode declaration = currentXmlSchema_->FindGlobal("element", elementName);
        if (!declaration)
            throw EqvtXSDException("Nome do elemento \"%s\" não encontrado no Schema XML", {elementName});
        // With an empty name and path, ParseNode hands the declaration to ParseElement, which
        // builds the whole tree recursively.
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

// Loads a schema at most once per file name, not per path, so two files of the same name in
// different folders count as one. Then it recurses into the files that schema includes or imports.
// A missing path or a folder is skipped without error.
void TqvtCTeCustomXsdDataset::LoadSchemas(const std::string& fileName)
{
    const std::string name = ExtractFileName(fileName);
    for (const auto& schema : xmlSchemas_)
        if (schema->XmlSchemaName == name)
            return;
    const std::string path = MapPath(fileName);
    if (!FileExists(path) || DirectoryExists(path))
        return;

    // The parsed schema comes from the shared cache. The raw pointer stays usable because
    // xmlSchemas_ keeps a shared_ptr to it.
    std::shared_ptr<const TqvtXmlSchema> schema = xsdcache::SchemaDocument(path, name);
    const TqvtXmlSchema* loaded = schema.get();
    xmlSchemas_.Add(std::move(schema));

    // Includes and imports are followed only inside the schema's own folder.
    for (const std::string& location : loaded->ImportsAndIncludes()) {
        const std::string resolved = ResolveSchemaLocation(path, location);
        // An empty result means the location did not resolve, and it is skipped.
        if (!resolved.empty())
            LoadSchemas(resolved);
    }
}

// Maps the prefix to a namespace through the current schema's declarations. Each schema with that
// target namespace is then searched for a global simpleType, complexType or element of the local
// name, in that order. The found node's schema becomes current, so prefixes inside it resolve
// against its own declarations. A node already on walking_ contains itself along this path and
// would recurse endlessly, so it raises instead.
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

// Pushes the resolved node for the recursion check, then restores the schema so sibling
// declarations resolve against the schema they were written in. If ParseNode raises, the pop and
// restore are skipped; the Reset in CreateXsdDataSet clears both.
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

// Dispatches on XsdDeclarationIndex of the local name; the case labels and the handlers called
// show which declaration each number stands for. Once endParsing_ is set, every further call
// returns at once, which ends the walk.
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
        // The children carry their own names, so an empty name is passed down.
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

// A restriction on a built-in XSD type becomes a string field named after the enclosing element or
// attribute. A restriction on a named type is resolved and walked under the same name until a
// built-in base is reached. A union becomes one field of the first XSDSIMPLETYPES entry, and the
// remaining children are not read.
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

// Handles three forms: an element with a type, a ref to a global element, and an anonymous element
// with inline content. Only the typed and anonymous forms may open a nested dataset; a ref never
// does.
void TqvtCTeCustomXsdDataset::ParseElement(const XmlNode& node, const std::string& path)
{
    const std::string name = node.GetAttribute("name");
    // Ignored paths are checked before anything is built, so the element and everything beneath it
    // are skipped.
    if (ignoredXPaths_.IndexOf(AddPath(path, name)) >= 0)
        return;
    OutputDebug("ElementName: " + name);

    std::string parentPath = path;
    std::string elementPath;
    if (node.HasAttribute("type")) {
        const std::string type = node.GetAttribute("type");
        OutputDebug("TypeName: " + type);
        // parentPath is passed by reference. Opening the principal dataset clears it, so paths
        // below the start node begin with the start element's name.
        const bool opened = OpenDatasetIfNeeded(node, name, parentPath);
        elementPath = AddPath(parentPath, name);
        if (IsXsdSimpleType(type)) {
            CreateField(name, type, elementPath);
        } else {
            // Only the outermost named type sets the prefix. Nested types keep it, so the fields
            // below are related to the prefix of the first typed element on the path.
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
        // An element with no XSD declaration children becomes a single field. Its type is empty,
        // which CreateField turns into a string field.
        if (IsAnyTypeElement(node))
            CreateField(name, "", elementPath);
        else
            ParseChildren(node, name, elementPath);
        CloseDatasetIfOpened(opened, name);
    }

    // Namespace bookkeeping needs a name and the principal dataset, so elements walked before the
    // start node opened it are not recorded.
    if (name.empty() || !dsPrincipal_ || endParsing_)
        return;
    if (IsQualifiedElement(name)) {
        RelateNodeToNsPrefix(name, currentNsPrefix_);
        RelateXPathToNamespace(elementPath, currentXmlSchema_->TargetNamespace());
    }
    // Once the principal dataset is active, endParsing_ makes ParseNode return at once for every
    // remaining declaration.
    if (dsPrincipal_->Active())
        endParsing_ = true;
}

// An attribute becomes a field of the current dataset at path + "/@" + name, the same form
// SetarCampos uses to find it. An attribute never opens a dataset.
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

// The base type is walked before the extension's own children, so base fields come first in each
// dataset.
void TqvtCTeCustomXsdDataset::ParseExtension(const XmlNode& node, const std::string& name, const std::string& path)
{
    if (!node.HasAttribute("base"))
        return;
    ParseResolved(node.GetAttribute("base"), name, path);
    ParseChildren(node, "", path);
}

// While a start node is pending, only an element of that name opens a dataset, and that dataset is
// the principal one. After that, an element opens a nested dataset when it can repeat. maxOccurs
// "unbounded" or "3" qualifies; "1" does not, and neither does a non-number, which defaults to 1.
bool TqvtCTeCustomXsdDataset::NeedCreateNewDataset(const XmlNode& node) const
{
    if (!startNode_.empty())
        return node.GetAttribute("name") == startNode_;
    if (!dsPrincipal_ || !node.HasAttribute("maxOccurs"))
        return false;
    const std::string maxOccurs = node.GetAttribute("maxOccurs");
    return maxOccurs == "unbounded" || StrToIntDef(maxOccurs, 1) > 1;
}

// True when no element child has an XsdDeclarationIndex. An empty or text-only element declaration
// therefore counts.
bool TqvtCTeCustomXsdDataset::IsAnyTypeElement(const XmlNode& node) const
{
    for (XmlNode child = node.FirstChild(); child; child = child.NextSibling())
        if (child.NodeType() == XmlNodeType::Element && XsdDeclarationIndex(child.LocalName()) >= 0)
            return false;
    return true;
}

// An element is qualified when the main schema's elementFormDefault is qualified, or when the main
// schema declares a global element of that name; in XSD, global elements always carry the target
// namespace.
bool TqvtCTeCustomXsdDataset::IsQualifiedElement(const std::string& name) const
{
    const TqvtXmlSchema* main = xmlSchemas_.Items(0);
    return main->ElementFormDefault() == fdtQualified || static_cast<bool>(main->FindGlobal("element", name));
}

// Saves the owner and current dataset on openStack_ so CloseDatasetIfOpened can restore them. For
// the start element, it creates the principal dataset with no xpath, and therefore no master link,
// stores the path walked so far and clears the caller's path. For a repeating element, it first
// adds a link field to the enclosing dataset at the element's path, then creates a nested dataset
// with that xpath.
bool TqvtCTeCustomXsdDataset::OpenDatasetIfNeeded(const XmlNode& node, const std::string& name, std::string& path)
{
    if (!NeedCreateNewDataset(node))
        return false;
    openStack_.push_back({ownerDataset_, currentDataset_});
    if (!startNode_.empty()) {
        // The start element: the principal dataset, whose paths begin with
        // its own name.
        CreateNewDataset(name, "");
        // The principal is item 0 because it is the first dataset made: while startNode_ is set,
        // no other element opens one.
        dsPrincipal_ = dataSetList_->Items(0);
        ownerDataset_ = dsPrincipal_;
        // Clearing startNode_ hands every later element to the maxOccurs rule of
        // NeedCreateNewDataset.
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

// CloseNewDataset still needs the nested dataset as current, so it runs before owner and current
// are restored. The log indent raised for the nested dataset is lowered afterwards.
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

// Every dataset gets a HANDLE field. A nested one also gets HANDLE_<owner name> and is linked
// master-detail: it is indexed on that field and follows the owner's HANDLE through the owner's
// data source. For example, "item" under "pedido" gets HANDLE and HANDLE_pedido. The new dataset
// then becomes the owner of whatever opens inside it.
void TqvtCTeCustomXsdDataset::CreateNewDataset(const std::string& name, const std::string& xpath)
{
    auto dataSet = std::make_unique<TQvtXSDClientDataSetCTe>(nullptr);
    dataSet->SetName(name);
    dataSet->SetXPath(xpath);
    currentDataset_ = dataSet.get();
    // release hands the dataset to the list; currentDataset_ keeps pointing at it.
    dataSetList_->Add(dataSet.release());
    AddLog("NOVO DATASET - nome: " + name + ", xpath: " + xpath);

    CreateField("HANDLE", "HandleField", "");
    if (!xpath.empty()) {
        // ownerDataset_ is the enclosing dataset, set when the principal or an outer nested
        // dataset was opened.
        const std::string link = "HANDLE_" + ownerDataset_->Name();
        CreateField(link, "HandleField", xpath);
        currentDataset_->SetMasterSource(ownerDataset_->DataSource());
        currentDataset_->SetIndexFieldNames(link);
        currentDataset_->SetMasterFields("HANDLE");
    }
    ownerDataset_ = currentDataset_;
}

// The optional callback sees the dataset with all its fields before CreateDataSet builds it, so
// fields can still be changed there.
void TqvtCTeCustomXsdDataset::CloseNewDataset(const std::string& name)
{
    AddLog("FIM DO DATASET " + name);
    if (beforeCreateNewDataSet_)
        beforeCreateNewDataSet_(currentDataset_);
    currentDataset_->CreateDataSet();
}

void TqvtCTeCustomXsdDataset::CreateField(const std::string& name, const std::string& kind, const std::string& xpath)
{
    // Fields met before the principal dataset exists are dropped.
    if (!currentDataset_)
        return;
    std::unique_ptr<TField> field;
    std::string fieldName = name;
    if (kind == "FieldLink") {
        field = std::make_unique<TQvtFieldLink>(nullptr);
    } else if (kind == "HandleField") {
        auto handle = std::make_unique<TQvtHandleField>(nullptr);
        // A dataset's own HANDLE, which has an empty xpath, links to that dataset. The
        // HANDLE_<owner> field links to the owner.
        handle->SetDataSetLink(xpath.empty() ? currentDataset_ : ownerDataset_);
        field = std::move(handle);
    } else {
        // Data fields are named by position, N being the field count plus one, so the third field
        // is Campo3. The mapping file can name the field instead, looked up under the principal
        // dataset's section by the path before the start node joined with this xpath.
        fieldName = "Campo" + std::to_string(currentDataset_->FieldCount() + 1);
        if (!xpath.empty() && !mapping_.IsEmpty()) {
            const std::string mapped =
                mapping_.FindFieldNameByXpath(dsPrincipal_->Name(), AddPath(xpathStartNode_, xpath));
            if (!mapped.empty())
                fieldName = mapped;
        }
        field = std::make_unique<TQvtXSDStringField>(nullptr);
        // A name containing "valoralterado_5", in any case, gets size 500; every other field gets
        // 255.
        field->SetSize(LowerCase(fieldName).find("valoralterado_5") != std::string::npos ? 500 : 255);
        field->SetDisplayWidth(20);
    }
    field->SetName(fieldName);
    field->SetFieldName(fieldName);
    field->SetDisplayLabel(name);
    // The field records its xpath, and writing and reading find it by that path. The list can hold
    // more than one xpath, which ChooseXPathToWrite handles.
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
    // Any change to the namespace maps drops the cached write plans. Maps the lower-cased node
    // name to "x:" for prefix "x", or to "default:" when there is no prefix. Nothing is recorded
    // when the current schema has no target namespace.
    writePlans_.reset();
    if (!currentXmlSchema_ || currentXmlSchema_->TargetNamespace().empty())
        return;
    nsPrefixes_[LowerKey(aNodeName)] = (aNsPrefix.empty() ? std::string("default") : aNsPrefix) + ":";
}

void TqvtCTeCustomXsdDataset::RelateXPathToNamespace(const std::string& aXPath, const std::string& aNamespace)
{
    writePlans_.reset();
    // Elements of a schema without a target namespace are written without one.
    if (aNamespace.empty())
        return;
    // Keys are lower-cased, so later lookups ignore case.
    xpathsNamespaces_[LowerKey(aXPath)] = aNamespace;
    const std::string prefix = xmlSchemas_.Items(0)->PrefixOfNamespace(aNamespace);
    // usedNamespaces_ maps the main schema's declaration for that namespace to the quoted URI, one
    // entry per prefix.
    usedNamespaces_.SetValues(prefix, "\"" + aNamespace + "\"");
}

std::string TqvtCTeCustomXsdDataset::GetXPathNamespace(const std::string& aXPath) const
{
    auto it = xpathsNamespaces_.find(LowerKey(aXPath));
    return it == xpathsNamespaces_.end() ? std::string() : it->second;
}

// Turns the main schema's declaration for the path's namespace into a node prefix. "xmlns:x" loses
// "xmlns" and ":" and gives "x:". A bare "xmlns", the default namespace, leaves nothing, which
// BlankIfDefault returns as "" or "default:". A path with no recorded namespace gives "".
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

// --- writing ----------------------------------------------------------------

void TqvtCTeCustomXsdDataset::BeforeWriteRecord(TQvtXSDClientDataSetCTe* dataSet) const
{
    // A host callback replaces the default entirely.
    if (beforeReadRecord_) {
        beforeReadRecord_(dataSet);
        return;
    }
    // By default, every field that is neither a handle nor a link is marked to be written.
    for (const auto& info : dataSet->XsdFields())
        if (!info.isHandle && !info.isLink)
            XsdFieldOf(info).SetGenerateFieldInXML(true);
}

// Without a callback, a field may have only one xpath and index is left as it is. With a callback,
// the callback must set index: -1 means none was chosen, and any other value outside 0..count-1 is
// rejected. For count 2, only 0 or 1 passes.
void TqvtCTeCustomXsdDataset::ChooseXPathToWrite(TField* field, int count, int& index) const
{
    if (!beforeGenerateNode_) {
        if (count > 1)
            throw EqvtXSDException("Campo \"%s\" possui mais de um XPath.", {field->FieldName()});
        return;
    }
    beforeGenerateNode_(field, index);
    if (index == -1)
        throw EqvtXSDException("XPath não escolhido para o campo \"%s\".", {field->FieldName()});
    if (index < 0 || index >= count)
        throw EqvtXSDException("XPath escolhido para o campo \"%s\" inexistente.", {field->FieldName()});
}

namespace {

void CheckBuilt(const TqvtCTeCustomXsdDataset& tree)
{
    if (!tree.DataSetsGerados())
        throw EqvtXSDException("Datasets não foram gerados.");
    if (tree.DataSetList().Count() == 0)
        throw EqvtXSDException("Não há datasets na lista.");
}

} // namespace

// Writes a whole document: the root comes from StartDocument, then the tree is written from the
// first dataset, the principal, down. afterRecord is handed to the writer unchanged.
XmlNode TqvtCTeCustomXsdDataset::WriteXmlDocument(XmlDocument& document,
                                                  std::function<void(TQvtXSDClientDataSetCTe*, XmlNode)> afterRecord)
{
    CheckBuilt(*this);
    const XmlNode root = TqvtXsdXmlWriter::StartDocument(*this, document);
    TqvtXsdXmlWriter writer(
        *this, root, [this](TQvtXSDClientDataSetCTe* dataSet) { BeforeWriteRecord(dataSet); },
        [this](TField* field, int count, int& index) { ChooseXPathToWrite(field, count, index); });
    writer.SetAfterRecord(std::move(afterRecord));
    writer.Write(dataSetList_->Items(0));
    return root;
}

// Performs the same walk into a new principal element of an existing document, without an
// after-record hook.
XmlNode TqvtCTeCustomXsdDataset::WriteXmlElement(XmlDocument& document)
{
    CheckBuilt(*this);
    const XmlNode principal = TqvtXsdXmlWriter::NewPrincipalElement(*this, document);
    TqvtXsdXmlWriter(
        *this, principal, [this](TQvtXSDClientDataSetCTe* dataSet) { BeforeWriteRecord(dataSet); },
        [this](TField* field, int count, int& index) { ChooseXPathToWrite(field, count, index); })
        .Write(dataSetList_->Items(0));
    return principal;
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
        // Other file types give null, which the caller must check.
        return nullptr;
    }
}

// Checks that the tree exists and was built. When a name is given and unknown elements are not
// ignored, a dataset must also match it by name or xpath, case ignored.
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

// Reads the mapping file into this converter's own lists, all lower-cased. Each "comandos" entry
// is name=value: the name is dataset.operation, and the value is the TX2 line that triggers it.
// The section named after the principal dataset gives the field names TX2 lines may use.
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
    customXsdDataSet_->BeforeWriteRecord(dataSet);
}

void TqvtConvertFactory::CheckBeforeGenerateNode(TField* field, int& index)
{
    // The writer's count is not used; it is taken again from the field's own xpath list.
    customXsdDataSet_->ChooseXPathToWrite(field, XsdFieldOf(field).GetXPath().Count(), index);
}

std::string TqvtConvertFactory::GeraXMLEnvio()
{
    TqvtCTeCustomXsdDataset* tree = customXsdDataSet_;
    CheckXsdDs(tree);
    XmlDocument document;
    const XmlNode root = TqvtXsdXmlWriter::StartDocument(*tree, document);
    TqvtXsdXmlWriter writer(
        *tree, root, [this](TQvtXSDClientDataSetCTe* dataSet) { CheckBeforeReadRecord(dataSet); },
        [this](TField* field, int, int& index) { CheckBeforeGenerateNode(field, index); });
    writer.Write(tree->DataSetList().Items(0));
    // The tree's XMLHeader is put before the serialized document.
    return tree->XMLHeader() + document.Xml(false);
}

// ===========================================================================
// TQvtConvertXMLToDataSet

TQvtConvertXMLToDataSet::TQvtConvertXMLToDataSet(TqvtCTeCustomXsdDataset* aCustomXsdDataset)
    : TqvtConvertFactory(aCustomXsdDataset)
{
}

void TQvtConvertXMLToDataSet::Load(const std::string& text)
{
    // Every load starts from a new document.
    xml_ = XmlDocument();
    // No text leaves the document empty; reading it then fails with its own message.
    if (!text.empty())
        xml_.LoadXMLOrThrow(text);
}

void TQvtConvertXMLToDataSet::SetFileName(const std::string& value)
{
    TqvtConvertFactory::SetFileName(value);
    // The text is read from the path made absolute from the startup folder. An empty name keeps
    // the previous document.
    if (!value.empty())
        Load(ReadTextFile(AbsoluteFromStartup(value)));
}

void TQvtConvertXMLToDataSet::SetFileContent(const std::string& value)
{
    TqvtConvertFactory::SetFileContent(value);
    Load(value);
}

// A leaf has exactly one child, and that child is neither an element nor an attribute: <a>1</a> is
// a leaf, while <a/> and <a><b/></a> are not.
bool TQvtConvertXMLToDataSet::NodeFolha(const XmlNode& node)
{
    const XmlNode first = node.FirstChild();
    if (!first || first.NextSibling())
        return false;
    const XmlNodeType type = first.NodeType();
    return type != XmlNodeType::Element && type != XmlNodeType::Attribute;
}

// The principal dataset, whose xpath is empty, is matched by element name; nested datasets are
// matched by their exact path, case kept.
TQvtXSDClientDataSetCTe* TQvtConvertXMLToDataSet::DatasetNode(const std::string& name, const std::string& path) const
{
    for (TQvtXSDClientDataSetCTe* dataSet : GetCustomXsdDataSet()->DataSetList()) {
        if (dataSet->XPath().empty() ? dataSet->Name() == name : dataSet->XPath() == path)
            return dataSet;
    }
    return nullptr;
}

// The document element must have the principal dataset's name. The walk starts with that name as
// the path, the same form that nested dataset xpaths have.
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

// Walks the XML by path. A node whose path belongs to a dataset gets a new row in it. Its
// attributes and text fill that row, its child elements are walked recursively, and the row is
// posted before the previous current dataset comes back. Any other node fills fields of the
// current dataset: a leaf by its text, a container by walking its children and then reading its
// attributes. A node with neither children nor attributes is skipped.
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
                // For an element with simple content, the element's whole text goes into the field
                // at the dataset's own path.
                if (TField* field = dataSet->FindFieldByXPath(path))
                    field->SetAsString(node.Text());
            } else if (type == XmlNodeType::Element) {
                SetarCampos(child, path + "/" + child.LocalName());
            }
        }
        // Rows of nested datasets were appended while this dataset was current, and this row is
        // posted only after them.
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
    // Content above the principal dataset has no current dataset, so nothing is set.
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
    // The lists come from the mapping file set on the tree when this converter is made; nothing
    // here reads them again.
    FeedMaps();
}

void TQvtConvertTx2ToDataSet::SetFileName(const std::string& value)
{
    TqvtConvertFactory::SetFileName(value);
    txt2Texto_.clear();
    // The text is cleared first, so a missing file leaves none. Existence is checked on the name
    // as given, but the text is read from the path made absolute from the startup folder.
    if (!FileExists(value))
        throw EqvtXSDException("Arquivo %s não encontrado", {value});
    txt2Texto_ = ReadTextFile(AbsoluteFromStartup(value));
}

void TQvtConvertTx2ToDataSet::SetFileContent(const std::string& value)
{
    TqvtConvertFactory::SetFileContent(value);
    txt2Texto_ = value;
}

// Lines before the first command line are skipped. From then on, each line is handled as one of
// four kinds. A blank line is skipped. A command line selects a dataset and may insert or post a
// row in it. A line naming a field from the mapping's field list is written to the selected
// dataset. Any other line is an error unless unknown elements are ignored.
void TQvtConvertTx2ToDataSet::PopulaDataSet()
{
    TqvtCTeCustomXsdDataset* tree = GetCustomXsdDataSet();
    if (txt2Texto_.empty())
        throw EqvtXSDException("Arquivo Tx2 não atribuído.");
    if (tree->MappingFileName().empty())
        throw EqvtXSDException("Arquivo de mapeamento não atribuído.");

    // Selection: a dataset's position, -1 before any command, -2 after a
    // command whose dataset is unknown (its field lines are skipped).
    constexpr int kNoCommand = -1;
    constexpr int kUnknownDataSet = -2;
    int selection = kNoCommand;
    // The lines are read in place, one at a time: a text costs its bytes,
    // not a string for each line.
    LineReader lines(txt2Texto_);
    std::string text;
    auto next = [&] {
        std::string_view line;
        if (!lines.Next(line))
            return false;
        text.assign(line);
        return true;
    };
    bool found = false;
    while (!found && next())
        found = ComandsList().IndexOfValue(text) >= 0;
    if (!found)
        throw EqvtXSDException("Nenhuma linha de comando encontrada no arquivo Tx2.");

    // The do-while starts with the command line found above, so that line is handled first.
    do {
        const int line = static_cast<int>(lines.Number());
        try {
            // In a do-while, continue jumps to the condition, so next() still moves on to the
            // following line.
            if (Trim(text).empty())
                continue;
            const int command = ComandsList().IndexOfValue(text);
            if (command >= 0) {
                selection = SetDataSetCommand(command);
                continue;
            }
            const size_t eq = text.find('=');
            // Only the part before the first "=" is lower-cased and looked up. A line without "="
            // gets an empty name and counts as unknown.
            const std::string name = eq == std::string::npos ? std::string() : LowerCase(text.substr(0, eq));
            if (!name.empty() && FieldsList().IndexOfName(name) >= 0) {
                if (selection == kNoCommand)
                    throw EqvtXSDException("Campo não pode ser gravado sem atribuir um comando antes.");
                // Field lines after a command for an unknown dataset are skipped without error.
                if (selection != kUnknownDataSet)
                    SetFieldValue(selection, text);
            } else if (!tree->IgnoreUnknownElements()) {
                throw EqvtXSDException("Linha inválida: %s\rLinha %d", {QuoteValue(text), line});
            }
        } catch (const EqvtXSDEmptyParent& e) {
            throw EqvtXSDTx2EmptyParent("Erro ao carregar o arquivo Tx2: \r\n" + e.Message());
        }
    } while (next());
}

// A command name such as "item.insert" gives the dataset "item" and the operation "insert". The
// first dataset whose name or xpath matches, case ignored, gets Append for insert or Post for
// post; any other operation only selects it. Returns that dataset's position, or -2 when none
// matches. CheckXsdDs raises for an unknown name unless unknown elements are ignored.
int TQvtConvertTx2ToDataSet::SetDataSetCommand(int index)
{
    TqvtCTeCustomXsdDataset* tree = GetCustomXsdDataSet();
    const std::string key = ComandsList().Names(index);
    const std::string dataSetName = key.substr(0, key.find('.'));
    // With no "." in the name, both the dataset name and the operation are the whole name, so the
    // operation matches neither insert nor post.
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

// The name is trimmed and looked up with FindField in the selected dataset. The value is kept
// untrimmed, so "x = 1" gives field "x" the value " 1".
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
