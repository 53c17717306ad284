// The correction-letter (CC-e) members of the events component: the event
// from a TX2 file, its two senders, the e-mail to the service taker and the
// checks of an authorised letter.

#include "dataentry/qvtCCeCTeDataSetAdapter.h"
#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXMLUtils.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"
#include "service/qvtCTeEventos.h"
#include "service/qvtCTeEventosUtils.h"

#include <cstdio>

namespace qvt {

namespace {

constexpr const char* kCStatRegistrado = "135";
constexpr const char* kCStatRegistradoSemVinculo = "136";
constexpr const char* kAcaoCCe = "EnviarCCe";
constexpr const char* kMapeamentoCCe = "MappingCCeCTe.txt";

} // namespace

// --- print settings -----------------------------------------------------------------------------

std::string TqvtImpressaoCCeSettings::GetParams() const
{
    return "ModeloRTM=" + fModeloRTM_ + "\r\nLogotipoEmitente=" + fLogotipoEmitente_ +
           "\r\nQtdeCopias=" + std::to_string(fQtdeCopias_) + "\r\n";
}

void TqvtCTeEventos::SetImpressaoCCeSettings(std::unique_ptr<TqvtImpressaoCCeSettings> Value)
{
    FImpressaoCCeSettings_ = Value ? std::move(Value) : std::make_unique<TqvtImpressaoCCeSettings>();
}

void TqvtCTeEventos::LoadImpressaoCCeSettings()
{
    const TqvtImpressaoCCeSettings& settings = *FImpressaoCCeSettings_;
    FPrintSettings_->Clear();
    FPrintSettings_->Add("QtdeCopias=" + std::to_string(settings.QtdeCopias()));
    if (!Trim(settings.ModeloRTM()).empty())
        FPrintSettings_->Add("ArquivoRtm=" + settings.ModeloRTM());
    else
        FPrintSettings_->Add("ArquivoRtm=" + IncludeTrailingPathDelimiter(GetDiretorioTemplates()) +
                             "cce/Impressao/ModeloCCe.rtm");
    FPrintSettings_->Add("LogotipoEmitente=" + settings.LogotipoEmitente());
    FPrintSettings_->Add("LineDelimiter=" + settings.LineDelimiter());
}

// --- the event from a TX2 file -------------------------------------------------------------------

std::string TqvtCTeEventos::GerarXMLCCeporTX2(const std::string& aTX2File)
{
    TqvtCCeCTeDatasetX cce(nullptr);
    const std::string versao = TqvtCTEUtils::VersaoManualToStr(VersaoManualCTe());
    cce.SetVersao(versao);
    cce.SetConfigSection("ENVIAR");
    cce.SetMappingFileName(!MappingFileNameCCe().empty()
                               ? MappingFileNameCCe()
                               : IncludeTrailingPathDelimiter(GetDiretorioEsquemas()) + versao + "/" + kMapeamentoCCe);
    cce.CreateDatasets();
    cce.LoadFromTx2(aTX2File);
    return cce.LoteCCe();
}

// --- sending ------------------------------------------------------------------------------------------

std::string TqvtCTeEventos::EnviarCCe(const std::string& aXmlEvento)
{
    // The key read from the caller's event names the file only as 44 digits.
    const std::string chave = GetValueTag("chCTe", aXmlEvento);
    return AssinarETransmitirEvento(aXmlEvento, {.acao = kAcaoCCe, .idLog = chave, .chave = chave, .tipo = ekCCe});
}

std::string TqvtCTeEventos::EnviarCCe(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                                      const std::string& aNumSeqEvento, const std::string& aXmlEvento,
                                      const std::string&, const std::string&)
{
    if (aChaveCTe.size() != 44 || !SomenteNumero(aChaveCTe))
        throw EqvtCTeCheckParams("A chave do CTe deve possuir exatamente 44 números");
    CheckCertificate();
    const std::string evento = MontarXmlEvento("", aXmlEvento, aChaveCTe, kTpCCe, aDataHoraEvento, aNumSeqEvento);
    // The answer is logged before the letter is filed from it: with the
    // service taker's folder full, the log (or the exception) still holds
    // the protocol of a letter the state registered.
    return AssinarETransmitirEvento(evento,
                                    {.acao = kAcaoCCe, .idLog = aChaveCTe, .chave = aChaveCTe, .tipo = ekCCe});
}

// --- authorised letters ---------------------------------------------------------------------------

bool TqvtCTeEventos::CheckXmlAutorizado(const std::string& aXMLRet)
{
    const std::string xml = FileExists(aXMLRet) ? ReadTextFile(MapPath(aXMLRet)) : aXMLRet;
    const TqvtMirelUtils& utils = GetMirelUtils();
    // The CT-e answer element is retEventoCTe; an answer written with the
    // bare retEvento is read as well.
    std::string cStat = utils.GetValueTag("cStat", xml, "retEventoCTe", 0);
    if (cStat.empty())
        cStat = utils.GetValueTag("cStat", xml, "retEvento", 0);
    return cStat == kCStatRegistrado || cStat == kCStatRegistradoSemVinculo;
}

void TqvtCTeEventos::CheckXmlImpressao(const std::string& aXml)
{
    if (!CheckXmlAutorizado(aXml))
        throw EqvtCTeEventosException("A CCe não está Autorizada.", LogFolder(GetDiretorioLogErro()));
}

// --- e-mail to the service taker ---------------------------------------------------------------------

void TqvtCTeEventos::EnviarCCeTomador(const std::string& aFileName)
{
    try {
        EnviarEmailCCe(aFileName);
    } catch (const Exception& e) {
        throw EqvtCTeCCeException("Erro ao enviar CCe ao Tomador: " + e.Message(), LogFolder(GetDiretorioLogErro()));
    }
}

void TqvtCTeEventos::EnviarEmailCCe(const std::string& aFileName)
{
    const std::string pastaLog = GetDiretorioLogErro();
    if (aFileName.empty())
        throw EqvtCTeEventosException("É necessário informar o arquivo XML para Anexar no Email.", LogFolder(pastaLog));
    if (!FileExists(aFileName))
        throw EqvtEventoFileNotFoundException(Format("Arquivo: [%s] XML da CCe não foi encontrado", {aFileName}),
                                              LogFolder(pastaLog));
    const std::string arquivo = MapPath(aFileName);
    std::string anexos = arquivo;
    if (FAnexarDacte_) {
        const std::string nome = ExtractFileName(arquivo);
        const std::string extensao = ExtractFileExt(nome);
        const std::string pdf = IncludeTrailingPathDelimiter(GetDiretorioTemporario()) +
                                (extensao.empty() ? nome : StringReplaceAll(nome, extensao, "")) + ".pdf";
        std::remove(pdf.c_str());
        // The PDF of this very letter, exported from the file: never one an
        // earlier call left under that name. The export goes where the
        // "SalvarComo" parameter says, which must be that name.
        struct TRestaura {
            TqvtCTeEventos& eventos;
            std::string xml;
            ~TRestaura() { eventos.SetXMLCCe(xml); }
        } restaura {*this, FXMLCCe_};
        SetXMLCCe(ReadTextFile(arquivo));
        ExportarCCe();
        if (!FileExists(pdf))
            throw EqvtCTeCCeException(Format("Arquivo não Encontrado: %s ", {pdf}), LogFolder(pastaLog));
        anexos += "\r\n" + pdf;
    }
    // Through the main component's server object, which carries its e-mail
    // settings; a component made without one sends through its own.
    TqvtMirelX& mirel = FMirel_ ? *FMirel_ : GetMirel();
    mirel.SendEmail(GetEmailSettings()->GetEmailDestinatario(), anexos);
}

} // namespace qvt
