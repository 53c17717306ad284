// Signing a 50-CT-e batch beside its physical floor: 50 bare RSA-SHA1
// signatures with the same key. The XML work (parsing, canonicalisation,
// digests, serialisation) is what the batch costs above the floor.
// Checking the signature of one CT-e beside its floor: the canonical form of
// the signed element, its SHA-1 and one bare RSA verification.

#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "platform/mirel/qvtMirelX.h"
#include "support/TempFolder.h"

namespace {

// Sets the number of bare signatures in FiftyBareSignatures and the default CT-e count of Batch().
constexpr int kBatchSize = 50;


// One RSA 2048 key and a self-signed certificate for it, as PEM text.
struct Credentials {
    // The key is generated in the member initialiser, so it already exists when the constructor
    // body builds the certificate.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    std::string pem;

    // Builds a self-signed X.509 v3 certificate (version value 2), with CN as both subject and
    // issuer. It is valid from one day back to 365 days ahead and signed with its own key over
    // SHA-256. The certificate and then the unencrypted private key go into one memory BIO, so pem
    // holds both.
    Credentials()
    {
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("BENCH"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
        X509_set_pubkey(cert, key);
        X509_sign(cert, key, EVP_sha256());
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        // BIO_get_mem_data points into the BIO's own buffer, so pem must be assigned before
        // BIO_free.
        const long size = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        X509_free(cert);
    }
};

const Credentials& Keys()
{
    // The 2048-bit key is generated once per process, on first use, and never inside a timed loop.
    static const Credentials credentials;
    return credentials;
}

std::string UnsignedCte()
{
    std::string text = qvt::test::ReadAll(std::string(QVT_SHARED_DIR) +
                                "/fixtures/cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml");
    // The cut runs from "<Signature" through the end of "</Signature>" (12 characters). Everything
    // before "<CTe" and any trailing CR or LF are then dropped, so the text can be concatenated
    // into a batch or given its own declaration.
    const std::size_t start = text.find("<Signature");
    text.erase(start, text.find("</Signature>") + 12 - start);
    text.erase(0, text.find("<CTe"));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string CteId(int index)
{
    // The number is left-padded to 9 digits: index 0 gives 000002463 and index 7 gives 000002470.
    // Cte() looks for CteId(0) in the fixture, so index 0 must match the Id already there.
    std::string number = std::to_string(2463 + index);
    number.insert(0, 9 - number.size(), '0');
    return "CTe4117109999999999999957002" + number + "1000000108";
}

std::string Cte(int index)
{
    // The unsigned base is built once. Each copy then differs only in its Id attribute, so every
    // infCte in a batch has an Id of its own.
    static const std::string base = UnsignedCte();
    std::string text = base;
    const std::string from = "Id=\"" + CteId(0) + "\"";
    text.replace(text.find(from), from.size(), "Id=\"" + CteId(index) + "\"");
    return text;
}

std::string Batch(int count = kBatchSize)
{
    // One declaration heads the batch. The root holds idLote and then count CT-e texts back to
    // back, with nothing between them.
    std::string batch = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                        "<enviCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><idLote>1</idLote>";
    for (int i = 0; i < count; ++i)
        batch += Cte(i);
    return batch + "</enviCTe>";
}

qvt::TqvtMirelX& Mirel()
{
    // Runs once: it registers the PEM from Keys() as an in-memory certificate, selects the memory
    // store by that returned name, and names infCte as the element to sign.
    static qvt::TqvtMirelX* mirel = [] {
        auto* m = new qvt::TqvtMirelX;
        const std::string name = qvt::TqvtMirelX::AddMemoryCertificate(Keys().pem, "");
        m->SignerSettings().SetCertificateType(static_cast<int>(qvt::TCertificateStoreKind::Memory));
        m->SignerSettings().SetCertificateName(name);
        m->SignerSettings().SetXmlElement("infCte");
        return m;
    }();
    return *mirel;
}

void FiftyBareSignatures(EVP_PKEY* key, const std::string& message)
{
    // 512 bytes holds a 2048-bit RSA signature, which is 256 bytes. length is reset on each pass
    // because EVP_DigestSign writes the actual length back into it.
    unsigned char signature[512];
    for (int i = 0; i < kBatchSize; ++i) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t length = sizeof signature;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key);
        EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(signature);
    }
}

// Measures only the calling thread's CPU time, in seconds, so waiting and work on other threads
// are not counted.
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The floor: what 50 signatures cost with no XML around them. The message is
// the size of a canonical SignedInfo.
void BM_Floor_50BareRsaSha1(benchmark::State& state)
{
    const std::string message(820, 'x');
    for (auto _ : state)
        FiftyBareSignatures(Keys().key, message);
    // Items are signatures, so items_per_second compares per signature with the per-CT-e rate of
    // the batch benchmarks.
    state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_Floor_50BareRsaSha1)->Unit(benchmark::kMillisecond);

// The whole batch in one call: every infCte signed in a document of its own,
// so the time per CT-e (items_per_second) stays flat from 2 to 50.
void BM_SignBatch(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string batch = Batch(count);
    qvt::TqvtMirelX& mirel = Mirel();
    for (auto _ : state)
        benchmark::DoNotOptimize(mirel.SignXmlById(batch, CteId(0)));
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SignBatch)->Arg(2)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

// How the batch-signing caller works: one CT-e per call, 50 calls.
void BM_Sign50SingleCte(benchmark::State& state)
{
    std::vector<std::string> ctes;
    for (int i = 0; i < kBatchSize; ++i)
        ctes.push_back("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Cte(i));
    qvt::TqvtMirelX& mirel = Mirel();
    for (auto _ : state)
        for (int i = 0; i < kBatchSize; ++i)
            benchmark::DoNotOptimize(mirel.SignXmlById(ctes[i], CteId(i)));
    state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_Sign50SingleCte)->Unit(benchmark::kMillisecond);

// The batch and its floor in turns, on this thread's CPU clock, so that a busy
// machine weighs on both alike; "ratio" is batch time over floor time.
void BM_RatioBatchToFloor(benchmark::State& state)
{
    const std::string batch = Batch();
    const std::string message(820, 'x');
    qvt::TqvtMirelX& mirel = Mirel();
    double floorSeconds = 0, batchSeconds = 0;
    // The floor runs first and the batch second in each iteration, each timed on its own.
    for (auto _ : state) {
        double start = ThreadCpuSeconds();
        FiftyBareSignatures(Keys().key, message);
        floorSeconds += ThreadCpuSeconds() - start;
        start = ThreadCpuSeconds();
        benchmark::DoNotOptimize(mirel.SignXmlById(batch, CteId(0)));
        batchSeconds += ThreadCpuSeconds() - start;
    }
    // kAvgIterations divides the totals by the iteration count. For example, 3 iterations with 0.3
    // s floor and 1.2 s batch report floor_ms 100, batch_ms 400 and ratio 4.
    state.counters["floor_ms"] = benchmark::Counter(floorSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["batch_ms"] = benchmark::Counter(batchSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = batchSeconds / floorSeconds;
}
BENCHMARK(BM_RatioBatchToFloor)->Unit(benchmark::kMillisecond)->MinTime(3);

// ---- Checking a signature -------------------------------------------------------------------

// One CT-e signed as the batch signing leaves it, as a document of its own.
const std::string& SignedCte()
{
    // The document is signed and verified once. Anything other than exactly one valid check
    // throws, so no verify benchmark times a failing document.
    static const std::string signedCte = [] {
        const std::string text = Mirel().SignXmlById("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Cte(0), CteId(0));
        const auto checks = qvt::TqvtMirelX::VerifyXmlSignature(text);
        if (checks.size() != 1 || !checks.front().valid)
            throw std::runtime_error("the signed CT-e should verify");
        return text;
    }();
    return signedCte;
}

// Serves as the write callback for xmlOutputBufferCreateIO. It appends each chunk to the
// std::string passed as context and returns length to report every byte as written.
int AppendBytes(void* context, const char* buffer, int length)
{
    static_cast<std::string*>(context)->append(buffer, static_cast<std::size_t>(length));
    return length;
}

// Walks parent links upward, so a node counts as inside itself.
bool Inside(xmlNodePtr node, xmlNodePtr ancestor)
{
    for (; node; node = node->parent)
        if (node == ancestor)
            return true;
    return false;
}

// Serves as the visibility callback of xmlC14NExecute, where 1 keeps a node and 0 drops it.
// Namespace declarations and null nodes are judged by their parent element, since an xmlNs carries
// no parent link. The output is therefore the subtree of element alone.
int VisibleInElement(void* element, xmlNodePtr node, xmlNodePtr parent)
{
    xmlNodePtr owner = node && node->type != XML_NAMESPACE_DECL ? node : parent;
    return Inside(owner, static_cast<xmlNodePtr>(element)) ? 1 : 0;
}

// The floor of a check: the signed element canonicalised with libxml2 and
// hashed, then one RSA-SHA1 verification of the signature value over the
// canonical SignedInfo (taken once: it is a few hundred bytes).
struct VerifyFloor {
    xmlDocPtr doc = nullptr;
    xmlNodePtr infCte = nullptr;
    std::string signedInfo;
    std::string signature;
    EVP_PKEY* publicKey = nullptr;

    VerifyFloor()
    {
        const std::string& text = SignedCte();
        doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", XML_PARSE_NONET);
        // The search takes the last infCte child of the root if there are several.
        for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n; n = n->next)
            if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST "infCte"))
                infCte = n;
        // The root's last child is taken as the Signature. Its first child is SignedInfo,
        // canonicalised once here, and its second child holds the base64 signature value.
        xmlNodePtr signatureNode = xmlDocGetRootElement(doc)->last;
        signedInfo = Canonical(signatureNode->children);
        xmlChar* value = xmlNodeGetContent(signatureNode->children->next);
        std::string base64 = reinterpret_cast<const char*>(value);
        xmlFree(value);
        signature.resize(base64.size());
        const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(signature.data()),
                                         reinterpret_cast<const unsigned char*>(base64.data()),
                                         static_cast<int>(base64.size()));
        // EVP_DecodeBlock counts padding as decoded bytes. A 256-byte signature is 344 base64
        // characters ending in "==", which decode to 258 bytes, and subtracting 2 gives 256.
        signature.resize(static_cast<std::size_t>(size) - (base64.ends_with("==") ? 2 : base64.ends_with("=") ? 1 : 0));
        // This is a copy of the same key pair, and verification uses its public half.
        publicKey = EVP_PKEY_dup(Keys().key);
        // Check runs once here, so the floor is known to verify before it is timed.
        if (!infCte || !Check())
            throw std::runtime_error("the floor's verification should succeed");
    }

    // This is inclusive C14N 1.0 without comments, written through AppendBytes. out is complete
    // only after xmlOutputBufferClose flushes the buffer.
    std::string Canonical(xmlNodePtr element) const
    {
        std::string out;
        xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(AppendBytes, nullptr, &out, nullptr);
        xmlC14NExecute(doc, VisibleInElement, element, XML_C14N_1_0, nullptr, 0, buffer);
        xmlOutputBufferClose(buffer);
        return out;
    }

    // Each call canonicalises and hashes infCte anew, since that work grows with the CT-e. The
    // digest is only kept live and is not compared with the document. The RSA check then uses the
    // SignedInfo prepared in the constructor, and ok is true only when both Init and Verify return
    // 1.
    bool Check() const
    {
        const std::string canonical = Canonical(infCte);
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(), digest);
        benchmark::DoNotOptimize(digest);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, publicKey) == 1 &&
                        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                                         signature.size(),
                                         reinterpret_cast<const unsigned char*>(signedInfo.data()),
                                         signedInfo.size()) == 1;
        EVP_MD_CTX_free(ctx);
        return ok;
    }
};

const VerifyFloor& Floor()
{
    // Parsing and setup happen on the first call, outside every timed loop.
    static const VerifyFloor floor;
    return floor;
}

void BM_VerifyOneCte(benchmark::State& state)
{
    // The signed text is built before the loop, so only verification is timed.
    const std::string& text = SignedCte();
    for (auto _ : state)
        benchmark::DoNotOptimize(qvt::TqvtMirelX::VerifyXmlSignature(text));
}
BENCHMARK(BM_VerifyOneCte)->Unit(benchmark::kMicrosecond);

void BM_Floor_C14nSha1RsaVerifyOneCte(benchmark::State& state)
{
    const VerifyFloor& floor = Floor();
    for (auto _ : state)
        benchmark::DoNotOptimize(floor.Check());
}
BENCHMARK(BM_Floor_C14nSha1RsaVerifyOneCte)->Unit(benchmark::kMicrosecond);

// The check and its floor in turns on this thread's CPU clock; "ratio" is
// check time over floor time.
void BM_RatioVerifyToFloor(benchmark::State& state)
{
    const std::string& text = SignedCte();
    const VerifyFloor& floor = Floor();
    double floorSeconds = 0, verifySeconds = 0;
    for (auto _ : state) {
        double start = ThreadCpuSeconds();
        benchmark::DoNotOptimize(floor.Check());
        floorSeconds += ThreadCpuSeconds() - start;
        start = ThreadCpuSeconds();
        benchmark::DoNotOptimize(qvt::TqvtMirelX::VerifyXmlSignature(text));
        verifySeconds += ThreadCpuSeconds() - start;
    }
    // These are per-iteration means in microseconds, and ratio divides the totals, which equals
    // the ratio of the means.
    state.counters["floor_us"] = benchmark::Counter(floorSeconds * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["verify_us"] = benchmark::Counter(verifySeconds * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = verifySeconds / floorSeconds;
}
BENCHMARK(BM_RatioVerifyToFloor)->Unit(benchmark::kMicrosecond)->MinTime(2);

} // namespace

// Supplies main, which runs every benchmark registered in this file.
BENCHMARK_MAIN();
