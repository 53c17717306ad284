#include "platform/mirel/XmlSigner.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlsave.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <xmlsec/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include "platform/mirel/MirelCrypto.h"
#include "platform/mirel/MirelException.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/RtlException.h"
#include "platform/xml/XmlBounds.h"

namespace qvt {

namespace {

const char* const kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
const char* const kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const char* const kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const char* const kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
const char* const kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
// A signature with a 2048-bit key and a certificate of common size, in bytes.
constexpr std::size_t kSignatureSizeHint = 4096;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

struct DocFree { void operator()(xmlDoc* d) const { xmlFreeDoc(d); } };
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

std::string AttrValue(xmlNodePtr node, const char* name)
{
    xmlChar* value = xmlGetNoNsProp(node, X(name));
    if (!value)
        return "";
    std::string result = C(value);
    xmlFree(value);
    return result;
}

bool IsDsig(xmlNodePtr node, const char* localName)
{
    return node && node->type == XML_ELEMENT_NODE && node->ns && xmlStrEqual(node->ns->href, X(kDsigNs)) &&
           xmlStrEqual(node->name, X(localName));
}

xmlNodePtr FirstDsigChild(xmlNodePtr node, const char* localName)
{
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next)
        if (IsDsig(child, localName))
            return child;
    return nullptr;
}

// The first parse error says what is wrong; later ones are mostly echoes of it.
thread_local std::string tFirstParseError;

void KeepFirstParseError(void* parser, xmlErrorPtr error)
{
    if (tFirstParseError.empty() && error && error->message)
        tFirstParseError = error->message;
    StopParserAtFatalError(parser, error);
}

// Untrusted text: no network, no entity expansion, no DTD loading, and a
// document with a DOCTYPE is refused outright.
DocPtr ParseXml(const std::string& xml, bool* namespacesWellFormed = nullptr)
{
    InitXmlSecOnce();
    if (xml.find("<!DOCTYPE") != std::string::npos)
        throw EOleException("XML com DOCTYPE não é aceito para assinatura.");
    if (const auto refusal = CheckXmlBounds(xml, XmlByteReading::Utf8Text, true))
        throw EOleException(Format("XML inválido para assinatura: %s", {refusal->reason}));
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        throw EOleException("Memória insuficiente para ler o XML.");
    tFirstParseError.clear();
    ctxt->sax->serror = KeepFirstParseError;
    DocPtr doc(xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (namespacesWellFormed)
        *namespacesWellFormed = ctxt->nsWellFormed != 0;
    std::string error;
    if (!doc) {
        error = tFirstParseError.empty() ? std::string("documento vazio") : tFirstParseError;
        while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
            error.pop_back();
    }
    xmlFreeParserCtxt(ctxt);
    if (!doc)
        throw EOleException(Format("XML inválido para assinatura: %s", {error}));
    if (doc->intSubset || doc->extSubset)
        throw EOleException("XML com DOCTYPE não é aceito para assinatura.");
    if (!xmlDocGetRootElement(doc.get()))
        throw EOleException("XML inválido para assinatura: documento vazio");
    return doc;
}

// The caller's declaration, exactly as written, so that the result differs
// from the input only by the signatures.
std::string Declaration(const std::string& xml)
{
    std::size_t start = xml.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (xml.compare(start, 5, "<?xml") != 0)
        return "";
    const std::size_t end = xml.find("?>", start);
    return end == std::string::npos ? "" : xml.substr(0, end + 2);
}

int AppendToString(void* context, const char* buffer, int length)
{
    static_cast<std::string*>(context)->append(buffer, static_cast<std::size_t>(length));
    return length;
}

// Written straight into a std::string: libxml2's own buffer grows by exact
// reallocations, which made serialising a batch cost more than signing it.
// sizeHint: about what the result will take, to spare regrowing a large batch.
std::string Serialize(xmlDocPtr doc, const std::string& declaration, std::size_t sizeHint)
{
    std::string result = declaration;
    result.reserve(sizeHint);
    xmlSaveCtxtPtr save = xmlSaveToIO(AppendToString, nullptr, &result, "UTF-8", XML_SAVE_NO_DECL);
    if (!save)
        throw EOleException("Memória insuficiente para gravar o XML.");
    for (xmlNodePtr node = doc->children; node; node = node->next)
        xmlSaveTree(save, node);
    if (xmlSaveClose(save) < 0)
        throw EOleException("Falha ao gravar o XML assinado.");
    return result;
}

void CollectElements(xmlNodePtr node, const std::string& name, std::vector<xmlNodePtr>& out)
{
    for (xmlNodePtr child = node; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrEqual(child->name, X(name.c_str())))
            out.push_back(child);
        else // a signed element is never nested inside another of the same name
            CollectElements(child->children, name, out);
    }
}

xmlNodePtr FindById(xmlNodePtr node, const std::string& id)
{
    for (xmlNodePtr child = node; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        xmlAttrPtr attr = xmlHasNsProp(child, X("Id"), nullptr);
        if (attr && AttrValue(child, "Id") == id)
            return child;
        if (xmlNodePtr found = FindById(child->children, id))
            return found;
    }
    return nullptr;
}

xmlNodePtr AddDsig(xmlNodePtr parent, xmlNsPtr ns, const char* name, const char* algorithm = nullptr)
{
    xmlNodePtr node = xmlNewChild(parent, ns, X(name), nullptr);
    if (algorithm)
        xmlSetProp(node, X("Algorithm"), X(algorithm));
    return node;
}

// Built by hand rather than with xmlsec's template helpers, which indent with
// line breaks: whitespace inside SignedInfo would be signed and then broken
// by the callers' line-break removal.
xmlNodePtr NewSignatureTemplate(xmlDocPtr doc, const std::string& id)
{
    xmlNodePtr signature = xmlNewDocNode(doc, nullptr, X("Signature"), nullptr);
    xmlNsPtr ns = xmlNewNs(signature, X(kDsigNs), nullptr);
    xmlSetNs(signature, ns);
    xmlNodePtr signedInfo = AddDsig(signature, ns, "SignedInfo");
    AddDsig(signedInfo, ns, "CanonicalizationMethod", kC14n);
    AddDsig(signedInfo, ns, "SignatureMethod", kRsaSha1);
    xmlNodePtr reference = AddDsig(signedInfo, ns, "Reference");
    xmlSetProp(reference, X("URI"), X(("#" + id).c_str()));
    xmlNodePtr transforms = AddDsig(reference, ns, "Transforms");
    AddDsig(transforms, ns, "Transform", kEnveloped);
    AddDsig(transforms, ns, "Transform", kC14n);
    AddDsig(reference, ns, "DigestMethod", kSha1);
    AddDsig(reference, ns, "DigestValue");
    AddDsig(signature, ns, "SignatureValue");
    return signature;
}

// An earlier signature of the same element would make the document invalid:
// it is replaced.
void RemoveSignatureOf(xmlNodePtr parent, const std::string& id)
{
    for (xmlNodePtr child = parent->children; child;) {
        xmlNodePtr next = child->next;
        if (IsDsig(child, "Signature")) {
            xmlNodePtr reference = FirstDsigChild(FirstDsigChild(child, "SignedInfo"), "Reference");
            if (reference && AttrValue(reference, "URI") == "#" + id) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            }
        }
        child = next;
    }
}

// The attribute that carries the reference id: Id, or, for an element signed
// under its own name (a request root without Id), its first attribute, which
// is only used as the key of the ID table and is left as it is.
xmlAttrPtr IdCarrier(xmlNodePtr element)
{
    if (xmlAttrPtr attr = xmlHasNsProp(element, X("Id"), nullptr))
        return attr;
    return element->properties;
}

void RegisterId(xmlDocPtr doc, xmlNodePtr element, const std::string& id)
{
    xmlAttrPtr attr = IdCarrier(element);
    if (!attr)
        throw EOleException(Format("Elemento \"%s\" sem atributo Id.", {C(element->name)}));
    if (xmlGetID(doc, X(id.c_str())) == attr)
        return;
    if (!xmlAddID(nullptr, doc, X(id.c_str()), attr))
        throw EOleException(Format("Id \"%s\" repetido no XML.", {id}));
}

// A fresh document holding a copy of target under a stand-in for its parent
// that carries every namespace (and xml:* attribute) in scope there, so that
// inclusive canonicalisation gives the same bytes as in the original place.
// A copy, not the element itself moved over: its namespace pointers would
// still lead to the original ancestors, and canonicalisation would then emit
// xmlns="" on every child.
DocPtr IsolateForSigning(xmlNodePtr target, xmlNodePtr& copy)
{
    xmlNodePtr parent = target->parent;
    DocPtr work(xmlNewDoc(X("1.0")));
    xmlNodePtr root = xmlNewDocNode(work.get(), nullptr, parent->name, nullptr);
    xmlDocSetRootElement(work.get(), root);
    if (xmlNsPtr* inScope = xmlGetNsList(parent->doc, parent)) {
        for (xmlNsPtr* ns = inScope; *ns; ++ns)
            xmlNewNs(root, (*ns)->href, (*ns)->prefix);
        xmlFree(inScope);
    }
    if (parent->ns)
        xmlSetNs(root, xmlSearchNsByHref(work.get(), root, parent->ns->href));
    for (xmlNodePtr ancestor = parent; ancestor && ancestor->type == XML_ELEMENT_NODE; ancestor = ancestor->parent)
        for (xmlAttrPtr attr = ancestor->properties; attr; attr = attr->next)
            if (attr->ns && xmlStrEqual(attr->ns->href, XML_XML_NAMESPACE) && !xmlHasNsProp(root, attr->name, XML_XML_NAMESPACE)) {
                xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr));
                xmlSetNsProp(root, xmlSearchNsByHref(work.get(), root, XML_XML_NAMESPACE), attr->name, value);
                xmlFree(value);
            }
    copy = nullptr;
    if (xmlDOMWrapCloneNode(nullptr, target->doc, target, &copy, work.get(), root, 1, 0) != 0 || !copy)
        throw EOleException("Memória insuficiente para assinar o XML.");
    xmlAddChild(root, copy);
    return work;
}

std::string ElementLabel(xmlNodePtr element) { return C(element->name); }

// The Id goes into the Reference URI and from there into an XPointer
// expression; anything beyond the characters of a plain name (the fiscal Ids
// are letters and digits) could change what that expression selects.
void CheckIdCharacters(const std::string& id)
{
    const bool plain = std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.';
    });
    if (!plain)
        throw EOleException(Format("Id inválido para assinatura: \"%s\"", {id}));
}

} // namespace

std::string Base64OneLine(const unsigned char* data, std::size_t size)
{
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string HashSha1Base64(const std::string& data)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return Base64OneLine(digest, sizeof digest);
}

// --------------------------------------------------------------- TXmlSigner

TXmlSigner::TXmlSigner(TCertificatePtr certificate) : certificate_(std::move(certificate))
{
    InitXmlSecOnce();
    if (!certificate_ || !certificate_->HasPrivateKey())
        throw EOleException("Certificado sem chave privada não pode assinar.");
    if (EVP_PKEY_get_base_id(certificate_->Key()) != EVP_PKEY_RSA)
        throw EOleException(Format("A chave do certificado \"%s\" não é RSA.", {certificate_->Name()}));
    certificateBase64_ = certificate_->DerBase64();
}

TXmlSigner::~TXmlSigner() = default;

namespace {

int AppendC14n(void* context, const char* buffer, int length)
{
    static_cast<std::string*>(context)->append(buffer, static_cast<std::size_t>(length));
    return length;
}

bool Within(xmlNodePtr node, xmlNodePtr ancestor)
{
    for (; node; node = node->parent)
        if (node == ancestor)
            return true;
    return false;
}

// C14N visibility: SignedInfo, its descendants, their attributes and namespace nodes.
int VisibleInSignedInfo(void* signedInfo, xmlNodePtr node, xmlNodePtr parent)
{
    xmlNodePtr owner = node && node->type != XML_NAMESPACE_DECL ? node : parent;
    return Within(owner, static_cast<xmlNodePtr>(signedInfo)) ? 1 : 0;
}

std::string RsaSha1(EVP_PKEY* key, const std::string& data)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    std::string signature;
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
              EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                             data.size()) == 1;
    if (ok) {
        signature.resize(length);
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
        signature.resize(length);
    }
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw EOleException(Format("Falha ao assinar a mensagem: %s", {TakeCryptoErrors()}));
    return signature;
}

// What the Reference of a signature covers: the signed element, less the
// signature itself when it lies inside it (the enveloped-signature
// transform).
struct ReferenceScope {
    xmlNodePtr target;
    xmlNodePtr signature;
};

// C14N visibility of the Reference's node set, as xmlsec builds it for a
// "#Id" URI: the element's subtree with its attributes and namespace nodes,
// comments left out, the Signature subtree taken away.
int VisibleInReference(void* scope, xmlNodePtr node, xmlNodePtr parent)
{
    const auto* reference = static_cast<const ReferenceScope*>(scope);
    if (node && node->type == XML_COMMENT_NODE)
        return 0;
    xmlNodePtr owner = node && node->type != XML_NAMESPACE_DECL ? node : parent;
    return Within(owner, reference->target) && !Within(owner, reference->signature) ? 1 : 0;
}

// The Reference's DigestValue: the SHA-1 of the inclusive canonical form
// (without comments) of what it covers, which is what xmlsec computes for a
// same-document "#Id" with the enveloped-signature and C14N transforms, done
// here straight on libxml2's C14N.
void DigestReference(xmlNodePtr signature, xmlNodePtr target, const std::string& id)
{
    ReferenceScope scope{target, signature};
    std::string canonical;
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(AppendC14n, nullptr, &canonical, nullptr);
    const int rc = out ? xmlC14NExecute(target->doc, VisibleInReference, &scope, XML_C14N_1_0, nullptr, 0, out) : -1;
    if (out)
        xmlOutputBufferClose(out);
    if (rc < 0)
        throw EOleException(
            Format("Falha ao assinar o elemento \"%s\" (Id \"%s\"): %s", {ElementLabel(target), id, TakeCryptoErrors()}));
    xmlNodePtr reference = FirstDsigChild(FirstDsigChild(signature, "SignedInfo"), "Reference");
    xmlNodeSetContent(FirstDsigChild(reference, "DigestValue"), X(HashSha1Base64(canonical).c_str()));
}

// SignedInfo canonicalised on its own: the Signature is lent to a tiny
// document whose root carries the namespaces in scope at its place, so the
// canonical walk does not cross the signed element a second time (with a
// visibility filter, C14N visits every node of the document).
std::string CanonicalSignedInfo(xmlNodePtr signature)
{
    xmlNodePtr parent = signature->parent;
    xmlNodePtr signedInfo = FirstDsigChild(signature, "SignedInfo");
    DocPtr tiny(xmlNewDoc(X("1.0")));
    if (signature->doc->dict) {
        xmlDictReference(signature->doc->dict);
        tiny->dict = signature->doc->dict;
    }
    xmlNodePtr root = xmlNewDocNode(tiny.get(), nullptr, parent->name, nullptr);
    xmlDocSetRootElement(tiny.get(), root);
    if (xmlNsPtr* inScope = xmlGetNsList(parent->doc, parent)) {
        for (xmlNsPtr* ns = inScope; *ns; ++ns)
            xmlNewNs(root, (*ns)->href, (*ns)->prefix);
        xmlFree(inScope);
    }
    // The Signature refers only to its own namespace declaration, so it can
    // move between documents that share a dictionary; it goes back below.
    xmlUnlinkNode(signature);
    xmlAddChild(root, signature);
    std::string canonical;
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(AppendC14n, nullptr, &canonical, nullptr);
    const int rc = out ? xmlC14NExecute(tiny.get(), VisibleInSignedInfo, signedInfo, XML_C14N_1_0, nullptr, 0, out)
                       : -1;
    if (out)
        xmlOutputBufferClose(out);
    xmlUnlinkNode(signature);
    xmlAddChild(parent, signature);
    if (rc < 0)
        throw EOleException("Falha ao canonicalizar SignedInfo.");
    return canonical;
}

// Signs target where it stands: the signature becomes the last child of its parent.
void SignElement(xmlDocPtr doc, xmlNodePtr target, const std::string& id, EVP_PKEY* key,
                 const std::string& certificateBase64)
{
    RegisterId(doc, target, id);
    xmlNodePtr parent = target->parent;
    RemoveSignatureOf(parent, id);
    xmlNodePtr signature = NewSignatureTemplate(doc, id);
    xmlAddChild(parent, signature);
    try {
        DigestReference(signature, target, id);
        const std::string value = RsaSha1(key, CanonicalSignedInfo(signature));
        xmlNodeSetContent(FirstDsigChild(signature, "SignatureValue"),
                          X(Base64OneLine(reinterpret_cast<const unsigned char*>(value.data()), value.size()).c_str()));
    } catch (...) {
        xmlUnlinkNode(signature);
        xmlFreeNode(signature);
        throw;
    }
    xmlNsPtr ns = signature->ns;
    xmlNodePtr keyInfo = AddDsig(signature, ns, "KeyInfo");
    xmlNodePtr x509Data = AddDsig(keyInfo, ns, "X509Data");
    xmlNewTextChild(x509Data, ns, X("X509Certificate"), X(certificateBase64.c_str()));
}

} // namespace

std::string TXmlSigner::SignXmlById(const std::string& xml, const std::string& elementName,
                                    const std::string& id) const
{
    DocPtr doc = ParseXml(xml);
    return SignParsed(doc.get(), xml, elementName, id);
}

namespace {

// The value of the first attribute named Id without namespace, in document
// order (an element's attributes before its children); null when none.
xmlAttrPtr FirstIdAttribute(xmlNodePtr node)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        for (xmlAttrPtr attr = node->properties; attr; attr = attr->next)
            if (!attr->ns && xmlStrEqual(attr->name, X("Id")))
                return attr;
        if (xmlAttrPtr found = FirstIdAttribute(node->children))
            return found;
    }
    return nullptr;
}

} // namespace

bool TXmlSigner::SignXmlByFirstId(const std::string& xml, const std::string& elementName, std::string& signedXml) const
{
    // Only a document that every reader of the library takes: the caller
    // falls back on them for their own messages about any other.
    DocPtr doc;
    bool namespacesWellFormed = false;
    try {
        doc = ParseXml(xml, &namespacesWellFormed);
    } catch (const EOleException&) {
        return false;
    }
    if (!namespacesWellFormed)
        return false;
    const xmlAttrPtr first = FirstIdAttribute(xmlDocGetRootElement(doc.get()));
    if (!first)
        return false;
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(first));
    const std::string id = value ? C(value) : "";
    xmlFree(value);
    signedXml = SignParsed(doc.get(), xml, elementName, id);
    return true;
}

std::string TXmlSigner::SignParsed(xmlDocPtr document, const std::string& xml, const std::string& elementName,
                                   const std::string& id) const
{
    xmlNodePtr root = xmlDocGetRootElement(document);

    std::vector<xmlNodePtr> targets;
    if (elementName.empty()) {
        if (id.empty())
            throw EOleException("Id do elemento a assinar não informado.");
        if (xmlNodePtr found = FindById(root, id))
            targets.push_back(found);
        else
            throw EOleException(Format("Elemento com Id \"%s\" não encontrado no XML.", {id}));
    } else {
        CollectElements(root, elementName, targets);
        if (targets.empty())
            throw EOleException(Format("Elemento \"%s\" não encontrado no XML.", {elementName}));
        const bool ownName = targets.size() == 1 && id == elementName &&
                             !xmlHasNsProp(targets.front(), X("Id"), nullptr);
        if (!id.empty() && !ownName && std::none_of(targets.begin(), targets.end(),
                                                    [&](xmlNodePtr t) { return AttrValue(t, "Id") == id; }))
            throw EOleException(Format("Elemento \"%s\" com Id \"%s\" não encontrado no XML.", {elementName, id}));
    }
    // A lone element without Id is signed under the caller's id when that id
    // is its own name: the distribution request's root is signed that way.
    const bool signedByName = targets.size() == 1 && !xmlHasNsProp(targets.front(), X("Id"), nullptr) &&
                              !id.empty() && id == ElementLabel(targets.front());
    for (xmlNodePtr target : targets) {
        if (!signedByName && (!xmlHasNsProp(target, X("Id"), nullptr) || AttrValue(target, "Id").empty()))
            throw EOleException(Format("Elemento \"%s\" sem atributo Id.", {ElementLabel(target)}));
        CheckIdCharacters(signedByName ? id : AttrValue(target, "Id"));
        if (!target->parent || target->parent->type != XML_ELEMENT_NODE)
            throw EOleException(
                Format("O elemento \"%s\" não pode ser assinado: ele é a raiz do documento.", {ElementLabel(target)}));
    }

    if (targets.size() == 1) {
        const std::string targetId = signedByName ? id : AttrValue(targets.front(), "Id");
        SignElement(document, targets.front(), targetId, certificate_->Key(), certificateBase64_);
        return Serialize(document, Declaration(xml), xml.size() + kSignatureSizeHint);
    }
    // Canonicalising a reference walks the whole document, so signing a batch
    // in place would cost more per signature the larger the batch: each
    // element is signed in a document of its own and its signature put back.
    for (xmlNodePtr target : targets)
        RegisterId(document, target, AttrValue(target, "Id")); // refuses repeated Ids before any work
    for (xmlNodePtr target : targets) {
        const std::string targetId = AttrValue(target, "Id");
        xmlNodePtr copy = nullptr;
        DocPtr work = IsolateForSigning(target, copy);
        SignElement(work.get(), copy, targetId, certificate_->Key(), certificateBase64_);
        RemoveSignatureOf(target->parent, targetId);
        xmlNodePtr signature = xmlDocGetRootElement(work.get())->last;
        xmlAddChild(target->parent, xmlDocCopyNode(signature, document, 1));
    }
    return Serialize(document, Declaration(xml), xml.size() + targets.size() * kSignatureSizeHint);
}

std::string TXmlSigner::SignRsaSha1Base64(const std::string& message) const
{
    const std::string signature = RsaSha1(certificate_->Key(), message);
    return Base64OneLine(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

// ------------------------------------------------------------ verification

namespace {

void CollectSignatures(xmlNodePtr node, std::vector<xmlNodePtr>& out)
{
    for (xmlNodePtr child = node; child; child = child->next) {
        if (IsDsig(child, "Signature"))
            out.push_back(child);
        else if (child->type == XML_ELEMENT_NODE)
            CollectSignatures(child->children, out);
    }
}

// The elements a Reference to "#id" may stand for: those the signer could
// have signed for this Signature, beside it, carrying the Id (or, for an
// element signed under its own name, named so; see SignXmlById). The same
// Id elsewhere in the document (processed documents in circulation repeat
// the CT-e's Id in their protocol) is not what this signature covers.
std::vector<xmlNodePtr> ReferenceCandidates(xmlNodePtr signature, const std::string& id)
{
    std::vector<xmlNodePtr> found;
    for (xmlNodePtr sibling = signature->parent->children; sibling; sibling = sibling->next) {
        if (sibling == signature || sibling->type != XML_ELEMENT_NODE)
            continue;
        const bool hasId = xmlHasNsProp(sibling, X("Id"), nullptr) != nullptr;
        if (hasId ? AttrValue(sibling, "Id") == id : (ElementLabel(sibling) == id && sibling->properties))
            found.push_back(sibling);
    }
    return found;
}

// The document's ID table made to hold only the element this signature may
// refer to, so that xmlsec resolves the Reference to it and to nothing else
// (the parser may have registered xml:id attributes anywhere). Two
// candidates beside the Signature are refused: the verifier could digest the
// one and the reader take the other (signature wrapping). Empty when the
// reference may be resolved.
std::string ScopeIdsToSignature(xmlDocPtr doc, xmlNodePtr signature, const std::string& uri)
{
    xmlFreeIDTable(static_cast<xmlIDTablePtr>(doc->ids));
    doc->ids = nullptr;
    if (uri.size() < 2 || uri.front() != '#')
        return {};
    const std::string id = uri.substr(1);
    const std::vector<xmlNodePtr> candidates = ReferenceCandidates(signature, id);
    if (candidates.size() > 1)
        return Format("Assinatura inválida: mais de um elemento com o Id \"%s\" ao lado da assinatura.", {id});
    if (candidates.size() == 1)
        RegisterId(doc, candidates.front(), id);
    return {};
}

struct KeysManagerFree { void operator()(xmlSecKeysMngr* m) const { xmlSecKeysMngrDestroy(m); } };

// The keys manager of every check, made once per process: making one loads
// the system's whole bundle of trusted certificates into its X.509 store,
// which costs a thousand times a check and which the check never consults
// for trust. Once made it is only read, from any thread.
xmlSecKeysMngr* VerificationKeysManager()
{
    static std::mutex lock;
    static xmlSecKeysMngr* shared = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (!shared) {
        std::unique_ptr<xmlSecKeysMngr, KeysManagerFree> manager(xmlSecKeysMngrCreate());
        if (!manager || xmlSecCryptoAppDefaultKeysMngrInit(manager.get()) < 0)
            throw EOleException(Format("Falha ao preparar a verificação: %s", {TakeCryptoErrors()}));
        shared = manager.release();
    }
    return shared;
}

struct PublicKeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };

// The public key of a certificate that signatures carry, decoded once per
// certificate: OpenSSL takes longer to decode a certificate's key than to
// check a signature with it, and the documents of one issuer carry the same
// certificate again and again. Returns a new reference; null when the bytes
// are not one certificate with a key.
EVP_PKEY* CarriedPublicKey(const std::string& der)
{
    constexpr std::size_t kCertificatesKept = 64;
    static std::mutex lock;
    // Never freed: checks may run until the process ends.
    static auto* keys = new std::map<std::string, std::unique_ptr<EVP_PKEY, PublicKeyFree>>;
    std::lock_guard<std::mutex> guard(lock);
    auto found = keys->find(der);
    if (found == keys->end()) {
        const unsigned char* next = reinterpret_cast<const unsigned char*>(der.data());
        X509* certificate = d2i_X509(nullptr, &next, static_cast<long>(der.size()));
        const bool whole = certificate && next == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
        std::unique_ptr<EVP_PKEY, PublicKeyFree> key(whole ? X509_get_pubkey(certificate) : nullptr);
        X509_free(certificate);
        if (!key) {
            ERR_clear_error();
            return nullptr;
        }
        if (keys->size() >= kCertificatesKept)
            keys->clear();
        found = keys->emplace(der, std::move(key)).first;
    }
    EVP_PKEY_up_ref(found->second.get());
    return found->second.get();
}

// The only element child of node, when it is the signature element localName.
xmlNodePtr OnlyDsigChild(xmlNodePtr node, const char* localName)
{
    xmlNodePtr only = nullptr;
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (only || !IsDsig(child, localName))
            return nullptr;
        only = child;
    }
    return only;
}

// The key of the certificate a signature carries when its KeyInfo holds that
// one certificate and nothing else (the form every signer of these documents
// writes), ready for xmlsec; null for any other KeyInfo, which the keys
// manager then reads.
xmlSecKeyPtr CarriedKey(xmlNodePtr signature)
{
    xmlNodePtr certificate = OnlyDsigChild(OnlyDsigChild(FirstDsigChild(signature, "KeyInfo"), "X509Data"),
                                           "X509Certificate");
    if (!certificate)
        return nullptr;
    xmlChar* text = xmlNodeGetContent(certificate);
    std::string der;
    try {
        der = DecodeBase64(text ? C(text) : "");
    } catch (const EConvertError&) {
        der.clear(); // the keys manager reports what is wrong with it
    }
    xmlFree(text);
    EVP_PKEY* publicKey = der.empty() ? nullptr : CarriedPublicKey(der);
    if (!publicKey)
        return nullptr;
    xmlSecKeyDataPtr data = xmlSecOpenSSLEvpKeyAdopt(publicKey);
    if (!data) {
        EVP_PKEY_free(publicKey);
        return nullptr;
    }
    xmlSecKeyPtr key = xmlSecKeyCreate();
    if (!key || xmlSecKeySetValue(key, data) < 0) {
        if (key)
            xmlSecKeyDestroy(key);
        xmlSecKeyDataDestroy(data);
        return nullptr;
    }
    return key;
}

bool EnableAlgorithms(xmlSecDSigCtx& ctx)
{
    // "#Id" references are resolved through xmlsec's XPointer transform.
    const xmlSecTransformId referenceTransforms[] = {xmlSecTransformXPointerId, xmlSecTransformEnvelopedId, xmlSecTransformInclC14NId,
                                                     xmlSecTransformInclC14NWithCommentsId,
                                                     xmlSecTransformExclC14NId, xmlSecTransformSha1Id,
                                                     xmlSecTransformSha256Id};
    const xmlSecTransformId signatureTransforms[] = {xmlSecTransformInclC14NId, xmlSecTransformExclC14NId,
                                                     xmlSecTransformRsaSha1Id, xmlSecTransformRsaSha256Id,
                                                     xmlSecTransformSha1Id, xmlSecTransformSha256Id};
    for (xmlSecTransformId id : referenceTransforms)
        if (xmlSecDSigCtxEnableReferenceTransform(&ctx, id) < 0)
            return false;
    for (xmlSecTransformId id : signatureTransforms)
        if (xmlSecDSigCtxEnableSignatureTransform(&ctx, id) < 0)
            return false;
    return true;
}

} // namespace

std::vector<TSignatureCheck> VerifyXmlSignatures(const std::string& xml)
{
    DocPtr doc = ParseXml(xml);
    std::vector<xmlNodePtr> signatures;
    CollectSignatures(xmlDocGetRootElement(doc.get()), signatures);


    std::vector<TSignatureCheck> results;
    for (xmlNodePtr signature : signatures) {
        TSignatureCheck check;
        xmlNodePtr reference = FirstDsigChild(FirstDsigChild(signature, "SignedInfo"), "Reference");
        check.referenceId = reference ? AttrValue(reference, "URI") : "";
        check.message = ScopeIdsToSignature(doc.get(), signature, check.referenceId);
        if (!check.referenceId.empty() && check.referenceId.front() == '#')
            check.referenceId.erase(0, 1);
        if (!check.message.empty()) {
            results.push_back(std::move(check));
            continue;
        }

        xmlSecDSigCtx ctx;
        xmlSecKeyPtr carried = CarriedKey(signature);
        if (xmlSecDSigCtxInitialize(&ctx, carried ? nullptr : VerificationKeysManager()) < 0) {
            if (carried)
                xmlSecKeyDestroy(carried);
            throw EOleException(Format("Falha ao preparar a verificação: %s", {TakeCryptoErrors()}));
        }
        ctx.signKey = carried;
        ctx.enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
        // Integrity only: the key comes from the certificate in KeyInfo, whose
        // chain this check does not judge.
        ctx.keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
        const bool ready = EnableAlgorithms(ctx);
        const int rc = ready ? xmlSecDSigCtxVerify(&ctx, signature) : -1;
        check.valid = rc >= 0 && ctx.status == xmlSecDSigStatusSucceeded;
        if (!check.valid) {
            const std::string detail = TakeCryptoErrors();
            check.message = rc < 0 ? Format("Assinatura ilegível: %s", {detail})
                                   : std::string("Assinatura inválida: o conteúdo assinado foi alterado.");
        }
        TakeCryptoErrors();
        xmlSecDSigCtxFinalize(&ctx);
        results.push_back(std::move(check));
    }
    return results;
}

} // namespace qvt
