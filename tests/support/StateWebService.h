#pragma once
// A state tax authority's CT-e web service for the tests, on the local HTTPS
// server (127.0.0.1, client certificate required and verified against the
// test CA). It answers the way the national layout says, in the version of
// the request:
//
//   path                  server-list key         answer
//   /ws/CteStatusServico  CteStatusServico        retConsStatServCte, cStat 107
//   /ws/CteRecepcao       CTeRecepcao             retEnviCte, cStat 103 and a 15-digit receipt
//   /ws/CteRetRecepcao    CTeRetRecepcao          retConsReciCTe, cStat 104 with one protCTe per CT-e
//   /ws/CteConsulta       CTeConsultaProtocolo    retConsSitCTe, cStat 100 with the protCTe
//   /ws/CteInutilizacao   CTeInutilizacao         retInutCTe, cStat 102 with a protocol number
//   /ws/CteCancelamento   CTeCancelamento         retCancCTe, cStat 101 with a protocol number
//                                                 (the older cancellation message of layouts 1.03 and 1.04)
//   /ws/CTeDistribuicaoDFe CTeDistribuicaoDFe     retDistDFeInt, cStat 138 with the documents
//                                                 set by SetDfeDocuments, 137 when none is left
//   /ws/CteRecepcaoEvento CTeRecepcaoEvento       retEventoCTe, cStat 135 with nProt (every event but EPEC)
//   /ws/svc/CteRecepcaoEvento  CTeRecepcaoEvento of the contingency lists:
//                                                 retEventoCTe, cStat 136 with nProt (EPEC only)
//
// (The event rules and rejections: StateWebServiceEvents.h; those of the
// cancellation and the voiding: StateWebServiceCancellation.h.)
//
// Each post must be a SOAP 1.2 envelope (content type application/soap+xml,
// the service's action when one is given) with the request as the only
// element inside cteDadosMsg, in the service's WSDL namespace; anything else
// gets a SOAP Fault. The national distribution service is the exception: it
// takes SOAP 1.1 (text/xml, the action in a SOAPAction header) with
// cteDadosMsg inside cteDistDFeInteresse and no header, and answers the same
// way (see StateWebServiceDfe.h). A readable envelope with a faulty header or
// message is answered in the layout, as the authorities do: no cteCabecMsg
// 242, no cUF 409, no versaoDados 411, another message than the service's 215, a
// message version other than the header's 239. Every
// CT-e of a batch must carry a signature of its own infCte that verifies; a
// CT-e whose signature does not is refused in its protocol (cStat 297), a
// batch with an unsigned CT-e at reception (cStat 225). An authorised CT-e
// gets a protocol whose digVal is the DigestValue of its own signature, and
// the situation query finds it afterwards by its key, and the cancellation
// service cancels it once, given the protocol number of its authorisation.
//
// Knobs for the unhappy roads: a status other than 107, a reception refused
// as a whole, CT-e refused one by one, receipts still in processing (105) for
// some queries, answers that travel escaped inside the result element, slow
// answers and SOAP Faults, and answers spoiled on their way (SpoiledAnswer):
// no answer at all, the answer of another service or about another document,
// in another encoding, holding a large comment, cut short or too large. A header without a usable cUF is answered in the
// name of the service's own state, 41.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/StateWebServiceDfe.h"
#include "support/TestHttpsServer.h"
#include "support/TestPki.h"

namespace qvt::test {

namespace detail {
struct StateWebServiceState;
}

/// The elements an answer about another document names otherwise, unless
/// the test says which: the key and the receipt.
inline const std::vector<std::string> kOtherDocumentElements = {"chCTe", "nRec"};

/// How the service spoils its answers, for the tests of what a client makes of them.
enum class SpoiledAnswer {
    None,
    FaultWithOk,    ///< a SOAP 1.2 Receiver Fault sent with HTTP 200; nothing is served
    FaultWithError, ///< the same Fault with HTTP 500
    ErrorPage,      ///< HTTP 503 with an HTML page, as a proxy in front of the service sends it
    PlainText,      ///< HTTP 200 with a text that is no XML
    CutShort,       ///< the request is served (and whatever it registers, registered); its
                    ///< answer goes without its last closing tag and without Content-Length,
                    ///< and the connection closes, as a link that drops before the end
    // From here on the request is served (and whatever it registers, registered)
    // unless said otherwise, and the answer goes whole, with its length.
    OtherKind,        ///< not served: the answer element of another service (a status
                      ///< answer; a situation answer to a status request) in the result
    OtherDocument,    ///< every chCTe of the answer names another key, every nRec another
                      ///< receipt (or the elements SetOtherDocumentElements names)
    OtherEventType,   ///< every tpEvento of the answer is another type
    OtherSequence,    ///< every nSeqEvento of the answer is the next sequence
    Latin1,           ///< the answer in ISO-8859-1, declared so, its xMotivo with accents
    LargeComment,     ///< a comment larger than libxml2's default bound on one node
                      ///< (10 MB) right inside the answer element
    CutAfterProtocol, ///< the answer ends right after its first </nProt> (in its middle
                      ///< when it has none)
    OneByteShort,     ///< the answer without its last byte
    Oversized,        ///< the answer followed by a comment that takes it past 64 MiB,
                      ///< the most a client takes of one answer
};

class StateWebService {
public:
    /// Serves with the PKI's server certificate and requires a client
    /// certificate issued by its CA.
    explicit StateWebService(const TestPki& pki);
    ~StateWebService();
    StateWebService(const StateWebService&) = delete;
    StateWebService& operator=(const StateWebService&) = delete;

    /// The address of a service by its server-list key ("CteStatusServico",
    /// "CTeRecepcao", "CTeRetRecepcao", "CTeConsultaProtocolo",
    /// "CTeInutilizacao", "CTeCancelamento", "CTeDistribuicaoDFe", "CTeRecepcaoEvento"; letter
    /// case ignored). Throws std::invalid_argument for any other key.
    std::string Url(const std::string& serverListKey) const;
    /// A server list (INI text) whose section uf sends every service above
    /// here and names the QR-code address (QrCodeUrl, "CTeConsultaQrCode"),
    /// with the "endereco=" line of the national portal of the
    /// environment (homologation unless production is true).
    std::string ServerList(const std::string& uf, bool production = false) const;
    /// The base address of the QR code in the lists, as the states' lists
    /// carry one: a 3.00a CT-e signed against them gets its infCTeSupl.
    std::string QrCodeUrl() const;
    /// The same for the EPEC contingency lists: events go to the contingency route.
    std::string ContingencyServerList(const std::string& uf, bool production = false) const;

    // --- the answers ---
    /// cStat and xMotivo of the status answer (default "107", "Servico em Operacao").
    void SetStatus(const std::string& cStat, const std::string& xMotivo);
    /// Refuses every following batch as a whole: retEnviCte with this cStat and no receipt.
    void RejectReception(const std::string& cStat, const std::string& xMotivo);
    /// Refuses every CT-e of the following batches in its protocol (no nProt).
    void RejectDocuments(const std::string& cStat, const std::string& xMotivo);
    /// The next count receipt queries of any batch answer 105 (in processing).
    void SetPendingQueries(int count);
    /// Answers carry their XML escaped as text inside the result element.
    void SetEscapedAnswers(bool escaped);
    /// Waits this long before each answer.
    void SetDelay(std::chrono::milliseconds delay);
    /// Every following post gets a SOAP 1.2 Receiver Fault with this reason
    /// (HTTP 500); an empty reason switches it off.
    void SetFault(const std::string& reason);
    /// The documents the distribution service hands out, numbered by NSU from 1.
    void SetDfeDocuments(std::vector<DfeDocument> documents);
    /// Registers an already signed CT-e (its CTe element) as authorised here,
    /// so that a situation query finds it; returns its protCTe.
    std::string Authorise(const std::string& signedCte, const std::string& cUF = "41",
                          const std::string& versao = "3.00");
    /// Refuses every following event with this status; an empty cStat switches it off.
    void RejectEvents(const std::string& cStat, const std::string& xMotivo);
    /// Every following answer spoiled this way (None switches it off).
    void SpoilAnswers(SpoiledAnswer how);
    /// The elements in which an answer about another document
    /// (SpoiledAnswer::OtherDocument) names another number, the last but one
    /// digit of each moved on ("nCTIni", or "chCTe" alone with the receipt
    /// kept); empty goes back to kOtherDocumentElements.
    void SetOtherDocumentElements(std::vector<std::string> names);

    // --- what it saw ---
    /// Every request received so far, in order.
    std::vector<HttpRequest> Requests() const;
    /// Connections refused in the TLS handshake (no or untrusted client certificate).
    int FailedHandshakes() const;
    /// The enviCTe element received under a receipt number; empty when unknown.
    std::string Batch(const std::string& nRec) const;
    /// The receipt numbers given so far, in order.
    std::vector<std::string> Receipts() const;
    /// The protCTe given to a CT-e by its key; empty when none.
    std::string Protocol(const std::string& chCTe) const;
    /// The eventoCTe elements received so far (both routes), in order.
    std::vector<std::string> Events() const;
    /// Every answer body sent so far, in order, as it was sent (a cut one cut).
    std::vector<std::string> Answers() const;

private:
    HttpResponse Handle(const HttpRequest& request);
    HttpResponse Serve(const HttpRequest& request, SpoiledAnswer spoiled);
    std::string ServerListOf(const std::string& uf, bool production, int skippedKind) const;

    std::unique_ptr<detail::StateWebServiceState> state_;
    TestHttpsServer server_;
};

} // namespace qvt::test
