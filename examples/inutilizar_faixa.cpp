// Task: void a range of CT-e numbers of a series that will never be used
// (model 57, this year). Once voided, the voiding is filed as
// XmlTomadorServico/<voiding id>-inut.xml.
//
//   qvtcte-exemplo-inutilizar-faixa [options] SERIE PRIMEIRO ULTIMO JUSTIFICATIVA

#include "exemplo_host.h"

#include <qvtcte/platform/rtl/DateTime.h>

int main(int argc, char** argv)
{
    const exemplo::Host host = exemplo::LerOpcoes(argc, argv, "SERIE PRIMEIRO ULTIMO JUSTIFICATIVA", 4, 4);
    return exemplo::Executar([&] {
        qvt::TqvtCTe cte;
        exemplo::Configurar(cte, host);

        const std::string ano = qvt::FormatDateTime("yy", qvt::Now());
        const std::string resposta = cte.InutilizarCT(ano, host.cnpj, "57", host.argumentos[0], host.argumentos[1],
                                                      host.argumentos[2], host.argumentos[3]);
        std::cout << "Situação: " << exemplo::Tag("cStat", resposta) << " " << exemplo::Tag("xMotivo", resposta)
                  << "\n";
        if (exemplo::Tag("cStat", resposta) != "102")
            throw qvt::EqvtCTeException("A faixa não foi inutilizada.");
        std::cout << "Protocolo: " << exemplo::Tag("nProt", resposta) << "\n";
    });
}
