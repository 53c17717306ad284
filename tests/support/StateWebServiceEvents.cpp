/*
 * Answers CT-e event receptions for the local state web service and keeps a record of every
 * eventoCTe it gets. Answer reads the fields of infEvento and checks the signature before taking
 * the lock. Under the mutex, it then logs the event and applies the checks in a fixed order: the
 * test's reject knob, the signature, the Id, the type, the route and duplicates. Ids that are
 * accepted and protocol numbers are shared state, so repeated events are refused and nProt counts
 * up across calls.
 */
#include "support/StateWebServiceEvents.h"

#include "platform/mirel/XmlSigner.h"
#include "support/StateWebServiceXml.h"

#include <array>

namespace qvt::test::detail {

namespace {

const std::string kCte = "http://www.portalfiscal.inf.br/cte";
const std::string kDsig = "http://www.w3.org/2000/09/xmldsig#";
const std::string kTpEpec = "110113";

/// The event types of the layout with their description in the answer.
struct EventType {
    const char* tpEvento;
    const char* xEvento;
};

// Only these seven tpEvento codes are recognised. Any other code is refused with 629, and xEvento
// is taken from the matching entry.
constexpr std::array<EventType, 7> kEventTypes = {{
    {"110110", "Carta de Correcao"},
    {"110111", "Cancelamento"},
    {"110113", "EPEC"},
    {"110160", "Registro Multimodal"},
    {"110180", "Comprovante de Entrega do CT-e"},
    {"110181", "Cancelamento do Comprovante de Entrega do CT-e"},
    {"610110", "Prestacao do Servico em Desacordo"},
}};

const EventType* FindType(const std::string& tpEvento)
{
    for (const EventType& type : kEventTypes)
        if (tpEvento == type.tpEvento)
            return &type;
    return nullptr;
}

struct Status {
    std::string cStat;
    std::string xMotivo;
};

/// True when the eventoCTe carries a signature of its infEvento that verifies.
bool SignedAndVerifies(xmlNodePtr evento, const std::string& id)
{
    xmlNodePtr signature = Child(evento, "Signature", kDsig);
    xmlNodePtr reference = Child(Child(signature, "SignedInfo", kDsig), "Reference", kDsig);
    if (!signature || id.empty() || Attribute(reference, "URI") != "#" + id)
        return false;
    for (const TSignatureCheck& check : VerifyXmlSignatures(Standalone(evento)))
        if (check.referenceId == id)
            return check.valid;
    return false;
}

std::string Open(const std::string& versao)
{
    return "<retEventoCTe xmlns=\"" + kCte + "\" versao=\"" + Escape(versao) + "\">";
}

} // namespace

std::string EventStatusFields(const std::string& tpAmb, const std::string& cOrgao, const std::string& cStat,
                              const std::string& xMotivo)
{
    return "<infEvento>" + Element("tpAmb", tpAmb) + Element("verAplic", kVerAplicTeste) + Element("cOrgao", cOrgao) +
           Element("cStat", cStat) + Element("xMotivo", xMotivo) + "</infEvento>";
}

std::string EventReception::Answer(const EventRequest& request)
{
    xmlNodePtr infEvento = Child(request.evento, "infEvento", kCte);
    const std::string id = Attribute(infEvento, "Id");
    const std::string chCTe = ChildText(infEvento, "chCTe");
    const std::string tpEvento = ChildText(infEvento, "tpEvento");
    const std::string nSeqEvento = ChildText(infEvento, "nSeqEvento");
    // cOrgao is taken from the event when it is two digits; otherwise the header's cUF is used.
    const std::string cOrgao = AllDigits(ChildText(infEvento, "cOrgao"), 2) ? ChildText(infEvento, "cOrgao") : request.cUF;
    // A one-digit nSeqEvento is padded to two. The expected Id is "ID" + tpEvento + chCTe + "01"
    // for sequence "1", and a value given as "01" is used unchanged.
    const std::string sequence = nSeqEvento.size() == 1 ? "0" + nSeqEvento : nSeqEvento;
    const EventType* type = FindType(tpEvento);
    // The signature is verified before the lock is taken, so a slow check does not block other
    // callers.
    const bool signedOk = SignedAndVerifies(request.evento, id);

    std::lock_guard lock(mutex_);
    // Every event is recorded before any check, refused ones included, so Events() shows exactly
    // what was sent.
    events_.push_back(Standalone(request.evento));
    const auto refused = [&](const Status& status) {
        return Open(request.versao) + EventStatusFields(request.tpAmb, cOrgao, status.cStat, status.xMotivo) +
               "</retEventoCTe>";
    };
    // The test's reject knob takes priority over every other check, the signature check included.
    if (!rejectCStat_.empty())
        return refused({rejectCStat_, rejectMotivo_});
    if (!signedOk)
        return refused({"297", "Rejeição: Assinatura difere do calculado"});
    if (!AllDigits(chCTe, 44) || id != "ID" + tpEvento + chCTe + sequence)
        return refused({"628", "Rejeição: Id do evento difere da concatenação de ID, tpEvento, chCTe e nSeqEvento"});
    if (!type)
        return refused({"629", "Rejeição: Tipo do evento inválido"});
    // This check keeps the two routes apart. The state route refuses EPEC (110113), and the
    // contingency route refuses every other type.
    if ((tpEvento == kTpEpec) != request.contingency)
        return refused({"629", request.contingency ? "Rejeição: Evento não atendido pelo ambiente de contingência"
                                                   : "Rejeição: EPEC deve ser registrado no ambiente de contingência"});
    // The Id is inserted only after all the other checks pass. A refused event therefore does not
    // block a later corrected send with the same Id.
    if (!ids_.insert(id).second)
        return refused({"631", "Rejeição: Duplicidade de evento"});

    const Status status = request.contingency ? Status {"136", "Evento registrado, mas não vinculado a CT-e"}
                                              : Status {"135", "Evento registrado e vinculado a CT-e"};
    // The 15 digits of nProt are "1", the two-digit cUF, two year digits and a ten-digit counter
    // that grows only when an event is registered. The check at 295 has already made type non-null
    // for the xEvento below.
    const std::string nProt = "1" + request.cUF + TwoDigitYear() + ZeroFilled(nextProtocol_++, 10);
    return Open(request.versao) + "<infEvento>" + Element("tpAmb", request.tpAmb) +
           Element("verAplic", kVerAplicTeste) + Element("cOrgao", cOrgao) + Element("cStat", status.cStat) +
           Element("xMotivo", status.xMotivo) + Element("chCTe", chCTe) + Element("tpEvento", tpEvento) +
           Element("xEvento", type->xEvento) + Element("nSeqEvento", nSeqEvento) +
           Element("dhRegEvento", ReceivedAt(request.versao)) + Element("nProt", nProt) + "</infEvento></retEventoCTe>";
}

void EventReception::Reject(const std::string& cStat, const std::string& xMotivo)
{
    std::lock_guard lock(mutex_);
    rejectCStat_ = cStat;
    rejectMotivo_ = xMotivo;
}

std::vector<std::string> EventReception::Events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

} // namespace qvt::test::detail
