#pragma once
// TqvtCTeXmlCancelamentoDestinatario: builds the document that tells the
// service taker that a CT-e was cancelled: the cancellation request and the
// authority's answer, both from the exchange logs, checked against each other
// and joined through a template with two "%s" (request, answer). Both styles
// are accepted: the older cancellation message (infCanc / retCancCTe) and the
// cancellation event (infEvento / retEventoCTe). Nothing is written here; the
// caller saves the result.

#include "platform/mirel/qvtMirelUtils.h"

#include <memory>
#include <string>

namespace qvt {

class TqvtCTeXmlCancelamentoDestinatario {
public:
    TqvtCTeXmlCancelamentoDestinatario();
    ~TqvtCTeXmlCancelamentoDestinatario();
    TqvtCTeXmlCancelamentoDestinatario(const TqvtCTeXmlCancelamentoDestinatario&) = delete;
    TqvtCTeXmlCancelamentoDestinatario& operator=(const TqvtCTeXmlCancelamentoDestinatario&) = delete;

    /// The document: the checks, then the template filled with the request
    /// and the answer, each without its XML declaration and its CR LF pairs;
    /// a log that is not XML, as given or once so cleaned, is refused with
    /// the message of its setter. Every failure raises
    /// EqvtCTeNotaCanceladaDestinatario.
    std::string GerarXmlCancelamentoDestinatario();

    /// The CT-e's access key (or an id such as "ID" + key).
    const std::string& IdCTe() const { return fIdCTe; }
    void SetIdCTe(const std::string& value) { fIdCTe = value; }
    /// Text of the cancellation request log; it must hold "infCanc" or
    /// "infEvento", else the old value stays and the setter raises.
    const std::string& LogPedCanc() const { return fLogPedCanc; }
    void SetLogPedCanc(const std::string& value);
    /// Text of the cancellation answer log; it must hold "retCancCTe" or
    /// "retEventoCTe", else the old value stays and the setter raises.
    const std::string& LogRetCanc() const { return fLogRetCanc; }
    void SetLogRetCanc(const std::string& value);
    /// Template text with two "%s": the request, then the answer.
    const std::string& Template() const { return fTemplate; }
    void SetTemplate(const std::string& value) { fTemplate = value; }

private:
    /// The request's Id when it is aId (with "ID" put in front of a bare
    /// key); empty when it is not or the request has no cancellation element.
    std::string AchaIdLogPedCanc(std::string aId, const std::string& aLogPedCanc);
    void ChecarLogs();
    /// Raises EqvtCTeNotaCanceladaDestinatario aMensagem unless aLog is XML.
    void ExigirXml(const std::string& aLog, const char* aMensagem) const;

    std::string fIdCTe;
    std::string fLogPedCanc;
    std::string fLogRetCanc;
    std::string fTemplate;
    std::unique_ptr<TqvtMirelUtils> fUtils;
};

} // namespace qvt
