// The report datasets of the DACTE printer: loading each CT-e of the print
// XML into the data object and deriving what the templates need from it.
#include "foundations/qvtCTeXMLUtils.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/db/Currency.h"
#include "platform/db/Qvtserializer6.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/report/ReportFormat.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeWalk.h"
#include "service/qvtCTeDacte.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qvt {

namespace {

constexpr const char* kNamespaceCTe = "http://www.portalfiscal.inf.br/cte";
/// Digits of the value in the FS-DA barcode.
constexpr size_t kDigitosDoValorFsda = 14;
/// Originating documents on a DACTE's first page.
constexpr int kDocumentosPrimeiraFolha = 12;
/// The fields the printer derives for each document: the FS-DA barcode,
/// the title of the protocol box and the strip of a CT-e that is not
/// authorised (verdict, its protocol, the authorisation where the header
/// has no protocol box, status and reason).
constexpr std::array<const char*, 6> kCamposDerivados = {"CodBarAdicional",   "RotuloProtocolo",
                                                         "Veredito",          "VereditoProtocolo",
                                                         "VereditoAutorizacao", "VereditoMotivo"};

/// The value of a field the step reads; a field the mapping lacks raises.
std::string Campo(TDataSet* aDataSet, const std::string& aNome)
{
    return aDataSet->FieldByName(aNome)->AsString();
}

/// The value of a field, or empty when the dataset or the field is missing.
std::string CampoOpcional(TDataSet* aDataSet, const std::string& aNome)
{
    TField* field = aDataSet ? aDataSet->FindField(aNome) : nullptr;
    return field ? field->AsString() : std::string();
}

/// The field of a schema element: named after it, or after it and its number
/// ("qrCodCTe_1500"), as the mapping files name their fields.
TField* CampoDoElemento(TDataSet& aDataSet, const std::string& aElemento)
{
    if (TField* field = aDataSet.FindField(aElemento))
        return field;
    for (int i = 0; i < aDataSet.FieldCount(); ++i) {
        TField* field = aDataSet.Fields(i);
        const std::string& nome = field->FieldName();
        if (nome.size() > aElemento.size() + 1 && StartsText(aElemento + "_", nome) &&
            nome.find_first_not_of("0123456789", aElemento.size() + 1) == std::string::npos)
            return field;
    }
    return nullptr;
}

/// The value of the field of a schema element in the current row; empty
/// when the layout has no such element.
std::string ValorDoElemento(TDataSet* aDataSet, const std::string& aElemento)
{
    TField* field = CampoDoElemento(*aDataSet, aElemento);
    return field ? field->AsString() : std::string();
}

/// What an originating document may carry beside its identification: an
/// other document's description, and a note's PIN (SUFRAMA) and the
/// delivery date it expects.
struct TComplementoDocumento {
    std::string descricao;
    std::string pin;
    std::string dPrev;
};

/// The PIN and expected delivery date of the current row of a documents
/// dataset (each empty where the row or the layout has none).
TComplementoDocumento EntregaDoDocumento(TDataSet* aDataSet, std::string aDescricao = {})
{
    return {std::move(aDescricao), ValorDoElemento(aDataSet, "PIN"), ValorDoElemento(aDataSet, "dPrev")};
}

/// A text field of a derived dataset: size 255, display width 20.
void CriarCampoTexto(TQvtXSDClientDataSetCTe* aDataSet, const std::string& aNome)
{
    auto field = std::make_unique<TQvtXSDStringField>(nullptr);
    field->SetName(aNome);
    field->SetFieldName(aNome);
    field->SetDisplayLabel(aNome);
    field->SetSize(255);
    field->SetDisplayWidth(20);
    aDataSet->InsertComponent(field.get());
    field.release()->SetDataSet(aDataSet);
}

/// A handle field named aNome whose value comes from aLink's current row.
void CriarCampoHandle(TQvtXSDClientDataSetCTe* aDataSet, const std::string& aNome, TQvtXSDClientDataSetCTe* aLink)
{
    auto field = std::make_unique<TQvtHandleField>(nullptr);
    field->SetName(aNome);
    field->SetFieldName(aNome);
    field->SetDisplayLabel(aNome);
    field->SetDataSetLink(aLink);
    aDataSet->InsertComponent(field.get());
    field.release()->SetDataSet(aDataSet);
}

/// Makes aDataSet a detail of aMaster through the field aCampo.
void LigarAoMestre(TQvtXSDClientDataSetCTe* aDataSet, TQvtXSDClientDataSetCTe* aMaster, const std::string& aCampo)
{
    aDataSet->SetMasterSource(aMaster->DataSource());
    aDataSet->SetIndexFieldNames(aCampo);
    aDataSet->SetMasterFields("HANDLE");
}

/// Labels of the paper previous documents by tpDoc_291.
std::string RotuloDocAnteriorPapel(const std::string& aTpDoc)
{
    static const std::array<const char*, 13> kRotulos = {"CTRC", "CTAC", "ACT", "NF7",   "NF27",  "Aéreo N", "CTMC",
                                                         "ATRE", "DTA",  "Aéreo I", "Carta", "Avulso", "TIF"};
    const long long codigo = StrToIntDef(aTpDoc, 99);
    return codigo >= 0 && codigo < static_cast<long long>(kRotulos.size()) ? kRotulos[static_cast<size_t>(codigo)]
                                                                             : "Outros";
}

/// Labels of the other documents by tpDoc_159.
std::string RotuloOutrosDocumentos(const std::string& aTpDoc)
{
    switch (StrToIntDef(aTpDoc, 99)) {
    case 0: return "Declaração";
    case 10: return "Dutoviário";
    case 59: return "CF-e SAT";
    case 65: return "NFC-e";
    default: return "Outros";
    }
}

/// A cargo quantity: the XML's decimal point (or a comma) read whatever
/// the process's locale; text that is no number counts as 0.
Currency LerQuantidade(const std::string& aTexto)
{
    Currency valor;
    return Currency::TryParse(StringReplaceAll(Trim(aTexto), ",", "."), valor) ? valor : Currency();
}

/// The unit of a cargo quantity (cUnid) as the DACTE names it; an unknown code as it is.
std::string UnidadeDaCarga(const std::string& aCodigo)
{
    static const std::array<const char*, 6> kUnidades = {"M3", "KG", "TON", "UNIDADE", "LITROS", "MMBTU"};
    const long long codigo = StrToIntDef(aCodigo, -1);
    return codigo >= 0 && codigo < static_cast<long long>(kUnidades.size()) ? kUnidades[static_cast<size_t>(codigo)]
                                                                           : Trim(aCodigo);
}

/// A total as the DACTE shows it: shortest form, decimal comma, no grouping (3500, 1,5).
std::string TextoTotal(Currency aValor)
{
    return StringReplaceAll(aValor.ToString(), ".", ",");
}

void ParaCadaRegistro(TDataSet* aDataSet, const std::function<void()>& aAcao)
{
    for (aDataSet->First(); !aDataSet->Eof(); aDataSet->Next())
        aAcao();
}

/// A text value without the blanks of an XML pretty-printer: each run of
/// blanks that holds a line break or a tab becomes one blank, and none is
/// left at either end. Runs of plain blanks stay: they may be the data's.
std::string SemFormatacaoXml(const std::string& aTexto)
{
    static const char* const kBrancos = " \t\r\n";
    if (aTexto.find_first_of("\t\r\n") == std::string::npos)
        return aTexto;
    std::string resultado;
    size_t i = 0;
    while (i < aTexto.size()) {
        const size_t fim = aTexto.find_first_not_of(kBrancos, i);
        const size_t corrida = (fim == std::string::npos ? aTexto.size() : fim) - i;
        if (corrida == 0) {
            resultado += aTexto[i++];
            continue;
        }
        const std::string brancos = aTexto.substr(i, corrida);
        const bool formatacao = brancos.find_first_of("\t\r\n") != std::string::npos;
        const bool borda = i == 0 || fim == std::string::npos;
        if (!formatacao)
            resultado += brancos;
        else if (!borda)
            resultado += ' ';
        i += corrida;
    }
    return resultado;
}

/// Every text of `aNo` and below it without the pretty-printer's blanks.
void RemoverFormatacaoXml(const XmlNode& aNo)
{
    for (XmlNode filho = aNo.FirstChild(); filho; filho = filho.NextSibling()) {
        if (filho.NodeType() == XmlNodeType::Text || filho.NodeType() == XmlNodeType::CData) {
            const std::string texto = filho.Text();
            const std::string limpo = SemFormatacaoXml(texto);
            if (limpo != texto)
                filho.SetText(limpo);
        } else if (filho.NodeType() == XmlNodeType::Element) {
            RemoverFormatacaoXml(filho);
        }
    }
}

/// The access key of a CT-e element (its Id without the "CTe" in front).
std::string ChaveDoInfCte(const XmlNode& aInfCte)
{
    const std::string id = aInfCte ? aInfCte.GetAttribute("Id") : std::string();
    return id.rfind("CTe", 0) == 0 ? id.substr(3) : id;
}

/// One CT-e cut out of the print XML, as it is loaded: its texts freed of
/// the blanks a pretty-printed XML puts in them (the indentation would print
/// as spaces), its access key and the key its protocol names.
struct TCTeParaCarregar {
    std::string xml;
    std::string chave;
    /// chCTe of its protocol; empty when it has none.
    std::string chaveDoProtocolo;
    /// False when the text is no XML document: the loader reports what is wrong with it.
    bool lido = false;
};

TCTeParaCarregar PrepararCTe(const std::string& aXml)
{
    XmlDocument documento;
    if (!documento.LoadXML(aXml))
        return {aXml, "", "", false};
    const XmlNode raiz = documento.DocumentElement();
    RemoverFormatacaoXml(raiz);
    const XmlNode infCte = raiz.SelectSingleNode("*/*[local-name()=\"infCte\"]");
    const XmlNode chaveDoProtocolo = raiz.SelectSingleNode(
        "*[local-name()=\"protCTe\"]/*[local-name()=\"infProt\"]/*[local-name()=\"chCTe\"]");
    return {raiz.Xml(), ChaveDoInfCte(infCte), chaveDoProtocolo ? chaveDoProtocolo.Text() : std::string(), true};
}

/// Refuses a CT-e whose key is not whole (44 digits, the last the check
/// digit of the others) or is not the key its protocol names: the key in
/// groups, its barcode and the QR code would each tell another document.
void ConferirChave(const TCTeParaCarregar& aCTe, const LogFolder& aPastaLog)
{
    constexpr const char* kRecusa = "O DACTE não foi impresso: a chave de acesso \"%s\" do CT-e (Id de infCte) %s.";
    const std::string chave = QuoteValue(aCTe.chave);
    if (!TqvtCTEUtils::EhChaveAcesso(aCTe.chave))
        throw EqvtCTeReportException(Format(kRecusa, {chave, "não tem 44 dígitos"}), aPastaLog);
    if (!TqvtCTEUtils::EhChaveAcessoValida(aCTe.chave)) {
        const std::string correto = TqvtCTEUtils::DigVerificador(aCTe.chave.substr(0, 43), 9, false);
        const std::string motivo =
            Format("tem o dígito verificador %s; o correto é %s", {aCTe.chave.substr(43), correto});
        throw EqvtCTeReportException(Format(kRecusa, {chave, motivo}), aPastaLog);
    }
    if (!aCTe.chaveDoProtocolo.empty() && aCTe.chaveDoProtocolo != aCTe.chave)
        throw EqvtCTeReportException(
            Format(kRecusa, {chave, Format("difere da chave \"%s\" do seu protocolo (chCTe)",
                                           {QuoteValue(aCTe.chaveDoProtocolo)})}),
            aPastaLog);
}

/// The text of the child element `aNome` of `aNo` (any namespace), trimmed; empty when there is none.
std::string TextoDoFilho(const XmlNode& aNo, const std::string& aNome)
{
    return Trim(FirstElementChild(aNo, aNome).Text());
}

/// A cancellation of a CT-e that the state registered (event 110111,
/// status 135 or 136): its protocol as the DACTE shows it.
struct TCancelamentoRegistrado {
    std::string cStat;
    std::string xMotivo;
    std::string nProt;
    std::string dhRegEvento;
};

/// What the print XML holds about each CT-e beside the text cut out for it,
/// by access key: the QR-code text of its infCTeSupl, and the cancellation
/// event registered for it, which issuers' archives keep beside the
/// processed CT-e (inside the cteProc or in a wrapper around it).
class TAnexosDaImpressao {
public:
    TAnexosDaImpressao(const XmlDocument& aImpressao, bool aComQrCode)
    {
        if (aComQrCode)
            for (const XmlNode& infCte : aImpressao.SelectNodes("//*[local-name()=\"infCte\"]")) {
                const XmlNode qrCode = infCte.SelectSingleNode(
                    "following-sibling::*[1][local-name()=\"infCTeSupl\"]/*[local-name()=\"qrCodCTe\"]");
                const std::string chave = ChaveDoInfCte(infCte);
                if (qrCode && !chave.empty())
                    qrCodes_.emplace(chave, qrCode.Text());
            }
        for (const XmlNode& resposta :
             aImpressao.SelectNodes("//*[local-name()=\"retEventoCTe\"]/*[local-name()=\"infEvento\"]"))
            AnotarCancelamento(resposta);
    }

    /// The QR-code text of the CT-e of that key; empty when it has none.
    std::string QrCode(const std::string& aChave) const
    {
        const auto achado = qrCodes_.find(aChave);
        return achado == qrCodes_.end() ? std::string() : achado->second;
    }
    /// The registered cancellation of the CT-e of that key, or null.
    const TCancelamentoRegistrado* Cancelamento(const std::string& aChave) const
    {
        const auto achado = cancelamentos_.find(aChave);
        return achado == cancelamentos_.end() ? nullptr : &achado->second;
    }

private:
    // The answer names the event's type and key; where it leaves them out
    // (they are optional in it), the event it answers beside it in the
    // procEventoCTe names them.
    void AnotarCancelamento(const XmlNode& aResposta)
    {
        const std::string cStat = TextoDoFilho(aResposta, "cStat");
        if (cStat != "135" && cStat != "136")
            return;
        const XmlNode pedido = aResposta.SelectSingleNode(
            "../../*[local-name()=\"eventoCTe\"]/*[local-name()=\"infEvento\"]");
        auto valor = [&](const char* aNome) {
            const std::string daResposta = TextoDoFilho(aResposta, aNome);
            return daResposta.empty() ? TextoDoFilho(pedido, aNome) : daResposta;
        };
        const std::string chave = valor("chCTe");
        if (valor("tpEvento") != "110111" || chave.empty())
            return;
        cancelamentos_.emplace(chave, TCancelamentoRegistrado{cStat, TextoDoFilho(aResposta, "xMotivo"),
                                                              TextoDoFilho(aResposta, "nProt"),
                                                              TextoDoFilho(aResposta, "dhRegEvento")});
    }

    std::unordered_map<std::string, std::string> qrCodes_;
    std::unordered_map<std::string, TCancelamentoRegistrado> cancelamentos_;
};

/// How the DACTE names a protocol by its status, and the verdict the status
/// gives the CT-e (none for an authorisation).
struct TStatusDoProtocolo {
    const char* rotulo;
    const char* veredito;
};

TStatusDoProtocolo StatusDoProtocolo(const std::string& aCStat)
{
    static const struct {
        std::vector<std::string> cStats;
        TStatusDoProtocolo status;
    } kStatus[] = {
        {{"100", "150"}, {"PROTOCOLO DE AUTORIZAÇÃO DE USO", ""}},
        {{"101", "151"}, {"PROTOCOLO DE CANCELAMENTO", "CT-e CANCELADO"}},
        {{"110", "205", "301", "302", "303", "304", "305", "306"}, {"PROTOCOLO DE DENEGAÇÃO DE USO", "USO DENEGADO"}},
    };
    // A CT-e without a protocol has the box of the authorisation it lacks.
    if (aCStat.empty())
        return {"PROTOCOLO DE AUTORIZAÇÃO DE USO", ""};
    for (const auto& [cStats, status] : kStatus)
        if (std::find(cStats.begin(), cStats.end(), aCStat) != cStats.end())
            return status;
    return {"PROTOCOLO", "CT-e SEM AUTORIZAÇÃO DE USO"};
}

/// The non-blank parts joined by aSeparador.
std::string Juntar(const std::string& aSeparador, std::initializer_list<std::string> aPartes)
{
    std::string resultado;
    for (const std::string& parte : aPartes)
        if (!Trim(parte).empty())
            resultado += (resultado.empty() ? "" : aSeparador) + parte;
    return resultado;
}

/// "ROTULO: number  dd/mm/yyyy hh:nn:ss"; empty when the protocol has neither.
std::string LinhaDoProtocolo(const std::string& aRotulo, const std::string& aNProt, const std::string& aData)
{
    const std::string protocolo = Juntar("  ", {aNProt, report::FormatDateTime(aData)});
    return protocolo.empty() ? std::string() : aRotulo + ": " + protocolo;
}

/// Emission types whose DACTE is printed once the CT-e is authorised
/// (normal, SVC-RS, SVC-SP); the contingency forms (FS-DA, EPEC, the
/// contingency of layout 1.03) are printed before.
bool ImpressoDepoisDaAutorizacao(const std::string& aTpEmis)
{
    return aTpEmis == "1" || aTpEmis == "7" || aTpEmis == "8";
}

/// What the current document record shows of the status the CT-e really
/// has: the title of its protocol box, and the strip of a CT-e that is not
/// authorised (its verdict, the protocols behind it, status and reason).
/// A cancellation registered by event keeps the authorisation in the box
/// and shows its own protocol in the strip; where the header holds the
/// FS-DA barcode instead of the box, the strip shows the authorisation too.
void MostrarVeredito(TDataSet* aDocumento, const TCancelamentoRegistrado* aCancelamento)
{
    const std::string cStat = Trim(CampoOpcional(aDocumento, "cStat_560"));
    const TStatusDoProtocolo status = StatusDoProtocolo(cStat);
    const std::string protocolo = LinhaDoProtocolo(status.rotulo, Trim(CampoOpcional(aDocumento, "nProt_558")),
                                                   Trim(CampoOpcional(aDocumento, "dhRecbto_557")));
    std::string veredito, linhaDoVeredito, autorizacao, motivo;
    if (aCancelamento) {
        veredito = "CT-e CANCELADO";
        linhaDoVeredito =
            LinhaDoProtocolo("PROTOCOLO DE CANCELAMENTO", aCancelamento->nProt, aCancelamento->dhRegEvento);
        if (!CampoOpcional(aDocumento, "CodBarAdicional").empty())
            autorizacao = protocolo;
        motivo = Juntar(" - ", {aCancelamento->cStat, aCancelamento->xMotivo});
    } else if (*status.veredito) {
        veredito = status.veredito;
        linhaDoVeredito = protocolo;
        motivo = Juntar(" - ", {cStat, Trim(CampoOpcional(aDocumento, "xMotivo_561"))});
    } else if (cStat.empty() && ImpressoDepoisDaAutorizacao(Trim(CampoOpcional(aDocumento, "tpEmis_15")))) {
        veredito = "CT-e SEM PROTOCOLO DE AUTORIZAÇÃO";
        linhaDoVeredito = "DOCUMENTO SEM VALOR FISCAL";
        motivo = "O XML impresso não traz o protocolo de autorização de uso do CT-e.";
    }
    const std::string rotulo = status.rotulo;
    const std::pair<const char*, const std::string*> campos[] = {{"RotuloProtocolo", &rotulo},
                                                                  {"Veredito", &veredito},
                                                                  {"VereditoProtocolo", &linhaDoVeredito},
                                                                  {"VereditoAutorizacao", &autorizacao},
                                                                  {"VereditoMotivo", &motivo}};
    aDocumento->Edit();
    for (const auto& [nome, valor] : campos)
        if (TField* field = aDocumento->FindField(nome))
            field->SetAsString(*valor);
    aDocumento->Post();
}

/// True when the print XML holds a CT-e OS (model 67), which has its own
/// layout and its own DACTE.
bool EhCTeOS(const XmlDocument& aImpressao)
{
    return !aImpressao
                .SelectSingleNode("//*[local-name()=\"CTeOS\" or local-name()=\"cteOSProc\"] | "
                                  "//*[local-name()=\"ide\"]/*[local-name()=\"mod\" and normalize-space(.)=\"67\"]")
                .IsNull();
}

} // namespace

TQvtXSDClientDataSetCTe* TqvtCTeDacte::DocumentoPrincipal() const
{
    return FDados_->DataSetList().Items(0);
}

std::string TqvtCTeDacte::PastaDebug() const
{
    if (!fDiretorioLogErro_.empty())
        return IncludeTrailingPathDelimiter(FUtils->ExpandPath(fDiretorioLogErro_));
    return FUtils->GetActualDir();
}

// --- population ---------------------------------------------------------------------------

void TqvtCTeDacte::PopulaDataSet()
{
    const std::string xml = XML();
    XmlDocument impressao;
    impressao.SetPreserveWhiteSpace(true);
    const bool lido = impressao.LoadXML(xml);
    if (lido && EhCTeOS(impressao))
        throw EqvtCTeReportException("O XML para impressão é de um CT-e OS (modelo 67): este DACTE imprime apenas "
                                     "o CT-e (modelo 57), não o CT-e OS.",
                                     LogFolder(fDiretorioLogErro_));
    const int documentos = TqvtCTeXmlUtils::GetNumCTs(xml);
    if (documentos == 0)
        throw EqvtCTeReportException("XML para impressão do Dacte está vazio, ou não é um XML válido para impressão",
                                     LogFolder(fDiretorioLogErro_));
    // The print XML is read as every reader of the library reads XML: a
    // DOCTYPE, or a text that is no XML document, is refused (with the
    // reader's message) before any CT-e is cut out of it.
    if (!lido)
        impressao.LoadXMLOrThrow(xml);
    const TAnexosDaImpressao anexos(impressao, FVersaoManual_ >= vm300a);
    const bool autorizado = xml.find("<nProt>") != std::string::npos;
    const bool debug = SameText(Parametro("DebugMode"), "true");
    const std::string abertura = Format("<cteProc xmlns=\"%s\"><CTe>", {kNamespaceCTe});
    // Every key is checked before any document is loaded: a batch prints
    // whole or not at all.
    std::vector<TCTeParaCarregar> cargas;
    cargas.reserve(static_cast<size_t>(documentos));
    for (int i = 0; i < documentos; ++i) {
        const std::string cte = TqvtCTeXmlUtils::GetCT(i, xml, autorizado);
        cargas.push_back(PrepararCTe(abertura + cte + (autorizado ? "</cteProc>" : "</CTe></cteProc>")));
        if (cargas.back().lido)
            ConferirChave(cargas.back(), LogFolder(fDiretorioLogErro_));
    }
    for (size_t i = 0; i < cargas.size(); ++i) {
        const TCTeParaCarregar& carga = cargas[i];
        // Each document's record takes the QR text of its own CT-e, found by
        // its key (a batch once printed the first CT-e's QR on every DACTE).
        FDados_->SetQrCodCTe(anexos.QrCode(carga.chave));
        FDados_->LoadFromXMLContent(carga.xml);
        if (FVersaoManual_ < vm300) {
            TQvtXSDClientDataSetCTe* seg = FDados_->DataSetByName("seg")->XSDClientDataset();
            if (seg->IsEmpty()) {
                seg->Append();
                seg->FieldByName("xSeg_300")->SetAsString(" ");
                seg->Post();
            }
        }
        if (debug)
            FUtils->SaveToFile(ReformatXml(FDados_->AsXML()), PastaDebug() + "XmlDados" + std::to_string(i) + ".xml");
        if (FVersaoManual_ >= vm104)
            GerarCodigoBarrasAdicModoContingenciaFSDA();
        MostrarVeredito(DocumentoPrincipal(), anexos.Cancelamento(carga.chave));
    }
    // Both templates have twelve document slots on the first page; the
    // rest goes to the continuation page. (Layouts after 1.03 once kept
    // eight there, leaving four slots empty while documents went on.)
    CriarDsDocumentosOriginarios(kDocumentosPrimeiraFolha);
    if (FVersaoManual_ == vm103)
        ParticionaDCL();
    else
        CriarDatasetsModais();
    CriarDSInfQCalc();
    if (FVersaoManual_ < vm300)
        CriarDsSegContinuacao();
    try {
        TrataQuebraDeLinha();
    } catch (const Exception& e) {
        throw EqvtCTeQuebraDeLinhaException(
            Format("Erro durante o tratamento de quebra de linha: %s - %s", {e.ClassName(), e.Message()}),
            LogFolder(fDiretorioLogErro_));
    }
    IPrintSettings& settings = FMirel->PrintSettings();
    settings.SetRTMFile(GetFileModelo());
    std::vector<TDataSource*> fontes;
    for (TQvtXSDClientDataSetCTe* dataSet : FDados_->DataSetList())
        fontes.push_back(dataSet->DataSource());
    settings.SetDataSources(Qvtserializer6::SerializeTDataSourceList(fontes));
}

// --- hooks of the data object ----------------------------------------------------------------

void TqvtCTeDacte::BeforeCreateNewDataSet(TQvtXSDClientDataSetCTe* aDataSet)
{
    const std::string nome = aDataSet->Name();
    if (SameText(nome, "CteProc")) {
        auto adicionar = [&](const char* aCampo) {
            auto field = std::make_unique<TQvtXSDStringField>(nullptr);
            field->SetName(aCampo);
            field->SetFieldName(aCampo);
            field->SetSize(100);
            field->GetXPath().Add(nome + "/" + aCampo);
            aDataSet->InsertComponent(field.get());
            field.release()->SetDataSet(aDataSet);
        };
        for (const char* campo : {"FraseHomologacao", "FraseContingencia"})
            adicionar(campo);
        for (const char* campo : kCamposDerivados)
            adicionar(campo);
        aDataSet->SetBeforePost([this](TDataSet& aDocumento) { CteProcBeforePost(aDocumento); });
        RedimensionarCamposGrandesCte(aDataSet);
    } else if (SameText(nome, "ContVag") || SameText(nome, "ContDCL") || SameText(nome, "detVagDCL")) {
        // These list every record, not only those of the current document.
        aDataSet->SetMasterSource(nullptr);
    } else if (SameText(nome, "idDocAntPap")) {
        FidDocAntPap = aDataSet;
    } else if (SameText(nome, "DCL")) {
        FDCL = aDataSet;
    }
}

void TqvtCTeDacte::CteProcBeforePost(TDataSet& aDataSet)
{
    if (TField* field = aDataSet.FindField("FraseHomologacao"))
        field->SetAsString(FDados_->FraseHomologacao());
    if (TField* field = aDataSet.FindField("FraseContingencia"))
        field->SetAsString(FDados_->FraseContingencia());
    // The QR text is that of the CT-e being loaded; a later edit of a
    // document record (the line breaks, over the whole batch) keeps its own.
    if (aDataSet.State() == dsInsert) {
        if (TField* field = CampoDoElemento(aDataSet, "qrCodCTe"))
            field->SetAsString(FDados_->QrCodCTe());
        // The printer's own fields start empty, whatever elements of their
        // names the print XML holds: the printer alone fills them.
        for (const char* campo : kCamposDerivados)
            if (TField* field = aDataSet.FindField(campo))
                field->SetAsString("");
    }
}

// --- derived datasets ---------------------------------------------------------------------------

void TqvtCTeDacte::CriarHandleField(TQvtXSDClientDataSetCTe* aDataSet, TQvtXSDClientDataSetCTe* aMaster)
{
    if (!aMaster) {
        CriarCampoHandle(aDataSet, "HANDLE", aDataSet);
        return;
    }
    const std::string nome = "XSDDS_ID_" + aMaster->Name();
    CriarCampoHandle(aDataSet, nome, aMaster);
    LigarAoMestre(aDataSet, aMaster, nome);
}

void TqvtCTeDacte::CriarDsContinuacao(TQvtXSDClientDataSetCTe* aDataSet, int aLimite)
{
    auto continuacao = std::make_unique<TQvtXSDClientDataSetCTe>(nullptr);
    continuacao->SetName(aDataSet->Name() + "Continuacao");
    // The whole data of the source, structure and rows, as a data packet copy.
    for (int i = 0; i < aDataSet->FieldCount(); ++i) {
        const TField* field = aDataSet->Fields(i);
        continuacao->FieldDefs().Add(field->FieldName(), field->DataType(), field->Size());
    }
    continuacao->CreateDataSet();
    for (int r = 0; r < aDataSet->StoredRowCount(); ++r) {
        const TDataRow& row = aDataSet->StoredRow(r);
        continuacao->Append();
        for (int i = 0; i < aDataSet->FieldCount(); ++i)
            continuacao->Fields(i)->SetAsVariant(ToVariant(row.values[static_cast<size_t>(i)]));
        continuacao->Post();
    }
    continuacao->SetMasterSource(aDataSet->MasterSource());
    continuacao->SetIndexFieldNames(aDataSet->IndexFieldNames() + ";HANDLE");
    continuacao->SetMasterFields(aDataSet->MasterFields());

    // Per document: the source keeps its first aLimite rows, the continuation
    // the rest. The rows that go are noted document by document and deleted
    // all at once: deleted one by one, each delete worked the rows shown out
    // again, and a CT-e with thousands of documents cost their square.
    const size_t limite = static_cast<size_t>(std::max(aLimite, 0));
    std::vector<const TDataRow*> alemDoLimite;
    std::vector<const TDataRow*> daPrimeiraFolha;
    ParaCadaRegistro(DocumentoPrincipal(), [&] {
        const std::vector<const TDataRow*> fonte = aDataSet->ShownRows();
        if (fonte.size() > limite)
            alemDoLimite.insert(alemDoLimite.end(), fonte.begin() + static_cast<std::ptrdiff_t>(limite), fonte.end());
        const std::vector<const TDataRow*> copia = continuacao->ShownRows();
        daPrimeiraFolha.insert(daPrimeiraFolha.end(), copia.begin(),
                               copia.begin() + static_cast<std::ptrdiff_t>(std::min(limite, copia.size())));
    });
    aDataSet->DeleteRows(alemDoLimite);
    continuacao->DeleteRows(daPrimeiraFolha);
    continuacao->SetIndexFieldNames(aDataSet->IndexFieldNames());
    FDados_->DataSetList().Add(continuacao.release());
}

void TqvtCTeDacte::CriarDsDocumentosOriginarios(int aLimite)
{
    if (!FidDocAntPap)
        return;
    TQvtXSDClientDataSetCTe* documento = DocumentoPrincipal();
    auto lista = std::make_unique<TQvtXSDClientDataSetCTe>(nullptr);
    lista->SetName("DocumentosOriginarios");
    CriarHandleField(lista.get());
    const std::string ligacao = "HANDLE_" + documento->Name();
    CriarCampoHandle(lista.get(), ligacao, documento);
    LigarAoMestre(lista.get(), documento, ligacao);
    for (const char* campo : {"tpDoc", "CpfCnpjChave", "SerieNroDoc", "descOutros_160", "PIN", "dPrev"})
        CriarCampoTexto(lista.get(), campo);
    lista->CreateDataSet();
    FDocOrig = lista.get();
    FDados_->DataSetList().Add(lista.release());

    TDataSet* emiDocAnt = FDados_->DataSetByName("emiDocAnt")->XSDClientDataset();
    TDataSet* idDocAnt = FDados_->DataSetByName("idDocAnt")->XSDClientDataset();
    TDataSet* idDocAntPap = FidDocAntPap;
    TDataSet* idDocAntEle = FDados_->DataSetByName("idDocAntEle")->XSDClientDataset();
    TDataSet* infNF = FDados_->DataSetByName("infNF")->XSDClientDataset();
    TDataSet* infNFe = FDados_->DataSetByName("infNFe")->XSDClientDataset();
    TDataSet* infOutros = FDados_->DataSetByName("infOutros")->XSDClientDataset();
    TDataSet* multimodal =
        FVersaoManual_ >= vm300 ? FDados_->DataSetByName("infCTeMultimodal")->XSDClientDataset() : nullptr;

    auto incluir = [&](const std::string& aTipo, const std::string& aCnpj, const std::string& aCpf,
                       const std::string& aChave, const std::string& aSerie, const std::string& aNumero,
                       const TComplementoDocumento& aComplemento = {}) {
        const std::string tipo = Trim(aTipo), cnpj = Trim(aCnpj), cpf = Trim(aCpf), chave = Trim(aChave),
                          serie = Trim(aSerie), numero = Trim(aNumero);
        FDocOrig->Append();
        FDocOrig->FieldByName("tpDoc")->SetAsString(tipo);
        FDocOrig->FieldByName("CpfCnpjChave")
            ->SetAsString(!cnpj.empty() ? report::MaskCnpj(cnpj) : (!cpf.empty() ? report::MaskCpf(cpf) : chave));
        FDocOrig->FieldByName("SerieNroDoc")
            ->SetAsString(!serie.empty() && !numero.empty() ? serie + "/" + numero : serie + numero);
        // The description belongs to an "other document" row only: the list
        // once copied whatever other document the cursor stood on into
        // every row, which no template could print.
        FDocOrig->FieldByName("descOutros_160")->SetAsString(Trim(aComplemento.descricao));
        FDocOrig->FieldByName("PIN")->SetAsString(Trim(aComplemento.pin));
        FDocOrig->FieldByName("dPrev")->SetAsString(Trim(aComplemento.dPrev));
        FDocOrig->Post();
    };
    const std::string campoChaveEle = FVersaoManual_ < vm300 ? "chave_297" : "chCTe_1410";

    ParaCadaRegistro(documento, [&] {
        ParaCadaRegistro(emiDocAnt, [&] {
            ParaCadaRegistro(idDocAnt, [&] {
                ParaCadaRegistro(idDocAntPap, [&] {
                    incluir(RotuloDocAnteriorPapel(Campo(idDocAntPap, "tpDoc_291")), Campo(emiDocAnt, "CNPJ_284"),
                            Campo(emiDocAnt, "CPF_285"), "", Campo(idDocAntPap, "serie_292"),
                            Campo(idDocAntPap, "nDoc_294"));
                });
                ParaCadaRegistro(idDocAntEle, [&] {
                    incluir("CT-E", "", "", "CHAVE: " + Campo(idDocAntEle, campoChaveEle), "", "");
                });
            });
        });
        ParaCadaRegistro(infNF, [&] {
            std::string cnpj = FVersaoManual_ < vm200 ? Campo(infNF, "CNPJ_145") : std::string();
            std::string cpf = FVersaoManual_ < vm200 ? Campo(infNF, "CPF_146") : std::string();
            if (cnpj.empty() && cpf.empty()) {
                cnpj = Campo(documento, "CNPJ_112");
                cpf = Campo(documento, "CPF_113");
            }
            incluir("NF", cnpj, cpf, "", Campo(infNF, "serie_132"), Campo(infNF, "nDoc_133"),
                    EntregaDoDocumento(infNF));
        });
        ParaCadaRegistro(infNFe, [&] {
            incluir("NF-E", "", "", "CHAVE: " + Campo(infNFe, "chave_156"), "", "", EntregaDoDocumento(infNFe));
        });
        ParaCadaRegistro(infOutros, [&] {
            const long long codigo = StrToIntDef(Campo(infOutros, "tpDoc_159"), 99);
            const bool doRemetente = codigo == 0 || codigo == 99;
            incluir(RotuloOutrosDocumentos(Campo(infOutros, "tpDoc_159")),
                    doRemetente ? Campo(documento, "CNPJ_112") : std::string(),
                    doRemetente ? Campo(documento, "CPF_113") : std::string(), "", "", Campo(infOutros, "nDoc_161"),
                    EntregaDoDocumento(infOutros, CampoOpcional(infOutros, "descOutros_160")));
        });
        if (multimodal) {
            ParaCadaRegistro(multimodal, [&] {
                incluir("CT-E", "", "", "CHAVE: " + Campo(multimodal, "chCTeMultimodal_1415"), "", "");
            });
            for (const char* campo : {"chCTe_1414", "chCte_452", "refCteAnu_1411", "chCte_509"}) {
                const std::string chave = Campo(documento, campo);
                if (!chave.empty())
                    incluir("CT-E", "", "", "CHAVE: " + chave, "", "");
            }
        }
    });
    CriarDsContinuacao(FDocOrig, aLimite);
}

void TqvtCTeDacte::CriarDsSegContinuacao()
{
    CriarDsContinuacao(FDados_->DataSetByName("seg")->XSDClientDataset(), 1);
}

void TqvtCTeDacte::ParticionaDCL()
{
    if (!FDCL)
        return;
    auto continuacao = std::make_unique<TQvtXSDClientDataSetCTe>(nullptr);
    continuacao->SetName("DCLContinuacao");
    for (int i = 0; i < FDCL->FieldCount(); ++i) {
        const TField* field = FDCL->Fields(i);
        continuacao->FieldDefs().Add(field->FieldName(), field->DataType(), field->Size());
    }
    continuacao->CreateDataSet();
    // The first eight DCL rows over all documents stay on the first page only.
    for (int r = 8; r < FDCL->StoredRowCount(); ++r) {
        const TDataRow& row = FDCL->StoredRow(r);
        continuacao->Append();
        for (int i = 0; i < FDCL->FieldCount(); ++i)
            continuacao->Fields(i)->SetAsVariant(ToVariant(row.values[static_cast<size_t>(i)]));
        continuacao->Post();
    }
    FDCLContinuacao = continuacao.get();
    FDados_->DataSetList().Add(continuacao.release());
}

void TqvtCTeDacte::CriarDSInfQCalc()
{
    static const std::array<const char*, 9> kTotais = {"PesoBrutoInfQ",     "PesoBaseInfQ",      "PesoAferidoInfQ",
                                                       "CubagemInfQ",       "QtdeVolumesInfQ",   "PesoDeclaradoInfQ",
                                                       "PesoAforadoInfQ",   "LitragemInfQ",      "MMBTUInfQ"};
    enum { kBruto, kBase, kAferido, kCubagem, kVolumes, kDeclarado, kAforado, kLitragem, kMMBTU };
    // The totals the DACTE's cargo slots print.
    auto naFolha = [](int aTotal) {
        return aTotal == kBruto || aTotal == kBase || aTotal == kAferido || aTotal == kCubagem || aTotal == kVolumes;
    };

    TQvtXSDClientDataSetCTe* documento = DocumentoPrincipal();
    auto totais = std::make_unique<TQvtXSDClientDataSetCTe>(nullptr);
    totais->SetName("InfQCalc");
    CriarHandleField(totais.get());
    CriarHandleField(totais.get(), documento);
    for (const char* campo : kTotais)
        CriarCampoTexto(totais.get(), campo);
    totais->CreateDataSet();
    FinfQCalc = totais.get();
    FDados_->DataSetList().Add(totais.release());

    // The quantities that none of the DACTE's cargo slots shows (gross, base
    // and measured weight, cubage, volumes) are listed with their measure
    // type, unit and quantity: an "ESTRADO" in kilograms, litres or MMBTU
    // would otherwise reach no page. So are those a slot adds up: boxes and
    // loose units both under "QTDE (VOL)" would lose what each one counts.
    auto outras = std::make_unique<TQvtXSDClientDataSetCTe>(nullptr);
    outras->SetName("InfQOutras");
    CriarHandleField(outras.get());
    CriarHandleField(outras.get(), documento);
    for (const char* campo : {"tpMed", "Unidade", "qCarga"})
        CriarCampoTexto(outras.get(), campo);
    outras->CreateDataSet();
    TQvtXSDClientDataSetCTe* outrasMedidas = outras.get();
    FDados_->DataSetList().Add(outras.release());

    struct TQuantidade {
        int total;
        std::string tpMed, unidade, qCarga;
    };
    TDataSet* infQ = FDados_->DataSetByName("infQ")->XSDClientDataset();
    ParaCadaRegistro(documento, [&] {
        std::array<Currency, 9> soma{};
        std::array<int, 9> parcelas{};
        std::vector<TQuantidade> quantidades;
        ParaCadaRegistro(infQ, [&] {
            Currency q = LerQuantidade(Campo(infQ, "qCarga_276"));
            const std::string medida = UpperCase(RemoveAcentos(Campo(infQ, "tpMed_275")));
            // The weight totals go by the measure type; the others by the unit.
            auto porMedida = [&]() -> int {
                if (medida == "PESO BRUTO")
                    return kBruto;
                if (medida == "PESO BASE DE CALCULO")
                    return kBase;
                if (medida == "PESO AFERIDO")
                    return kAferido;
                if (medida == "PESO DECLARADO")
                    return kDeclarado;
                if (medida == "PESO AFORADO")
                    return kAforado;
                return -1;
            };
            int total = -1;
            switch (StrToIntDef(Campo(infQ, "cUnid_274"), -1)) {
            case 0: total = kCubagem; break;
            case 1: total = porMedida(); break;
            case 2: total = porMedida(); q = Currency::FromScaled(q.Scaled() * 1000); break; // tonnes to kilograms
            case 3: total = kVolumes; break;
            case 4: total = kLitragem; break;
            case 5: total = kMMBTU; break;
            default: break;
            }
            if (total >= 0) {
                soma[static_cast<size_t>(total)] = soma[static_cast<size_t>(total)] + q;
                ++parcelas[static_cast<size_t>(total)];
            }
            quantidades.push_back({total, Trim(Campo(infQ, "tpMed_275")), UnidadeDaCarga(Campo(infQ, "cUnid_274")),
                                   Trim(Campo(infQ, "qCarga_276"))});
        });
        for (const TQuantidade& quantidade : quantidades) {
            if (naFolha(quantidade.total) && parcelas[static_cast<size_t>(quantidade.total)] == 1)
                continue; // its slot shows it
            outrasMedidas->Append();
            outrasMedidas->FieldByName("tpMed")->SetAsString(quantidade.tpMed);
            outrasMedidas->FieldByName("Unidade")->SetAsString(quantidade.unidade);
            outrasMedidas->FieldByName("qCarga")->SetAsString(quantidade.qCarga);
            outrasMedidas->Post();
        }
        FinfQCalc->Append();
        for (size_t i = 0; i < kTotais.size(); ++i)
            FinfQCalc->FieldByName(kTotais[i])->SetAsString(TextoTotal(soma[i]));
        FinfQCalc->Post();
        if (infQ->IsEmpty()) {
            infQ->Append();
            infQ->Post();
        }
    });
}

// --- modals -------------------------------------------------------------------------------------------

void TqvtCTeDacte::CriarDatasetsModais()
{
    TQvtXSDClientDataSetCTe* documento = DocumentoPrincipal();
    const std::string ligacao = "HANDLE_" + documento->Name();
    const std::array<TqvtXSDDatasetCTe*, 6> modais = {FModalRodo.get(),  FModalAereo.get(), FModalAquav.get(),
                                                      FModalFerrov.get(), FModalDuto.get(), FModalMulti.get()};
    const size_t quantos = FVersaoManual_ >= vm200 ? 6 : 5;
    for (size_t m = 0; m < quantos; ++m) {
        TqvtXSDDatasetCTe* modal = modais[m];
        const std::string nome = MODAIS_SUPORTADOS[m];
        modal->SetConfigSection("MODAL_" + UpperCase(nome));
        modal->SetMappingFileName(FDados_->MappingFileName());
        modal->CreateXSDDataset();
        TQvtXSDClientDataSetCTe* primeiro = modal->DataSetList().Items(0);
        primeiro->Close();
        primeiro->FieldDefs().Add(ligacao, ftInteger);
        CriarCampoHandle(primeiro, ligacao, documento);
        primeiro->CreateDataSet();
        LigarAoMestre(primeiro, documento, ligacao);
        // The modal's datasets join the report data; a name the list already
        // has gets the modal's name after it.
        for (TQvtXSDClientDataSetCTe* dataSet : modal->DataSetList()) {
            if (FDados_->DataSetList().GetDataSetByName(dataSet->Name()))
                dataSet->SetName(dataSet->Name() + "_" + nome);
            FDados_->DataSetList().Add(dataSet);
        }
    }

    const std::string xml = XML();
    int i = 0;
    ParaCadaRegistro(documento, [&] {
        const std::string cte = TqvtCTeXmlUtils::GetCT(i, xml, false);
        if (!IsValidXml(cte))
            throw EqvtCTeReportException(Format("Conteúdo do %dº CT-e do lote é inválido", {i + 1}),
                                         LogFolder(fDiretorioLogErro_));
        TqvtXPath xpath;
        xpath.SetXMl(cte);
        if (!xpath.SelectSingleNode("//*[local-name()=\"modal\"]"))
            throw EqvtCTeReportException(
                "Não foi possível descobrir o modal utilizado (campo \"modal\" não foi encontrado)",
                LogFolder(fDiretorioLogErro_));
        const std::string textoModal = xpath.SelectedNode().Text();
        const long long codigoModal = StrToInt(textoModal);
        if (codigoModal < 1 || codigoModal > 6)
            throw EqvtCTeReportException(
                Format("Modal presente no XmlTomadorServico não é suportado: \"%s\"", {textoModal}),
                LogFolder(fDiretorioLogErro_));
        if (xpath.SelectSingleNode("//*[local-name()=\"infModal\"]")) {
            const XmlNodeList filhos = xpath.SelectedNode().ChildNodes();
            if (filhos.Length() != 1)
                throw EqvtCTeReportException("Conteúdo dos modais inválido (encontrado mais de um nó de modal)",
                                             LogFolder(fDiretorioLogErro_));
            const XmlNode filho = filhos.Item(0);
            const std::string nomeModal = filho.LocalName();
            size_t m = 0;
            while (m < MODAIS_SUPORTADOS.size() && MODAIS_SUPORTADOS[m] != nomeModal)
                ++m;
            if (m == MODAIS_SUPORTADOS.size() || m >= quantos)
                throw EqvtCTeReportException(
                    Format("Modal presente no XmlTomadorServico não é suportado: \"%s\"", {nomeModal}),
                    LogFolder(fDiretorioLogErro_));
            RemoverFormatacaoXml(filho);
            modais[m]->LoadFromXMLContent(filho.Xml());
        }
        ++i;
    });
}

// --- contingency barcode -----------------------------------------------------------------------

std::string TqvtCTeDacte::GetUFCodigoBarrasAdicional(TQvtXSDClientDataSetCTe* aDataSet)
{
    return StringReplaceAll(Campo(aDataSet, "cUF_5"), "EX", "99");
}

std::string TqvtCTeDacte::GetCNPJCodigoBarrasAdicional(TQvtXSDClientDataSetCTe* aDataSet)
{
    if (Campo(aDataSet, "cUF_5") == "EX")
        return FUtils->Czro("", 14);
    const std::string cnpj = Campo(aDataSet, "CNPJ_112");
    return cnpj.empty() ? Campo(aDataSet, "CPF_113") : cnpj;
}

void TqvtCTeDacte::GerarCodigoBarrasAdicModoContingenciaFSDA()
{
    // A mapping without the document dataset under its usual name has no
    // document to give an FS-DA barcode to.
    TQvtXSDClientDataSetCTe* documento = FDados_->GetDataSetByName("cteProc");
    if (!documento || Campo(documento, "tpEmis_15") != "5")
        return;
    const std::string uf = GetUFCodigoBarrasAdicional(documento);
    const std::string cnpj = GetCNPJCodigoBarrasAdicional(documento);
    const std::string vTPrest = Campo(documento, "vTPrest_228");
    std::string valor = vTPrest;
    const size_t ponto = valor.find('.');
    if (ponto == std::string::npos)
        valor += "00";
    else
        valor.erase(ponto, 1);
    // The value has 14 places in the barcode, cents included; the schemas
    // allow a total ten times larger.
    if (Utf8Length(valor) > kDigitosDoValorFsda)
        throw EqvtCTeReportException(
            Format("O valor da prestação (vTPrest %s) não cabe no código de barras do DACTE em contingência FS-DA, "
                   "que tem 14 dígitos para o valor com os centavos (até 999999999999.99): este CT-e não pode ser "
                   "impresso em FS-DA.",
                   {QuoteValue(vTPrest)}),
            LogFolder(fDiretorioLogErro_));
    const std::string icmsProprio =
        Trim(Campo(documento, "vICMS_612") + Campo(documento, "vICMS_617") + Campo(documento, "vICMS_628")).empty()
            ? "2"
            : "1";
    const std::string icmsSubstituto = Trim(Campo(documento, "vICMSSTRet_621")).empty() ? "2" : "1";
    const std::string dia =
        Format("%2.2d", {DecodeDateTime(XsdDateTime_To_TDateTime(Campo(documento, "dhEmi_13"))).day});
    const std::string codigo =
        TqvtCTEUtils::CalcularCodigoBarrasAdic(uf, "5", cnpj, valor, icmsProprio, icmsSubstituto, dia);
    documento->Edit();
    documento->FieldByName("CodBarAdicional")->SetAsString(codigo);
    documento->Post();
}

// --- line breaks --------------------------------------------------------------------------------

void TqvtCTeDacte::TrataQuebraDeLinha()
{
    const std::string marcador = Parametro("LineDelimiter");
    if (marcador.empty())
        return;
    TQvtXSDClientDataSetCTe* documento = FDados_->GetDataSetByName("cteProc");
    TQvtXSDClientDataSetCTe* obsCont = FDados_->GetDataSetByName("ObsCont");
    TQvtXSDClientDataSetCTe* obsFisco = FDados_->GetDataSetByName("ObsFisco");
    for (TQvtXSDClientDataSetCTe* detalhe : {obsCont, obsFisco})
        if (detalhe && !(detalhe->MasterSource() && detalhe->MasterSource()->DataSet() == documento))
            throw EAssertionFailed(Format("%s não é detalhe de cteProc", {detalhe->Name()}));
    if (!documento)
        return;
    auto trocar = [&](TDataSet* aDataSet, const char* aCampo) {
        TField* field = aDataSet->FindField(aCampo);
        aDataSet->Edit();
        if (field)
            field->SetAsString(StringReplaceAll(field->AsString(), marcador, "\r\n"));
        aDataSet->Post();
    };
    ParaCadaRegistro(documento, [&] {
        if (obsCont)
            ParaCadaRegistro(obsCont, [&] { trocar(obsCont, "xTexto_90"); });
        if (obsFisco)
            ParaCadaRegistro(obsFisco, [&] { trocar(obsFisco, "xTexto_93"); });
        trocar(documento, "xObs_87");
    });
}

// --- contingency rewrap (no operation of the printer calls it) ----------------------------------

void TqvtCTeDacte::ChecarModoContingencia()
{
    const std::string xml = XML();
    if (!IsValidXml(xml))
        return;
    TqvtXPath xpath;
    xpath.SetXMl(xml);
    if (xpath.SelectSingleNode("/*[local-name()=\"enviCTe\"]//*[local-name()=\"tpEmis\"]")) {
        if (xpath.SelectedNode().Text() == "1")
            throw EqvtCTeReportException("XML de envio para impressão em contingência deve ter o campo \"tpEmis\" "
                                         "com o valor 4, 5, 7 ou 8.",
                                         LogFolder(fDiretorioLogErro_));
        if (xpath.SelectSingleNode("/*[local-name()=\"enviCTe\"]//*[local-name()=\"CTe\"]"))
            SetXML("<cteProc>" + xpath.SelectedNode().Xml() + "</cteProc>");
    } else if (xpath.SelectSingleNode("//*[local-name()=\"infEvento\"]")) {
        SetXML("<cteProc>" + xpath.SelectedNode().Xml() + "</cteProc>");
    }
}

} // namespace qvt
