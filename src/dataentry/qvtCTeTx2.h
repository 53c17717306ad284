#pragma once
// The line grammar that the TX2 readers of the data-entry components share:
// a header of name=value lines, then a body of command lines (a word alone,
// or "IncluirParte=x" / "SalvarParte=x") and field lines (name=value).

#include <string>
#include <string_view>
#include <vector>

namespace qvt {

/// The lines of a text split at CR LF, CR or LF (a final line end opens no
/// further line), each without the blanks (spaces and control characters)
/// at its ends: the lines the readers work on.
std::vector<std::string> Tx2LinhasAparadas(const std::string& aTexto);
/// `aTexto` without the blanks at its ends, as Trim has it, in place.
std::string_view Tx2Aparado(std::string_view aTexto);

/// The command a trimmed line stands for, or empty for a field or blank line:
/// the whole line when it has no "=", "INCLUIRPARTE=x" / "SALVARPARTE=x"
/// with both parts trimmed.
std::string Tx2Comando(const std::string& aLinha);

/// Index of the first body line of trimmed lines: the header runs up to the
/// first blank or command line. aLinhas.size() when there is no body.
size_t Tx2InicioCorpo(const std::vector<std::string>& aLinhas);

} // namespace qvt
