#pragma once
// TDacteSettings: the host's print settings of the DACTE and of the
// correction letter, kept by the main component (published as DacteSettings),
// read from and written to the configuration's "DACTE" section. It resolves a
// template or logo name to a file inside the component's templates folder.

#include "platform/mirel/qvtMirelUtils.h"

#include <memory>
#include <string>

namespace qvt {

class TqvtCustomCTe;

class TDacteSettings {
public:
    /// aQvtCTe gives the templates folder; it is not owned and may be null
    /// (GetParams then raises).
    explicit TDacteSettings(TqvtCustomCTe* aQvtCTe);
    virtual ~TDacteSettings();
    TDacteSettings(const TDacteSettings&) = delete;
    TDacteSettings& operator=(const TDacteSettings&) = delete;

    const std::string& ModeloRetrato() const { return FModeloRetrato_; }
    void SetModeloRetrato(const std::string& value) { FModeloRetrato_ = value; }
    const std::string& ModeloRTMCCe() const { return FModeloRTMCCe_; }
    void SetModeloRTMCCe(const std::string& value) { FModeloRTMCCe_ = value; }
    const std::string& ModeloPaisagem() const { return fModeloPaisagem_; }
    void SetModeloPaisagem(const std::string& value) { fModeloPaisagem_ = value; }
    int QtdeCopias() const { return FQtdeCopias_; }
    void SetQtdeCopias(int value) { FQtdeCopias_ = value; }
    const std::string& LogotipoEmitente() const { return FLogotipoEmitente_; }
    void SetLogotipoEmitente(const std::string& value) { FLogotipoEmitente_ = value; }
    const std::string& FraseHomologacao() const { return FFraseHomologacao_; }
    void SetFraseHomologacao(const std::string& value) { FFraseHomologacao_ = value; }
    const std::string& FraseContingencia() const { return FFraseContingencia_; }
    void SetFraseContingencia(const std::string& value) { FFraseContingencia_ = value; }
    /// Line-break marker of the observation texts.
    const std::string& LineDelimiter() const { return fLineDelimiter_; }
    void SetLineDelimiter(const std::string& value) { fLineDelimiter_ = value; }
    /// The owning component's layout version text, such as "3.00".
    const std::string& VersaoManual() const { return FVersaoManual_; }
    void SetVersaoManual(const std::string& value) { FVersaoManual_ = value; }

    /// The file aArquivo of kind aTipoArquivo: unchanged when empty or an
    /// existing file; else the file in the templates folder's "cce\Impressao"
    /// (kind exactly "ModeloRTMCCe") or "<VersaoManual>\Dacte" subfolder.
    /// Raises EqvtCTeException "Arquivo de %s não encontrado: "%s"" otherwise.
    virtual std::string ObterNomeCompletoArquivoDACTE(const std::string& aTipoArquivo, const std::string& aArquivo);
    /// The settings as name=value lines, each ended by CR LF, with the
    /// templates and the logo resolved.
    std::string GetParams();

private:
    TqvtMirelUtils& Utils();

    TqvtCustomCTe* FqvtCTe_;
    std::string FLogotipoEmitente_;
    std::string FModeloRetrato_ = "retrato.rtm";
    std::string FModeloRTMCCe_ = "modeloCCe.rtm";
    std::string fModeloPaisagem_ = "paisagem.rtm";
    int FQtdeCopias_ = 1;
    std::string FFraseHomologacao_ = "SEM VALOR FISCAL";
    std::string FFraseContingencia_ = "DACTE em Contingência - impresso em decorrência de problemas técnicos";
    std::string FVersaoManual_;
    std::unique_ptr<TqvtMirelUtils> fUtils_;
    std::string fLineDelimiter_;
};

} // namespace qvt
