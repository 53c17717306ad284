#include "dataentry/qvtCTeDataSet.h"

#include "dataentry/qvtCTeTx2.h"
#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeXMLUtils.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeWalk.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <unordered_set>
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

/// The elements named `localName` at and below `root`, in document order.
std::vector<XmlNode> ElementsNamed(const XmlNode& root, const std::string& localName)
{
    std::vector<XmlNode> found;
    if (IsElementNamed(root, localName))
        found.push_back(root);
    ElementsNamedBelow(root, localName, found);
    return found;
}

bool HasElementNamed(const XmlNode& root, const std::string& localName)
{
    std::vector<XmlNode> found;
    if (IsElementNamed(root, localName))
        return true;
    ElementsNamedBelow(root, localName, found, true);
    return !found.empty();
}

/// The mark PreencherVazios writes into a blank state registration that
/// the batch must carry: the element goes out empty.
const char* const kVazio = "VAZIO";

/// Empties the elements named `tag` (as written: no prefix, no attributes)
/// at and below `node`, but not in the subtrees in `skip`, whose whole
/// content is the mark; each one emptied is added to `emptied` when given.
void EsvaziarSeMarcado(const XmlNode& node, const std::string& tag, std::vector<XmlNode>* emptied);

void EsvaziarMarcados(const XmlNode& node, const std::string& tag, std::vector<XmlNode>* emptied)
{
    for (XmlNode child = FirstElementChild(node); child; child = NextElementSibling(child))
        EsvaziarMarcados(child, tag, emptied);
    EsvaziarSeMarcado(node, tag, emptied);
}

/// One walk of the written batch for the two things done to the whole of
/// it: empties the marked elements named `tag` at and below `node` but not
/// in the subtrees in `skip` (as EsvaziarMarcados), and gathers the elements
/// named `localName` wherever they are, in document order (as ElementsNamed).
void EsvaziarMarcadosEColetar(const XmlNode& node, const std::string& tag,
                              const std::unordered_set<const _xmlNode*>& skip, bool skipping,
                              const std::string& localName, std::vector<XmlNode>& found)
{
    skipping = skipping || skip.count(node.Raw()) > 0;
    if (IsElementNamed(node, localName))
        found.push_back(node);
    for (XmlNode child = FirstElementChild(node); child; child = NextElementSibling(child))
        EsvaziarMarcadosEColetar(child, tag, skip, skipping, localName, found);
    if (!skipping)
        EsvaziarSeMarcado(node, tag, nullptr);
}

/// Empties `node` when it is a marked element named `tag`.
void EsvaziarSeMarcado(const XmlNode& node, const std::string& tag, std::vector<XmlNode>* emptied)
{
    if (!IsElementNamed(node, tag) || !node.Prefix().empty())
        return;
    const XmlNode text = node.FirstChild();
    if (!text || text.NextSibling() || text.NodeType() != XmlNodeType::Text || text.Text() != kVazio ||
        !node.Attributes().Empty())
        return;
    XmlNode element = node;
    element.SetText("");
    if (emptied)
        emptied->push_back(element);
}

/// True when a modal's element carries nothing: what a set with nothing
/// for the CT-e writes.
bool ModalSemConteudo(const XmlNode& modal, const std::string& name)
{
    if (modal.NodeName() != name || modal.HasChildNodes())
        return false;
    const XmlNodeList attributes = modal.Attributes();
    return attributes.Length() == 1 && attributes.Item(0).NodeName() == "xmlns" &&
           attributes.Item(0).Text() == kNamespaceCTe;
}

/// A value of the batch as its text has always carried it: each line break
/// taken out with the blanks around it, the pieces joined by a space, and
/// the tabs taken out.
std::string SemQuebrasNemTabulacoes(const std::string& text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::string out;
    for (size_t start = 0;;) {
        const size_t lineBreak = text.find('\n', start);
        size_t first = start;
        size_t end = lineBreak == std::string::npos ? text.size() : lineBreak;
        if (start > 0)
            while (first < end && blank(text[first]))
                ++first;
        if (lineBreak != std::string::npos)
            while (end > first && blank(text[end - 1]))
                --end;
        if (start > 0 && end > first)
            out += ' ';
        out.append(text, first, end - first);
        if (lineBreak == std::string::npos)
            break;
        start = lineBreak + 1;
    }
    out.erase(std::remove(out.begin(), out.end(), '\t'), out.end());
    return out;
}

/// Applies SemQuebrasNemTabulacoes to every text at and below `node`; a text
/// left empty goes, or stays as an empty text where `keepEmpty`.
void CompactarTextos(const XmlNode& node, bool keepEmpty)
{
    for (XmlNode child = node.FirstChild(); child;) {
        XmlNode next = child.NextSibling();
        if (child.NodeType() == XmlNodeType::Element) {
            CompactarTextos(child, keepEmpty);
        } else if (child.NodeType() == XmlNodeType::Text) {
            const std::string text = child.Text();
            if (text.find_first_of("\t\n") != std::string::npos) {
                const std::string compact = SemQuebrasNemTabulacoes(text);
                if (compact.empty() && !keepEmpty)
                    XmlNode(node).RemoveChild(child);
                else
                    child.SetText(compact);
            }
        }
        child = next;
    }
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

/// Whether `dataSet` is a detail of `ancestor`, at any depth.
bool IsBelow(const TDataSet* dataSet, const TDataSet* ancestor)
{
    for (const auto* detail = dynamic_cast<const TClientDataSet*>(dataSet); detail;) {
        const TDataSource* source = detail->MasterSource();
        const TDataSet* master = source ? source->DataSet() : nullptr;
        if (!master)
            return false;
        if (master == ancestor)
            return true;
        detail = dynamic_cast<const TClientDataSet*>(master);
    }
    return false;
}

/// The handle of a dataset's current row (0 without one): what tells its
/// rows apart for as long as the dataset lives.
int RowHandle(const TDataSet* dataSet)
{
    const TField* handle = dataSet ? dataSet->FindField("HANDLE") : nullptr;
    return handle && !handle->IsNull() ? handle->AsInteger() : 0;
}

// A section whose root is not the batch holds one document in that root
// (a "cteProc" of the print section); none for a batch.
TQvtXSDClientDataSetCTe* SingleDocumentRoot(TqvtXSDDatasetCTe& set)
{
    TQvtXSDClientDataSetCTe* principal = set.DsPrincipal();
    return principal && principal->Name() != "enviCTe" ? principal : nullptr;
}

/// True when the set shows nothing that its XML would carry for the current
/// CT-e: one root row at most, with every written field empty, and no
/// detail rows.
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

/// The modals of a batch being written: for each CT-e, the modal sets are
/// written as they stand (showing that CT-e's rows), and the one that
/// carries something goes into the CT-e's infModal.
class ModaisDoLote {
public:
    ModaisDoLote(XmlDocument& document, const std::array<TqvtXSDDatasetCTe*, 6>& sets, TVersaoManualCTe versao)
        : document_(document), sets_(sets), versao_(versao)
    {
    }

    /// Puts the modal of the current CT-e into the first infModal below
    /// `cte` (its element; nothing goes in without one). Raises
    /// EqvtCTeDataSetError when more than one modal carries something
    /// (`complemento` counting as one).
    void Colocar(const XmlNode& cte, bool complemento)
    {
        // The marked state registration (or dimensions, for the air modal)
        // of each modal goes out empty.
        static const std::array<const char*, 6> marcados = {"IE", "xDime", nullptr, "IE", nullptr, nullptr};
        int filled = complemento ? 1 : 0;
        XmlNode modal;
        std::vector<XmlNode> modalEsvaziados;
        for (size_t i = 0; i < sets_.size(); ++i) {
            TqvtXSDDatasetCTe* set = sets_[i];
            if (!set || (MODAIS_SUPORTADOS[i] == "multimodal" && versao_ < vm200) || ModalSemDados(set))
                continue;
            const XmlNode written = set->WriteXmlElement(document_);
            std::vector<XmlNode> emptied;
            if (marcados[i])
                EsvaziarMarcados(written, marcados[i], &emptied);
            if (ModalSemConteudo(written, MODAIS_SUPORTADOS[i]))
                continue;
            ++filled;
            modal = written;
            modalEsvaziados = std::move(emptied);
        }
        if (filled > 1)
            throw EqvtCTeDataSetError("Favor preencher com dados somente um modal");
        if (!cte)
            return;
        std::vector<XmlNode> found;
        ElementsNamedBelow(cte, "infModal", found, true);
        if (found.empty())
            return;
        // Its content is the modal's alone.
        XmlNode infModal = found.front();
        infModal.SetText("");
        if (filled == 1 && modal) {
            infModal.AppendChild(modal);
            colocados_.insert(modal.Raw());
            esvaziados_.insert(esvaziados_.end(), modalEsvaziados.begin(), modalEsvaziados.end());
        } else {
            esvaziados_.push_back(infModal);
        }
    }

    /// The modal elements put in.
    const std::unordered_set<const _xmlNode*>& Colocados() const { return colocados_; }
    /// The elements whose content was taken out: infModal elements left
    /// without a modal, marked elements of the modals put in.
    const std::vector<XmlNode>& Esvaziados() const { return esvaziados_; }

private:
    XmlDocument& document_;
    std::array<TqvtXSDDatasetCTe*, 6> sets_;
    TVersaoManualCTe versao_;
    std::unordered_set<const _xmlNode*> colocados_;
    std::vector<XmlNode> esvaziados_;
};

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
    linhasTx2_.clear();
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
    const std::string filter = handle.empty() ? std::string() : "HANDLE_CTe=" + handle;
    for (TqvtXSDDatasetCTe* set : ModalSets()) {
        if (!set || !set->DsPrincipal())
            continue;
        TQvtXSDClientDataSetCTe* root = set->DsPrincipal();
        const TDataSetState noted = root->State();
        // Each set then shows the rows of this CT-e (all rows without one)
        // from the first: the new filter is applied once, since each
        // application tells every dataset of the set.
        if (handle.empty()) {
            root->SetFiltered(false);
            root->SetFilter("");
        } else if (!root->Filtered()) {
            root->SetFilter(filter);
            root->SetFiltered(true);
        } else if (root->Filter() != filter) {
            root->SetFilter(filter);
        } else {
            root->First();
        }
        if (noted == dsEdit || noted == dsInsert)
            root->Edit();
    }
}

// ---------------------------------------------------------------------------
// Look-ups

TQvtXSDClientDataSetCTe* TqvtCTeDataSet::FindDatasetCTe() const
{
    if (!xsdDataSet_)
        return nullptr;
    TQvtXSDClientDataSetCTe* found = SingleDocumentRoot(*xsdDataSet_);
    return found ? found : xsdDataSet_->GetDataSetByName("CTe");
}

TQvtXSDClientDataSetCTe* TqvtCTeDataSet::DatasetCTe() const
{
    TQvtXSDClientDataSetCTe* found = FindDatasetCTe();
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

const TqvtCTeDataSet::IndexedField* TqvtCTeDataSet::FindFieldAnywhere(const std::string& aNome)
{
    if (fieldIndex_.empty()) {
        for (const TqvtXSDDatasetCTe* set : xsdDsList_)
            for (const TQvtXSDClientDataSetCTe* dataSet : set->DataSetList())
                for (int i = 0; i < dataSet->FieldCount(); ++i) {
                    TField* field = dataSet->Fields(i);
                    fieldIndex_.emplace(LowerCase(field->FieldName()),
                                        IndexedField{field, dynamic_cast<TQvtXSDCustomField*>(field)});
                }
    }
    const auto found = fieldIndex_.find(LowerCase(aNome));
    return found == fieldIndex_.end() ? nullptr : &found->second;
}

TQvtXSDCustomField* TqvtCTeDataSet::Campo(const std::string& ANome)
{
    CheckDataSets();
    const IndexedField* found = FindFieldAnywhere(ANome);
    if (!found)
        throw EqvtCTeDataSetError(Format("Erro: Campo \"%s\" não encontrado no Dataset. Verifique se a versão do manual "
                                  "configurada está correta. (Versão configurada: %s)", {ANome, versao_}), LogFolder(diretorioLogErro_));
    TQvtXSDCustomField* field = found->xsd;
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
    // The editing state, not the row, decides here: a CT-e still open
    // after Incluir is refused below, with the row appended before.
    Parte("CTe")->Incluir();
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

void TqvtCTeDataSet::IncluirParte(const std::string& ANomeParte) { IncluirLinha(Parte(ANomeParte), 0); }

bool TqvtCTeDataSet::IsModalRoot(const TDataSet* dataSet) const
{
    const auto sets = ModalSets();
    return std::any_of(sets.begin(), sets.end(),
                       [&](const TqvtXSDDatasetCTe* set) { return set && set->DsPrincipal() == dataSet; });
}

void TqvtCTeDataSet::IncluirLinha(TqvtCTeXsdClientDatasetHandler* handler, int lineNumber)
{
    TQvtXSDClientDataSetCTe* dataSet = handler->XSDClientDataset();
    const bool aberta = dataSet->State() == dsInsert || dataSet->State() == dsEdit;
    if (aberta && !IsModalRoot(dataSet)) {
        std::string mensagem = "Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar. " +
                               Format("Dataset \"%s\"", {dataSet->Name()});
        if (const int aberto = LinhaAnotada(dataSet, dataSet))
            mensagem += Format(", aberto na linha %d", {aberto});
        mensagem += ".";
        if (lineNumber > 0)
            mensagem += Format("\rLinha %d", {lineNumber});
        throw EqvtCTeDataSetIncluirException(mensagem, LogFolder(diretorioLogErro_));
    }
    handler->Incluir();
    if (lineNumber > 0 && !aberta && dataSet->State() == dsInsert)
        AnotarLinha(dataSet, dataSet, lineNumber);
}

void TqvtCTeDataSet::AnotarLinha(const void* onde, const TDataSet* dataSet, int lineNumber)
{
    linhasTx2_[ChaveLinha{onde, RowHandle(dataSet)}] = lineNumber;
}

int TqvtCTeDataSet::LinhaAnotada(const void* onde, const TDataSet* dataSet) const
{
    const auto found = linhasTx2_.find(ChaveLinha{onde, RowHandle(dataSet)});
    return found == linhasTx2_.end() ? 0 : found->second;
}

std::string TqvtCTeDataSet::OrigemDoValor(const TField* field) const
{
    const TDataSet* dataSet = field->DataSet();
    std::string origem = " Campo " + field->FieldName();
    if (!field->AsString().empty())
        origem += Format(" = \"%s\"", {QuoteValue(field->AsString())});
    if (const int linha = LinhaAnotada(field, dataSet))
        return origem + Format("\rLinha %d", {linha});
    // A value never written: the row it is missing from.
    if (const int linha = dataSet ? LinhaAnotada(dataSet, dataSet) : 0)
        return origem + Format(" do %s incluído na linha %d", {dataSet->Name(), linha});
    return origem;
}

void TqvtCTeDataSet::EditarParte(const std::string& ANomeParte)
{
    if (state_ == cteBrowse)
        throw EqvtCTeException("Edição não permitida. Abra o dataset principal para edição antes de continuar.", LogFolder(diretorioLogErro_));
    Parte(ANomeParte)->Editar();
}

void TqvtCTeDataSet::SalvarParte(const std::string& ANomeParte) { SalvarLinha(Parte(ANomeParte)); }

void TqvtCTeDataSet::SalvarLinha(TqvtCTeXsdClientDatasetHandler* handler)
{
    const TQvtXSDClientDataSetCTe* saved = handler->XSDClientDataset();
    std::vector<const TDataSet*> roots = {saved};
    if (saved == FindDatasetCTe())
        for (const TqvtXSDDatasetCTe* set : ModalSets())
            if (set && set->DsPrincipal())
                roots.push_back(set->DsPrincipal());
    for (TqvtXSDDatasetCTe* set : xsdDsList_) {
        const TqvtXsdDatasetList& dataSets = set->DataSetList();
        // The list has each master before its details.
        for (int i = dataSets.Count() - 1; i >= 0; --i) {
            TQvtXSDClientDataSetCTe* dataSet = dataSets.Items(i);
            if ((dataSet->State() == dsInsert || dataSet->State() == dsEdit) &&
                std::any_of(roots.begin(), roots.end(), [&](const TDataSet* root) { return IsBelow(dataSet, root); }))
                dataSet->CheckBrowseMode();
        }
    }
    handler->Salvar();
}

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
        throw EqvtCTeFileNotFoundException(Format("Arquivo \"%s\" não foi encontrado.", {ATX2FilePath}) +
                                               CaminhoProcurado(ATX2FilePath), LogFolder(diretorioLogErro_));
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
    const std::vector<std::string> lines = Tx2LinhasAparadas(aTx2Content);
    linhasTx2_.clear();

    // A text whose header never ends has nothing to execute.
    const size_t body = Tx2InicioCorpo(lines);
    if (body == lines.size())
        throw EqvtCTeDataSetError(Format("Erro na carga do arquivo TX2: nenhuma linha de comando encontrada.\rLinha %d", {static_cast<int>(std::max<size_t>(lines.size(), 1))}));

    for (size_t i = body; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const int lineNumber = static_cast<int>(i) + 1;
        if (line.empty())
            continue;
        const std::string command = Tx2Comando(line);
        if (!command.empty()) {
            ExecutarComando(command, lineNumber);
            continue;
        }
        const size_t eq = line.find('=');
        const std::string name(Tx2Aparado(std::string_view(line).substr(0, eq)));
        try {
            TQvtXSDCustomField* field = Campo(name);
            field->SetAsString(std::string(Tx2Aparado(std::string_view(line).substr(eq + 1))));
            AnotarLinha(field, field->DataSet(), lineNumber);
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
        throw EqvtCTeDataSetError(Format("Comando inválido: \"%s\"\rLinha %d", {QuoteValue(comando), lineNumber}));
    if (row->Operacao == OP_INCLUIR)
        IncluirLinha(Parte(row->DatasetName), lineNumber);
    else if (row->Operacao == OP_SALVAR)
        SalvarLinha(Parte(row->DatasetName));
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

    // Each CT-e gets its access key, then its blank registrations marked,
    // in one pass over the rows (every move through them tells each of the
    // CT-e's datasets and modal sets).
    for (cte->First(); !cte->Eof(); cte->Next()) {
        GerarChaveAcesso(cte);
        PreencherVazios(cte, emiDocAnt, occ, veic, ferroEnv);
    }
    return MontarLote(cte);
}

void TqvtCTeDataSet::GerarChaveAcesso(TQvtXSDClientDataSetCTe* cte)
{
    const std::string id = FieldText(cte, "Id_3");
    // "CTe" + 44 digits: a complete id is kept as it is.
    if (!IsBlank(id) && Utf8Length(id) > 46)
        return;
    const TField* dhEmi = cte->FieldByName("dhEmi_13");
    const TDateTime emissao = XsdDateTime_To_TDateTime(Trim(dhEmi->AsString()), OrigemDoValor(dhEmi));
    const std::string chave = TqvtCTEUtils::CalculaChave(
        Trim(FieldText(cte, "cUF_5")), FormatDateTime("yyyy-mm-dd", emissao), Trim(FieldText(cte, "CNPJ_95")),
        Trim(FieldText(cte, "mod_10")), Trim(FieldText(cte, "serie_11")), Trim(FieldText(cte, "nCT_12")),
        Trim(FieldText(cte, "tpEmis_15")), Trim(FieldText(cte, "cCT_6")));
    cte->Edit();
    cte->FieldByName("Id_3")->SetAsString("CTe" + chave);
    cte->FieldByName("cDV_16")->SetAsString(chave.substr(chave.size() - 1));
    cte->Post();
}

void TqvtCTeDataSet::PreencherVazios(TQvtXSDClientDataSetCTe* cte, TQvtXSDClientDataSetCTe* emiDocAnt,
                                     TQvtXSDClientDataSetCTe* occ, TQvtXSDClientDataSetCTe* veic,
                                     TQvtXSDClientDataSetCTe* ferroEnv)
{
    const bool desde300 = VersaoManual() >= vm300;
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

std::string TqvtCTeDataSet::MontarLote(TQvtXSDClientDataSetCTe* cte)
{
    const TVersaoManualCTe versao = VersaoManual();
    // The batch is written once, into one document: the main set, and each
    // CT-e's modal into its infModal as soon as the CT-e is written (the
    // modal sets show that CT-e's rows then).
    XmlDocument document;
    ModaisDoLote modais(document, ModalSets(), versao);
    // In 1.04 a complement or a voiding anywhere in the batch counts as a
    // modal of every CT-e: the modals wait until the whole batch is written.
    const bool modaisAoFim = versao == vm104;
    // A CT-e's modal that fails is reported once the main set is written,
    // as a failure of the main set's own comes first.
    std::exception_ptr falhaModal;
    auto aposRegistro = [&](TQvtXSDClientDataSetCTe* dataSet, XmlNode elemento) {
        if (dataSet != cte || falhaModal)
            return;
        try {
            modais.Colocar(elemento, false);
        } catch (...) {
            falhaModal = std::current_exception();
        }
    };
    const XmlNode root = xsdDataSet_->WriteXmlDocument(
        document, modaisAoFim ? std::function<void(TQvtXSDClientDataSetCTe*, XmlNode)>() : aposRegistro);
    if (falhaModal)
        std::rethrow_exception(falhaModal);
    if (modaisAoFim) {
        const bool complementoOuAnulacao = HasElementNamed(root, "infCteComp") || HasElementNamed(root, "infCteAnu");
        // The n-th CT-e element of the document belongs to the n-th CT-e row.
        const std::vector<XmlNode> cteNodes = ElementsNamed(root, "CTe");
        size_t n = 0;
        for (cte->First(); !cte->Eof(); cte->Next()) {
            ++n;
            modais.Colocar(n <= cteNodes.size() ? cteNodes[n - 1] : XmlNode(), complementoOuAnulacao);
        }
    }
    // The main set's marked state registrations go out empty, and the
    // infCte elements are found, in one walk.
    std::vector<XmlNode> infCtes;
    EsvaziarMarcadosEColetar(root, "IE", modais.Colocados(), false, "infCte", infCtes);

    // The schema declares versao before Id; the national services expect
    // the attributes of infCte in the order Id, versao.
    bool reordenado = false;
    for (XmlNode infCte : infCtes) {
        if (!infCte.HasAttribute("versao") || !infCte.HasAttribute("Id"))
            continue;
        const std::string versaoAttr = infCte.GetAttribute("versao");
        infCte.RemoveAttribute("versao");
        infCte.SetAttribute("versao", versaoAttr);
        reordenado = true;
    }
    // Kept as batches have always come out: a batch whose attributes were
    // put in order was read back from its text once more, which wrote every
    // element without content as an empty-element tag; one that was not
    // keeps an end tag for the elements whose content was taken out.
    if (!reordenado)
        for (XmlNode element : modais.Esvaziados())
            element.AppendChild(document.CreateTextNode(""));

    std::string lote = document.Xml(false);
    // Values never went out with line breaks or tabs (see SemQuebrasNemTabulacoes).
    if (std::any_of(lote.begin(), lote.end(), [](char c) { return c == '\t' || c == '\n'; })) {
        CompactarTextos(root, !reordenado);
        lote = document.Xml(false);
    }
    return lote;
}

} // namespace qvt
