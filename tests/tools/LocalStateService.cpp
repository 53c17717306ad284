// A state web service and an SMTP sink on 127.0.0.1 for trying the library's
// road by hand and for running the examples: the same local servers the
// tests use, with a test PKI made at start-up.
//
//   qvtcte-servico-local FOLDER [UF]
//
// Writes into FOLDER: pki/ (the test CA "pki/ca.pem" and a throwaway client
// certificate "pki/client.p12", password in "pki/senha.txt"), the server
// lists "cteServidoresHom.ini" and "cteServidoresProd.ini" whose section UF
// (default PR) points every road service here (events included), the EPEC
// contingency lists "cteServidoresHomEPEC.ini" and "cteServidoresProdEPEC.ini"
// whose events go to the contingency route, "smtp-local.porta" with the port
// of the SMTP sink (STARTTLS with the PKI's server certificate, no login
// needed), and, once both listen, "servico-local.pronto". The DF-e
// distribution hands out the shared sample cteProc (fixtures/) when it is
// there. It serves until it gets SIGTERM or SIGINT, then writes each message
// the sink received to "smtp-local/<n>.eml" (from 1, in order of arrival).

#include "support/StateWebService.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"
#include "support/TestSmtpServer.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pthread.h>

namespace {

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
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: qvtcte-servico-local FOLDER [UF]\n";
        return 2;
    }
    std::string folder = argv[1];
    if (folder.back() != '/')
        folder += '/';
    const std::string uf = argc == 3 ? argv[2] : "PR";

    // Block the stop signals before any thread starts, then wait for them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    try {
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
        Write(folder + "servico-local.pronto", service.Url("CteStatusServico") + "\n");
        std::cout << "Serviço local do " << uf << " em " << service.Url("CteStatusServico") << "; SMTP em 127.0.0.1:"
                  << smtp.Port() << std::endl;
        int received = 0;
        sigwait(&stop, &received);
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
