// Task: issue a road CT-e from a TX2 file. The file becomes an enviCTe
// batch (access keys completed), which is signed, sent to the state, and its
// receipt queried until the state has judged it. The authorised CT-e is
// filed as XmlTomadorServico/<key>-cte.xml; every exchange is in Log/.
//
//   qvtcte-exemplo-emitir-cte [options] ARQUIVO.tx2
//
// (options: exemplo_host.h; a sample file: tests/dataentry/data/cte300_rodo.tx2)

#include "exemplo_host.h"

#include <algorithm>
#include <chrono>
#include <thread>

int main(int argc, char** argv)
{
    const exemplo::Host host = exemplo::LerOpcoes(argc, argv, "ARQUIVO.tx2", 1, 1);
    return exemplo::Executar([&] {
        qvt::TqvtCTe cte;
        exemplo::Configurar(cte, host);

        std::string lote = cte.GerarXMLporTX2(host.argumentos[0]);
        const std::string assinado = cte.AssinarCT(lote);
        const std::string recepcao = cte.EnviarCT("1", assinado);
        std::cout << "Recepção: " << exemplo::Tag("cStat", recepcao) << " " << exemplo::Tag("xMotivo", recepcao)
                  << "\n";
        const std::string recibo = cte.ExtrairRecibo(recepcao);
        if (recibo.empty())
            throw qvt::EqvtCTeException("O lote não foi recebido.");

        // The state answers 105 while it is still processing the batch.
        std::string resultado;
        for (int tentativa = 1; tentativa <= 10; ++tentativa) {
            resultado = cte.ConsultarRecibo(recibo);
            if (exemplo::Tag("cStat", resultado) != "105")
                break;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        // One protCTe per CT-e of the batch; this batch holds one.
        const std::string protocolo = resultado.substr(std::min(resultado.find("<protCTe"), resultado.size()));
        const std::string chave = exemplo::Tag("chCTe", protocolo);
        std::cout << "Chave: " << chave << "\n"
                  << "Situação: " << exemplo::Tag("cStat", protocolo) << " " << exemplo::Tag("xMotivo", protocolo)
                  << "\n";
        if (exemplo::Tag("cStat", protocolo) != "100")
            throw qvt::EqvtCTeException("O CT-e não foi autorizado.");
        std::cout << "Protocolo: " << exemplo::Tag("nProt", protocolo) << "\n"
                  << "Arquivo: " << exemplo::ArquivoDoTomador(host, chave) << "\n";
    });
}
