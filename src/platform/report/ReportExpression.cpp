/*
 * Parses the template's small expression language into a tree, binds its names to dataset and
 * field positions, and evaluates it against a context, with every value a string. The Parser is a
 * recursive descent with the precedence or, and, not, comparison, &, + and -, * and /, unary
 * minus, primary. It counts nodes and nesting depth, so very long or deep text ends in an error.
 * TExpression owns the tree: Parse it, Bind it once to fill positions and collect unknown names,
 * then Evaluate it through Evaluator, which dispatches calls through kFunctions. TTextTemplate
 * splits a text into literal parts and {expression} parts, and its evaluation concatenates their
 * results in order.
 */
#include "platform/report/ReportExpression.h"

#include "platform/report/ReportException.h"
#include "platform/report/ReportFormat.h"
#include "platform/report/ReportLimits.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>

namespace qvt::report {

// ---------------------------------------------------------------------------
// The tree

enum class NodeKind { Literal, Field, Call, Not, Negate, Binary };

// One node of the tree. Children are owned, so destroying the root frees the whole tree
// recursively; that is why the parser bounds the height.
struct ExpressionNode {
    NodeKind kind = NodeKind::Literal;
    std::string text;   // literal value, field name ("ds.field"), function name or operator
    std::vector<std::unique_ptr<ExpressionNode>> children;
    // Computed when the node is built: a leaf is 1 and a parent is one more than its deepest
    // child. For (1+2)*3, the literals are 1, + is 2 and * is 3.
    int height = 1; // levels from this node to its deepest leaf, itself included
    // Bound names.
    int dataSet = -1;
    int field = -1;
    int function = -1;

    // A deep copy that includes the bound positions, so a copied expression evaluates without
    // being bound again.
    std::unique_ptr<ExpressionNode> Clone() const
    {
        auto copy = std::make_unique<ExpressionNode>();
        copy->kind = kind;
        copy->text = text;
        copy->dataSet = dataSet;
        copy->field = field;
        copy->function = function;
        copy->height = height;
        for (const auto& child : children)
            copy->children.push_back(child->Clone());
        return copy;
    }
};

namespace {

using Node = std::unique_ptr<ExpressionNode>;

// ---------------------------------------------------------------------------
// Values

bool IsShortNumber(std::string_view text, double& value)
{
    // A 44-digit key is a number too, but one no double holds: such texts
    // compare as texts.
    if (OnlyDigits(text).size() > 15)
        return false;
    // Up to 15 digits, which a double holds exactly.
    return ParseNumber(text, value);
}

// Equal texts are equal before any parsing. When both texts read as short numbers they compare by
// value, so "10" is above "9". Otherwise they compare byte by byte.
int Compare(const std::string& a, const std::string& b)
{
    if (a == b)
        return 0;
    double x = 0, y = 0;
    if (IsShortNumber(a, x) && IsShortNumber(b, y))
        return x < y ? -1 : (x > y ? 1 : 0);
    return a < b ? -1 : 1;
}

// Text that does not parse counts as 0, so 'abc' + 1 gives the number 1.
double AsNumber(const std::string& text)
{
    double value = 0;
    return ParseNumber(text, value) ? value : 0;
}

// A number as a whole count, saturated to `low`..`high` (a data value may
// hold any number; converting one past the type's range is undefined).
long long WholeNumber(double value, long long low, long long high)
{
    // The negated comparisons also send NaN to `low`, since every comparison with NaN is false.
    if (!(value > static_cast<double>(low)))
        return low;
    if (!(value < static_cast<double>(high)))
        return high;
    return static_cast<long long>(value);
}

// Truth values are "1" and "0"; IsTrueValue reads "0" back as false.
std::string Bool(bool value) { return value ? "1" : "0"; }

// ---------------------------------------------------------------------------
// Functions

struct Evaluator;

// The argument counts are checked while parsing. `call` is null only for concat, which Eval
// handles inline.
struct FunctionDef {
    const char* name;
    int minArgs;
    int maxArgs; // -1: any number
    std::string (*call)(const Evaluator& ev, const ExpressionNode& node);
};

// Arguments are evaluated only when a function asks for them, so if, choose, in and coalesce
// evaluate just the branches they reach.
struct Evaluator {
    const IExpressionContext& context;

    std::string Eval(const ExpressionNode& node) const;
    std::string Arg(const ExpressionNode& node, size_t i) const { return Eval(*node.children[i]); }
    size_t ArgCount(const ExpressionNode& node) const { return node.children.size(); }
};

// The decimals argument: a negative one keeps the digits the value has.
int DecimalsArg(const Evaluator& ev, const ExpressionNode& n, size_t i, int fallback)
{
    if (ev.ArgCount(n) <= i)
        return fallback;
    const std::string text = ev.Arg(n, i);
    // Clamped to -1 up to the int maximum: any negative means "keep the digits", and a huge value
    // reaches the limit check instead of overflowing the int cast. Example: number(v, 3) gives 3
    // decimals.
    const long long decimals = WholeNumber(AsNumber(text), -1, std::numeric_limits<int>::max());
    if (decimals > kMaxDecimals)
        throw EReportError(Format("%s pede %s casas decimais: o limite é %d",
                                  {n.text, Utf8Abbreviate(text, 30), kMaxDecimals}));
    return static_cast<int>(decimals);
}

std::string FnMoney(const Evaluator& ev, const ExpressionNode& n)
{
    const std::string value = ev.Arg(n, 0);
    // A blank value gives empty text instead of a formatted zero. The decimals argument is then
    // never evaluated.
    return Trim(value).empty() ? std::string() : FormatDecimal(value, DecimalsArg(ev, n, 1, 2));
}

std::string FnNumber(const Evaluator& ev, const ExpressionNode& n)
{
    const std::string value = ev.Arg(n, 0);
    return Trim(value).empty() ? std::string() : FormatDecimal(value, DecimalsArg(ev, n, 1, -1));
}

std::string FnDate(const Evaluator& ev, const ExpressionNode& n) { return FormatDate(ev.Arg(n, 0)); }
std::string FnDateTime(const Evaluator& ev, const ExpressionNode& n) { return FormatDateTime(ev.Arg(n, 0)); }
std::string FnTime(const Evaluator& ev, const ExpressionNode& n) { return FormatTime(ev.Arg(n, 0)); }
std::string FnCnpj(const Evaluator& ev, const ExpressionNode& n) { return MaskCnpj(ev.Arg(n, 0)); }
std::string FnCpf(const Evaluator& ev, const ExpressionNode& n) { return MaskCpf(ev.Arg(n, 0)); }
std::string FnCnpjCpf(const Evaluator& ev, const ExpressionNode& n) { return MaskCnpjCpf(ev.Arg(n, 0)); }
std::string FnCep(const Evaluator& ev, const ExpressionNode& n) { return MaskCep(ev.Arg(n, 0)); }
std::string FnPhone(const Evaluator& ev, const ExpressionNode& n) { return MaskPhone(ev.Arg(n, 0)); }
std::string FnKey(const Evaluator& ev, const ExpressionNode& n) { return GroupsOfFour(ev.Arg(n, 0)); }
std::string FnDigits(const Evaluator& ev, const ExpressionNode& n) { return OnlyDigits(ev.Arg(n, 0)); }
std::string FnUpper(const Evaluator& ev, const ExpressionNode& n) { return UpperText(ev.Arg(n, 0)); }
std::string FnLower(const Evaluator& ev, const ExpressionNode& n) { return LowerText(ev.Arg(n, 0)); }
std::string FnTrim(const Evaluator& ev, const ExpressionNode& n) { return Trim(ev.Arg(n, 0)); }
std::string FnLen(const Evaluator& ev, const ExpressionNode& n) { return std::to_string(Utf8Length(ev.Arg(n, 0))); }

std::string FnSubstr(const Evaluator& ev, const ExpressionNode& n)
{
    // Start and count are clamped to plus or minus kAll. A missing count becomes kAll, which
    // reaches past the end of any text.
    constexpr long long kAll = 1LL << 40; // more code points than any text holds
    const long start = static_cast<long>(WholeNumber(AsNumber(ev.Arg(n, 1)), -kAll, kAll));
    const long count = ev.ArgCount(n) > 2 ? static_cast<long>(WholeNumber(AsNumber(ev.Arg(n, 2)), -kAll, kAll))
                                          : static_cast<long>(kAll);
    return Utf8Copy(ev.Arg(n, 0), start, count);
}

std::string FnIf(const Evaluator& ev, const ExpressionNode& n)
{
    // Only the chosen branch is evaluated. A false condition without a third argument gives empty
    // text.
    if (IsTrueValue(ev.Arg(n, 0)))
        return ev.Arg(n, 1);
    return ev.ArgCount(n) > 2 ? ev.Arg(n, 2) : std::string();
}

// choose(value, key1, result1, key2, result2, ..., [default])
std::string FnChoose(const Evaluator& ev, const ExpressionNode& n)
{
    const std::string value = ev.Arg(n, 0);
    size_t i = 1;
    // Keys and results are taken in pairs while at least two arguments remain. choose(x, '1', 'A',
    // '2', 'B', 'C') checks two pairs and then returns the default 'C'. With no default, i lands
    // on the argument count and the result is empty.
    for (; i + 1 < ev.ArgCount(n); i += 2)
        if (Compare(value, ev.Arg(n, i)) == 0)
            return ev.Arg(n, i + 1);
    return i < ev.ArgCount(n) ? ev.Arg(n, i) : std::string();
}

std::string FnIn(const Evaluator& ev, const ExpressionNode& n)
{
    const std::string value = ev.Arg(n, 0);
    // The first match returns "1", and the remaining arguments are not evaluated.
    for (size_t i = 1; i < ev.ArgCount(n); ++i)
        if (Compare(value, ev.Arg(n, i)) == 0)
            return "1";
    return "0";
}

std::string FnEmpty(const Evaluator& ev, const ExpressionNode& n) { return Bool(Trim(ev.Arg(n, 0)).empty()); }

// Returns the first value that is not blank, untrimmed. If every value is blank the result is
// empty.
std::string FnCoalesce(const Evaluator& ev, const ExpressionNode& n)
{
    for (size_t i = 0; i < ev.ArgCount(n); ++i) {
        std::string value = ev.Arg(n, i);
        if (!Trim(value).empty())
            return value;
    }
    return {};
}

// join(separator, part, part, ...): the non-blank parts.
std::string FnJoin(const Evaluator& ev, const ExpressionNode& n)
{
    // join(', ', 'a', ' ', 'b ') gives "a, b": each part is trimmed, blank parts are dropped, and
    // the separator goes only between kept parts.
    const std::string separator = ev.Arg(n, 0);
    std::string out;
    for (size_t i = 1; i < ev.ArgCount(n); ++i) {
        const std::string part = Trim(ev.Arg(n, i));
        if (part.empty())
            continue;
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

std::string FnRows(const Evaluator& ev, const ExpressionNode& n)
{
    // The dataset was resolved from the literal name at bind time; an unknown name gives "0".
    return n.dataSet < 0 ? "0" : std::to_string(ev.context.RowCount(n.dataSet));
}

std::string FnExists(const Evaluator& ev, const ExpressionNode& n)
{
    return Bool(n.dataSet >= 0 && ev.context.RowCount(n.dataSet) > 0);
}

std::string FnPage(const Evaluator& ev, const ExpressionNode&) { return std::to_string(ev.context.Page()); }
std::string FnPages(const Evaluator& ev, const ExpressionNode&) { return std::to_string(ev.context.Pages()); }
std::string FnCopy(const Evaluator& ev, const ExpressionNode&) { return std::to_string(ev.context.Copy()); }
// The parameter name is itself evaluated, so it may be computed from fields.
std::string FnParam(const Evaluator& ev, const ExpressionNode& n) { return ev.context.Param(ev.Arg(n, 0)); }

// The table of functions, by name. rows and exists take a dataset name as a
// literal, resolved when the expression is bound.
constexpr std::array<FunctionDef, 30> kFunctions{{
    {"money", 1, 2, &FnMoney},       {"number", 1, 2, &FnNumber},     {"date", 1, 1, &FnDate},
    {"datetime", 1, 1, &FnDateTime}, {"time", 1, 1, &FnTime},         {"cnpj", 1, 1, &FnCnpj},
    {"cpf", 1, 1, &FnCpf},           {"cnpjcpf", 1, 1, &FnCnpjCpf},   {"cep", 1, 1, &FnCep},
    {"phone", 1, 1, &FnPhone},       {"key", 1, 1, &FnKey},           {"digits", 1, 1, &FnDigits},
    {"upper", 1, 1, &FnUpper},       {"lower", 1, 1, &FnLower},       {"trim", 1, 1, &FnTrim},
    {"len", 1, 1, &FnLen},           {"substr", 2, 3, &FnSubstr},     {"if", 2, 3, &FnIf},
    {"choose", 2, -1, &FnChoose},    {"in", 2, -1, &FnIn},            {"empty", 1, 1, &FnEmpty},
    {"coalesce", 1, -1, &FnCoalesce}, {"join", 2, -1, &FnJoin},       {"rows", 1, 1, &FnRows},
    {"exists", 1, 1, &FnExists},     {"page", 0, 0, &FnPage},         {"pages", 0, 0, &FnPages},
    {"copy", 0, 0, &FnCopy},         {"param", 1, 1, &FnParam},       {"concat", 1, -1, nullptr},
}};

int FindFunction(std::string_view name)
{
    // The first table entry whose name matches by SameText; the position is stored in the node and
    // used in Eval.
    for (size_t i = 0; i < kFunctions.size(); ++i)
        if (SameText(kFunctions[i].name, name))
            return static_cast<int>(i);
    return -1;
}

bool TakesDataSetName(const FunctionDef& def)
{
    // rows and exists are recognized by their function pointer, so reordering the table changes
    // nothing here.
    return def.call == &FnRows || def.call == &FnExists;
}

std::string Evaluator::Eval(const ExpressionNode& node) const
{
    switch (node.kind) {
    case NodeKind::Literal:
        return node.text;
    case NodeKind::Field:
        // An unbound or unknown field evaluates to empty text.
        return node.dataSet < 0 ? std::string() : context.FieldValue(node.dataSet, node.field);
    case NodeKind::Not:
        return Bool(!IsTrueValue(Eval(*node.children[0])));
    case NodeKind::Negate:
        return NumberText(-AsNumber(Eval(*node.children[0])));
    case NodeKind::Call: {
        const FunctionDef& def = kFunctions[static_cast<size_t>(node.function)];
        // concat has no function pointer: its arguments are evaluated and joined in order.
        if (!def.call) { // concat
            std::string out;
            for (const auto& child : node.children)
                out += Eval(*child);
            return out;
        }
        return def.call(*this, node);
    }
    case NodeKind::Binary:
        break;
    }
    const std::string& op = node.text;
    // and and or short-circuit: the right side is evaluated only when the left does not decide.
    if (op == "and")
        return Bool(IsTrueValue(Eval(*node.children[0])) && IsTrueValue(Eval(*node.children[1])));
    if (op == "or")
        return Bool(IsTrueValue(Eval(*node.children[0])) || IsTrueValue(Eval(*node.children[1])));
    // Every other operator evaluates both sides, left first.
    const std::string a = Eval(*node.children[0]);
    const std::string b = Eval(*node.children[1]);
    if (op == "&")
        return a + b;
    if (op == "=")
        return Bool(Compare(a, b) == 0);
    if (op == "<>")
        return Bool(Compare(a, b) != 0);
    if (op == "<")
        return Bool(Compare(a, b) < 0);
    if (op == ">")
        return Bool(Compare(a, b) > 0);
    if (op == "<=")
        return Bool(Compare(a, b) <= 0);
    if (op == ">=")
        return Bool(Compare(a, b) >= 0);
    // Arithmetic reads both sides with AsNumber, so a non-number counts as 0. NumberText turns the
    // result back into text.
    const double x = AsNumber(a), y = AsNumber(b);
    if (op == "+")
        return NumberText(x + y);
    if (op == "-")
        return NumberText(x - y);
    if (op == "*")
        return NumberText(x * y);
    // "/": a division by zero gives 0 rather than an infinity on paper.
    return NumberText(y == 0 ? 0 : x / y);
}

// ---------------------------------------------------------------------------
// Parsing

enum class TokenKind { End, Name, String, Number, Symbol };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;
    // The token's offset in the text; error messages show it plus one.
    size_t position = 0;
};

class Parser {
public:
    // Reading the first token here keeps token_ always holding the next unread token.
    explicit Parser(std::string_view text) : text_(text) { Advance(); }

    Node ParseAll()
    {
        Node node = ParseOr();
        if (token_.kind != TokenKind::End)
            Fail("fim esperado");
        return node;
    }

private:
    [[noreturn]] void Fail(const std::string& reason) const
    {
        throw EReportError(Format("Expressão inválida \"%s\" na posição %d: %s",
                                  {Utf8Abbreviate(text_, 80), static_cast<int>(token_.position) + 1, reason}));
    }

    [[noreturn]] void FailTooDeep() const
    {
        Fail(Format("mais de %d níveis de parênteses, operadores e funções", {kMaxExpressionDepth}));
    }

    // One level of the descent (a parenthesis, a function's argument, a
    // "not" or a "-"): the descent is recursive, and a text of a hundred
    // thousand parentheses must end in an error, not in a stack overflow.
    class Level {
    public:
        // The count goes up on entry and down in the destructor, so it is also restored when a
        // deeper level throws.
        explicit Level(Parser& parser) : parser_(parser)
        {
            if (++parser_.depth_ > kMaxExpressionDepth)
                parser_.FailTooDeep();
        }
        ~Level() { --parser_.depth_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        Parser& parser_;
    };

    // The node over `children`, one level above the deepest of them. Walking
    // the tree (binding, evaluating, copying, freeing) is recursive too, so
    // a long chain of operators is bounded like nested parentheses.
    Node MakeNode(NodeKind kind, std::string text, std::vector<Node> children = {})
    {
        // Each node counts toward the node limit through NewNode before its height is checked.
        Node node = NewNode();
        node->kind = kind;
        node->text = std::move(text);
        for (Node& child : children) {
            node->height = std::max(node->height, child->height + 1);
            node->children.push_back(std::move(child));
        }
        if (node->height > kMaxExpressionDepth)
            FailTooDeep();
        return node;
    }

    void Advance()
    {
        size_t& p = pos_;
        // Spaces, TABs and line breaks between tokens are skipped.
        while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t' || text_[p] == '\r' || text_[p] == '\n'))
            ++p;
        token_ = Token{};
        token_.position = p;
        if (p >= text_.size())
            return;
        const char c = text_[p];
        // Names start with a letter or '_' and may contain '.', so "ds.field" is one token.
        // Binding splits it at the last dot.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t end = p;
            while (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) ||
                                          text_[end] == '_' || text_[end] == '.'))
                ++end;
            token_.kind = TokenKind::Name;
            token_.text = std::string(text_.substr(p, end - p));
            p = end;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t end = p;
            while (end < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[end])) || text_[end] == '.'))
                ++end;
            token_.kind = TokenKind::Number;
            token_.text = std::string(text_.substr(p, end - p));
            p = end;
        } else if (c == '\'') {
            std::string value;
            size_t q = p + 1;
            for (;; ++q) {
                if (q >= text_.size())
                    Fail("texto sem aspa final");
                if (text_[q] == '\'') {
                    if (q + 1 < text_.size() && text_[q + 1] == '\'') {
                        value += '\'';
                        ++q;
                        continue;
                    }
                    break;
                }
                value += text_[q];
            }
            token_.kind = TokenKind::String;
            token_.text = std::move(value);
            p = q + 1;
        } else {
            // Two-character operators are tried first, so "<=" is not read as "<" followed by "=".
            static const char* const kTwo[] = {"<>", "<=", ">="};
            for (const char* two : kTwo)
                if (text_.substr(p, 2) == two) {
                    token_.kind = TokenKind::Symbol;
                    token_.text = two;
                    p += 2;
                    return;
                }
            if (std::string_view("=<>&+-*/(),").find(c) == std::string_view::npos)
                Fail(Format("caractere inesperado '%s'", {std::string(1, c)}));
            token_.kind = TokenKind::Symbol;
            token_.text = std::string(1, c);
            ++p;
        }
    }

    // The words or, and and not are recognized by SameText on a Name token.
    bool IsWord(const char* word) const { return token_.kind == TokenKind::Name && SameText(token_.text, word); }
    bool IsSymbol(const char* symbol) const { return token_.kind == TokenKind::Symbol && token_.text == symbol; }

    // Every node counts: a call of a million arguments is refused while it
    // is read, not after it has taken the memory.
    Node NewNode()
    {
        // Nodes are counted as they are created, so the limit stops the parse before the whole
        // tree is built.
        if (++nodes_ > kMaxTemplateExpressionParts)
            Fail(Format("mais de %d partes", {static_cast<int>(kMaxTemplateExpressionParts)}));
        return std::make_unique<ExpressionNode>();
    }

    Node MakeBinary(const std::string& op, Node left, Node right)
    {
        std::vector<Node> children;
        children.push_back(std::move(left));
        children.push_back(std::move(right));
        return MakeNode(NodeKind::Binary, op, std::move(children));
    }

    Node ParseOr()
    {
        // The only Level at this precedence. Every parenthesis and every function argument
        // re-enters ParseOr, so this Level counts their nesting.
        const Level level(*this);
        Node left = ParseAnd();
        while (IsWord("or")) {
            Advance();
            // Left-associative: a or b or c becomes (a or b) or c. Each operator raises the height
            // by one, so MakeNode's check also bounds long flat chains.
            left = MakeBinary("or", std::move(left), ParseAnd());
        }
        return left;
    }

    Node ParseAnd()
    {
        Node left = ParseNot();
        while (IsWord("and")) {
            Advance();
            left = MakeBinary("and", std::move(left), ParseNot());
        }
        return left;
    }

    Node ParseNot()
    {
        if (IsWord("not")) {
            const Level level(*this);
            Advance();
            std::vector<Node> operand;
            // Recursion handles "not not x"; each not opens its own Level.
            operand.push_back(ParseNot());
            return MakeNode(NodeKind::Not, {}, std::move(operand));
        }
        return ParseComparison();
    }

    Node ParseComparison()
    {
        Node left = ParseConcat();
        static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
        // At most one comparison per level: in "a = b = c" the second '=' is left unread, and
        // ParseAll then fails with "fim esperado".
        for (const char* op : kOps)
            if (IsSymbol(op)) {
                Advance();
                return MakeBinary(op, std::move(left), ParseConcat());
            }
        return left;
    }

    Node ParseConcat()
    {
        Node left = ParseSum();
        while (IsSymbol("&")) {
            Advance();
            // & concatenates text and binds more loosely than + and -, so 'n' & 1 + 2 gives "n3".
            left = MakeBinary("&", std::move(left), ParseSum());
        }
        return left;
    }

    Node ParseSum()
    {
        Node left = ParseProduct();
        while (IsSymbol("+") || IsSymbol("-")) {
            const std::string op = token_.text;
            Advance();
            // Left-associative: 10 - 3 - 2 is (10 - 3) - 2, giving 5.
            left = MakeBinary(op, std::move(left), ParseProduct());
        }
        return left;
    }

    Node ParseProduct()
    {
        Node left = ParseUnary();
        while (IsSymbol("*") || IsSymbol("/")) {
            const std::string op = token_.text;
            Advance();
            left = MakeBinary(op, std::move(left), ParseUnary());
        }
        return left;
    }

    Node ParseUnary()
    {
        if (IsSymbol("-")) {
            const Level level(*this);
            Advance();
            std::vector<Node> operand;
            operand.push_back(ParseUnary());
            return MakeNode(NodeKind::Negate, {}, std::move(operand));
        }
        return ParsePrimary();
    }

    Node ParsePrimary()
    {
        switch (token_.kind) {
        case TokenKind::String:
        case TokenKind::Number: {
            // String and number literals both keep their text; a number literal is just text until
            // an operator reads it.
            Node node = MakeNode(NodeKind::Literal, token_.text);
            Advance();
            return node;
        }
        case TokenKind::Name:
            break;
        case TokenKind::Symbol:
            if (IsSymbol("(")) {
                Advance();
                // Parentheses add no node; only their nesting is counted, by the Level in ParseOr.
                Node inner = ParseOr();
                if (!IsSymbol(")"))
                    Fail("')' esperado");
                Advance();
                return inner;
            }
            Fail(Format("'%s' inesperado", {token_.text}));
        case TokenKind::End:
            Fail("expressão incompleta");
        }
        const std::string name = token_.text;
        Advance();
        // A name not followed by '(' is a field reference, resolved later by Bind.
        if (!IsSymbol("("))
            return MakeNode(NodeKind::Field, name);
        Node node = MakeNode(NodeKind::Call, name);
        // An unknown function name fails here, before its arguments are read.
        node->function = FindFunction(name);
        if (node->function < 0)
            Fail(Format("função desconhecida %s", {Utf8Abbreviate(name, 40)}));
        Advance();
        if (!IsSymbol(")")) {
            for (;;) {
                // Each argument is a full expression. "f()" has no children, and "f(a,)" fails
                // when ParsePrimary meets the ')'.
                node->children.push_back(ParseOr());
                if (IsSymbol(","))
                    Advance();
                else
                    break;
            }
        }
        if (!IsSymbol(")"))
            Fail("')' esperado");
        Advance();
        // The arguments were attached directly rather than through MakeNode, so the height is
        // computed here.
        for (const Node& child : node->children)
            node->height = std::max(node->height, child->height + 1);
        if (node->height > kMaxExpressionDepth)
            FailTooDeep();
        const FunctionDef& def = kFunctions[static_cast<size_t>(node->function)];
        const int count = static_cast<int>(node->children.size());
        // maxArgs -1 means no upper bound: substr accepts 2 or 3 arguments, and concat accepts one
        // or more.
        if (count < def.minArgs || (def.maxArgs >= 0 && count > def.maxArgs))
            Fail(Format("número de argumentos errado para %s", {name}));
        // rows and exists need a literal because the dataset name is resolved once at bind time,
        // not on each evaluation.
        if (TakesDataSetName(def) && node->children[0]->kind != NodeKind::Literal)
            Fail(Format("%s espera o nome de um conjunto de dados entre aspas", {name}));
        return node;
    }

    std::string_view text_;
    size_t pos_ = 0;
    Token token_;
    int depth_ = 0;    // levels of the descent open now
    size_t nodes_ = 0; // made so far
};

size_t CountNodes(const ExpressionNode& node)
{
    // Stored as the expression's size, which TTextTemplate adds up against the part limit.
    size_t count = 1;
    for (const auto& child : node.children)
        count += CountNodes(*child);
    return count;
}

void BindNode(ExpressionNode& node, const IExpressionBinder& binder, std::vector<std::string>& unknown)
{
    // Children are bound first; each unknown name is appended to `unknown` in that order.
    for (auto& child : node.children)
        BindNode(*child, binder, unknown);
    if (node.kind == NodeKind::Field) {
        // The split is at the last dot: "a.b.c" gives dataset "a.b" and field "c". Without a dot
        // the dataset name is empty and the binder decides.
        const size_t dot = node.text.rfind('.');
        const std::string_view dataSet = dot == std::string::npos ? std::string_view() : std::string_view(node.text).substr(0, dot);
        const std::string_view field = dot == std::string::npos ? std::string_view(node.text) : std::string_view(node.text).substr(dot + 1);
        // Positions are reset before resolving and again on failure, so a re-bind keeps no stale
        // positions and an unknown field evaluates to empty.
        node.dataSet = node.field = -1;
        if (!binder.ResolveField(dataSet, field, node.dataSet, node.field)) {
            node.dataSet = node.field = -1;
            unknown.push_back(node.text);
        }
    } else if (node.kind == NodeKind::Call && TakesDataSetName(kFunctions[static_cast<size_t>(node.function)])) {
        // rows and exists resolve their dataset from the literal's text; an unknown name is
        // reported like an unknown field.
        node.dataSet = binder.ResolveDataSet(node.children[0]->text);
        if (node.dataSet < 0)
            unknown.push_back(node.children[0]->text);
    }
}

} // namespace

// Only empty text and "0" are false; "0.0", "false" and " " all count as true.
bool IsTrueValue(std::string_view value) { return !value.empty() && value != "0"; }

// ---------------------------------------------------------------------------
// TExpression

TExpression::TExpression() = default;
TExpression::~TExpression() = default;
TExpression::TExpression(TExpression&&) noexcept = default;
TExpression& TExpression::operator=(TExpression&&) noexcept = default;

// The copy clones the whole tree, so the two expressions share no nodes.
TExpression::TExpression(const TExpression& other)
    : root_(other.root_ ? other.root_->Clone() : nullptr), unknown_(other.unknown_), size_(other.size_)
{
}

TExpression& TExpression::operator=(const TExpression& other)
{
    if (this != &other) {
        root_ = other.root_ ? other.root_->Clone() : nullptr;
        unknown_ = other.unknown_;
        size_ = other.size_;
    }
    return *this;
}

TExpression TExpression::Parse(std::string_view text)
{
    TExpression expression;
    // Blank text gives an expression with no root and size 0, which Evaluate turns into empty
    // text.
    if (!Trim(text).empty()) {
        expression.root_ = Parser(text).ParseAll();
        expression.size_ = CountNodes(*expression.root_);
    }
    return expression;
}

void TExpression::Bind(const IExpressionBinder& binder)
{
    // Clearing first means each Bind reports only the names it could not resolve.
    unknown_.clear();
    if (root_)
        BindNode(*root_, binder, unknown_);
}

std::string TExpression::Evaluate(const IExpressionContext& context) const
{
    return root_ ? Evaluator{context}.Eval(*root_) : std::string();
}

bool TExpression::IsTrue(const IExpressionContext& context) const { return IsTrueValue(Evaluate(context)); }

// ---------------------------------------------------------------------------
// TTextTemplate

TTextTemplate TTextTemplate::Parse(std::string_view text)
{
    // Example: "Total: {money(v)} {{x}}" gives the literal "Total: ", the expression money(v),
    // then the literal " {x}".
    TTextTemplate result;
    std::string literal;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Doubled braces are literal braces. This is checked before the lone '}' error, so "}}" is
        // accepted.
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            literal += c;
            ++i;
            continue;
        }
        if (c == '}')
            throw EReportError(Format("Texto inválido \"%s\": '}' sem '{'", {Utf8Abbreviate(text, 80)}));
        if (c != '{') {
            literal += c;
            continue;
        }
        // The expression runs to the matching brace outside quotes.
        size_t end = i + 1;
        bool quoted = false;
        // Quotes toggle, so a '}' inside quotes stays in the expression: {if(a, '}', '')} ends
        // only at the last brace.
        for (; end < text.size(); ++end) {
            if (text[end] == '\'')
                quoted = !quoted;
            else if (text[end] == '}' && !quoted)
                break;
        }
        if (end >= text.size())
            throw EReportError(Format("Texto inválido \"%s\": '{' sem '}'", {Utf8Abbreviate(text, 80)}));
        // The pending literal goes in before each expression, so the parts keep the text's order.
        if (!literal.empty())
            result.AddPart(std::move(literal), TExpression(), text);
        literal.clear();
        // "{}" gives an empty expression, which evaluates to empty text.
        result.AddPart(std::string(), TExpression::Parse(text.substr(i + 1, end - i - 1)), text);
        i = end;
    }
    if (!literal.empty())
        result.AddPart(std::move(literal), TExpression(), text);
    return result;
}

void TTextTemplate::AddPart(std::string literal, TExpression expression, std::string_view text)
{
    // An empty expression counts as one part, so literal parts also count toward the limit.
    size_ += expression.IsEmpty() ? 1 : expression.Size();
    if (size_ > kMaxTemplateExpressionParts)
        throw EReportError(Format("Texto inválido \"%s\": mais de %d partes", {Utf8Abbreviate(text, 80),
                                                                                static_cast<int>(kMaxTemplateExpressionParts)}));
    parts_.push_back({std::move(literal), std::move(expression)});
}

void TTextTemplate::Bind(const IExpressionBinder& binder)
{
    for (Part& part : parts_)
        part.expression.Bind(binder);
}

std::string TTextTemplate::Evaluate(const IExpressionContext& context) const
{
    // A text made of a single literal returns it without building a new string.
    if (parts_.size() == 1 && parts_[0].expression.IsEmpty())
        return parts_[0].literal;
    std::string out;
    for (const Part& part : parts_)
        out += part.expression.IsEmpty() ? part.literal : part.expression.Evaluate(context);
    return out;
}

bool TTextTemplate::IsConstant() const
{
    // True also for a template with no parts at all.
    return std::all_of(parts_.begin(), parts_.end(), [](const Part& p) { return p.expression.IsEmpty(); });
}

std::vector<std::string> TTextTemplate::UnknownNames() const
{
    std::vector<std::string> names;
    // Unknown names are collected part by part in order; duplicates are kept.
    for (const Part& part : parts_)
        names.insert(names.end(), part.expression.UnknownNames().begin(), part.expression.UnknownNames().end());
    return names;
}

} // namespace qvt::report
