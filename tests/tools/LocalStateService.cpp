// A state web service on 127.0.0.1 for trying the library's road by hand:
// the same local service the tests use, with a test PKI made at start-up.
//
//   qvtcte-servico-local FOLDER [UF]
//
// Writes into FOLDER: pki/ (the test CA "pki/ca.pem" and a throwaway client
// certificate "pki/client.p12", password in "pki/senha.txt"), the server
// lists "cteServidoresHom.ini" and "cteServidoresProd.ini" whose section UF
// (default PR) points every road service here (events included), the EPEC
// contingency lists "cteServidoresHomEPEC.ini" and "cteServidoresProdEPEC.ini"
// whose events go to the contingency route, and, once it listens,
// "servico-local.pronto". It serves until it gets SIGTERM or SIGINT.

#include "support/StateWebService.h"
#include "support/TestPki.h"

#include <csignal>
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
        Write(folder + "pki/senha.txt", qvt::test::TestPki::ClientPassword());
        Write(folder + "cteServidoresHom.ini", service.ServerList(uf));
        Write(folder + "cteServidoresProd.ini", service.ServerList(uf, true));
        Write(folder + "cteServidoresHomEPEC.ini", service.ContingencyServerList(uf));
        Write(folder + "cteServidoresProdEPEC.ini", service.ContingencyServerList(uf, true));
        Write(folder + "servico-local.pronto", service.Url("CteStatusServico") + "\n");
        std::cout << "Serviço local do " << uf << " em " << service.Url("CteStatusServico") << std::endl;
        int received = 0;
        sigwait(&stop, &received);
        std::cout << "Serviço local encerrado; " << service.Requests().size() << " requisições atendidas."
                  << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "qvtcte-servico-local: " << e.what() << "\n";
        return 1;
    }
}
