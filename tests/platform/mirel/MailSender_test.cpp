// E-mail through a local SMTP sink with STARTTLS or SMTPS: the message that
// arrives parses back into the files that were attached, credentials travel
// only over TLS, and unsafe header values are refused before anything is sent.

#include "platform/mirel/MailSender.h"

#include "platform/mirel/MirelException.h"
#include "platform/rtl/StartupFolder.h"
#include "support/FileModes.h"
#include "support/MimeMessage.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"
#include "support/TestSmtpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace qvt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Every test points the settings at a loopback SMTP sink whose certificate comes from the same
// test PKI as the CA bundle. Each test creates its own sink and then calls UseSink to aim the
// settings at it.
class MailSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary folder becomes the startup folder. TearDown clears it again, so no later
        // test sees a folder that has already been removed.
        SetStartupFolder(tmp.Path());
        settings.SetServer("127.0.0.1");
        settings.SetSenderEmail("emissor@transportadora.com.br");
        // A plain ASCII subject, so it is expected back unencoded and byte for byte in the header.
        settings.SetSubject("CT-e 35200112345678000199570010000000011000000010");
        // The CR LF inside the body must arrive exactly as written in the text part.
        settings.SetMessage("Segue o conhecimento.\r\nAtenciosamente.");
        // Trusting the test CA lets the sink's server certificate verify.
        // ServerCertificateIsVerified swaps in an untrusted bundle to prove the check is made.
        settings.SetCaBundle(pki.CaPem());
        settings.SetTimeout(10000);
    }
    void TearDown() override { SetStartupFolder(""); }

    // The sink picks its own port, so the port is copied from it, together with the TLS mode the
    // test wants.
    void UseSink(const test::TestSmtpServer& sink, SmtpTlsMode mode)
    {
        settings.SetPort(sink.Port());
        settings.SetTlsMode(mode);
    }

    // Members are initialized in declaration order, so tmp must come before pki, whose initializer
    // reads tmp.Path().
    test::TempFolder tmp;
    test::TestPki pki {tmp.Path()};
    IEmailSettings settings;
};

TEST_F(MailSenderTest, MessageWithTwoAttachmentsParsesBackIntoTheSameFiles)
{
    test::TestSmtpServer sink(pki.ServerCertPem(), pki.ServerKeyPem());
    UseSink(sink, SmtpTlsMode::StartTls);
    settings.SetCC("copia@cliente.com.br");
    settings.SetBCC("oculta@transportadora.com.br");
    settings.SetAuthentication(true);
    settings.SetLogin("emissor");
    settings.SetPassword("s3nh@");

    // The XML holds non-ASCII text and lines that start with "." and "..", which SMTP data
    // transfer treats specially. The attachment must still come back identical.
    std::string xml = "<?xml version=\"1.0\"?>\n<cteProc>ação\n.\n..linha</cteProc>\n";
    std::string pdf = "%PDF-1.4\n";
    // Because 7 and 256 share no factor, i * 7 % 256 runs through every byte value (i = 2 gives
    // 14, i = 37 gives 259 % 256 = 3). The PDF therefore carries NUL, CR, LF and high bytes.
    for (int i = 0; i < 5000; ++i)
        pdf += static_cast<char>(i * 7 % 256);
    test::WriteAll(tmp.File("35-cte.xml"), xml);
    test::WriteAll(tmp.File("35.pdf"), pdf);

    // Recipients are separated by ";". Attachments are paths separated by CR LF, and the trailing
    // CR LF adds no extra part, since three parts are expected.
    MailSender(settings).SendEmail("tomador@cliente.com.br; outro@cliente.com.br",
                                   tmp.File("35-cte.xml") + "\r\n" + tmp.File("35.pdf") + "\r\n");

    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const test::SmtpMessage& m = messages[0];
    EXPECT_EQ(m.mailFrom, "emissor@transportadora.com.br");
    // The envelope lists the To addresses first, then CC, then BCC.
    EXPECT_THAT(m.rcptTo, ElementsAre("tomador@cliente.com.br", "outro@cliente.com.br",
                                      "copia@cliente.com.br", "oculta@transportadora.com.br"));
    EXPECT_TRUE(m.overTls);
    EXPECT_EQ(m.authUser, "emissor");
    EXPECT_EQ(m.authPassword, "s3nh@");

    const auto mime = test::MimeMessage::Parse(m.data);
    EXPECT_EQ(mime.Header("From"), "emissor@transportadora.com.br");
    EXPECT_EQ(mime.Header("To"), "tomador@cliente.com.br, outro@cliente.com.br");
    EXPECT_EQ(mime.Header("Cc"), "copia@cliente.com.br");
    // The BCC address reaches the envelope only: the Bcc header is empty and the address appears
    // nowhere in the message data.
    EXPECT_EQ(mime.Header("Bcc"), "");
    EXPECT_THAT(m.data, Not(HasSubstr("oculta@")));
    EXPECT_EQ(mime.Header("Subject"), "CT-e 35200112345678000199570010000000011000000010");
    EXPECT_FALSE(mime.Header("Date").empty());
    // The text body comes first, followed by the attachments in the order their paths were given.
    ASSERT_EQ(mime.parts.size(), 3u);
    EXPECT_THAT(mime.parts[0].Header("Content-Type"), HasSubstr("text/plain; charset=utf-8"));
    EXPECT_EQ(mime.parts[0].body, "Segue o conhecimento.\r\nAtenciosamente.");
    EXPECT_EQ(mime.parts[1].Filename(), "35-cte.xml");
    EXPECT_EQ(mime.parts[1].body, xml);
    EXPECT_EQ(mime.parts[2].Filename(), "35.pdf");
    EXPECT_THAT(mime.parts[2].Header("Content-Type"), HasSubstr("application/pdf"));
    EXPECT_EQ(mime.parts[2].body, pdf);
}

TEST_F(MailSenderTest, ImplicitTlsHtmlBodyAndEncodedSubject)
{
    test::TestSmtpServer sink(pki.ServerCertPem(), pki.ServerKeyPem(), test::SmtpSinkTls::Implicit);
    UseSink(sink, SmtpTlsMode::Implicit);
    settings.SetIsContentHTML(true);
    // A non-ASCII display name: the From header must carry it as an encoded word, while the
    // envelope sender is the bare address.
    settings.SetSenderEmail("Transportes São João <emissor@transportadora.com.br>");
    settings.SetMessage("<p>Conhecimento <b>autorizado</b></p>");
    settings.SetSubject("Conhecimento de transporte eletrônico nº 1 — emissão autorizada pela SEFAZ");

    MailSender(settings).SendEmail("Cliente <tomador@cliente.com.br>", "");

    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].overTls);
    // Authentication was never enabled, so no AUTH user reached the sink.
    EXPECT_TRUE(messages[0].authUser.empty());
    EXPECT_EQ(messages[0].mailFrom, "emissor@transportadora.com.br");
    EXPECT_EQ(messages[0].rcptTo, std::vector<std::string>({"tomador@cliente.com.br"}));
    const auto mime = test::MimeMessage::Parse(messages[0].data);
    EXPECT_EQ(mime.Header("From"), "=?UTF-8?B?VHJhbnNwb3J0ZXMgU8OjbyBKb8Ojbw==?= <emissor@transportadora.com.br>");
    EXPECT_EQ(mime.Header("To"), "Cliente <tomador@cliente.com.br>");
    // The long non-ASCII subject is only checked for the encoded-word marker, because its exact
    // split into words is covered by EncodeHeaderWord's own test.
    EXPECT_THAT(mime.Header("Subject"), HasSubstr("=?UTF-8?B?"));
    ASSERT_EQ(mime.parts.size(), 1u);
    EXPECT_THAT(mime.parts[0].Header("Content-Type"), HasSubstr("text/html; charset=utf-8"));
    EXPECT_EQ(mime.parts[0].body, "<p>Conhecimento <b>autorizado</b></p>");
}

// Finds the first STARTTLS and the first AUTH command the sink received, then requires that both
// were seen and that STARTTLS came earlier.
TEST_F(MailSenderTest, CredentialsAreSentOnlyAfterTls)
{
    test::TestSmtpServer sink(pki.ServerCertPem(), pki.ServerKeyPem());
    UseSink(sink, SmtpTlsMode::StartTls);
    settings.SetAuthentication(true);
    settings.SetLogin("emissor");
    settings.SetPassword("s3nh@");
    MailSender(settings).SendEmail("tomador@cliente.com.br", "");

    const auto commands = sink.Commands();
    // commands.size() marks "not found yet", so each index keeps only its first match.
    size_t startTls = commands.size(), auth = commands.size();
    for (size_t i = 0; i < commands.size(); ++i) {
        if (commands[i] == "STARTTLS" && startTls == commands.size())
            startTls = i;
        // rfind from position 0 checks only whether the command starts with "AUTH".
        if (commands[i].rfind("AUTH", 0) == 0 && auth == commands.size())
            auth = i;
    }
    ASSERT_LT(startTls, commands.size());
    ASSERT_LT(auth, commands.size());
    EXPECT_LT(startTls, auth);
}

// With a CA that does not sign the sink's certificate, the send must fail before any AUTH or
// message, and the error must not echo the password.
TEST_F(MailSenderTest, ServerCertificateIsVerified)
{
    test::TestSmtpServer sink(pki.ServerCertPem(), pki.ServerKeyPem());
    UseSink(sink, SmtpTlsMode::StartTls);
    settings.SetCaBundle(pki.UntrustedCaPem());
    settings.SetAuthentication(true);
    settings.SetLogin("emissor");
    settings.SetPassword("s3nh@");
    try {
        MailSender(settings).SendEmail("tomador@cliente.com.br", "");
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_THAT(e.Message(), HasSubstr("Certificado do servidor não é confiável"));
        EXPECT_THAT(e.Message(), Not(HasSubstr("s3nh@")));
    }
    EXPECT_TRUE(sink.Messages().empty());
    for (const auto& command : sink.Commands())
        EXPECT_THAT(command, Not(HasSubstr("AUTH")));
}

// Each case changes a copy of the fixture settings and must be refused with an exact message. The
// shared sink must never see a command, so every refusal happens before connecting.
TEST_F(MailSenderTest, RefusalsBeforeAnythingIsSent)
{
    test::TestSmtpServer sink(pki.ServerCertPem(), pki.ServerKeyPem());
    UseSink(sink, SmtpTlsMode::StartTls);
    // Attachments are read by the rule for files from a path: a pipe, a
    // device, a folder or a file past the bound (a sparse one costs nothing
    // here, and was streamed whole) is refused with its reason.
    test::MakeFifo(tmp.File("fila"));
    // For the folder, the expected message names the path with a trailing slash, as built at the
    // folder case below.
    std::filesystem::create_directory(tmp.File("pasta"));
    test::WriteAll(tmp.File("grande.pdf"), "");
    // One byte past kMaxAttachmentFileBytes, so the size alone decides the refusal.
    std::filesystem::resize_file(tmp.File("grande.pdf"), kMaxAttachmentFileBytes + 1);
    // setUp changes the copied settings; to and attachments are passed to SendEmail; message is
    // the exact text expected.
    struct Case {
        std::string name;
        std::function<void(IEmailSettings&)> setUp;
        std::string to;
        std::string attachments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"subject with CR LF", [](IEmailSettings& s) { s.SetSubject("Oi\r\nBcc: x@y.z"); },
         "a@b.c", "", "Valor com quebra de linha recusado no cabeçalho do e-mail: Subject"},
        {"recipient with LF", [](IEmailSettings&) {}, "a@b.c\nRCPT TO:<x@y.z>", "",
         "Valor com quebra de linha recusado no cabeçalho do e-mail: To"},
        {"CC with CR", [](IEmailSettings& s) { s.SetCC("a@b.c\rX: 1"); }, "a@b.c", "",
         "Valor com quebra de linha recusado no cabeçalho do e-mail: Cc"},
        {"BCC with LF", [](IEmailSettings& s) { s.SetBCC("a@b.c\n"); }, "a@b.c", "",
         "Valor com quebra de linha recusado no cabeçalho do e-mail: Bcc"},
        {"sender with LF", [](IEmailSettings& s) { s.SetSenderEmail("a@b.c\n"); }, "a@b.c", "",
         "Valor com quebra de linha recusado no cabeçalho do e-mail: From"},
        {"no recipient", [](IEmailSettings&) {}, " ; ", "", "Nenhum destinatário informado para o e-mail."},
        {"no server", [](IEmailSettings& s) { s.SetServer(""); }, "a@b.c", "",
         "Servidor SMTP não informado."},
        {"no sender", [](IEmailSettings& s) { s.SetSenderEmail(""); }, "a@b.c", "",
         "Remetente do e-mail não informado."},
        {"bad address", [](IEmailSettings&) {}, "sem-arroba", "",
         "Endereço de e-mail inválido: sem-arroba"},
        {"missing attachment", [](IEmailSettings&) {}, "a@b.c", "/nao/existe.xml",
         "Arquivo anexo não encontrado: /nao/existe.xml"},
        {"attachment that is a pipe", [](IEmailSettings&) {}, "a@b.c", tmp.File("fila"),
         "Arquivo anexo recusado: Cannot read file \"" + tmp.File("fila") + "\". Not a regular file"},
        {"attachment that is a device", [](IEmailSettings&) {}, "a@b.c", "/dev/zero",
         "Arquivo anexo recusado: Cannot read file \"/dev/zero\". Not a regular file"},
        {"attachment that is a folder", [](IEmailSettings&) {}, "a@b.c", tmp.File("pasta"),
         "Arquivo anexo recusado: Cannot read file \"" + tmp.File("pasta/") + "\". Not a regular file"},
        {"attachment past the bound", [](IEmailSettings&) {}, "a@b.c", tmp.File("grande.pdf"),
         "Arquivo anexo recusado: Cannot read file \"" + tmp.File("grande.pdf") + "\". Larger than " +
             std::to_string(kMaxAttachmentFileBytes) + " bytes"},
        {"credentials without TLS",
         [](IEmailSettings& s) {
             // With no TLS, enabling authentication is refused even before the password would be
             // needed.
             s.SetTlsMode(SmtpTlsMode::None);
             s.SetAuthentication(true);
             s.SetPassword("s3nh@");
         },
         "a@b.c", "",
         "Autenticação SMTP exige conexão segura (TLS); a senha não é enviada sem criptografia."},
    };
    for (const auto& c : cases) {
        // A copy, so one case's changes never carry over into the next case.
        IEmailSettings s = settings;
        c.setUp(s);
        try {
            MailSender(s).SendEmail(c.to, c.attachments);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EMailAttachmentError& e) {
            EXPECT_EQ(e.Message(), c.message) << c.name;
            EXPECT_NE(c.message.find("Arquivo anexo"), std::string::npos) << c.name;
        } catch (const EOleException& e) {
            EXPECT_EQ(e.Message(), c.message) << c.name;
            EXPECT_EQ(c.message.find("Arquivo anexo"), std::string::npos) << c.name;
        }
    }
    EXPECT_TRUE(sink.Commands().empty());
}

// Not only CR and LF: any control character in an address or a header value
// is refused before anything is sent (a vertical tab in a recipient would
// otherwise go out raw).
TEST_F(MailSenderTest, EveryControlCharacterInAHeaderIsRefused)
{
    test::TestSmtpServer sink(pki.ServerCertPem(), pki.ServerKeyPem());
    UseSink(sink, SmtpTlsMode::StartTls);
    // NUL is built with std::string(1, '\0') because a string literal would end before it. The
    // list covers tab, vertical tab, form feed, escape and DEL, not only CR and LF.
    const std::string controles[] = {std::string("\v"), std::string("\t"), std::string(1, '\0'), std::string("\x1b"),
                                     std::string("\x7f"), std::string("\f")};
    // For "To" the settings stay untouched, and noRecipient makes the loop append the control
    // character to the recipient passed to SendEmail instead.
    const struct {
        const char* header;
        std::function<void(IEmailSettings&, const std::string&)> setUp;
        bool noRecipient;
    } campos[] = {
        {"To", [](IEmailSettings&, const std::string&) {}, true},
        {"From", [](IEmailSettings& s, const std::string& v) { s.SetSenderEmail("emissor@t.com.br" + v); }, false},
        {"Cc", [](IEmailSettings& s, const std::string& v) { s.SetCC("copia@c.com.br" + v); }, false},
        {"Bcc", [](IEmailSettings& s, const std::string& v) { s.SetBCC("oculta@t.com.br" + v); }, false},
        {"Subject", [](IEmailSettings& s, const std::string& v) { s.SetSubject("CT-e" + v + "1"); }, false},
    };
    for (const auto& campo : campos)
        for (const std::string& controle : controles) {
            // The trace names the header and the character's code, for example "Cc 127" for DEL.
            SCOPED_TRACE(std::string(campo.header) + " " + std::to_string(static_cast<int>(controle[0])));
            IEmailSettings s = settings;
            campo.setUp(s, controle);
            try {
                MailSender(s).SendEmail(campo.noRecipient ? "tomador@cliente.com.br" + controle : "tomador@cliente.com.br",
                                        "");
                ADD_FAILURE() << "no exception";
            } catch (const EOleException& e) {
                EXPECT_EQ(e.Message(),
                          std::string("Valor com caractere de controle recusado no cabeçalho do e-mail: ") + campo.header);
            }
        }
    // Thirty refusals (five headers times six characters) and not one command reached the sink.
    EXPECT_TRUE(sink.Commands().empty());
}

// A display name in quotes may hold the separators: it is one address, and
// goes out quoted (or encoded, when it is not plain ASCII).
TEST_F(MailSenderTest, AQuotedDisplayNameWithACommaIsOneAddress)
{
    // The separators inside the quoted names must not split their address. The non-ASCII name goes
    // out as an encoded word, and the ASCII names stay quoted as given.
    test::TestSmtpServer sink(pki.ServerCertPem(), pki.ServerKeyPem());
    UseSink(sink, SmtpTlsMode::StartTls);
    settings.SetCC("\"Silva; Souza & Cia\" <copia@cliente.com.br>");
    MailSender(settings).SendEmail("\"Nome, Sobrenome\" <tomador@cliente.com.br>, \"José, da Silva\" <jose@cliente.com.br>",
                                   "");
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // The envelope still lists three addresses, To first and CC last.
    EXPECT_THAT(messages[0].rcptTo,
                ElementsAre("tomador@cliente.com.br", "jose@cliente.com.br", "copia@cliente.com.br"));
    const auto mime = test::MimeMessage::Parse(messages[0].data);
    EXPECT_EQ(mime.Header("To"), "\"Nome, Sobrenome\" <tomador@cliente.com.br>, "
                                 "=?UTF-8?B?Sm9zw6ksIGRhIFNpbHZh?= <jose@cliente.com.br>");
    EXPECT_EQ(mime.Header("Cc"), "\"Silva; Souza & Cia\" <copia@cliente.com.br>");
}

// In Auto mode, a server that never offers STARTTLS ends the send with a connection error instead
// of falling back to plain text, so no AUTH and no message reach it.
TEST_F(MailSenderTest, ServerWithoutStartTlsIsRefusedRatherThanUsedInClear)
{
    test::TestSmtpServer sink(pki.ServerCertPem(), pki.ServerKeyPem(), test::SmtpSinkTls::Never);
    UseSink(sink, SmtpTlsMode::Auto);
    settings.SetAuthentication(true);
    settings.SetLogin("emissor");
    settings.SetPassword("s3nh@");
    try {
        MailSender(settings).SendEmail("tomador@cliente.com.br", "");
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_THAT(e.Message(), HasSubstr("Falha na conexão segura com smtp://127.0.0.1:"));
    }
    EXPECT_TRUE(sink.Messages().empty());
    for (const auto& command : sink.Commands())
        EXPECT_THAT(command, Not(HasSubstr("AUTH")));
}

// In None mode without authentication, the message goes out over a plain session.
TEST_F(MailSenderTest, PlainSessionWithoutCredentialsWhenTheHostAsks)
{
    test::TestSmtpServer sink(pki.ServerCertPem(), pki.ServerKeyPem(), test::SmtpSinkTls::Never);
    UseSink(sink, SmtpTlsMode::None);
    MailSender(settings).SendEmail("tomador@cliente.com.br", "");
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_FALSE(sink.Messages()[0].overTls);
}

TEST(MailHelpers, SplitAddressesAndEncodeHeaderWord)
{
    // Both ";" and "," separate addresses, surrounding spaces are trimmed, and empty entries are
    // dropped.
    EXPECT_THAT(SplitAddresses(" a@b.c ;d@e.f,, g@h.i ;"), ElementsAre("a@b.c", "d@e.f", "g@h.i"));
    EXPECT_TRUE(SplitAddresses("").empty());
    // Separators inside quotes or angle brackets belong to their address.
    EXPECT_THAT(SplitAddresses("\"Nome, Sobrenome\" <a@b.com.br>; \"Diz \\\"oi; tchau\\\"\" <c@d.e>,<x,y@z.w>"),
                ElementsAre("\"Nome, Sobrenome\" <a@b.com.br>", "\"Diz \\\"oi; tchau\\\"\" <c@d.e>", "<x,y@z.w>"));
    // Plain ASCII text passes through unencoded.
    EXPECT_EQ(EncodeHeaderWord("Plain subject"), "Plain subject");
    EXPECT_EQ(EncodeHeaderWord("ação"), "=?UTF-8?B?YcOnw6Nv?=");
    // Long text is cut into several words, never inside a character.
    const std::string longText(40, 'a');
    const std::string encoded = EncodeHeaderWord(longText + "éééééééééé");
    EXPECT_EQ(encoded.find("=?UTF-8?B?"), 0u);
    EXPECT_NE(encoded.find(" =?UTF-8?B?"), std::string::npos);
}

} // namespace
} // namespace qvt
