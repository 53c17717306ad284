/*
 * Builds the correction-letter event of a CT-e from two XSD dataset sets read from one mapping
 * file: the event, from the configured section, and the correction, from section "CCe", linked as
 * detail of the event. The host must call CreateDatasets first; it then fills rows through
 * Incluir, Editar, Salvar and the field setters, or through LoadFromTx2, which runs the file's
 * commands and field assignments line by line under the same state rules. LoteCCe fills defaults
 * into the single event and returns its infEvento element, with the correction's XML spliced into
 * detEvento. Every public call runs through Chamar, and GarantirDatasets rebuilds the datasets
 * whenever the mapping file, section or version changed.
 */
#include "dataentry/qvtCCeCTeDatasetXControl.h"

#include "dataentry/qvtCTeTx2.h"
#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXMLUtils.h"
#include "platform/mirel/MirelException.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>

namespace qvt {

namespace {

// The event's own section comes from configSection_; the correction always reads this fixed
// section of the same mapping file.
const char* const kSecaoCorrecao = "CCe";
// ElementoSemDeclaracoes drops a default declaration of this namespace from the opening tag of
// each fragment it cuts out.
const char* const kNamespaceCTe = "http://www.portalfiscal.inf.br/cte";
// Written as the text of detEvento so the correction's XML can be put in by plain string
// replacement after serializing; only its first occurrence is replaced.
const char* const kMarcaDetalhe = "***XMLCCE***";

// The fields the event is completed with, by their place in the layout.
const char* const kCaminhoId = "infEvento/@Id";
// These paths are relative to each dataset's element; CampoNoCaminho also tries them prefixed with
// the dataset's name.
const char* const kCaminhoChave = "infEvento/chCTe";
const char* const kCaminhoTipo = "infEvento/tpEvento";
const char* const kCaminhoSequencia = "infEvento/nSeqEvento";
const char* const kCaminhoVersaoEvento = "infEvento/detEvento/@versaoEvento";
// An attribute of the dataset's own element, not of a child.
const char* const kCaminhoVersao = "@versao";
const char* const kCaminhoDescricao = "descEvento";
const char* const kCaminhoCondicao = "xCondUso";

/// Runs a call of the control: whatever fails reaches the component as the
/// COM error of a failing control call, with its message.
template <class Chamada>
auto Chamar(Chamada&& aChamada) -> decltype(aChamada())
{
    // An EOleException is rethrown as it is, so a failure passing through two nested calls keeps
    // its original message instead of being wrapped again.
    try {
        return aChamada();
    } catch (const EOleException&) {
        throw;
    } catch (const Exception& e) {
        // Only the message survives the conversion; the original exception class is lost.
        throw EOleException(e.Message());
    }
}

// A field holding only spaces counts as empty, so defaults overwrite it.
bool EmBranco(const std::string& s) { return Trim(s).empty(); }

/// The field of a dataset at a path below the dataset's element, whether the
/// field keeps its path with or without that element's name in front.
TField* CampoNoCaminho(TQvtXSDClientDataSetCTe& aDataSet, const std::string& aCaminho)
{
    // For a dataset named X and path "descEvento", "descEvento" is tried first and then
    // "X/descEvento".
    if (TField* campo = aDataSet.FindFieldByXPath(aCaminho))
        return campo;
    return aDataSet.FindFieldByXPath(aDataSet.Name() + "/" + aCaminho);
}

/// Writes aValor into the field at aCaminho of the current row when it is empty there.
void CompletarSeVazio(TQvtXSDClientDataSetCTe& aDataSet, const std::string& aCaminho, const std::string& aValor)
{
    TField* campo = CampoNoCaminho(aDataSet, aCaminho);
    // A path the mapping does not describe, or a field that already has a value, is left
    // untouched, so values set by the host win over defaults.
    if (!campo || !EmBranco(campo->AsString()))
        return;
    // Edit and Post wrap the single write so the dataset is back in browse state afterwards.
    aDataSet.Edit();
    campo->SetAsString(aValor);
    aDataSet.Post();
}

std::string TextoNoCaminho(TQvtXSDClientDataSetCTe& aDataSet, const std::string& aCaminho)
{
    TField* campo = CampoNoCaminho(aDataSet, aCaminho);
    // A missing field reads as an empty string, which the callers then reject or fill.
    return campo ? campo->AsString() : std::string();
}

/// The root element's text without the XML declaration and without the
/// CT-e namespace declaration that it carries as a document of its own.
std::string ElementoSemDeclaracoes(const std::string& aXml, const std::string& aElemento)
{
    const size_t inicio = aXml.find("<" + aElemento);
    // When the element is absent the result is empty.
    if (inicio == std::string::npos)
        return "";
    std::string texto = aXml.substr(inicio);
    const std::string declaracao = std::string(" xmlns=\"") + kNamespaceCTe + "\"";
    const size_t fimTag = texto.find('>');
    const size_t ns = texto.find(declaracao);
    // The declaration is removed only when it lies inside the opening tag, before its first '>',
    // so child elements keep any declarations of their own.
    if (ns != std::string::npos && ns < fimTag)
        texto.erase(ns, declaracao.size());
    return texto;
}

} // namespace

std::string TqvtCCeCTeDatasetXControl::CondicaoUso(TVersaoManualCTe aVersao)
{
    // Layouts before vm300 get the accented word and later ones the unaccented one; the rest of
    // the text is the same.
    const std::string mudanca = aVersao < vm300 ? "mudança" : "mudanca";
    return "A Carta de Correcao e disciplinada pelo Art. 58-B do CONVENIO/SINIEF 06/89: Fica permitida a utilizacao "
           "de carta de correcao, para regularizacao de erro ocorrido na emissao de documentos fiscais relativos a "
           "prestacao de servico de transporte, desde que o erro nao esteja relacionado com: I - as variaveis que "
           "determinam o valor do imposto tais como: base de calculo, aliquota, diferenca de preco, quantidade, "
           "valor da prestacao;II - a correcao de dados cadastrais que implique " + mudanca +
           " do emitente, tomador, remetente ou do destinatario;III - a data de emissao ou de saida.";
}

TqvtCCeCTeDatasetXControl::TqvtCCeCTeDatasetXControl() = default;

TqvtCCeCTeDatasetXControl::~TqvtCCeCTeDatasetXControl()
{
    // The correction hangs on the event's rows: it goes first.
    correcao_.reset();
    evento_.reset();
}

// --- building ----------------------------------------------------------------------------

std::string TqvtCCeCTeDatasetXControl::Configuracao() const
{
    // Only these three settings decide whether GarantirDatasets rebuilds; any other value can
    // change without discarding rows.
    return mappingFileName_ + '\n' + configSection_ + '\n' + versao_;
}

void TqvtCCeCTeDatasetXControl::CreateDatasets()
{
    // Unlike GarantirDatasets, this always rebuilds, even when nothing changed, so every row and
    // the edit state are discarded.
    Chamar([&] { Construir(); });
}

void TqvtCCeCTeDatasetXControl::Construir()
{
    // Everything is reset before anything can throw, so a failed build leaves evento_ null and
    // later calls ask for CreateDatasets again.
    campos_.clear();
    comandos_.clear();
    estado_ = TEstado::Consulta;
    correcao_.reset();
    evento_.reset();
    construidoCom_.clear();

    const TVersaoManualCTe versao = TqvtCTEUtils::StrToVersaoManual(versao_);
    // Layouts before vm200 are rejected before any dataset is made.
    if (versao < vm200)
        throw EqvtXSDException(Format("A carta de correção não existe no layout %s do CT-e.", {versao_}));

    auto evento = std::make_unique<TqvtXSDDatasetCTe>(nullptr);
    evento->SetConfigSection(configSection_);
    evento->SetMappingFileName(mappingFileName_);
    evento->CreateXSDDataset();
    auto correcao = std::make_unique<TqvtXSDDatasetCTe>(nullptr);
    correcao->SetConfigSection(kSecaoCorrecao);
    // The correction takes the file name from the event dataset, so both sets are built from the
    // name the event dataset holds.
    correcao->SetMappingFileName(evento->MappingFileName());
    correcao->CreateXSDDataset();
    if (!evento->DsPrincipal() || !correcao->DsPrincipal())
        throw EqvtXSDException("Datasets não foram gerados");

    // With the correction's main dataset linked as detail of the event's, moving the event cursor
    // also moves which correction rows are visible.
    LigarComoDetalhe(*correcao->DsPrincipal(), *evento->DsPrincipal());
    // From now on each row appended to the event gets its correction row through AoIncluirEvento.
    evento->DsPrincipal()->SetAfterInsert([this](TDataSet& aDataSet) { AoIncluirEvento(aDataSet); });
    // The members are set only after both sets are checked; on a throw the locals free whatever
    // was built.
    evento_ = std::move(evento);
    correcao_ = std::move(correcao);
    // LerComandos walks both sets' dataset lists, so it needs evento_ and correcao_ to be in place
    // already.
    LerComandos();
    // Recorded last, so only a complete build counts as matching the settings.
    construidoCom_ = Configuracao();
    ++construcoes_;
}

void TqvtCCeCTeDatasetXControl::GarantirDatasets()
{
    // Before the first CreateDatasets every operation stops here. After a settings change, the
    // rebuild drops all rows and returns the state to Consulta.
    if (!evento_)
        throw EqvtXSDException("Lista de datasets não criada. Utilize o método CreateDatasets.");
    // The settings the component pushes before every call: a new mapping
    // file, section or version means datasets of that mapping.
    if (construidoCom_ != Configuracao())
        Construir();
}

TQvtXSDClientDataSetCTe* TqvtCCeCTeDatasetXControl::DsEvento() const { return evento_->DsPrincipal(); }

TQvtXSDClientDataSetCTe* TqvtCCeCTeDatasetXControl::DsCorrecao() const { return correcao_->DsPrincipal(); }

void TqvtCCeCTeDatasetXControl::AoIncluirEvento(TDataSet&)
{
    // Every event has its one correction row, holding the description from
    // the start: a row with nothing written would be dropped when the event
    // is posted, and its corrections with it.
    TQvtXSDClientDataSetCTe& correcao = *DsCorrecao();
    correcao.Append();
    // The description is written only when the mapping has that field.
    if (TField* descricao = CampoNoCaminho(correcao, kCaminhoDescricao))
        descricao->SetAsString(kDescEvento);
    // Posting at once leaves the correction in browse with one row, which CampoParaEscrita then
    // edits rather than appends to.
    correcao.Post();
}

void TqvtCCeCTeDatasetXControl::LerComandos()
{
    // Rows of section "comandos" named "<dataset>.insert" or "<dataset>.post", in any case, map
    // their trimmed, lowercased value to that dataset. For example, "Y.insert=INCLUIRY" gives the
    // entry "incluiry" → {Y, insert}. Names without a dot are skipped, any other suffix throws,
    // and a later row with the same value replaces an earlier one.
    TqvtMappingFile mapeamento;
    mapeamento.LoadMapping(evento_->MappingFileName());
    for (const TqvtMappingFile::Row& linha : mapeamento.Rows()) {
        if (linha.Section != "comandos")
            continue;
        const size_t ponto = linha.Name.rfind('.');
        if (ponto == std::string::npos)
            continue;
        const std::string operacao = LowerCase(linha.Name.substr(ponto + 1));
        if (operacao != "insert" && operacao != "post")
            throw EqvtXSDException(Format("Configuração inválida de comando no mapeamento: \"%s=%s\"",
                                          {linha.Name, linha.Value}));
        comandos_[LowerCase(Trim(linha.Value))] = {linha.Name.substr(0, ponto), operacao == "insert"};
    }
    // Each dataset also gets "IncluirParte=<name>" and "SalvarParte=<name>"; try_emplace keeps a
    // mapping row that already used the same text.
    for (const TqvtXSDDatasetCTe* conjunto : {evento_.get(), correcao_.get()})
        for (const TQvtXSDClientDataSetCTe* dataSet : conjunto->DataSetList()) {
            comandos_.try_emplace(LowerCase("IncluirParte=" + dataSet->Name()), TComando {dataSet->Name(), true});
            comandos_.try_emplace(LowerCase("SalvarParte=" + dataSet->Name()), TComando {dataSet->Name(), false});
        }
}

// --- editing ---------------------------------------------------------------------------------

TqvtCTeXsdClientDatasetHandler* TqvtCCeCTeDatasetXControl::Parte(const std::string& aNome)
{
    // A name known to the event's set is served from there; any other name is passed to the
    // correction's set.
    if (evento_->GetDataSetByName(aNome))
        return evento_->DataSetByName(aNome);
    return correcao_->DataSetByName(aNome);
}

void TqvtCCeCTeDatasetXControl::Incluir()
{
    Chamar([&] {
        GarantirDatasets();
        // A second Incluir without Salvar or Cancelar is refused, so at most one event row is
        // pending at a time.
        if (estado_ != TEstado::Consulta)
            throw EqvtXSDException("Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar.");
        // Appending fires AoIncluirEvento, which adds and posts the correction row of the new
        // event.
        DsEvento()->Append();
        estado_ = TEstado::Inclusao;
    });
}

void TqvtCCeCTeDatasetXControl::Editar()
{
    Chamar([&] {
        GarantirDatasets();
        if (estado_ != TEstado::Consulta)
            throw EqvtXSDException("Edição não permitida. O Dataset está aberto, salve-o antes de continuar.");
        // Editing needs at least one event row and acts on the row under the cursor.
        if (DsEvento()->IsEmpty())
            throw EqvtXSDException("Edição não permitida. Não há evento a editar.");
        DsEvento()->Edit();
        estado_ = TEstado::Edicao;
    });
}

void TqvtCCeCTeDatasetXControl::Salvar()
{
    Chamar([&] {
        GarantirDatasets();
        // The corrections first: posting the event settles its details.
        correcao_->DataSetList().PostDataSetsInList();
        evento_->DataSetList().PostDataSetsInList();
        estado_ = TEstado::Consulta;
    });
}

void TqvtCCeCTeDatasetXControl::Cancelar()
{
    Chamar([&] {
        GarantirDatasets();
        // The correction is cancelled before the event, in the same order as Salvar.
        correcao_->DataSetList().CancelDataSetsInList();
        evento_->DataSetList().CancelDataSetsInList();
        estado_ = TEstado::Consulta;
    });
}

void TqvtCCeCTeDatasetXControl::IncluirParte(const std::string& aPartName)
{
    Chamar([&] {
        GarantirDatasets();
        // Unlike EditarParte there is no state check, so a part can be appended while the event is
        // in browse.
        Parte(aPartName)->Incluir();
    });
}

void TqvtCCeCTeDatasetXControl::EditarParte(const std::string& aPartName)
{
    Chamar([&] {
        GarantirDatasets();
        if (estado_ == TEstado::Consulta)
            throw EqvtXSDException("Edição não permitida. Abra o dataset principal para edição antes de continuar.");
        Parte(aPartName)->Editar();
    });
}

void TqvtCCeCTeDatasetXControl::SalvarParte(const std::string& aPartName)
{
    Chamar([&] {
        GarantirDatasets();
        Parte(aPartName)->Salvar();
    });
}

void TqvtCCeCTeDatasetXControl::EmptyDatasets()
{
    Chamar([&] {
        GarantirDatasets();
        correcao_->DataSetList().CleanDataSetsInList();
        evento_->DataSetList().CleanDataSetsInList();
        estado_ = TEstado::Consulta;
    });
}

void TqvtCCeCTeDatasetXControl::First()
{
    Chamar([&] {
        GarantirDatasets();
        // Navigation moves only the event's main dataset; the linked correction rows follow it.
        DsEvento()->First();
    });
}

void TqvtCCeCTeDatasetXControl::Last()
{
    Chamar([&] {
        GarantirDatasets();
        DsEvento()->Last();
    });
}

void TqvtCCeCTeDatasetXControl::Next()
{
    Chamar([&] {
        GarantirDatasets();
        DsEvento()->Next();
    });
}

void TqvtCCeCTeDatasetXControl::Prior()
{
    Chamar([&] {
        GarantirDatasets();
        DsEvento()->Prior();
    });
}

bool TqvtCCeCTeDatasetXControl::Eof()
{
    return Chamar([&] {
        GarantirDatasets();
        return DsEvento()->Eof();
    });
}

int32_t TqvtCCeCTeDatasetXControl::Count()
{
    return Chamar([&] {
        GarantirDatasets();
        // The count is of event rows, not of corrections.
        return static_cast<int32_t>(DsEvento()->RecordCount());
    });
}

// --- fields ------------------------------------------------------------------------------------

TField* TqvtCCeCTeDatasetXControl::AcharCampo(const std::string& aNome)
{
    // The name index is built lazily and cleared by Construir. Because emplace keeps the first
    // entry, a name present in both sets resolves to the event's field, and within a set to the
    // earliest dataset in its list.
    if (campos_.empty())
        for (const TqvtXSDDatasetCTe* conjunto : {evento_.get(), correcao_.get()})
            for (const TQvtXSDClientDataSetCTe* dataSet : conjunto->DataSetList())
                for (int i = 0; i < dataSet->FieldCount(); ++i)
                    campos_.emplace(LowerCase(dataSet->Fields(i)->FieldName()), dataSet->Fields(i));
    // Lookup ignores case, so "CHCTE" and "chCTe" find the same field.
    const auto achado = campos_.find(LowerCase(aNome));
    return achado == campos_.end() ? nullptr : achado->second;
}

TField* TqvtCCeCTeDatasetXControl::CampoParaLeitura(const std::string& aNome)
{
    GarantirDatasets();
    TField* campo = AcharCampo(aNome);
    if (!campo)
        throw EqvtXSDException(Format("Erro: Campo \"%s\" não encontrado no Dataset. Verifique se a versão do manual "
                                      "configurada está correta. (Versão configurada: %s)", {aNome, versao_}));
    return campo;
}

TField* TqvtCCeCTeDatasetXControl::CampoParaEscrita(const std::string& aNome)
{
    TField* campo = CampoParaLeitura(aNome);
    TDataSet* dataSet = campo->DataSet();
    // A field whose dataset is already inserting or editing is written in place. With the state in
    // Consulta, a correction field still edits the correction's existing row, but an event field
    // throws. In Inclusao, a detail dataset in browse gets a new row appended.
    if (dataSet->State() != dsBrowse)
        return campo;
    // The correction's root holds one row per event: it is edited, never appended.
    if (dataSet == DsCorrecao() && !dataSet->IsEmpty())
        dataSet->Edit();
    else if (estado_ == TEstado::Inclusao || dataSet == DsCorrecao())
        dataSet->Append();
    else if (estado_ == TEstado::Edicao)
        dataSet->Edit();
    else
        throw EqvtXSDException(
            Format("O campo \"%s\" só pode ser alterado com o evento aberto (Incluir ou Editar).", {aNome}));
    return campo;
}

std::string TqvtCCeCTeDatasetXControl::GetFieldAsString(const std::string& aName)
{
    return Chamar([&] { return CampoParaLeitura(aName)->AsString(); });
}

bool TqvtCCeCTeDatasetXControl::FieldExists(const std::string& aName)
{
    return Chamar([&] {
        GarantirDatasets();
        return AcharCampo(aName) != nullptr;
    });
}

int32_t TqvtCCeCTeDatasetXControl::GetFieldAsInteger(const std::string& aName)
{
    return Chamar([&] { return CampoParaLeitura(aName)->AsInteger(); });
}

float TqvtCCeCTeDatasetXControl::GetFieldAsFloat(const std::string& aName)
{
    // The field's value is narrowed to float.
    return Chamar([&] { return static_cast<float>(CampoParaLeitura(aName)->AsFloat()); });
}

bool TqvtCCeCTeDatasetXControl::GetFieldAsBoolean(const std::string& aName)
{
    return Chamar([&] {
        // Text is trimmed and compared without case: "True", " 1 " and "-1" read as true; "false",
        // "0" and blank read as false; anything else raises EConvertError.
        const std::string texto = LowerCase(Trim(CampoParaLeitura(aName)->AsString()));
        if (texto == "true" || texto == "1" || texto == "-1")
            return true;
        if (texto == "false" || texto == "0" || texto.empty())
            return false;
        throw EConvertError(Format("'%s' não é um valor booleano válido", {texto}));
    });
}

TDateTime TqvtCCeCTeDatasetXControl::GetFieldAsDatetime(const std::string& aName)
{
    return Chamar([&] { return CampoParaLeitura(aName)->AsDateTime(); });
}

void TqvtCCeCTeDatasetXControl::SetFieldAsString(const std::string& aName, const std::string& aValue)
{
    Chamar([&] { CampoParaEscrita(aName)->SetAsString(aValue); });
}

void TqvtCCeCTeDatasetXControl::SetFieldAsInteger(const std::string& aName, int32_t aValue)
{
    Chamar([&] { CampoParaEscrita(aName)->SetAsInteger(aValue); });
}

void TqvtCCeCTeDatasetXControl::SetFieldAsFloat(const std::string& aName, float aValue)
{
    Chamar([&] { CampoParaEscrita(aName)->SetAsFloat(aValue); });
}

void TqvtCCeCTeDatasetXControl::SetFieldAsBoolean(const std::string& aName, bool aValue)
{
    // Stored as the text "true" or "false", both of which GetFieldAsBoolean reads back.
    Chamar([&] { CampoParaEscrita(aName)->SetAsString(aValue ? "true" : "false"); });
}

void TqvtCCeCTeDatasetXControl::SetFieldAsDatetime(const std::string& aName, TDateTime aValue)
{
    Chamar([&] { CampoParaEscrita(aName)->SetAsDateTime(aValue); });
}

void TqvtCCeCTeDatasetXControl::Campo(const std::string& aName, const std::string& aValue)
{
    // Same path as SetFieldAsString, including its error conversion and state rules.
    SetFieldAsString(aName, aValue);
}

// --- TX2 -----------------------------------------------------------------------------------------

std::string TqvtCCeCTeDatasetXControl::LoadFromTx2(const std::string& aTx2)
{
    return Chamar([&] {
        GarantirDatasets();
        // A directory of that name is rejected as well, and CaminhoProcurado adds its text to the
        // message.
        if (!FileExists(aTx2) || DirectoryExists(aTx2))
            throw EqvtXSDException(Format("O arquivo TX2 \"%s\" não foi encontrado.", {aTx2}) + CaminhoProcurado(aTx2));
        const std::string texto = TqvtMirelUtils().LoadFromFile(MapPath(aTx2));
        const std::vector<std::string> linhas = Tx2LinhasAparadas(texto);
        // An index equal to the line count means the file has no body; the message then reports
        // the count, or 1 for an empty file.
        const size_t corpo = Tx2InicioCorpo(linhas);
        if (corpo == linhas.size())
            throw EqvtXSDException(Format("Erro na carga do arquivo TX2: nenhuma linha de comando encontrada.\rLinha %d",
                                          {static_cast<int>(std::max<size_t>(linhas.size(), 1))}));
        for (size_t i = corpo; i < linhas.size(); ++i) {
            const std::string& linha = linhas[i];
            // Lines are numbered from 1 in the messages.
            const int numero = static_cast<int>(i) + 1;
            if (linha.empty())
                continue;
            // A line that Tx2Comando recognizes runs a command; any other non-empty line is taken
            // as "name=value".
            const std::string comando = Tx2Comando(linha);
            if (!comando.empty()) {
                ExecutarComando(comando, numero);
                continue;
            }
            const size_t igual = linha.find('=');
            const std::string nome = Trim(linha.substr(0, igual));
            try {
                // Assignments go through CampoParaEscrita, so they follow the same state rules as
                // the host's setters.
                CampoParaEscrita(nome)->SetAsString(Trim(linha.substr(igual + 1)));
            } catch (const Exception& e) {
                // Whatever went wrong, the host is told which line and field.
                throw EqvtXSDException(Format("%s\rLinha %d", {e.Message(), numero}));
            }
        }
        // The file's text is returned as it was read.
        return texto;
    });
}

void TqvtCCeCTeDatasetXControl::ExecutarComando(const std::string& aComando, int aLinha)
{
    // Command text is matched without case, as LerComandos stored it lowercased.
    const auto achado = comandos_.find(LowerCase(aComando));
    if (achado == comandos_.end())
        throw EqvtXSDException(Format("Comando inválido: \"%s\"\rLinha %d", {QuoteValue(aComando), aLinha}));
    const TComando& comando = achado->second;
    try {
        // A command on the event's main dataset runs the full Incluir or Salvar, with their state
        // checks, and Salvar posts both sets. A command on any other dataset goes only to that
        // part's handler.
        if (SameText(comando.dataSet, DsEvento()->Name()))
            comando.incluir ? Incluir() : Salvar();
        else
            comando.incluir ? Parte(comando.dataSet)->Incluir() : Parte(comando.dataSet)->Salvar();
    } catch (const Exception& e) {
        // The failing line's number is added to whatever message the command raised.
        throw EqvtXSDException(Format("%s\rLinha %d", {e.Message(), aLinha}));
    }
}

// --- the event -----------------------------------------------------------------------------------

std::string TqvtCCeCTeDatasetXControl::LoteCCe()
{
    return Chamar([&] {
        GarantirDatasets();
        // Generation needs everything posted and exactly one event row: zero rows and two or more
        // are both refused.
        if (estado_ != TEstado::Consulta)
            throw EqvtXSDException("O evento está aberto para inclusão ou edição: salve-o antes de gerar a CC-e.");
        const int eventos = DsEvento()->RecordCount();
        if (eventos != 1)
            throw EqvtXSDException(
                Format("A CC-e é gerada para um evento por vez; há %d eventos nos datasets.", {eventos}));
        // Moving to the single row makes the linked correction rows those of this event.
        DsEvento()->First();
        CompletarEvento();
        return MontarEvento();
    });
}

void TqvtCCeCTeDatasetXControl::CompletarEvento()
{
    TQvtXSDClientDataSetCTe& evento = *DsEvento();
    // The version is cut to four characters, so "3.00" stays "3.00" in both version attributes.
    const std::string versao = Utf8Copy(versao_, 1, 4);
    // Only empty fields are filled; values the host or the TX2 file set are kept.
    CompletarSeVazio(evento, kCaminhoVersao, versao);
    CompletarSeVazio(evento, kCaminhoVersaoEvento, versao);
    CompletarSeVazio(evento, kCaminhoTipo, kTpEventoCCe);

    const std::string chave = Trim(TextoNoCaminho(evento, kCaminhoChave));
    if (!TqvtCTEUtils::EhChaveAcesso(chave))
        throw EqvtXSDException("A chave do CTe deve possuir exatamente 44 números");
    const std::string sequencia = Trim(TextoNoCaminho(evento, kCaminhoSequencia));
    // The sequence must be one or two digits. In the Id it is padded: "3" becomes "03" there,
    // while the field keeps "3".
    if (sequencia.empty() || sequencia.size() > 2 || sequencia.find_first_not_of("0123456789") != std::string::npos)
        throw EqvtXSDException(Format("Número sequencial do evento inválido: \"%s\"", {sequencia}));
    // "ID", the type, the key and the sequence on two digits: 54 characters.
    CompletarSeVazio(evento, kCaminhoId,
                     "ID" + Trim(TextoNoCaminho(evento, kCaminhoTipo)) + chave +
                         (sequencia.size() == 1 ? "0" + sequencia : sequencia));

    TQvtXSDClientDataSetCTe& correcao = *DsCorrecao();
    // The cursor goes to the first correction row of the current event before the emptiness check.
    correcao.First();
    if (correcao.IsEmpty())
        throw EqvtXSDException("A CC-e não possui correções (INCLUIRINFCORRECAO).");
    CompletarSeVazio(correcao, kCaminhoDescricao, kDescEvento);
    // The condition-of-use text depends on the configured layout, through CondicaoUso.
    CompletarSeVazio(correcao, kCaminhoCondicao, CondicaoUso(TqvtCTEUtils::StrToVersaoManual(versao_)));
    // Every other correction dataset must also hold at least one row, and fails with the same
    // message.
    for (const TQvtXSDClientDataSetCTe* dataSet : correcao_->DataSetList())
        if (dataSet != &correcao && dataSet->IsEmpty())
            throw EqvtXSDException("A CC-e não possui correções (INCLUIRINFCORRECAO).");
}

std::string TqvtCCeCTeDatasetXControl::MontarEvento()
{
    // The event set is serialized with detEvento's content replaced by the marker. The correction
    // set is serialized on its own, stripped of its declarations and spliced in at the marker, and
    // then only the infEvento element is returned, without its namespace declaration.
    const std::string nomeDetalhe = DsCorrecao()->Name();
    TqvtXPath documento;
    documento.SetXMl(evento_->AsXML());
    // Selection by local name finds detEvento whatever namespace the mapping puts on it.
    if (!documento.SelectSingleNode("//*[local-name()=\"detEvento\"]"))
        throw EqvtXSDException("O mapeamento da CC-e não descreve o elemento detEvento do evento.");
    XmlNode detEvento = documento.SelectedNode();
    detEvento.SetText(kMarcaDetalhe);
    std::string texto = CompressXML(documento.Xml());

    // The correction is compressed like the event text, so the spliced result is uniformly
    // compact.
    const std::string detalhe = ElementoSemDeclaracoes(CompressXML(correcao_->AsXML()), nomeDetalhe);
    const size_t marca = texto.find(kMarcaDetalhe);
    texto.replace(marca, std::string(kMarcaDetalhe).size(), detalhe);

    const size_t inicio = texto.find("<infEvento");
    const std::string fechamento = "</infEvento>";
    // The cut runs from the first "<infEvento" to the first closing tag, so the result holds
    // infEvento alone, without an outer element.
    const size_t fim = texto.find(fechamento);
    if (inicio == std::string::npos || fim == std::string::npos)
        throw EqvtXSDException("O mapeamento da CC-e não descreve o elemento infEvento do evento.");
    return ElementoSemDeclaracoes(texto.substr(inicio, fim + fechamento.size() - inicio), "infEvento");
}

} // namespace qvt
