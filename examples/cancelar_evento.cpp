// Task: cancel an authorised CT-e by event (110111), given its key and the
// protocol number of its authorisation. Once registered, the cancellation
// is filed as XmlTomadorServico/<key>-can.xml.
//
//   qvtcte-exemplo-cancelar-evento [options] CHAVE PROTOCOLO JUSTIFICATIVA
//   (the justification: 15 to 255 characters)

#include "exemplo_host.h"

int main(int argc, char** argv)
{
    const exemplo::Host host = exemplo::LerOpcoes(argc, argv, "CHAVE PROTOCOLO JUSTIFICATIVA", 3, 3);
    return exemplo::Executar([&] {
        qvt::TqvtCTe cte;
        exemplo::Configurar(cte, host);

        const std::string& chave = host.argumentos[0];
        const std::string resposta =
            cte.CancelarCTEvento(chave, host.argumentos[1], host.argumentos[2], exemplo::DataHoraEvento(), "1");
        exemplo::MostrarEventoRegistrado(host, resposta, chave + "-can.xml", "O cancelamento não foi registrado.");
    });
}
