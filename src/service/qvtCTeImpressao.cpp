// The print operations of the main component: the parameter text made from
// the print settings, its adaptation to the layout of the XML to print, and
// the correction letter handed to the events component.

#include "foundations/qvtCTeUtils.h"
#include "platform/mirel/PrintSettings.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StringList.h"
#include "service/qvtCTe.h"
#include "service/qvtCTeDacte.h"
#include "service/qvtCTeEventos.h"

#include <array>
#include <utility>

namespace qvt {

namespace {

constexpr const char* kTipoRetrato = "modelo Retrato";
constexpr const char* kTipoPaisagem = "modelo Paisagem";
constexpr const char* kTipoLogotipo = "logotipo emitente";
constexpr const char* kTipoModeloCCe = "ModeloRTMCCe";

/// True when the text holds the attribute versao="<aVersao>" (either quote).
bool TemVersao(const std::string& aXml, const std::string& aVersao)
{
    // This is a plain text search, so the attribute may sit on any element. Callers decide which
    // version wins by the order in which they test.
    return aXml.find("versao=\"" + aVersao + "\"") != std::string::npos ||
           aXml.find("versao='" + aVersao + "'") != std::string::npos;
}

/// The text without an XML declaration at its start.
std::string SemDeclaracao(const std::string& aXml)
{
    // Leading white space is skipped, so a declaration after blank lines is still found.
    const size_t inicio = aXml.find_first_not_of(" \t\r\n");
    if (inicio == std::string::npos || aXml.compare(inicio, 5, "<?xml") != 0)
        return aXml;
    const size_t fim = aXml.find("?>", inicio);
    // A declaration that is never closed leaves the text unchanged rather than cutting it.
    return fim == std::string::npos ? aXml : aXml.substr(fim + 2);
}

} // namespace

// --- the parameter text ---------------------------------------------------------------------------

void TqvtCTe::SetParametroImpressao(const std::string& aNome, const std::string& aValor)
{
    // A name is matched ignoring case; its line is written anew with the
    // name given (the version line becomes "versaomanual").
    TStringList& linhas = *FPrintSettings_;
    // IndexOfName gives -1 when no line has the name. An existing line is replaced in place and
    // keeps its position in the list.
    const int indice = linhas.IndexOfName(aNome);
    if (indice < 0)
        linhas.Add(aNome + "=" + aValor);
    else
        linhas.Put(indice, aNome + "=" + aValor);
}

void TqvtCTe::LoadConfiguracoesImpressao()
{
    TDacteSettings& dacte = *GetDacteSettings();
    // The text is cleared first, so every call rebuilds it from the DACTE settings. Overrides such
    // as SalvarComo or Impressora must therefore be set after this call, as the operations below
    // do.
    FPrintSettings_->Clear();
    std::string retrato = dacte.ObterNomeCompletoArquivoDACTE(kTipoRetrato, dacte.ModeloRetrato());
    // When the configured portrait template resolves to no name, the default Retrato.rtm is
    // resolved instead. The landscape template falls back to Paisagem.rtm in the same way.
    if (retrato.empty())
        retrato = dacte.ObterNomeCompletoArquivoDACTE(kTipoRetrato, "Retrato.rtm");
    std::string paisagem = dacte.ObterNomeCompletoArquivoDACTE(kTipoPaisagem, dacte.ModeloPaisagem());
    if (paisagem.empty())
        paisagem = dacte.ObterNomeCompletoArquivoDACTE(kTipoPaisagem, "Paisagem.rtm");
    // The logo has no fallback, so a name that does not resolve leaves its line empty.
    const std::string logotipo = dacte.ObterNomeCompletoArquivoDACTE(kTipoLogotipo, dacte.LogotipoEmitente());
    // The correction letter's template as set; only the default is resolved.
    std::string modeloCCe = dacte.ModeloRTMCCe();
    if (modeloCCe.empty())
        modeloCCe = dacte.ObterNomeCompletoArquivoDACTE(kTipoModeloCCe, "modeloCCe.rtm");

    // The lines are written in this order. Later calls to SetParametroImpressao replace them by
    // name, and TrocarVersaoImpressao rewrites the mapping, version and template lines.
    const std::array<std::pair<const char*, std::string>, 11> linhas = {{
        {"QtdeCopias", std::to_string(dacte.QtdeCopias())},
        {"ModeloRetrato", retrato},
        {"ModeloPaisagem", paisagem},
        {"LogotipoEmitente", logotipo},
        {"FraseContingencia", dacte.FraseContingencia()},
        {"FraseHomologacao", dacte.FraseHomologacao()},
        {"VersaoManual", VersaoManualStr()},
        {"MappingFileName", ObterDiretorioEsquemasCompleto() + GetMappingFileName()},
        {"MappingFileNameCCe", MappingFileNameCCe()},
        {"LineDelimiter", dacte.LineDelimiter()},
        {"ModeloRTMCCe", modeloCCe},
    }};
    for (const auto& [nome, valor] : linhas)
        FPrintSettings_->Add(std::string(nome) + "=" + valor);
}

void TqvtCTe::PrepararExportacao(const std::string& aArquivo, int aFormato)
{
    // PDF gets no separate format call. Any other format is set on the component before the
    // settings are loaded.
    if (aFormato != IPrintSettings::kFormatPdf)
        SetFormatoExportacao(aFormato);
    // The settings are loaded after the format and before the two parameters below, because
    // loading clears the text.
    LoadConfiguracoesImpressao();
    if (!aArquivo.empty())
        SetParametroImpressao("SalvarComo", aArquivo);
    SetParametroImpressao("FormatoExportacao", std::to_string(aFormato));
}

// --- the layout of the XML ----------------------------------------------------------------------------

TVersaoManualCTe TqvtCTe::GetVersaoManualXML(const std::string& aXml) const
{
    // Versions are tested from the newest down and the first match wins, so text holding both
    // "3.00" and an older version counts as 3.00.
    for (const auto& [texto, versao] :
         {std::pair {"3.00", vm300}, std::pair {"2.00", vm200}, std::pair {"1.04", vm104}, std::pair {"1.03", vm103}})
        if (TemVersao(aXml, texto))
            return versao;
    // Text that holds none of these versions is taken as 3.00.
    return vm300;
}

void TqvtCTe::ValidaVersaoXML(TVersaoManualCTe aVersaoXml)
{
    const TVersaoManualCTe m = VersaoManual();
    // Three cases are accepted: the same version, a 2.00 XML under the component's 2.00a layout,
    // and a 3.00 XML under 3.00a. A 2.00 XML with the 3.00 layout, for example, raises.
    if (aVersaoXml == m || (aVersaoXml == vm200 && m == vm200a) || (aVersaoXml == vm300 && m == vm300a))
        return;
    throw EqvtCTeVersaoManualException("A VersaoManual: " + TqvtCTEUtils::VersaoManualToStr(m) +
                                           " não é compatível com a versão do " + "XML informado: " +
                                           TqvtCTEUtils::VersaoManualToStr(aVersaoXml),
                                       LogFolder(GetDiretorioLogErro()));
}

bool TqvtCTe::TrocarVersaoImpressao(TVersaoManualCTe aVersao, TVersaoManualCTe aVersaoXml, bool aCCe)
{
    const std::string templates = GetDiretorioTemplates();
    const TqvtMirelUtils& utils = GetMirelUtils();
    // Templates the host keeps elsewhere are its own: they are not swapped
    // for the layout's, so the XML must suit the component's layout.
    if (utils.ExpandPath(FPrintSettings_->Values("ModeloRetrato")).find(templates) == std::string::npos ||
        utils.ExpandPath(FPrintSettings_->Values("ModeloPaisagem")).find(templates) == std::string::npos) {
        // A mismatch raises here. A compatible XML returns false, and the settings stay as loaded.
        ValidaVersaoXML(aVersaoXml);
        return false;
    }
    const std::string versao = TqvtCTEUtils::VersaoManualToStr(aVersao);
    // For a version text V, the mapping files come from <schemas>/V/, and the portrait and
    // landscape templates come from <templates>/V/DACTE/.
    const std::string esquemas = IncludeTrailingPathDelimiter(GetDiretorioEsquemas()) + versao + "/";
    const std::string pastaTemplates = IncludeTrailingPathDelimiter(templates);
    SetParametroImpressao("MappingFileName", esquemas + "MappingCTe.txt");
    SetParametroImpressao("MappingFileNameCCe", esquemas + "MappingCCeCTe.txt");
    SetParametroImpressao("versaomanual", versao);
    SetParametroImpressao("ModeloRetrato", pastaTemplates + versao + "/DACTE/Retrato.rtm");
    SetParametroImpressao("ModeloPaisagem", pastaTemplates + versao + "/DACTE/Paisagem.rtm");
    // The correction letter's template is swapped only on the event path, and its path does not
    // depend on the version.
    if (aCCe)
        SetParametroImpressao("ModeloRTMCCe", pastaTemplates + "cce/Impressao/modeloCCe.rtm");
    // The DACTE object is given the same layout as the parameters.
    GetDacteCTe()->SetVersaoManual(aVersao);
    return true;
}

void TqvtCTe::AutoConfigurarImpressao(const std::string& aXml)
{
    const TVersaoManualCTe x = GetVersaoManualXML(aXml);
    const TVersaoManualCTe m = VersaoManual();
    // The XML matches the component's layout, so the loaded settings already suit it.
    if (x == m) {
        GetDacteCTe()->SetVersaoManual(m);
    } else if (x == vm103) {
        const std::string templates = GetDiretorioTemplates();
        if (GetMirelUtils().ExpandPath(FPrintSettings_->Values("ModeloRetrato")).find(templates) == std::string::npos) {
            ValidaVersaoXML(x);
            return;
        }
        SetParametroImpressao("MappingFileName", IncludeTrailingPathDelimiter(GetDiretorioEsquemas()) + "1.03/MappingCTe.txt");
        SetParametroImpressao("versaomanual", "1.03");
        SetParametroImpressao("ModeloRetrato", IncludeTrailingPathDelimiter(templates) + "1.03/DACTE/Retrato.rtm");
        GetDacteCTe()->SetVersaoManual(vm103);
    } else if (x == vm104) {
        // The return value is ignored. With a host's own templates, TrocarVersaoImpressao
        // validates, and that raises for this mismatch.
        TrocarVersaoImpressao(vm104, x, false);
    } else if (x == vm200 && m == vm200a) {
        TrocarVersaoImpressao(vm200a, x, false);
    } else if (x == vm300 && m == vm300a) {
        TrocarVersaoImpressao(vm300a, x, false);
    }
}

void TqvtCTe::AutoConfigurarImpressaoeEvento(const std::string& aXml)
{
    const TVersaoManualCTe x = GetVersaoManualXML(aXml);
    const TVersaoManualCTe m = VersaoManual();
    // Unlike AutoConfigurarImpressao, a matching layout is swapped too, so the letter's template
    // is reset whenever the templates are the library's own. A 1.03 XML and mismatched pairs leave
    // the settings as loaded.
    if (x == vm104)
        TrocarVersaoImpressao(vm104, x, true);
    else if (x == vm200 && (m == vm200 || m == vm200a))
        TrocarVersaoImpressao(m, x, true);
    else if (x == vm300 && (m == vm300 || m == vm300a))
        TrocarVersaoImpressao(m, x, true);
}

// --- the operations ---------------------------------------------------------------------------------

template <class E, class Corpo>
void TqvtCTe::OperacaoImpressao(const std::string& aAcao, Corpo&& aCorpo)
{
    try {
        // The body runs inside ExecutarOperacao under the given action name. Only exceptions of
        // the Exception hierarchy are translated below.
        ExecutarOperacao(aAcao, kPoliticaRepassa, std::forward<Corpo>(aCorpo));
    } catch (const Exception& e) {
        // A layout mismatch reaches the host as it is; anything else in the
        // operation's own class, with its message.
        if (e.ClassName() == "EqvtCTeVersaoManualException")
            throw;
        // The new exception carries only the message and the error log folder.
        throw E(e.Message(), LogFolder(GetDiretorioLogErro()));
    }
}

void TqvtCTe::OperacaoCCe(const std::string& aXmlCCe, const std::string& ArquivoRtm,
                          const std::function<void(TqvtCTeEventos&)>& aOperacao)
{
    // The layout is set first and the host's template after it, so an existing ArquivoRtm
    // overrides what the layout chose. A name that is not an existing file is ignored.
    AutoConfigurarImpressaoeEvento(aXmlCCe);
    if (!ArquivoRtm.empty() && FileExists(ArquivoRtm))
        SetParametroImpressao("ModeloRTMCCe", ArquivoRtm);
    // The report runs on this component's server object: the host's
    // programs go with it, as for the DACTE.
    GetDacteCTe();
    // Only the parameters and the XML: printing copies no other setting.
    TqvtCTeEventos& eventos = *GetCTeEventos();
    // The whole parameter text is handed over here, so a later SetParametroImpressao would not
    // reach the events component.
    eventos.SetParams(FPrintSettings_->Text());
    eventos.SetXMLCCe(GetMirelUtils().RemoveBOM(aXmlCCe));
    aOperacao(eventos);
}

void TqvtCTe::OperacaoDACTE(const std::string& aXml, const std::string& ArquivoRtm,
                            const std::function<void(TqvtCTeDacte&)>& aOperacao)
{
    // The order is the same as for the correction letter. An existing ArquivoRtm replaces both the
    // portrait and the landscape template.
    AutoConfigurarImpressao(aXml);
    if (!ArquivoRtm.empty() && FileExists(ArquivoRtm)) {
        SetParametroImpressao("ModeloRetrato", ArquivoRtm);
        SetParametroImpressao("ModeloPaisagem", ArquivoRtm);
    }
    TqvtCTeDacte& dacte = *GetDacteCTe();
    dacte.SetParams(FPrintSettings_->Text());
    dacte.SetXML(GetMirelUtils().RemoveBOM(aXml));
    aOperacao(dacte);
}

void TqvtCTe::ImprimirDACTE(const std::string& XML, const std::string& ArquivoRtm, const std::string& Impressora)
{
    OperacaoImpressao<EqvtCTeException>("ImprimirDACTE", [&] {
        // Each operation reloads the settings first, so parameters from an earlier call do not
        // carry over.
        LoadConfiguracoesImpressao();
        // The printer is set after loading, because loading would clear it. An empty name adds no
        // line.
        if (!Impressora.empty())
            SetParametroImpressao("Impressora", Impressora);
        OperacaoDACTE(XML, ArquivoRtm, [](TqvtCTeDacte& dacte) { dacte.Imprimir(); });
    });
}

void TqvtCTe::VisualizarDACTE(const std::string& XML, const std::string& ArquivoRtm)
{
    OperacaoImpressao<EqvtCTeException>("VisualizarDACTE", [&] {
        LoadConfiguracoesImpressao();
        OperacaoDACTE(XML, ArquivoRtm, [](TqvtCTeDacte& dacte) { dacte.Visualizar(); });
    });
}

void TqvtCTe::PreverDACTE(const std::string& XML, const std::string& ArquivoRtm)
{
    OperacaoImpressao<EqvtCTeException>("PreverDACTE", [&] {
        LoadConfiguracoesImpressao();
        SetParametroImpressao("PreverDacte", "true");
        // Wrapped whole: a declaration of its own cannot stand inside the root.
        const std::string xml = "<root xmlns=\"" + GetURIEsquema() + "\">" +
                                SemDeclaracao(GetMirelUtils().RemoveBOM(XML)) + "</root>";
        OperacaoDACTE(xml, ArquivoRtm, [](TqvtCTeDacte& dacte) { dacte.Visualizar(); });
    });
}

void TqvtCTe::EditarModeloDACTE(const std::string& XML, const std::string& ArquivoRtm)
{
    OperacaoImpressao<EqvtCTeException>("EditarModeloDACTE", [&] {
        LoadConfiguracoesImpressao();
        OperacaoDACTE(XML, ArquivoRtm, [](TqvtCTeDacte& dacte) { dacte.Editar(); });
    });
}

void TqvtCTe::ExportarDACTEParaPDF(const std::string& XML, const std::string& ArquivoRtm, const std::string& FileName,
                                   int aFormataExportacao)
{
    OperacaoImpressao<EqvtCTeException>("ExportarDACTEParaPDF", [&] {
        // PrepararExportacao loads the settings itself and then adds the target file and format.
        PrepararExportacao(FileName, aFormataExportacao);
        OperacaoDACTE(XML, ArquivoRtm, [](TqvtCTeDacte& dacte) { dacte.Exportar(); });
    });
}

void TqvtCTe::ImprimirCCe(const std::string& aXmlCCe, const std::string& ArquivoRtm, const std::string& aImpressora)
{
    OperacaoImpressao<EqvtCTeCCeException>("ImprimirCCe", [&] {
        LoadConfiguracoesImpressao();
        if (!aImpressora.empty())
            SetParametroImpressao("Impressora", aImpressora);
        OperacaoCCe(aXmlCCe, ArquivoRtm, [](TqvtCTeEventos& eventos) { eventos.ImprimirCCe(); });
    });
}

void TqvtCTe::VisualizarCCe(const std::string& aXmlCCe, const std::string& ArquivoRtm)
{
    OperacaoImpressao<EqvtCTeCCeException>("VisualizarCCe", [&] {
        LoadConfiguracoesImpressao();
        OperacaoCCe(aXmlCCe, ArquivoRtm, [](TqvtCTeEventos& eventos) { eventos.VisualizarCCe(); });
    });
}

void TqvtCTe::EditarModeloCCe(const std::string& aXmlCCe, const std::string& ArquivoRtm)
{
    OperacaoImpressao<EqvtCTeCCeException>("EditarModeloCCe", [&] {
        LoadConfiguracoesImpressao();
        OperacaoCCe(aXmlCCe, ArquivoRtm, [](TqvtCTeEventos& eventos) { eventos.EditarModeloCCe(); });
    });
}

void TqvtCTe::ExportarCCe(const std::string& aXmlCCe, const std::string& ArquivoRtm, const std::string& FileName,
                          int aFormataExportacao)
{
    // Failures other than a layout mismatch reach the host as EqvtCTeException, as in the DACTE
    // export, rather than as EqvtCTeCCeException.
    OperacaoImpressao<EqvtCTeException>("ExportarCCe", [&] {
        PrepararExportacao(FileName, aFormataExportacao);
        OperacaoCCe(aXmlCCe, ArquivoRtm, [](TqvtCTeEventos& eventos) { eventos.ExportarCCe(); });
    });
}

} // namespace qvt
