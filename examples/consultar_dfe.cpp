// Task: query the national distribution of electronic documents (DF-e) for
// the documents that concern the issuer after an NSU (0: from the start),
// and write each one to DFe/<Id>-DFe.xml in the host's folder. Keep the
// answer's ultNSU for the next query.
//
//   qvtcte-exemplo-consultar-dfe [options] [ULTIMO_NSU]

#include "exemplo_host.h"

#include <iomanip>
#include <sstream>

int main(int argc, char** argv)
{
    const exemplo::Host host = exemplo::LerOpcoes(argc, argv, "[ULTIMO_NSU]", 0, 1);
    return exemplo::Executar([&] {
        qvt::TqvtCTe cte;
        exemplo::Configurar(cte, host);

        std::ostringstream nsu; // 15 digits
        nsu << std::setw(15) << std::setfill('0') << (host.argumentos.empty() ? "0" : host.argumentos[0]);
        const std::string codigoUF = std::to_string(cte.ObterCodigoUF(host.uf));
        const std::string resposta = cte.ConsultarDistribuicaoDFe(codigoUF, host.cnpj, nsu.str(), qvt::nkUltimo);
        std::cout << "Situação: " << exemplo::Tag("cStat", resposta) << " " << exemplo::Tag("xMotivo", resposta)
                  << "\n"
                  << "Último NSU: " << exemplo::Tag("ultNSU", resposta) << " de " << exemplo::Tag("maxNSU", resposta)
                  << "\n";

        const std::string pasta = host.pasta + "DFe/";
        std::filesystem::create_directories(pasta);
        cte.TratarXMLRetornoDFe(resposta, pasta); // only an answer with documents (138) writes files
        for (const auto& arquivo : std::filesystem::directory_iterator(pasta))
            std::cout << "Documento: " << arquivo.path().string() << "\n";
    });
}
