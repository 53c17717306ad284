#include "platform/report/ReportLayout.h"

#include "platform/report/Code128.h"
#include "platform/report/QrCode.h"
#include "platform/report/ReportException.h"
#include "platform/report/ReportFormat.h"
#include "platform/report/ReportLimits.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>
#include <set>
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
    void SetPage(int page, int pages)
    {
        page_ = page;
        pages_ = pages;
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

// Lays out one page of a section.
class PageBuilder {
public:
    PageBuilder(const TReportTemplate& report, LayoutContext& context, LayoutBudget& budget, int instance)
        : report_(report), context_(context), budget_(budget), instance_(instance)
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
            Emit(band.elements, report_.Page().marginLeft, top);
            cursor = top + band.height;
        }
        return std::move(page_);
    }

    /// Pages a section needs: enough for the rows of its continuing tables.
    static int InstancesOf(const TSection& section, LayoutContext& context)
    {
        int instances = 1;
        for (const TBand& band : section.bands)
            CountInstances(band.elements, context, instances);
        return instances;
    }

private:
    static void CountInstances(const std::vector<TElement>& elements, LayoutContext& context, int& instances)
    {
        for (const TElement& e : elements) {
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
            const std::string title = e.title.Evaluate(context_);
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
                page_.items.emplace_back(std::move(caption));
            }
            break;
        }
        case TElementKind::Line:
            page_.items.emplace_back(TDrawLine{x, y, ox + e.x2, oy + e.y2, e.lineWidth, e.stroke, e.dash});
            break;
        case TElementKind::Text: {
            std::string text = e.text.Evaluate(context_);
            budget_.Text(text);
            if (text.empty())
                break;
            TDrawText item{x, y, e.w, e.h, std::move(text), e.font, e.color, e.align, e.valign, e.wrap, e.shrinkTo, e.rotate};
            page_.items.emplace_back(std::move(item));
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
                digits.text = value;
                digits.font = e.font;
                digits.align = TAlign::Center;
                digits.wrap = false;
                page_.items.emplace_back(std::move(digits));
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
        }
    }

    void EmitTable(const TElement& table, double x, double y)
    {
        if (table.dataSetIndex < 0)
            return;
        const std::vector<int>& related = context_.Related(table.dataSetIndex);
        const size_t capacity = static_cast<size_t>(table.rows) * static_cast<size_t>(table.columns);
        const size_t first = std::min(related.size(), table.continues ? static_cast<size_t>(instance_) * capacity : 0);
        const size_t last = std::min(related.size(), first + capacity);
        // This page's rows, copied: the cells push their own rows and clear the context's cache.
        const std::vector<int> rows(related.begin() + static_cast<std::ptrdiff_t>(first),
                                    related.begin() + static_cast<std::ptrdiff_t>(last));
        const double cellWidth = table.w / table.columns;
        for (int k = 0; k < static_cast<int>(rows.size()); ++k) {
            budget_.Step(1);
            const int column = table.acrossFirst ? k % table.columns : k / table.rows;
            const int line = table.acrossFirst ? k / table.columns : k % table.rows;
            context_.Push(table.dataSetIndex, rows[static_cast<size_t>(k)]);
            Emit(table.children, x + column * cellWidth, y + line * table.rowHeight);
            context_.Pop();
        }
    }

    const TReportTemplate& report_;
    LayoutContext& context_;
    LayoutBudget& budget_;
    int instance_;
    TPage page_;
};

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
    std::vector<TPage> pages;
    LayoutContext context(data_, params_);
    LayoutBudget budget(template_.Name());
    const int documents = documentDataSet_ < 0 ? 1 : data_.DataSet(documentDataSet_).RowCount();
    for (int document = 0; document < documents; ++document) {
        if (documentDataSet_ >= 0)
            context.Push(documentDataSet_, document);
        struct Instance {
            const TSection* section;
            int index;
        };
        std::vector<Instance> instances;
        for (const TSection& section : template_.Sections()) {
            budget.Step(1 + section.when.Size());
            if (!section.when.IsEmpty() && !section.when.IsTrue(context))
                continue;
            const int count = PageBuilder::InstancesOf(section, context);
            for (int k = 0; k < count; ++k)
                instances.push_back({&section, k});
        }
        const int total = static_cast<int>(instances.size());
        for (int i = 0; i < total; ++i) {
            context.SetPage(i + 1, total);
            pages.push_back(PageBuilder(template_, context, budget, instances[static_cast<size_t>(i)].index)
                                .Build(*instances[static_cast<size_t>(i)].section));
        }
        if (documentDataSet_ >= 0)
            context.Pop();
    }
    return pages;
}

} // namespace qvt::report
