#pragma once
// The automation server's five telemetry operations. Each builds a report
// from the values the component passes, in their order, and hands it to the
// sink; without a sink, or with diagnostic mode off, the report is dropped.

#include "platform/mirel/TelemetrySink.h"

#include <memory>
#include <string>

namespace qvt {

/// Builds usage reports and sends them to the host's sink.
class TelemetryReporter {
public:
    /// The sink that receives the reports; null drops them.
    void SetSink(std::shared_ptr<ITelemetrySink> sink) { sink_ = std::move(sink); }
    const std::shared_ptr<ITelemetrySink>& Sink() const { return sink_; }
    /// Sends the reports as JSON to an https endpoint with the given settings
    /// (kept by reference: they must outlive the reporter); an empty endpoint
    /// removes the sink, so reports are dropped. A plain-http endpoint raises.
    void SetEndpoint(const std::string& endpoint, const IHttpSettings& settings);
    /// With diagnostic mode off nothing is sent (on from the start).
    void SetDiagnosticMode(bool value) { diagnosticMode_ = value; }
    bool DiagnosticMode() const { return diagnosticMode_; }

    // Each operation raises what the sink raises; the caller decides.

    void TelemetryPing(const std::string& aCNPJEM, const std::string& aDocumento,
                       const std::string& aProduto, const std::string& aAcao,
                       const std::string& aUF, const std::string& aVersaoProduto,
                       const std::string& aVersaoManual);
    void TelemetryTiming(const std::string& aCNPJEM, const std::string& aDocumento,
                         const std::string& aProduto, const std::string& aAcao,
                         const std::string& aUF, const std::string& aTempoDuracao,
                         const std::string& aOrigemTempo, const std::string& aVersaoProduto,
                         const std::string& aVersaoManual);
    void TelemetryCommunicationResult(const std::string& aCNPJEM, const std::string& aDocumento,
                                      const std::string& aProduto, const std::string& aAcao,
                                      const std::string& aUF, const std::string& aCstat,
                                      const std::string& aMensagem,
                                      const std::string& aVersaoProduto,
                                      const std::string& aVersaoManual);
    void TelemetryException(const std::string& aCNPJEM, const std::string& aDocumento,
                            const std::string& aProduto, const std::string& aAcao,
                            const std::string& aUF, const std::string& aClasseExcecao,
                            const std::string& aMensagem, const std::string& aVersaoProduto,
                            const std::string& aVersaoManual);
    /// Reports the cStat and xMotivo of the first element that aXpath selects
    /// in aXml, with the path itself; the answer's whole text is not sent,
    /// since it may carry personal data of the parties.
    void TelemetryCommunicationResultXpath(const std::string& aCNPJEM,
                                           const std::string& aDocumento,
                                           const std::string& aProduto,
                                           const std::string& aAcao, const std::string& aUF,
                                           const std::string& aXml, const std::string& aXpath,
                                           const std::string& aVersaoProduto,
                                           const std::string& aVersaoManual);

private:
    void Deliver(TelemetryReport report);

    std::shared_ptr<ITelemetrySink> sink_;
    bool diagnosticMode_ = true;
};

} // namespace qvt
