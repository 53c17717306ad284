/*
 * Implements the TX2 line grammar. Tx2Linhas steps a LineReader through the text and keeps each
 * line trimmed. IrParaCorpo skips header lines until a body line, and Tx2Comando tells command
 * lines from field and blank lines.
 */
#include "dataentry/qvtCTeTx2.h"

#include "platform/rtl/StringList.h"
#include "platform/rtl/Utf8.h"

namespace qvt {

bool Tx2Linhas::Proxima()
{
    std::string_view linha;
    if (!leitor_.Next(linha))
        return false;
    linha_ = Tx2Aparado(linha);
    return true;
}

bool Tx2Linhas::IrParaCorpo()
{
    // Header lines are name=value. The loop stops at the first blank line or the first line
    // Tx2Comando reports as a command, and leaves that line current.
    while (Proxima())
        if (linha_.empty() || !Tx2Comando(linha_).empty())
            return true;
    return false;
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

std::string Tx2Comando(std::string_view aLinha)
{
    if (aLinha.empty())
        return "";
    const size_t eq = aLinha.find('=');
    if (eq == std::string_view::npos)
        return std::string(aLinha);
    // Field lines, by far the most, are told apart without a copy.
    const std::string_view keyword = Tx2Aparado(aLinha.substr(0, eq));
    // SameText ignores ASCII case, so "salvarparte = x" gives "SALVARPARTE=x".
    if (SameText(keyword, "INCLUIRPARTE") || SameText(keyword, "SALVARPARTE"))
        return std::string(keyword) + "=" + std::string(Tx2Aparado(aLinha.substr(eq + 1)));
    return "";
}

} // namespace qvt
