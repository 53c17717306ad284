#include "dataentry/qvtCTeTx2.h"

#include "platform/rtl/StringList.h"
#include "platform/rtl/Utf8.h"

namespace qvt {

std::vector<std::string> Tx2Linhas(const std::string& aTexto)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < aTexto.size(); ++i) {
        if (aTexto[i] != '\r' && aTexto[i] != '\n')
            continue;
        lines.push_back(aTexto.substr(start, i - start));
        if (aTexto[i] == '\r' && i + 1 < aTexto.size() && aTexto[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < aTexto.size())
        lines.push_back(aTexto.substr(start));
    return lines;
}

std::string Tx2Comando(const std::string& aLinha)
{
    if (aLinha.empty())
        return "";
    const size_t eq = aLinha.find('=');
    if (eq == std::string::npos)
        return aLinha;
    const std::string keyword = Trim(aLinha.substr(0, eq));
    if (SameText(keyword, "INCLUIRPARTE") || SameText(keyword, "SALVARPARTE"))
        return keyword + "=" + Trim(aLinha.substr(eq + 1));
    return "";
}

size_t Tx2InicioCorpo(const std::vector<std::string>& aLinhas)
{
    size_t body = 0;
    while (body < aLinhas.size() && !aLinhas[body].empty() && Tx2Comando(aLinhas[body]).empty())
        ++body;
    return body;
}

} // namespace qvt
