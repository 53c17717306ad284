#pragma once
// TqvtXSDDatasetCTe: the schema-built dataset component. One section of a
// mapping file (an INI text) configures it: the schema, the element the tree
// is built from, the paths left out, the XML header and root attributes. It
// builds the tree, fills it from TX2 or XML (file or text), hands out
// per-dataset handlers, writes the tree as XML and can write a mapping-file
// template for the tree it built.
//
// Subclasses that override configuration steps (LoadConfig, the setters)
// construct with the owner only and configure afterwards: a constructor's
// virtual calls reach this class's versions, not theirs. Their own set-up
// and tear-down go in their constructor and destructor.

#include "dataentry/qvtCTeXsdCustomDataset.h"

#include <memory>
#include <string>

namespace qvt {

class TqvtXSDDatasetCTe : public TqvtCTeCustomXsdDataset {
public:
    /// An unconfigured component; input kind ftTx2.
    explicit TqvtXSDDatasetCTe(TComponent* owner);
    /// Configured from section `aConfigSection` of `aMappingFile` (which must
    /// exist unless empty); built at once when `ACreateDatasets`.
    TqvtXSDDatasetCTe(TComponent* owner, const std::string& aMappingFile, const std::string& aConfigSection,
                      bool ACreateDatasets);
    ~TqvtXSDDatasetCTe() override;
    std::string ClassName() const override { return "TqvtXSDDatasetCTe"; }

    // --- settings ---------------------------------------------------------
    const std::string& XSDElementName() const { return xsdElementName_; }
    void SetXSDElementName(const std::string& value) { xsdElementName_ = value; }
    const std::string& XSDStartNode() const { return xsdStartNode_; }
    void SetXSDStartNode(const std::string& value) { xsdStartNode_ = value; }
    const std::string& FileName() const { return fileName_; }
    /// The name made absolute must exist, else EqvtXSDException
    /// "Arquivo não encontrado: \"%s\"".
    virtual void SetFileName(const std::string& value);
    TqvtFileType FileType() const { return fileType_; }
    /// A new kind frees the converter.
    virtual void SetFileType(TqvtFileType value);
    const std::string& FileContent() const { return fileContent_; }
    void SetFileContent(const std::string& value) { fileContent_ = value; }
    const std::string& ConfigSection() const { return configSection_; }
    /// Stores the section and reads it.
    virtual void SetConfigSection(const std::string& value);
    /// The base behaviour, then the config section read again.
    void SetMappingFileName(const std::string& value) override;

    /// Reads the config section of the mapping file.
    virtual void LoadConfig();
    /// Builds the tree from XSDElementName, starting at XSDStartNode.
    virtual void CreateXSDDataset();

    // --- input and output -------------------------------------------------
    virtual void LoadFromTx2(const std::string& Tx2FileName);
    virtual void LoadFromTx2Content(const std::string& aTx2Content);
    virtual void LoadFromXMLFile(const std::string& XMLFileName);
    virtual void LoadFromXMLContent(const std::string& XML);
    /// The tree as XML (built first when needed).
    virtual std::string AsXML();

    /// The handler of the dataset of that name (ASCII case ignored); raises
    /// EqvtXSDException "DataSet %s não foi encontrado".
    virtual TqvtCTeXsdClientDatasetHandler* DataSetByName(const std::string& DataSetName);
    virtual TqvtCTeXsdClientDatasetHandler* DataSetByXPath(const std::string& DataSetXPath);
    /// Replaces the lines of `aStrings` by a mapping-file template for the
    /// built tree; raises EqvtXSDException "Datasets não foram gerados" before a build.
    virtual void GenerateMapping(TStringList& aStrings);

    TqvtXsdClientDatasetHandlerList& GetHandlerList() { return *handlerList_; }
    /// The converter for the current input kind, made on demand and given
    /// the input; null for ftRec.
    TqvtConvertFactory* GetConverter();

protected:
    /// The default OnBeforeReadRecord: writes exactly the non-empty fields.
    virtual void BeforeReadRecord(TQvtXSDClientDataSetCTe* aDataSet);
    virtual void LoadFromFile();
    /// A rebuild also drops the handlers of the previous tree.
    void Reset() override;

private:
    enum class InputKind { None, File, Content };

    std::string fileName_;
    std::unique_ptr<TqvtConvertFactory> converter_;
    std::string xsdElementName_;
    std::string xsdStartNode_;
    TqvtFileType fileType_ = ftTx2;
    std::string fileContent_;
    std::unique_ptr<TqvtXsdClientDatasetHandlerList> handlerList_;
    std::string configSection_;
    InputKind lastInput_ = InputKind::None;
};

} // namespace qvt
