#pragma once
// The end of a document's or a number's life at the local state web service:
// the older cancellation message (CteCancelamento, cancCTe, layouts 1.03 and
// 1.04) and the voiding of numbers (CteInutilizacao, inutCTe). Each request
// must carry a signature of its infCanc / infInut that verifies; then the
// rules of its table are tried in order and the first that refuses gives the
// answer, as the authorities do:
//
//   cancellation                                 voiding
//   215 no infCanc or no signature               215 no infInut or no signature
//   297 signature does not verify                297 signature does not verify
//   226 the key's state is not the header's      226 cUF is not the header's
//   217 the CT-e was not authorised here         452 year after the current one
//   218 the CT-e is cancelled already            224 first number after the last
//   222 the protocol is not its authorisation's  256 a number of the range is voided already
//   101 cancelled, with a protocol number        241 a number of the range was authorised
//                                                102 voided, with a protocol number
//
// The service's state is kept by its owner, which serialises the calls.

#include <libxml/tree.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qvt::test::detail {

/// What the envelope said around one cancCTe or inutCTe.
struct EndRequest {
    xmlNodePtr message = nullptr; ///< the cancCTe or inutCTe element
    std::string cUF;              ///< the header's state (two digits), or the service's own
    std::string versao;           ///< the version the service answers in
    std::string tpAmb;
};

/// What the service knows of the CT-e it authorised: their protCTe elements
/// by access key.
using AuthorisedProtocols = std::map<std::string, std::string>;
/// Gives a fresh 15-digit protocol number.
using ProtocolNumbers = std::function<std::string()>;

/// The infCanc of an answer that carries only its status (header rejections).
std::string CancellationStatusFields(const std::string& tpAmb, const std::string& cUF, const std::string& cStat,
                                     const std::string& xMotivo);
/// The infInut of an answer that carries only its status (header rejections).
std::string VoidingStatusFields(const std::string& tpAmb, const std::string& cUF, const std::string& cStat,
                                const std::string& xMotivo);

class EndOfLifeDesk {
public:
    /// The retCancCTe answer element to one cancCTe.
    std::string Cancel(const EndRequest& request, const AuthorisedProtocols& authorised,
                       const ProtocolNumbers& nextProtocol);
    /// The retInutCTe answer element to one inutCTe.
    std::string Void(const EndRequest& request, const AuthorisedProtocols& authorised,
                     const ProtocolNumbers& nextProtocol);
    /// The keys cancelled so far, in order.
    const std::vector<std::string>& Cancelled() const { return cancelled_; }

private:
    /// One voided range of a series.
    struct Range {
        std::string cnpj;
        std::string mod;
        long long serie = 0;
        long long first = 0;
        long long last = 0;
    };

    std::vector<std::string> cancelled_;
    std::vector<Range> voided_;
};

} // namespace qvt::test::detail
