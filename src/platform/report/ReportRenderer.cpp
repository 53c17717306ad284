#include "platform/report/ReportRenderer.h"

#include "platform/report/CairoHandles.h"
#include "platform/report/ReportException.h"
#include "platform/report/ReportFormat.h"
#include "platform/report/ReportLimits.h"
#include "platform/report/ReportTextFitter.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"

#include <cairo-pdf.h>
#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <numeric>

namespace qvt::report {

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;

void CheckStatus(cairo_status_t status, const char* what)
{
    if (status != CAIRO_STATUS_SUCCESS)
        throw EReportError(Format("Falha ao desenhar o relatório (%s): %s", {std::string(what),
                                                                             std::string(cairo_status_to_string(status))}));
}

cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void SetColor(cairo_t* cr, const TColor& color) { cairo_set_source_rgb(cr, color.r, color.g, color.b); }

void SetDash(cairo_t* cr, const std::vector<double>& dash)
{
    cairo_set_dash(cr, dash.empty() ? nullptr : dash.data(), static_cast<int>(dash.size()), 0);
}

// libjpeg reports a fatal error through a jump out of the decoder.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

// Refuses an image whose pixels would take more memory than a logo ever
// needs, or more than the `room` the job's other images left.
void RequireDecodablePixels(double width, double height, double room, const std::string& path)
{
    if (width * height > kMaxImagePixels)
        throw EReportError(Format("Imagem grande demais: %s tem %s x %s pixels; o limite é %s pixels",
                                  {path, NumberText(width), NumberText(height), NumberText(kMaxImagePixels)}));
    if (width * height > room)
        throw EReportError(Format("Imagens demais no relatório: com %s passariam de %s pixels; o limite é %s",
                                  {path, NumberText(kMaxReportImagePixels - room + width * height),
                                   NumberText(kMaxReportImagePixels)}));
}

// The size a PNG declares in its header (IHDR, always the first chunk), read
// before anything is decoded; false when the header is not there.
bool PngDeclaredSize(const std::string& bytes, double& width, double& height)
{
    if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0)
        return false;
    auto number = [&](size_t at) {
        uint32_t value = 0;
        for (size_t i = at; i < at + 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[i]);
        return static_cast<double>(value);
    };
    width = number(16);
    height = number(20);
    return true;
}

CairoSurfacePtr DecodeJpeg(const std::string& bytes, double room, const std::string& path)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = &JpegErrorExit;
    std::vector<unsigned char> row;
    CairoSurfacePtr surface;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        throw EReportError(Format("Imagem JPEG inválida: %s (%s)", {path, std::string(error.message)}));
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    try {
        RequireDecodablePixels(info.image_width, info.image_height, room, path);
    } catch (...) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(info.output_width),
                                             static_cast<int>(info.output_height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        jpeg_destroy_decompress(&info);
        throw EReportError(Format("Imagem grande demais: %s", {path}));
    }
    unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    row.resize(static_cast<size_t>(info.output_width) * 3);
    while (info.output_scanline < info.output_height) {
        unsigned char* line = row.data();
        const unsigned y = info.output_scanline;
        jpeg_read_scanlines(&info, &line, 1);
        auto* out = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * static_cast<size_t>(stride));
        for (unsigned x = 0; x < info.output_width; ++x)
            out[x] = (uint32_t{row[x * 3]} << 16) | (uint32_t{row[x * 3 + 1]} << 8) | row[x * 3 + 2];
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

cairo_status_t ReadFromString(void* closure, unsigned char* data, unsigned int length)
{
    auto* cursor = static_cast<std::pair<const std::string*, size_t>*>(closure);
    const std::string& bytes = *cursor->first;
    if (cursor->second + length > bytes.size())
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, bytes.data() + cursor->second, length);
    cursor->second += length;
    return CAIRO_STATUS_SUCCESS;
}

// The image decoded, if its pixels fit in `room`.
CairoSurfacePtr LoadImage(const std::string& path, double room)
{
    const std::string file = MapPath(path);
    std::string bytes;
    try {
        // A logo is the host's file: a device ("/dev/zero") or a pipe would
        // be read without end, a huge file whole.
        bytes = ReadRegularFileBytes(file, kMaxImageBytes);
    } catch (const EFOpenError&) {
        throw EReportError(Format("Imagem não encontrada: %s", {path}));
    } catch (const Exception& e) {
        throw EReportError(Format("Imagem não pôde ser lida: %s (%s)", {path, e.Message()}));
    }
    static const unsigned char kPng[] = {0x89, 'P', 'N', 'G'};
    static const unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF};
    if (bytes.size() > 4 && std::memcmp(bytes.data(), kPng, 4) == 0) {
        double width = 0, height = 0;
        if (PngDeclaredSize(bytes, width, height))
            RequireDecodablePixels(width, height, room, path);
        std::pair<const std::string*, size_t> cursor{&bytes, 0};
        CairoSurfacePtr surface(cairo_image_surface_create_from_png_stream(&ReadFromString, &cursor));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            throw EReportError(Format("Imagem PNG inválida: %s", {path}));
        return surface;
    }
    if (bytes.size() > 3 && std::memcmp(bytes.data(), kJpeg, 3) == 0) {
        CairoSurfacePtr surface = DecodeJpeg(bytes, room, path);
        // A PDF then carries the JPEG itself instead of the decoded pixels.
        auto* copy = new std::string(bytes);
        cairo_surface_set_mime_data(surface.get(), CAIRO_MIME_TYPE_JPEG,
                                    reinterpret_cast<const unsigned char*>(copy->data()), copy->size(),
                                    [](void* data) { delete static_cast<std::string*>(data); }, copy);
        return surface;
    }
    throw EReportError(Format("Formato de imagem não suportado (use PNG ou JPEG): %s", {path}));
}

} // namespace

struct TReportRenderer::Cache {
    std::map<std::string, CairoSurfacePtr> images;
    double imagePixels = 0; // of the decoded images
    // The layout measured every text in the same kind of context: drawn
    // here, each breaks its lines where the layout saw it break them.
    TTextFitter texts;

    cairo_surface_t* Image(const std::string& path)
    {
        auto found = images.find(path);
        if (found == images.end()) {
            // Each path is decoded once and kept: many paths (even spellings
            // of one file) would keep many images.
            CairoSurfacePtr image = LoadImage(path, kMaxReportImagePixels - imagePixels);
            imagePixels += static_cast<double>(cairo_image_surface_get_width(image.get())) *
                           cairo_image_surface_get_height(image.get());
            found = images.emplace(path, std::move(image)).first;
        }
        return found->second.get();
    }
};

TReportRenderer::TReportRenderer() : cache_(std::make_unique<Cache>()) {}
TReportRenderer::~TReportRenderer() = default;

namespace {

class PageDrawer {
public:
    PageDrawer(cairo_t* cr, TReportRenderer::Cache& cache) : cr_(cr), cache_(cache) {}

    void operator()(const TDrawRect& r) const
    {
        cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
        if (r.filled) {
            SetColor(cr_, r.fill);
            if (r.stroked)
                cairo_fill_preserve(cr_);
            else
                cairo_fill(cr_);
        }
        if (r.stroked) {
            SetColor(cr_, r.stroke);
            cairo_set_line_width(cr_, r.lineWidth);
            SetDash(cr_, r.dash);
            cairo_stroke(cr_);
        }
        cairo_new_path(cr_);
    }

    void operator()(const TDrawLine& l) const
    {
        cairo_move_to(cr_, l.x1, l.y1);
        cairo_line_to(cr_, l.x2, l.y2);
        SetColor(cr_, l.stroke);
        cairo_set_line_width(cr_, l.lineWidth);
        SetDash(cr_, l.dash);
        cairo_stroke(cr_);
    }

    void operator()(const TDrawText& t) const
    {
        // The layout chose the size and, for a text that continues, where
        // it is cut; here the text is only placed.
        const auto [width, height] = TTextFitter::Box(t);
        PangoLayoutPtr own;
        PangoLayout* layout = t.laidOut.get();
        if (!layout) {
            own = cache_.texts.NewLayout(t);
            layout = own.get();
        }
        PangoRectangle logical{};
        pango_layout_get_extents(layout, nullptr, &logical);
        const auto [dx, dy] = TTextFitter::Origin(t, static_cast<double>(logical.width) / PANGO_SCALE,
                                                  static_cast<double>(logical.height) / PANGO_SCALE);
        cairo_save(cr_);
        cairo_translate(cr_, t.x + t.w / 2, t.y + t.h / 2);
        if (t.rotate != 0)
            cairo_rotate(cr_, -t.rotate * M_PI / 180.0);
        cairo_translate(cr_, -width / 2, -height / 2);
        // Only a text the layout reported as not fitting is clipped: the
        // page stays readable around it.
        if (t.clip && width > 0 && height > 0) {
            cairo_rectangle(cr_, -kClipMargin, -kClipMargin, width + 2 * kClipMargin, height + 2 * kClipMargin);
            cairo_clip(cr_);
        }
        SetColor(cr_, t.color);
        // With a width pango places each line itself (logical.x is that
        // offset); without one the line starts at the box's left edge.
        cairo_move_to(cr_, dx, dy);
        pango_cairo_show_layout(cr_, layout);
        cairo_restore(cr_);
    }

    void operator()(const TDrawBars& b) const
    {
        const int total = std::accumulate(b.modules.begin(), b.modules.end(), 0);
        if (total <= 0)
            return;
        const double module = b.w / total;
        double x = b.x;
        for (size_t i = 0; i < b.modules.size(); ++i) {
            const double width = b.modules[i] * module;
            if (i % 2 == 0)
                cairo_rectangle(cr_, x, b.y, width, b.h);
            x += width;
        }
        // Antialiased: on a page image whose module is a pixel and a
        // fraction wide, the grey edges keep the widths a scanner measures
        // (whole-pixel bars one or two pixels wide at random do not scan).
        Fill(CAIRO_ANTIALIAS_DEFAULT);
    }

    void operator()(const TDrawQr& q) const
    {
        if (q.width <= 0)
            return;
        // Two modules of quiet zone inside the box keep the code readable
        // whatever is drawn around it.
        const double module = q.size / (q.width + 4);
        const double origin = 2 * module;
        cairo_rectangle(cr_, q.x, q.y, q.size, q.size);
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_fill(cr_);
        for (int row = 0; row < q.width; ++row)
            for (int col = 0; col < q.width; ++col)
                if (q.dark[static_cast<size_t>(row) * static_cast<size_t>(q.width) + static_cast<size_t>(col)])
                    cairo_rectangle(cr_, q.x + origin + col * module, q.y + origin + row * module, module, module);
        Fill(CAIRO_ANTIALIAS_NONE);
    }

    void operator()(const TDrawImage& i) const
    {
        cairo_surface_t* image = cache_.Image(i.path);
        const double iw = cairo_image_surface_get_width(image);
        const double ih = cairo_image_surface_get_height(image);
        if (iw <= 0 || ih <= 0 || i.w <= 0 || i.h <= 0)
            return;
        // Fitted inside the box, proportions kept, centred.
        const double scale = std::min(i.w / iw, i.h / ih);
        cairo_save(cr_);
        cairo_translate(cr_, i.x + (i.w - iw * scale) / 2, i.y + (i.h - ih * scale) / 2);
        cairo_scale(cr_, scale, scale);
        cairo_set_source_surface(cr_, image, 0, 0);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }

private:
    // Dark modules are filled as one path, so neighbours leave no seam.
    void Fill(cairo_antialias_t antialias) const
    {
        cairo_save(cr_);
        cairo_set_antialias(cr_, antialias);
        cairo_set_source_rgb(cr_, 0, 0, 0);
        cairo_fill(cr_);
        cairo_restore(cr_);
    }

    cairo_t* cr_;
    TReportRenderer::Cache& cache_;
};

} // namespace

void TReportRenderer::DrawPage(cairo_t* cr, const TPage& page)
{
    PageDrawer drawer(cr, *cache_);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    for (const TDrawItem& item : page.items)
        std::visit(drawer, item);
    CheckStatus(cairo_status(cr), "página");
}

std::string TReportRenderer::PdfBytes(const std::vector<TPage>& pages)
{
    std::string bytes;
    const TPage first = pages.empty() ? TPage{} : pages.front();
    CairoSurfacePtr surface(cairo_pdf_surface_create_for_stream(&AppendToString, &bytes, first.width * kPointsPerMm,
                                                                first.height * kPointsPerMm));
    CheckStatus(cairo_surface_status(surface.get()), "PDF");
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "qvtCTe");
    if (!title_.empty())
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, title_.c_str());
    for (const TPage& page : pages) {
        cairo_pdf_surface_set_size(surface.get(), page.width * kPointsPerMm, page.height * kPointsPerMm);
        CairoPtr cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), kPointsPerMm, kPointsPerMm);
        DrawPage(cr.get(), page);
        cairo_show_page(cr.get());
        CheckStatus(cairo_status(cr.get()), "PDF");
    }
    cairo_surface_finish(surface.get());
    CheckStatus(cairo_surface_status(surface.get()), "PDF");
    return bytes;
}

void TReportRenderer::Measure(const std::vector<TPage>& pages)
{
    // One pixel, clipped away entirely: cairo returns from every drawing
    // call at once, while every item goes the way a print takes it (a text
    // the layout did not keep laid out is laid out again, every image is
    // read and decoded).
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
    CheckStatus(cairo_surface_status(surface.get()), "medida");
    for (const TPage& page : pages) {
        CairoPtr cr(cairo_create(surface.get()));
        cairo_rectangle(cr.get(), 0, 0, 0, 0);
        cairo_clip(cr.get());
        cairo_scale(cr.get(), kPointsPerMm, kPointsPerMm);
        DrawPage(cr.get(), page);
    }
}

void TReportRenderer::WritePdf(const std::vector<TPage>& pages, const std::string& fileName)
{
    const std::string bytes = PdfBytes(pages);
    try {
        WriteFileAtomic(MapPath(fileName), bytes);
    } catch (const Exception& e) {
        throw EReportError(Format("Não foi possível gravar o PDF %s: %s", {fileName, e.Message()}));
    }
}

std::vector<std::string> TReportRenderer::PngFileNames(const std::string& fileName, int count)
{
    std::string stem = fileName;
    if (EndsText(".png", stem))
        stem.resize(stem.size() - 4);
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back(stem + "-" + std::to_string(i) + ".png");
    return names;
}

std::vector<std::string> TReportRenderer::WritePng(const std::vector<TPage>& pages, const std::string& fileName,
                                                   double dpi)
{
    if (!(dpi > 0 && std::isfinite(dpi)))
        throw EReportError(Format("Resolução inválida para a imagem: %s dpi", {NumberText(dpi)}));
    const double pixelsPerMm = dpi / 25.4;
    // Every page is checked before the first is drawn: a page of four metres
    // would take gigabytes.
    for (const TPage& page : pages) {
        const double width = std::round(page.width * pixelsPerMm);
        const double height = std::round(page.height * pixelsPerMm);
        if (!(width >= 1 && height >= 1 && width * height <= kMaxPngPagePixels))
            throw EReportError(Format("Página de %s x %s mm a %s dpi daria uma imagem de %s x %s pixels; "
                                      "o limite é %s pixels por página",
                                      {NumberText(page.width), NumberText(page.height), NumberText(dpi),
                                       NumberText(width), NumberText(height), NumberText(kMaxPngPagePixels)}));
    }
    std::vector<std::string> images;
    for (const TPage& page : pages) {
        const int width = static_cast<int>(std::round(page.width * pixelsPerMm));
        const int height = static_cast<int>(std::round(page.height * pixelsPerMm));
        CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
        CheckStatus(cairo_surface_status(surface.get()), "PNG");
        CairoPtr cr(cairo_create(surface.get()));
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        cairo_scale(cr.get(), pixelsPerMm, pixelsPerMm);
        DrawPage(cr.get(), page);
        cairo_surface_flush(surface.get());
        std::string bytes;
        CheckStatus(cairo_surface_write_to_png_stream(surface.get(), &AppendToString, &bytes), "PNG");
        images.push_back(std::move(bytes));
    }
    // Every page drawn before any file is touched.
    const std::vector<std::string> names = PngFileNames(MapPath(fileName), static_cast<int>(pages.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        try {
            WriteFileAtomic(names[i], images[i]);
        } catch (const Exception& e) {
            throw EReportError(Format("Não foi possível gravar a imagem %s: %s", {names[i], e.Message()}));
        }
    }
    return names;
}

} // namespace qvt::report
