// Printing of the correction letter through the report engine: the letter's
// event and answer become the report data (the print data object, section
// "DACTE" of the CC-e mapping file, with the corrections of the event's
// "CCe" section as its details), and the engine prints, previews, exports or
// opens the template.

#include "dataentry/qvtCTeXsdUtils.h"
#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXMLUtils.h"
#include "platform/db/Qvtserializer5.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"
#include "service/qvtCTeDacte.h"
#include "service/qvtCTeEventos.h"

#include <vector>

namespace qvt {

namespace {

// This section of the mapping file describes the letter's print data, which is loaded into
// FDados_.
constexpr const char* kSecaoImpressao = "DACTE";
// This section describes the corrections, loaded into FEvento_ as detail rows of the letter.
constexpr const char* kSecaoCorrecao = "CCe";

} // namespace

// Reads the parameter aNome from FParams_; an absent parameter comes back empty, which the callers
// treat as "not set".
std::string TqvtCTeEventos::ParametroCCe(const std::string& aNome)
{
    return GetMirelUtils().GetValueParam(FParams_, aNome);
}

TqvtMirelX& TqvtCTeEventos::ServidorRelatorios()
{
    // The main component's object carries the host's report programs.
    return FMirel_ ? *FMirel_ : GetMirel();
}

// Must run before PreencherDadosCCe: it replaces FDados_ and sets the template name that
// CheckParams and the print use.
void TqvtCTeEventos::CarregarParametrosCCe()
{
    IPrintSettings& settings = ServidorRelatorios().PrintSettings();
    const std::string copias = ParametroCCe("QtdeCopias");
    // An empty parameter leaves the engine's current copies, printer or target file untouched.
    if (!copias.empty())
        settings.SetCopies(static_cast<int>(StrToInt(copias)));
    const std::string impressora = ParametroCCe("Impressora");
    if (!impressora.empty())
        settings.SetPrinterName(impressora);
    const std::string salvarComo = ParametroCCe("SalvarComo");
    if (!salvarComo.empty())
        settings.SetSaveAs(salvarComo);
    // A missing or non-numeric parameter counts as 1; any value other than the PNG constant
    // selects PDF.
    settings.SetReportFormat(StrToIntDef(ParametroCCe("FormatoExportacao"), 1) == IPrintSettings::kFormatPng
                                 ? IPrintSettings::kFormatPng
                                 : IPrintSettings::kFormatPdf);
    FModeloRTMCCe_ = ParametroCCe("ModeloRTMCCe");
    settings.SetLogo(ParametroCCe("LogotipoEmitente"));

    // Every print starts from an empty data object.
    FDados_ = std::make_unique<TqvtXsdCTeDados>(nullptr);
    FDados_->SetConfigSection(kSecaoImpressao);
    const std::string mapeamento = ParametroCCe("MappingFileNameCCe");
    // The mapping file must exist before LoadConfig, which reads the section from it.
    if (mapeamento.empty() || !FileExists(mapeamento))
        throw EqvtCTeCCeException("MappingFileCCe não configurado ou arquivo inexistente.",
                                  LogFolder(GetDiretorioLogErro()));
    FDados_->SetMappingFileName(mapeamento);
    FDados_->LoadConfig();
    // This runs after LoadConfig because the XSD element name and XSD file come from the loaded
    // configuration.
    CheckParams();
}

// Every missing item is gathered, so a single exception reports all of them, one per line.
void TqvtCTeEventos::CheckParams()
{
    std::string erros;
    if (FModeloRTMCCe_.empty())
        erros += "Modelo RTM de CCe não configurado. Favor configurá-lo.\r\n";
    if (FDados_->XSDElementName().empty())
        erros += "XSDElementName não configurado.\r\n";
    if (FDados_->XsdFile().empty())
        erros += "XsdFile não configurado.\r\n";
    if (!erros.empty())
        throw EqvtCTeCCeException(erros, LogFolder(GetDiretorioLogErro()));
}

// Counts eventoCTe elements that have an infEvento child, in any namespace; XML that does not
// parse counts as zero events.
int TqvtCTeEventos::ContarEventosCCe() const
{
    try {
        TqvtXPath documento;
        documento.SetXMl(FXMLCCe_);
        if (!documento.SelectNodes("//*[local-name()=\"eventoCTe\"][*[local-name()=\"infEvento\"]]"))
            return 0;
        return documento.SelectedNodes().Length();
    } catch (const Exception&) {
        return 0;
    }
}

// FEvento_ reuses FDados_'s mapping file, so CarregarParametrosCCe must already have run.
void TqvtCTeEventos::CriarDatasetEventos()
{
    FEvento_->SetConfigSection(kSecaoCorrecao);
    FEvento_->SetMappingFileName(FDados_->MappingFileName());
    FEvento_->CreateXSDDataset();
    TQvtXSDClientDataSetCTe* correcao = FEvento_->DsPrincipal();
    TQvtXSDClientDataSetCTe* documento = FDados_->DsPrincipal();
    if (!correcao || !documento)
        throw EqvtCTeReportException("Datasets não foram gerados", LogFolder(GetDiretorioLogErro()));
    // The corrections hang on the current row of the letter.
    LigarComoDetalhe(*correcao, *documento);
    // The correction datasets join FDados_'s list, so they are sent as data sources too;
    // afterwards both objects hold them, which is why freeing them needs a fixed order.
    for (TQvtXSDClientDataSetCTe* dataSet : FEvento_->DataSetList())
        FDados_->DataSetList().Add(dataSet);

    TqvtXPath xml;
    xml.SetXMl(FXMLCCe_);
    // Only the first evCCeCTe found is loaded as the corrections.
    if (!xml.SelectSingleNode("//*[local-name()=\"evCCeCTe\"]"))
        throw EqvtCTeReportException("Não foi possível encontrar o XML do evento CCe no Xml Destinatário",
                                     LogFolder(GetDiretorioLogErro()));
    FEvento_->LoadFromXMLContent(xml.SelectedNode().Xml());
}

void TqvtCTeEventos::PreencherDadosCCe()
{
    const int eventos = ContarEventosCCe();
    if (eventos == 0)
        throw EqvtCTeReportException("XML para impressão do Dacte está vazio, ou não é um XML válido para impressão",
                                     LogFolder(GetDiretorioLogErro()));
    // The whole XML is loaded once: every event of it shares the letter's data.
    FDados_->LoadFromXMLContent(FXMLCCe_.find("<nProt>") != std::string::npos ? FXMLCCe_ : std::string());
    CriarDatasetEventos();
    // In debug mode the same data XML is written once per counted event, as XmlDados0.xml,
    // XmlDados1.xml and so on, in the error-log folder.
    if (SameText(ParametroCCe("DebugMode"), "true"))
        for (int i = 0; i < eventos; ++i)
            GetMirelUtils().SaveToFile(ReformatXml(FDados_->AsXML()),
                                       IncludeTrailingPathDelimiter(GetDiretorioLogErro()) + "XmlDados" +
                                           std::to_string(i) + ".xml");

    IPrintSettings& settings = ServidorRelatorios().PrintSettings();
    settings.SetRTMFile(GetFileModeloRTMCCe());
    std::vector<TDataSource*> fontes;
    // The list also includes the correction datasets added by CriarDatasetEventos.
    for (TQvtXSDClientDataSetCTe* dataSet : FDados_->DataSetList())
        fontes.push_back(dataSet->DataSource());
    settings.SetDataSources(Qvtserializer5::SerializeTDataSourceList(fontes));
}

// E is the exception type that wraps library errors, and aListaPrimeiro selects which holder frees
// its datasets first.
template <class E, class Relatorio>
void TqvtCTeEventos::ImprimirCCeCom(Relatorio&& aRelatorio, bool aListaPrimeiro)
{
    const auto liberar = [&] {
        // Each dataset once: one freed through its owner leaves the other list.
        if (aListaPrimeiro) {
            if (FDados_)
                FDados_->LiberarDataSets();
            FEvento_.reset();
        } else {
            FEvento_.reset();
            if (FDados_)
                FDados_->LiberarDataSets();
        }
    };
    // The inner catch frees the datasets on any failure and rethrows. The outer catch turns each
    // library Exception, including one raised while freeing, into E with the error-log folder;
    // other throws pass through unchanged.
    try {
        try {
            // Each print starts with a new event object, which liberar drops again.
            FEvento_ = std::make_unique<TqvtXSDDatasetCTe>(nullptr);
            CarregarParametrosCCe();
            PreencherDadosCCe();
            aRelatorio(ServidorRelatorios());
        } catch (...) {
            liberar();
            throw;
        }
        liberar();
    } catch (const Exception& e) {
        throw E(e.Message(), LogFolder(GetDiretorioLogErro()));
    }
}

void TqvtCTeEventos::ImprimirCCe()
{
    ImprimirCCeCom<EqvtCTeCCeException>([](TqvtMirelX& mirel) { mirel.PrintReport(); }, false);
}

void TqvtCTeEventos::VisualizarCCe()
{
    ImprimirCCeCom<EqvtCTeException>([](TqvtMirelX& mirel) { mirel.PreviewReport(); }, false);
}

void TqvtCTeEventos::ExportarCCe()
{
    // An export names its own file: one left unnamed would overwrite the
    // file of an earlier export.
    if (Trim(ParametroCCe("SalvarComo")).empty())
        throw EqvtCTeCheckParams("Arquivo de destino da exportação não informado: configure o parâmetro SalvarComo.");
    ImprimirCCeCom<EqvtCTeException>([](TqvtMirelX& mirel) { mirel.ExportReport(); }, false);
}

void TqvtCTeEventos::EditarModeloCCe()
{
    // Editing frees FDados_'s list before FEvento_, the reverse of the other actions.
    ImprimirCCeCom<EqvtCTeCCeException>([](TqvtMirelX& mirel) { mirel.EditReport(); }, true);
}

} // namespace qvt
