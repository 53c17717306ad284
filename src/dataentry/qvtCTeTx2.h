#pragma once
// The line grammar that the TX2 readers of the data-entry components share:
// a header of name=value lines, then a body of command lines (a word alone,
// or "IncluirParte=x" / "SalvarParte=x") and field lines (name=value).

#include "platform/rtl/StringList.h"

#include <string>
#include <string_view>

namespace qvt {

/// The lines the readers work on: the text split at CR LF, CR or LF (a
/// final line end opens no further line), each without the blanks (spaces
/// and control characters) at its ends. They are read in place one at a
/// time, so a text costs its own bytes and nothing for each line, however
/// many blank lines it holds.
class Tx2Linhas {
public:
    explicit Tx2Linhas(std::string_view aTexto) : leitor_(aTexto) {}
    /// Moves to the next line; false after the last.
    bool Proxima();
    /// The current line, trimmed.
    std::string_view Linha() const { return linha_; }
    /// The number of the current line, from 1; after the last, the number of lines.
    int Numero() const { return static_cast<int>(leitor_.Number()); }
    /// Moves to the first line of the body: the header of name=value lines
    /// runs up to the first blank or command line. False when the text has
    /// no body (Numero() is then the number of lines).
    bool IrParaCorpo();

private:
    LineReader leitor_;
    std::string_view linha_;
};

/// `aTexto` without the blanks at its ends, as Trim has it, in place.
std::string_view Tx2Aparado(std::string_view aTexto);

/// The command a trimmed line stands for, or empty for a field or blank line:
/// the whole line when it has no "=", "INCLUIRPARTE=x" / "SALVARPARTE=x"
/// with both parts trimmed.
std::string Tx2Comando(std::string_view aLinha);

} // namespace qvt
