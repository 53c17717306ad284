#pragma once
// The national DF-e distribution as the local state web service answers it:
// the documents it hands out, packed the way the layout packs them (a gzip
// stream, then Base64, as the text of a docZip element), the answer to one
// query and the SOAP 1.1 envelope it travels in.

#include <string>
#include <vector>

namespace qvt::test {

/// One document the distribution service hands out.
struct DfeDocument {
    /// The document's bytes: gzipped and Base64-encoded into its docZip.
    std::string xml;
    /// The docZip's schema attribute ("procCTe_v3.00.xsd", ...).
    std::string schema;
    /// When not empty, the docZip's text as is, instead of the packed xml
    /// (for broken payloads).
    std::string docZip;
};

/// A gzip stream (RFC 1952) of the bytes, in Base64 (RFC 4648) on one line.
std::string GzipBase64(const std::string& bytes);

/// What one distribution query asks.
struct DfeQuery {
    std::string tpAmb;
    /// The NSU after which documents are asked (distNSU/ultNSU).
    std::string ultNSU;
    /// The one NSU asked for (consNSU/NSU); used when specific.
    std::string nsu;
    bool specific = false;
};

/// retDistDFeInt for the query. The documents are numbered by NSU from 1 in
/// their order: 138 with those after ultNSU (at most 50) or with the one NSU
/// asked for, 137 when there is none. An NSU that is not 15 digits gets 215.
std::string DfeAnswer(const std::vector<DfeDocument>& documents, const DfeQuery& query);

/// retDistDFeInt with cStat 215, for a message that is not a distDFeInt.
std::string DfeSchemaRejection(const std::string& tpAmb);

/// The SOAP 1.1 envelope of an answer: cteDistDFeInteresseResponse holding
/// cteDistDFeInteresseResult in the service's WSDL namespace.
std::string DfeEnvelope(const std::string& wsdlNamespace, const std::string& answer);

} // namespace qvt::test
