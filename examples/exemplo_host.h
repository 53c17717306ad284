#pragma once
// What every example sets before its one call, the way a host sets up its
// CT-e component once: its folder, the state, the issuer and the
// environment, the certificate and the chain of the state's servers, the
// installed templates and the service taker's folder.
//
// The host's folder (--pasta) plays the host executable's folder, which the
// library resolves its default folders against:
//   Esquemas/<layout>/     the national XSD files beside the shipped mapping
//                          files MappingCTe.txt and MappingCCeCTe.txt
//                          (<prefix>/share/qvtcte/Esquemas/<layout>/)
//   cteServidoresHom.ini   the state's web-service addresses (and ...Prod.ini)
//   Log/                   every request and answer, written by the library
//   XmlTomadorServico/     the authorised documents, written by the library
// The templates are read where `cmake --install` put them
// (<prefix>/share/qvtcte/Templates), given at build time as QVTCTE_DATA_DIR.
//
// Options every example takes, before its own arguments:
//   --pasta DIR  --uf PR  --cnpj 99999999999999  --versao 3.00
//   --certificado FILE.p12  --senha-arquivo FILE  [--ca CHAIN.pem]

#include <qvtcte/foundations/qvtCTeUtils.h>
#include <qvtcte/platform/rtl/RtlException.h>
#include <qvtcte/platform/rtl/StartupFolder.h>
#include <qvtcte/platform/rtl/TextFile.h>
#include <qvtcte/platform/rtl/Utf8.h>
#include <qvtcte/service/qvtCTe.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#ifndef QVTCTE_DATA_DIR
#error "QVTCTE_DATA_DIR must name the installed data folder (<prefix>/share/qvtcte)"
#endif

namespace exemplo {

struct Host {
    std::string pasta, uf = "PR", cnpj, versao = "3.00", certificado, senhaArquivo, ca;
    /// The example's own arguments, in order.
    std::vector<std::string> argumentos;
};

/// The options above and the example's own arguments (nMinimo to nMaximo
/// of them); the usage text and exit status 2 when they do not fit.
inline Host LerOpcoes(int argc, char** argv, const std::string& uso, size_t nMinimo, size_t nMaximo)
{
    Host host;
    const std::map<std::string, std::string*> opcoes = {
        {"--pasta", &host.pasta},   {"--uf", &host.uf}, {"--cnpj", &host.cnpj},
        {"--versao", &host.versao}, {"--certificado", &host.certificado},
        {"--senha-arquivo", &host.senhaArquivo}, {"--ca", &host.ca}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (auto it = opcoes.find(arg); it != opcoes.end() && i + 1 < argc)
            *it->second = argv[++i];
        else if (arg.rfind("--", 0) != 0)
            host.argumentos.push_back(arg);
        else
            host.argumentos.assign(nMaximo + 1, ""); // an unknown option: usage below
    }
    if (host.pasta.empty() || host.cnpj.empty() || host.certificado.empty() || host.argumentos.size() < nMinimo ||
        host.argumentos.size() > nMaximo) {
        std::cerr << "uso: " << argv[0] << " --pasta DIR --cnpj CNPJ --certificado FILE.p12 "
                  << "[--senha-arquivo FILE] [--ca CHAIN.pem] [--uf PR] [--versao 3.00] " << uso << "\n";
        std::exit(2);
    }
    // Names on the command line are relative to the current folder; the
    // library resolves its own relative names against the host's folder.
    for (std::string* caminho : {&host.pasta, &host.certificado, &host.senhaArquivo, &host.ca})
        if (!caminho->empty())
            *caminho = std::filesystem::absolute(*caminho).string();
    if (host.pasta.back() != '/')
        host.pasta += '/';
    return host;
}

/// The host's settings on its component.
inline void Configurar(qvt::TqvtCTe& cte, const Host& host)
{
    qvt::SetStartupFolder(host.pasta);
    cte.SetVersaoManual(qvt::TqvtCTEUtils::StrToVersaoManual(host.versao));
    cte.SetUF(host.uf);
    cte.SetCNPJ(host.cnpj);
    cte.SetAmbiente(qvt::akHomologacao);
    cte.SetValidarEsquemaAntesEnvio(true);
    cte.SetDiretorioTemplates(QVTCTE_DATA_DIR "/Templates");
    cte.SetDiretorioXmlTomadorServico(host.pasta + "XmlTomadorServico");
    cte.SetCaminhoCertificado(host.certificado);
    // The password comes from a file so it never shows in a process list.
    if (!host.senhaArquivo.empty())
        cte.SetSenhaCertificado(qvt::Trim(qvt::ReadTextFile(host.senhaArquivo)));
    // The states' chains are not all in the system's bundle.
    if (!host.ca.empty())
        cte.SetCaminhoCACertificados(host.ca);
}

/// The text of an element of an answer ("" when absent).
inline std::string Tag(const std::string& tag, const std::string& xml)
{
    return qvt::TqvtCTEUtils::GetValueTag(tag, xml);
}

/// An event's answer: the state's verdict and, once it registered the event
/// (135), its protocol and the file the library filed for the service
/// taker (XmlTomadorServico/aArquivo); raises aRecusa otherwise.
inline void MostrarEventoRegistrado(const Host& host, const std::string& aResposta, const std::string& aArquivo,
                                    const char* aRecusa)
{
    std::cout << "Situação: " << Tag("cStat", aResposta) << " " << Tag("xMotivo", aResposta) << "\n";
    if (Tag("cStat", aResposta) != "135")
        throw qvt::EqvtCTeException(aRecusa);
    std::cout << "Protocolo: " << Tag("nProt", aResposta) << "\n"
              << "Arquivo: " << host.pasta << "XmlTomadorServico/" << aArquivo << "\n";
}

/// The moment of an event as the layout writes it, in Brasília time
/// (UTC-03:00, without daylight saving since 2019): "2024-05-10T10:00:00-03:00".
/// The layout takes only the offsets of Brazil's zones, whatever the zone
/// the machine runs in.
inline std::string DataHoraEvento()
{
    const std::time_t brasilia =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::hours(3));
    std::tm partes {};
    gmtime_r(&brasilia, &partes);
    char texto[32];
    std::strftime(texto, sizeof texto, "%Y-%m-%dT%H:%M:%S-03:00", &partes);
    return texto;
}

/// The authorised CT-e the library filed for the service taker.
inline std::string ArquivoDoTomador(const Host& host, const std::string& chave)
{
    return host.pasta + "XmlTomadorServico/" + chave + "-cte.xml";
}

/// Runs the example's body; a failure of the library prints its class and
/// message and exits with 1. qvt::Exception is the root of every exception
/// the library raises (EqvtCTeException for the component's own, and the
/// schema, report and platform errors beside it).
template <class Corpo>
int Executar(Corpo&& corpo)
{
    try {
        corpo();
        return 0;
    } catch (const qvt::Exception& e) {
        std::cerr << "Erro (" << e.ClassName() << "): " << e.Message() << std::endl;
        return 1;
    }
}

} // namespace exemplo
