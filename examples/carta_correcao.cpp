// Task: send a correction letter (CC-e) for an authorised CT-e. The letter
// is written as TX2 text (one INCLUIRINFCORRECAO block per corrected field),
// read with the layout's MappingCCeCTe.txt from the schema folder, signed,
// sent, and once registered filed as XmlTomadorServico/<key>-cce.xml.
//
//   qvtcte-exemplo-carta-correcao [options] CHAVE GRUPO CAMPO VALOR
//   (for example: ... 4117...0108 ide natOp "PRESTACAO DE SERVICO")

#include "exemplo_host.h"

int main(int argc, char** argv)
{
    const exemplo::Host host = exemplo::LerOpcoes(argc, argv, "CHAVE GRUPO CAMPO VALOR", 4, 4);
    return exemplo::Executar([&] {
        qvt::TqvtCTe cte;
        exemplo::Configurar(cte, host);

        const std::string chave = host.argumentos[0];
        const std::string tx2 = "formato=tx2\r\n\r\n"
                                "INCLUIR\r\n"
                                "cOrgao_8=" + chave.substr(0, 2) + "\r\n"
                                "tpAmb_9=2\r\n"
                                "CNPJ_10=" + host.cnpj + "\r\n"
                                "chCTe_11=" + chave + "\r\n"
                                "dhEvento_12=" + exemplo::DataHoraEvento() + "\r\n"
                                "nSeqEvento_14=1\r\n"
                                "INCLUIRINFCORRECAO\r\n"
                                "grupoAlterado_3=" + host.argumentos[1] + "\r\n"
                                "campoAlterado_4=" + host.argumentos[2] + "\r\n"
                                "valorAlterado_5=" + host.argumentos[3] + "\r\n"
                                "SALVARINFCORRECAO\r\n"
                                "SALVAR\r\n";
        const std::string arquivo = host.pasta + "CCe-" + chave + ".tx2";
        qvt::WriteFileBytes(arquivo, tx2);

        const std::string evento = cte.GerarXMLCCeporTX2(arquivo);
        const std::string resposta = cte.EnviarCCe(evento);
        exemplo::MostrarEventoRegistrado(host, resposta, chave + "-cce.xml", "A carta de correção não foi registrada.");
    });
}
