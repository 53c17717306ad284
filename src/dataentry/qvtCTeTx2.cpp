#include "dataentry/qvtCTeTx2.h"

#include "platform/rtl/StringList.h"
#include "platform/rtl/Utf8.h"

namespace qvt {

std::vector<std::string> Tx2LinhasAparadas(const std::string& aTexto)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < aTexto.size(); ++i) {
        if (aTexto[i] != '\r' && aTexto[i] != '\n')
            continue;
        lines.emplace_back(Tx2Aparado(std::string_view(aTexto).substr(start, i - start)));
        if (aTexto[i] == '\r' && i + 1 < aTexto.size() && aTexto[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < aTexto.size())
        lines.emplace_back(Tx2Aparado(std::string_view(aTexto).substr(start)));
    return lines;
}

std::string_view Tx2Aparado(std::string_view aTexto)
{
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    size_t first = 0;
    size_t end = aTexto.size();
    while (first < end && blank(aTexto[first]))
        ++first;
    while (end > first && blank(aTexto[end - 1]))
        --end;
    return aTexto.substr(first, end - first);
}

std::string Tx2Comando(const std::string& aLinha)
{
    if (aLinha.empty())
        return "";
    const size_t eq = aLinha.find('=');
    if (eq == std::string::npos)
        return aLinha;
    // Field lines, by far the most, are told apart without a copy.
    const std::string_view keyword = Tx2Aparado(std::string_view(aLinha).substr(0, eq));
    if (SameText(keyword, "INCLUIRPARTE") || SameText(keyword, "SALVARPARTE"))
        return std::string(keyword) + "=" + std::string(Tx2Aparado(std::string_view(aLinha).substr(eq + 1)));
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
