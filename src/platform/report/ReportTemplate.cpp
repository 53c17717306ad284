#include "platform/report/ReportTemplate.h"

#include "platform/report/ReportException.h"
#include "platform/report/ReportFormat.h"
#include "platform/report/ReportLimits.h"
#include "platform/rtl/FileStamp.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace qvt::report {

namespace {

// A value quoted in a message: a hostile attribute of a megabyte stays out.
std::string Quoted(const std::string& value) { return Utf8Abbreviate(value, 60); }

// Attributes of one template element, with those of its style underneath.
class Attributes {
public:
    Attributes(const XmlNode& node, const std::map<std::string, std::map<std::string, std::string>>& styles,
               const std::string& source)
        : node_(node), source_(source)
    {
        for (const XmlNode& attribute : node.Attributes())
            own_[attribute.NodeName()] = attribute.Text();
        const auto style = own_.find("style");
        if (style != own_.end()) {
            const auto found = styles.find(style->second);
            if (found == styles.end())
                Fail(Format("estilo desconhecido \"%s\"", {Quoted(style->second)}));
            styled_ = found->second;
        }
    }

    bool Has(const std::string& name) const { return own_.count(name) || styled_.count(name); }

    std::string Text(const std::string& name, const std::string& fallback = {}) const
    {
        used_.insert(name);
        if (const auto it = own_.find(name); it != own_.end())
            return it->second;
        if (const auto it = styled_.find(name); it != styled_.end())
            return it->second;
        return fallback;
    }

    double Number(const std::string& name, double fallback) const
    {
        if (!Has(name)) {
            used_.insert(name);
            return fallback;
        }
        const std::string text = Text(name);
        double value = 0;
        if (!ParseNumber(text, value))
            Fail(Format("atributo %s=\"%s\" não é um número", {name, Quoted(text)}));
        if (!(std::fabs(value) <= kMaxTemplateNumber))
            Fail(Format("atributo %s=\"%s\" fora do intervalo de -%s a %s", {name, Quoted(text),
                                                                          NumberText(kMaxTemplateNumber),
                                                                          NumberText(kMaxTemplateNumber)}));
        return value;
    }

    bool Flag(const std::string& name, bool fallback) const
    {
        if (!Has(name)) {
            used_.insert(name);
            return fallback;
        }
        const std::string text = LowerCase(Text(name));
        if (text == "true" || text == "1" || text == "sim")
            return true;
        if (text == "false" || text == "0" || text == "nao" || text == "não")
            return false;
        Fail(Format("atributo %s=\"%s\" deve ser true ou false", {name, Quoted(text)}));
    }

    /// Every attribute written on the element must be one the element knows.
    void CheckAllUsed() const
    {
        for (const auto& [name, value] : own_)
            if (name != "style" && !used_.count(name))
                Fail(Format("atributo desconhecido \"%s\"", {Quoted(name)}));
    }

    [[noreturn]] void Fail(const std::string& reason) const
    {
        throw EReportError(Format("Modelo de relatório %s, linha %d, <%s>: %s",
                                  {source_, static_cast<int>(node_.Line()), node_.NodeName(), reason}));
    }

private:
    XmlNode node_;
    std::string source_;
    std::map<std::string, std::string> own_;
    std::map<std::string, std::string> styled_;
    mutable std::set<std::string> used_;
};

TColor ParseColor(const Attributes& a, const std::string& name, TColor fallback)
{
    if (!a.Has(name))
        return fallback;
    const std::string text = a.Text(name);
    if (text.size() != 7 || text[0] != '#')
        a.Fail(Format("cor %s=\"%s\" deve ser #RRGGBB", {name, Quoted(text)}));
    auto channel = [&](size_t at) {
        int v = 0;
        for (size_t i = at; i < at + 2; ++i) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
            const int digit = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
            if (digit < 0)
                a.Fail(Format("cor %s=\"%s\" deve ser #RRGGBB", {name, text}));
            v = v * 16 + digit;
        }
        return v / 255.0;
    };
    return TColor{channel(1), channel(3), channel(5)};
}

class TemplateParser {
public:
    TemplateParser(std::string source) : source_(std::move(source)) {}

    void Parse(const XmlNode& root, std::string& name, TPageSetup& page, std::string& documentDataSet,
               std::vector<TSection>& sections)
    {
        if (root.LocalName() != "report")
            throw EReportError(Format("Modelo de relatório %s: o elemento raiz deve ser <report>", {source_}));
        Attributes reportAttributes(root, styles_, source_);
        name = reportAttributes.Text("name");
        reportAttributes.Text("version");
        reportAttributes.CheckAllUsed();
        // Styles and definitions first, wherever they stand.
        for (XmlNode child = root.FirstChild(); child; child = child.NextSibling()) {
            if (child.NodeType() != XmlNodeType::Element)
                continue;
            const std::string tag = child.LocalName();
            if (tag == "font")
                ReadDefaultFont(child);
            else if (tag == "style")
                ReadStyle(child);
            else if (tag == "define")
                defines_[Attributes(child, styles_, source_).Text("name")] = child;
        }
        bool documentSeen = false;
        for (XmlNode child = root.FirstChild(); child; child = child.NextSibling()) {
            if (child.NodeType() != XmlNodeType::Element)
                continue;
            const std::string tag = child.LocalName();
            if (tag == "page") {
                page = ReadPage(child);
            } else if (tag == "document") {
                if (documentSeen)
                    Attributes(child, styles_, source_).Fail("só um <document> por modelo");
                documentSeen = true;
                Attributes a(child, styles_, source_);
                documentDataSet = a.Text("dataset");
                a.CheckAllUsed();
                for (XmlNode section = child.FirstChild(); section; section = section.NextSibling())
                    if (section.NodeType() == XmlNodeType::Element)
                        sections.push_back(ReadSection(section));
            } else if (tag != "font" && tag != "style" && tag != "define") {
                Attributes(child, styles_, source_).Fail("elemento desconhecido");
            }
        }
        if (!documentSeen || sections.empty())
            throw EReportError(Format("Modelo de relatório %s: nenhuma <section> em <document>", {source_}));
    }

private:
    void ReadDefaultFont(const XmlNode& node)
    {
        Attributes a(node, styles_, source_);
        defaultFont_.family = a.Text("family", defaultFont_.family);
        defaultFont_.size = a.Number("size", defaultFont_.size);
        a.CheckAllUsed();
    }

    void ReadStyle(const XmlNode& node)
    {
        std::map<std::string, std::string> values;
        std::string styleName;
        for (const XmlNode& attribute : node.Attributes()) {
            if (attribute.NodeName() == "name")
                styleName = attribute.Text();
            else
                values[attribute.NodeName()] = attribute.Text();
        }
        if (styleName.empty())
            Attributes(node, styles_, source_).Fail("estilo sem nome");
        styles_[styleName] = std::move(values);
    }

    TPageSetup ReadPage(const XmlNode& node)
    {
        Attributes a(node, styles_, source_);
        TPageSetup page;
        const std::string size = UpperCase(a.Text("size", "A4"));
        if (size == "A4") {
            page.width = 210;
            page.height = 297;
        } else if (size == "LETTER") {
            page.width = 215.9;
            page.height = 279.4;
        } else if (size != "CUSTOM") {
            a.Fail(Format("tamanho de página desconhecido \"%s\"", {Quoted(size)}));
        }
        page.width = a.Number("width", page.width);
        page.height = a.Number("height", page.height);
        const std::string orientation = LowerCase(a.Text("orientation", "portrait"));
        if (orientation == "landscape")
            std::swap(page.width, page.height);
        else if (orientation != "portrait")
            a.Fail(Format("orientação desconhecida \"%s\"", {Quoted(orientation)}));
        if (!(page.width > 0 && page.width <= kMaxPageSide && page.height > 0 && page.height <= kMaxPageSide))
            a.Fail(Format("página de %s x %s mm: cada lado deve ter mais de 0 e até %s mm",
                          {NumberText(page.width), NumberText(page.height), NumberText(kMaxPageSide)}));
        const double margin = a.Number("margin", 0);
        page.marginLeft = a.Number("margin-left", margin);
        page.marginTop = a.Number("margin-top", margin);
        a.CheckAllUsed();
        return page;
    }

    TSection ReadSection(const XmlNode& node)
    {
        Attributes a(node, styles_, source_);
        if (node.LocalName() != "section")
            a.Fail("<section> esperado");
        TSection section;
        section.name = a.Text("name");
        section.when = Expression(a, "when");
        a.CheckAllUsed();
        for (XmlNode child = node.FirstChild(); child; child = child.NextSibling()) {
            if (child.NodeType() != XmlNodeType::Element)
                continue;
            Attributes b(child, styles_, source_);
            if (child.LocalName() != "band")
                b.Fail("<band> esperado");
            TBand band;
            band.name = b.Text("name");
            band.y = b.Number("y", -1);
            band.height = b.Number("height", 0);
            band.when = Expression(b, "when");
            b.CheckAllUsed();
            ReadChildren(child, band.elements);
            section.bands.push_back(std::move(band));
        }
        return section;
    }

    void ReadChildren(const XmlNode& node, std::vector<TElement>& elements)
    {
        for (XmlNode child = node.FirstChild(); child; child = child.NextSibling())
            if (child.NodeType() == XmlNodeType::Element)
                elements.push_back(ReadElement(child));
    }

    TExpression Expression(const Attributes& a, const std::string& name)
    {
        TExpression expression;
        try {
            expression = TExpression::Parse(a.Text(name));
        } catch (const EReportError& e) {
            a.Fail(e.Message());
        }
        CountExpressionParts(a, expression.Size());
        return expression;
    }

    TTextTemplate Template(const Attributes& a, const std::string& text)
    {
        TTextTemplate parsed;
        try {
            parsed = TTextTemplate::Parse(text);
        } catch (const EReportError& e) {
            a.Fail(e.Message());
        }
        CountExpressionParts(a, parsed.Size());
        return parsed;
    }

    // Each part of an expression or text is a node of its own, copied with
    // the template: a 4 MiB text of "{a}" once took 700 MB.
    void CountExpressionParts(const Attributes& a, size_t parts)
    {
        expressionParts_ += parts;
        if (expressionParts_ > kMaxTemplateExpressionParts)
            a.Fail(Format("mais de %d partes de expressões e textos, contadas as cópias de <use>",
                          {static_cast<int>(kMaxTemplateExpressionParts)}));
    }

    TFontSpec ReadFont(const Attributes& a, const std::string& prefix, TFontSpec base)
    {
        base.family = a.Text(prefix + "family", base.family);
        base.size = a.Number(prefix + "size", base.size);
        base.bold = a.Flag(prefix + "bold", base.bold);
        base.italic = a.Flag(prefix + "italic", base.italic);
        return base;
    }

    // Counts the element against the template's bounds while it is read.
    class ElementBudget {
    public:
        ElementBudget(TemplateParser& parser, const Attributes& a) : parser_(parser)
        {
            if (++parser_.elements_ > kMaxTemplateElements)
                a.Fail(Format("mais de %d elementos, contadas as cópias de <use>", {kMaxTemplateElements}));
            if (++parser_.nesting_ > kMaxTemplateNesting)
                a.Fail(Format("elementos aninhados em mais de %d níveis, contados os de <use>",
                              {kMaxTemplateNesting}));
        }
        ~ElementBudget() { --parser_.nesting_; }
        ElementBudget(const ElementBudget&) = delete;
        ElementBudget& operator=(const ElementBudget&) = delete;

    private:
        TemplateParser& parser_;
    };

    TElement ReadElement(const XmlNode& node)
    {
        Attributes a(node, styles_, source_);
        const ElementBudget budget(*this, a);
        const std::string tag = node.LocalName();
        TElement e;
        e.when = Expression(a, "when");
        if (tag == "use")
            return ReadUse(a, std::move(e));
        static const std::map<std::string, TElementKind> kKinds = {
            {"box", TElementKind::Box},         {"line", TElementKind::Line},     {"text", TElementKind::Text},
            {"image", TElementKind::Image},     {"barcode", TElementKind::Barcode}, {"qrcode", TElementKind::QrCode},
            {"group", TElementKind::Group},     {"table", TElementKind::Table},
            {"continuation", TElementKind::Continuation}};
        const auto kind = kKinds.find(tag);
        if (kind == kKinds.end())
            a.Fail("elemento desconhecido");
        e.kind = kind->second;
        if (e.kind == TElementKind::Line) {
            e.x = a.Number("x1", 0);
            e.y = a.Number("y1", 0);
            e.x2 = a.Number("x2", e.x);
            e.y2 = a.Number("y2", e.y);
        } else {
            e.x = a.Number("x", 0);
            e.y = a.Number("y", 0);
            e.w = a.Number("w", 0);
            e.h = a.Number("h", 0);
        }
        switch (e.kind) {
        case TElementKind::Box:
        case TElementKind::Line:
            ReadStroke(a, e);
            if (e.kind == TElementKind::Box) {
                e.title = Template(a, a.Text("title"));
                e.titleFont = ReadFont(a, "title-", TFontSpec{defaultFont_.family, 5, false, false});
            }
            break;
        case TElementKind::Text:
            ReadText(node, a, e);
            break;
        case TElementKind::Image:
            e.text = Template(a, a.Text("src"));
            break;
        case TElementKind::Barcode:
            e.text = Template(a, a.Text("value"));
            e.showText = a.Flag("show-text", false);
            e.font = ReadFont(a, "", defaultFont_);
            break;
        case TElementKind::QrCode:
            e.w = e.h = a.Number("size", e.w);
            e.text = Template(a, a.Text("value"));
            break;
        case TElementKind::Group:
            ReadChildren(node, e.children);
            break;
        case TElementKind::Table:
            ReadTable(node, a, e);
            break;
        case TElementKind::Continuation:
            // The font of the titles that head each part continued there,
            // and the largest size what continues may take: the body size.
            e.font = ReadFont(a, "", TFontSpec{defaultFont_.family, 6, true, false});
            e.maxTextSize = a.Number("max-size", defaultFont_.size);
            break;
        }
        a.CheckAllUsed();
        return e;
    }

    void ReadStroke(const Attributes& a, TElement& e)
    {
        e.lineWidth = a.Number("line-width", 0.2);
        e.stroked = a.Text("stroke") != "none";
        if (e.stroked)
            e.stroke = ParseColor(a, "stroke", TColor{});
        e.filled = a.Has("fill");
        if (e.filled)
            e.fill = ParseColor(a, "fill", TColor{});
        for (const std::string& part : SplitDash(a.Text("dash"))) {
            double value = 0;
            if (!ParseNumber(part, value) || value <= 0 || value > kMaxTemplateNumber)
                a.Fail(Format("traço \"%s\" inválido", {Quoted(part)}));
            e.dash.push_back(value);
        }
    }

    static std::vector<std::string> SplitDash(const std::string& text)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find_first_of(", ", start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                parts.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    }

    void ReadText(const XmlNode& node, const Attributes& a, TElement& e)
    {
        std::string content = a.Has("value") ? a.Text("value") : Trim(node.Text());
        e.text = Template(a, content);
        e.font = ReadFont(a, "", defaultFont_);
        e.color = ParseColor(a, "color", TColor{});
        static const std::map<std::string, TAlign> kAlign = {
            {"left", TAlign::Left}, {"center", TAlign::Center}, {"right", TAlign::Right}, {"justify", TAlign::Justify}};
        static const std::map<std::string, TVAlign> kVAlign = {
            {"top", TVAlign::Top}, {"middle", TVAlign::Middle}, {"bottom", TVAlign::Bottom}};
        const std::string align = a.Text("align", "left");
        const std::string valign = a.Text("valign", "top");
        if (!kAlign.count(align))
            a.Fail(Format("alinhamento \"%s\" desconhecido", {Quoted(align)}));
        if (!kVAlign.count(valign))
            a.Fail(Format("alinhamento vertical \"%s\" desconhecido", {Quoted(valign)}));
        e.align = kAlign.at(align);
        e.valign = kVAlign.at(valign);
        e.wrap = a.Flag("wrap", true);
        e.shrinkTo = a.Number("shrink", 0);
        e.rotate = a.Number("rotate", 0);
        e.watermark = a.Flag("watermark", false);
        ReadOverflow(a, e);
    }

    void ReadOverflow(const Attributes& a, TElement& e)
    {
        const std::string overflow = a.Text("overflow", "report");
        if (overflow != "report" && overflow != "continue")
            a.Fail(Format("overflow \"%s\" deve ser report ou continue", {overflow}));
        e.overflowContinues = overflow == "continue";
        e.continueTitle = a.Text("continue-title");
    }

    void ReadTable(const XmlNode& node, const Attributes& a, TElement& e)
    {
        e.dataSet = a.Text("dataset");
        if (e.dataSet.empty())
            a.Fail("tabela sem dataset");
        // Whole numbers: a fraction is dropped, as it always was.
        const double rows = std::trunc(a.Number("rows", 0));
        const double columns = std::trunc(a.Number("columns", 1));
        e.rowHeight = a.Number("row-height", 0);
        if (rows <= 0 || columns <= 0 || e.rowHeight <= 0)
            a.Fail("tabela precisa de rows, columns e row-height positivos");
        if (rows > kMaxTableRows || columns > kMaxTableColumns)
            a.Fail(Format("tabela de %s linhas por %s colunas: o limite é %d linhas e %d colunas",
                          {NumberText(rows), NumberText(columns), kMaxTableRows, kMaxTableColumns}));
        e.rows = static_cast<int>(rows);
        e.columns = static_cast<int>(columns);
        const std::string flow = a.Text("flow", "down");
        if (flow != "down" && flow != "across")
            a.Fail(Format("flow \"%s\" deve ser down ou across", {Quoted(flow)}));
        e.acrossFirst = flow == "across";
        e.continues = a.Flag("continue", false);
        ReadOverflow(a, e);
        ReadChildren(node, e.children);
    }

    TElement ReadUse(const Attributes& a, TElement e)
    {
        const std::string name = a.Text("name");
        const auto define = defines_.find(name);
        if (define == defines_.end())
            a.Fail(Format("definição \"%s\" desconhecida", {Quoted(name)}));
        if (using_.count(name))
            a.Fail(Format("definição \"%s\" usa a si mesma", {Quoted(name)}));
        e.kind = TElementKind::Group;
        e.x = a.Number("x", 0);
        e.y = a.Number("y", 0);
        a.CheckAllUsed();
        using_.insert(name);
        ReadChildren(define->second, e.children);
        using_.erase(name);
        return e;
    }

    std::string source_;
    TFontSpec defaultFont_;
    std::map<std::string, std::map<std::string, std::string>> styles_;
    std::map<std::string, XmlNode> defines_;
    std::set<std::string> using_;
    int elements_ = 0; // read so far, <use> copies included
    size_t expressionParts_ = 0; // likewise
    int nesting_ = 0;  // elements open around the one being read
};

// The file as it is spelled on disk: hosts name the same template
// "DACTE/Retrato.rtm" and "Dacte/retrato.rtm", so each part of the path that
// does not exist as written is matched without regard to ASCII case.
std::string ExistingSpelling(const std::string& path)
{
    if (path.empty() || FileExists(path))
        return path;
    const std::filesystem::path whole(path);
    std::filesystem::path current = whole.root_path();
    for (const std::filesystem::path& part : whole.relative_path()) {
        std::filesystem::path next = current / part;
        std::error_code ec;
        if (!std::filesystem::exists(next, ec)) {
            bool found = false;
            for (std::filesystem::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
                if (SameText(it->path().filename().string(), part.string())) {
                    next = it->path();
                    found = true;
                    break;
                }
            }
            if (!found)
                return path;
        }
        current = next;
    }
    return current.string();
}

} // namespace

TReportTemplate TReportTemplate::Load(const std::string& fileName)
{
    std::string text;
    try {
        text = DecodeText(ReadRegularFileBytes(ExistingSpelling(MapPath(fileName)), kMaxTemplateBytes));
    } catch (const Exception& e) {
        throw EReportError(Format("Modelo de relatório não pôde ser lido: %s (%s)", {fileName, e.Message()}));
    }
    return Parse(text, fileName);
}

TReportTemplate TReportTemplate::LoadCached(const std::string& fileName)
{
    struct Entry {
        FileStamp stamp;
        TReportTemplate parsed;
    };
    // A handful of templates serve a process (portrait, landscape, the
    // correction letter); the bound keeps a host that generates many from
    // growing without end.
    constexpr size_t kMaxEntries = 16;
    static std::mutex lock;
    static std::map<std::string, Entry> cache;

    const std::string path = ExistingSpelling(MapPath(fileName));
    const FileStamp stamp = FileStamp::Of(path);
    if (!stamp.exists)
        return Load(fileName); // raises with the reason
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = cache.find(path);
        if (found != cache.end() && found->second.stamp == stamp)
            return found->second.parsed;
    }
    TReportTemplate parsed = Load(fileName);
    std::lock_guard<std::mutex> guard(lock);
    if (cache.size() >= kMaxEntries && !cache.count(path))
        cache.erase(cache.begin());
    cache[path] = Entry{stamp, parsed};
    return parsed;
}

TReportTemplate TReportTemplate::Parse(const std::string& xml, const std::string& sourceName)
{
    XmlDocument document;
    if (!document.LoadXML(xml))
        throw EReportError(Format("Modelo de relatório %s não é XML válido: %s (linha %d)",
                                  {sourceName, document.ParseError().reason, document.ParseError().line}));
    TReportTemplate result;
    TemplateParser parser(sourceName);
    parser.Parse(document.DocumentElement(), result.name_, result.page_, result.documentDataSet_,
                 result.sections_);
    return result;
}

} // namespace qvt::report
