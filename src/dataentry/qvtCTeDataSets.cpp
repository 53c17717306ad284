/*
 * Turns an XML dictionary into a set of in-memory datasets, checks rows as they are entered, and
 * writes rows back out as XML text. Each top-level dictionary element becomes one TXmlDataSet
 * whose fields are TXmlField objects, optionally linked to a master dataset by field values. The
 * insert and post hooks keep a running handle per dataset, copy the master key into new detail
 * rows, and reject blank required fields or values outside a field's allowed list. ParserConverter
 * walks a template and replaces each "@" reference with the XML of one field or of a whole dataset
 * row, through ConvertFieldParaXML and ConvertDataSetParaXML.
 */
#include "dataentry/qvtCTeDataSets.h"

#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlEscape.h"

namespace qvt {

TXmlField::TXmlField(TComponent* owner) : TStringField(owner) {}

void TXmlField::SetEnum(const std::string& value)
{
    // Splits on every comma without trimming, so "1,2,3" adds three entries, " 2" keeps its space,
    // and a trailing comma adds an empty entry.
    size_t start = 0;
    while (true) {
        const size_t comma = value.find(',', start);
        enum_.Add(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

void TXmlField::ValidarConteudo()
{
    // An empty allowed list or an empty value passes, and the match ignores case, so "S" passes an
    // enum of "s,n".
    const std::string text = AsString();
    if (enum_.Count() == 0 || text.empty())
        return;
    for (const std::string& allowed : enum_)
        if (SameText(allowed, text))
            return;
    throw EqvtDataSetException(Format("Conteúdo %s é inválido para o campo %s [%s].\r\nDica: %s", {text, FieldName(), DisplayLabel(), GetDica()}));
}

} // namespace qvt

// ---------------------------------------------------------------------------
// Dictionary-XML datasets

namespace qvt {

namespace {

// Every dataset needs this field, because DepoisDeIncluir writes the row's running number into it.
const char* const kCampoHandle = "handle";
const char* const kTpNodeElemento = "elemento";
// Longest field name a template reference gives.
constexpr long kMaximoNomeReferencia = 100;

/// The dictionary's Booleans: only the exact text "s" is true.
bool Sim(const XmlNode& aDescricao, const char* aAtributo) { return aDescricao.GetAttribute(aAtributo) == "s"; }

/// The element children of a node, in order (texts and comments are not parts of the dictionary).
std::vector<XmlNode> Elementos(const XmlNode& aNo)
{
    std::vector<XmlNode> elementos;
    for (const XmlNode& filho : aNo.ChildNodes())
        if (filho.NodeType() == XmlNodeType::Element)
            elementos.push_back(filho);
    return elementos;
}

// A dictionary element without the requested child raises EListError instead of reading past the
// end.
const XmlNode& Filho(const std::vector<XmlNode>& aFilhos, size_t aIndice)
{
    if (aIndice >= aFilhos.size())
        throw EListError(Format("List index out of bounds (%d)", {static_cast<long long>(aIndice)}));
    return aFilhos[aIndice];
}

/// A value as it goes into the XML text: the shared escaper of plain text,
/// in its attribute form, which serves element text and attribute values alike.
std::string ValorXml(const std::string& aValor) { return EscapePlainText(aValor, XmlPlace::Attribute); }

// True while the current row is open for writing, either a new row or one being edited.
bool EmEdicao(const TDataSet& aDataSet) { return aDataSet.State() == dsEdit || aDataSet.State() == dsInsert; }

} // namespace

// --- TXmlDataSet ---------------------------------------------------------------------

TXmlDataSet::TXmlDataSet(TComponent* owner) : TClientDataSet(owner), ownDataSource_(std::make_unique<TDataSource>(nullptr))
{
    // The dataset serves as its own data source, and FDataSource_ hands it out so that detail
    // datasets can use it as their MasterSource.
    ownDataSource_->SetDataSet(this);
    FDataSource_ = ownDataSource_.get();
}

TXmlDataSet::~TXmlDataSet()
{
    // The data source is detached before it is freed, so it never points at a dataset that is
    // being destroyed.
    ownDataSource_->SetDataSet(nullptr);
    ownDataSource_.reset();
}

// --- TqvtXMLDataSet: building ----------------------------------------------------------

TqvtXMLDataSet::TqvtXMLDataSet(TComponent* aOwner)
    : TComponent(aOwner), fHandles_(std::make_unique<TStringList>()),
      ownListDataSets_(std::make_unique<TXmlDataSetList>()), fListDataSets_(ownListDataSets_.get())
{
}

TqvtXMLDataSet::~TqvtXMLDataSet()
{
    // Details first: each dataset goes while the handlers it calls still exist.
    while (!ownListDataSets_->empty())
        ownListDataSets_->pop_back();
}

void TqvtXMLDataSet::SetXMLDicionario(const std::string& Value)
{
    // An empty name only clears the stored path and keeps the datasets already built; any other
    // name drops all datasets, last first, and rebuilds them from the file.
    fXMLDicionario_ = Value;
    if (Value.empty())
        return;
    TXmlDataSetList& lista = ListDataSets();
    while (!lista.empty())
        lista.pop_back();
    CreateListDataSets();
}

XmlDocument TqvtXMLDataSet::LoadDicXML()
{
    // A missing file raises the not-found exception, while a file that fails to load or has no
    // root element raises the template exception.
    if (!FileExists(fXMLDicionario_))
        throw EqvtDataSetFileNotFoundException(Format("Arquivo:  %s não encontrado.", {fXMLDicionario_}), PastaLog());
    XmlDocument dicionario;
    if (!dicionario.Load(fXMLDicionario_) || dicionario.DocumentElement().IsNull())
        throw EqvtDataSetLoadTemplateException(Format("Erro no arquivo %s .", {fXMLDicionario_}), PastaLog());
    return dicionario;
}

void TqvtXMLDataSet::CreateListDataSets()
{
    const XmlDocument dicionario = LoadDicXML();
    // A field description without a name or size takes the one read last,
    // also from an earlier dataset.
    std::string ultimoNome;
    std::string ultimoTamanho = "0";
    for (const XmlNode& elemento : Elementos(dicionario.DocumentElement()))
        ListDataSets().push_back(CriarDataSet(elemento, ultimoNome, ultimoTamanho));
    // Datasets built after links were switched on get their master links here as well.
    if (fActiveMasterSource_)
        SetActiveMasterSource(true);
}

std::unique_ptr<TXmlDataSet> TqvtXMLDataSet::CriarDataSet(const XmlNode& aElemento, std::string& aUltimoNome,
                                                          std::string& aUltimoTamanho)
{
    // The first element child of the dataset element lists the field descriptions and the second
    // holds the master link; a dataset element with fewer children raises EListError through
    // Filho.
    auto dataSet = std::make_unique<TXmlDataSet>(nullptr);
    dataSet->SetName(aElemento.NodeName());
    const std::vector<XmlNode> partes = Elementos(aElemento);
    for (const XmlNode& descricao : Elementos(Filho(partes, 0))) {
        if (descricao.HasAttribute("nome"))
            aUltimoNome = descricao.GetAttribute("nome");
        if (descricao.HasAttribute("tamanho"))
            aUltimoTamanho = descricao.GetAttribute("tamanho");
        // The size text goes through StrToInt, so a non-numeric "tamanho" stops the build; a field
        // is skipped when this component already owns a component of that name.
        if (!FindComponent(aUltimoNome))
            CreateXmlField(*dataSet, aUltimoNome, static_cast<int>(StrToInt(aUltimoTamanho)), descricao);
    }
    // The link is read only when the second child has at least one attribute; then all three
    // attributes are taken, and an absent one reads as empty.
    const XmlNode& mestre = Filho(partes, 1);
    if (!mestre.Attributes().Empty()) {
        dataSet->SetXmlMasterSource(mestre.GetAttribute("mastersource"));
        dataSet->SetXMLMasterField(mestre.GetAttribute("masterfield"));
        dataSet->SetXMLKeyField(mestre.GetAttribute("keyfield"));
    }
    dataSet->CreateDataSet();
    // The hooks are installed after CreateDataSet, so creating the dataset's storage fires none of
    // them.
    dataSet->SetBeforePost([this](TDataSet& d) { AntesDeSalvar(d); });
    dataSet->SetBeforeInsert([this](TDataSet& d) { AntesDeIncluir(d); });
    dataSet->SetAfterInsert([this](TDataSet& d) { DepoisDeIncluir(d); });
    return dataSet;
}

TXmlField* TqvtXMLDataSet::CreateXmlField(TXmlDataSet& aDataSet, const std::string& aNome, int aTamanho,
                                          const XmlNode& aDescricao)
{
    auto* campo = new TXmlField(&aDataSet);
    campo->SetFieldName(aNome);
    // The component name is the dataset name followed by the field name, and Campo finds fields by
    // this same name.
    campo->SetName(aDataSet.Name() + aNome);
    campo->SetSize(aTamanho);
    campo->SetRequired(Sim(aDescricao, "requerido"));
    campo->SetGeraTagVazia(Sim(aDescricao, "tagvazia"));
    campo->SetVisible(Sim(aDescricao, "visible"));
    GetAtributosComplementares(*campo, aDescricao);
    campo->SetDataSet(&aDataSet);
    return campo;
}

void TqvtXMLDataSet::GetAtributosComplementares(TXmlField& aField, const XmlNode& aDescricao)
{
    aField.SetTpNode(aDescricao.GetAttribute("tpnode"));
    // No "enum" (or an empty one) leaves every value allowed.
    const std::string permitidos = aDescricao.GetAttribute("enum");
    if (!permitidos.empty())
        aField.SetEnum(permitidos);
    aField.SetDica(aDescricao.GetAttribute("dica"));
    if (aDescricao.HasAttribute("display"))
        aField.SetDisplayLabel(aDescricao.GetAttribute("display"));
}

void TqvtXMLDataSet::SetActiveMasterSource(bool Value)
{
    fActiveMasterSource_ = Value;
    for (const auto& dataSet : ListDataSets()) {
        // Switching off clears every link. Switching on links only datasets that name a master,
        // and the master lookup raises an error when no dataset has that upper-case name.
        if (!Value) {
            dataSet->SetMasterSource(nullptr);
            dataSet->SetMasterFields("");
            dataSet->SetIndexFieldNames("");
        } else if (!dataSet->XMLMasterSource().empty()) {
            dataSet->SetMasterSource(FindDataSet(dataSet->XMLMasterSource())->DataSource());
            dataSet->SetIndexFieldNames(dataSet->XMLKeyField());
            dataSet->SetMasterFields(dataSet->XMLMasterField());
        }
    }
}

// --- rows: handles, checks, parts ------------------------------------------------------------

int TqvtXMLDataSet::GetHandle(TDataSet& aDataSet, bool aIncrementar)
{
    // Counters are kept as "name=value" lines, one per dataset name. The first call adds "name=0",
    // so the first incrementing call returns 1, the next 2, and a non-incrementing call reads the
    // value without changing it.
    int linha = fHandles_->IndexOfName(aDataSet.Name());
    if (linha < 0)
        linha = fHandles_->Add(aDataSet.Name() + "=0");
    int handle = static_cast<int>(StrToInt(fHandles_->ValueFromIndex(linha)));
    if (aIncrementar) {
        ++handle;
        fHandles_->SetValueFromIndex(linha, std::to_string(handle));
    }
    return handle;
}

void TqvtXMLDataSet::DepoisDeIncluir(TDataSet& aDataSet)
{
    // Runs after a row is appended. A dataset without a "handle" field fails here, because
    // FieldByName raises the error.
    TField* campoHandle = aDataSet.FieldByName(kCampoHandle);
    campoHandle->SetAsInteger(GetHandle(aDataSet, true));
    const auto* dataSet = dynamic_cast<TXmlDataSet*>(&aDataSet);
    if (!dataSet || dataSet->XMLMasterSource().empty())
        return;
    // The value of the master's current row in the master field is copied into this row's key
    // field, which ties the new detail row to its master row.
    const std::string chave = FindDataSet(dataSet->XMLMasterSource())->FieldByName(dataSet->XMLMasterField())->AsString();
    aDataSet.FieldByName(dataSet->XMLKeyField())->SetAsString(chave);
}

bool TqvtXMLDataSet::PossuiDadosCampo(TDataSet& aDataSet)
{
    // A row counts as filled only when a visible field other than "handle" and the master-field
    // column holds non-empty text; a row carrying nothing but its handle and link counts as empty.
    const auto* dataSet = dynamic_cast<TXmlDataSet*>(&aDataSet);
    const std::string campoMestre = dataSet ? dataSet->XMLMasterField() : std::string();
    for (int i = 0; i < aDataSet.FieldCount(); ++i) {
        const TField* campo = aDataSet.Fields(i);
        if (!campo->IsNull() && !campo->AsString().empty() && campo->Visible() && campo->FieldName() != kCampoHandle &&
            campo->FieldName() != campoMestre)
            return true;
    }
    return false;
}

void TqvtXMLDataSet::AntesDeIncluir(TDataSet& aDataSet)
{
    // An open row that nobody wrote to is cancelled before the next row is inserted, so it never
    // gets posted.
    if (!PossuiDadosCampo(aDataSet))
        aDataSet.Cancel();
}

void TqvtXMLDataSet::AntesDeSalvar(TDataSet& aDataSet)
{
    // Text that is only blanks counts as empty for the required check. A field that is not a
    // TXmlField is never checked against an allowed list.
    for (int i = 0; i < aDataSet.FieldCount(); ++i) {
        TField* campo = aDataSet.Fields(i);
        auto* campoXml = dynamic_cast<TXmlField*>(campo);
        if (!Trim(campo->AsString()).empty()) {
            if (campoXml)
                campoXml->ValidarConteudo();
        } else if (campo->Required()) {
            throw EqvtDataSetException(Format("O Campo [%s] referente a [%s] deve ser preenchido.\r\nDica: %s",
                                              {campo->FieldName(), campo->DisplayLabel(),
                                               campoXml ? campoXml->Dica() : std::string()}),
                                       PastaLog());
        }
    }
}

TXmlDataSet* TqvtXMLDataSet::FindDataSet(const std::string& aName)
{
    // Only the upper-cased name is compared, so a dataset is found only when its own name is upper
    // case; a missing dataset raises EqvtDataSetException.
    const std::string nome = UpperCase(aName);
    for (const auto& dataSet : ListDataSets())
        if (dataSet->Name() == nome)
            return dataSet.get();
    throw EqvtDataSetException(Format("Parte %s não encontrada.", {nome}), PastaLog());
}

TXmlField* TqvtXMLDataSet::Campo(const std::string& aNome)
{
    // Searches the datasets in list order and returns the first match, so a field name used in two
    // datasets resolves to the earlier dataset.
    for (const auto& dataSet : ListDataSets())
        if (auto* campo = dynamic_cast<TXmlField*>(dataSet->FindComponent(dataSet->Name() + aNome)))
            return campo;
    throw EqvtDataSetFieldNotFoundException(Format("Campo %s não encontrado", {aNome}), PastaLog());
}

void TqvtXMLDataSet::ClearDataSets()
{
    // Each dataset is emptied, closed and recreated, and a dataset that still has rows afterwards
    // raises an error naming it.
    for (const auto& dataSet : ListDataSets()) {
        dataSet->Cancel();
        dataSet->EmptyDataSet();
        dataSet->Close();
        dataSet->CreateDataSet();
        if (!dataSet->IsEmpty())
            throw EqvtDataSetException(Format("Erro ao Liberar memória para próxima NFe em (%s) ", {dataSet->Name()}),
                                       PastaLog());
    }
}

void TqvtXMLDataSet::Incluir()
{
    try {
        ClearDataSets();
        // Only root datasets, those without a master, get a first row; detail rows are added later
        // through IncluirPart.
        for (const auto& dataSet : ListDataSets())
            if (dataSet->XMLMasterSource().empty())
                dataSet->Append();
    } catch (const EqvtDataSetException&) {
        // Kept on purpose: hosts call Incluir to start a document and expect
        // it to end quietly at the first data-entry error (already logged).
    }
}

void TqvtXMLDataSet::IncluirPart(const std::string& aPartXml)
{
    TXmlDataSet* dataSet = FindDataSet(aPartXml);
    // An open row is posted when it holds data and cancelled otherwise, so appending never leaves
    // it pending or posts it empty.
    if (EmEdicao(*dataSet)) {
        if (PossuiDadosCampo(*dataSet))
            dataSet->Post();
        else
            dataSet->Cancel();
    }
    dataSet->Append();
}

void TqvtXMLDataSet::SalvarPart(const std::string& aPartXml)
{
    TXmlDataSet* dataSet = FindDataSet(aPartXml);
    // A row that is not open is left as it is, so saving twice is harmless.
    if (EmEdicao(*dataSet))
        dataSet->Post();
}

// --- conversion to XML --------------------------------------------------------------------------

std::string TqvtXMLDataSet::ConvertFieldParaXML(TField& aField)
{
    const std::string valor = aField.AsString();
    const auto* campoXml = dynamic_cast<TXmlField*>(&aField);
    // A value of "NULL" in any letter case, or a hidden field, produces nothing. An empty value
    // produces an empty tag only when the field asks for one.
    if (SameText(valor, "NULL") || !aField.Visible())
        return "";
    if (valor.empty() && !(campoXml && campoXml->GeraTagVazia()))
        return "";
    const std::string& nomeCampo = aField.FieldName();
    // The XML name is the field name up to its first underscore, so "xNome_2" writes as "xNome";
    // this lets two fields share one tag name.
    const std::string nome = nomeCampo.substr(0, nomeCampo.find('_'));
    const std::string texto = ValorXml(RemoveAcentos(valor));
    // Only the tpnode "elemento" gives <x>v</x>; any other tpnode writes x="v" as an attribute.
    if (campoXml && campoXml->TpNode() == kTpNodeElemento)
        return Format("<%s>%s</%s>", {nome, texto, nome});
    return Format("%s=\"%s\"", {nome, texto});
}

std::string TqvtXMLDataSet::ConvertFieldParaXML(TXmlDataSet& aDataSet, const std::string& aFieldName)
{
    return ConvertFieldParaXML(*aDataSet.FieldByName(aFieldName));
}

std::string TqvtXMLDataSet::ConvertFieldsParaXML(TXmlDataSet& aDataSet, const std::vector<std::string>& aFieldNames)
{
    std::string xml;
    for (const std::string& nome : aFieldNames)
        xml += ConvertFieldParaXML(aDataSet, nome);
    return xml;
}

std::string TqvtXMLDataSet::ConvertDataSetParaXML(TXmlDataSet& aDataSet)
{
    bool temValor = false;
    // A row whose visible fields are all empty writes nothing at all, so no empty wrapper tag
    // appears.
    for (int i = 0; i < aDataSet.FieldCount() && !temValor; ++i)
        temValor = aDataSet.Fields(i)->Visible() && !aDataSet.Fields(i)->AsString().empty();
    if (!temValor)
        return "";
    std::string xml;
    for (int i = 0; i < aDataSet.FieldCount(); ++i)
        xml += ConvertFieldParaXML(*aDataSet.Fields(i));
    const std::string tag = aDataSet.TagXML();
    // Without a TagXML value, the fields are returned unwrapped, and the caller places them.
    return tag.empty() ? xml : Format("<%s>%s</%s>", {tag, xml, tag});
}

std::string TqvtXMLDataSet::ParserConverter(const std::string& aTemplate)
{
    std::string resultado;
    std::string referencia;
    bool dentro = false;
    // "@" opens a reference and ")" closes it, while "(" is dropped everywhere, including in plain
    // text. For example, "<a>@Bx)</a>" gives "<a>" plus field x of dataset B plus "</a>".
    for (const char c : aTemplate) {
        if (c == '@') {
            dentro = true;
            referencia.clear();
        } else if (c == ')') {
            if (!dentro)
                continue; // a ")" outside a reference is dropped
            dentro = false;
            // The first character of the reference names the dataset, and the rest, up to 100
            // characters, names the field; a field of "*" writes the whole row.
            TXmlDataSet& dataSet = *FindDataSet(Utf8Copy(referencia, 1, 1));
            const std::string campo = Utf8Copy(referencia, 2, kMaximoNomeReferencia);
            resultado += campo == "*" ? ConvertDataSetParaXML(dataSet) : ConvertFieldParaXML(dataSet, campo);
        } else if (c != '(') {
            (dentro ? referencia : resultado) += c;
        }
    }
    return resultado;
}

} // namespace qvt
