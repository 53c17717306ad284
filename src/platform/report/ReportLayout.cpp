#include "platform/report/ReportLayout.h"

#include "platform/report/Code128.h"
#include "platform/report/QrCode.h"
#include "platform/report/ReportException.h"
#include "platform/report/ReportFormat.h"
#include "platform/report/ReportLimits.h"
#include "platform/report/ReportTextFitter.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <set>
#include <type_traits>
#include <unordered_map>

namespace qvt::report {

namespace {

// Resolves names against the datasets of a static scope (innermost first).
class ScopeBinder : public IExpressionBinder {
public:
    ScopeBinder(const TReportData& data, std::vector<int> scope) : data_(data), scope_(std::move(scope)) {}

    bool ResolveField(std::string_view dataSet, std::string_view field, int& dataSetIndex,
                      int& fieldIndex) const override
    {
        if (dataSet.empty()) {
            for (const int candidate : scope_) {
                const int found = data_.DataSet(candidate).FieldIndex(field);
                if (found >= 0) {
                    dataSetIndex = candidate;
                    fieldIndex = found;
                    return true;
                }
            }
            return false;
        }
        dataSetIndex = data_.IndexOf(dataSet);
        if (dataSetIndex < 0)
            return false;
        fieldIndex = data_.DataSet(dataSetIndex).FieldIndex(field);
        return fieldIndex >= 0;
    }

    int ResolveDataSet(std::string_view name) const override { return data_.IndexOf(name); }

    ScopeBinder Inner(int dataSet) const
    {
        std::vector<int> scope{dataSet};
        scope.insert(scope.end(), scope_.begin(), scope_.end());
        return ScopeBinder(data_, std::move(scope));
    }

private:
    const TReportData& data_;
    std::vector<int> scope_;
};

// The rows in scope while a page is laid out, and what expressions read.
class LayoutContext : public IExpressionContext {
public:
    LayoutContext(const TReportData& data, const std::map<std::string, std::string>& params)
        : data_(data), params_(params)
    {
    }

    void Push(int dataSet, int row)
    {
        scope_.push_back({dataSet, row});
        related_.clear();
    }
    void Pop()
    {
        scope_.pop_back();
        related_.clear();
    }
    void SetPage(int page, int pages, int copy)
    {
        page_ = page;
        pages_ = pages;
        copy_ = copy;
    }

    const std::string& FieldValue(int dataSetIndex, int fieldIndex) const override
    {
        static const std::string empty;
        const TReportDataSet& set = data_.DataSet(dataSetIndex);
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
            if (it->dataSet == dataSetIndex)
                return set.Value(it->row, fieldIndex);
        const std::vector<int>& rows = Related(dataSetIndex);
        return rows.empty() ? empty : set.Value(rows.front(), fieldIndex);
    }

    int RowCount(int dataSetIndex) const override { return static_cast<int>(Related(dataSetIndex).size()); }
    int Page() const override { return page_; }
    int Pages() const override { return pages_; }
    int Copy() const override { return copy_; }

    std::string Param(std::string_view name) const override
    {
        for (const auto& [key, value] : params_)
            if (SameText(key, name))
                return value;
        return {};
    }

    /// The rows of a dataset that belong to the rows in scope (the dataset's
    /// own place in the scope aside), in entry order.
    const std::vector<int>& Related(int dataSetIndex) const
    {
        if (const auto cached = related_.find(dataSetIndex); cached != related_.end())
            return cached->second;
        // Up the chain of masters to one whose rows are known (in scope,
        // without a master, or already worked out), then down again: a loop,
        // not a recursion, however long the chain (the data has no cycles).
        std::vector<int> chain{dataSetIndex};
        for (;;) {
            const int master = data_.DataSet(chain.back()).Master();
            if (master < 0 || ScopeRow(master) >= 0 || related_.count(master))
                break;
            chain.push_back(master);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            related_.emplace(*it, RowsBelow(*it));
        return related_.at(dataSetIndex);
    }

private:
    struct Entry {
        int dataSet;
        int row;
    };

    // The rows of a dataset whose master (if any) is in scope or worked out.
    std::vector<int> RowsBelow(int dataSetIndex) const
    {
        std::vector<int> rows;
        const TReportDataSet& set = data_.DataSet(dataSetIndex);
        const int master = set.Master();
        if (master < 0) {
            rows.resize(static_cast<size_t>(set.RowCount()));
            for (int i = 0; i < set.RowCount(); ++i)
                rows[static_cast<size_t>(i)] = i;
        } else if (const int masterRow = ScopeRow(master); masterRow >= 0) {
            rows = set.RowsOf(data_.DataSet(master), masterRow);
        } else {
            for (const int parentRow : related_.at(master)) {
                const std::vector<int>& mine = set.RowsOf(data_.DataSet(master), parentRow);
                rows.insert(rows.end(), mine.begin(), mine.end());
            }
        }
        return rows;
    }

    int ScopeRow(int dataSetIndex) const
    {
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
            if (it->dataSet == dataSetIndex)
                return it->row;
        return -1;
    }

    const TReportData& data_;
    const std::map<std::string, std::string>& params_;
    std::vector<Entry> scope_;
    int page_ = 1;
    int pages_ = 1;
    int copy_ = 1;
    mutable std::unordered_map<int, std::vector<int>> related_;
};

// What laying a job out may cost. Every page repeats its template's
// elements and every table cell its children, so a small template over a
// long dataset multiplies: the steps (an element visited, an expression
// node evaluated) bound the time, the items and their text the memory.
class LayoutBudget {
public:
    explicit LayoutBudget(std::string reportName) : reportName_(std::move(reportName)) {}

    void Step(size_t steps)
    {
        steps_ += steps;
        if (steps_ > kMaxLayoutSteps)
            Exceeded(Format("mais de %s passos de montagem", {NumberText(kMaxLayoutSteps)}));
    }

    /// Counts the items of `items` from `first` on.
    void Items(const std::vector<TDrawItem>& items, size_t first)
    {
        items_ += static_cast<double>(items.size() - first);
        if (items_ > kMaxLayoutItems)
            Exceeded(Format("mais de %s itens desenhados", {NumberText(kMaxLayoutItems)}));
    }

    /// Counts a text to be drawn, before anything measures it.
    void Text(const std::string& text)
    {
        if (text.size() > kMaxTextBytes)
            Exceeded(Format("um texto de %s bytes, de \"%s\"; o limite é %s bytes por texto",
                            {std::to_string(text.size()), Utf8Abbreviate(text, 40), std::to_string(kMaxTextBytes)}));
        textBytes_ += static_cast<double>(text.size());
        if (textBytes_ > kMaxLayoutTextBytes)
            Exceeded(Format("mais de %s bytes de texto", {NumberText(kMaxLayoutTextBytes)}));
    }

private:
    [[noreturn]] void Exceeded(const std::string& what) const
    {
        throw EReportError(Format("O relatório %s passa do limite de uma impressão (%s): divida a impressão "
                                  "em partes menores",
                                  {Utf8Abbreviate(reportName_, 60), what}));
    }

    std::string reportName_;
    double steps_ = 0;
    double items_ = 0;
    double textBytes_ = 0;
};

// Pango breaks a run of characters without a break opportunity by shaping
// what is left of the run again for every line it fills: a wrapped run of
// 64 KB took 47 s. A zero-width space after every kLongestRun characters of
// such a run lets it break there instead. No real value has a run that long
// (the access key has 44 digits), so what a document says prints as it did.
constexpr size_t kLongestRun = 200;

std::string WithBreaksInLongRuns(const std::string& text)
{
    static const std::string kZeroWidthSpace = "\u200B";
    auto breaksAt = [&](size_t i) {
        const char c = text[i];
        return c == ' ' || c == '\n' || c == '\t' || c == '-' ||
               text.compare(i, kZeroWidthSpace.size(), kZeroWidthSpace) == 0;
    };
    std::string out;
    out.reserve(text.size());
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) { // a character starts here
            if (breaksAt(i)) {
                run = 0;
            } else if (++run > kLongestRun) {
                out += kZeroWidthSpace;
                run = 1;
            }
        }
        out += text[i];
    }
    return out;
}

void Collect(const std::vector<std::string>& names, std::set<std::string>& into)
{
    into.insert(names.begin(), names.end());
}

void BindElements(std::vector<TElement>& elements, const ScopeBinder& binder, const TReportData& data,
                  std::set<std::string>& unknown)
{
    for (TElement& e : elements) {
        e.when.Bind(binder);
        Collect(e.when.UnknownNames(), unknown);
        e.title.Bind(binder);
        Collect(e.title.UnknownNames(), unknown);
        if (e.kind == TElementKind::Table) {
            e.dataSetIndex = data.IndexOf(e.dataSet);
            if (e.dataSetIndex < 0) {
                unknown.insert(e.dataSet);
                continue; // a table of a dataset the data lacks stays empty
            }
            const ScopeBinder inner = binder.Inner(e.dataSetIndex);
            BindElements(e.children, inner, data, unknown);
            continue;
        }
        e.text.Bind(binder);
        Collect(e.text.UnknownNames(), unknown);
        BindElements(e.children, binder, data, unknown);
    }
}

bool HasContinuation(const std::vector<TElement>& elements)
{
    for (const TElement& e : elements)
        if (e.kind == TElementKind::Continuation || (e.kind == TElementKind::Group && HasContinuation(e.children)))
            return true;
    return false;
}

bool HasContinuation(const TSection& section)
{
    for (const TBand& band : section.bands)
        if (HasContinuation(band.elements))
            return true;
    return false;
}

/// `item` moved by (dx, dy).
void Translate(TDrawItem& item, double dx, double dy)
{
    std::visit(
        [&](auto& drawn) {
            using T = std::decay_t<decltype(drawn)>;
            if constexpr (std::is_same_v<T, TDrawLine>) {
                drawn.x1 += dx;
                drawn.y1 += dy;
                drawn.x2 += dx;
                drawn.y2 += dy;
            } else {
                drawn.x += dx;
                drawn.y += dy;
            }
        },
        item);
}

/// The first characters of a text, to name it in a message.
std::string Excerpt(const std::string& text)
{
    constexpr long kLength = 60;
    const std::string flat = StringReplaceAll(text, "\n", " ");
    return Utf8Length(flat) <= static_cast<size_t>(kLength) ? flat : Utf8Copy(flat, 1, kLength) + "…";
}

std::string Millimetres(double value) { return FormatDecimal(NumberText(value), 1, false); }

/// `text` without the blanks and line breaks at its start (or end).
std::string TrimBreaks(const std::string& text, bool atStart)
{
    if (atStart) {
        const size_t first = text.find_first_not_of(" \n");
        return first == std::string::npos ? std::string() : text.substr(first);
    }
    const size_t last = text.find_last_not_of(" \n");
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

/// Draws `item` at the size that fits its box, shrinking down to
/// `shrinkTo`; a text that does not fit even so is clipped to its box, and
/// the message says what it needs (empty when it fits).
std::string FitToBox(TDrawText& item, double shrinkTo, TTextFitter& fitter)
{
    TTextFitter::TFit fit = fitter.Fit(item, shrinkTo);
    item.font.size = fit.size;
    item.laidOut = std::move(fit.layout);
    if (fit.fits)
        return {};
    item.clip = true;
    const auto [width, height] = TTextFitter::Box(item);
    return Format("o texto \"%s\" não cabe em %s x %s mm (precisa de %s x %s mm)",
                  {Excerpt(item.text), Millimetres(width), Millimetres(height), Millimetres(fit.width),
                   Millimetres(fit.height)});
}

/// A table row that goes on in a continuation area: what its cell draws,
/// relative to the cell's top-left corner, each text at its template's size
/// (it is fitted where it is placed) with the smallest size it may shrink to.
struct TContinuedCell {
    std::vector<TDrawItem> items;
    std::vector<double> floors; ///< per item: a text's shrink floor (0: none)
};

/// What goes on in a continuation area: the rest of a text that did not
/// fit its box (at its template's size), or the rows of a table it had no
/// room for.
struct TContinued {
    int id = 0;
    std::string title;
    TDrawText text;
    std::vector<TContinuedCell> cells;
    double cellWidth = 0, cellHeight = 0;
    size_t nextCell = 0;
    double smallestSize = 0; ///< the smallest size its texts ask for (points)
};

/// `item` scaled about the origin of its cell: `fx` across, `fy` down (a QR
/// code keeps its size).
void Scale(TDrawItem& item, double fx, double fy)
{
    std::visit(
        [&](auto& drawn) {
            using T = std::decay_t<decltype(drawn)>;
            if constexpr (std::is_same_v<T, TDrawLine>) {
                drawn.x1 *= fx;
                drawn.y1 *= fy;
                drawn.x2 *= fx;
                drawn.y2 *= fy;
            } else if constexpr (std::is_same_v<T, TDrawQr>) {
                drawn.x *= fx;
                drawn.y *= fy;
            } else {
                drawn.x *= fx;
                drawn.y *= fy;
                drawn.w *= fx;
                drawn.h *= fy;
            }
        },
        item);
}

/// A continued row laid out for a continuation area: its items (relative
/// to its cell) and how tall it is.
struct TReflowedCell : TContinuedCell {
    double height = 0;
};

/// A "continues on page n" note, to be completed once the page is known.
struct TNote {
    size_t page;    // in the document
    size_t item;    // on that page
    int piece;      // the TContinued it announces
    size_t segment; // which of its segments (each continuation page that shows a part of it holds one)
};

// What the pages of one document share while they are laid out.
struct DocumentState {
    TTextFitter& fitter;
    int firstPage = 1; // page of the report the document starts on
    std::vector<TOverflow> overflows;
    std::deque<TContinued> continued; // waiting for a continuation area, in order
    int pieces = 0;
    std::vector<TNote> notes;
    std::map<int, std::vector<int>> continuesOn; // piece -> page of the document of each of its segments

    void Report(size_t pageIndex, const std::string& text, const std::string& message)
    {
        const int page = firstPage + static_cast<int>(pageIndex);
        overflows.push_back(TOverflow{page, text, Format("Página %d: %s", {page, message})});
    }
};

constexpr const char* kNoteText = "CONTINUA NA FOLHA %d";
constexpr double kPieceGap = 1.0; // millimetres between two parts in a continuation area
constexpr double kNoteGap = 1.0;  // millimetres between a note and the text beside it

// Lays out one page of a section. On the pages of the sections without a
// continuation area, what does not fit and may continue is queued in the
// document's state; the continuation areas take from that queue.
class PageBuilder {
public:
    PageBuilder(const TReportTemplate& report, LayoutContext& context, DocumentState& state, LayoutBudget& budget,
                int instance, size_t pageIndex, bool continuationPage)
        : report_(report), context_(context), state_(state), budget_(budget), instance_(instance),
          pageIndex_(pageIndex), collecting_(!continuationPage)
    {
        page_.width = report.Page().width;
        page_.height = report.Page().height;
    }

    TPage Build(const TSection& section)
    {
        double cursor = report_.Page().marginTop;
        for (const TBand& band : section.bands) {
            budget_.Step(1 + band.when.Size());
            if (!band.when.IsEmpty() && !band.when.IsTrue(context_))
                continue;
            const double top = band.y >= 0 ? report_.Page().marginTop + band.y : cursor;
            const size_t first = page_.items.size();
            const size_t notes = state_.notes.size();
            areaFilled_ = false;
            Emit(band.elements, report_.Page().marginLeft, top);
            // The band of a continuation area (its title) prints only with
            // something continued under it.
            if (HasContinuation(band.elements) && !areaFilled_ && state_.notes.size() == notes)
                page_.items.resize(first);
            cursor = top + band.height;
        }
        return std::move(page_);
    }

    /// Pages a section needs: enough for the rows of its continuing tables
    /// (those of the bands and groups it shows).
    static int InstancesOf(const TSection& section, LayoutContext& context)
    {
        int instances = 1;
        for (const TBand& band : section.bands)
            if (band.when.IsEmpty() || band.when.IsTrue(context))
                CountInstances(band.elements, context, instances);
        return instances;
    }

private:
    static void CountInstances(const std::vector<TElement>& elements, LayoutContext& context, int& instances)
    {
        for (const TElement& e : elements) {
            if (!e.when.IsEmpty() && !e.when.IsTrue(context))
                continue;
            if (e.kind == TElementKind::Table && e.continues && e.dataSetIndex >= 0) {
                const int rows = static_cast<int>(context.Related(e.dataSetIndex).size());
                const int capacity = e.rows * e.columns;
                instances = std::max(instances, (rows + capacity - 1) / capacity);
            } else if (e.kind == TElementKind::Group) {
                CountInstances(e.children, context, instances);
            }
        }
    }

    void Emit(const std::vector<TElement>& elements, double ox, double oy)
    {
        for (const TElement& e : elements) {
            budget_.Step(1 + e.when.Size());
            if (!e.when.IsEmpty() && !e.when.IsTrue(context_))
                continue;
            budget_.Step(e.text.Size() + e.title.Size());
            const size_t first = page_.items.size();
            EmitOne(e, ox, oy);
            if (e.kind != TElementKind::Group && e.kind != TElementKind::Table)
                budget_.Items(page_.items, first); // those count their children's themselves
        }
    }

    void EmitOne(const TElement& e, double ox, double oy)
    {
        const double x = ox + e.x, y = oy + e.y;
        switch (e.kind) {
        case TElementKind::Box: {
            TDrawRect rect{x, y, e.w, e.h, e.lineWidth, e.stroked, e.stroke, e.filled, e.fill, e.dash};
            page_.items.emplace_back(std::move(rect));
            const std::string title = PrintableText(e.title.Evaluate(context_));
            budget_.Text(title);
            if (!title.empty()) {
                TDrawText caption;
                caption.x = x + 0.6;
                caption.y = y + 0.35;
                caption.w = std::max(0.0, e.w - 1.2);
                caption.h = std::max(0.0, std::min(e.h, e.titleFont.size * 0.42));
                caption.text = title;
                caption.font = e.titleFont;
                caption.wrap = false;
                Place(std::move(caption), 0);
            }
            break;
        }
        case TElementKind::Line:
            page_.items.emplace_back(TDrawLine{x, y, ox + e.x2, oy + e.y2, e.lineWidth, e.stroke, e.dash});
            break;
        case TElementKind::Text: {
            std::string text = PrintableText(e.text.Evaluate(context_));
            budget_.Text(text);
            if (e.wrap)
                text = WithBreaksInLongRuns(text);
            if (text.empty())
                break;
            TDrawText item{x,       y,      e.w,      e.h,   std::move(text), e.font, e.color,
                           e.align, e.valign, e.wrap, e.rotate, false,          {},     e.watermark};
            if (rightLimit_ > 0 && item.x + item.w > rightLimit_)
                item.w = std::max(0.0, rightLimit_ - item.x); // beside a note
            if (e.overflowContinues && collecting_ && e.rotate == 0)
                PlaceOrContinue(std::move(item), e);
            else
                Place(std::move(item), e.shrinkTo);
            break;
        }
        case TElementKind::Image: {
            std::string path = e.text.Evaluate(context_);
            if (!Trim(path).empty())
                page_.items.emplace_back(TDrawImage{x, y, e.w, e.h, std::move(path)});
            break;
        }
        case TElementKind::Barcode: {
            const std::string value = e.text.Evaluate(context_);
            if (value.empty())
                break;
            page_.items.emplace_back(TDrawBars{x, y, e.w, e.showText ? e.h - e.font.size * 0.45 : e.h,
                                               Code128CModules(value)});
            if (e.showText) {
                TDrawText digits;
                digits.x = x;
                digits.y = y + e.h - e.font.size * 0.42;
                digits.w = e.w;
                digits.h = e.font.size * 0.42;
                digits.text = PrintableText(value);
                digits.font = e.font;
                digits.align = TAlign::Center;
                digits.wrap = false;
                Place(std::move(digits), 0);
            }
            break;
        }
        case TElementKind::QrCode: {
            const std::string value = e.text.Evaluate(context_);
            if (value.empty())
                break;
            TQrMatrix matrix = EncodeQr(value);
            page_.items.emplace_back(TDrawQr{x, y, e.w, matrix.width, std::move(matrix.dark)});
            break;
        }
        case TElementKind::Group:
            Emit(e.children, x, y);
            break;
        case TElementKind::Table:
            EmitTable(e, x, y);
            break;
        case TElementKind::Continuation:
            if (!collecting_)
                EmitContinuation(e, x, y);
            break;
        }
    }

    // --- texts --------------------------------------------------------------------------

    /// Draws `item` at the size that fits its box (shrinking down to
    /// `shrinkTo`); a text that does not fit even so is drawn clipped and
    /// reported. A row taken for a continuation area keeps it as it is,
    /// with its floor: it is fitted where it is placed.
    void Place(TDrawText item, double shrinkTo)
    {
        if (captureFloors_) {
            captureFloors_->resize(page_.items.size(), 0);
            captureFloors_->push_back(shrinkTo);
            page_.items.emplace_back(std::move(item));
            return;
        }
        const std::string misfit = FitToBox(item, shrinkTo, state_.fitter);
        if (!misfit.empty())
            state_.Report(pageIndex_, item.text, misfit);
        page_.items.emplace_back(std::move(item));
    }

    /// Draws `item` at the size that fits its box; when it does not fit even
    /// at its floor, draws the lines that fit above a note that it continues
    /// and queues the rest for a continuation area.
    void PlaceOrContinue(TDrawText item, const TElement& e)
    {
        TTextFitter::TFit fit = state_.fitter.Fit(item, e.shrinkTo);
        item.font.size = fit.size;
        const auto [width, height] = TTextFitter::Box(item);
        if (fit.fits || height <= 0) {
            Place(std::move(item), 0);
            return;
        }
        item.laidOut = std::move(fit.layout); // at the floor: its lines are those cut below
        const TFontSpec noteFont = NoteFont(item.font);
        const double noteHeight = state_.fitter.LineHeight(noteFont);
        std::vector<TTextLine> lines = state_.fitter.Lines(item);
        size_t kept = 0;
        while (kept < lines.size() && lines[kept].bottom <= height - noteHeight + 0.01)
            ++kept;
        if (kept == lines.size()) { // only too wide: a text that does not wrap
            Place(std::move(item), 0);
            return;
        }
        TDrawText note{item.x, item.y + height - noteHeight, width, noteHeight, {}, noteFont, item.color,
                       TAlign::Right, TVAlign::Top, false, 0, false, {}, false};
        if (kept == 0) {
            // No line above the note: the first lines stand beside it, in a
            // narrower box, so the box never holds the note alone.
            const double noteWidth = NoteWidth(noteFont);
            TDrawText narrower = item;
            narrower.w = width - noteWidth - kNoteGap;
            narrower.laidOut.reset();
            if (narrower.w > 0) {
                const std::vector<TTextLine> beside = state_.fitter.Lines(narrower);
                while (kept < beside.size() && beside[kept].bottom <= height + 0.01)
                    ++kept;
                if (kept > 0) {
                    item = std::move(narrower);
                    lines = beside;
                    note.x = item.x + width - noteWidth;
                    note.w = noteWidth;
                    note.y = item.y + lines[kept - 1].bottom - noteHeight;
                }
            }
        }
        TContinued rest;
        rest.id = state_.pieces++;
        rest.title = e.continueTitle;
        rest.text = item;
        rest.text.text = TrimBreaks(item.text.substr(lines[kept].start), true);
        rest.text.x = rest.text.y = 0;
        rest.text.wrap = true;
        rest.text.valign = TVAlign::Top;
        rest.text.laidOut.reset();
        rest.text.font.size = e.font.size; // the area sets it as large as its room allows
        rest.smallestSize = e.font.size;
        AddNote(rest.id, 0, std::move(note));
        item.text = TrimBreaks(item.text.substr(0, lines[kept].start), false);
        item.laidOut.reset();
        if (!item.text.empty())
            Place(std::move(item), 0);
        state_.continued.push_back(std::move(rest));
    }

    /// How wide a note of `font` is (with a page number of two digits; a
    /// longer one shrinks to fit its place).
    double NoteWidth(const TFontSpec& font)
    {
        TDrawText probe;
        probe.text = Format(kNoteText, {88});
        probe.font = font;
        probe.wrap = false;
        return state_.fitter.Extent(probe).first;
    }

    static TFontSpec NoteFont(const TFontSpec& font)
    {
        return TFontSpec{font.family, std::max(kMinimumLegibleSize, std::min(font.size, 5.0)), true, false};
    }

    // --- tables -------------------------------------------------------------------------

    void EmitTable(const TElement& table, double x, double y)
    {
        if (table.dataSetIndex < 0)
            return;
        // Copied: the cells push their own rows and clear the context's cache.
        const std::vector<int> rows = context_.Related(table.dataSetIndex);
        const size_t capacity = static_cast<size_t>(table.rows) * static_cast<size_t>(table.columns);
        const size_t first = table.continues ? static_cast<size_t>(instance_) * capacity : 0;
        const size_t shown = rows.size() > first ? rows.size() - first : 0;
        size_t drawn = std::min(shown, capacity);
        const bool overflows = !table.continues && shown > capacity;
        const bool continuing = overflows && table.overflowContinues && collecting_;
        // The last cell says where the rest is; a table of one cell keeps
        // its row beside the note, so it never holds the note alone.
        const bool besideNote = continuing && capacity == 1;
        if (continuing && !besideNote)
            drawn = capacity - 1;
        const double cellWidth = table.w / table.columns;
        auto cellOrigin = [&](size_t k) {
            const size_t column = table.acrossFirst ? k % static_cast<size_t>(table.columns) : k / static_cast<size_t>(table.rows);
            const size_t line = table.acrossFirst ? k / static_cast<size_t>(table.columns) : k % static_cast<size_t>(table.rows);
            return std::pair{x + static_cast<double>(column) * cellWidth, y + static_cast<double>(line) * table.rowHeight};
        };
        const TFontSpec noteFont = NoteFont(TFontSpec{});
        const double noteWidth = besideNote ? std::min(NoteWidth(noteFont), cellWidth / 2) : 0;
        const double outerLimit = rightLimit_;
        for (size_t k = 0; k < drawn; ++k) {
            const auto [cx, cy] = cellOrigin(k);
            if (besideNote) {
                const double limit = cx + cellWidth - 1 - noteWidth - kNoteGap;
                rightLimit_ = outerLimit > 0 ? std::min(outerLimit, limit) : limit;
            }
            EmitRow(table, rows[first + k], cx, cy);
            rightLimit_ = outerLimit;
        }
        if (overflows && !continuing) {
            state_.Report(pageIndex_, table.dataSet,
                          Format("a tabela de %s mostra %d de %d linhas",
                                 {table.dataSet, static_cast<int>(capacity), static_cast<int>(shown)}));
            return;
        }
        if (!continuing)
            return;
        TContinued rest;
        rest.id = state_.pieces++;
        rest.title = table.continueTitle;
        rest.cellWidth = cellWidth;
        rest.cellHeight = table.rowHeight;
        for (size_t k = first + drawn; k < rows.size(); ++k) {
            TContinuedCell cell;
            std::swap(cell.items, page_.items);
            const bool wasCollecting = collecting_;
            collecting_ = false; // a row that continues is taken whole, as in its cell
            captureFloors_ = &cell.floors;
            EmitRow(table, rows[k], 0, 0);
            captureFloors_ = nullptr;
            collecting_ = wasCollecting;
            std::swap(cell.items, page_.items);
            cell.floors.resize(cell.items.size(), 0);
            for (const TDrawItem& item : cell.items)
                if (const auto* text = std::get_if<TDrawText>(&item))
                    rest.smallestSize = rest.smallestSize > 0 ? std::min(rest.smallestSize, text->font.size)
                                                              : text->font.size;
            rest.cells.push_back(std::move(cell));
        }
        if (besideNote) {
            const auto [nx, ny] = cellOrigin(0);
            AddNote(rest.id, 0,
                    TDrawText{nx + cellWidth - 1 - noteWidth, ny, noteWidth, table.rowHeight, {}, noteFont, TColor{},
                              TAlign::Right, TVAlign::Middle, false, 0, false, {}, false});
        } else {
            const auto [nx, ny] = cellOrigin(drawn);
            AddNote(rest.id, 0, CellNote(nx, ny, cellWidth, table.rowHeight));
        }
        state_.continued.push_back(std::move(rest));
    }

    void EmitRow(const TElement& table, int row, double x, double y)
    {
        budget_.Step(1);
        context_.Push(table.dataSetIndex, row);
        Emit(table.children, x, y);
        context_.Pop();
    }

    // --- continuation -------------------------------------------------------------------

    /// The note that part `piece` continues in its segment `segment`; its
    /// page is written in once known.
    void AddNote(int piece, size_t segment, TDrawText note)
    {
        note.text = kNoteText;
        state_.notes.push_back(TNote{pageIndex_, page_.items.size(), piece, segment});
        page_.items.emplace_back(std::move(note));
    }

    /// A note in a table's cell whose top-left corner is (x, y): where its rows go on.
    static TDrawText CellNote(double x, double y, double cellWidth, double cellHeight)
    {
        return TDrawText{x + 1, y, cellWidth - 2, cellHeight, {}, NoteFont(TFontSpec{}), TColor{},
                         TAlign::Left, TVAlign::Middle, false, 0, false, {}, false};
    }

    /// The note at a break in a continuation area: the part goes on in its next segment.
    void AddBreakNote(const TContinued& piece, const TElement& area, double x, double y, double width)
    {
        const TFontSpec font = NoteFont(area.font);
        AddNote(piece.id, state_.continuesOn.at(piece.id).size(),
                TDrawText{x, y, width, state_.fitter.LineHeight(font), {}, font, TColor{}, TAlign::Right,
                          TVAlign::Top, false, 0, false, {}, false});
    }

    /// Fills a continuation area from the document's queue: each part under
    /// its title, as much of it as fits; the rest waits for the next page.
    /// What continues takes the room the page has: it is set at the largest
    /// size, up to the area's (the body size), at which all of it fits.
    void EmitContinuation(const TElement& area, double x, double y)
    {
        // Without a height the area reaches the bottom margin (as wide as the top one).
        const double height = area.h > 0 ? area.h : report_.Page().height - report_.Page().marginTop - y;
        const double size = ContinuedSize(area, height);
        double top = 0;
        while (!state_.continued.empty()) {
            TContinued& piece = state_.continued.front();
            const double titleHeight = TitleHeight(piece, area);
            const double room = height - top - titleHeight;
            const bool done = piece.cells.empty() ? ContinueText(piece, area, x, y, top, titleHeight, room, size)
                                                  : ContinueCells(piece, area, x, y, top, titleHeight, room, size);
            if (!done)
                return;
            state_.continued.pop_front();
        }
    }

    double TitleHeight(const TContinued& piece, const TElement& area)
    {
        return piece.title.empty() ? 0 : state_.fitter.LineHeight(area.font);
    }

    /// The size what continues is set at on this page: the largest whole
    /// number of quarter points up to the area's at which the whole queue
    /// fits the area; each part's own size when not even that makes it fit
    /// (it then goes on on the next page). A part set larger keeps its size.
    double ContinuedSize(const TElement& area, double height)
    {
        constexpr double kStep = 0.25;
        const double largest = area.maxTextSize;
        if (state_.continued.empty() || largest <= 0)
            return 0;
        if (QueueHeight(area, largest, height) <= height)
            return largest;
        double smallest = largest;
        for (const TContinued& piece : state_.continued)
            smallest = std::min(smallest, piece.smallestSize);
        auto steps = static_cast<long long>(std::floor((largest - smallest) / kStep + 1e-9));
        if (steps <= 0 || QueueHeight(area, largest - static_cast<double>(steps) * kStep, height) > height)
            return 0;
        long long low = 0; // `low` steps below the largest do not fit; `steps` do
        while (steps - low > 1) {
            const long long middle = low + (steps - low) / 2;
            if (QueueHeight(area, largest - static_cast<double>(middle) * kStep, height) <= height)
                steps = middle;
            else
                low = middle;
        }
        return largest - static_cast<double>(steps) * kStep;
    }

    /// How tall the whole queue is in the area at `size`, measured only
    /// until it passes `limit` (a long queue costs one page of measuring).
    double QueueHeight(const TElement& area, double size, double limit)
    {
        double total = -kPieceGap;
        for (const TContinued& piece : state_.continued) {
            total += TitleHeight(piece, area) + kPieceGap;
            if (piece.cells.empty()) {
                total += TextHeight(ContinuedText(piece, area, size), limit - total);
            } else {
                const size_t columns = AreaColumns(piece, area);
                for (size_t k = piece.nextCell; k < piece.cells.size() && total <= limit; k += columns) {
                    double line = 0;
                    for (size_t c = k; c < std::min(k + columns, piece.cells.size()); ++c)
                        line = std::max(line, Reflow(piece, c, area.w / static_cast<double>(columns), size).height);
                    total += line;
                }
            }
            if (total > limit)
                break;
        }
        return total;
    }

    /// How tall `text` is, measured only as far as passes `limit`: a long
    /// text is first measured by its start, which tells when it cannot fit.
    double TextHeight(TDrawText text, double limit)
    {
        constexpr size_t kStart = 16384; // bytes; more than a page holds of any real text
        if (text.text.size() > kStart) {
            TDrawText start = text;
            size_t cut = kStart;
            while (cut > 0 && (static_cast<unsigned char>(text.text[cut]) & 0xC0) == 0x80)
                --cut; // not inside a character
            start.text = text.text.substr(0, cut);
            const double height = state_.fitter.Extent(start).second;
            if (height > limit)
                return height;
        }
        return state_.fitter.Extent(text).second;
    }

    /// The rest of a text as the area sets it: in the area's width, at
    /// `size` unless its own is larger.
    static TDrawText ContinuedText(const TContinued& piece, const TElement& area, double size)
    {
        TDrawText text = piece.text;
        text.w = area.w;
        text.h = 0;
        text.font.size = std::max(text.font.size, size);
        return text;
    }

    /// Cells of a part side by side in the area: as many as its cells' width goes into the area's.
    static size_t AreaColumns(const TContinued& piece, const TElement& area)
    {
        if (piece.cellWidth <= 0 || area.w <= 0)
            return 1;
        const double columns = std::floor(area.w / piece.cellWidth + 0.001);
        return static_cast<size_t>(std::clamp(columns, 1.0, static_cast<double>(kMaxTableColumns)));
    }

    /// Row `k` of a part laid out again for the area: its cell as wide as
    /// `cellWidth`, its texts at `size` (or their own when larger), each as
    /// tall as its lines at that size; the row grows as its texts do.
    TReflowedCell Reflow(const TContinued& piece, size_t k, double cellWidth, double size)
    {
        const TContinuedCell& cell = piece.cells[k];
        // (a template may give a table or an area no width: the cell keeps its own)
        const double across = cellWidth > 0 && piece.cellWidth > 0 ? cellWidth / piece.cellWidth : 1;
        double down = 1;
        for (const TDrawItem& item : cell.items)
            if (const auto* text = std::get_if<TDrawText>(&item); text && text->font.size > 0)
                down = std::max(down, std::max(text->font.size, size) / text->font.size);
        TReflowedCell reflowed{cell, piece.cellHeight * down};
        for (TDrawItem& item : reflowed.items) {
            Scale(item, across, down);
            auto* text = std::get_if<TDrawText>(&item);
            if (!text)
                continue;
            text->font.size = std::max(text->font.size, size);
            text->laidOut.reset();
            if (text->wrap && text->rotate == 0)
                text->h = std::max(text->h, state_.fitter.Extent(*text).second);
            reflowed.height = std::max(reflowed.height, text->y + text->h);
        }
        return reflowed;
    }

    void Title(const TContinued& piece, const TElement& area, double x, double y, double& top, double titleHeight)
    {
        areaFilled_ = true;
        state_.continuesOn[piece.id].push_back(context_.Page());
        if (piece.title.empty())
            return;
        TDrawText title{x,     y + top,      area.w, titleHeight, piece.title, area.font, TColor{}, TAlign::Left,
                        TVAlign::Top, false, 0, false, {}, false};
        Place(std::move(title), 0);
        top += titleHeight;
    }

    /// True when the whole text is placed; false when the area is full.
    bool ContinueText(TContinued& piece, const TElement& area, double x, double y, double& top, double titleHeight,
                      double room, double size)
    {
        TDrawText text = ContinuedText(piece, area, size);
        text.laidOut = state_.fitter.SharedLayout(text);
        const std::vector<TTextLine> lines = state_.fitter.Lines(text);
        auto fittingIn = [&](double height) {
            size_t count = 0;
            while (count < lines.size() && lines[count].bottom <= height + 0.01)
                ++count;
            return count;
        };
        size_t fitting = fittingIn(room);
        const double noteHeight = state_.fitter.LineHeight(NoteFont(area.font));
        if (fitting < lines.size())
            fitting = fittingIn(room - noteHeight); // the rest goes on: room for the note under it
        if (fitting == 0) {
            if (top > 0)
                return false; // on the next page
            state_.Report(pageIndex_, piece.text.text,
                          Format("a área de continuação não comporta nem uma linha de \"%s\"", {Excerpt(piece.text.text)}));
            return true;
        }
        Title(piece, area, x, y, top, titleHeight);
        const bool whole = fitting == lines.size();
        text.x = x;
        text.y = y + top;
        text.h = lines[fitting - 1].bottom;
        top += text.h + kPieceGap;
        if (whole) {
            // It fits by its lines: drawn as they were laid out.
            page_.items.emplace_back(std::move(text));
            return true;
        }
        text.text = TrimBreaks(piece.text.text.substr(0, lines[fitting].start), false);
        text.laidOut.reset();
        Place(std::move(text), 0);
        AddBreakNote(piece, area, x, y + top - kPieceGap, area.w);
        top += noteHeight;
        piece.text.text = TrimBreaks(piece.text.text.substr(lines[fitting].start), true);
        return false;
    }

    /// True when every row is placed; false when the area is full. The
    /// rows are laid out again for the area (ContinuedSize), each line of
    /// cells as tall as its tallest.
    bool ContinueCells(TContinued& piece, const TElement& area, double x, double y, double& top, double titleHeight,
                       double room, double size)
    {
        const size_t columns = AreaColumns(piece, area);
        const double cellWidth = area.w / static_cast<double>(columns);
        const double noteHeight = state_.fitter.LineHeight(NoteFont(TFontSpec{}));
        const size_t left = piece.cells.size() - piece.nextCell;
        // The cells that fit, line by line.
        std::vector<TReflowedCell> cells;
        std::vector<double> lineTops;
        double used = 0;
        while (cells.size() < left) {
            std::vector<TReflowedCell> line;
            double lineHeight = 0;
            for (size_t c = 0; c < columns && cells.size() + line.size() < left; ++c) {
                line.push_back(Reflow(piece, piece.nextCell + cells.size() + line.size(), cellWidth, size));
                lineHeight = std::max(lineHeight, line.back().height);
            }
            if (used + lineHeight > room + 0.01)
                break;
            lineTops.push_back(used);
            used += lineHeight;
            for (TReflowedCell& cell : line)
                cells.push_back(std::move(cell));
        }
        size_t take = cells.size();
        const bool breaks = take < left;
        // When the rows go on, the slot after the last one taken says where,
        // as a table's last cell does: it shares that line, or takes one of
        // its own under it.
        auto noteFits = [&](size_t taken) {
            if (taken % columns != 0)
                return true;
            const double below = taken == 0 ? 0 : lineTops[taken / columns - 1] + LineHeightOf(cells, taken, columns);
            return below + noteHeight <= room + 0.01;
        };
        if (breaks)
            while (take > 0 && !noteFits(take))
                --take;
        if (take == 0) {
            if (top > 0)
                return false;
            if (cells.empty()) {
                state_.Report(pageIndex_, piece.title,
                              Format("a área de continuação não comporta uma linha de \"%s\"", {piece.title}));
                return true;
            }
            take = 1; // an area with room for one row only has no slot to spare for a note
        }
        Title(piece, area, x, y, top, titleHeight);
        for (size_t k = 0; k < take; ++k) {
            const double cx = x + static_cast<double>(k % columns) * cellWidth;
            const double cy = y + top + lineTops[k / columns];
            for (size_t i = 0; i < cells[k].items.size(); ++i) {
                TDrawItem& item = cells[k].items[i];
                Translate(item, cx, cy);
                if (auto* text = std::get_if<TDrawText>(&item))
                    Place(std::move(*text), cells[k].floors[i]);
                else
                    page_.items.push_back(std::move(item));
            }
        }
        piece.nextCell += take;
        const bool noted = piece.nextCell < piece.cells.size() && noteFits(take);
        double bottom = take == 0 ? 0 : lineTops[(take - 1) / columns] + LineHeightOf(cells, take, columns);
        if (noted) {
            const bool ownLine = take % columns == 0;
            const double noteTop = ownLine ? bottom : lineTops[take / columns];
            AddNote(piece.id, state_.continuesOn.at(piece.id).size(),
                    CellNote(x + static_cast<double>(take % columns) * cellWidth, y + top + noteTop, cellWidth,
                             ownLine ? noteHeight : LineHeightOf(cells, take, columns)));
            if (ownLine)
                bottom += noteHeight;
        }
        top += bottom + kPieceGap;
        return piece.nextCell == piece.cells.size();
    }

    /// Height of the line of `cells` that cell `taken` - 1 (or `taken`, when
    /// it starts no line) stands on: its tallest cell.
    static double LineHeightOf(const std::vector<TReflowedCell>& cells, size_t taken, size_t columns)
    {
        const size_t line = (taken % columns == 0 ? taken - 1 : taken) / columns;
        double height = 0;
        for (size_t c = line * columns; c < std::min(cells.size(), (line + 1) * columns); ++c)
            height = std::max(height, cells[c].height);
        return height;
    }

    const TReportTemplate& report_;
    LayoutContext& context_;
    DocumentState& state_;
    LayoutBudget& budget_;
    int instance_;
    size_t pageIndex_;
    bool collecting_;
    TPage page_;
    /// Set while a continuing row is taken: the texts' floors, by item.
    std::vector<double>* captureFloors_ = nullptr;
    /// Set while a row stands beside a note: where its texts must end.
    double rightLimit_ = 0;
    /// Whether the continuation area of the band being laid out took anything.
    bool areaFilled_ = false;
};

} // namespace

namespace {

struct TPlanned {
    const TSection* section;
    int instance;
};

/// What waits in the queue, to see whether a page took any of it.
std::pair<size_t, size_t> QueueMark(const DocumentState& state)
{
    if (state.continued.empty())
        return {0, 0};
    const TContinued& front = state.continued.front();
    return {state.continued.size(), front.cells.empty() ? front.text.text.size() : front.nextCell};
}

// The pages of the document in scope. The first section with a
// continuation area prints, besides its own pages, as many more as the
// parts that continue need; since every page shows how many pages the
// document has, the pages are laid out again with the count found, until
// it holds (at once, but for a text that holds the page count itself).
std::vector<TPage> LayOutDocument(const TReportTemplate& report, LayoutContext& context, TTextFitter& fitter,
                                  LayoutBudget& budget, int firstPage, std::vector<TOverflow>& overflows)
{
    constexpr int kAttempts = 4;
    constexpr int kMaxContinuationPages = 1000;
    const TSection* area = nullptr;
    for (const TSection& section : report.Sections())
        if (!area && HasContinuation(section))
            area = &section;
    int continuationPages = 0;
    for (int attempt = 1;; ++attempt) {
        std::vector<TPlanned> plan;
        for (const TSection& section : report.Sections()) {
            budget.Step(1 + section.when.Size());
            const bool holds = section.when.IsEmpty() || section.when.IsTrue(context);
            int count = holds ? PageBuilder::InstancesOf(section, context) : 0;
            if (&section == area)
                count = std::max(count, continuationPages);
            for (int k = 0; k < count; ++k)
                plan.push_back({&section, k});
        }
        const int total = static_cast<int>(plan.size());
        DocumentState state{fitter, firstPage, {}, {}, 0, {}, {}};
        std::vector<TPage> pages(plan.size());
        auto build = [&](size_t i) {
            context.SetPage(static_cast<int>(i) + 1, total, plan[i].instance + 1);
            pages[i] = PageBuilder(report, context, state, budget, plan[i].instance, i, plan[i].section == area)
                           .Build(*plan[i].section);
        };
        // The other sections first: the continuation pages take what they leave.
        int planned = 0;
        for (size_t i = 0; i < plan.size(); ++i)
            if (plan[i].section != area)
                build(i);
        for (size_t i = 0; i < plan.size(); ++i)
            if (plan[i].section == area) {
                build(i);
                ++planned;
            }
        int extra = 0;
        while (area && !state.continued.empty()) {
            if (planned + extra >= kMaxContinuationPages)
                throw EReportError(Format("O relatório %s precisaria de mais de %d páginas de continuação",
                                          {report.Name(), kMaxContinuationPages}));
            const auto before = QueueMark(state);
            const size_t index = plan.size() + static_cast<size_t>(extra);
            context.SetPage(static_cast<int>(index) + 1, static_cast<int>(index) + 1, planned + extra + 1);
            TPage page = PageBuilder(report, context, state, budget, planned + extra, index, true).Build(*area);
            if (QueueMark(state) == before)
                break; // the area does not show on its pages: what is left is reported below
            ++extra;
            if (attempt == kAttempts)
                pages.push_back(std::move(page));
        }
        if (extra > 0 && attempt < kAttempts) {
            continuationPages = planned + extra;
            continue;
        }
        for (const TContinued& piece : state.continued)
            state.Report(0, piece.cells.empty() ? piece.text.text : piece.title,
                         Format("\"%s\" não cabe e o modelo não tem área de continuação onde imprimi-lo",
                                {Excerpt(piece.cells.empty() ? piece.text.text : piece.title)}));
        for (const TNote& note : state.notes) {
            const auto found = state.continuesOn.find(note.piece);
            const bool placed = found != state.continuesOn.end() && note.segment < found->second.size();
            TDrawText& text = std::get<TDrawText>(pages[note.page].items[note.item]);
            text.text = placed ? Format(kNoteText, {found->second[note.segment]}) : "NÃO CONTINUA: SEM ÁREA DE CONTINUAÇÃO";
            // A note shrinks as far as legible to fit its place (a narrow cell, a page number of two digits).
            const std::string misfit = FitToBox(text, kMinimumLegibleSize, fitter);
            if (!misfit.empty())
                state.Report(note.page, text.text, misfit);
        }
        overflows.insert(overflows.end(), state.overflows.begin(), state.overflows.end());
        return pages;
    }
}

} // namespace

TReportLayout::TReportLayout(TReportTemplate& aTemplate, const TReportData& data,
                             std::map<std::string, std::string> params)
    : template_(aTemplate), data_(data), params_(std::move(params))
{
    Bind();
}

void TReportLayout::Bind()
{
    std::set<std::string> unknown;
    std::vector<int> scope;
    if (!template_.DocumentDataSet().empty()) {
        documentDataSet_ = data_.IndexOf(template_.DocumentDataSet());
        if (documentDataSet_ < 0)
            throw EReportError(Format("Os dados do relatório não têm o conjunto de dados \"%s\" do modelo %s",
                                      {template_.DocumentDataSet(), template_.Name()}));
        scope.push_back(documentDataSet_);
    }
    const ScopeBinder binder(data_, scope);
    for (TSection& section : template_.Sections()) {
        section.when.Bind(binder);
        Collect(section.when.UnknownNames(), unknown);
        for (TBand& band : section.bands) {
            band.when.Bind(binder);
            Collect(band.when.UnknownNames(), unknown);
            BindElements(band.elements, binder, data_, unknown);
        }
    }
    unknown_.assign(unknown.begin(), unknown.end());
}

std::vector<TPage> TReportLayout::LayOut()
{
    overflows_.clear();
    overlaps_.clear();
    std::vector<TPage> pages;
    TTextFitter fitter;
    LayoutContext context(data_, params_);
    LayoutBudget budget(template_.Name());
    const int documents = documentDataSet_ < 0 ? 1 : data_.DataSet(documentDataSet_).RowCount();
    for (int document = 0; document < documents; ++document) {
        if (documentDataSet_ >= 0)
            context.Push(documentDataSet_, document);
        std::vector<TPage> own =
            LayOutDocument(template_, context, fitter, budget, static_cast<int>(pages.size()) + 1, overflows_);
        std::move(own.begin(), own.end(), std::back_inserter(pages));
        if (documentDataSet_ >= 0)
            context.Pop();
    }
    overlaps_ = FindOverlaps(pages, fitter);
    return pages;
}

} // namespace qvt::report
