/*
 * Reads the serialized report text into datasets and then links details to their masters. Parse
 * goes line by line. The first non-empty line must be the header. Each D line opens a dataset, and
 * the M, F and R lines that follow fill the latest one. SplitLine splits each line at TAB and
 * unescapes its parts. Once every line is read, Link turns each detail's link names into field
 * positions, files every detail row under its link key, and calls RefuseMasterCycles to reject
 * chains of masters that loop. RowsOf later answers a master row by building its key with KeyOf
 * and looking it up in that index.
 */
#include "platform/report/ReportData.h"

#include "platform/report/ReportException.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>

namespace qvt::report {

namespace {

// The parts of one line split at TAB, each unescaped.
std::vector<std::string> SplitLine(std::string_view line, int lineNumber)
{
    // Starts with one empty part, so a line with no TAB gives one part and a line ending in TAB
    // gives a trailing empty part: "a\tb\t" gives {"a", "b", ""}.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            parts.emplace_back();
        } else if (c != '\\') {
            parts.back() += c;
        } else {
            // A backslash must be followed by one of the four escape letters; a backslash that
            // ends the line is refused.
            if (i + 1 >= line.size())
                throw EReportError(Format("Dados do relatório inválidos na linha %d: escape incompleto", {lineNumber}));
            // The escape is consumed as two characters: a backslash then 't' becomes one TAB
            // inside the part, so a value can hold a TAB without splitting the line.
            switch (line[++i]) {
            case '\\': parts.back() += '\\'; break;
            case 't': parts.back() += '\t'; break;
            case 'n': parts.back() += '\n'; break;
            case 'r': parts.back() += '\r'; break;
            default:
                throw EReportError(Format("Dados do relatório inválidos na linha %d: escape desconhecido", {lineNumber}));
            }
        }
    }
    return parts;
}

// Splits a ';' list and drops empty entries: "a;;b;" gives {"a", "b"}, and an empty text gives no
// names.
std::vector<std::string> SplitNames(const std::string& text)
{
    std::vector<std::string> names;
    size_t start = 0;
    // The `<=` lets the piece after the last ';' be taken. `end` is clamped to the size, so
    // `start` then passes the size and the loop ends. For "a;b", "a" is taken at end 1, then "b"
    // at end 3, then start 4 stops the loop.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(';', start), text.size());
        if (end > start)
            names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Every format error goes through here with the line number. That number counts empty lines too,
// so it matches the text as written.
[[noreturn]] void Invalid(int lineNumber, const std::string& reason)
{
    throw EReportError(Format("Dados do relatório inválidos na linha %d: %s", {lineNumber, reason}));
}

} // namespace

// fieldIndex_ was filled with emplace, so for a duplicated name the first position wins.
int TReportDataSet::FieldIndex(std::string_view name) const
{
    const auto it = fieldIndex_.find(LowerCase(name));
    return it == fieldIndex_.end() ? -1 : it->second;
}

// Each value is followed by the 0x1f separator, so ("ab", "c") and ("a", "bc") give different
// keys. Master and detail keys are built the same way over their own positions, so equal link
// values give equal keys.
std::string TReportDataSet::KeyOf(const std::vector<std::string>& row, const std::vector<int>& fields) const
{
    std::string key;
    for (const int field : fields) {
        key += row[static_cast<size_t>(field)];
        key += '\x1f';
    }
    return key;
}

const std::vector<int>& TReportDataSet::RowsOf(const TReportDataSet& master, int masterRow) const
{
    // A static empty vector lets every path return a reference without allocating.
    static const std::vector<int> none;
    if (master_ < 0 || masterRow < 0 || masterRow >= master.RowCount())
        return none;
    // The master row is keyed through masterFields_, which Link keeps parallel to detailFields_,
    // so its key matches the detail rows filed under the same values.
    const auto it = byLink_.find(KeyOf(master.rows_[static_cast<size_t>(masterRow)], masterFields_));
    return it == byLink_.end() ? none : it->second;
}

TReportData TReportData::Parse(const std::string& text)
{
    TReportData data;
    // lineNumber counts every line, including skipped empty ones, so error messages point at the
    // line in the text.
    int lineNumber = 0;
    size_t start = 0;
    bool headerSeen = false;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++lineNumber;
        if (line.empty())
            continue;
        std::vector<std::string> parts = SplitLine(line, lineNumber);
        // Copied, because an R line erases the kind from `parts` before storing the row.
        const std::string kind = parts.front();
        if (!headerSeen) {
            // Only the exact header with version "1" is accepted as the first non-empty line;
            // anything else fails there.
            if (kind != "QVTRD" || parts.size() != 2 || parts[1] != "1")
                Invalid(lineNumber, "cabeçalho QVTRD 1 esperado");
            headerSeen = true;
            continue;
        }
        if (kind == "D") {
            if (parts.size() != 2)
                Invalid(lineNumber, "linha D sem nome");
            TReportDataSet dataSet;
            dataSet.name_ = parts[1];
            // Count() before push_back is the new dataset's position. emplace keeps the first
            // dataset of a repeated name.
            data.byName_.emplace(LowerCase(dataSet.name_), data.Count());
            data.dataSets_.push_back(std::move(dataSet));
            continue;
        }
        // M, F and R lines always apply to the most recent D line.
        if (data.dataSets_.empty())
            Invalid(lineNumber, "linha antes do primeiro conjunto de dados");
        TReportDataSet& current = data.dataSets_.back();
        if (kind == "M") {
            // An M line carries a master position and two name lists. It must come before the F
            // line and appear only once per dataset.
            if (parts.size() != 4 || !current.fields_.empty() || current.master_ >= 0)
                Invalid(lineNumber, "linha M inválida");
            // A master position that is not a number becomes -1 and is refused. Positions not yet
            // defined are checked in Link, so a master may appear later in the text.
            current.master_ = static_cast<int>(StrToIntDef(parts[1], -1));
            if (current.master_ < 0)
                Invalid(lineNumber, "mestre inválido");
            current.masterFieldNames_ = SplitNames(parts[2]);
            current.detailFieldNames_ = SplitNames(parts[3]);
        } else if (kind == "F") {
            if (!current.fields_.empty())
                Invalid(lineNumber, "linha F repetida");
            current.fields_.assign(parts.begin() + 1, parts.end());
            for (size_t i = 0; i < current.fields_.size(); ++i)
                current.fieldIndex_.emplace(LowerCase(current.fields_[i]), static_cast<int>(i));
        } else if (kind == "R") {
            // Each R line holds exactly one value per field. For example, three fields need four
            // parts, the kind included.
            if (parts.size() != current.fields_.size() + 1)
                Invalid(lineNumber, Format("%d valores para %d campos", {static_cast<int>(parts.size()) - 1,
                                                                          static_cast<int>(current.fields_.size())}));
            // Dropping the kind leaves row[i] aligned with fields_[i].
            parts.erase(parts.begin());
            current.rows_.push_back(std::move(parts));
        } else {
            Invalid(lineNumber, "tipo de linha desconhecido");
        }
    }
    // A text made only of empty lines never reaches the header check.
    if (!headerSeen)
        throw EReportError("Dados do relatório vazios");
    // Linking waits for the whole text, so M lines may name datasets defined after them.
    data.Link();
    return data;
}

void TReportData::Link()
{
    for (TReportDataSet& detail : dataSets_) {
        if (detail.master_ < 0)
            continue;
        // The master must exist and must not be the dataset itself. Longer loops are caught by
        // RefuseMasterCycles.
        if (detail.master_ >= Count() || &dataSets_[static_cast<size_t>(detail.master_)] == &detail)
            throw EReportError(Format("Dados do relatório inválidos: mestre %d de %s não existe",
                                      {detail.master_, detail.name_}));
        const std::vector<std::string>& masterNames = detail.masterFieldNames_;
        const std::vector<std::string>& detailNames = detail.detailFieldNames_;
        const TReportDataSet& master = dataSets_[static_cast<size_t>(detail.master_)];
        detail.masterFields_.clear();
        detail.detailFields_.clear();
        // Names pair up by position, and extras on the longer list are ignored. Example: master
        // "id;serie" with detail "nota_id" links only id to nota_id.
        for (size_t i = 0; i < masterNames.size() && i < detailNames.size(); ++i) {
            const int m = master.FieldIndex(masterNames[i]);
            const int d = detail.FieldIndex(detailNames[i]);
            if (m < 0 || d < 0)
                throw EReportError(Format("Dados do relatório inválidos: ligação %s.%s = %s.%s sem campo",
                                          {master.name_, masterNames[i], detail.name_, detailNames[i]}));
            detail.masterFields_.push_back(m);
            detail.detailFields_.push_back(d);
        }
        // With no pair left, the dataset is treated as having no master, so RowsOf returns nothing
        // for it.
        if (detail.masterFields_.empty()) {
            detail.master_ = -1;
            continue;
        }
        // Rows are filed in row order, so each key's list keeps entry order.
        for (size_t r = 0; r < detail.rows_.size(); ++r)
            detail.byLink_[detail.KeyOf(detail.rows_[r], detail.detailFields_)].push_back(static_cast<int>(r));
    }
    // Runs after every master_ is final, so a master reset to -1 above already ends its chain.
    RefuseMasterCycles();
}

void TReportData::RefuseMasterCycles() const
{
    // Each chain of masters is walked once: a dataset is "open" while the
    // walk that reached it goes on, "done" once its chain is known to end.
    enum class Mark : unsigned char { New, Open, Done };
    std::vector<Mark> marks(dataSets_.size(), Mark::New);
    std::vector<int> chain;
    // Example: dataset 0's master is 1 and 1's master is 0. The walk from 0 opens 0 and 1, then
    // reaches 0 while it is Open, so the cycle is [0, 1] and the message reads "A -> B -> A".
    for (size_t start = 0; start < dataSets_.size(); ++start) {
        chain.clear();
        int at = static_cast<int>(start);
        // The walk stops at a dataset with no master or at one already marked.
        while (at >= 0 && marks[static_cast<size_t>(at)] == Mark::New) {
            marks[static_cast<size_t>(at)] = Mark::Open;
            chain.push_back(at);
            at = dataSets_[static_cast<size_t>(at)].master_;
        }
        // Reaching a Done dataset means the rest of the chain is known to end. Only an Open one
        // closes a loop.
        if (at >= 0 && marks[static_cast<size_t>(at)] == Mark::Open) {
            // The chain came back to `at`: name the datasets of the cycle (a few).
            constexpr size_t kNamed = 5;
            // The cycle is the part of the chain from the first visit of `at`; datasets before it
            // only lead into the loop.
            const std::vector<int> cycle(std::find(chain.begin(), chain.end(), at), chain.end());
            std::string names;
            for (size_t i = 0; i < cycle.size() && i < kNamed; ++i)
                names += Utf8Abbreviate(dataSets_[static_cast<size_t>(cycle[i])].name_, 40) + " -> ";
            // At most five names are shown, then "..."; otherwise the first name is repeated to
            // close the loop.
            names += cycle.size() > kNamed ? "..." : Utf8Abbreviate(dataSets_[static_cast<size_t>(at)].name_, 40);
            throw EReportError(Format("Dados do relatório inválidos: ciclo de mestres %s", {names}));
        }
        // Marking the whole chain Done means each dataset is walked once over all starting points.
        for (const int d : chain)
            marks[static_cast<size_t>(d)] = Mark::Done;
    }
}

int TReportData::IndexOf(std::string_view name) const
{
    const auto it = byName_.find(LowerCase(name));
    return it == byName_.end() ? -1 : it->second;
}

} // namespace qvt::report
