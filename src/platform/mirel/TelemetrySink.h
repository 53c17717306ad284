#pragma once
// Where usage reports go. The host chooses the sink: an HTTPS endpoint that
// receives each report as JSON, or none, in which case reports are dropped.

#include "platform/mirel/HttpSettings.h"

#include <string>
#include <utility>
#include <vector>

namespace qvt {

/// One usage report: its kind ("Ping", "Timing", ...) and its values in order.
struct TelemetryReport {
    std::string kind;
    std::vector<std::pair<std::string, std::string>> fields;
};

/// The report as one JSON object: {"kind":"...","fields":{"name":"value",...}}
/// with the fields in their order.
std::string TelemetryReportToJson(const TelemetryReport& report);

/// Receives reports. Send either returns or raises EOleException.
class ITelemetrySink {
public:
    virtual ~ITelemetrySink() = default;
    virtual void Send(const TelemetryReport& report) = 0;
};

/// Posts each report as JSON to an HTTPS endpoint, verified with the CA
/// bundle of the settings; proxy and time-out come from the settings too, but
/// no client certificate is sent. A transfer failure or an answer outside
/// 2xx raises EOleException.
class HttpsTelemetrySink : public ITelemetrySink {
public:
    /// The endpoint must be an https address (checked here).
    HttpsTelemetrySink(std::string endpoint, const IHttpSettings& settings);
    void Send(const TelemetryReport& report) override;
    const std::string& Endpoint() const { return endpoint_; }

private:
    std::string endpoint_;
    const IHttpSettings& settings_;
};

} // namespace qvt
