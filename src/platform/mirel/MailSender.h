#pragma once
// E-mail of the automation server (`TqvtMirelX.SendEmail`) over libcurl SMTP:
// STARTTLS or SMTPS, MIME with attachments, plain or HTML body, CC and BCC.

#include "platform/mirel/EmailSettings.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qvt {

/// The largest file an e-mail attaches (a CT-e and its PDF take a few
/// hundred kilobytes; mail servers seldom take a message of more than a few
/// tens of megabytes).
constexpr size_t kMaxAttachmentFileBytes = 32u << 20;

/// Sends one message per call with the settings it is given.
class MailSender {
public:
    /// The settings are read at each send.
    explicit MailSender(const IEmailSettings& settings);

    /// Sends the configured subject and message to aEmailAddress (addresses
    /// separated by ";" or ","), with `CC` and `BCC`, attaching each file of
    /// aAttachments (one path per CR LF line; blank lines are skipped).
    /// Each attachment is read whole before anything is sent, by the rule for
    /// files from a path (ReadRegularFileBytes): a regular file of at most
    /// kMaxAttachmentFileBytes. Raises EMailAttachmentError naming the file
    /// and why it cannot be attached (missing, a device or a pipe, too
    /// large); EOleException for a missing server, sender or recipient, a
    /// header value or address holding any control character (CR, LF, a tab,
    /// a NUL...), credentials without TLS, and any SMTP failure. The password
    /// is never quoted.
    void SendEmail(const std::string& aEmailAddress, const std::string& aAttachments);

private:
    const IEmailSettings& settings_;
};

/// Splits an address list at ";" and ",", trimming blanks and dropping empty
/// items; a separator inside a quoted display name or inside "<...>" belongs
/// to its address.
std::vector<std::string> SplitAddresses(const std::string& list);
/// A header value as RFC 2047 "=?UTF-8?B?...?=" words when it is not plain ASCII.
std::string EncodeHeaderWord(const std::string& value);

} // namespace qvt
