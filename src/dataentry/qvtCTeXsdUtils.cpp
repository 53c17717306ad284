/*
 * Supplies the helpers the schema-built data entry runs on: the name tables and delimited text,
 * the mapping file as a shared table, the XSD fields and their dataset, the owning lists of
 * datasets and handlers, and the loaded schema documents. Mapping tables and schema documents come
 * through the per-process file cache, so TqvtMappingFile::LoadMapping and TqvtXmlSchemaList may
 * hold objects that other threads also read, and nothing here changes them after they are built.
 * Datasets, handle fields and handlers follow each other's lifetimes through free notifications:
 * each list or field registers on the datasets it points to and drops or nulls its pointer when
 * one is freed. Each dataset builds its field facts and XPath index on first use and rebuilds them
 * when the field set or a field's XPaths change.
 */
#include "dataentry/qvtCTeXsdUtils.h"

#include "dataentry/qvtCTeXsdFileCache.h"

#include "platform/rtl/IniFile.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>

namespace qvt {

// Linear scan, so the result is the array position: "element" gives 5, "extension" gives 8, and a
// differently cased "Element" gives -1.
int XsdDeclarationIndex(std::string_view localName)
{
    for (size_t i = 0; i < std::size(XSDDECLARATIONS); ++i)
        if (localName == XSDDECLARATIONS[i])
            return static_cast<int>(i);
    return -1;
}

bool IsXsdSimpleTypeName(std::string_view typeName)
{
    // Everything up to the first colon is dropped whatever the prefix stands for, so "xs:string",
    // "tns:string" and "string" all count as built-in, while "xs:String" does not.
    const size_t colon = typeName.find(':');
    const std::string_view local = colon == std::string_view::npos ? typeName : typeName.substr(colon + 1);
    return std::any_of(std::begin(XSDSIMPLETYPES), std::end(XSDSIMPLETYPES),
                       [&](const char* t) { return local == t; });
}

std::string DelimitedText(const std::vector<std::string>& items, char delimiter)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += delimiter;
        const std::string& item = items[i];
        // A char below zero (a byte of 0x80 or more where char is signed) is not taken as a
        // control character, so UTF-8 text alone never forces quoting.
        const bool quote = item.find_first_of(std::string(" \"") + delimiter) != std::string::npos ||
                           std::any_of(item.begin(), item.end(), [](char c) { return c > 0 && c < ' '; });
        if (!quote) {
            out += item;
            continue;
        }
        // Example: the items {"a b", "c"} with ',' give "a b" in quotes, then ",c"; an item say
        // "hi" becomes the quoted text with each inner quote doubled.
        out += '"';
        for (char c : item) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::string ExtractXpathText(const std::vector<std::string>& xpaths)
{
    // Trim only cuts the two ends and every double quote is then removed, so {"a/b", "c d"} gives
    // a/b,c d: blanks inside an item stay and only the quoting goes.
    return StringReplaceAll(Trim(DelimitedText(xpaths)), "\"", "");
}

// ---------------------------------------------------------------------------
// TqvtMappingFile

namespace {

std::string ValueKey(const std::string& section, const std::string& value)
{
    std::string key = section;
    // The unit-separator byte keeps section "ab" with value "c" apart from section "a" with value
    // "bc", as long as no section name holds that byte.
    key += '\x1f';
    key += value;
    return key;
}

} // namespace

void TqvtMappingFile::LoadMapping(const std::string& fileName)
{
    // Reset before anything can fail, so a missing file, an empty name or a raised error all leave
    // an empty table rather than the previous one.
    table_.reset();
    try {
        if (fileName.empty() || !FileExists(fileName))
            return;
        *this = xsdcache::MappingFile(fileName)->table;
    } catch (const std::exception&) {
        // The cause is not kept: the caller only learns that the mapping
        // could not be read.
        throw EqvtXSDException("Erro ao carregar arquivo de Mapping.");
    }
}

// Rows keep section order and line order; a line without "=" yields a row whose name and value are
// both empty.
TqvtMappingFile TqvtMappingFile::FromIni(const TCustomIniFile& ini)
{
    auto table = std::make_shared<Table>();
    TStringList sections;
    ini.ReadSections(sections);
    TStringList lines;
    for (const std::string& section : sections) {
        ini.ReadSectionValues(section, lines);
        for (const std::string& line : lines) {
            const size_t eq = line.find('=');
            Row row{section, eq == std::string::npos ? std::string() : line.substr(0, eq),
                    eq == std::string::npos ? std::string() : line.substr(eq + 1)};
            // emplace keeps an existing key, so for a repeated section and value the index points
            // at the first such row, which FindFieldNameByXpath then reports.
            table->byValue.emplace(ValueKey(row.Section, row.Value), table->rows.size());
            table->rows.push_back(std::move(row));
        }
    }
    TqvtMappingFile mapping;
    mapping.table_ = std::move(table);
    return mapping;
}

const std::vector<TqvtMappingFile::Row>& TqvtMappingFile::Rows() const
{
    static const std::vector<Row> none;
    // A default-built mapping has no table; the empty static lets Rows, IsEmpty and
    // ReadSectionValues work on it without a null check.
    return table_ ? table_->rows : none;
}

std::string TqvtMappingFile::FindFieldNameByXpath(const std::string& datasetName, const std::string& xpath) const
{
    if (!table_)
        return {};
    auto it = table_->byValue.find(ValueKey(datasetName, xpath));
    return it == table_->byValue.end() ? std::string() : table_->rows[it->second].Name;
}

std::vector<std::string> TqvtMappingFile::ReadSectionValues(const std::string& section) const
{
    std::vector<std::string> lines;
    for (const Row& row : Rows())
        if (row.Section == section)
            lines.push_back(row.Name + "=" + row.Value);
    return lines;
}

void TqvtMappingFile::ReadSectionValues(const std::string& section, TStringList& strings) const
{
    strings.Clear();
    strings.AddStrings(ReadSectionValues(section));
}

// ---------------------------------------------------------------------------
// TqvtXsdStringList

int TqvtXsdStringList::IndexOfValue(const std::string& value) const
{
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = Strings(i);
        // Only the first separator splits the line, so "a=b=c" is compared by its value "b=c"; the
        // comparison is whatever CompareStrings of this list does.
        const size_t eq = line.find(NameValueSeparator());
        if (eq != std::string::npos && CompareStrings(line.substr(eq + 1), value) == 0)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Fields

namespace {

[[noreturn]] void RaiseInvalidCast()
{
    throw EqvtXSDException("Invalid class typecast");
}

} // namespace

IqvtXSDField& XsdFieldOf(TField* field)
{
    // The four XSD field classes reach IqvtXSDField through TQvtXSDFieldOf; any other field class
    // raises here.
    auto* xsd = dynamic_cast<IqvtXSDField*>(field);
    if (!xsd)
        throw EqvtXSDException("Interface not supported");
    return *xsd;
}

IqvtXSDField& XsdFieldOf(const TQvtXSDClientDataSetCTe::XsdFieldInfo& info)
{
    if (!info.xsd)
        throw EqvtXSDException("Interface not supported");
    return *info.xsd;
}

TQvtFieldLink::TQvtFieldLink(TComponent* owner) : TQvtXSDStringField(owner)
{
    // Link and handle fields carry structure, not data, so they are created with output to the XML
    // turned off.
    SetGenerateFieldInXML(false);
}

TQvtHandleField::TQvtHandleField(TComponent* owner) : TQvtXSDIntegerField(owner)
{
    SetGenerateFieldInXML(false);
}

TQvtHandleField::~TQvtHandleField()
{
    // Unregistering here stops the linked dataset from notifying this field once the field is
    // gone.
    SetDataSetLink(nullptr);
}

void TQvtHandleField::SetDataSetLink(TQvtXSDClientDataSetCTe* value)
{
    if (value == dataSetLink_)
        return;
    // The notification is moved from the old dataset to the new one so that Notification can null
    // the link when the linked dataset is freed.
    if (dataSetLink_)
        RemoveFreeNotification(dataSetLink_);
    dataSetLink_ = value;
    if (dataSetLink_)
        FreeNotification(dataSetLink_);
}

void TQvtHandleField::Notification(TComponent* component, TOperation operation)
{
    TQvtXSDIntegerField::Notification(component, operation);
    if (operation == TOperation::opRemove && component == dataSetLink_)
        dataSetLink_ = nullptr;
}

// ---------------------------------------------------------------------------
// TQvtXSDClientDataSetCTe

TQvtXSDClientDataSetCTe::TQvtXSDClientDataSetCTe(TComponent* owner) : TqvtDataSet(owner)
{
    // The data source is owned by the dataset as component owner; SetDataSource only redirects
    // dataSource_ and never frees this one.
    ownDataSource_ = new TDataSource(this);
    ownDataSource_->SetDataSet(this);
    dataSource_ = ownDataSource_;
}

TQvtXSDClientDataSetCTe::~TQvtXSDClientDataSetCTe() = default;

void XsdFieldXPathChanged(TField* field)
{
    // Fields of other datasets are ignored; this is what the XPath list's change handler calls, so
    // editing any XPath drops the cached index.
    if (auto* dataSet = dynamic_cast<TQvtXSDClientDataSetCTe*>(field->DataSet()))
        dataSet->InvalidateXsdFields();
}

const std::vector<TQvtXSDClientDataSetCTe::XsdFieldInfo>& TQvtXSDClientDataSetCTe::XsdFields() const
{
    // Besides the flag, the cache is checked field by field against the current fields, so adding,
    // removing or reordering fields rebuilds it without an explicit invalidation.
    bool same = xsdFieldsValid_ && static_cast<int>(xsdFields_.size()) == FieldCount();
    for (int i = 0; same && i < FieldCount(); ++i)
        same = xsdFields_[static_cast<size_t>(i)].field == Fields(i);
    if (same)
        return xsdFields_;
    xsdFields_.clear();
    byXPath_.clear();
    // Starts past the last field, meaning no foreign field; FindFieldByXPath relies on that value
    // when every field is an XSD field.
    firstForeignField_ = static_cast<size_t>(FieldCount());
    for (int i = 0; i < FieldCount(); ++i) {
        TField* field = Fields(i);
        XsdFieldInfo info{field, dynamic_cast<IqvtXSDField*>(field), dynamic_cast<TQvtHandleField*>(field) != nullptr,
                          dynamic_cast<TQvtFieldLink*>(field) != nullptr};
        xsdFields_.push_back(info);
        // Handle fields are neither indexed by XPath nor counted as foreign, so they never take
        // part in a look-up.
        if (info.isHandle)
            continue;
        if (!info.xsd) {
            firstForeignField_ = std::min(firstForeignField_, static_cast<size_t>(i));
            continue;
        }
        // emplace keeps the first position per lower-cased XPath, so when two fields share an
        // XPath the earlier field wins.
        for (const std::string& line : info.xsd->GetXPath())
            byXPath_.emplace(LowerCase(line), static_cast<size_t>(i));
    }
    xsdFieldsValid_ = true;
    return xsdFields_;
}

TField* TQvtXSDClientDataSetCTe::FindFieldByXPath(const std::string& anXPath) const
{
    const std::vector<XsdFieldInfo>& fields = XsdFields();
    auto it = byXPath_.find(LowerCase(anXPath));
    // Example: fields Handle, A (XPath "a/b"), X (not XSD), B (XPath "c") give firstForeignField_
    // 2; "A/B" finds 1 and returns A, "c" finds 3 and raises, and a missing XPath maps to 4 and
    // raises too. With no foreign field a miss returns null.
    const size_t found = it == byXPath_.end() ? fields.size() : it->second;
    // Fields are visited in order: one that is not an XSD field before the
    // match (or with no match) fails the look-up.
    if (firstForeignField_ < found)
        throw EqvtXSDException("Interface not supported");
    return found < fields.size() ? fields[found].field : nullptr;
}

void TQvtXSDClientDataSetCTe::InternalInsert()
{
    TqvtDataSet::InternalInsert();
    // Every insert moves the counter up by one; it is never lowered, even when the row is
    // cancelled.
    ++lastHandle_;
}

void TQvtXSDClientDataSetCTe::DoBeforeInsert()
{
    TqvtDataSet::DoBeforeInsert();
    TDataSource* master = MasterSource();
    if (!master || !master->DataSet())
        return;
    // A master source over a dataset of another class is refused with "Invalid class typecast".
    auto* masterSet = dynamic_cast<TQvtXSDClientDataSetCTe*>(master->DataSet());
    if (!masterSet)
        RaiseInvalidCast();
    // A detail row needs a master row to hang from: an empty master gets an
    // empty one first (and its own empty masters, through the same rule).
    if (masterSet->IsEmpty() && masterSet->State() == dsBrowse) {
        // Insert on the master runs the master's own DoBeforeInsert, so empty masters further up
        // are filled first; a master already inserting or editing is left as it is.
        masterSet->Insert();
        masterSet->Post();
    }
}

void TQvtXSDClientDataSetCTe::DoOnNewRecord()
{
    TqvtDataSet::DoOnNewRecord();
    // The row takes the counter as its handle; a dataset without a "Handle" field skips this step.
    if (TField* handle = FindField("Handle"))
        handle->SetAsInteger(lastHandle_);
    // The handle fields are known from the field facts: a cast per field of
    // a dataset of hundreds of fields, per new row, is what a large TX2 text
    // would otherwise pay.
    std::vector<TQvtHandleField*> links;
    for (const XsdFieldInfo& info : XsdFields())
        if (info.isHandle)
            links.push_back(static_cast<TQvtHandleField*>(info.field));
    // A link to this dataset itself is skipped, and a master handle of zero or less leaves the
    // field unchanged.
    for (TQvtHandleField* link : links) {
        if (!link->DataSetLink() || link->DataSetLink() == this)
            continue;
        const int masterHandle = link->DataSetLink()->FieldByName("Handle")->AsInteger();
        if (masterHandle > 0)
            link->SetAsInteger(masterHandle);
    }
}

// Types not listed fall to the base class, which gives fields without IqvtXSDField; XsdFields
// counts such fields as foreign, and FindFieldByXPath then refuses look-ups past them.
TFieldClass TQvtXSDClientDataSetCTe::GetFieldClass(TFieldType fieldType)
{
    switch (fieldType) {
    case ftString:
    case ftMemo:
    case ftFmtMemo:
    case ftFixedChar:
    case ftWideString:
        return &NewField<TQvtXSDStringField>;
    case ftSmallint:
    case ftInteger:
    case ftWord:
        return &NewField<TQvtXSDIntegerField>;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return &NewField<TQvtXSDCurrencyField>;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return &NewField<TQvtXSDDateTimeField>;
    default:
        return TqvtDataSet::GetFieldClass(fieldType);
    }
}

void RedimensionarCamposGrandesCte(TQvtXSDClientDataSetCTe* aDataSet)
{
    static const struct {
        const char* name;
        int size;
    } kLargeFields[] = {{"xObs_87", 2000}, {"infAdFisco_267", 2000}, {"infAdFisco_507", 1000}, {"qrCodCTe_1500", 2000}};
    // A null dataset is accepted and changes nothing; only fields found by exact name are resized.
    if (!aDataSet)
        return;
    for (const auto& large : kLargeFields)
        if (TField* field = aDataSet->FindField(large.name))
            field->SetSize(large.size);
}

// ---------------------------------------------------------------------------
// TqvtXsdDatasetList

TqvtXsdDatasetList::~TqvtXsdDatasetList()
{
    Clear();
}

int TqvtXsdDatasetList::Add(TQvtXSDClientDataSetCTe* aXSDClientDataSet)
{
    items_.push_back(aXSDClientDataSet);
    // The notification lets Notification drop the pointer when the dataset is freed by someone
    // else, so the list never holds a freed dataset.
    FreeNotification(aXSDClientDataSet);
    return Count() - 1;
}

TQvtXSDClientDataSetCTe* TqvtXsdDatasetList::Items(int index) const
{
    // Checked against Count so a bad index raises the schema error with the index in the message
    // instead of reading outside the vector.
    if (index < 0 || index >= Count())
        throw EqvtXSDException("List index out of bounds (%d)", {index});
    return items_[static_cast<size_t>(index)];
}

int TqvtXsdDatasetList::IndexOf(const TQvtXSDClientDataSetCTe* dataSet) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == dataSet)
            return static_cast<int>(i);
    return -1;
}

void TqvtXsdDatasetList::Clear()
{
    // Details come after their masters, so freeing from the end never leaves
    // a detail pointing at a freed master.
    while (!items_.empty()) {
        TQvtXSDClientDataSetCTe* last = items_.back();
        // The pointer leaves the list and its notification is removed before delete, so freeing it
        // cannot call back into a list still holding it.
        items_.pop_back();
        RemoveFreeNotification(last);
        delete last;
    }
}

void TqvtXsdDatasetList::Notification(TComponent* component, TOperation operation)
{
    TComponent::Notification(component, operation);
    if (operation != TOperation::opRemove)
        return;
    // Removes every occurrence, so a dataset added twice leaves no stale entry either.
    std::erase_if(items_, [&](TQvtXSDClientDataSetCTe* item) { return item == component; });
}

TQvtXSDClientDataSetCTe* TqvtXsdDatasetList::GetDataSetByName(const std::string& aDatasetName) const
{
    for (TQvtXSDClientDataSetCTe* item : items_)
        if (SameText(item->Name(), aDatasetName))
            return item;
    return nullptr;
}

TQvtXSDClientDataSetCTe* TqvtXsdDatasetList::GetDataSetByXPath(const std::string& aXPath) const
{
    for (TQvtXSDClientDataSetCTe* item : items_)
        if (SameText(item->XPath(), aXPath))
            return item;
    return nullptr;
}

void TqvtXsdDatasetList::PostDataSetsInList()
{
    // Walking from the end posts details before the masters they follow in the list; datasets in
    // browse state are left alone.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if ((*it)->State() == dsEdit || (*it)->State() == dsInsert)
            (*it)->Post();
}

void TqvtXsdDatasetList::CancelDataSetsInList()
{
    for (TQvtXSDClientDataSetCTe* item : items_)
        item->Cancel();
}

void TqvtXsdDatasetList::CleanDataSetsInList()
{
    for (TQvtXSDClientDataSetCTe* item : items_)
        item->EmptyDataSet();
}

// ---------------------------------------------------------------------------
// Handlers

TQvtXSDClientDataSetCTe& TqvtCTeXsdClientDatasetHandler::DataSet() const
{
    // dataSet_ is nulled by the handler list's Notification when the dataset is freed; from then
    // on every operation raises with the handler's name.
    if (!dataSet_)
        throw EqvtXSDException("O DataSet do manipulador \"%s\" não existe mais.", {name_});
    return *dataSet_;
}

TQvtXSDCustomField* TqvtCTeXsdClientDatasetHandler::Campo(const std::string& aNome) const
{
    // FieldByName raises for an unknown name; a field found but not derived from
    // TQvtXSDCustomField (an integer, currency or date field) raises the cast error.
    auto* field = dynamic_cast<TQvtXSDCustomField*>(DataSet().FieldByName(aNome));
    if (!field)
        RaiseInvalidCast();
    return field;
}

bool TqvtCTeXsdClientDatasetHandler::CampoExiste(const std::string& aNome) const
{
    // Only positions above zero count, so a definition at position 0 answers false even when its
    // name matches.
    return DataSet().FieldDefs().IndexOf(aNome) > 0;
}

void TqvtCTeXsdClientDatasetHandler::Incluir()
{
    // Only from browse state: a call while already inserting or editing keeps the pending row.
    if (DataSet().State() == dsBrowse)
        DataSet().Append();
}

void TqvtCTeXsdClientDatasetHandler::Editar()
{
    if (DataSet().State() == dsBrowse)
        DataSet().Edit();
}

void TqvtCTeXsdClientDatasetHandler::Salvar()
{
    // Posting only from edit or insert state, so a call in browse state does nothing instead of
    // raising.
    if (DataSet().State() == dsEdit || DataSet().State() == dsInsert)
        DataSet().Post();
}

void TqvtCTeXsdClientDatasetHandler::Cancelar() { DataSet().Cancel(); }
void TqvtCTeXsdClientDatasetHandler::First() { DataSet().First(); }
void TqvtCTeXsdClientDatasetHandler::Next() { DataSet().Next(); }
void TqvtCTeXsdClientDatasetHandler::Prior() { DataSet().Prior(); }
void TqvtCTeXsdClientDatasetHandler::Last() { DataSet().Last(); }
bool TqvtCTeXsdClientDatasetHandler::Eof() const { return DataSet().Eof(); }
int TqvtCTeXsdClientDatasetHandler::Count() const { return DataSet().RecordCount(); }
TDataSetState TqvtCTeXsdClientDatasetHandler::State() const { return DataSet().State(); }

std::string TqvtCTeXsdClientDatasetHandler::GetFieldList() const
{
    std::vector<std::string> names;
    for (int i = 0; i < DataSet().FieldCount(); ++i)
        names.push_back(DataSet().Fields(i)->FieldName());
    // Uses ';' as delimiter, so a field name holding a blank, ';' or a double quote appears
    // quoted.
    return DelimitedText(names, ';');
}

TqvtXsdClientDatasetHandlerList::~TqvtXsdClientDatasetHandlerList()
{
    Clear();
}

void TqvtXsdClientDatasetHandlerList::Clear()
{
    // Handlers whose dataset is already gone have no notification left to remove.
    for (auto& handler : list_)
        if (handler->dataSet_)
            RemoveFreeNotification(handler->dataSet_);
    list_.clear();
}

TqvtCTeXsdClientDatasetHandler* TqvtXsdClientDatasetHandlerList::Append(TQvtXSDClientDataSetCTe* dataSet,
                                                                        const std::string& name)
{
    auto handler = std::make_unique<TqvtCTeXsdClientDatasetHandler>(dataSet);
    handler->SetName(name);
    // A handler may be made with a null dataset; it is kept, but every operation on it raises.
    if (dataSet)
        FreeNotification(dataSet);
    list_.push_back(std::move(handler));
    return list_.back().get();
}

TqvtCTeXsdClientDatasetHandler* TqvtXsdClientDatasetHandlerList::Load(TQvtXSDClientDataSetCTe* xsdClientDataset)
{
    // The name is built from the dataset's name, so a second call for the same dataset returns the
    // first handler instead of adding one.
    const std::string name = "hndl" + xsdClientDataset->Name();
    if (TqvtCTeXsdClientDatasetHandler* found = GetHandlerByName(name))
        return found;
    return Append(xsdClientDataset, name);
}

TqvtCTeXsdClientDatasetHandler* TqvtXsdClientDatasetHandlerList::LoadXPath(TQvtXSDClientDataSetCTe* xsdClientDataset)
{
    // The search is by exact XPath, so a handler made by Load for another dataset with the same
    // XPath is returned as well.
    if (TqvtCTeXsdClientDatasetHandler* found = GetHandlerByXPath(xsdClientDataset->XPath()))
        return found;
    return Append(xsdClientDataset, "hndl" + xsdClientDataset->XPath());
}

TqvtCTeXsdClientDatasetHandler* TqvtXsdClientDatasetHandlerList::GetHandlerByName(const std::string& aName) const
{
    for (const auto& handler : list_)
        if (handler->Name() == aName)
            return handler.get();
    return nullptr;
}

TqvtCTeXsdClientDatasetHandler*
TqvtXsdClientDatasetHandlerList::GetHandlerByDataSet(const std::string& aXSDClientDataSetName) const
{
    return GetHandlerByName("hndl" + aXSDClientDataSetName);
}

TqvtCTeXsdClientDatasetHandler* TqvtXsdClientDatasetHandlerList::GetHandlerByXPath(const std::string& aXPath) const
{
    for (const auto& handler : list_)
        if (handler->dataSet_ && handler->dataSet_->XPath() == aXPath)
            return handler.get();
    return nullptr;
}

TqvtCTeXsdClientDatasetHandler* TqvtXsdClientDatasetHandlerList::GetHandlerByIndex(int aIndex) const
{
    if (aIndex < 0 || aIndex >= Count())
        throw EqvtXSDException("Indexador \"%d\" não foi encontrado.", {aIndex});
    // The index was checked just above, so the vector is never read out of range.
    return list_[static_cast<size_t>(aIndex)].get();
}

void TqvtXsdClientDatasetHandlerList::Notification(TComponent* component, TOperation operation)
{
    TComponent::Notification(component, operation);
    if (operation != TOperation::opRemove)
        return;
    // Handlers are kept and only lose their dataset, so pointers handed out stay valid while the
    // list lives.
    for (auto& handler : list_)
        if (handler->dataSet_ == component)
            handler->dataSet_ = nullptr;
}

// ---------------------------------------------------------------------------
// Schema documents

namespace {

constexpr const char* kXsdNamespace = "http://www.w3.org/2001/XMLSchema";

bool IsXsdElement(const XmlNode& node, const char* localName)
{
    // The namespace is compared too, so an element of another namespace with the local name
    // "element" or "import" is not taken for an XSD declaration.
    return node.NodeType() == XmlNodeType::Element && node.NamespaceURI() == kXsdNamespace &&
           node.LocalName() == localName;
}

// The first attribute of that name anywhere in the document, in document order.
std::string FirstAttributeAnywhere(const XmlNode& node, const std::string& name)
{
    if (node.HasAttribute(name))
        return node.GetAttribute(name);
    for (XmlNode child = node.FirstChild(); child; child = child.NextSibling()) {
        if (child.NodeType() != XmlNodeType::Element)
            continue;
        // A childless element without the attribute is passed over without recursing; when the
        // child holds the attribute itself, its value ends the search even when it is empty.
        if (child.HasAttribute(name) || child.FirstChild()) {
            const std::string found = FirstAttributeAnywhere(child, name);
            if (!found.empty() || child.HasAttribute(name))
                return found;
        }
    }
    return {};
}

XmlNode FindElementDeclaration(const XmlNode& node, const std::string& name)
{
    // Depth-first in document order, so a top-level declaration is found before a later nested
    // one, but a nested one inside an earlier element comes first.
    for (XmlNode child = node.FirstChild(); child; child = child.NextSibling()) {
        if (child.NodeType() != XmlNodeType::Element)
            continue;
        if (IsXsdElement(child, "element") && child.GetAttribute("name") == name)
            return child;
        if (XmlNode found = FindElementDeclaration(child, name))
            return found;
    }
    return {};
}

} // namespace

TqvtXmlSchema::TqvtXmlSchema(TComponent* owner) : TComponent(owner) {}

TqvtXmlSchema::~TqvtXmlSchema() = default;

void TqvtXmlSchema::SetXMl(const std::string& text)
{
    document_.LoadXMLOrThrow(text);
    // Binds the prefix "xsd" for XPath selections on this document, whatever prefix the schema
    // text uses itself.
    document_.SetSelectionNamespaces(std::string("xmlns:xsd='") + kXsdNamespace + "'");
    root_ = document_.DocumentElement();
    // Clearing both tables lets a schema be loaded again without rows of the previous text staying
    // behind.
    namespaces_.clear();
    globals_.clear();
    targetNamespace_ = root_.GetAttribute("targetNamespace");

    bool hasDefault = false;
    std::vector<NamespaceRow> declared;
    for (const XmlNode& attribute : root_.Attributes()) {
        const std::string name = attribute.NodeName();
        if (name != "xmlns" && name.rfind("xmlns:", 0) != 0)
            continue;
        hasDefault = hasDefault || name == "xmlns";
        declared.push_back({name, attribute.Text()});
    }
    // An unprefixed name in a schema without a default namespace stands for
    // the schema's own target namespace.
    if (!hasDefault)
        namespaces_.push_back({"xmlns", targetNamespace_});
    namespaces_.insert(namespaces_.end(), declared.begin(), declared.end());

    // The first elementFormDefault anywhere decides, the root's own attribute first; any value
    // other than "qualified" counts as unqualified.
    formDefault_ = FirstAttributeAnywhere(root_, "elementFormDefault") == "qualified" ? fdtQualified : fdtUnqualified;

    for (XmlNode child = root_.FirstChild(); child; child = child.NextSibling()) {
        if (child.NodeType() != XmlNodeType::Element || child.NamespaceURI() != kXsdNamespace)
            continue;
        const std::string kind = child.LocalName();
        if (kind == "simpleType" || kind == "complexType" || kind == "element")
            globals_.emplace(kind + ":" + child.GetAttribute("name"), child);
    }
}

std::string TqvtXmlSchema::NamespaceByPrefix(const std::string& aNsPrefix) const
{
    // The empty prefix looks up the default row; "xs" is looked up as "xmlns:xs".
    const std::string key = aNsPrefix.empty() ? "xmlns" : "xmlns:" + aNsPrefix;
    for (const NamespaceRow& row : namespaces_)
        if (row.NsPrefix == key)
            return row.Namespace;
    throw EqvtXSDException("Não foi encontrado namespace com o prefixo \"%s\"", {aNsPrefix});
}

std::string TqvtXmlSchema::PrefixOfNamespace(const std::string& aNamespace) const
{
    // The answer is the whole key, such as "xmlns:xs", not the bare prefix; when the implicit
    // default row holds the target namespace it is found first and "xmlns" is returned.
    for (const NamespaceRow& row : namespaces_)
        if (row.Namespace == aNamespace)
            return row.NsPrefix;
    throw EqvtXSDException("Não foi encontrado prefixo para o namespace \"%s\"", {aNamespace});
}

XmlNode TqvtXmlSchema::FindGlobal(const std::string& kind, const std::string& name) const
{
    auto it = globals_.find(kind + ":" + name);
    return it == globals_.end() ? XmlNode() : it->second;
}

XmlNode TqvtXmlSchema::FindElementAnywhere(const std::string& name) const
{
    return root_ ? FindElementDeclaration(root_, name) : XmlNode();
}

std::vector<std::string> TqvtXmlSchema::ImportsAndIncludes() const
{
    std::vector<std::string> locations;
    // Every import comes before every include, each kind in document order; entries without
    // schemaLocation are skipped.
    for (const char* kind : {"import", "include"})
        for (XmlNode child = root_.FirstChild(); child; child = child.NextSibling())
            if (IsXsdElement(child, kind) && child.HasAttribute("schemaLocation"))
                locations.push_back(child.GetAttribute("schemaLocation"));
    return locations;
}

int TqvtXmlSchemaList::Add(std::unique_ptr<TqvtXmlSchema> aSchemaXml)
{
    // The unique pointer is turned into a shared one, so owned and cached schemas sit in the same
    // list.
    return Add(std::shared_ptr<const TqvtXmlSchema>(std::move(aSchemaXml)));
}

int TqvtXmlSchemaList::Add(std::shared_ptr<const TqvtXmlSchema> aSchemaXml)
{
    items_.push_back(std::move(aSchemaXml));
    return Count() - 1;
}

std::string TqvtXmlSchemaList::CheckFile(const std::string& aFileName)
{
    if (aFileName.empty())
        return aFileName;
    const std::string absolute = MapPath(aFileName);
    // A folder of that name is not accepted as the file.
    if (FileExists(absolute) && !DirectoryExists(absolute))
        return absolute;
    // Hosts spell some files two ways ("MappingCte.txt", "MappingCTe.txt"):
    // a name that differs only in letter case inside the folder is taken.
    const std::string found = FindFileIgnoringCase(ExtractFilePath(absolute), ExtractFileName(absolute));
    // The error reports the absolute name that was tried, not the name that was passed in.
    if (found.empty() || DirectoryExists(found))
        throw EqvtXSDFileNotFound("Arquivo não encontrado: \"%s\"", {absolute});
    return found;
}

} // namespace qvt
