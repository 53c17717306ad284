#pragma once
// Building blocks of the schema-driven data entry: the errors of the schema
// engine, the tables the schema walk works from, the XSD field classes and
// the client dataset of one repeatable schema element, the list of generated
// datasets with the handlers that drive them, the schema documents with their
// namespace tables, the mapping file held as a table, and the name-value list
// searched by value.

#include "dataentry/qvtCTeDataSets.h"
#include "platform/db/ClientDataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/Field.h"
#include "platform/db/qvtDataSet.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/StringList.h"
#include "platform/xml/XmlDocument.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvt {

/// Input kind of the schema-built dataset component.
enum TqvtFileType { ftTx2, ftRec, ftXml };
/// A schema's element form default.
enum TqvtXSDFormDefaultType { fdtQualified, fdtUnqualified };

// Declares an error of the schema engine: made with a message or with a
// format and its arguments, never logged.
#define QVT_DECLARE_XSD_EXCEPTION(Name, Base)                                              \
    class Name : public Base {                                                             \
    public:                                                                                \
        explicit Name(const std::string& msg) : Base(msg) {}                               \
        Name(const std::string& fmt, std::initializer_list<::qvt::FormatArg> args)         \
            : Base(::qvt::Format(fmt, args)) {}                                            \
        std::string ClassName() const override { return #Name; }                         \
    };

/// Every schema-engine error without a class of its own.
QVT_DECLARE_XSD_EXCEPTION(EqvtXSDException, Exception)
/// XML whose structure does not match the datasets.
QVT_DECLARE_XSD_EXCEPTION(EqvtXSDEmptyParent, EqvtXSDException)
/// A structure error met while the layout 1.03 TX2 reader reads a line.
QVT_DECLARE_XSD_EXCEPTION(EqvtXSDTx2EmptyParent, EqvtXSDEmptyParent)
/// A schema, mapping or input file that does not exist.
QVT_DECLARE_XSD_EXCEPTION(EqvtXSDFileNotFound, EqvtXSDException)
/// A start node missing from the schema.
QVT_DECLARE_XSD_EXCEPTION(EqvtXSDStartNodeNotFound, EqvtXSDException)

/// The schema declarations the walk handles; the position selects the rule.
inline constexpr const char* XSDDECLARATIONS[] = {"simpleType", "complexType", "sequence",
                                                  "choice",     "all",         "element",
                                                  "attribute",  "complexContent", "extension"};
/// The built-in simple types of XML Schema.
inline constexpr const char* XSDSIMPLETYPES[] = {
    "string",   "normalizedString", "token",      "base64Binary",       "hexBinary",
    "integer",  "positiveInteger",  "negativeInteger", "nonNegativeInteger", "nonPositiveInteger",
    "long",     "unsignedLong",     "int",        "unsignedInt",        "short",
    "unsignedShort", "byte",        "unsignedByte", "decimal",          "float",
    "double",   "boolean",          "duration",   "dateTime",           "date",
    "time",     "gYear",            "gYearMonth", "gMonth",             "gMonthDay",
    "gDay",     "Name",             "QName",      "NCName",             "anyURI",
    "language", "ID",               "IDREF",      "IDREFS",             "ENTITY",
    "ENTITIES", "NOTATION",         "NMTOKEN",    "NMTOKENS"};

/// Position of `localName` in XSDDECLARATIONS (case-sensitive), or -1.
int XsdDeclarationIndex(std::string_view localName);
/// True when the local part of `typeName` is a built-in simple type.
bool IsXsdSimpleTypeName(std::string_view typeName);

/// The items as the class library's comma-delimited text: an item holding a
/// blank, a comma or a double quote is enclosed in double quotes (inner
/// quotes doubled).
std::string DelimitedText(const std::vector<std::string>& items, char delimiter = ',');
/// The XPaths of a field joined by commas, without blanks or quotes.
std::string ExtractXpathText(const std::vector<std::string>& xpaths);

class TCustomIniFile;

/// The mapping file held in memory: one row per line of each section.
/// Copies share the table, which never changes once read.
class TqvtMappingFile {
public:
    struct Row {
        std::string Section;
        std::string Name;
        std::string Value;
    };

    TqvtMappingFile() = default;

    /// Empties the table and fills it from the file, section by section and
    /// line by line (a missing file reads as empty). Raises EqvtXSDException
    /// "Erro ao carregar arquivo de Mapping." when the file cannot be read.
    /// A file read before and unchanged since is not read again.
    void LoadMapping(const std::string& fileName);
    /// The table of an INI text, section by section and line by line.
    static TqvtMappingFile FromIni(const TCustomIniFile& ini);
    /// Name of the first row of `datasetName` whose value is `xpath` (exact,
    /// case-sensitive); empty when none.
    std::string FindFieldNameByXpath(const std::string& datasetName, const std::string& xpath) const;
    bool IsEmpty() const { return Rows().empty(); }
    /// "Name=Value" lines of the rows of `section` (exact, case-sensitive), in order.
    std::vector<std::string> ReadSectionValues(const std::string& section) const;
    /// The same lines put into `strings`, which is cleared first.
    void ReadSectionValues(const std::string& section, TStringList& strings) const;
    const std::vector<Row>& Rows() const;

private:
    struct Table {
        std::vector<Row> rows;
        // section + '\x1f' + value -> first matching row, for the build's lookups
        std::unordered_map<std::string, size_t> byValue;
    };
    std::shared_ptr<const Table> table_;
};

/// Lines of the form name=value, searched by value.
class TqvtXsdStringList : public TStringList {
public:
    /// Index of the first line whose text after its first "=" equals `value`
    /// by the list's own comparison; lines without "=" are skipped; -1 when none.
    int IndexOfValue(const std::string& value) const;
};

// ---------------------------------------------------------------------------
// Fields

class TQvtXSDClientDataSetCTe;

/// What the schema engine needs from every field it builds: the XPaths of
/// the schema node and whether the writer emits the field.
class IqvtXSDField {
public:
    virtual ~IqvtXSDField() = default;
    /// The XPaths of the node, one a line; more than one line means
    /// alternative nodes between which the writer chooses.
    virtual TStringList& GetXPath() = 0;
    /// Copies the lines of `value` into the field's own list.
    virtual void SetXPath(const TStringList& value) = 0;
    virtual bool GetGenerateFieldInXML() const = 0;
    virtual void SetGenerateFieldInXML(bool value) = 0;
    /// The XPaths joined by commas, without blanks or quotes.
    virtual std::string GetXPathText() const = 0;
};

/// Common class of the XSD string field and the link field.
class TQvtXSDCustomField : public TXmlField {
public:
    explicit TQvtXSDCustomField(TComponent* owner) : TXmlField(owner) {}
    std::string ClassName() const override { return "TQvtXSDCustomField"; }
};

/// Tells the field's dataset, when it is a schema dataset, that the XPaths
/// of one of its fields changed (its look-up index is then rebuilt).
void XsdFieldXPathChanged(TField* field);

/// The IqvtXSDField part shared by the four XSD field classes.
template <class Base>
class TQvtXSDFieldOf : public Base, public IqvtXSDField {
public:
    explicit TQvtXSDFieldOf(TComponent* owner) : Base(owner)
    {
        xpath_.SetOnChange([this] { XsdFieldXPathChanged(this); });
    }

    TStringList& GetXPath() override { return xpath_; }
    const TStringList& XPath() const { return xpath_; }
    void SetXPath(const TStringList& value) override
    {
        xpath_.Clear();
        xpath_.AddStrings(value);
    }
    bool GetGenerateFieldInXML() const override { return generate_; }
    void SetGenerateFieldInXML(bool value) override { generate_ = value; }
    bool GenerateFieldInXML() const { return generate_; }
    std::string GetXPathText() const override
    {
        return ExtractXpathText(std::vector<std::string>(xpath_.begin(), xpath_.end()));
    }
    std::string XPathText() const { return GetXPathText(); }

private:
    TStringList xpath_;
    bool generate_ = true;
};

/// Text value.
class TQvtXSDStringField : public TQvtXSDFieldOf<TQvtXSDCustomField> {
public:
    explicit TQvtXSDStringField(TComponent* owner) : TQvtXSDFieldOf(owner) {}
    std::string ClassName() const override { return "TQvtXSDStringField"; }
};

/// 32-bit integer value.
class TQvtXSDIntegerField : public TQvtXSDFieldOf<TIntegerField> {
public:
    explicit TQvtXSDIntegerField(TComponent* owner) : TQvtXSDFieldOf(owner) {}
    std::string ClassName() const override { return "TQvtXSDIntegerField"; }
};

/// Currency value.
class TQvtXSDCurrencyField : public TQvtXSDFieldOf<TCurrencyField> {
public:
    explicit TQvtXSDCurrencyField(TComponent* owner) : TQvtXSDFieldOf(owner) {}
    std::string ClassName() const override { return "TQvtXSDCurrencyField"; }
};

/// Date and time value.
class TQvtXSDDateTimeField : public TQvtXSDFieldOf<TDateTimeField> {
public:
    explicit TQvtXSDDateTimeField(TComponent* owner) : TQvtXSDFieldOf(owner) {}
    std::string ClassName() const override { return "TQvtXSDDateTimeField"; }
};

/// Stands in a master dataset where the rows of a detail dataset are
/// written; never written itself.
class TQvtFieldLink : public TQvtXSDStringField {
public:
    explicit TQvtFieldLink(TComponent* owner);
    std::string ClassName() const override { return "TQvtFieldLink"; }
};

/// Holds the handle of the current row of the dataset it links to; never
/// written. The link is dropped when that dataset is freed.
class TQvtHandleField : public TQvtXSDIntegerField {
public:
    explicit TQvtHandleField(TComponent* owner);
    ~TQvtHandleField() override;
    std::string ClassName() const override { return "TQvtHandleField"; }

    TQvtXSDClientDataSetCTe* DataSetLink() const { return dataSetLink_; }
    void SetDataSetLink(TQvtXSDClientDataSetCTe* value);

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    TQvtXSDClientDataSetCTe* dataSetLink_ = nullptr;
};

/// The IqvtXSDField of a field; raises EqvtXSDException when the field does
/// not implement it.
IqvtXSDField& XsdFieldOf(TField* field);

// ---------------------------------------------------------------------------
// The dataset of one repeatable schema element

class TQvtXSDClientDataSetCTe : public TqvtDataSet {
public:
    explicit TQvtXSDClientDataSetCTe(TComponent* owner);
    ~TQvtXSDClientDataSetCTe() override;
    std::string ClassName() const override { return "TQvtXSDClientDataSetCTe"; }

    /// The XPath of the repeatable element whose rows the dataset holds.
    const std::string& XPath() const { return xpath_; }
    void SetXPath(const std::string& value) { xpath_ = value; }
    /// The last handle given out; rises with every new row, never falls.
    int LastHandle() const { return lastHandle_; }
    /// The data source over this dataset, which details use as master source.
    TDataSource* DataSource() const { return dataSource_; }
    /// Only replaces the reference; the dataset keeps owning the data source
    /// it made and never owns one given here.
    void SetDataSource(TDataSource* value) { dataSource_ = value; }

    /// The first non-handle field whose XPath list holds `anXPath` (ASCII
    /// case ignored), in field order; null when none.
    TField* FindFieldByXPath(const std::string& anXPath) const;

    /// What the schema engine needs to know of one field, worked out once.
    struct XsdFieldInfo {
        TField* field;
        IqvtXSDField* xsd; ///< null for a field that is not an XSD field
        bool isHandle;
        bool isLink;
    };
    /// The fields in field order with their XSD facts; kept while the
    /// fields stay the same.
    const std::vector<XsdFieldInfo>& XsdFields() const;
    /// Drops what XsdFields and FindFieldByXPath keep.
    void InvalidateXsdFields() const { xsdFieldsValid_ = false; }

protected:
    void DoBeforeInsert() override;
    void DoOnNewRecord() override;
    TFieldClass GetFieldClass(TFieldType fieldType) override;
    void InternalInsert() override;

private:
    std::string xpath_;
    int lastHandle_ = 0;
    TDataSource* ownDataSource_ = nullptr;
    TDataSource* dataSource_ = nullptr;
    // Field facts and the XPath index, rebuilt when the fields or their
    // XPaths change (dynamic casts and case-folding per look-up are what a
    // large document would otherwise pay for every element).
    mutable std::vector<XsdFieldInfo> xsdFields_;
    mutable std::unordered_map<std::string, size_t> byXPath_; // lower-cased XPath -> first field position
    mutable size_t firstForeignField_ = 0;                    // first field that is not an XSD field
    mutable bool xsdFieldsValid_ = false;
};

/// The IqvtXSDField of a field described by XsdFields; raises
/// EqvtXSDException when the field does not implement it.
IqvtXSDField& XsdFieldOf(const TQvtXSDClientDataSetCTe::XsdFieldInfo& info);

/// Gives the four large text fields of the CT-e their sizes; fields the
/// dataset lacks are skipped.
void RedimensionarCamposGrandesCte(TQvtXSDClientDataSetCTe* aDataSet);

/// Handler types of the schema-built datasets.
using TqvtCTeXsdDataSetNotifyEvent = std::function<void(TQvtXSDClientDataSetCTe* aDataSet)>;
using TqvtXsdBeforeGenerateNode = std::function<void(TField* aField, int& aChosenPath)>;

// ---------------------------------------------------------------------------
// Lists and handlers

/// The generated datasets in creation order. The list owns them; a dataset
/// freed elsewhere leaves the list at once.
class TqvtXsdDatasetList : public TComponent {
public:
    explicit TqvtXsdDatasetList(TComponent* owner = nullptr) : TComponent(owner) {}
    ~TqvtXsdDatasetList() override;
    std::string ClassName() const override { return "TqvtXsdDatasetList"; }

    /// Appends the dataset (taking ownership) and returns its index.
    int Add(TQvtXSDClientDataSetCTe* aXSDClientDataSet);
    int Count() const { return static_cast<int>(items_.size()); }
    /// The dataset at `index`; raises EqvtXSDException out of range.
    TQvtXSDClientDataSetCTe* Items(int index) const;
    int IndexOf(const TQvtXSDClientDataSetCTe* dataSet) const;
    /// Frees every dataset, details before their masters.
    void Clear();

    /// First dataset whose name equals the text (ASCII case ignored), or null.
    TQvtXSDClientDataSetCTe* GetDataSetByName(const std::string& aDatasetName) const;
    /// First dataset whose XPath equals the text (ASCII case ignored), or null.
    TQvtXSDClientDataSetCTe* GetDataSetByXPath(const std::string& aXPath) const;
    /// From the last dataset to the first, posts those editing or inserting.
    void PostDataSetsInList();
    /// From the first to the last, cancels each pending change.
    void CancelDataSetsInList();
    /// From the first to the last, empties each dataset of all rows.
    void CleanDataSetsInList();

    std::vector<TQvtXSDClientDataSetCTe*>::const_iterator begin() const { return items_.begin(); }
    std::vector<TQvtXSDClientDataSetCTe*>::const_iterator end() const { return items_.end(); }

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    std::vector<TQvtXSDClientDataSetCTe*> items_;
};

/// The facade through which the data-entry code drives one dataset. It
/// does not own its dataset; once the dataset is freed every operation
/// raises EqvtXSDException.
class TqvtCTeXsdClientDatasetHandler {
public:
    explicit TqvtCTeXsdClientDatasetHandler(TQvtXSDClientDataSetCTe* aXsdClientDataSet)
        : dataSet_(aXsdClientDataSet) {}

    const std::string& Name() const { return name_; }
    void SetName(const std::string& value) { name_ = value; }
    /// The handled dataset, or null once it was freed.
    TQvtXSDClientDataSetCTe* XSDClientDataset() const { return dataSet_; }

    /// The field of that name (ASCII case ignored); raises the dataset
    /// layer's field-not-found error, or EqvtXSDException for a field of
    /// another class.
    TQvtXSDCustomField* Campo(const std::string& aNome) const;
    /// Whether a field definition after the first ("HANDLE") has that name.
    bool CampoExiste(const std::string& aNome) const;
    void Incluir();
    void Editar();
    void Salvar();
    void Cancelar();
    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const;
    int Count() const;
    TDataSetState State() const;
    /// The field names separated by ";" (a name holding a blank, ";" or a
    /// double quote is quoted).
    std::string GetFieldList() const;

private:
    friend class TqvtXsdClientDatasetHandlerList;
    TQvtXSDClientDataSetCTe& DataSet() const;

    TQvtXSDClientDataSetCTe* dataSet_;
    std::string name_;
};

/// The handlers handed out for a tree; owns them. Handlers of a freed
/// dataset stay (so callers' pointers stay valid) but refuse to work.
class TqvtXsdClientDatasetHandlerList : public TComponent {
public:
    explicit TqvtXsdClientDatasetHandlerList(TComponent* owner = nullptr) : TComponent(owner) {}
    ~TqvtXsdClientDatasetHandlerList() override;
    std::string ClassName() const override { return "TqvtXsdClientDatasetHandlerList"; }

    /// Frees every handler.
    void Clear();
    int Count() const { return static_cast<int>(list_.size()); }
    /// The handler "hndl" + the dataset's name, made and appended when missing.
    TqvtCTeXsdClientDatasetHandler* Load(TQvtXSDClientDataSetCTe* xsdClientDataset);
    /// The first handler of a dataset with the same XPath, made ("hndl" +
    /// the XPath) and appended when missing.
    TqvtCTeXsdClientDatasetHandler* LoadXPath(TQvtXSDClientDataSetCTe* xsdClientDataset);
    /// First handler with exactly that name, or null.
    TqvtCTeXsdClientDatasetHandler* GetHandlerByName(const std::string& aName) const;
    TqvtCTeXsdClientDatasetHandler* GetHandlerByDataSet(const std::string& aXSDClientDataSetName) const;
    /// First handler whose dataset's XPath equals the text exactly, or null.
    TqvtCTeXsdClientDatasetHandler* GetHandlerByXPath(const std::string& aXPath) const;
    /// Raises EqvtXSDException "Indexador \"%d\" não foi encontrado." out of range.
    TqvtCTeXsdClientDatasetHandler* GetHandlerByIndex(int aIndex) const;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    TqvtCTeXsdClientDatasetHandler* Append(TQvtXSDClientDataSetCTe* dataSet, const std::string& name);

    std::vector<std::unique_ptr<TqvtCTeXsdClientDatasetHandler>> list_;
};

// ---------------------------------------------------------------------------
// Schema documents

/// One loaded XSD document with the namespace declarations of its root.
class TqvtXmlSchema : public TComponent {
public:
    struct NamespaceRow {
        std::string NsPrefix;  ///< "xmlns" or "xmlns:" + prefix
        std::string Namespace;
    };

    explicit TqvtXmlSchema(TComponent* owner = nullptr);
    ~TqvtXmlSchema() override;
    std::string ClassName() const override { return "TqvtXmlSchema"; }

    /// Loads the schema text and rebuilds the namespace table.
    virtual void SetXMl(const std::string& text);
    std::string Xml() const { return document_.Xml(); }
    XmlDocument& Document() { return document_; }
    /// The schema's root element.
    XmlNode Root() const { return root_; }

    /// The namespace bound to a prefix ("" is the default); raises
    /// EqvtXSDException when none is declared.
    std::string NamespaceByPrefix(const std::string& aNsPrefix) const;
    /// "xmlns" or "xmlns:" + prefix of the first declaration of the
    /// namespace; raises EqvtXSDException when none.
    std::string PrefixOfNamespace(const std::string& aNamespace) const;
    TqvtXSDFormDefaultType ElementFormDefault() const { return formDefault_; }
    const std::string& TargetNamespace() const { return targetNamespace_; }
    const std::vector<NamespaceRow>& SchemaNamespaces() const { return namespaces_; }

    /// The first top-level declaration of that kind ("simpleType",
    /// "complexType", "element") and name; null when none.
    XmlNode FindGlobal(const std::string& kind, const std::string& name) const;
    /// The first "element" declaration of that name at any depth; null when none.
    XmlNode FindElementAnywhere(const std::string& name) const;
    /// The schemaLocation values of the top-level imports, then includes.
    std::vector<std::string> ImportsAndIncludes() const;

    /// The schema's file name without folder.
    std::string XmlSchemaName;
    /// The schema's absolute file name.
    std::string XmlSchemaFile;

private:
    XmlDocument document_;
    XmlNode root_;
    std::vector<NamespaceRow> namespaces_;
    std::string targetNamespace_;
    TqvtXSDFormDefaultType formDefault_ = fdtUnqualified;
    std::unordered_map<std::string, XmlNode> globals_; // kind + ':' + name -> first declaration
};

/// The loaded schema documents: the main schema first, then the imported and
/// included ones in load order. The documents may be shared with other
/// lists (a schema file is read once per process), so they are read-only.
class TqvtXmlSchemaList {
public:
    TqvtXmlSchemaList() = default;

    /// Appends the schema (taking ownership) and returns its index.
    int Add(std::unique_ptr<TqvtXmlSchema> aSchemaXml);
    /// Appends a schema shared with other holders and returns its index.
    int Add(std::shared_ptr<const TqvtXmlSchema> aSchemaXml);
    int Count() const { return static_cast<int>(items_.size()); }
    const TqvtXmlSchema* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
    /// Lets go of every schema.
    void Clear() { items_.clear(); }

    /// An empty name unchanged; otherwise the name made absolute (relative
    /// to the start-up folder), which must name an existing file (or one
    /// whose name differs only in ASCII case in the same folder), else
    /// EqvtXSDFileNotFound "Arquivo não encontrado: \"%s\"".
    static std::string CheckFile(const std::string& aFileName);

    std::vector<std::shared_ptr<const TqvtXmlSchema>>::const_iterator begin() const { return items_.begin(); }
    std::vector<std::shared_ptr<const TqvtXmlSchema>>::const_iterator end() const { return items_.end(); }

private:
    std::vector<std::shared_ptr<const TqvtXmlSchema>> items_;
};

} // namespace qvt
