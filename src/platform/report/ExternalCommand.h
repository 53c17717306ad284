#pragma once
// Runs an outside program (the print client, a PDF viewer, a template
// editor) from an argument vector: no shell ever sees the arguments, so a
// printer or file name can hold any character without changing what runs.

#include <string>
#include <vector>

namespace qvt::report {

struct TCommandResult {
    int exitCode = 0;   ///< the program's exit status; 128 + n when signal n ended it
    std::string output; ///< what it wrote on standard output and error (the first 64 KiB)
};

/// Runs argv[0] (looked up in PATH when it holds no "/") with the other
/// elements as its arguments, standard input from /dev/null, and waits for
/// it to end. Raises EReportError when it cannot be started.
TCommandResult RunCommand(const std::vector<std::string>& argv);

} // namespace qvt::report
