/*
 * Implements the schema-built dataset component. The constructors install the default before-read
 * hook and, given a mapping file and section, read that section's settings and can build the tree.
 * Each Load* method sets the file type, the input and lastInput_, then LoadFromFile builds the
 * tree if needed and has the converter from GetConverter fill it. AsXML writes through that
 * converter, or through a new XML converter when there is none. Handlers come from handlerList_,
 * which Reset and the destructor clear.
 */
#include "dataentry/qvtXsdDatasetCTe.h"

#include "dataentry/qvtCTeXsdFileCache.h"
#include "foundations/qvtCTeUtils.h"

#include "platform/rtl/IniFile.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"

namespace qvt {

TqvtXSDDatasetCTe::TqvtXSDDatasetCTe(TComponent* owner)
    : TqvtCTeCustomXsdDataset(owner), handlerList_(std::make_unique<TqvtXsdClientDatasetHandlerList>())
{
    // With this default, each record writes only the fields that hold text, unless the caller
    // replaces the hook.
    SetOnBeforeReadRecord([this](TQvtXSDClientDataSetCTe* dataSet) { BeforeReadRecord(dataSet); });
}

TqvtXSDDatasetCTe::TqvtXSDDatasetCTe(TComponent* owner, const std::string& aMappingFile,
                                     const std::string& aConfigSection, bool ACreateDatasets)
    : TqvtXSDDatasetCTe(owner)
{
    const std::string mappingFile = TqvtXmlSchemaList::CheckFile(aMappingFile);
    // The section is set before the mapping file. An empty section throws here; LoadConfig then
    // returns early while no mapping file is named, and reads the section once the next line names
    // the file.
    SetConfigSection(aConfigSection);
    SetMappingFileName(mappingFile);
    LoadConfig();
    if (ACreateDatasets)
        CreateXSDDataset();
}

TqvtXSDDatasetCTe::~TqvtXSDDatasetCTe()
{
    converter_.reset();
    handlerList_->Clear();
}

void TqvtXSDDatasetCTe::Reset()
{
    // The handlers belong to the previous tree's datasets, so they are dropped before the base
    // class resets the tree.
    handlerList_->Clear();
    TqvtCTeCustomXsdDataset::Reset();
}

void TqvtXSDDatasetCTe::SetFileName(const std::string& value)
{
    // This compares the raw value with the stored absolute name, so only a name already equal to
    // the absolute path skips the existence check.
    if (value == fileName_)
        return;
    const std::string absolute = MapPath(value);
    // A directory fails here as well, even though the path exists.
    if (!FileExists(absolute) || DirectoryExists(absolute))
        throw EqvtXSDException("Arquivo não encontrado: \"%s\"", {value});
    fileName_ = absolute;
}

void TqvtXSDDatasetCTe::SetFileType(TqvtFileType value)
{
    if (value == fileType_)
        return;
    // The converter is made for one file type, so a new type drops it and GetConverter makes a new
    // one.
    converter_.reset();
    fileType_ = value;
}

void TqvtXSDDatasetCTe::SetConfigSection(const std::string& value)
{
    configSection_ = value;
    LoadConfig();
}

void TqvtXSDDatasetCTe::SetMappingFileName(const std::string& value)
{
    TqvtCTeCustomXsdDataset::SetMappingFileName(value);
    LoadConfig();
}

void TqvtXSDDatasetCTe::LoadConfig()
{
    // This check runs before the mapping-file check, so an empty section throws even when no
    // mapping file is set.
    if (configSection_.empty())
        throw EqvtXSDException("Propriedade ConfigSection não configurada.");
    if (MappingFileName().empty())
        return;
    const std::shared_ptr<const xsdcache::MappingFileText> mapping = xsdcache::MappingFile(MappingFileName());
    const TCustomIniFile& ini = mapping->ini;
    // A section missing from the file leaves every setting as it was.
    if (!ini.SectionExists(configSection_))
        return;
    // The schema is named relative to the mapping file's folder; the value
    // is put right after the folder, so a missing key names the bare folder
    // and fails the check. An absolute path names the schema itself: put
    // after the folder, it named a file that cannot exist.
    const std::string xsdFile = ini.ReadString(configSection_, "XsdFile", "");
    SetXsdFile(xsdFile.starts_with('/') ? xsdFile : MapPath(ExtractFilePath(MappingFileName())) + xsdFile);

    // The list keeps file order; for example, "a/b;c/d" gives two entries, "a/b" first.
    IgnoredXPaths().SetSorted(false);
    IgnoredXPaths().SetDelimiter(';');
    IgnoredXPaths().SetDelimitedText(ini.ReadString(configSection_, "IgnoredXPaths", ""));

    xsdElementName_ = ini.ReadString(configSection_, "XSDElementName", "");
    SetXMLHeader(ini.ReadString(configSection_, "XMLHeader", ""));
    xsdStartNode_ = ini.ReadString(configSection_, "XSDStartNode", "");
    // Any nonzero integer turns prefixes on.
    SetUseNamespacePrefixes(ini.ReadInteger(configSection_, "UseNamespacePrefixes", 0) != 0);
    // Semicolons become line breaks, so "a=1;b=2" gives two lines of root attributes.
    RootAttributes().SetText(StringReplaceAll(ini.ReadString(configSection_, "RootAttributes", ""), ";", "\r\n"));
}

void TqvtXSDDatasetCTe::CreateXSDDataset()
{
    SetStartNode(xsdStartNode_);
    CreateXsdDataSet(xsdElementName_);
}

TqvtConvertFactory* TqvtXSDDatasetCTe::GetConverter()
{
    if (!converter_) {
        converter_ = TqvtConvertFactory::GetActionFactory(fileType_, this);
        // There is no converter when the factory has none for fileType_. The converter stays
        // unset, so the next call asks the factory again.
        if (!converter_)
            return nullptr;
    }
    // A fresh component with no file name reads fileContent_. After a Load* call, the kind of that
    // call decides. A reused converter is given the input again on every call.
    const bool useContent =
        lastInput_ == InputKind::Content || (lastInput_ == InputKind::None && fileName_.empty());
    if (useContent)
        converter_->SetFileContent(fileContent_);
    else
        converter_->SetFileName(fileName_);
    return converter_.get();
}

void TqvtXSDDatasetCTe::LoadFromFile()
{
    // The tree is built on demand, so a load works without calling CreateXSDDataset first.
    if (!DataSetsGerados())
        CreateXSDDataset();
    TqvtConvertFactory* converter = GetConverter();
    if (!converter)
        throw EqvtXSDException("Não há conversor para o tipo de arquivo REC.");
    converter->PopulaDataSet();
}

void TqvtXSDDatasetCTe::LoadFromTx2(const std::string& Tx2FileName)
{
    if (!FileExists(Tx2FileName))
        throw EqvtXSDException(Format("O arquivo TX2 \"%s\" não foi encontrado.", {Tx2FileName}) +
                               CaminhoProcurado(Tx2FileName));
    SetFileType(ftTx2);
    SetFileName(Tx2FileName);
    // lastInput_ changes only after SetFileName has accepted the name, so a failed call keeps the
    // previous input kind.
    lastInput_ = InputKind::File;
    LoadFromFile();
}

void TqvtXSDDatasetCTe::LoadFromTx2Content(const std::string& aTx2Content)
{
    if (aTx2Content.empty())
        throw EqvtXSDException("Conteúdo TX2 não informado.");
    SetFileType(ftTx2);
    SetFileContent(aTx2Content);
    lastInput_ = InputKind::Content;
    LoadFromFile();
}

void TqvtXSDDatasetCTe::LoadFromXMLFile(const std::string& XMLFileName)
{
    if (!FileExists(XMLFileName))
        throw EqvtXSDException(Format("O arquivo XML \"%s\" não foi encontrado.", {XMLFileName}) +
                               CaminhoProcurado(XMLFileName));
    SetFileType(ftXml);
    SetFileName(XMLFileName);
    lastInput_ = InputKind::File;
    LoadFromFile();
}

void TqvtXSDDatasetCTe::LoadFromXMLContent(const std::string& XML)
{
    if (XML.empty())
        throw EqvtXSDException("XML não informado.");
    SetFileType(ftXml);
    SetFileContent(XML);
    lastInput_ = InputKind::Content;
    LoadFromFile();
}

std::string TqvtXSDDatasetCTe::AsXML()
{
    if (!DataSetsGerados())
        CreateXSDDataset();
    // This is null when no converter exists for the current file type.
    if (TqvtConvertFactory* converter = GetConverter())
        return converter->GeraXMLEnvio();
    // Writing does not depend on the input kind: a REC component writes
    // through a converter made for the occasion.
    return TqvtConvertFactory::GetActionFactory(ftXml, this)->GeraXMLEnvio();
}

TqvtCTeXsdClientDatasetHandler* TqvtXSDDatasetCTe::DataSetByName(const std::string& DataSetName)
{
    TQvtXSDClientDataSetCTe* dataSet = GetDataSetByName(DataSetName);
    if (!dataSet)
        throw EqvtXSDException("DataSet %s não foi encontrado", {DataSetName});
    return handlerList_->Load(dataSet);
}

TqvtCTeXsdClientDatasetHandler* TqvtXSDDatasetCTe::DataSetByXPath(const std::string& DataSetXPath)
{
    TQvtXSDClientDataSetCTe* dataSet = GetDataSetByXPath(DataSetXPath);
    if (!dataSet)
        throw EqvtXSDException("DataSet %s não foi encontrado", {DataSetXPath});
    return handlerList_->LoadXPath(dataSet);
}

void TqvtXSDDatasetCTe::BeforeReadRecord(TQvtXSDClientDataSetCTe* aDataSet)
{
    // Handle and link fields are skipped; every other field is written exactly when its text is
    // non-empty.
    for (const auto& info : aDataSet->XsdFields())
        if (!info.isHandle && !info.isLink)
            XsdFieldOf(info).SetGenerateFieldInXML(!info.field->IsEmptyText());
}

void TqvtXSDDatasetCTe::GenerateMapping(TStringList& aStrings)
{
    if (!DataSetsGerados())
        throw EqvtXSDException("Datasets não foram gerados");
    // The rule is an INI comment line: a semicolon followed by 99 asterisks.
    const std::string rule = ";" + std::string(99, '*');
    auto banner = [&](const std::string& text) {
        aStrings.Add(rule);
        aStrings.Add(";" + text);
        aStrings.Add(rule);
    };
    aStrings.Clear();
    banner("        ARQUIVO DE MAPEAMENTO");
    aStrings.Add("");

    TStringList ignored;
    ignored.Assign(IgnoredXPaths());
    ignored.SetDelimiter(';');
    banner("Configurações para a geração do XML");
    aStrings.Add("[XML]");
    aStrings.Add("XSDElementName=" + xsdElementName_);
    aStrings.Add("XSDFile=" + ExtractFileName(XsdFile()));
    aStrings.Add("XSDStartNode=" + xsdStartNode_);
    aStrings.Add("IgnoredXPaths=" + ignored.DelimitedText());
    // These three keys always get fixed values, whatever the component's current settings are.
    aStrings.Add("UseNamespacePrefixes=0");
    aStrings.Add("XMLHeader=");
    aStrings.Add("RootAttributes=");
    aStrings.Add("");

    banner("Nomes dos comandos para os respectivos datasets (para uso nos arquivos TX2)");
    aStrings.Add("[comandos]");
    const TQvtXSDClientDataSetCTe* principal = DsPrincipal();
    for (const TQvtXSDClientDataSetCTe* dataSet : DataSetList()) {
        // The principal dataset gets plain INCLUIR/SALVAR. Any other dataset gets its name in
        // upper case; for example, "ide" gives "ide.Insert=INCLUIRIDE".
        const std::string suffix = dataSet == principal ? std::string() : UpperCase(dataSet->Name());
        aStrings.Add(dataSet->Name() + ".Insert=INCLUIR" + suffix);
        aStrings.Add(dataSet->Name() + ".Post=SALVAR" + suffix);
    }
    aStrings.Add("");

    banner("Nomes dos Campos do XML");
    // Fields of every dataset go under a single section named after the principal dataset, or an
    // empty name when there is none.
    aStrings.Add("[" + (principal ? principal->Name() : std::string()) + "]");
    for (TQvtXSDClientDataSetCTe* dataSet : DataSetList()) {
        for (int i = 0; i < dataSet->FieldCount(); ++i) {
            TField* field = dataSet->Fields(i);
            if (dynamic_cast<TQvtHandleField*>(field) || dynamic_cast<TQvtFieldLink*>(field))
                continue;
            const TStringList& xpaths = XsdFieldOf(field).GetXPath();
            // Only a field's first XPath is written, and the value is empty when the field has
            // none.
            aStrings.Add(Format("%s=%s", {field->FieldName(), xpaths.Count() > 0 ? xpaths.Strings(0) : std::string()}));
        }
    }
}

} // namespace qvt
