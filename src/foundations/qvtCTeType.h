#pragma once
// Enumerations and handler types shared by the CT-e components, and the
// certificate-name list that tells its owner when its whole text is replaced.

#include "platform/rtl/StringList.h"

#include <functional>
#include <string>

namespace qvt {

/// Production or homologation (test) environment.
enum TAmbienteKind { akProducao, akHomologacao };

/// Kind of a file; kept for hosts, no operation of the library takes it.
enum TqvtFileKind { fkXML, fkTXT, fkTX2, fkCOB, fkREC, fkUnknown };

/// Where the signing certificate is kept.
enum TCertificadoKind { ckMemory, ckLocalMachine, ckFile, ckActiveDiretory, ckSmartCard };

/// Kind of CT-e event.
enum TEventoKind {
    ekEPEC,
    ekCCe,
    ekMultiModal,
    ekDesacordo,
    ekComprovanteEntrega,
    ekCancelamentoComprovanteEntrega
};

/// DF-e distribution query from the last NSU or for one NSU.
enum TNSUKind { nkUltimo, nkEspecifico };

/// Certificate check: the handler may replace the certificate name.
using TOnCheckCertificateEventCTe = std::function<void(std::string& certificateName)>;
/// The whole text of a list was replaced by `aText`.
using TOnSetTextEvent = std::function<void(const std::string& aText)>;

/// String list holding the certificate name: tells its owner each time its
/// whole text is replaced (Text assigned or loaded), so the owner can re-check
/// the certificate. Adding, deleting or changing single lines stays silent.
class TqvtCertStringCTe : public TStringList {
public:
    virtual void SetOnSetText(TOnSetTextEvent value) { fOnSetText_ = std::move(value); }
    virtual TOnSetTextEvent GetOnSetText() const { return fOnSetText_; }

    /// Splits the text into lines as the base list does, then fires OnSetText with it.
    void SetText(const std::string& text) override;

protected:
    /// Calls OnSetText with aText when a handler is bound.
    virtual void DoOnSetText(const std::string& aText);

private:
    TOnSetTextEvent fOnSetText_;
};

} // namespace qvt
