#include "dataentry/qvtCTeDataSet.h"

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeXMLUtils.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlNodeWalk.h"

#include <algorithm>
#include <memory>

namespace qvt {

namespace {

const char* const kNamespaceCTe = "http://www.portalfiscal.inf.br/cte";

bool IsBlank(const std::string& s) { return Trim(s).empty(); }

bool IsModalName(const std::string& name)
{
    return std::any_of(MODAIS_SUPORTADOS.begin(), MODAIS_SUPORTADOS.end(),
                       [&](const std::string& modal) { return SameText(modal, name); });
}

/// Lines split at CR LF, CR or LF; a final line end opens no further line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

/// The command a trimmed line stands for, or empty for a field or blank line:
/// the whole line when it has no "=", "INCLUIRPARTE=x" / "SALVARPARTE=x"
/// with both parts trimmed.
std::string CommandOf(const std::string& line)
{
    if (line.empty())
        return "";
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return line;
    const std::string keyword = Trim(line.substr(0, eq));
    if (SameText(keyword, "INCLUIRPARTE") || SameText(keyword, "SALVARPARTE"))
        return keyword + "=" + Trim(line.substr(eq + 1));
    return "";
}

/// Every occurrence of any of `patterns` (ASCII case ignored) replaced by
/// its own replacement, in one pass over the text.
std::string ReplaceAllIgnoringCase(const std::string& text,
                                   const std::vector<std::pair<std::string, std::string>>& patterns)
{
    const std::string lowerText = LowerCase(text);
    std::vector<std::string> lowerPatterns;
    for (const auto& pattern : patterns)
        lowerPatterns.push_back(LowerCase(pattern.first));
    std::string result;
    size_t start = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t matched = lowerPatterns.size();
        for (size_t i = 0; i < lowerPatterns.size() && matched == lowerPatterns.size(); ++i)
            if (lowerText.compare(pos, lowerPatterns[i].size(), lowerPatterns[i]) == 0)
                matched = i;
        if (matched == lowerPatterns.size()) {
            const size_t next = lowerText.find('<', pos + 1);
            pos = next == std::string::npos ? text.size() : next;
            continue;
        }
        result.append(text, start, pos - start);
        result += patterns[matched].second;
        pos += lowerPatterns[matched].size();
        start = pos;
    }
    result.append(text, start, std::string::npos);
    return result;
}

/// The n-th CT-e's modal comes in where the placeholder "***XMLMODAL_n***"
/// stands: the first occurrence of each placeholder (1 to modais.size() - 1)
/// is replaced by modais[n], an occurrence that falls inside a text already
/// replaced is left out. The first occurrences are found in one pass over
/// the text (occurrences may overlap), as a batch holds one per CT-e.
std::string ReplaceModalPlaceholders(const std::string& text, const std::vector<std::string>& modais)
{
    static const std::string kOpen = "***XMLMODAL_";
    static const std::string kClose = "***";
    const size_t count = modais.empty() ? 0 : modais.size() - 1;
    std::vector<size_t> first(modais.size(), std::string::npos);
    std::vector<std::pair<size_t, size_t>> found; // position, CT-e number
    for (size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at + 1)) {
        const size_t digits = at + kOpen.size();
        size_t end = digits;
        while (end < text.size() && end - digits < 10 && text[end] >= '0' && text[end] <= '9')
            ++end;
        // The number as Format writes it: digits, no leading zero.
        if (end == digits || end - digits > 9 || (text[digits] == '0' && end - digits > 1) ||
            text.compare(end, kClose.size(), kClose) != 0)
            continue;
        const size_t number = std::stoul(text.substr(digits, end - digits));
        if (number < 1 || number > count || first[number] != std::string::npos)
            continue;
        first[number] = at;
        found.emplace_back(at, number);
    }
    std::sort(found.begin(), found.end());
    std::string result;
    result.reserve(text.size());
    size_t start = 0;
    for (const auto& [pos, number] : found) {
        if (pos < start)
            continue; // inside a text already replaced
        result.append(text, start, pos - start);
        result += modais[number];
        start = pos + kOpen.size() + std::to_string(number).size() + kClose.size();
    }
    result.append(text, start, std::string::npos);
    return result;
}

/// The elements named `localName` (in any namespace) below `node`, in
/// document order: what "//*[local-name()=...]" selects, found by one walk
/// instead of an XPath that tests the name of every node for every query.
/// With `firstOnly`, the walk stops at the first.
void ElementsNamedBelow(const XmlNode& node, const std::string& localName, std::vector<XmlNode>& found,
                        bool firstOnly = false)
{
    for (XmlNode child = FirstElementChild(node); child; child = NextElementSibling(child)) {
        if (IsElementNamed(child, localName)) {
            found.push_back(child);
            if (firstOnly)
                return;
        }
        ElementsNamedBelow(child, localName, found, firstOnly);
        if (firstOnly && !found.empty())
            return;
    }
}

/// The elements named `localName` in the whole document, the root included, in document order.
std::vector<XmlNode> ElementsNamed(const TqvtXPath& document, const std::string& localName)
{
    std::vector<XmlNode> found;
    const XmlNode root = document.XMLDocument().DocumentElement();
    if (!root)
        return found;
    if (IsElementNamed(root, localName))
        found.push_back(root);
    ElementsNamedBelow(root, localName, found);
    return found;
}

std::string FieldText(TQvtXSDClientDataSetCTe* dataSet, const std::string& name)
{
    return dataSet->FieldByName(name)->AsString();
}

/// Puts the row into edit, writes the value and posts.
void WriteAndPost(TQvtXSDClientDataSetCTe* dataSet, const std::string& name, const std::string& value)
{
    dataSet->Edit();
    dataSet->FieldByName(name)->SetAsString(value);
    dataSet->Post();
}

void SetVazioWhenBlank(TQvtXSDClientDataSetCTe* dataSet, const std::string& ie,
                       std::initializer_list<const char*> documents)
{
    const bool hasDocument = std::any_of(documents.begin(), documents.end(),
                                         [&](const char* name) { return !IsBlank(FieldText(dataSet, name)); });
    if (hasDocument && IsBlank(FieldText(dataSet, ie)))
        WriteAndPost(dataSet, ie, "VAZIO");
}

/// True when the set shows nothing that its XML would carry for the current
/// CT-e: one root row at most, with every written field empty, and no
/// detail rows.
// A section whose root is not the batch holds one document in that root
// (a "cteProc" of the print section); none for a batch.
TQvtXSDClientDataSetCTe* SingleDocumentRoot(TqvtXSDDatasetCTe& set)
{
    TQvtXSDClientDataSetCTe* principal = set.DsPrincipal();
    return principal && principal->Name() != "enviCTe" ? principal : nullptr;
}

bool ModalSemDados(TqvtXSDDatasetCTe* set)
{
    TQvtXSDClientDataSetCTe* root = set->DsPrincipal();
    if (!root || root->RecordCount() > 1 || root->State() != dsBrowse)
        return false;
    for (const TQvtXSDClientDataSetCTe* dataSet : set->DataSetList()) {
        if (dataSet == root)
            continue;
        if (dataSet->RecordCount() > 0 || dataSet->State() != dsBrowse)
            return false;
    }
    for (const auto& info : root->XsdFields())
        if (!info.isHandle && !info.isLink && !info.field->AsString().empty())
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

TqvtCTeDataSet::TqvtCTeDataSet(TComponent* owner) : TComponent(owner) {}

TqvtCTeDataSet::TqvtCTeDataSet(TComponent* owner, const std::string& AMappingFile,
                               const std::string& AConfigSection)
    : TComponent(owner)
{
    mappingFileName_ = AMappingFile;
    configSection_ = AConfigSection;
    CreateDataSets();
}

TqvtCTeDataSet::TqvtCTeDataSet(TComponent* owner, const std::string& AMappingFile,
                               const std::string& AConfigSection, const std::string& aVersao)
    : TComponent(owner)
{
    mappingFileName_ = AMappingFile;
    configSection_ = AConfigSection;
    versao_ = TqvtCTEUtils::VersaoManualToStr(TqvtCTEUtils::StrToVersaoManual(aVersao));
    CreateDataSets();
}

TqvtCTeDataSet::~TqvtCTeDataSet()
{
    // The sets hold events bound to this object: free them while it is whole.
    FreeDataSets();
}

void TqvtCTeDataSet::FreeDataSets()
{
    fieldIndex_.clear();
    xsdDsList_.clear();
    for (TqvtXSDDatasetCTe** set : {&xsdDataSet_, &xsdDsRodo_, &xsdDsAereo_, &xsdDsAquav_, &xsdDsFerrov_,
                                    &xsdDsDuto_, &xsdDsMultimodal_}) {
        delete *set;
        *set = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Settings

void TqvtCTeDataSet::SetMappingFileName(const std::string& value)
{
    if (FileExists(value)) {
        mappingFileName_ = value;
        return;
    }
    const std::string folder = IncludeTrailingPathDelimiter(TqvtCTEUtils::ExpandPath("Esquemas\\" + versao_ + "\\"));
    // The file-name part, whichever separator the value was written with.
    const std::string candidate = folder + value.substr(value.find_last_of("/\\") + 1);
    mappingFileName_ = FileExists(candidate) ? candidate : value;
}

void TqvtCTeDataSet::SetDiretorioLogErro(const std::string& value)
{
    if (value.empty())
        return;
    const std::string folder = IncludeTrailingPathDelimiter(TqvtCTEUtils::ExpandPath(value));
    if (!DirectoryExists(folder))
        ForceDirectories(folder);
    diretorioLogErro_ = folder;
}

// ---------------------------------------------------------------------------
// Building

void TqvtCTeDataSet::CheckDataSets() const
{
    if (!xsdDataSet_)
        throw EqvtCTeDataSetError("Lista de datasets não criada. Utilize o método CreateDataSets.");
}

std::array<TqvtXSDDatasetCTe*, 6> TqvtCTeDataSet::ModalSets() const
{
    return {xsdDsRodo_, xsdDsAereo_, xsdDsAquav_, xsdDsFerrov_, xsdDsDuto_, xsdDsMultimodal_};
}

TqvtXSDDatasetCTe* TqvtCTeDataSet::NewSet(const std::string& section, const std::string& mappingFile,
                                          TqvtCTeXsdDataSetNotifyEvent beforeCreate)
{
    auto* set = new TqvtXSDDatasetCTe(this);
    xsdDsList_.push_back(set);
    set->SetConfigSection(section);
    set->SetMappingFileName(mappingFile);
    set->SetOnBeforeCreateNewDataSet(std::move(beforeCreate));
    set->CreateXSDDataset();
    return set;
}

void TqvtCTeDataSet::CreateDataSets()
{
    // A rebuild starts from nothing: the modal sets of an earlier layout go
    // as well, so a switch to a layout without modals leaves none behind.
    comandosTx2_.clear();
    comandoIndex_.clear();
    FreeDataSets();

    xsdDataSet_ = NewSet(configSection_, mappingFileName_,
                         [this](TQvtXSDClientDataSetCTe* dataSet) { DoBeforeCreateNewDataSet(dataSet); });
    const std::string principal = xsdDataSet_->DsPrincipal() ? xsdDataSet_->DsPrincipal()->Name() : "";
    TQvtXSDClientDataSetCTe* cte = DatasetCTe();
    AddComando("INCLUIR", principal, cte->Name(), OP_INCLUIR);
    AddComando("SALVAR", principal, cte->Name(), OP_SALVAR);
    AddPartCommands(xsdDataSet_);

    const TVersaoManualCTe versao = VersaoManual();
    if (versao >= vm104) {
        cte->SetAfterInsert([this](TDataSet& dataSet) { DoAfterInsertCTe(dataSet); });
        TqvtXSDDatasetCTe** targets[] = {&xsdDsRodo_, &xsdDsAereo_, &xsdDsAquav_,
                                          &xsdDsFerrov_, &xsdDsDuto_, &xsdDsMultimodal_};
        for (size_t i = 0; i < MODAIS_SUPORTADOS.size(); ++i) {
            if (MODAIS_SUPORTADOS[i] == "multimodal" && versao < vm200)
                continue;
            *targets[i] = NewSet("MODAL_" + UpperCase(MODAIS_SUPORTADOS[i]), xsdDataSet_->MappingFileName(),
                                 [this](TQvtXSDClientDataSetCTe* dataSet) { DoBeforeCreateNewDataSetModais(dataSet); });
            AddPartCommands(*targets[i]);
        }
        cte->SetAfterScroll([this](TDataSet& dataSet) { DoAfterScrollCTe(dataSet); });
    }
    ReadMappingCommands();
}

void TqvtCTeDataSet::AddComando(const std::string& comando, const std::string& xsdDsName,
                                const std::string& datasetName, int operacao)
{
    comandosTx2_.push_back({comando, xsdDsName, datasetName, operacao});
    comandoIndex_.emplace(LowerCase(comando), comandosTx2_.size() - 1);
}

void TqvtCTeDataSet::AddPartCommands(TqvtXSDDatasetCTe* set)
{
    const std::string principal = set->DsPrincipal() ? set->DsPrincipal()->Name() : "";
    for (const TQvtXSDClientDataSetCTe* dataSet : set->DataSetList()) {
        AddComando("IncluirParte=" + dataSet->Name(), principal, dataSet->Name(), OP_INCLUIR);
        AddComando("SalvarParte=" + dataSet->Name(), principal, dataSet->Name(), OP_SALVAR);
    }
}

void TqvtCTeDataSet::ReadMappingCommands()
{
    TqvtMappingFile mapping;
    mapping.LoadMapping(xsdDataSet_->MappingFileName());
    for (const TqvtMappingFile::Row& row : mapping.Rows()) {
        if (row.Section != "comandos")
            continue;
        const std::string line = LowerCase(row.Name + "=" + row.Value);
        const std::string name = LowerCase(row.Name);
        const std::string value = LowerCase(row.Value);
        const size_t parts = static_cast<size_t>(std::count(name.begin(), name.end(), '.')) + 1;
        if (parts != 2 && parts != 3)
            continue;

        size_t word = name.find("post");
        if (word == std::string::npos)
            word = name.find("insert");
        std::string datasetName;
        std::string operacao;
        if (word != std::string::npos) {
            datasetName = word > 0 ? name.substr(0, word - 1) : std::string();
            operacao = name.substr(word);
            const size_t slash = datasetName.rfind('/');
            if (slash != std::string::npos)
                datasetName = datasetName.substr(slash + 1);
        }

        std::string xsdDsName;
        if (parts == 2) {
            const auto known = std::find_if(comandosTx2_.begin(), comandosTx2_.end(), [&](const TqvtComandoTx2& c) {
                return SameText(c.DatasetName, datasetName);
            });
            if (known == comandosTx2_.end())
                continue;
            xsdDsName = known->XsdDsName;
        } else {
            xsdDsName = name.substr(0, name.find('.'));
        }

        int code = 0;
        if (operacao == "insert")
            code = OP_INCLUIR;
        else if (operacao == "post")
            code = OP_SALVAR;
        else
            throw EqvtCTeDataSetError(Format("Erro na inicialização dos datasets. Configuração inválida de comando no "
                                      "mapeamento: \"%s\" (operação \"%s\" inválida)", {line, operacao}));
        AddComando(value, xsdDsName, datasetName, code);
    }
}

void TqvtCTeDataSet::DoBeforeCreateNewDataSet(TQvtXSDClientDataSetCTe* aDataSet)
{
    RedimensionarCamposGrandesCte(aDataSet);
}

void TqvtCTeDataSet::DoBeforeCreateNewDataSetModais(TQvtXSDClientDataSetCTe* aDataSet)
{
    if (!IsModalName(aDataSet->Name()))
        return;
    // The link to the CT-e row; a handle field, so never written to XML.
    auto field = std::make_unique<TQvtHandleField>(nullptr);
    field->SetName("HANDLE_CTe");
    field->SetFieldName("HANDLE_CTe");
    field->SetDisplayLabel("HANDLE_CTe");
    field->GetXPath().Add(aDataSet->Name());
    aDataSet->InsertComponent(field.get());
    field.release()->SetDataSet(aDataSet);
}

void TqvtCTeDataSet::DoAfterInsertCTe(TDataSet& aDataSet)
{
    const std::string handle = aDataSet.FieldByName("HANDLE")->AsString();
    for (TqvtXSDDatasetCTe* set : ModalSets()) {
        if (!set || !set->DsPrincipal())
            continue;
        TQvtXSDClientDataSetCTe* root = set->DsPrincipal();
        if (root->State() == dsEdit || root->State() == dsInsert)
            root->Post();
        root->Append();
        root->FieldByName("HANDLE_CTe")->SetAsString(handle);
    }
}

void TqvtCTeDataSet::DoAfterScrollCTe(TDataSet& aDataSet)
{
    const std::string handle = aDataSet.FieldByName("HANDLE")->AsString();
    for (TqvtXSDDatasetCTe* set : ModalSets()) {
        if (!set || !set->DsPrincipal())
            continue;
        TQvtXSDClientDataSetCTe* root = set->DsPrincipal();
        const TDataSetState noted = root->State();
        root->SetFilter("");
        root->SetFiltered(false);
        if (!handle.empty()) {
            root->SetFilter("HANDLE_CTe=" + handle);
            root->SetFiltered(true);
        }
        if (noted == dsEdit || noted == dsInsert)
            root->Edit();
    }
}

// ---------------------------------------------------------------------------
// Look-ups

TQvtXSDClientDataSetCTe* TqvtCTeDataSet::DatasetCTe() const
{
    TQvtXSDClientDataSetCTe* found = nullptr;
    if (xsdDataSet_) {
        found = SingleDocumentRoot(*xsdDataSet_);
        if (!found)
            found = xsdDataSet_->GetDataSetByName("CTe");
    }
    if (!found)
        throw EqvtCTeDataSetError("Não foi possível encontrar o dataset CTe");
    return found;
}

TQvtXSDClientDataSetCTe* TqvtCTeDataSet::DatasetInfCteNorm() const
{
    TQvtXSDClientDataSetCTe* found = xsdDataSet_ ? xsdDataSet_->GetDataSetByName("emiDocAnt") : nullptr;
    if (!found)
        throw EqvtCTeDataSetError("Não foi possível encontrar o dataset CTe - emiDocAnt");
    return found;
}

TQvtXSDClientDataSetCTe* TqvtCTeDataSet::DatasetCteRodo() const
{
    TQvtXSDClientDataSetCTe* found = xsdDsRodo_ ? xsdDsRodo_->GetDataSetByName("Occ") : nullptr;
    if (!found)
        throw EqvtCTeDataSetError("Não foi possível encontrar o dataset CTe - Occ", LogFolder(diretorioLogErro_));
    return found;
}

TQvtXSDClientDataSetCTe* TqvtCTeDataSet::DatasetCteVeicProp() const
{
    TQvtXSDClientDataSetCTe* found = xsdDsRodo_ ? xsdDsRodo_->GetDataSetByName("veic") : nullptr;
    if (!found)
        throw EqvtCTeDataSetError("Não foi possível encontrar o dataset CTe - veic");
    return found;
}

TQvtXSDClientDataSetCTe* TqvtCTeDataSet::DatasetCteFerrov() const
{
    TQvtXSDClientDataSetCTe* found = xsdDsFerrov_ ? xsdDsFerrov_->GetDataSetByName("ferroEnv") : nullptr;
    if (!found)
        throw EqvtCTeDataSetError("Não foi possível encontrar o dataset CTe - ferroEnv");
    return found;
}

TQvtXSDClientDataSetCTe* TqvtCTeDataSet::DatasetEnviCTe() const
{
    return xsdDataSet_ ? xsdDataSet_->GetDataSetByName("enviCTe") : nullptr;
}

TqvtXSDDatasetCTe* TqvtCTeDataSet::ObterXsdDs(const std::string& aName) const
{
    const auto modals = ModalSets();
    for (size_t i = 0; i < MODAIS_SUPORTADOS.size(); ++i)
        if (SameText(MODAIS_SUPORTADOS[i], aName))
            return modals[i];
    if (aName == "enviCTe")
        return xsdDataSet_;
    throw EqvtCTeDataSetError(Format("Erro na carga do arquivo TX2: \"%s\" não é um conjunto de datasets válido.", {aName}));
}

TQvtXSDClientDataSetCTe* TqvtCTeDataSet::BuscarParte(const std::string& aName) const
{
    for (const TqvtXSDDatasetCTe* set : xsdDsList_)
        if (TQvtXSDClientDataSetCTe* found = set->GetDataSetByName(aName))
            return found;
    return nullptr;
}

TqvtCTeXsdClientDatasetHandler* TqvtCTeDataSet::Parte(const std::string& ANomeParte)
{
    CheckDataSets();
    const size_t dot = ANomeParte.find('.');
    if (dot != std::string::npos && ANomeParte.find('.', dot + 1) == std::string::npos) {
        if (TqvtXSDDatasetCTe* set = ObterXsdDs(ANomeParte.substr(0, dot)))
            return set->DataSetByName(ANomeParte.substr(dot + 1));
    } else {
        for (TqvtXSDDatasetCTe* set : xsdDsList_) {
            std::vector<TQvtXSDClientDataSetCTe*> candidates;
            for (TQvtXSDClientDataSetCTe* dataSet : set->DataSetList())
                if (SameText(dataSet->Name(), ANomeParte))
                    candidates.push_back(dataSet);
            if (candidates.empty())
                continue;
            if (candidates.size() == 1)
                return set->DataSetByName(ANomeParte);
            // The same element under different parents: the one whose
            // master row is open is meant. Before 3.00 the first such one
            // wins, from 3.00 on the last.
            if (VersaoManual() >= vm300)
                std::reverse(candidates.begin(), candidates.end());
            for (TQvtXSDClientDataSetCTe* candidate : candidates) {
                TDataSource* master = candidate->MasterSource();
                TDataSet* masterSet = master ? master->DataSet() : nullptr;
                if (masterSet && (masterSet->State() == dsEdit || masterSet->State() == dsInsert))
                    return set->DataSetByXPath(candidate->XPath());
            }
        }
    }
    throw EqvtCTeDataSetError(Format("Parte \"%s\" não foi encontrada", {ANomeParte}));
}

TField* TqvtCTeDataSet::FindFieldAnywhere(const std::string& aNome)
{
    if (fieldIndex_.empty()) {
        for (const TqvtXSDDatasetCTe* set : xsdDsList_)
            for (const TQvtXSDClientDataSetCTe* dataSet : set->DataSetList())
                for (int i = 0; i < dataSet->FieldCount(); ++i)
                    fieldIndex_.emplace(LowerCase(dataSet->Fields(i)->FieldName()), dataSet->Fields(i));
    }
    const auto found = fieldIndex_.find(LowerCase(aNome));
    return found == fieldIndex_.end() ? nullptr : found->second;
}

TQvtXSDCustomField* TqvtCTeDataSet::Campo(const std::string& ANome)
{
    CheckDataSets();
    TField* found = FindFieldAnywhere(ANome);
    if (!found)
        throw EqvtCTeDataSetError(Format("Erro: Campo \"%s\" não encontrado no Dataset. Verifique se a versão do manual "
                                  "configurada está correta. (Versão configurada: %s)", {ANome, versao_}), LogFolder(diretorioLogErro_));
    auto* field = dynamic_cast<TQvtXSDCustomField*>(found);
    if (!field)
        throw EqvtXSDException("Invalid class typecast");
    TDataSet* dataSet = field->DataSet();
    if (dataSet && dataSet->State() == dsBrowse) {
        if (state_ == cteAppend)
            dataSet->Append();
        else if (state_ == cteEdit)
            dataSet->Edit();
    }
    return field;
}

bool TqvtCTeDataSet::CampoExiste(const std::string& ANome)
{
    CheckDataSets();
    return FindFieldAnywhere(ANome) != nullptr;
}

// ---------------------------------------------------------------------------
// Editing

// The dataset with one row per document: "CTe" under a batch, the section's
// own root (a "cteProc" of the print section) otherwise. Navigation and
// counting go through it, so they work on whatever document was loaded.
TqvtCTeXsdClientDatasetHandler* TqvtCTeDataSet::HandlerCTe()
{
    if (TQvtXSDClientDataSetCTe* document = SingleDocumentRoot(*xsdDataSet_))
        return xsdDataSet_->GetHandlerList().Load(document);
    return xsdDataSet_->DataSetByName("CTe");
}

void TqvtCTeDataSet::Incluir()
{
    CheckDataSets();
    TQvtXSDClientDataSetCTe* envi = DatasetEnviCTe();
    if (envi && envi->IsEmpty()) {
        envi->Append();
        envi->FieldByName("versao")->SetAsString(Utf8Copy(versao_, 1, 4));
        envi->FieldByName("idLote")->SetAsString(idLote_);
        envi->Post();
        envi->First();
    }
    IncluirParte("CTe");
    if (state_ != cteBrowse)
        throw EqvtCTeException("Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar.", LogFolder(diretorioLogErro_));
    state_ = cteAppend;
}

void TqvtCTeDataSet::Editar()
{
    CheckDataSets();
    if (state_ != cteBrowse)
        throw EqvtCTeException("Edição não permitida. O Dataset está aberto, salve-o antes de continuar.", LogFolder(diretorioLogErro_));
    TQvtXSDClientDataSetCTe* envi = DatasetEnviCTe();
    if (envi && !envi->IsEmpty()) {
        envi->Edit();
        envi->FieldByName("versao")->SetAsString(Utf8Copy(versao_, 1, 4));
        envi->FieldByName("idLote")->SetAsString(idLote_);
        envi->Post();
    }
    state_ = cteEdit;
}

void TqvtCTeDataSet::Salvar()
{
    SalvarParte("CTe");
    state_ = cteBrowse;
}

void TqvtCTeDataSet::Cancelar()
{
    CheckDataSets();
    xsdDataSet_->DataSetList().CancelDataSetsInList();
    state_ = cteBrowse;
}

void TqvtCTeDataSet::IncluirParte(const std::string& ANomeParte) { Parte(ANomeParte)->Incluir(); }

void TqvtCTeDataSet::EditarParte(const std::string& ANomeParte)
{
    if (state_ == cteBrowse)
        throw EqvtCTeException("Edição não permitida. Abra o dataset principal para edição antes de continuar.", LogFolder(diretorioLogErro_));
    Parte(ANomeParte)->Editar();
}

void TqvtCTeDataSet::SalvarParte(const std::string& ANomeParte) { Parte(ANomeParte)->Salvar(); }

void TqvtCTeDataSet::EmptyDataSets()
{
    CheckDataSets();
    for (TqvtXSDDatasetCTe* set : xsdDsList_)
        set->DataSetList().CleanDataSetsInList();
}

void TqvtCTeDataSet::First()
{
    CheckDataSets();
    HandlerCTe()->First();
}

void TqvtCTeDataSet::Last()
{
    CheckDataSets();
    HandlerCTe()->Last();
}

void TqvtCTeDataSet::Next()
{
    CheckDataSets();
    HandlerCTe()->Next();
}

void TqvtCTeDataSet::Prior()
{
    CheckDataSets();
    HandlerCTe()->Prior();
}

bool TqvtCTeDataSet::Eof()
{
    CheckDataSets();
    return HandlerCTe()->Eof();
}

int TqvtCTeDataSet::Count()
{
    CheckDataSets();
    return HandlerCTe()->Count();
}

// ---------------------------------------------------------------------------
// TX2 input

void TqvtCTeDataSet::LoadFromTX2(const std::string& ATX2FilePath)
{
    CheckDataSets();
    if (!FileExists(ATX2FilePath) || DirectoryExists(ATX2FilePath))
        throw EqvtCTeFileNotFoundException(Format("Arquivo \"%s\" não foi encontrado.", {ATX2FilePath}), LogFolder(diretorioLogErro_));
    LoadFromTX2Content(TqvtCTEUtils::LoadFromFile(ATX2FilePath));
}

void TqvtCTeDataSet::LoadFromTX2Content(const std::string& aTx2Content)
{
    // Without built datasets there is nowhere to put the text, at any layout.
    CheckDataSets();
    if (VersaoManual() == vm103)
        xsdDataSet_->LoadFromTx2Content(aTx2Content);
    else
        LoadFromTx2vm104a(aTx2Content);
}

void TqvtCTeDataSet::LoadFromTx2vm104a(const std::string& aTx2Content)
{
    std::vector<std::string> lines = SplitLines(aTx2Content);
    for (std::string& line : lines)
        line = Trim(line);

    // The header runs up to the first blank or command line, which belongs
    // to the body. A text that never gets there has nothing to execute.
    size_t body = 0;
    while (body < lines.size() && !lines[body].empty() && CommandOf(lines[body]).empty())
        ++body;
    if (body == lines.size())
        throw EqvtCTeDataSetError(Format("Erro na carga do arquivo TX2: nenhuma linha de comando encontrada.\rLinha %d", {static_cast<int>(std::max<size_t>(lines.size(), 1))}));

    for (size_t i = body; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const int lineNumber = static_cast<int>(i) + 1;
        if (line.empty())
            continue;
        const std::string command = CommandOf(line);
        if (!command.empty()) {
            ExecutarComando(command, lineNumber);
            continue;
        }
        const size_t eq = line.find('=');
        const std::string name = Trim(line.substr(0, eq));
        try {
            Campo(name)->SetAsString(Trim(line.substr(eq + 1)));
        } catch (const Exception&) {
            // Whatever went wrong, the host is told which line and field.
            throw EqvtCTeDataSetNaoEncontradoException(Format("Erro: Campo \"%s\" não encontrado no Dataset. Verifique se a versão do manual configurada está "
                "correta. (Versão configurada: %s)\rLinha %d", {name, versao_, lineNumber}), LogFolder(diretorioLogErro_));
        }
    }
    CompletarLote();
}

const TqvtCTeDataSet::TqvtComandoTx2* TqvtCTeDataSet::FindComando(const std::string& comando) const
{
    const auto found = comandoIndex_.find(LowerCase(comando));
    return found == comandoIndex_.end() ? nullptr : &comandosTx2_[found->second];
}

void TqvtCTeDataSet::ExecutarComando(const std::string& comando, int lineNumber)
{
    const TqvtComandoTx2* row = FindComando(comando);
    if (!row)
        throw EqvtCTeDataSetError(Format("Comando inválido: \"%s\"\rLinha %d", {comando, lineNumber}));
    if (row->Operacao == OP_INCLUIR)
        Parte(row->DatasetName)->Incluir();
    else if (row->Operacao == OP_SALVAR)
        Parte(row->DatasetName)->Salvar();
    else
        throw EqvtCTeDataSetError(Format("Erro na carga do arquivo TX2: operação desconhecida (%d)", {row->Operacao}));
}

void TqvtCTeDataSet::CompletarLote()
{
    TQvtXSDClientDataSetCTe* envi = DatasetEnviCTe();
    if (!envi)
        return;
    envi->Edit();
    if (IsBlank(envi->FieldByName("IdLote")->AsString()))
        envi->FieldByName("IdLote")->SetAsString("0");
    if (IsBlank(envi->FieldByName("Versao")->AsString()))
        envi->FieldByName("Versao")->SetAsString(Utf8Copy(versao_, 1, 4));
    envi->Post();
}

// ---------------------------------------------------------------------------
// XML input

void TqvtCTeDataSet::LoadFromXML(const std::string& aXML)
{
    if (!xsdDataSet_ || (xsdDataSet_->DsPrincipal() && !xsdDataSet_->DsPrincipal()->IsEmpty()))
        CreateDataSets();
    const bool isFile = FileExists(aXML) && !DirectoryExists(aXML);
    if (isFile)
        xsdDataSet_->LoadFromXMLFile(aXML);
    else
        xsdDataSet_->LoadFromXMLContent(aXML);
    if (VersaoManual() == vm103)
        return;

    TqvtXPath document;
    document.SetXMl(isFile ? TqvtMirelUtils().LoadFromFile(aXML) : aXML);

    std::string condition;
    for (const std::string& modal : MODAIS_SUPORTADOS)
        condition += (condition.empty() ? "" : " or ") + Format("local-name()=\"%s\"", {modal});

    TQvtXSDClientDataSetCTe* cte = DatasetCTe();
    cte->First();
    for (int n = 1; !cte->Eof(); ++n) {
        const std::string query =
            Format("//*[ local-name()=\"CTe\"][%d]//*[local-name()=\"infModal\"]/*[%s]", {n, condition});
        if (document.SelectSingleNode(query)) {
            const XmlNode node = document.SelectedNode();
            TqvtXSDDatasetCTe* set = IsModalName(node.NodeName()) ? ObterXsdDs(node.NodeName()) : nullptr;
            if (!set || !set->DsPrincipal())
                throw EqvtCTeDataSetError(Format("Modal não suportado (%s)", {node.NodeName()}));
            TQvtXSDClientDataSetCTe* root = set->DsPrincipal();
            while (!root->IsEmpty())
                root->Delete();
            root->SetFiltered(false);
            set->LoadFromXMLContent(node.Xml());
            root->Edit();
            root->FieldByName("HANDLE_CTe")->SetAsString(cte->FieldByName("HANDLE")->AsString());
            root->Post();
            root->SetFiltered(true);
        }
        cte->Next();
    }
    for (TQvtXSDClientDataSetCTe* dataSet : xsdDataSet_->DataSetList())
        dataSet->First();
}

// ---------------------------------------------------------------------------
// The batch

std::string TqvtCTeDataSet::LoteCTe()
{
    CheckDataSets();
    TQvtXSDClientDataSetCTe* cte = DatasetCTe();
    TQvtXSDClientDataSetCTe* emiDocAnt = DatasetInfCteNorm();
    TQvtXSDClientDataSetCTe* occ = DatasetCteRodo();
    TQvtXSDClientDataSetCTe* veic = VersaoManual() < vm300 ? DatasetCteVeicProp() : nullptr;
    TQvtXSDClientDataSetCTe* ferroEnv = DatasetCteFerrov();

    GerarChavesAcesso(cte);
    PreencherVazios(cte, emiDocAnt, occ, veic, ferroEnv);
    return MontarLote(cte);
}

void TqvtCTeDataSet::GerarChavesAcesso(TQvtXSDClientDataSetCTe* cte)
{
    for (cte->First(); !cte->Eof(); cte->Next()) {
        const std::string id = FieldText(cte, "Id_3");
        // "CTe" + 44 digits: a complete id is kept as it is.
        if (!IsBlank(id) && Utf8Length(id) > 46)
            continue;
        const TDateTime emissao = XsdDateTime_To_TDateTime(Trim(FieldText(cte, "dhEmi_13")));
        const std::string chave = TqvtCTEUtils::CalculaChave(
            Trim(FieldText(cte, "cUF_5")), FormatDateTime("yyyy-mm-dd", emissao), Trim(FieldText(cte, "CNPJ_95")),
            Trim(FieldText(cte, "mod_10")), Trim(FieldText(cte, "serie_11")), Trim(FieldText(cte, "nCT_12")),
            Trim(FieldText(cte, "tpEmis_15")), Trim(FieldText(cte, "cCT_6")));
        cte->Edit();
        cte->FieldByName("Id_3")->SetAsString("CTe" + chave);
        cte->FieldByName("cDV_16")->SetAsString(chave.substr(chave.size() - 1));
        cte->Post();
    }
}

void TqvtCTeDataSet::PreencherVazios(TQvtXSDClientDataSetCTe* cte, TQvtXSDClientDataSetCTe* emiDocAnt,
                                     TQvtXSDClientDataSetCTe* occ, TQvtXSDClientDataSetCTe* veic,
                                     TQvtXSDClientDataSetCTe* ferroEnv)
{
    const bool desde300 = VersaoManual() >= vm300;
    for (cte->First(); !cte->Eof(); cte->Next()) {
        // The sender's IE: written empty unless the service is a
        // redispatch-like one (3) or the taker declares no IE (9).
        const std::string tpServ = FieldText(cte, "TpServ_26");
        // Layouts before 3.00 have no indIEToma: read as empty there.
        const TField* indIETomaField = cte->FindField("indIEToma_1406");
        const std::string indIEToma = indIETomaField ? indIETomaField->AsString() : std::string();
        if (IsBlank(FieldText(cte, "IE_114")) && tpServ != "3" && indIEToma != "9") {
            WriteAndPost(cte, "IE_114", "VAZIO");
        } else if (IsBlank(FieldText(cte, "IE_114")) &&
                   (!IsBlank(FieldText(cte, "CNPJ_112")) || !IsBlank(FieldText(cte, "CPF_113"))) && tpServ == "3") {
            WriteAndPost(cte, "IE_114", "VAZIO");
        }

        if ((!IsBlank(FieldText(cte, "CNPJ_165")) || !IsBlank(FieldText(cte, "CPF_166"))) &&
            IsBlank(FieldText(cte, "IE_167")) && !(desde300 && indIEToma == "9"))
            WriteAndPost(cte, "IE_167", "VAZIO");

        SetVazioWhenBlank(cte, "IE_184", {"CNPJ_182", "CPF_183"});
        SetVazioWhenBlank(cte, "IE_96", {"CNPJ_95"});
        SetVazioWhenBlank(emiDocAnt, "IE_286", {"CNPJ_284", "CPF_285"});
        SetVazioWhenBlank(occ, "IE_318", {"CNPJ_316"});
        if (veic)
            for (veic->First(); !veic->Eof(); veic->Next())
                SetVazioWhenBlank(veic, "IE_348", {"CNPJ_345", "CPF_344"});
        SetVazioWhenBlank(ferroEnv, "IE_390", {"CNPJ_388"});
    }
}

std::string TqvtCTeDataSet::MontarLote(TQvtXSDClientDataSetCTe* cte)
{
    const TVersaoManualCTe versao = VersaoManual();
    TqvtXPath document;
    document.SetXMl(StringReplaceAll(xsdDataSet_->AsXML(), "<IE>VAZIO</IE>", "<IE></IE>"));

    auto modalText = [&](TqvtXSDDatasetCTe* set, const char* vazioTag) -> std::string {
        if (!set)
            return "";
        // A set holding nothing for this CT-e would write its bare root:
        // writing it to find that out is most of the cost of a large batch.
        if (ModalSemDados(set))
            return "<" + set->DsPrincipal()->Name() + " xmlns=\"" + kNamespaceCTe + "\"/>";
        std::string text = set->AsXML();
        if (vazioTag) {
            const std::string tag = vazioTag;
            text = StringReplaceAll(text, "<" + tag + ">VAZIO</" + tag + ">", "<" + tag + "></" + tag + ">");
        }
        return text;
    };
    // A set without data writes its bare root element; the DOM that writes
    // it may or may not end the text with a line break.
    auto emptyModal = [](const std::string& text, const std::string& modal) {
        const std::string bare = "<" + modal + " xmlns=\"" + kNamespaceCTe + "\"/>";
        return text == bare || text == bare + "\r\n";
    };

    std::vector<std::string> modais(static_cast<size_t>(cte->RecordCount()) + 1);
    std::vector<bool> hasEntry(modais.size(), false);
    // The n-th CT-e element of the document belongs to the n-th CT-e row;
    // they are taken once rather than searched for per row.
    const std::vector<XmlNode> cteNodes = ElementsNamed(document, "CTe");
    int n = 0;
    for (cte->First(); !cte->Eof(); cte->Next()) {
        ++n;
        const std::array<std::string, 6> texts = {
            modalText(xsdDsRodo_, "IE"),     modalText(xsdDsAereo_, "xDime"), modalText(xsdDsAquav_, nullptr),
            modalText(xsdDsFerrov_, "IE"),   modalText(xsdDsDuto_, nullptr),
            versao >= vm200 ? modalText(xsdDsMultimodal_, nullptr) : std::string()};
        int filled = 0;
        std::string modal;
        for (size_t i = 0; i < texts.size(); ++i) {
            if (texts[i].empty() || emptyModal(texts[i], MODAIS_SUPORTADOS[i]))
                continue;
            ++filled;
            modal = texts[i];
        }
        if (versao == vm104 && (document.SelectSingleNode("//*[local-name()=\"infCteComp\"]") ||
                                document.SelectSingleNode("//*[local-name()=\"infCteAnu\"]")))
            ++filled;
        if (filled > 1)
            throw EqvtCTeDataSetError("Favor preencher com dados somente um modal");
        if (filled == 1) {
            modais[static_cast<size_t>(n)] = CompressXML(modal);
            hasEntry[static_cast<size_t>(n)] = true;
        }
        if (n <= static_cast<int>(cteNodes.size())) {
            std::vector<XmlNode> infModal;
            ElementsNamedBelow(cteNodes[static_cast<size_t>(n - 1)], "infModal", infModal, true);
            if (!infModal.empty())
                infModal.front().SetText(Format("***XMLMODAL_%d***", {n}));
        }
    }

    // Only the placeholders of the CT-e rows walked are replaced.
    modais.resize(static_cast<size_t>(n) + 1);
    hasEntry.resize(modais.size(), false);
    for (size_t i = 1; i < modais.size(); ++i)
        if (!hasEntry[i])
            modais[i].clear();
    std::string result = ReplaceModalPlaceholders(CompressXML(document.Xml()), modais);

    // The schema declares versao before Id; the national services expect
    // the attributes of infCte in the order Id, versao.
    TqvtXPath reposicionar;
    reposicionar.SetXMl(result);
    std::vector<XmlNode> withBoth; // infCte elements with both attributes
    for (const XmlNode& infCte : ElementsNamed(reposicionar, "infCte"))
        if (infCte.HasAttribute("versao") && infCte.HasAttribute("Id"))
            withBoth.push_back(infCte);
    if (!withBoth.empty()) {
        for (XmlNode element : withBoth) {
            const std::string versaoAttr = element.GetAttribute("versao");
            element.RemoveAttribute("versao");
            element.SetAttribute("versao", versaoAttr);
        }
        result = reposicionar.Xml();
    }

    // The modals were written as documents of their own; inside the batch
    // they are in the CT-e namespace already.
    std::vector<std::pair<std::string, std::string>> declarations;
    for (const std::string& modalName : MODAIS_SUPORTADOS)
        declarations.emplace_back("<" + modalName + " xmlns=\"" + kNamespaceCTe + "\">", "<" + modalName + ">");
    return ReplaceAllIgnoringCase(result, declarations);
}

} // namespace qvt
