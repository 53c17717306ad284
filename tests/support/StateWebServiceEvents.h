#pragma once
// The event reception of the local state web service (CteRecepcaoEvento):
// the state's own route and the contingency route the EPEC server lists
// point at. An event must be an eventoCTe whose infEvento carries a
// signature that verifies (else cStat 297) and an Id that is "ID" +
// tpEvento + chCTe + nSeqEvento on two digits (else 628); an Id received
// before is a duplicate (631); a type the layout does not know is refused
// (629). The state's route registers every known type but EPEC (135, "vinculado
// a CT-e"); the contingency route registers EPEC only (136, "não vinculado").
// A registered event gets a 15-digit nProt. A knob refuses every following
// event with a status of the test's choice.

#include <libxml/tree.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qvt::test::detail {

/// What the envelope said around one eventoCTe.
struct EventRequest {
    xmlNodePtr evento = nullptr; ///< the eventoCTe element
    std::string cUF;             ///< the header's state (two digits)
    std::string versao;          ///< the version the service answers in
    std::string tpAmb;
    bool contingency = false;    ///< received on the contingency route
};

/// The infEvento of an answer that carries only its status (header
/// rejections and refused events).
std::string EventStatusFields(const std::string& tpAmb, const std::string& cOrgao, const std::string& cStat,
                              const std::string& xMotivo);

class EventReception {
public:
    /// The retEventoCTe answer element of one event.
    std::string Answer(const EventRequest& request);
    /// Every following event is refused with this status; an empty cStat switches it off.
    void Reject(const std::string& cStat, const std::string& xMotivo);
    /// The eventoCTe elements received so far, in order, each as a document of its own.
    std::vector<std::string> Events() const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> ids_;
    std::vector<std::string> events_;
    std::string rejectCStat_, rejectMotivo_;
    long long nextProtocol_ = 1;
};

} // namespace qvt::test::detail
