// A state web service and an SMTP sink on 127.0.0.1 for trying the library's
// road by hand and for running the examples: the same local servers the
// tests use, with a test PKI made at start-up. What it lays out and how it
// stops is in kUsage below, which --help prints.

#include "support/StateWebService.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"
#include "support/TestSmtpServer.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <string_view>
#include <vector>

namespace {

const char* const kUsageLine = "usage: qvtcte-servico-local [--help] FOLDER [UF]\n";

/// What --help prints after the usage line.
const char* const kUsageDetails =
    "\n"
    "A CT-e state web service (HTTPS on 127.0.0.1, a client certificate of the\n"
    "test CA required) and an SMTP sink, for trying the library by hand. Writes\n"
    "into FOLDER (made when missing):\n"
    "  pki/ca.pem, pki/client.p12   the test CA and a throwaway client certificate\n"
    "  pki/senha.txt                the client certificate's password\n"
    "  cteServidoresHom.ini, cteServidoresProd.ini\n"
    "                               server lists whose section UF (default PR)\n"
    "                               points every service here, events included\n"
    "  cteServidoresHomEPEC.ini, cteServidoresProdEPEC.ini\n"
    "                               the EPEC contingency lists, whose events go\n"
    "                               to the contingency route\n"
    "  smtp-local.porta             the SMTP sink's port (STARTTLS, no login)\n"
    "  servico-local.pronto         written once both listen (the status\n"
    "                               service's address); removed at the stop\n"
    "The DF-e distribution hands out the shared sample cteProc (fixtures/) when\n"
    "it is where the build found it. Serves until SIGTERM or SIGINT (kill PID,\n"
    "or Ctrl-C), then writes each message the sink received to\n"
    "FOLDER/smtp-local/<n>.eml (from 1, in order of arrival) and exits with 0.\n"
    "\n"
    "  -h, --help   print this text and exit\n"
    "  --           ends the options (for a FOLDER that starts with \"-\")\n"
    "\n"
    "Exit status: 0 when stopped or after --help, 1 when the servers cannot\n"
    "start, 2 on wrong arguments.\n";

/// What the command line asks for.
struct Arguments {
    bool help = false;
    std::string folder; ///< with a trailing "/"
    std::string uf = "PR";
};

/// A command line the program refuses, with the reason to print.
struct UsageError {
    std::string reason;
};

/// Reads the command line; an option it does not know is refused rather than
/// taken for the folder.
Arguments ParseArguments(int argc, char** argv)
{
    Arguments arguments;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg.empty() || arg.front() != '-' || arg == "-")
            operands.emplace_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "-h" || arg == "--help")
            arguments.help = true;
        else
            throw UsageError{"unknown option \"" + std::string(arg) + "\""};
    }
    if (arguments.help)
        return arguments;
    if (operands.empty() || operands.size() > 2)
        throw UsageError{operands.empty() ? "no FOLDER given" : "too many arguments"};
    if (operands[0].empty())
        throw UsageError{"empty FOLDER"};
    arguments.folder = operands[0];
    if (arguments.folder.back() != '/')
        arguments.folder += '/';
    if (operands.size() == 2)
        arguments.uf = operands[1];
    return arguments;
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

/// The shared sample cteProc as a distributed document; none when the
/// shared folder is not where the build found it.
std::vector<qvt::test::DfeDocument> DfeDocuments()
{
    try {
        return {{qvt::test::ReadFixture("cteProc300_hom_PR.xml"), "procCTe_v3.00.xsd", ""}};
    } catch (const std::exception&) {
        return {};
    }
}

void WriteMessages(const std::string& folder, const qvt::test::TestSmtpServer& smtp)
{
    std::filesystem::create_directories(folder);
    int n = 0;
    for (const qvt::test::SmtpMessage& message : smtp.Messages())
        Write(folder + std::to_string(++n) + ".eml", message.data);
}

} // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    try {
        arguments = ParseArguments(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "qvtcte-servico-local: " << error.reason << "\n" << kUsageLine
                  << "Try \"qvtcte-servico-local --help\" for more.\n";
        return 2;
    }
    if (arguments.help) {
        std::cout << kUsageLine << kUsageDetails;
        return 0;
    }
    const std::string& folder = arguments.folder;
    const std::string& uf = arguments.uf;
    const std::string ready = folder + "servico-local.pronto";

    // Block the stop signals before any thread starts, then wait for them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    try {
        // A ready file left by an earlier run in this folder would tell a
        // waiting script that this one listens before it does.
        std::filesystem::remove(ready);
        qvt::test::TestPki pki(folder + "pki/");
        qvt::test::StateWebService service(pki);
        service.SetDfeDocuments(DfeDocuments());
        qvt::test::TestSmtpServer smtp(pki.ServerCertPem(), pki.ServerKeyPem());
        Write(folder + "pki/senha.txt", qvt::test::TestPki::ClientPassword());
        Write(folder + "cteServidoresHom.ini", service.ServerList(uf));
        Write(folder + "cteServidoresProd.ini", service.ServerList(uf, true));
        Write(folder + "cteServidoresHomEPEC.ini", service.ContingencyServerList(uf));
        Write(folder + "cteServidoresProdEPEC.ini", service.ContingencyServerList(uf, true));
        Write(folder + "smtp-local.porta", std::to_string(smtp.Port()) + "\n");
        // Written aside and renamed: who sees the ready file sees it whole.
        Write(ready + ".tmp", service.Url("CteStatusServico") + "\n");
        std::filesystem::rename(ready + ".tmp", ready);
        std::cout << "Serviço local do " << uf << " em " << service.Url("CteStatusServico") << "; SMTP em 127.0.0.1:"
                  << smtp.Port() << std::endl;
        int received = 0;
        sigwait(&stop, &received);
        std::filesystem::remove(ready);
        smtp.Stop();
        WriteMessages(folder + "smtp-local/", smtp);
        std::cout << "Serviço local encerrado; " << service.Requests().size() << " requisições atendidas, "
                  << smtp.Messages().size() << " mensagens recebidas." << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "qvtcte-servico-local: " << e.what() << "\n";
        return 1;
    }
}
