#include "platform/report/ReportOverlaps.h"

#include "platform/report/ReportFormat.h"
#include "platform/report/ReportLimits.h"
#include "platform/report/ReportTextFitter.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

namespace qvt::report {

namespace {

/// Less than this (millimetres) is rounding, not an overlap: boxes that
/// merely meet do not count.
constexpr double kTouch = 0.02;
/// A text that fits stays in its box, give or take the fitter's hundredth
/// of a millimetre; one that does not is clipped to its box with
/// kClipMargin to spare. So two texts whose lines overlap by more than a
/// touch have boxes (the clipped one's grown by this) that overlap at all:
/// only those are laid out again to be compared, and boxes that merely
/// meet, such as the rows of a table, are not.
constexpr double kAroundClipped = kClipMargin - 0.01;
/// Less than this is the rounding of positions added up from a template's
/// numbers.
constexpr double kRounding = 1e-6;

/// Whether the two boxes share more than `by` in both directions.
bool OverlapBy(const TBox& a, const TBox& b, double by)
{
    return std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x) > by &&
           std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y) > by;
}

/// Whether two boxes share any room at all.
bool Meet(const TBox& a, const TBox& b) { return OverlapBy(a, b, kRounding); }

/// Whether two boxes share more than a touch.
bool Overlap(const TBox& a, const TBox& b) { return OverlapBy(a, b, kTouch); }

TBox Grown(const TBox& box, double by) { return TBox{box.x - by, box.y - by, box.w + 2 * by, box.h + 2 * by}; }

/// The box a text draws in (see kAroundClipped): its own box (a text
/// turned by a quarter runs along it), or for any other angle the square
/// its box turns in.
TBox ReachOf(const TDrawText& text)
{
    TBox box{text.x, text.y, text.w, text.h};
    if (std::fmod(std::fabs(text.rotate), 90.0) != 0.0) {
        const double half = std::hypot(text.w, text.h) / 2;
        box = TBox{text.x + text.w / 2 - half, text.y + text.h / 2 - half, 2 * half, 2 * half};
    }
    return text.clip ? Grown(box, kAroundClipped) : box;
}

/// A rule: a line, or one side of a box's border, as thick as it is drawn.
struct TRule {
    double x1, y1, x2, y2, halfWidth;

    TBox Reach() const
    {
        return TBox{std::min(x1, x2) - halfWidth, std::min(y1, y2) - halfWidth, std::fabs(x2 - x1) + 2 * halfWidth,
                    std::fabs(y2 - y1) + 2 * halfWidth};
    }

    /// Whether the rule passes through `box` (by more than a touch).
    bool Crosses(const TBox& box) const
    {
        // The segment against the box grown by the rule's half width, cut
        // down to the part of it inside (Liang and Barsky's clipping).
        const TBox inside = Grown(box, halfWidth - kTouch);
        if (inside.w <= 0 || inside.h <= 0)
            return false;
        const double dx = x2 - x1, dy = y2 - y1;
        double from = 0, to = 1;
        const double p[4] = {-dx, dx, -dy, dy};
        const double q[4] = {x1 - inside.x, inside.x + inside.w - x1, y1 - inside.y, inside.y + inside.h - y1};
        for (int i = 0; i < 4; ++i) {
            if (p[i] == 0) {
                if (q[i] <= 0)
                    return false; // beside the box, parallel to that side
                continue;
            }
            const double t = q[i] / p[i];
            if (p[i] < 0)
                from = std::max(from, t);
            else
                to = std::min(to, t);
        }
        return from < to;
    }
};

/// A barcode, a QR code or an image: no text may lie on it.
struct TBlock {
    TBox box;
    const char* what; // as a message names it
};

struct TText {
    const TDrawText* item;
    TBox reach;
    std::optional<std::vector<TBox>> lines; // laid out when first needed
};

// The squares of a page, each listing the items that reach into it: an
// item is compared only with the items near it, so a page of many items
// spread out costs about as many comparisons as it has items.
class Grid {
public:
    enum Kind { kText, kRule, kBlock };
    struct Entry {
        Kind kind;
        size_t index;
    };

    Grid(double width, double height)
        : side_(std::max(kSmallestSide, std::max(width, height) / kMostSquares)),
          columns_(Squares(width)), rows_(Squares(height)), squares_(columns_ * rows_)
    {
    }

    void Add(Kind kind, size_t index, const TBox& box)
    {
        ForEachSquare(box, [&](std::vector<Entry>& square) { square.push_back(Entry{kind, index}); });
    }

    /// Calls `f` for each entry of the squares `box` reaches into (an entry
    /// once per square it is in).
    template <class F>
    void ForEachNear(const TBox& box, F&& f)
    {
        ForEachSquare(box, [&](std::vector<Entry>& square) {
            for (const Entry& entry : square)
                f(entry);
        });
    }

private:
    static constexpr double kSmallestSide = 10; // millimetres
    static constexpr double kMostSquares = 64;  // along a side

    size_t Squares(double length) const { return static_cast<size_t>(std::max(1.0, std::ceil(length / side_))); }

    size_t Clamped(double at, size_t count) const
    {
        const double square = std::floor(at / side_);
        return square <= 0 ? 0 : std::min(count - 1, static_cast<size_t>(square));
    }

    template <class F>
    void ForEachSquare(const TBox& box, F&& f)
    {
        // (a box of a negative width or height stands on the other side of its corner)
        const size_t left = Clamped(std::min(box.x, box.x + box.w), columns_);
        const size_t right = Clamped(std::max(box.x, box.x + box.w), columns_);
        const size_t top = Clamped(std::min(box.y, box.y + box.h), rows_);
        const size_t bottom = Clamped(std::max(box.y, box.y + box.h), rows_);
        for (size_t row = top; row <= bottom; ++row)
            for (size_t column = left; column <= right; ++column)
                f(squares_[row * columns_ + column]);
    }

    double side_;
    size_t columns_, rows_;
    std::vector<std::vector<Entry>> squares_;
};

// What the check of one job has used of its bounds.
struct TCheckBudget {
    double comparisons = 0;
    bool stopped = false;
};

class PageCheck {
public:
    PageCheck(const TPage& page, int number, TTextFitter& fitter, TCheckBudget& budget, std::vector<TOverlap>& found)
        : number_(number), fitter_(fitter), budget_(budget), found_(found), grid_(page.width, page.height)
    {
        for (const TDrawItem& item : page.items)
            std::visit([&](const auto& drawn) { Collect(drawn); }, item);
        for (size_t i = 0; i < texts_.size(); ++i)
            grid_.Add(Grid::kText, i, texts_[i].reach);
        for (size_t i = 0; i < rules_.size(); ++i)
            grid_.Add(Grid::kRule, i, rules_[i].Reach());
        for (size_t i = 0; i < blocks_.size(); ++i)
            grid_.Add(Grid::kBlock, i, blocks_[i].box);
    }

    void Run()
    {
        std::vector<size_t> seen[3] = {std::vector<size_t>(texts_.size(), 0), std::vector<size_t>(rules_.size(), 0),
                                       std::vector<size_t>(blocks_.size(), 0)};
        for (size_t i = 0; i < texts_.size() && !budget_.stopped; ++i) {
            TText& text = texts_[i];
            // The items near the text, each once, in the order they are drawn.
            std::vector<size_t> near[3];
            grid_.ForEachNear(text.reach, [&](const Grid::Entry& entry) {
                if (seen[entry.kind][entry.index] == i + 1 || (entry.kind == Grid::kText && entry.index <= i))
                    return;
                seen[entry.kind][entry.index] = i + 1;
                near[entry.kind].push_back(entry.index);
            });
            for (std::vector<size_t>& kind : near)
                std::sort(kind.begin(), kind.end());
            if (!Spend(near[0].size() + near[1].size() + near[2].size()))
                return;
            for (const size_t j : near[Grid::kText])
                if (Meet(text.reach, texts_[j].reach) && LinesMeet(text, texts_[j]))
                    Found(text, texts_[j].item->text,
                          Format("o texto \"%s\" sobrepõe o texto \"%s\"", {Excerpt(text), Excerpt(texts_[j])}));
            for (const size_t r : near[Grid::kRule])
                if (Meet(text.reach, rules_[r].Reach()) && Crossed(text, rules_[r])) {
                    Found(text, "linha", Format("uma linha cruza o texto \"%s\"", {Excerpt(text)}));
                    break; // once per text: a box's four sides would say it four times
                }
            for (const size_t b : near[Grid::kBlock])
                if (Meet(text.reach, blocks_[b].box) && Covers(text, blocks_[b].box))
                    Found(text, blocks_[b].what,
                          Format("o texto \"%s\" está sobre %s", {Excerpt(text), blocks_[b].what}));
        }
    }

private:
    void Collect(const TDrawText& text)
    {
        if (text.watermark || Trim(text.text).empty())
            return;
        if (text.w > 0 && text.h > 0) {
            texts_.push_back(TText{&text, ReachOf(text), std::nullopt});
            return;
        }
        // A box without a width or a height does not bound the text: its lines do.
        std::vector<TBox> lines = fitter_.LineBoxes(text);
        if (lines.empty())
            return;
        TBox reach = lines.front();
        for (const TBox& line : lines) {
            const double right = std::max(reach.x + reach.w, line.x + line.w);
            const double bottom = std::max(reach.y + reach.h, line.y + line.h);
            reach.x = std::min(reach.x, line.x);
            reach.y = std::min(reach.y, line.y);
            reach.w = right - reach.x;
            reach.h = bottom - reach.y;
        }
        texts_.push_back(TText{&text, reach, std::move(lines)});
    }
    void Collect(const TDrawLine& line) { rules_.push_back(TRule{line.x1, line.y1, line.x2, line.y2, line.lineWidth / 2}); }
    void Collect(const TDrawRect& rect)
    {
        if (!rect.stroked)
            return; // a fill is a background
        const double right = rect.x + rect.w, bottom = rect.y + rect.h, half = rect.lineWidth / 2;
        rules_.push_back(TRule{rect.x, rect.y, right, rect.y, half});
        rules_.push_back(TRule{rect.x, bottom, right, bottom, half});
        rules_.push_back(TRule{rect.x, rect.y, rect.x, bottom, half});
        rules_.push_back(TRule{right, rect.y, right, bottom, half});
    }
    void Collect(const TDrawBars& bars) { blocks_.push_back(TBlock{TBox{bars.x, bars.y, bars.w, bars.h}, "um código de barras"}); }
    void Collect(const TDrawQr& qr) { blocks_.push_back(TBlock{TBox{qr.x, qr.y, qr.size, qr.size}, "um código QR"}); }
    void Collect(const TDrawImage& image) { blocks_.push_back(TBlock{TBox{image.x, image.y, image.w, image.h}, "uma imagem"}); }

    const std::vector<TBox>& Lines(TText& text)
    {
        if (!text.lines)
            text.lines = fitter_.LineBoxes(*text.item);
        return *text.lines;
    }

    bool LinesMeet(TText& a, TText& b)
    {
        for (const TBox& la : Lines(a))
            for (const TBox& lb : Lines(b))
                if (Overlap(la, lb))
                    return true;
        return false;
    }

    bool Crossed(TText& text, const TRule& rule)
    {
        return std::any_of(Lines(text).begin(), Lines(text).end(), [&](const TBox& line) { return rule.Crosses(line); });
    }

    bool Covers(TText& text, const TBox& box)
    {
        return std::any_of(Lines(text).begin(), Lines(text).end(), [&](const TBox& line) { return Overlap(line, box); });
    }

    static std::string Excerpt(const TText& text)
    {
        return Utf8Abbreviate(StringReplaceAll(text.item->text, "\n", " "), 60);
    }

    void Found(const TText& text, const std::string& other, const std::string& what)
    {
        if (budget_.stopped)
            return;
        if (found_.size() == kMaxOverlapsListed) {
            Stop(Format("mais de %s textos sobrepostos: os demais não são listados",
                        {NumberText(static_cast<double>(kMaxOverlapsListed))}));
            return;
        }
        found_.push_back(TOverlap{number_, text.item->text, other, Format("Página %d: %s", {number_, what})});
    }

    /// Counts `comparisons` against the job's bound; false once it is passed.
    bool Spend(size_t comparisons)
    {
        budget_.comparisons += static_cast<double>(comparisons);
        if (budget_.comparisons > kMaxOverlapComparisons)
            Stop(Format("a verificação de textos sobrepostos parou: mais de %s comparações",
                        {NumberText(kMaxOverlapComparisons)}));
        return !budget_.stopped;
    }

    void Stop(const std::string& why)
    {
        budget_.stopped = true;
        found_.push_back(TOverlap{number_, std::string(), std::string(), Format("Página %d: %s", {number_, why})});
    }

    int number_;
    TTextFitter& fitter_;
    TCheckBudget& budget_;
    std::vector<TOverlap>& found_;
    Grid grid_;
    std::vector<TText> texts_;
    std::vector<TRule> rules_;
    std::vector<TBlock> blocks_;
};

} // namespace

std::vector<TOverlap> FindOverlaps(const std::vector<TPage>& pages, TTextFitter& fitter, int firstPage)
{
    std::vector<TOverlap> found;
    TCheckBudget budget;
    for (size_t i = 0; i < pages.size() && !budget.stopped; ++i)
        PageCheck(pages[i], firstPage + static_cast<int>(i), fitter, budget, found).Run();
    return found;
}

} // namespace qvt::report
