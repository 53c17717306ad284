// Task: print the DACTE of an authorised CT-e, to a PDF file when one is
// named, else on the default printer (the CUPS client "lp"; another program
// or options: TqvtCTe::SetComandoImpressao). The templates are the installed
// ones, Templates/<layout>/Dacte/, chosen by the CT-e's print type.
//
//   qvtcte-exemplo-imprimir-dacte [options] CHAVE [ARQUIVO.pdf]

#include "exemplo_host.h"

int main(int argc, char** argv)
{
    const exemplo::Host host = exemplo::LerOpcoes(argc, argv, "CHAVE [ARQUIVO.pdf]", 1, 2);
    return exemplo::Executar([&] {
        qvt::TqvtCTe cte;
        exemplo::Configurar(cte, host);

        const std::string cteProc = qvt::ReadTextFile(exemplo::ArquivoDoTomador(host, host.argumentos[0]));
        if (host.argumentos.size() == 2) {
            const std::string pdf = std::filesystem::absolute(host.argumentos[1]).string();
            cte.ExportarDACTEParaPDF(cteProc, "", pdf, 1); // 1: PDF
            std::cout << "DACTE: " << pdf << "\n";
        } else {
            cte.ImprimirDACTE(cteProc, "", ""); // "": the default printer
            std::cout << "DACTE enviado à impressora\n";
        }
    });
}
