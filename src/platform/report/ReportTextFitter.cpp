#include "platform/report/ReportTextFitter.h"

#include "platform/report/CairoHandles.h"
#include "platform/report/ReportException.h"
#include "platform/report/ReportFormat.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace qvt::report {

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
/// What a box gives away for rounding: a text this much larger still fits.
constexpr double kTolerance = 0.01;
constexpr double kShrinkStep = 0.25;
constexpr size_t kMaxFonts = 64;
constexpr size_t kMaxExtents = 4096;
/// Longer texts are not kept in the cache of extents (which then holds a few
/// megabytes at most): they seldom repeat, and a job bounds how many it has.
constexpr size_t kMaxCachedText = 2048;

double Millimetres(int pangoUnits) { return static_cast<double>(pangoUnits) / PANGO_SCALE; }

std::string FontKey(const TFontSpec& font, double size)
{
    return font.family + (font.bold ? "|b" : "|") + (font.italic ? "i|" : "|") + NumberText(size);
}

void CheckSize(double size)
{
    if (size >= 0 && size <= kMaximumFontSize)
        return;
    const std::string value = std::isfinite(size) && std::fabs(size) < 1e15 ? NumberText(size) : "inválido";
    throw EReportError(Format("Tamanho de fonte %s fora dos limites do relatório (de 0 a %s pontos)",
                              {value, NumberText(kMaximumFontSize)}));
}

} // namespace

std::string PrintableText(const std::string& text)
{
    const std::string utf8 = IsValidUtf8(text) ? text : Cp1252ToUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == '\r') {
            out += '\n';
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n')
                ++i;
        } else if (c == '\t') {
            out += ' ';
        } else if ((c < 0x20 && c != '\n') || c == 0x7F) {
            continue;
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            ++i; // U+0080 to U+009F, the C1 controls
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct TTextFitter::TState {
    PangoContextPtr context;
    std::unordered_map<std::string, FontDescriptionPtr> fonts;
    std::unordered_map<std::string, TExtent> extents;

    const PangoFontDescription* Font(const TFontSpec& font, double size);
};

const PangoFontDescription* TTextFitter::TState::Font(const TFontSpec& spec, double size)
{
    CheckSize(size);
    std::string key = FontKey(spec, size);
    auto found = fonts.find(key);
    if (found == fonts.end()) {
        if (fonts.size() >= kMaxFonts)
            fonts.clear(); // a layout copies the description it is given
        FontDescriptionPtr description(pango_font_description_new());
        pango_font_description_set_family(description.get(), spec.family.c_str());
        pango_font_description_set_weight(description.get(), spec.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(description.get(), spec.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        pango_font_description_set_size(description.get(), static_cast<int>(std::lround(size * PANGO_SCALE)));
        found = fonts.emplace(std::move(key), std::move(description)).first;
    }
    return found->second.get();
}

TTextFitter::TTextFitter() : state_(std::make_unique<TState>())
{
    state_->context.reset(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    PangoContext* context = state_->context.get();
    // Millimetres are the user unit: 25.4 of them to the inch.
    pango_cairo_context_set_resolution(context, 25.4);
    // Rounding glyph positions to whole user units would round them to
    // whole millimetres here.
    pango_context_set_round_glyph_positions(context, FALSE);
    FontOptionsPtr options(cairo_font_options_create());
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options.get());
    // The fonts are sized as on a PDF page, whatever the surface: at the
    // scale of one unit per millimetre a 7-point font would be two units
    // tall, and the fonts' fixed-point sizes would round its metrics.
    PangoMatrix matrix = PANGO_MATRIX_INIT;
    pango_matrix_scale(&matrix, kPointsPerMm, kPointsPerMm);
    pango_context_set_matrix(context, &matrix);
}

TTextFitter::~TTextFitter() = default;

std::pair<double, double> TTextFitter::Box(const TDrawText& text)
{
    const bool sideways = std::fmod(std::fabs(text.rotate), 180.0) == 90.0;
    return sideways ? std::pair{text.h, text.w} : std::pair{text.w, text.h};
}

PangoLayoutPtr TTextFitter::NewLayout(const TDrawText& t)
{
    const double width = Box(t).first;
    PangoLayoutPtr layout(pango_layout_new(state_->context.get()));
    pango_layout_set_text(layout.get(), t.text.c_str(), static_cast<int>(t.text.size()));
    if (t.wrap && width > 0) {
        const double units = std::min(width * PANGO_SCALE, static_cast<double>(std::numeric_limits<int>::max()));
        pango_layout_set_width(layout.get(), static_cast<int>(units));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    switch (t.align) {
    case TAlign::Left: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT); break;
    case TAlign::Center: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER); break;
    case TAlign::Right: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT); break;
    case TAlign::Justify:
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
        pango_layout_set_justify(layout.get(), TRUE);
        break;
    }
    pango_layout_set_font_description(layout.get(), state_->Font(t.font, t.font.size));
    return layout;
}

namespace {

std::shared_ptr<PangoLayout> Shared(PangoLayoutPtr layout)
{
    return std::shared_ptr<PangoLayout>(layout.release(), [](PangoLayout* shared) { g_object_unref(shared); });
}

} // namespace

std::shared_ptr<PangoLayout> TTextFitter::SharedLayout(const TDrawText& t) { return Shared(NewLayout(t)); }

TTextFitter::TExtent TTextFitter::Measure(const TDrawText& t, double size)
{
    CheckSize(size);
    const double width = Box(t).first;
    std::string key = FontKey(t.font, size);
    key += t.wrap && width > 0 ? "|w" + NumberText(width) + "|" : "|n|";
    key += t.text;
    if (const auto found = state_->extents.find(key); found != state_->extents.end())
        return found->second;
    TDrawText sized = t;
    sized.font.size = size;
    PangoLayoutPtr layout = NewLayout(sized);
    PangoRectangle logical{};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    TExtent extent{Millimetres(logical.width), Millimetres(logical.height), {}};
    if (t.text.size() <= kMaxCachedText) {
        if (state_->extents.size() >= kMaxExtents)
            state_->extents.clear();
        state_->extents.emplace(std::move(key), extent);
    }
    // The layout goes with this measurement only: the cache keeps numbers.
    extent.layout = Shared(std::move(layout));
    return extent;
}

namespace {

constexpr char32_t kFirstLatin1 = 0x20, kLastLatin1 = 0xFF;

/// The widest advance (em) of each character from U+0020 to U+00FF in the
/// DejaVu Sans installed, regular or bold (the oblique styles share their
/// widths), measured once per process: a few hundred one-character layouts.
const std::array<double, kLastLatin1 - kFirstLatin1 + 1>& DejaVuAdvances()
{
    static std::array<double, kLastLatin1 - kFirstLatin1 + 1> advances{};
    static std::once_flag once;
    std::call_once(once, [] {
        TTextFitter fitter;
        constexpr double kSize = 100;
        for (char32_t c = kFirstLatin1; c <= kLastLatin1; ++c) {
            for (const bool bold : {false, true}) {
                TDrawText probe;
                probe.text = Utf8Encode(c);
                probe.font = TFontSpec{"DejaVu Sans", kSize, bold, false};
                probe.wrap = false;
                const PangoLayoutPtr layout = fitter.NewLayout(probe);
                PangoRectangle logical{};
                pango_layout_get_extents(layout.get(), nullptr, &logical);
                double& advance = advances[c - kFirstLatin1];
                advance = std::max(advance, Millimetres(logical.width) / (kSize * 25.4 / 72));
            }
        }
    });
    return advances;
}

} // namespace

bool TTextFitter::SurelyFits(const TDrawText& t)
{
    // DejaVu Sans, the engine's font, in the Latin-1 range: a line is no
    // wider than the widest advances of its characters added up (kerning
    // only brings them closer), with a margin for rounding; and every line
    // is as tall as any other. A text that fits so fits without being laid out.
    constexpr double kMargin = 1.02;
    if (!SameText(t.font.family, "DejaVu Sans"))
        return false;
    const auto& advances = DejaVuAdvances();
    const auto [width, height] = Box(t);
    size_t lines = 1;
    double longest = 0, current = 0;
    for (size_t i = 0; i < t.text.size(); ++i) {
        const auto c = static_cast<unsigned char>(t.text[i]);
        if (c == '\n') {
            ++lines;
            current = 0;
            continue;
        }
        char32_t code = c;
        if (c >= 0x80) {
            // Two-byte UTF-8 of U+0080 to U+00FF only.
            if ((c != 0xC2 && c != 0xC3) || i + 1 >= t.text.size())
                return false;
            code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(t.text[++i]) & 0x3Fu);
        }
        if (code < kFirstLatin1 || code > kLastLatin1)
            return false;
        current += advances[code - kFirstLatin1];
        longest = std::max(longest, current);
    }
    const double em = t.font.size * 25.4 / 72;
    if (width > 0 && longest * kMargin * em > width)
        return false;
    return height <= 0 || static_cast<double>(lines) * LineHeight(t.font) <= height + kTolerance;
}

TTextFitter::TFit TTextFitter::Fit(const TDrawText& t, double smallest)
{
    // (plain names: lambdas below use them, and clang 14 captures no structured binding)
    const std::pair<double, double> box = Box(t);
    const double width = box.first, height = box.second;
    const double size = t.font.size;
    CheckSize(size);
    if (SurelyFits(t))
        return TFit{size, true, 0, 0, {}};
    // The sizes tried are `size` less whole quarter points, down to the floor.
    auto fit = [&](long long steps) {
        const double stepped = size - static_cast<double>(steps) * kShrinkStep;
        TExtent e = Measure(t, stepped);
        const bool fits = (height <= 0 || e.height <= height + kTolerance) && (width <= 0 || e.width <= width + kTolerance);
        return TFit{stepped, fits, e.width, e.height, std::move(e.layout)};
    };
    TFit best = fit(0);
    if (best.fits || smallest <= 0)
        return best;
    const double floor = std::max(smallest, kMinimumLegibleSize);
    const auto steps = floor < size ? static_cast<long long>(std::floor((size - floor) / kShrinkStep + 1e-9)) : 0;
    if (steps <= 0)
        return best;
    // Unhinted metrics scale with the size: a line's width and height, and
    // so the size a text that does not wrap fits at; a wrapping text's
    // height grows with the square of the size. The guess is checked, and
    // a search that doubles its stride from there, then halves it, finds
    // the smallest step count that fits in a few measurements (a bisection
    // of the whole span at worst).
    double scale = 1;
    if (width > 0 && best.width > width)
        scale = std::min(scale, width / best.width);
    if (height > 0 && best.height > height)
        scale = std::min(scale, t.wrap && width > 0 ? std::sqrt(height / best.height) : height / best.height);
    const auto guess = std::clamp(static_cast<long long>(std::ceil((size - size * scale) / kShrinkStep - 1e-9)),
                                  1LL, steps);
    long long low = 0, high = -1; // `low` steps do not fit; `high` do (-1: none known yet)
    const TFit first = fit(guess);
    // A text laid out on lines of its own (no wrapping) grows in proportion
    // to its size: a quarter point more that would take 2% more than the box
    // cannot fit, whatever the rounding of the glyphs, and is not measured.
    const bool proportional = !(t.wrap && width > 0);
    auto surelyTooLarge = [&](long long steps, const TFit& measured) {
        const double ratio = (size - static_cast<double>(steps) * kShrinkStep) / measured.size;
        return proportional && ((width > 0 && measured.width * ratio > width * 1.02 + kTolerance) ||
                                (height > 0 && measured.height * ratio > height * 1.02 + kTolerance));
    };
    if (first.fits) {
        high = guess;
        best = first;
        for (long long stride = 1; high - stride > low; stride *= 2) {
            if (surelyTooLarge(high - stride, best)) {
                low = high - stride;
                break;
            }
            const TFit larger = fit(high - stride);
            if (!larger.fits) {
                low = high - stride;
                break;
            }
            high -= stride;
            best = larger;
        }
    } else {
        low = guess;
        for (long long stride = 1; high < 0; stride *= 2) {
            const long long next = std::min(low + stride, steps);
            const TFit smaller = fit(next);
            if (smaller.fits) {
                high = next;
                best = smaller;
            } else if (next == steps) {
                return smaller; // not even at the floor
            } else {
                low = next;
            }
        }
    }
    while (high - low > 1) {
        const long long middle = low + (high - low) / 2;
        const TFit candidate = fit(middle);
        if (candidate.fits) {
            high = middle;
            best = candidate;
        } else {
            low = middle;
        }
    }
    return best;
}

PangoLayout* TTextFitter::LaidOut(const TDrawText& t, PangoLayoutPtr& own)
{
    if (t.laidOut)
        return t.laidOut.get();
    own = NewLayout(t);
    return own.get();
}

std::vector<TTextLine> TTextFitter::Lines(const TDrawText& t)
{
    PangoLayoutPtr own;
    PangoLayout* layout = LaidOut(t, own);
    std::vector<TTextLine> lines;
    const LayoutIterPtr iter(pango_layout_get_iter(layout));
    do {
        PangoRectangle logical{};
        pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
        const PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter.get());
        lines.push_back(TTextLine{static_cast<size_t>(line->start_index), Millimetres(logical.y + logical.height),
                                  Millimetres(logical.width)});
    } while (pango_layout_iter_next_line(iter.get()));
    return lines;
}

std::pair<double, double> TTextFitter::Origin(const TDrawText& t, double textWidth, double textHeight)
{
    const auto [width, height] = Box(t);
    double dy = 0;
    if (t.valign == TVAlign::Middle)
        dy = (height - textHeight) / 2;
    else if (t.valign == TVAlign::Bottom)
        dy = height - textHeight;
    // Without wrapping pango has no width to align in: the line is placed.
    double dx = 0;
    if (!(t.wrap && width > 0)) {
        if (t.align == TAlign::Center)
            dx = (width - textWidth) / 2;
        else if (t.align == TAlign::Right)
            dx = width - textWidth;
    }
    return {dx, dy};
}

std::vector<TBox> TTextFitter::LineBoxes(const TDrawText& t)
{
    PangoLayoutPtr own;
    PangoLayout* layout = LaidOut(t, own);
    PangoRectangle whole{};
    pango_layout_get_extents(layout, nullptr, &whole);
    // (plain names: the lambda below uses them, and clang 14 captures no structured binding)
    const std::pair<double, double> box = Box(t);
    const double width = box.first, height = box.second;
    const auto [dx, dy] = Origin(t, Millimetres(whole.width), Millimetres(whole.height));
    // As the renderer turns the text: about the centre of its box.
    const double angle = -t.rotate * M_PI / 180.0;
    const double cosine = std::cos(angle), sine = std::sin(angle);
    const double cx = t.x + t.w / 2, cy = t.y + t.h / 2;
    auto onPage = [&](double u, double v) {
        u -= width / 2;
        v -= height / 2;
        return std::pair{cx + u * cosine - v * sine, cy + u * sine + v * cosine};
    };
    std::vector<TBox> boxes;
    const LayoutIterPtr iter(pango_layout_get_iter(layout));
    do {
        PangoRectangle logical{};
        pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
        if (logical.width <= 0)
            continue;
        double left = dx + Millimetres(logical.x), top = dy + Millimetres(logical.y);
        double right = left + Millimetres(logical.width), bottom = top + Millimetres(logical.height);
        if (t.clip) {
            // Drawn clipped to its box, as the renderer clips it.
            left = std::max(left, -kClipMargin);
            top = std::max(top, -kClipMargin);
            right = std::min(right, width + kClipMargin);
            bottom = std::min(bottom, height + kClipMargin);
            if (right <= left || bottom <= top)
                continue;
        }
        double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
        for (const auto& [u, v] : {std::pair{left, top}, std::pair{right, top}, std::pair{left, bottom},
                                   std::pair{right, bottom}}) {
            const auto [px, py] = onPage(u, v);
            x0 = std::min(x0, px);
            y0 = std::min(y0, py);
            x1 = std::max(x1, px);
            y1 = std::max(y1, py);
        }
        boxes.push_back(TBox{x0, y0, x1 - x0, y1 - y0});
    } while (pango_layout_iter_next_line(iter.get()));
    return boxes;
}

std::pair<double, double> TTextFitter::Extent(const TDrawText& text)
{
    const TExtent extent = Measure(text, text.font.size);
    return {extent.width, extent.height};
}

double TTextFitter::LineHeight(const TFontSpec& font)
{
    TDrawText probe;
    probe.text = "Ág";
    probe.font = font;
    probe.wrap = false;
    return Measure(probe, font.size).height;
}

} // namespace qvt::report
