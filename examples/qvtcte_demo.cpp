// The library's main job, as far as it goes today: compute the access key of
// a CT-e from its parts and show the layout-version and operating-mode
// conversions the component uses.
//
//   qvtcte-demo [UF DATE CNPJ MODEL SERIES NUMBER EMISSION-TYPE CODE]

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/StartupFolder.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace qvt;
    std::vector<std::string> parts = {"35", "2024-03-05", "12345678000195", "57", "1", "1", "1", "1"};
    if (argc == 9)
        parts.assign(argv + 1, argv + 9);
    else if (argc != 1) {
        std::cerr << "usage: qvtcte-demo [UF DATE CNPJ MODEL SERIES NUMBER EMISSION-TYPE CODE]\n";
        return 2;
    }
    try {
        const std::string key =
            TqvtCTEUtils::CalculaChave(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], parts[7]);
        std::cout << "Chave de acesso: " << key << "\n";
        std::cout << "Dígito verificador: " << key.substr(43) << "\n";
        for (const char* text : {"2.00a", "3.00a"}) {
            const TVersaoManualCTe version = TqvtCTEUtils::StrToVersaoManual(text);
            std::cout << "Versão do manual \"" << text << "\" -> " << static_cast<int>(version) << " -> \""
                      << TqvtCTEUtils::VersaoManualToStr(version) << "\"\n";
        }
        std::cout << "Modo de operação \"SVC\" -> \""
                  << TqvtCTEUtils::ModoOperacaoToStr(TqvtCTEUtils::StrToModoOperacao("SVC")) << "\"\n";
        return 0;
    } catch (const Exception& e) {
        std::cerr << e.ClassName() << ": " << e.Message() << "\n";
        return 1;
    }
}
