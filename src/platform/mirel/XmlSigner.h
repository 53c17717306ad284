#pragma once
// Enveloped XML signatures with xmlsec1 and OpenSSL, in the one form the
// national web services take:
//   <Signature xmlns="http://www.w3.org/2000/09/xmldsig#"> as the last child
//   of the signed element's parent, no prefix; C14N 1.0 inclusive; RSA-SHA1;
//   one Reference to "#Id" with the enveloped-signature and C14N transforms
//   and a SHA-1 digest; KeyInfo/X509Data/X509Certificate with the leaf only;
//   Base64 on one line and no whitespace anywhere inside Signature (callers
//   strip line breaks after signing, which must not break the signature).
//
// xmlsec resolves the reference and applies its transforms and digest;
// SignedInfo is then canonicalised (libxml2's C14N, as xmlsec does it) in a
// tiny document of its own and signed with OpenSSL. A signer holds the
// certificate's key from its store and is meant to live as long as that
// certificate is in use: the key is read once, not per signature.

#include <string>
#include <vector>

#include "platform/mirel/CertificateStore.h"

struct _xmlDoc;

namespace qvt {

class TXmlSigner {
public:
    /// certificate must hold its private key (RSA).
    explicit TXmlSigner(TCertificatePtr certificate);
    ~TXmlSigner();
    TXmlSigner(const TXmlSigner&) = delete;
    TXmlSigner& operator=(const TXmlSigner&) = delete;

    const TCertificate& Certificate() const { return *certificate_; }

    /// Signs xml and returns it with the signature(s) added.
    /// With elementName set, every element of that local name is signed on its
    /// own Id (a batch holding several is signed document by document), and id,
    /// when given, must be the Id of one of them. With elementName empty, the
    /// element whose Id is id is signed. A signature already there for the same
    /// Id is replaced. The XML declaration of the input is kept as written.
    std::string SignXmlById(const std::string& xml, const std::string& elementName, const std::string& id) const;
    /// SignXmlById with, as id, the first attribute named Id (without
    /// namespace) in document order, found in the same parse. False, with
    /// nothing signed, when xml does not parse or has no such attribute.
    bool SignXmlByFirstId(const std::string& xml, const std::string& elementName, std::string& signedXml) const;

    /// RSA signature with SHA-1 of message, Base64 on one line.
    std::string SignRsaSha1Base64(const std::string& message) const;

private:
    std::string SignParsed(_xmlDoc* doc, const std::string& xml, const std::string& elementName,
                           const std::string& id) const;

    TCertificatePtr certificate_;
    std::string certificateBase64_;
};

/// The result of checking one Signature element.
struct TSignatureCheck {
    /// The Id its Reference points at (without "#").
    std::string referenceId;
    bool valid = false;
    /// Why it failed; empty when valid.
    std::string message;
};

/// Checks every Signature of xml with the certificate it carries (the chain is
/// not checked: this proves integrity, not trust). Only same-document
/// references and the usual canonicalisation, digest and RSA algorithms are
/// accepted. Raises EOleException for XML that cannot be read.
std::vector<TSignatureCheck> VerifyXmlSignatures(const std::string& xml);

/// SHA-1 of data, Base64 on one line.
std::string HashSha1Base64(const std::string& data);
/// Base64 on one line.
std::string Base64OneLine(const unsigned char* data, std::size_t size);

} // namespace qvt
