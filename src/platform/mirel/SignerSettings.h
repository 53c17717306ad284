#pragma once
// The signer's settings of the automation server: which certificate signs
// (store kind, name, file, password, PIN) and which element of a document is
// signed. A plain settings object: the component writes it before each use,
// the server reads it at the moment of each operation.

#include <string>

namespace qvt {

/// Where the signing certificate is kept; the ordinals are those the component pushes.
enum class TCertificateStoreKind : int {
    /// The process's in-memory store, filled by the host (TCertificateMemoryStore).
    Memory = 0,
    /// The per-machine folder store (MachineStoreFolder()).
    LocalMachine = 1,
    /// A PKCS#12 file (CertificatePath()) or, without a path, the per-user folder store.
    File = 2,
    /// A directory service store: it cannot exist here; using it fails with a clear message.
    ActiveDirectory = 3,
    /// A smart card: no PKCS#11 module is supported here; using it fails with a clear message.
    SmartCard = 4,
};

class ISignerSettings {
public:
    /// Certificate name: its subject CN, its whole subject line, or its file name without extension.
    const std::string& CertificateName() const { return certificateName_; }
    void SetCertificateName(const std::string& value) { certificateName_ = value; }
    /// Store kind as its ordinal (0..4); see TCertificateStoreKind.
    int CertificateType() const { return static_cast<int>(certificateType_); }
    /// Takes any ordinal; one outside 0..4 fails when the certificate is used, not here.
    void SetCertificateType(int value) { certificateType_ = static_cast<TCertificateStoreKind>(value); }
    TCertificateStoreKind StoreKind() const { return certificateType_; }
    /// PKCS#12 (or PEM/DER certificate) file for the File kind; a configured path (MapPath rules).
    const std::string& CertificatePath() const { return certificatePath_; }
    void SetCertificatePath(const std::string& value) { certificatePath_ = value; }
    /// Password of the PKCS#12 files. Never logged, never put into a message.
    const std::string& CertificatePassword() const { return certificatePassword_; }
    void SetCertificatePassword(const std::string& value) { certificatePassword_ = value; }
    /// PIN of a certificate device; used as the PKCS#12 password when CertificatePassword is empty.
    const std::string& Pincode() const { return pincode_; }
    void SetPincode(const std::string& value) { pincode_ = value; }
    /// Name of the element to sign ("infCte"); empty signs the element whose Id is given.
    const std::string& XmlElement() const { return xmlElement_; }
    void SetXmlElement(const std::string& value) { xmlElement_ = value; }
    /// Kept for the host: the signer always applies the enveloped-signature and C14N transforms.
    int AllowedTransformations() const { return allowedTransformations_; }
    void SetAllowedTransformations(int value) { allowedTransformations_ = value; }
    /// Kept for the host: the signer signs exactly the element named by XmlElement or the Id.
    const std::string& AllowedElementsFile() const { return allowedElementsFile_; }
    void SetAllowedElementsFile(const std::string& value) { allowedElementsFile_ = value; }
    /// Per-user folder store; empty means $XDG_DATA_HOME/qvtcte/certs/ (or ~/.local/share/qvtcte/certs/).
    const std::string& UserStoreFolder() const { return userStoreFolder_; }
    void SetUserStoreFolder(const std::string& value) { userStoreFolder_ = value; }
    /// Per-machine folder store; empty means /etc/qvtcte/certs/.
    const std::string& MachineStoreFolder() const { return machineStoreFolder_; }
    void SetMachineStoreFolder(const std::string& value) { machineStoreFolder_ = value; }

    /// The password to open PKCS#12 files with: CertificatePassword, else Pincode.
    const std::string& EffectivePassword() const
    {
        return certificatePassword_.empty() ? pincode_ : certificatePassword_;
    }
    /// UserStoreFolder() or its default, with a trailing "/".
    std::string ResolvedUserStoreFolder() const;
    /// MachineStoreFolder() or its default, with a trailing "/".
    std::string ResolvedMachineStoreFolder() const;

private:
    std::string certificateName_;
    TCertificateStoreKind certificateType_ = TCertificateStoreKind::File;
    std::string certificatePath_;
    std::string certificatePassword_;
    std::string pincode_;
    std::string xmlElement_;
    int allowedTransformations_ = 0;
    std::string allowedElementsFile_;
    std::string userStoreFolder_;
    std::string machineStoreFolder_;
};

} // namespace qvt
