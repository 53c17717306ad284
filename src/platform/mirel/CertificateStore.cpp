/*
 * Loads X.509 certificates, with their private keys when present, from PKCS#12, PEM or DER bytes
 * into immutable TCertificate objects that own the OpenSSL objects, and keeps them in three kinds
 * of store. LoadCertificateBytes tries PKCS#12 first, then PEM, then DER. LoadCertificateFile
 * checks and reads a bounded regular file and passes its bytes on. The in-memory store is one
 * mutex-guarded instance per process whose generation counter moves on each change. A folder store
 * rereads its folder on every call and caches nothing. TCertificateStores picks the store from the
 * signer settings, rejects unsupported kinds first, and reports each failure as an EOleException.
 */
#include "platform/mirel/CertificateStore.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "platform/mirel/ClientIdentity.h"
#include "platform/mirel/MirelCrypto.h"
#include "platform/mirel/MirelException.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"

namespace qvt {

namespace {

// Deleters that let unique_ptr free a BIO or PKCS12 with OpenSSL's own functions on every way out,
// throws included.
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct P12Free { void operator()(PKCS12* p) const { PKCS12_free(p); } };
using BioPtr = std::unique_ptr<BIO, BioFree>;
using P12Ptr = std::unique_ptr<PKCS12, P12Free>;

// Converts a certificate time, which is UTC, to a local TDateTime: the ASN.1 time becomes
// broken-down UTC, timegm gives seconds since the epoch, and localtime_r gives the local fields. A
// null or unparsable time gives 0.
TDateTime ToLocalDateTime(const ASN1_TIME* time)
{
    std::tm utc{};
    if (!time || ASN1_TIME_to_tm(time, &utc) != 1)
        return 0;
    const std::time_t seconds = timegm(&utc);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm counts years from 1900 and months from 0, so both are shifted before encoding;
    // milliseconds are always 0.
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, 0);
}

// Renders a name as one RFC 2253 line through a memory BIO, which owns the text until it is copied
// on return.
std::string NameLine(const X509_NAME* name)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Clearing ASN1_STRFLGS_ESC_MSB keeps bytes above 0x7F as written, so UTF-8 names stay
    // readable instead of being escaped.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Returns the first CN entry of the name as UTF-8 (the search starts after index -1), or "" when
// there is none or it cannot be converted.
std::string CommonName(const X509_NAME* name)
{
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return "";
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the output, which is copied into the string and then released
    // with OPENSSL_free.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return "";
    std::string result(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return result;
}

// The file name without its folder and last extension: "/x/certs/Ana.p12" gives "Ana". It is used
// to match and to name folder entries.
std::string FileStem(const std::string& path)
{
    return std::filesystem::path(path).stem().string();
}

// Tests the name against the six extensions a folder store reads, using EndsText; files with any
// other ending are skipped.
bool IsCertificateFileName(const std::string& name)
{
    static const char* const extensions[] = {".p12", ".pfx", ".cer", ".crt", ".pem", ".der"};
    return std::any_of(std::begin(extensions), std::end(extensions),
                       [&](const char* ext) { return EndsText(ext, name); });
}

// A PKCS#12 without a key hands its certificate back among the "CA" ones; a
// key whose certificate carries no local key id is matched by the key itself.
X509* PickLeaf(X509* cert, EVP_PKEY* key, STACK_OF(X509)* others)
{
    // If PKCS12_parse already paired a certificate with the key, or there is no extra list to
    // search, the result is settled at once.
    if (cert || !others)
        return cert;
    for (int i = 0; i < sk_X509_num(others); ++i) {
        X509* candidate = sk_X509_value(others, i);
        // Without a key, the first extra certificate is taken; with a key, only a certificate the
        // key belongs to is taken.
        if (!key || X509_check_private_key(candidate, key) == 1) {
            // Deleting it from the stack hands it to the caller, so the later sk_X509_pop_free of
            // the rest does not free it.
            sk_X509_delete(others, i);
            return candidate;
        }
    }
    // No candidate fits, so the caller frees the key and raises "Nenhum certificado".
    return nullptr;
}

// Opens a parsed PKCS#12: checks the password by its MAC, extracts the key, certificate and extra
// certificates, picks the leaf and wraps it with the key in a TCertificate. The what argument
// names the file in messages; source becomes the certificate's Source().
TCertificatePtr ReadPkcs12(PKCS12* p12, const std::string& password, const std::string& source,
                           const std::string& what)
{
    // The MAC check tells a wrong password apart from a damaged or unsupported file.
    const bool macOk = PKCS12_mac_present(p12)
                           ? PKCS12_verify_mac(p12, password.c_str(), static_cast<int>(password.size())) == 1 ||
                                 (password.empty() && PKCS12_verify_mac(p12, nullptr, 0) == 1)
                           : true;
    // A file without a MAC counts as matching; with an empty password, both "" and no password are
    // tried. Clearing the error queue keeps the failed check out of later error text.
    if (!macOk) {
        ERR_clear_error();
        throw EOleException(Format("Senha do certificado incorreta: \"%s\"", {what}));
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* others = nullptr;
    // A parse failure after a good MAC means a damaged or unsupported file; the text
    // TakeCryptoErrors returns goes inside the message's parentheses.
    if (PKCS12_parse(p12, password.c_str(), &key, &cert, &others) != 1) {
        const std::string detail = TakeCryptoErrors();
        throw EOleException(Format("Arquivo do certificado ilegível: \"%s\" (%s)", {what, detail}));
    }
    cert = PickLeaf(cert, key, others);
    // Frees the stack with every certificate still in it; the chosen leaf is never among them at
    // this point.
    sk_X509_pop_free(others, X509_free);
    // Without a certificate nothing will own the key, so it is freed here before raising.
    if (!cert) {
        EVP_PKEY_free(key);
        throw EOleException(Format("Nenhum certificado encontrado em \"%s\"", {what}));
    }
    // A key that does not belong to the certificate is dropped and its check error cleared. The
    // certificate then loads without a key, which HasPrivateKey reports and CheckUsable rejects.
    if (key && X509_check_private_key(cert, key) != 1) {
        ERR_clear_error();
        EVP_PKEY_free(key);
        key = nullptr;
    }
    // TCertificate now owns cert and key and frees them in its destructor.
    return std::make_shared<TCertificate>(cert, key, source);
}

// PEM password callback: copies at most size bytes of the password from userdata, with no
// terminator, and returns the count copied.
int PemPassword(char* buf, int size, int /*rwflag*/, void* userdata)
{
    const std::string& password = *static_cast<const std::string*>(userdata);
    const int length = std::min(size, static_cast<int>(password.size()));
    std::memcpy(buf, password.data(), static_cast<std::size_t>(length));
    return length;
}

// Tries a PEM certificate first, with a private key taken from the same text, and then DER bytes;
// returns null when neither parses. The key is optional, and the password only decrypts it.
TCertificatePtr ReadPemOrDer(const std::string& bytes, const std::string& password, const std::string& source)
{
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (cert) {
        // A second BIO starts again from the first byte, so a key block placed either before or
        // after the certificate is found.
        BioPtr keyBio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        // The callback takes a non-const void*, hence a local copy of the password.
        std::string pass = password;
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, PemPassword, &pass);
        // No key, or one the password cannot decrypt, leaves key null; the errors from that
        // attempt are discarded.
        ERR_clear_error();
        if (key && X509_check_private_key(cert, key) != 1) {
            EVP_PKEY_free(key);
            key = nullptr;
        }
        ERR_clear_error();
        return std::make_shared<TCertificate>(cert, key, source);
    }
    // Not PEM, so the bytes are tried as one DER certificate.
    ERR_clear_error();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    cert = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    ERR_clear_error();
    // A null result makes LoadCertificateBytes raise its unreadable-file message.
    return cert ? std::make_shared<TCertificate>(cert, nullptr, source) : nullptr;
}

} // namespace

// ---------------------------------------------------------------- TCertificate

TCertificate::TCertificate(X509* cert, EVP_PKEY* key, std::string source)
    : cert_(cert), key_(key), source_(std::move(source))
{
    // Subject line and name are computed once; with no CN, the name falls back to the whole
    // subject line.
    subject_ = NameLine(X509_get_subject_name(cert_));
    name_ = CommonName(X509_get_subject_name(cert_));
    if (name_.empty())
        name_ = subject_;
    // Validity bounds are stored in local time, the form CheckUsable compares with Now().
    notAfter_ = ToLocalDateTime(X509_get0_notAfter(cert_));
    notBefore_ = ToLocalDateTime(X509_get0_notBefore(cert_));
}

// Frees what the constructor took over; EVP_PKEY_free accepts a null key.
TCertificate::~TCertificate()
{
    EVP_PKEY_free(key_);
    X509_free(cert_);
}

// Encodes the certificate to DER, which i2d_X509 allocates, then to Base64 without line breaks;
// gives "" when encoding fails.
std::string TCertificate::DerBase64() const
{
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert_, &der);
    if (length <= 0)
        return "";
    // Base64 takes 4 characters per 3 bytes, rounded up, plus 1 for the terminator EVP_EncodeBlock
    // writes. For example, 1000 bytes give 4*334+1 = 1337, and the resize trims to the 1336
    // written.
    std::string out(static_cast<std::size_t>(4 * ((length + 2) / 3)) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), der, length);
    OPENSSL_free(der);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// An empty name never matches, so it cannot pick an arbitrary first certificate.
bool TCertificate::MatchesName(const std::string& name) const
{
    if (name.empty())
        return false;
    // Compares with SameText against the CN and the subject line, and against the file name
    // without extension only for a certificate read from a file; in-memory ones have no source.
    return SameText(name, name_) || SameText(name, subject_) ||
           (!source_.empty() && SameText(name, FileStem(source_)));
}

// ----------------------------------------------------------------- loading

TCertificatePtr LoadCertificateBytes(const std::string& bytes, const std::string& password,
                                     const std::string& source, const std::string& what)
{
    // Bytes that are not PKCS#12 fail at the DER decode, and their errors are cleared before the
    // PEM and DER tries.
    InitOpenSslOnce();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    P12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
    ERR_clear_error();
    if (p12)
        return ReadPkcs12(p12.get(), password, source, what);
    if (TCertificatePtr cert = ReadPemOrDer(bytes, password, source))
        return cert;
    // Neither PKCS#12, PEM nor DER parsed, so all three cases share one message.
    throw EOleException(Format("Arquivo do certificado ilegível: \"%s\"", {what}));
}

// Raises "não encontrado" for a missing path or anything but a regular file; the error_code form
// of is_regular_file keeps filesystem errors from throwing here.
TCertificatePtr LoadCertificateFile(const std::string& path, const std::string& password)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw EOleException(Format("Arquivo do certificado não encontrado: \"%s\"", {path}));
    std::string bytes;
    try {
        // The read is capped at kMaxCertificateFileBytes; a read failure is rethrown as "ilegível"
        // with its own message appended.
        bytes = ReadRegularFileBytes(path, kMaxCertificateFileBytes);
    } catch (const Exception& e) {
        throw EOleException(Format("Arquivo do certificado ilegível: \"%s\" (%s)", {path, e.Message()}));
    }
    // The path serves both as Source(), which lets a folder store match by file name, and as the
    // name shown in messages.
    return LoadCertificateBytes(bytes, password, path, path);
}

// --------------------------------------------------------- in-memory store

TCertificateMemoryStore& TCertificateMemoryStore::Instance()
{
    // One store per process, created on first use; C++ makes that first initialisation
    // thread-safe.
    static TCertificateMemoryStore store;
    return store;
}

std::string TCertificateMemoryStore::Add(const std::string& bytes, const std::string& password)
{
    // Parsing happens before the lock is taken. An empty source means the certificate matches only
    // by CN or subject, and "memória" names it in messages.
    TCertificatePtr certificate = LoadCertificateBytes(bytes, password, "", "memória");
    Add(certificate);
    return certificate->Name();
}

void TCertificateMemoryStore::Add(TCertificatePtr certificate)
{
    std::lock_guard lock(mutex_);
    // There is no duplicate check: the same certificate may be held twice, and Remove takes out
    // only the first copy.
    items_.push_back(std::move(certificate));
    // Every change bumps the counter, so a lookup cached at an older generation is stale.
    ++generation_;
}

bool TCertificateMemoryStore::Remove(const std::string& name)
{
    std::lock_guard lock(mutex_);
    // Searches in insertion order under the lock and removes at most one certificate.
    auto found = std::find_if(items_.begin(), items_.end(),
                              [&](const TCertificatePtr& c) { return c->MatchesName(name); });
    if (found == items_.end())
        return false;
    items_.erase(found);
    ++generation_;
    return true;
}

void TCertificateMemoryStore::Clear()
{
    std::lock_guard lock(mutex_);
    items_.clear();
    // Bumped even when the store was already empty.
    ++generation_;
}

std::vector<TCertificatePtr> TCertificateMemoryStore::Items() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy of the shared pointers, so callers iterate without the lock, and removed
    // certificates stay alive while a copy still holds them.
    return items_;
}

unsigned long long TCertificateMemoryStore::Generation() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}

// ------------------------------------------------------------ folder store

TFolderCertificateStore::TFolderCertificateStore(std::string folder, std::string password)
    : folder_(std::move(folder)), password_(std::move(password))
{
}

std::vector<std::string> TFolderCertificateStore::Files() const
{
    std::vector<std::string> files;
    std::error_code error;
    // The error_code constructor keeps a missing or unreadable folder from throwing.
    std::filesystem::directory_iterator it(folder_, error);
    if (error)
        return files; // a store that was never created is an empty store
    for (const auto& entry : it) {
        std::error_code entryError;
        // Only regular files with a certificate extension are listed; an entry whose type cannot
        // be read is skipped.
        if (entry.is_regular_file(entryError) && IsCertificateFileName(entry.path().filename().string()))
            files.push_back(entry.path().string());
    }
    // Sorted by full path, byte by byte, so Names, Find and Remove see the files in the same order
    // on each call.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> TFolderCertificateStore::Names() const
{
    std::vector<std::string> names;
    // Every file is opened on every call, with the store's single password used for all of them.
    for (const std::string& file : Files()) {
        try {
            names.push_back(LoadCertificateFile(file, password_)->Name());
        } catch (const EOleException&) {
            // A file that does not open still appears, listed by its file name without extension.
            names.push_back(FileStem(file));
        }
    }
    return names;
}

TCertificatePtr TFolderCertificateStore::Find(const std::string& name) const
{
    // Returns the first file in sorted order whose certificate matches. A file named after the
    // request that does open matches through the file-stem test in MatchesName, because its
    // Source() is the path.
    for (const std::string& file : Files()) {
        const bool byFileName = SameText(name, FileStem(file));
        try {
            TCertificatePtr certificate = LoadCertificateFile(file, password_);
            if (certificate->MatchesName(name))
                return certificate;
        } catch (const EOleException&) {
            // A file of that name that does not open: its own error says why.
            if (byFileName)
                throw;
        }
    }
    // Files that fail to open and bear another name are passed over silently.
    return nullptr;
}

bool TFolderCertificateStore::Remove(const std::string& name) const
{
    for (const std::string& file : Files()) {
        // The file name is tested first without opening the file, so a file the password cannot
        // open can still be removed by its name.
        bool matches = SameText(name, FileStem(file));
        if (!matches) {
            try {
                matches = LoadCertificateFile(file, password_)->MatchesName(name);
            } catch (const EOleException&) {
                // An unreadable file whose name differs never matches.
                matches = false;
            }
        }
        if (matches) {
            std::error_code error;
            // A deletion that fails raises with the system's reason instead of returning false.
            if (!std::filesystem::remove(file, error))
                throw EOleException(
                    Format("Não foi possível remover o certificado \"%s\" (%s)", {file, error.message()}));
            // Only the first matching file is deleted.
            return true;
        }
    }
    return false;
}

// ----------------------------------------------------- stores by settings

void TCertificateStores::CheckKindSupported(const ISignerSettings& settings)
{
    // Memory, machine and file stores exist here; the other two kinds raise with guidance for the
    // host's user.
    switch (settings.StoreKind()) {
    case TCertificateStoreKind::Memory:
    case TCertificateStoreKind::LocalMachine:
    case TCertificateStoreKind::File:
        return;
    case TCertificateStoreKind::ActiveDirectory:
        throw EOleException("Repositório de certificados do Active Directory não existe nesta plataforma. "
                            "Use um arquivo PKCS#12 ou o repositório do usuário.");
    case TCertificateStoreKind::SmartCard:
        throw EOleException("Certificado em cartão inteligente (A3) não é suportado nesta plataforma: "
                            "nenhum módulo PKCS#11 está disponível. Use um arquivo PKCS#12.");
    }
    // Reached only for a value outside the enumeration, which is shown by its number from
    // CertificateType().
    throw EOleException(Format("Tipo de repositório de certificados inválido: %d", {settings.CertificateType()}));
}

std::string TCertificateStores::Describe(const ISignerSettings& settings)
{
    // Names the store for messages: a configured file is shown by its mapped path, otherwise the
    // user's folder is shown.
    switch (settings.StoreKind()) {
    case TCertificateStoreKind::Memory:
        return "repositório em memória";
    case TCertificateStoreKind::LocalMachine:
        return Format("repositório da máquina (%s)", {settings.ResolvedMachineStoreFolder()});
    case TCertificateStoreKind::File:
        if (!settings.CertificatePath().empty())
            return Format("arquivo \"%s\"", {MapPath(settings.CertificatePath())});
        return Format("repositório do usuário (%s)", {settings.ResolvedUserStoreFolder()});
    // Active Directory, smart card and unknown kinds are shown by number.
    default:
        return Format("repositório %d", {settings.CertificateType()});
    }
}

TCertificatePtr TCertificateStores::Find(const ISignerSettings& settings, const std::string& name)
{
    // Unsupported kinds raise before any store is touched.
    CheckKindSupported(settings);
    const TCertificateStoreKind kind = settings.StoreKind();
    // A configured file is the certificate itself: its name needs no match.
    if (kind == TCertificateStoreKind::File && !settings.CertificatePath().empty())
        return LoadCertificateFile(MapPath(settings.CertificatePath()), settings.EffectivePassword());
    // Every store other than a configured file needs a name to look up.
    if (name.empty())
        throw EOleException(Format("Certificado não informado (%s).", {Describe(settings)}));
    TCertificatePtr found;
    if (kind == TCertificateStoreKind::Memory) {
        // Scans a snapshot of the in-memory store and keeps the first match.
        for (const TCertificatePtr& c : TCertificateMemoryStore::Instance().Items())
            if (c->MatchesName(name)) {
                found = c;
                break;
            }
    } else {
        // The folder is taken from the settings on each call, and a fresh folder store reads it
        // now.
        const std::string folder = kind == TCertificateStoreKind::LocalMachine
                                       ? settings.ResolvedMachineStoreFolder()
                                       : settings.ResolvedUserStoreFolder();
        found = TFolderCertificateStore(folder, settings.EffectivePassword()).Find(name);
    }
    // A miss raises with both the name and the store's description.
    if (!found)
        throw EOleException(Format("Certificado \"%s\" não encontrado no %s.", {name, Describe(settings)}));
    return found;
}

std::vector<std::string> TCertificateStores::List(const ISignerSettings& settings)
{
    CheckKindSupported(settings);
    // CheckKindSupported has already raised for the other kinds, so the default branch here means
    // the file kind.
    switch (settings.StoreKind()) {
    case TCertificateStoreKind::Memory: {
        std::vector<std::string> names;
        for (const TCertificatePtr& c : TCertificateMemoryStore::Instance().Items())
            names.push_back(c->Name());
        return names;
    }
    case TCertificateStoreKind::LocalMachine:
        return TFolderCertificateStore(settings.ResolvedMachineStoreFolder(), settings.EffectivePassword()).Names();
    default:
        if (!settings.CertificatePath().empty())
            return {Find(settings, "")->Name()};
        return TFolderCertificateStore(settings.ResolvedUserStoreFolder(), settings.EffectivePassword()).Names();
    }
}

bool TCertificateStores::Remove(const ISignerSettings& settings, const std::string& name)
{
    CheckKindSupported(settings);
    switch (settings.StoreKind()) {
    case TCertificateStoreKind::Memory:
        return TCertificateMemoryStore::Instance().Remove(name);
    case TCertificateStoreKind::LocalMachine:
        return TFolderCertificateStore(settings.ResolvedMachineStoreFolder(), settings.EffectivePassword())
            .Remove(name);
    default:
        // A file the host configured is never deleted: it is not a store entry.
        if (!settings.CertificatePath().empty())
            return false;
        return TFolderCertificateStore(settings.ResolvedUserStoreFolder(), settings.EffectivePassword())
            .Remove(name);
    }
}

// Checks in a fixed order (private key, expiry, start of validity) and raises for the first that
// fails. Both bounds are local times compared with Now(), and dates appear as dd/mm/yyyy hh:nn:ss.
void TCertificateStores::CheckUsable(const TCertificate& certificate)
{
    if (!certificate.HasPrivateKey())
        throw EOleException(Format("Certificado \"%s\" não possui chave privada.", {certificate.Name()}));
    const TDateTime now = Now();
    // A certificate is still usable at the exact instant of NotAfter; only a later Now() counts as
    // expired.
    if (certificate.NotAfter() < now)
        throw EOleException(Format("Certificado \"%s\" vencido em %s.",
                                   {certificate.Name(), FormatDateTime("dd/mm/yyyy hh:nn:ss", certificate.NotAfter())}));
    if (certificate.NotBefore() > now)
        throw EOleException(Format("Certificado \"%s\" ainda não é válido (início em %s).",
                                   {certificate.Name(), FormatDateTime("dd/mm/yyyy hh:nn:ss", certificate.NotBefore())}));
}

} // namespace qvt
