/*
 * Runs the DACTE print operations over a report engine whose shared print settings hold the XML
 * and the parameters. Each operation goes through Executar: LoadParams copies the name=value
 * parameters into the print settings and rebuilds the data object for the manual version, empty
 * modal datasets are created, PopulaDataSet fills the report data, and then the engine call runs.
 * ClearDataSet and LiberaDatasetsModais run on success and on failure alike, so one operation's
 * datasets never reach the next.
 */
#include "service/qvtCTeDacte.h"

#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"

namespace qvt {

TqvtCTeDacte::TqvtCTeDacte(TqvtMirelX* aMirel, TqvtMirelUtils* aUtils)
    : TComponent(nullptr), FMirel(aMirel), FUtils(aUtils)
{
    FDados_ = std::make_unique<TqvtXsdCTeDados>(nullptr);
    // Set only here: later operations change the copies only when QtdeCopias is given, so
    // otherwise an earlier value stays.
    FMirel->PrintSettings().SetCopies(1);
    // Replaces the data object just created with one that has the dataset hook and the default
    // phrases.
    SetVersaoManual(vm300);
}

TqvtCTeDacte::~TqvtCTeDacte()
{
    // The modal data objects only live inside an operation; the data object
    // frees whatever datasets its list still holds.
    LiberaDatasetsModais();
    FDados_.reset();
}

// --- properties -----------------------------------------------------------------------

void TqvtCTeDacte::SetVersaoManual(TVersaoManualCTe Value)
{
    FVersaoManual_ = Value;
    // The old data object is freed first, so its datasets and phrases never carry into the new
    // version.
    FDados_.reset();
    if (Value == vm100)
        return; // no data object until the next operation reads its version
    FDados_ = std::make_unique<TqvtXsdCTeDados>(nullptr);
    // The hook captures this; the data object is held by this printer's FDados_, so the hook is
    // not called after the printer is gone.
    FDados_->SetOnBeforeCreateNewDataSet([this](TQvtXSDClientDataSetCTe* aDataSet) { BeforeCreateNewDataSet(aDataSet); });
    FDados_->SetFraseHomologacao(kFraseHomologacaoPadrao);
    FDados_->SetFraseContingencia(kFraseContingenciaPadrao);
}

std::string TqvtCTeDacte::XML() const { return FMirel->PrintSettings().XML(); }
void TqvtCTeDacte::SetXML(const std::string& Value) { FMirel->PrintSettings().SetXML(Value); }
std::string TqvtCTeDacte::Params() const { return FMirel->PrintSettings().Params(); }
void TqvtCTeDacte::SetParams(const std::string& Value) { FMirel->PrintSettings().SetParams(Value); }

const std::vector<std::string>& TqvtCTeDacte::Transbordamentos() const { return FMirel->ReportOverflows(); }
const std::vector<std::string>& TqvtCTeDacte::Sobreposicoes() const { return FMirel->ReportOverlaps(); }

std::string TqvtCTeDacte::Parametro(const std::string& aNome) const
{
    // Reads the current parameter text on each call, so a SetParams made between calls takes
    // effect at once.
    return FUtils->GetValueParam(FMirel->PrintSettings().Params(), aNome);
}

// --- the operations -----------------------------------------------------------------------

template <class Chamada>
void TqvtCTeDacte::Executar(Chamada&& aChamada)
{
    // The inner handler frees the datasets and rethrows. The outer one turns any Exception,
    // whether raised by a step or by the cleanup, into EqvtCTeException with the same message.
    // Other exception types pass through unchanged.
    try {
        try {
            // LoadParams comes first because it replaces the data object, so the modal datasets
            // and the report data are built on the fresh one.
            LoadParams();
            CriarDatasetsModaisVazios();
            PopulaDataSet();
            aChamada();
        } catch (...) {
            ClearDataSet();
            LiberaDatasetsModais();
            throw;
        }
        ClearDataSet();
        LiberaDatasetsModais();
    } catch (const Exception& e) {
        throw EqvtCTeException(e.Message(), LogFolder(fDiretorioLogErro_));
    }
}

void TqvtCTeDacte::Imprimir()
{
    Executar([this] { FMirel->PrintReport(); });
}

void TqvtCTeDacte::Visualizar()
{
    Executar([this] { FMirel->PreviewReport(); });
}

void TqvtCTeDacte::Editar()
{
    Executar([this] { FMirel->EditReport(); });
}

void TqvtCTeDacte::Exportar()
{
    // The export target persists in the print settings; an export that names
    // none would overwrite whatever an earlier export wrote.
    if (Trim(Parametro("SalvarComo")).empty())
        throw EqvtCTeCheckParams("Arquivo de destino da exportação não informado: configure o parâmetro SalvarComo.");
    Executar([this] { FMirel->ExportReport(); });
}

// --- parameters ------------------------------------------------------------------------------

void TqvtCTeDacte::LoadParams()
{
    IPrintSettings& settings = FMirel->PrintSettings();
    const std::string copias = Parametro("QtdeCopias");
    if (!copias.empty())
        settings.SetCopies(static_cast<int>(StrToInt(copias)));
    const std::string impressora = Parametro("Impressora");
    if (!impressora.empty())
        settings.SetPrinterName(impressora);
    const std::string salvarComo = Parametro("SalvarComo");
    if (!salvarComo.empty())
        settings.SetSaveAs(salvarComo);
    // An empty or non-numeric FormatoExportacao is read as 1; any number other than kFormatPng
    // selects PDF.
    settings.SetReportFormat(StrToIntDef(Parametro("FormatoExportacao"), 1) == IPrintSettings::kFormatPng
                                 ? IPrintSettings::kFormatPng
                                 : IPrintSettings::kFormatPdf);
    fModeloRetrato_ = Parametro("ModeloRetrato");
    fModeloPaisagem_ = Parametro("ModeloPaisagem");
    settings.SetLogo(Parametro("LogotipoEmitente"));

    // A new version means a fresh data object: every operation starts empty.
    SetVersaoManual(TqvtCTEUtils::StrToVersaoManual(Parametro("VersaoManual")));

    // The comparison ignores case. When it is true, a non-blank phrase parameter is replaced by
    // the preview text, while a blank one keeps the default phrase set by SetVersaoManual.
    const bool previsao = SameText(Parametro("PreverDacte"), "true");
    const std::string contingencia = Parametro("FraseContingencia");
    if (!Trim(contingencia).empty())
        FDados_->SetFraseContingencia(previsao ? "PREVISÃO DE DACTE" : contingencia);
    const std::string homologacao = Parametro("FraseHomologacao");
    if (!Trim(homologacao).empty())
        FDados_->SetFraseHomologacao(previsao ? "PREVISÃO DACTE" : homologacao);

    // The section and the file name must be set before LoadConfig reads them.
    FDados_->SetConfigSection("DACTE");
    FDados_->SetMappingFileName(Parametro("MappingFileName"));

    // The QR text is set per document while the documents are loaded: the
    // first one of the print XML was once given to every DACTE of a batch.

    if (FDados_->MappingFileName().empty())
        throw EqvtCTeCheckParams("MappingFile não configurado ou arquivo inexistente.");
    FDados_->LoadConfig();
    // Runs after LoadConfig, so the XSD settings it checks are the ones just loaded.
    CheckParams();
}

void TqvtCTeDacte::CheckParams()
{
    // Each missing setting adds one CR LF line: with no templates and no XsdFile, the message has
    // two lines.
    std::string erros;
    if (fModeloRetrato_.empty() && fModeloPaisagem_.empty())
        erros += "Modelos paisagem e retrato não configurados. Favor configurar ao menos um dos dois.\r\n";
    if (FDados_->XSDElementName().empty())
        erros += "XSDElementName não configurado.\r\n";
    if (FDados_->XsdFile().empty())
        erros += "XsdFile não configurado.\r\n";
    if (!erros.empty())
        throw EqvtCTeCheckParams(erros);
}

std::string TqvtCTeDacte::GetFileModelo()
{
    // Any tpImp other than "2", including none, picks portrait; the result is empty when only the
    // landscape template is configured.
    return GetValueTag("tpImp", XML()) == "2" ? fModeloPaisagem_ : fModeloRetrato_;
}

// --- clearing ------------------------------------------------------------------------------------

void TqvtCTeDacte::ClearDataSet()
{
    // FDados_ is null at vm100, hence the check.
    if (FDados_) {
        FDados_->DataSetList().Clear();
        FDados_->LiberarDataSets();
    }
    // These point into the datasets just freed; clearing them means no later step reaches freed
    // memory through them.
    FinfQCalc = FidDocAntPap = FDCL = FDCLContinuacao = FDocOrig = nullptr;
}

void TqvtCTeDacte::CriarDatasetsModaisVazios()
{
    FModalRodo = std::make_unique<TqvtXSDDatasetCTe>(nullptr);
    FModalAereo = std::make_unique<TqvtXSDDatasetCTe>(nullptr);
    FModalAquav = std::make_unique<TqvtXSDDatasetCTe>(nullptr);
    FModalFerrov = std::make_unique<TqvtXSDDatasetCTe>(nullptr);
    FModalDuto = std::make_unique<TqvtXSDDatasetCTe>(nullptr);
    // The multimodal dataset exists only from vm200 on; below that, FModalMulti stays null after
    // the previous cleanup.
    if (FVersaoManual_ >= vm200)
        FModalMulti = std::make_unique<TqvtXSDDatasetCTe>(nullptr);
}

void TqvtCTeDacte::LiberaDatasetsModais()
{
    // Resetting an empty pointer does nothing, so the destructor's call after an operation's
    // cleanup frees nothing twice.
    FModalRodo.reset();
    FModalAereo.reset();
    FModalAquav.reset();
    FModalFerrov.reset();
    FModalDuto.reset();
    FModalMulti.reset();
}

} // namespace qvt
