#pragma once
// TqvtCTeDacte: prints the DACTE, the printed companion of a CT-e. It takes
// the XML of one or more CT-e documents and the print parameters (name=value
// lines), both kept in the automation server's print settings, turns the XML
// into report datasets and has the report engine print, preview, export or
// open the template for editing.
//
// One operation: the parameters are read, the key of every CT-e checked (44
// digits with the right check digit, the key its protocol names; else
// nothing prints), the CT-e documents loaded into the data object
// (configured from the mapping file's "DACTE" section) and the report
// datasets derived from it (documents list with its continuation, cargo
// totals, one dataset tree per modal, the contingency barcode, the title of
// the protocol box and the verdict of a CT-e that is not authorised), the
// line-break marker of the observations turned into CR LF; then the
// template and the serialised datasets go to the print settings and the
// report call is made. Whatever happens, every dataset of the operation is
// freed before the operation returns, and any failure reaches the caller as
// EqvtCTeException with the inner message.
//
// Kept on purpose: a setting an operation leaves unwritten (printer name,
// copies) keeps the value an earlier operation gave it, since the print
// settings belong to the automation server object and outlive the operation.
// Changed on purpose: an export needs its own SalvarComo parameter (else
// EqvtCTeCheckParams), so an export never overwrites an earlier export's
// file; debug files ("XmlDados<i>.xml") go to DiretorioLogErro (the start-up
// folder when it is empty), never to the process's current folder.

#include "dataentry/qvtXsdDatasetCTe.h"
#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/Component.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace qvt {

class TqvtMirelX;
class TqvtMirelUtils;
class TDataSet;

/// The print XML or its content is unusable.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeReportException, EqvtCTeException)
/// Turning the line-break marker into line breaks failed.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeQuebraDeLinhaException, EqvtCTeException)

/// The data object of one print operation (DACTE or correction letter): a
/// schema-built dataset component with the three texts the report shows.
class TqvtXsdCTeDados : public TqvtXSDDatasetCTe {
public:
    explicit TqvtXsdCTeDados(TComponent* owner) : TqvtXSDDatasetCTe(owner) {}
    std::string ClassName() const override { return "TqvtXsdCTeDados"; }

    /// Text of the QR-code element of the CT-e being loaded, copied into the
    /// qrCodCTe field of its document record when the record is inserted.
    const std::string& QrCodCTe() const { return fQrCodCTe_; }
    void SetQrCodCTe(const std::string& Value) { fQrCodCTe_ = Value; }
    /// Contingency phrase printed on the DACTE.
    const std::string& FraseContingencia() const { return fFraseContingencia_; }
    void SetFraseContingencia(const std::string& Value) { fFraseContingencia_ = Value; }
    /// Homologation (test environment) phrase printed on the DACTE.
    const std::string& FraseHomologacao() const { return fFraseHomologacao_; }
    void SetFraseHomologacao(const std::string& Value) { fFraseHomologacao_ = Value; }

    /// Frees every dataset and forgets the built tree (its settings stay),
    /// so nothing of an operation's data outlives it.
    void LiberarDataSets() { Reset(); }

private:
    std::string fQrCodCTe_;
    std::string fFraseContingencia_;
    std::string fFraseHomologacao_;
};

class TqvtCTeDacte : public TComponent {
public:
    /// Phrases a new data object starts with.
    static constexpr const char* kFraseHomologacaoPadrao = "SEM VALOR FISCAL";
    static constexpr const char* kFraseContingenciaPadrao =
        "DACTE em Contingência - impresso em decorrência de problemas técnicos";

    /// aMirel and aUtils belong to the caller and must outlive the printer.
    TqvtCTeDacte(TqvtMirelX* aMirel, TqvtMirelUtils* aUtils);
    ~TqvtCTeDacte() override;
    std::string ClassName() const override { return "TqvtCTeDacte"; }

    // --- the four operations (write Params, then XML, then call) -------------------
    /// Prints through the print client.
    void Imprimir();
    /// Shows the report in the host's viewer.
    void Visualizar();
    /// Opens the template in the host's editor.
    void Editar();
    /// Writes the report to the SalvarComo parameter in the chosen format;
    /// without SalvarComo raises EqvtCTeCheckParams before anything is done.
    void Exportar();

    // --- properties --------------------------------------------------------------------
    TVersaoManualCTe VersaoManual() { return GetVersaoManual(); }
    /// Stores the version and replaces the data object by a fresh one
    /// (none for vm100) with the default phrases.
    virtual void SetVersaoManual(TVersaoManualCTe Value);
    /// The data object; null only at vm100.
    TqvtXsdCTeDados* Dados() const { return FDados_.get(); }
    /// Takes the object and frees the one held before.
    void SetDados(std::unique_ptr<TqvtXsdCTeDados> Value) { FDados_ = std::move(Value); }
    /// The print XML, kept in the automation server's print settings.
    std::string XML() const;
    void SetXML(const std::string& Value);
    /// The print parameters, kept in the automation server's print settings.
    std::string Params() const;
    void SetParams(const std::string& Value);
    /// What did not fit its box in the report of the last print, preview or
    /// export (one line per text or table, "Página n: ..."); none when every
    /// value reached the page.
    const std::vector<std::string>& Transbordamentos() const;
    /// The texts of the last print, preview or export that another text, a
    /// rule or a barcode is drawn on (one line each, "Página n: ..."); none
    /// when every text stands clear.
    const std::vector<std::string>& Sobreposicoes() const;
    /// Log folder of the exceptions this printer raises, and folder of the debug files.
    const std::string& DiretorioLogErro() const { return fDiretorioLogErro_; }
    void SetDiretorioLogErro(const std::string& Value) { fDiretorioLogErro_ = Value; }

protected:
    virtual TVersaoManualCTe GetVersaoManual() { return FVersaoManual_; }
    /// The template for the print XML: landscape when its tpImp is "2", else portrait.
    virtual std::string GetFileModelo();
    /// The data object's hook, called when a schema dataset is complete.
    virtual void BeforeCreateNewDataSet(TQvtXSDClientDataSetCTe* aDataSet);
    /// Before-post hook of the document dataset: the phrases and the QR text.
    virtual void CteProcBeforePost(TDataSet& aDataSet);
    /// Collects the missing settings into one EqvtCTeCheckParams.
    virtual void CheckParams();
    /// Splits aDataSet: it keeps its first aLimite rows per document, and
    /// aDataSet's name + "Continuacao" gets the rest.
    virtual void CriarDsContinuacao(TQvtXSDClientDataSetCTe* aDataSet, int aLimite);
    /// The "DocumentosOriginarios" list and its continuation.
    virtual void CriarDsDocumentosOriginarios(int aLimite);
    /// Insurance continuation (layouts before 3.00).
    virtual void CriarDsSegContinuacao();
    /// "DCLContinuacao" (layout 1.03).
    virtual void ParticionaDCL();
    /// One dataset tree per modal, linked to the document and filled.
    virtual void CriarDatasetsModais();
    /// Rewraps a contingency batch or an event for printing; no operation calls it.
    virtual void ChecarModoContingencia();
    /// The FS-DA additional barcode of the current document.
    virtual void GerarCodigoBarrasAdicModoContingenciaFSDA();
    /// The cargo totals ("InfQCalc"), and the quantities no cargo slot of the
    /// DACTE shows, one row each ("InfQOutras").
    virtual void CriarDSInfQCalc();

    /// Fills the report data and hands template and data to the print settings.
    void PopulaDataSet();
    /// Adds a handle field to aDataSet: "HANDLE" of its own rows, or with
    /// aMaster "XSDDS_ID_" + the master's name, linking aDataSet to it.
    void CriarHandleField(TQvtXSDClientDataSetCTe* aDataSet, TQvtXSDClientDataSetCTe* aMaster = nullptr);
    std::string GetUFCodigoBarrasAdicional(TQvtXSDClientDataSetCTe* aDataSet);
    std::string GetCNPJCodigoBarrasAdicional(TQvtXSDClientDataSetCTe* aDataSet);
    void TrataQuebraDeLinha();

    TqvtMirelX* FMirel;
    TqvtMirelUtils* FUtils;
    TQvtXSDClientDataSetCTe* FinfQCalc = nullptr;
    TQvtXSDClientDataSetCTe* FidDocAntPap = nullptr;
    TQvtXSDClientDataSetCTe* FDCL = nullptr;
    TQvtXSDClientDataSetCTe* FDCLContinuacao = nullptr;
    TQvtXSDClientDataSetCTe* FDocOrig = nullptr;
    std::unique_ptr<TqvtXSDDatasetCTe> FModalRodo, FModalAereo, FModalAquav, FModalFerrov, FModalDuto, FModalMulti;

private:
    template <class Chamada>
    void Executar(Chamada&& aChamada);
    void LoadParams();
    void ClearDataSet();
    void LiberaDatasetsModais();
    void CriarDatasetsModaisVazios();
    std::string Parametro(const std::string& aNome) const;
    TQvtXSDClientDataSetCTe* DocumentoPrincipal() const;
    std::string PastaDebug() const;

    std::unique_ptr<TqvtXsdCTeDados> FDados_;
    TVersaoManualCTe FVersaoManual_ = vm300;
    std::string fModeloPaisagem_;
    std::string fModeloRetrato_;
    std::string fDiretorioLogErro_;
};

} // namespace qvt
