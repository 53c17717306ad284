/*
 * Sends one e-mail per call over libcurl SMTP. SendEmail first checks the server, the sender and
 * every header value, splits the address lists, and reads each attachment whole before any
 * connection is opened. It then picks the port and TLS mode and sets up a CurlEasy with the TLS
 * policy, the credentials, the envelope sender and recipients, the headers, and a MIME body with
 * one part per attachment, and runs the transfer. The helpers refuse control characters, pull the
 * bare mailbox out of "Name <a@b>" forms, encode non-ASCII names and subjects as encoded words,
 * and build the Date and Message-ID headers. The settings are read through the stored reference at
 * each call; nothing is kept between sends.
 */
#include "platform/mirel/MailSender.h"

#include "platform/mirel/CurlEasy.h"
#include "platform/rtl/TextFile.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <memory>

namespace qvt {

namespace {

// Port tied to implicit TLS: it is the default for Implicit, and under Auto it selects SMTPS.
constexpr int SmtpsPort = 465;
constexpr int SubmissionPort = 587;

bool HasLineBreak(const std::string& value)
{
    return value.find_first_of("\r\n") != std::string::npos;
}

// Covers every C0 character, tab included, plus DEL, so a tab in a header value is refused too.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Header injection: a value that would start a new header line, or that
// carries any other control character (a vertical tab, a NUL...), is
// refused, never cleaned, so that the caller learns about it.
void RefuseControlCharacters(const std::string& header, const std::string& value)
{
    if (HasLineBreak(value))
        throw EOleException("Valor com quebra de linha recusado no cabeçalho do e-mail: " + header);
    for (const char c : value)
        if (IsControl(static_cast<unsigned char>(c)))
            throw EOleException("Valor com caractere de controle recusado no cabeçalho do e-mail: " + header);
}

// Strips only spaces and tabs at both ends; an all-blank text gives an empty string.
std::string TrimBlanks(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string Base64(const std::string& bytes)
{
    // Four output characters per started 3-byte group, plus one for the NUL that EVP_EncodeBlock
    // writes; for 5 bytes that is 4*((5+2)/3)+1 = 9, and the resize keeps the 8 encoded
    // characters.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(written));
    return out;
}

// The mailbox part of an address ("Name <a@b>" gives "a@b"), checked enough
// that it cannot smuggle SMTP syntax into the envelope.
std::string Mailbox(const std::string& address)
{
    std::string mailbox = address;
    const auto open = address.rfind('<');
    if (open != std::string::npos) {
        const auto close = address.find('>', open);
        if (close == std::string::npos)
            throw EOleException("Endereço de e-mail inválido: " + address);
        mailbox = address.substr(open + 1, close - open - 1);
    }
    mailbox = TrimBlanks(mailbox);
    const auto at = mailbox.find('@');
    // Needs an '@' that is neither first nor last, and no blank, angle bracket, line break, comma
    // or semicolon.
    if (mailbox.empty() || at == std::string::npos || at == 0 || at + 1 == mailbox.size() ||
        mailbox.find_first_of(" \t<>\r\n,;") != std::string::npos)
        throw EOleException("Endereço de e-mail inválido: " + address);
    return mailbox;
}

// An address for a header: a display name that is not plain ASCII is
// encoded ("José <j@x>" gives "=?UTF-8?B?Sm9zw6k=?= <j@x>").
std::string HeaderAddress(const std::string& address);

std::string JoinAddresses(const std::vector<std::string>& addresses)
{
    std::string out;
    for (const auto& address : addresses)
        out += (out.empty() ? "" : ", ") + HeaderAddress(address);
    return out;
}

// RFC 5322 date in English whatever the process's locale.
std::string MailDate()
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // tm_gmtoff is the local offset east of UTC in seconds: -10800 gives -180 minutes, written
    // "-0300".
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    const auto pad = [](long value, size_t width) {
        std::string text = std::to_string(value);
        return std::string(text.size() < width ? width - text.size() : 0, '0') + text;
    };
    return std::string(days[local.tm_wday]) + ", " + pad(local.tm_mday, 2) + " " +
           months[local.tm_mon] + " " + pad(local.tm_year + 1900, 4) + " " +
           pad(local.tm_hour, 2) + ":" + pad(local.tm_min, 2) + ":" + pad(local.tm_sec, 2) +
           " " + (offsetMinutes < 0 ? "-" : "+") + pad(absolute / 60, 2) + pad(absolute % 60, 2);
}

std::string MessageId(const std::string& sender)
{
    // Twelve random bytes become 24 hex digits. The domain is whatever follows the first '@' of
    // the sender, which Mailbox has already required to exist.
    unsigned char random[12];
    if (RAND_bytes(random, sizeof random) != 1)
        throw EOleException("Não foi possível gerar o identificador do e-mail.");
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char byte : random) {
        id += hex[byte >> 4];
        id += hex[byte & 15];
    }
    return "<" + id + "@" + sender.substr(sender.find('@') + 1) + ">";
}

// The extension is compared in lower case, so "NOTA.PDF" gives application/pdf; any other
// extension gives application/octet-stream.
std::string MimeTypeFor(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".xml")
        return "application/xml";
    if (ext == ".pdf")
        return "application/pdf";
    if (ext == ".txt")
        return "text/plain";
    if (ext == ".zip")
        return "application/zip";
    return "application/octet-stream";
}

/// A file to attach, read whole.
struct Attachment {
    std::string path;
    std::string bytes;
};

Attachment ReadAttachment(const std::string& path)
{
    std::error_code ec;
    // With the error_code overload, a path that cannot be inspected also counts as not found. Any
    // other refusal from ReadRegularFileBytes comes back as EMailAttachmentError carrying its
    // message.
    if (!std::filesystem::exists(path, ec))
        throw EMailAttachmentError("Arquivo anexo não encontrado: " + path);
    try {
        return {path, ReadRegularFileBytes(path, kMaxAttachmentFileBytes)};
    } catch (const EInOutError& e) {
        throw EMailAttachmentError("Arquivo anexo recusado: " + e.Message());
    }
}

std::vector<std::string> AttachmentPaths(const std::string& list)
{
    std::vector<std::string> paths;
    size_t start = 0;
    // Using <= lets a last line without a line break still be read; an empty list yields one empty
    // line, which is skipped. "a.pdf\r\n\r\nb.xml" gives two paths, each passed untrimmed to
    // MapConfiguredPath, which may raise.
    while (start <= list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        std::string line = list.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!TrimBlanks(line).empty())
            paths.push_back(MapConfiguredPath(line));
        start = end + 1;
    }
    return paths;
}

// Lets the unique_ptr free the MIME tree when an exception leaves SendEmail.
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

void CheckMime(CURLcode code)
{
    if (code != CURLE_OK)
        throw EOleException(std::string("Falha ao montar o e-mail: ") + curl_easy_strerror(code));
}

// A display name as the header carries it: plain ASCII as written, quoted
// when it holds a character that would split or end the address ("Nome,
// Sobrenome"); anything else as encoded words. A name written quoted is
// taken without its quotes first.
std::string DisplayName(std::string name)
{
    // A backslash escapes the next character except the closing quote: "\"Silva, Ana\"" becomes
    // Silva, Ana, which is quoted again below because of its comma.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string unquoted;
        for (size_t i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == '\\' && i + 2 < name.size())
                ++i;
            unquoted += name[i];
        }
        name = unquoted;
    }
    // EncodeHeaderWord returns printable ASCII unchanged, so any difference means encoded words
    // are needed, and those need no quoting.
    if (EncodeHeaderWord(name) != name)
        return EncodeHeaderWord(name);
    if (name.find_first_of(",;<>@:\"\\()[]") == std::string::npos)
        return name;
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string HeaderAddress(const std::string& address)
{
    const auto open = address.rfind('<');
    // A bare address is kept as written; with a blank name only the "<...>" part is kept.
    if (open == std::string::npos)
        return address;
    const std::string name = TrimBlanks(address.substr(0, open));
    if (name.empty())
        return address.substr(open);
    return DisplayName(name) + " " + address.substr(open);
}

} // namespace

std::vector<std::string> SplitAddresses(const std::string& list)
{
    // A separator inside a quoted display name or inside the angle brackets
    // of an address is part of that address: "Nome, Sobrenome" <a@b.c> is one.
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    bool angled = false;
    const auto close = [&] {
        item = TrimBlanks(item);
        if (!item.empty())
            items.push_back(item);
        item.clear();
    };
    // Inside quotes a backslash and the next character are copied together, so an escaped quote
    // does not end the quoted name. Quotes count only outside angle brackets. "\"Silva, Ana\"
    // <a@x>; b@y" gives two items.
    for (size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (quoted && c == '\\' && i + 1 < list.size()) {
            item += c;
            item += list[++i];
            continue;
        }
        if (c == '"' && !angled)
            quoted = !quoted;
        else if (c == '<' && !quoted)
            angled = true;
        else if (c == '>' && !quoted)
            angled = false;
        else if ((c == ';' || c == ',') && !quoted && !angled) {
            // Trimmed empty items are dropped, so ";;" or a trailing comma adds nothing.
            close();
            continue;
        }
        item += c;
    }
    close();
    return items;
}

std::string EncodeHeaderWord(const std::string& value)
{
    bool plain = true;
    // Plain means every byte lies in 0x20..0x7E; an empty value is plain and comes back empty.
    for (unsigned char c : value)
        plain = plain && c >= 0x20 && c < 0x7f;
    if (plain)
        return value;
    // Encoded words stay under 76 characters: at most 45 bytes each, cut
    // only between code points.
    std::string out;
    size_t start = 0;
    while (start < value.size()) {
        // 45 bytes encode to 60 Base64 characters, and 72 with the "=?UTF-8?B?" and "?=" wrapper.
        // The end steps back over UTF-8 continuation bytes (10xxxxxx). When the whole window is
        // continuation bytes, the cut is made at 45 anyway so that the loop always advances.
        size_t end = std::min(value.size(), start + 45);
        while (end < value.size() && end > start &&
               (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80)
            --end;
        if (end == start)
            end = std::min(value.size(), start + 45);
        out += (out.empty() ? "" : " ") + std::string("=?UTF-8?B?") +
               Base64(value.substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

// Only a reference is held, so the settings object must outlive the sender.
MailSender::MailSender(const IEmailSettings& settings) : settings_(settings) {}

void MailSender::SendEmail(const std::string& aEmailAddress, const std::string& aAttachments)
{
    const IEmailSettings& s = settings_;
    if (TrimBlanks(s.Server()).empty())
        throw EOleException("Servidor SMTP não informado.");
    // Refusing '/', '@', ':', '?', '#' and blanks keeps the server from changing the URL's path,
    // user, port or query. A port must therefore go in Port, and an IPv6 literal is refused.
    if (s.Server().find_first_of("/@:?#\r\n \t") != std::string::npos)
        throw EOleException("Servidor SMTP inválido: " + s.Server());
    if (TrimBlanks(s.SenderEmail()).empty())
        throw EOleException("Remetente do e-mail não informado.");

    // Checked on the raw lists before they are split, so no single address can carry a control
    // character.
    RefuseControlCharacters("From", s.SenderEmail());
    RefuseControlCharacters("To", aEmailAddress);
    RefuseControlCharacters("Cc", s.CC());
    RefuseControlCharacters("Bcc", s.BCC());
    RefuseControlCharacters("Subject", s.Subject());

    const std::vector<std::string> to = SplitAddresses(aEmailAddress);
    const std::vector<std::string> cc = SplitAddresses(s.CC());
    const std::vector<std::string> bcc = SplitAddresses(s.BCC());
    if (to.empty() && cc.empty() && bcc.empty())
        throw EOleException("Nenhum destinatário informado para o e-mail.");
    const std::string sender = Mailbox(s.SenderEmail());

    // Reading every file first means a bad attachment raises before anything is sent.
    std::vector<Attachment> attachments;
    for (const std::string& path : AttachmentPaths(aAttachments))
        attachments.push_back(ReadAttachment(path));

    SmtpTlsMode mode = s.TlsMode();
    // Port 0 takes 465 only for Implicit. Auto with port 0 gives 587 and then StartTls; Auto with
    // Port 465 gives Implicit; None with port 0 gives plain 587.
    const int port = s.Port() > 0 ? s.Port()
                                  : (mode == SmtpTlsMode::Implicit ? SmtpsPort : SubmissionPort);
    if (mode == SmtpTlsMode::Auto)
        mode = port == SmtpsPort ? SmtpTlsMode::Implicit : SmtpTlsMode::StartTls;
    if (mode == SmtpTlsMode::None && s.Authentication())
        throw EOleException("Autenticação SMTP exige conexão segura (TLS); a senha não é enviada "
                            "sem criptografia.");

    const std::string url = std::string(mode == SmtpTlsMode::Implicit ? "smtps://" : "smtp://") +
                            s.Server() + ":" + std::to_string(port);
    CurlEasy curl;
    curl.Set(CURLOPT_URL, url.c_str());
    curl.Set(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // No proxy from the environment either: the mail goes straight to the server.
    curl.Set(CURLOPT_PROXY, "");
    // CURLUSESSL_ALL makes the transfer fail when STARTTLS cannot be negotiated rather than
    // falling back to plain text.
    curl.Set(CURLOPT_USE_SSL, static_cast<long>(mode == SmtpTlsMode::None ? CURLUSESSL_NONE
                                                                          : CURLUSESSL_ALL));
    ApplyTlsPolicy(curl, {s.CaBundle(), s.IgnoreInvalidCertificates()});
    curl.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(s.EffectiveTimeoutMs()));
    if (s.Authentication()) {
        curl.Set(CURLOPT_USERNAME, s.Login().c_str());
        curl.Set(CURLOPT_PASSWORD, s.Password().c_str());
    }

    const std::string mailFrom = "<" + sender + ">";
    curl.Set(CURLOPT_MAIL_FROM, mailFrom.c_str());
    CurlList recipients;
    // BCC addresses join the envelope here, and each address is validated again through Mailbox,
    // so a malformed one in any list raises before sending.
    for (const auto* group : {&to, &cc, &bcc})
        for (const auto& address : *group)
            recipients.Append("<" + Mailbox(address) + ">");
    curl.Set(CURLOPT_MAIL_RCPT, recipients.Get());

    CurlList headers;
    // For a MIME post over SMTP, libcurl sends this list as the message's top-level headers.
    headers.Append("Date: " + MailDate());
    headers.Append("From: " + HeaderAddress(TrimBlanks(s.SenderEmail())));
    if (!to.empty())
        headers.Append("To: " + JoinAddresses(to));
    if (!cc.empty())
        headers.Append("Cc: " + JoinAddresses(cc));
    // Blind copies go to the envelope only.
    headers.Append("Subject: " + EncodeHeaderWord(s.Subject()));
    headers.Append("Message-ID: " + MessageId(sender));
    curl.Set(CURLOPT_HTTPHEADER, headers.Get());

    // The MIME tree is tied to this handle and must stay alive until Perform returns; the
    // unique_ptr frees it at scope end.
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(curl.Get()));
    if (!mime)
        throw EOleException("Falha ao montar o e-mail.");
    curl_mimepart* body = curl_mime_addpart(mime.get());
    CheckMime(curl_mime_data(body, s.Message().data(), s.Message().size()));
    CheckMime(curl_mime_type(body, s.IsContentHTML() ? "text/html; charset=utf-8"
                                                     : "text/plain; charset=utf-8"));
    // Quoted-printable keeps body lines short and carries non-ASCII bytes safely for SMTP.
    CheckMime(curl_mime_encoder(body, "quoted-printable"));
    for (const Attachment& attachment : attachments) {
        const std::filesystem::path path(attachment.path);
        curl_mimepart* part = curl_mime_addpart(mime.get());
        CheckMime(curl_mime_data(part, attachment.bytes.data(), attachment.bytes.size()));
        // Only the last path component is sent as the attachment name.
        CheckMime(curl_mime_filename(part, path.filename().c_str()));
        CheckMime(curl_mime_type(part, MimeTypeFor(path).c_str()));
        CheckMime(curl_mime_encoder(part, "base64"));
    }
    curl.Set(CURLOPT_MIMEPOST, mime.get());

    // The URL holds only the scheme, the server and the port, since '@' is refused in the server
    // name. The credentials travel as options, so the failure message cannot quote them.
    curl.Perform(url);
}

} // namespace qvt
