// Task: e-mail an authorised CT-e to its service taker: the filed
// XmlTomadorServico/<key>-cte.xml with its companion files (cancellation,
// correction letters) and the DACTE as PDF, over SMTP with STARTTLS.
//
//   qvtcte-exemplo-email-tomador [options] CHAVE SERVIDOR PORTA DESTINATARIO
//   (the server's certificate is checked against the system's bundle, or
//   against --ca when given)

#include "exemplo_host.h"

int main(int argc, char** argv)
{
    const exemplo::Host host = exemplo::LerOpcoes(argc, argv, "CHAVE SERVIDOR PORTA DESTINATARIO", 4, 4);
    return exemplo::Executar([&] {
        qvt::TqvtCTe cte;
        exemplo::Configurar(cte, host);

        qvt::TqvtEmailSettings& email = *cte.GetEmailSettings();
        email.SetServidorSmtp(host.argumentos[1]);
        email.SetPorta(std::stoi(host.argumentos[2]));
        email.SetEmailRemetente("cte@transportadora.example");
        email.SetEmailDestinatario(host.argumentos[3]);
        email.SetAssunto("CT-e " + host.argumentos[0]);
        email.SetMensagem("Segue o conhecimento de transporte eletrônico.");
        if (!host.ca.empty())
            email.SetCaminhoCACertificados(host.ca);

        // "", "": the files of the service-taker folder, not the exchange logs.
        cte.EnviarConhecimentoTomador(host.argumentos[0], "", "");
        std::cout << "Enviado a " << host.argumentos[3] << "\n";
    });
}
