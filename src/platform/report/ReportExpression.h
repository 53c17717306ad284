#pragma once
// The small expression language of the report templates: visibility
// conditions ("when") and the "{...}" parts of texts and values.
//
//   literals     'text' (a quote inside is doubled), 12, 3.5
//   names        field (of the datasets in scope, innermost first) or
//                dataset.field (any dataset; outside the scope its first
//                row that belongs to the current rows of the scope)
//   operators    or, and, not; = <> < > <= >= (numbers compare as numbers,
//                other texts exactly); & joins texts; + - * / on numbers
//   functions    see ReportExpression.cpp's table (money, number, date,
//                datetime, time, cnpj, cpf, cnpjcpf, cep, phone, key,
//                digits, upper, lower, trim, len, substr, if, choose, in,
//                empty, coalesce, join, rows, exists, page, pages, copy,
//                param)
//
// Every value is a text; a condition holds when its value is neither empty
// nor "0". Names are matched without regard to ASCII case. A name that the
// data does not have reads as empty (templates serve every layout version,
// and a field of one version may be missing in another); the names that
// did not resolve are listed by UnknownNames so tests can check templates.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::report {

/// Resolves the names of an expression when it is bound to the data.
class IExpressionBinder {
public:
    virtual ~IExpressionBinder() = default;
    /// The dataset and field that `dataSet`.`field` names (`dataSet` empty: a
    /// bare name, looked up in the scope). False when there is none.
    virtual bool ResolveField(std::string_view dataSet, std::string_view field, int& dataSetIndex,
                              int& fieldIndex) const = 0;
    /// The position of the dataset of that name, or -1.
    virtual int ResolveDataSet(std::string_view name) const = 0;
};

/// What an expression reads while it is evaluated.
class IExpressionContext {
public:
    virtual ~IExpressionContext() = default;
    /// The value of a bound field in the current row of the scope.
    virtual const std::string& FieldValue(int dataSetIndex, int fieldIndex) const = 0;
    /// The rows of a dataset that belong to the current rows of the scope.
    virtual int RowCount(int dataSetIndex) const = 0;
    /// The page of the current document (from 1) and its number of pages.
    virtual int Page() const = 0;
    virtual int Pages() const = 0;
    /// The copy of the section the page is (from 1): a section prints one
    /// copy per page of a continuing table's rows, and the section of the
    /// continuation area more for what continues there.
    virtual int Copy() const = 0;
    /// A parameter the caller gave the report (the logo, say); empty when none.
    virtual std::string Param(std::string_view name) const = 0;
};

struct ExpressionNode;

class TExpression {
public:
    TExpression();
    ~TExpression();
    TExpression(const TExpression& other);
    TExpression& operator=(const TExpression& other);
    TExpression(TExpression&&) noexcept;
    TExpression& operator=(TExpression&&) noexcept;

    /// Parses the text; raises EReportError naming the position of a fault,
    /// and past kMaxExpressionDepth levels or kMaxTemplateExpressionParts nodes.
    static TExpression Parse(std::string_view text);
    /// Resolves the names against the data; names that do not resolve read empty.
    void Bind(const IExpressionBinder& binder);
    std::string Evaluate(const IExpressionContext& context) const;
    /// The value taken as a condition.
    bool IsTrue(const IExpressionContext& context) const;
    bool IsEmpty() const { return !root_; }
    /// Nodes of the expression (0 when empty): what evaluating it costs at most.
    size_t Size() const { return size_; }
    /// Names that did not resolve at the last Bind.
    const std::vector<std::string>& UnknownNames() const { return unknown_; }

private:
    std::unique_ptr<ExpressionNode> root_;
    std::vector<std::string> unknown_;
    size_t size_ = 0;
};

/// A text with "{expression}" parts ("{{" and "}}" stand for the braces).
class TTextTemplate {
public:
    /// Raises EReportError for an unclosed brace or a faulty expression.
    static TTextTemplate Parse(std::string_view text);
    void Bind(const IExpressionBinder& binder);
    std::string Evaluate(const IExpressionContext& context) const;
    /// True when the text holds no expression.
    bool IsConstant() const;
    /// Parts and expression nodes: what evaluating the text costs at most.
    size_t Size() const { return size_; }
    std::vector<std::string> UnknownNames() const;

private:
    struct Part {
        std::string literal;
        TExpression expression; // empty for a literal part
    };
    /// Appends a part; raises past kMaxTemplateExpressionParts (`text` names the whole).
    void AddPart(std::string literal, TExpression expression, std::string_view text);

    std::vector<Part> parts_;
    size_t size_ = 0;
};

/// True for a value taken as a condition: neither empty nor "0".
bool IsTrueValue(std::string_view value);

} // namespace qvt::report
