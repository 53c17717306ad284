#pragma once
// Turning XSD schemas into master-detail datasets, and converting between
// those datasets and XML or TX2 text.
//
// TqvtCTeCustomXsdDataset walks a schema from one global element: the start
// element gets the principal dataset, every repeatable element below it a
// detail dataset linked to the dataset of its nearest repeatable ancestor,
// and every simple element or attribute a string field carrying its element
// path. The converters read XML or TX2 text into such a tree and write it
// back as XML in the order the schema declares the elements.

#include "dataentry/qvtCTeXsdUtils.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/StringList.h"
#include "platform/xml/XmlDocument.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qvt {

class TqvtConvertFactory;
class TqvtXsdWritePlans;

class TqvtCTeCustomXsdDataset : public TComponent {
public:
    explicit TqvtCTeCustomXsdDataset(TComponent* owner);
    ~TqvtCTeCustomXsdDataset() override;
    std::string ClassName() const override { return "TqvtCTeCustomXsdDataset"; }

    /// Builds the dataset tree from the global element `elementName` of the
    /// main schema. Any failure leaves the component reset (no datasets),
    /// its settings kept, and passes the error on.
    virtual void CreateXsdDataSet(const std::string& elementName);

    // --- settings ---------------------------------------------------------
    const std::string& XsdFile() const { return xsdFile_; }
    /// Checked with TqvtXmlSchemaList::CheckFile and stored absolute.
    virtual void SetXsdFile(const std::string& value);
    const std::string& MappingFileName() const { return mappingFileName_; }
    /// Checked, stored absolute, and the mapping table reloaded when it changed.
    virtual void SetMappingFileName(const std::string& value);
    TStringList& IgnoredXPaths() { return ignoredXPaths_; }
    void SetIgnoredXPaths(const TStringList& value) { ignoredXPaths_.Assign(value); }
    const std::string& StartNode() const { return startNode_; }
    void SetStartNode(const std::string& value) { startNode_ = value; }
    const std::string& XMLHeader() const { return xmlHeader_; }
    void SetXMLHeader(const std::string& value) { xmlHeader_ = value; }
    TStringList& RootAttributes() { return rootAttributes_; }
    void SetRootAttributes(const TStringList& value);
    /// The root attributes joined with ";", trimmed, without double quotes.
    std::string RootAttributesText() const;
    bool UseNamespacePrefixes() const { return useNamespacePrefixes_; }
    void SetUseNamespacePrefixes(bool value)
    {
        useNamespacePrefixes_ = value;
        writePlans_.reset();
    }
    bool IgnoreUnknownElements() const { return ignoreUnknownElements_; }
    void SetIgnoreUnknownElements(bool value) { ignoreUnknownElements_ = value; }
    bool DebugMode() const { return debugMode_; }
    void SetDebugMode(bool value) { debugMode_ = value; }
    const std::string& FieldNamesSection() const { return fieldNamesSection_; }
    void SetFieldNamesSection(const std::string& value) { fieldNamesSection_ = value; }

    // --- events -----------------------------------------------------------
    /// Fired for every generated dataset once its fields exist, right before
    /// it is opened; deeper datasets first, the principal last.
    void SetOnBeforeCreateNewDataSet(TqvtCTeXsdDataSetNotifyEvent e) { beforeCreateNewDataSet_ = std::move(e); }
    const TqvtCTeXsdDataSetNotifyEvent& OnBeforeCreateNewDataSet() const { return beforeCreateNewDataSet_; }
    /// Fired by the writer before each record is written.
    void SetOnBeforeReadRecord(TqvtCTeXsdDataSetNotifyEvent e) { beforeReadRecord_ = std::move(e); }
    const TqvtCTeXsdDataSetNotifyEvent& OnBeforeReadRecord() const { return beforeReadRecord_; }
    /// Fired by the writer to choose which XPath of a field is written.
    void SetOnBeforeGenerateNode(TqvtXsdBeforeGenerateNode e) { beforeGenerateNode_ = std::move(e); }
    const TqvtXsdBeforeGenerateNode& OnBeforeGenerateNode() const { return beforeGenerateNode_; }

    // --- the built tree ---------------------------------------------------
    TqvtXsdDatasetList& DataSetList() { return *dataSetList_; }
    const TqvtXsdDatasetList& DataSetList() const { return *dataSetList_; }
    bool DataSetsGerados() const { return dataSetsGerados_; }
    TQvtXSDClientDataSetCTe* DsPrincipal() const { return dsPrincipal_; }
    /// Lines name="namespace" of every namespace a qualified element uses.
    const TStringList& UsedNamespaces() const { return usedNamespaces_; }
    const TqvtXmlSchemaList& XmlSchemas() const { return xmlSchemas_; }
    const TqvtMappingFile& Mapping() const { return mapping_; }
    /// The build history (debug mode only).
    std::string GetLog() const { return log_.Text(); }

    // --- writing ----------------------------------------------------------
    /// What the writer does before each record: the OnBeforeReadRecord
    /// handler; without one, every field of the record is written.
    void BeforeWriteRecord(TQvtXSDClientDataSetCTe* dataSet) const;
    /// Which of the `count` XPaths of a field the writer writes: the
    /// OnBeforeGenerateNode handler's choice, refused when it names none or
    /// one the field lacks; without a handler the only one (a field with
    /// more is refused).
    void ChooseXPathToWrite(TField* field, int count, int& index) const;
    /// Writes the tree as `document`, its principal element the root, as
    /// AsXML writes it (without the XML header); returns the root.
    /// `afterRecord`, when given, runs after each record is written, with
    /// the record's own element (null when the record wrote nothing).
    XmlNode WriteXmlDocument(XmlDocument& document,
                             std::function<void(TQvtXSDClientDataSetCTe*, XmlNode)> afterRecord = {});
    /// Writes the tree below its principal element made inside `document`
    /// and not linked anywhere: a part of a larger document, which the
    /// caller links where it belongs. Returns that element.
    XmlNode WriteXmlElement(XmlDocument& document);

    /// First generated dataset of that name / XPath (ASCII case ignored), or null.
    TQvtXSDClientDataSetCTe* GetDataSetByName(const std::string& aName) const;
    TQvtXSDClientDataSetCTe* GetDataSetByXPath(const std::string& aXPath) const;
    /// The namespace recorded for an element path, or empty.
    std::string GetXPathNamespace(const std::string& aXPath) const;
    /// The prefix to put before the element name at that path: "p:", empty,
    /// or for a default namespace empty (`BlankIfDefault`) or "default:".
    std::string GetXPathNodePrefix(const std::string& aXPath, bool BlankIfDefault) const;
    void RelateNodeToNsPrefix(const std::string& aNodeName, const std::string& aNsPrefix);
    void RelateXPathToNamespace(const std::string& aXPath, const std::string& aNamespace);

    /// a + "/" + b when both are non-empty, otherwise whichever is non-empty.
    static std::string AddPath(const std::string& a, const std::string& b);
    /// The part after the first ":" (the whole name when there is none).
    static std::string GetRefName(const std::string& name);
    /// The part before the first ":" (empty when there is none).
    static std::string GetPrefix(const std::string& name);
    static bool IsXsdSimpleType(const std::string& typeName) { return IsXsdSimpleTypeName(typeName); }

protected:
    /// Empties the tree, the schema list, the log and the namespace tables;
    /// the settings stay.
    virtual void Reset();
    void AddLog(const std::string& text);
    void OutputDebug(const std::string& text) const;

private:
    struct OpenDataset {
        TQvtXSDClientDataSetCTe* owner;
        TQvtXSDClientDataSetCTe* current;
    };

    void LoadSchemas(const std::string& fileName);
    XmlNode XpathsGetReferenceNode(const std::string& qualifiedName, const std::string& path);
    bool NeedCreateNewDataset(const XmlNode& node) const;
    bool IsAnyTypeElement(const XmlNode& node) const;
    bool IsQualifiedElement(const std::string& name) const;
    void ParseNode(const XmlNode& node, const std::string& name, const std::string& path);
    void ParseChildren(const XmlNode& node, const std::string& name, const std::string& path);
    void ParseResolved(const std::string& qualifiedName, const std::string& name, const std::string& path);
    void ParseSimpleType(const XmlNode& node, const std::string& name, const std::string& path);
    void ParseElement(const XmlNode& node, const std::string& path);
    void ParseAttribute(const XmlNode& node, const std::string& path);
    void ParseExtension(const XmlNode& node, const std::string& name, const std::string& path);
    /// Opens a dataset at element `name` when the dataset rule says so;
    /// `path` may be cleared (the principal's elements start at its name).
    bool OpenDatasetIfNeeded(const XmlNode& node, const std::string& name, std::string& path);
    void CloseDatasetIfOpened(bool opened, const std::string& name);
    void CreateField(const std::string& name, const std::string& kind, const std::string& xpath);
    void CreateNewDataset(const std::string& name, const std::string& xpath);
    void CloseNewDataset(const std::string& name);

    // settings
    std::string xsdFile_;
    std::string mappingFileName_;
    TStringList ignoredXPaths_;
    std::string startNode_;
    std::string xmlHeader_;
    TStringList rootAttributes_;
    bool useNamespacePrefixes_ = false;
    bool ignoreUnknownElements_ = false;
    bool debugMode_ = false;
    std::string fieldNamesSection_;
    TqvtCTeXsdDataSetNotifyEvent beforeCreateNewDataSet_;
    TqvtCTeXsdDataSetNotifyEvent beforeReadRecord_;
    TqvtXsdBeforeGenerateNode beforeGenerateNode_;

    // the tree and what the build records
    std::unique_ptr<TqvtXsdDatasetList> dataSetList_;
    TqvtXmlSchemaList xmlSchemas_;
    TqvtMappingFile mapping_;
    TStringList usedNamespaces_;
    TStringList log_;
    std::unordered_map<std::string, std::string> nsPrefixes_;       // lower-cased element name -> "p:"
    std::unordered_map<std::string, std::string> xpathsNamespaces_; // lower-cased element path -> namespace
    bool dataSetsGerados_ = false;

    // build cursor
    std::string elementName_;
    int logLevel_ = 0;
    TQvtXSDClientDataSetCTe* ownerDataset_ = nullptr;
    TQvtXSDClientDataSetCTe* currentDataset_ = nullptr;
    TQvtXSDClientDataSetCTe* dsPrincipal_ = nullptr;
    std::string currentNsPrefix_;
    const TqvtXmlSchema* currentXmlSchema_ = nullptr;
    std::string xpathStartNode_;
    bool endParsing_ = false;
    std::vector<_xmlNode*> walking_;       // declarations being walked, to refuse recursion
    std::vector<OpenDataset> openStack_;   // cursors to restore when a dataset closes

    // What the writers keep of this tree: its paths read once (dropped when
    // the tree is built again or its namespaces change).
    friend class TqvtXsdXmlWriter;
    std::shared_ptr<TqvtXsdWritePlans> writePlans_;
};

/// Writes a built dataset tree as XML, and is the base of the two readers.
class TqvtConvertFactory {
public:
    explicit TqvtConvertFactory(TqvtCTeCustomXsdDataset* aCustomXsdDataset);
    virtual ~TqvtConvertFactory();
    TqvtConvertFactory(const TqvtConvertFactory&) = delete;
    TqvtConvertFactory& operator=(const TqvtConvertFactory&) = delete;

    /// A new reader for the input kind (null for ftRec); the caller owns it.
    static std::unique_ptr<TqvtConvertFactory> GetActionFactory(TqvtFileType aType,
                                                                TqvtCTeCustomXsdDataset* aCustomXsdDataset);

    virtual const std::string& GetFileName() const { return fileName_; }
    virtual void SetFileName(const std::string& value) { fileName_ = value; }
    virtual const std::string& GetFileContent() const { return fileContent_; }
    virtual void SetFileContent(const std::string& value) { fileContent_ = value; }
    TqvtCTeCustomXsdDataset* GetCustomXsdDataSet() const { return customXsdDataSet_; }

    /// Fills the datasets from the stored input.
    virtual void PopulaDataSet() = 0;
    /// The XML text of the whole tree, in layout order.
    virtual std::string GeraXMLEnvio();

    /// Validates the tree and, with a name, that a dataset of that name or
    /// XPath exists (unless unknown elements are ignored).
    void CheckXsdDs(const TqvtCTeCustomXsdDataset* aTree, const std::string& aName = "") const;

protected:
    /// Loads the command list and the field list from the mapping file.
    virtual void FeedMaps();
    virtual void CheckBeforeReadRecord(TQvtXSDClientDataSetCTe* dataSet);
    virtual void CheckBeforeGenerateNode(TField* field, int& index);

    TqvtMappingFile& Mapping() { return mapping_; }
    TqvtXsdStringList& ComandsList() { return comandsList_; }
    TStringList& FieldsList() { return fieldsList_; }

private:
    TqvtMappingFile mapping_;
    TqvtXsdStringList comandsList_;
    TStringList fieldsList_;
    std::string fileName_;
    std::string fileContent_;
    TqvtCTeCustomXsdDataset* customXsdDataSet_;
};

/// Reads an XML document whose root is the principal dataset's element.
class TQvtConvertXMLToDataSet : public TqvtConvertFactory {
public:
    explicit TQvtConvertXMLToDataSet(TqvtCTeCustomXsdDataset* aCustomXsdDataset);

    /// Stores the name and, when it is not empty, loads the file.
    void SetFileName(const std::string& value) override;
    /// Stores the text and loads it.
    void SetFileContent(const std::string& value) override;
    void PopulaDataSet() override;

    /// True when the node has exactly one child and it is not an element.
    static bool NodeFolha(const XmlNode& node);
    /// The first dataset matching the element: by XPath for details, by
    /// name for the principal; null when none.
    TQvtXSDClientDataSetCTe* DatasetNode(const std::string& name, const std::string& path) const;

private:
    void SetarCampos(const XmlNode& node, const std::string& path);
    void Load(const std::string& text);

    XmlDocument xml_;
    TQvtXSDClientDataSetCTe* dsAtual_ = nullptr;
};

/// Reads TX2 text of the 1.03 layout through the mapping file's commands.
class TQvtConvertTx2ToDataSet : public TqvtConvertFactory {
public:
    explicit TQvtConvertTx2ToDataSet(TqvtCTeCustomXsdDataset* aCustomXsdDataset);

    /// Stores the name and reads the file's lines; raises EqvtXSDException
    /// "Arquivo %s não encontrado" when it does not exist.
    void SetFileName(const std::string& value) override;
    void SetFileContent(const std::string& value) override;
    void PopulaDataSet() override;

protected:
    /// Runs the command at `index` of the command list; the position of its dataset.
    virtual int SetDataSetCommand(int index);
    virtual void SetFieldValue(int dataSetIndex, const std::string& line);

private:
    std::string txt2Texto_;
};

} // namespace qvt
