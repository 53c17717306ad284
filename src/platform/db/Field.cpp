/*
 * Converts values between variants, text and the stored kind of a field, and implements TField's
 * typed reads and writes. A field holds no value itself: reads go through its dataset's ValueOf
 * and writes through Store to SetValueOf. Every setter first converts its argument with
 * ConvertToFieldValue, which checks the field type's storage kind and integer range. Every getter
 * switches on StorageOf(dataType_), so the same value can be read as text, number, currency or
 * date where the kinds allow it. Parse and range failures raise EConvertError or EDatabaseError.
 */
#include "platform/db/Field.h"

#include "platform/db/DBException.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/Utf8.h"
#include "platform/rtl/RtlException.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qvt {

namespace {

// Reads exactly `count` digits at `pos`.
bool ReadNumber(std::string_view s, size_t& pos, size_t count, int& value)
{
    // Fails without advancing pos when fewer than `count` characters remain; pos only moves once
    // every digit has been read.
    if (pos + count > s.size())
        return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool Expect(std::string_view s, size_t& pos, char c)
{
    if (pos >= s.size() || s[pos] != c)
        return false;
    ++pos;
    return true;
}

// "hh:nn[:ss[.zzz]]".
bool ReadTime(std::string_view s, size_t& pos, DateTimeParts& p)
{
    // Seconds and milliseconds are optional, but each part needs its exact digit count: "12:30"
    // and "12:30:05.250" parse, while "12:30:05.25" fails because three digits are required after
    // the dot.
    if (!ReadNumber(s, pos, 2, p.hour) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, p.minute))
        return false;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!ReadNumber(s, pos, 2, p.second))
            return false;
        // The comma expression steps past the dot before the three millisecond digits are read.
        if (pos < s.size() && s[pos] == '.' && (++pos, !ReadNumber(s, pos, 3, p.millisecond)))
            return false;
    }
    return true;
}

// "yyyy-mm-dd".
bool ReadDate(std::string_view s, size_t& pos, DateTimeParts& p)
{
    // The year must have exactly four digits and the month and day two each, with '-' between
    // them.
    return ReadNumber(s, pos, 4, p.year) && Expect(s, pos, '-') && ReadNumber(s, pos, 2, p.month) &&
           Expect(s, pos, '-') && ReadNumber(s, pos, 2, p.day);
}

TDateTime ParseDateTime(const std::string& text)
{
    const std::string s = Trim(text);
    DateTimeParts p{1899, 12, 30, 0, 0, 0, 0}; // a time alone falls on day zero
    size_t pos = 0;
    bool ok = false;
    // A colon in the third place marks a time on its own; anything else must start with a date.
    if (s.size() >= 3 && s[2] == ':')
        ok = ReadTime(s, pos, p);
    else if (ReadDate(s, pos, p))
        ok = pos == s.size() || ((s[pos] == ' ' || s[pos] == 'T') && ReadTime(s, ++pos, p));
    TDateTime result = 0;
    // Trailing characters are rejected through the pos check, and out-of-range parts such as month
    // 13 fail in TryEncodeDateTime. The message quotes the untrimmed text.
    if (!ok || pos != s.size() ||
        !TryEncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond, result))
        throw EConvertError("'" + text + "' is not a valid date and time");
    return result;
}

std::string DateTimeText(TFieldType type, TDateTime value)
{
    // NaN and infinities have no text form, so they give an empty string.
    if (!std::isfinite(value))
        return std::string();
    const DateTimeParts p = DecodeDateTime(value);
    // Milliseconds appear only when they are nonzero, so whole seconds print as "hh:nn:ss".
    const std::string time = FormatDateTime(p.millisecond ? "hh:nn:ss.zzz" : "hh:nn:ss", value);
    const std::string date = FormatDateTime("yyyy-mm-dd", value);
    if (type == ftDate)
        return date;
    if (type == ftTime)
        return time;
    // ftDateTime and ftTimeStamp values at exactly midnight print as the date alone.
    const bool midnight = p.hour == 0 && p.minute == 0 && p.second == 0 && p.millisecond == 0;
    return midnight ? date : date + " " + time;
}

std::string FloatText(double value)
{
    char buffer[64];
    // General format with 15 significant digits: 0.1 gives "0.1" and 1e20 gives "1e+20".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

double ParseFloat(std::string_view text)
{
    const std::string trimmed = Trim(text);
    const std::string_view s = trimmed;
    double value = 0;
    // from_chars does not accept a leading '+', so one is skipped here before parsing.
    const char* begin = s.data() + (!s.empty() && s.front() == '+' ? 1 : 0);
    const auto result = std::from_chars(begin, s.data() + s.size(), value);
    // The parse must consume all of the trimmed text ("1.5x" fails), and the "inf" and "nan" that
    // from_chars accepts are refused by the isfinite test.
    if (s.empty() || result.ec != std::errc() || result.ptr != s.data() + s.size() || !std::isfinite(value))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

long long ParseInteger(std::string_view text)
{
    const std::string trimmed = Trim(text);
    const std::string_view s = trimmed;
    long long value = 0;
    const char* begin = s.data() + (!s.empty() && s.front() == '+' ? 1 : 0);
    const auto result = std::from_chars(begin, s.data() + s.size(), value);
    // Overflow of long long shows up as a nonzero ec and raises the same error as bad text.
    if (s.empty() || result.ec != std::errc() || result.ptr != s.data() + s.size())
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

// Rounds to the nearest whole number, ties to even.
long long RoundHalfEven(double value)
{
    // Under the default rounding mode nearbyint sends ties to even, so 2.5 gives 2 and 3.5 gives
    // 4. The 9.2e18 bound sits below the long long limit, which keeps the cast defined.
    const double rounded = std::nearbyint(value);
    if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.2e18)
        throw EConvertError("Floating point value out of integer range");
    return static_cast<long long>(rounded);
}

long long RoundCurrency(Currency value)
{
    // Division truncates toward zero, so rest takes the sign of the value. Trace -3.5: whole is -3
    // and rest is minus half a Scale, so twice equals Scale. Because whole is odd the value moves
    // away from zero to -4, while 2.5 stays at 2.
    const long long whole = value.Scaled() / Currency::Scale;
    const long long rest = value.Scaled() % Currency::Scale;
    const long long twice = 2 * (rest < 0 ? -rest : rest);
    const bool away = twice > Currency::Scale || (twice == Currency::Scale && whole % 2 != 0);
    return away ? whole + (rest < 0 ? -1 : 1) : whole;
}

void IntegerRange(TFieldType type, long long& low, long long& high)
{
    // Any type not listed here, ftInteger and ftAutoInc among them, is checked against the int32
    // range.
    switch (type) {
    case ftSmallint: low = -32768, high = 32767; break;
    case ftWord: low = 0, high = 65535; break;
    default: low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max(); break;
    }
}

TFieldValue CheckedInteger(TFieldType type, long long value, const std::string& fieldName)
{
    long long low = 0, high = 0;
    IntegerRange(type, low, high);
    if (value < low || value > high)
        throw EDatabaseError(std::to_string(value) + " is not a valid value for field '" + fieldName +
                             "'. The allowed range is " + std::to_string(low) + " to " + std::to_string(high));
    // All integer storage is int32_t, whatever the field's integer type.
    return static_cast<int32_t>(value);
}

struct ToText {
    std::string operator()(std::monostate) const { return std::string(); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return FloatText(v); }
    std::string operator()(Currency v) const { return v.ToString(); }
};

// Empty text is stored as null, so an empty string and a null text field cannot be told apart.
TFieldValue TextValue(std::string text)
{
    return text.empty() ? TFieldValue() : TFieldValue(std::move(text));
}

} // namespace

// Types not listed, including Boolean and Largeint, map to None, which ConvertToFieldValue rejects
// as unsupported.
TFieldStorage StorageOf(TFieldType type)
{
    switch (type) {
    case ftString: case ftMemo: case ftFmtMemo: case ftFixedChar: case ftWideString:
        return TFieldStorage::Text;
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc:
        return TFieldStorage::Integer;
    case ftFloat:
        return TFieldStorage::Float;
    case ftCurrency: case ftBCD:
        return TFieldStorage::Money;
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
        return TFieldStorage::DateTime;
    default:
        return TFieldStorage::None;
    }
}

std::string FieldTypeName(TFieldType type)
{
    static const char* const names[] = {"Unknown", "String", "Smallint", "Integer", "Word", "Boolean",
                                        "Float", "Currency", "BCD", "Date", "Time", "DateTime", "Bytes",
                                        "VarBytes", "AutoInc", "Blob", "Memo", "Graphic", "FmtMemo",
                                        "FixedChar", "WideString", "Largeint", "TimeStamp"};
    // The enum value indexes the name table directly; a value past the end of the table gives
    // "Unknown".
    const auto index = static_cast<size_t>(type);
    return index < std::size(names) ? names[index] : "Unknown";
}

TFieldValue ConvertToFieldValue(TFieldType type, const TVariant& value, const std::string& fieldName)
{
    // Null and empty text become null before the storage kind is examined, so clearing a field of
    // an unsupported type does not raise.
    if (std::holds_alternative<std::monostate>(value))
        return TFieldValue();
    const std::string* text = std::get_if<std::string>(&value);
    if (text && text->empty())
        return TFieldValue();
    switch (StorageOf(type)) {
    case TFieldStorage::Text:
        // Any variant is turned into text for text fields; a number is stored as its printed form.
        return TextValue(std::visit(ToText(), value));
    case TFieldStorage::Integer:
        if (text)
            return CheckedInteger(type, ParseInteger(*text), fieldName);
        if (const auto* i = std::get_if<int64_t>(&value))
            return CheckedInteger(type, *i, fieldName);
        if (const auto* c = std::get_if<Currency>(&value))
            return CheckedInteger(type, RoundCurrency(*c), fieldName);
        return CheckedInteger(type, RoundHalfEven(std::get<double>(value)), fieldName);
    case TFieldStorage::Float:
    case TFieldStorage::DateTime:
        if (text)
            return StorageOf(type) == TFieldStorage::Float ? ParseFloat(*text) : ParseDateTime(*text);
        if (const auto* i = std::get_if<int64_t>(&value))
            return static_cast<double>(*i);
        if (const auto* c = std::get_if<Currency>(&value))
            return c->ToDouble();
        return std::get<double>(value);
    case TFieldStorage::Money:
        if (text)
            return Currency::Parse(*text);
        if (const auto* i = std::get_if<int64_t>(&value)) {
            // Checks that multiplying by Scale cannot overflow int64 before the whole units are
            // converted.
            if (*i > std::numeric_limits<int64_t>::max() / Currency::Scale ||
                *i < std::numeric_limits<int64_t>::min() / Currency::Scale)
                throw EConvertError("Currency value out of range");
            return Currency::FromUnits(*i);
        }
        if (const auto* c = std::get_if<Currency>(&value))
            return *c;
        return Currency::FromDouble(std::get<double>(value));
    case TFieldStorage::None:
        break;
    }
    throw EDatabaseError("Field '" + fieldName + "' is of an unsupported type (" + FieldTypeName(type) + ")");
}

// An int32 is widened to int64, and date/time values come back as their stored double.
TVariant ToVariant(const TFieldValue& value)
{
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    if (const auto* i = std::get_if<int32_t>(&value))
        return static_cast<int64_t>(*i);
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    if (const auto* c = std::get_if<Currency>(&value))
        return *c;
    return std::monostate();
}

// --- TField ------------------------------------------------------------------

TField::TField(TComponent* owner, TFieldType dataType) : TComponent(owner), dataType_(dataType) {}

TField::~TField()
{
    // Unregisters from the dataset so that it keeps no pointer to a freed field.
    if (dataSet_)
        dataSet_->RemoveField(this);
}

void TField::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == dataSet_)
        return;
    // Both datasets must be inactive, and the name must be free in the new one. These checks run
    // before anything is changed, so a failed move leaves the field where it was.
    if (dataSet_)
        dataSet_->CheckInactive();
    if (dataSet) {
        dataSet->CheckInactive();
        // A field without a name skips the duplicate check.
        if (!fieldName_.empty() && dataSet->FindField(fieldName_))
            throw EDatabaseError("Duplicate field name '" + fieldName_ + "'");
    }
    if (dataSet_)
        dataSet_->RemoveField(this);
    if (dataSet)
        dataSet->AddField(this);
}

void TField::SetFieldName(const std::string& name)
{
    if (dataSet_) {
        // Since the match with this field itself is allowed, a field may be renamed to a different
        // capitalisation of its own name.
        const TField* other = dataSet_->FindField(name);
        if (other && other != this)
            throw EDatabaseError("Duplicate field name '" + name + "'");
    }
    fieldName_ = name;
    // Clears the name look-up and issues a new fields stamp, which makes data sources gather their
    // followed fields again.
    if (dataSet_)
        dataSet_->FieldNamesChanged();
}

void TField::SetFieldType(TFieldType type)
{
    // The type changes only within the same storage kind: ftString to ftMemo is accepted, while
    // ftString to ftInteger is ignored without an error.
    if (StorageOf(type) == StorageOf(dataType_))
        dataType_ = type;
}

const TFieldValue& TField::Value() const
{
    // A field without a dataset reads as null.
    static const TFieldValue null;
    return dataSet_ ? dataSet_->ValueOf(*this) : null;
}

bool TField::IsNull() const
{
    return std::holds_alternative<std::monostate>(Value());
}

void TField::Clear()
{
    Store(TFieldValue());
}

void TField::Store(TFieldValue value)
{
    if (!dataSet_)
        throw EDatabaseError("Field '" + fieldName_ + "' has no dataset");
    dataSet_->SetValueOf(*this, std::move(value));
}

void TField::RaiseAccessError(const char* typeName) const
{
    throw EDatabaseError("Cannot access field '" + fieldName_ + "' as type " + typeName);
}

std::string TField::AsString() const
{
    return TextOf(Value());
}

bool TField::IsEmptyText() const
{
    const TFieldValue& value = Value();
    // Text values are tested in place, without building a string copy through TextOf.
    if (const auto* text = std::get_if<std::string>(&value))
        return text->empty();
    return TextOf(value).empty();
}

std::string TField::TextOf(const TFieldValue& v) const
{
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* i = std::get_if<int32_t>(&v))
        return std::to_string(*i);
    if (const auto* c = std::get_if<Currency>(&v))
        return c->ToString();
    // A double is printed as a date and time for date/time fields and as a number otherwise.
    if (const auto* d = std::get_if<double>(&v))
        return StorageOf(dataType_) == TFieldStorage::DateTime ? DateTimeText(dataType_, *d) : FloatText(*d);
    return std::string();
}

TVariant TField::AsVariant() const
{
    return ToVariant(Value());
}

void TField::SetAsVariant(const TVariant& value)
{
    Store(ConvertToFieldValue(dataType_, value, fieldName_));
}

void TField::SetAsString(const std::string& value)
{
    Store(ConvertToFieldValue(dataType_, value, fieldName_));
}

int32_t TField::AsInteger() const
{
    const TFieldValue& v = Value();
    switch (StorageOf(dataType_)) {
    case TFieldStorage::Text:
        // A text field read as an integer parses its text and must fall within the int32 range.
        return std::get<int32_t>(CheckedInteger(ftInteger, ParseInteger(AsString()), fieldName_));
    case TFieldStorage::Integer:
        // Null reads as 0 for each numeric storage kind.
        return IsNull() ? 0 : std::get<int32_t>(v);
    case TFieldStorage::Float:
        // Float values are rounded half to even before the range check, so 2.5 reads as 2.
        return IsNull() ? 0 : std::get<int32_t>(CheckedInteger(ftInteger, RoundHalfEven(std::get<double>(v)), fieldName_));
    case TFieldStorage::Money:
        return IsNull() ? 0 : std::get<int32_t>(CheckedInteger(ftInteger, RoundCurrency(std::get<Currency>(v)), fieldName_));
    default:
        RaiseAccessError("Integer");
    }
}

void TField::SetAsInteger(int32_t value)
{
    // Date/time fields refuse integer and currency writes, although SetAsFloat stores a double
    // into them.
    if (StorageOf(dataType_) == TFieldStorage::DateTime)
        RaiseAccessError("Integer");
    Store(ConvertToFieldValue(dataType_, static_cast<int64_t>(value), fieldName_));
}

double TField::AsFloat() const
{
    const TFieldValue& v = Value();
    switch (StorageOf(dataType_)) {
    case TFieldStorage::Text:
        return ParseFloat(AsString());
    case TFieldStorage::Integer:
        return IsNull() ? 0.0 : std::get<int32_t>(v);
    case TFieldStorage::Float:
    case TFieldStorage::DateTime:
        return IsNull() ? 0.0 : std::get<double>(v);
    case TFieldStorage::Money:
        return IsNull() ? 0.0 : std::get<Currency>(v).ToDouble();
    default:
        RaiseAccessError("Float");
    }
}

void TField::SetAsFloat(double value)
{
    Store(ConvertToFieldValue(dataType_, value, fieldName_));
}

Currency TField::AsCurrency() const
{
    const TFieldValue& v = Value();
    switch (StorageOf(dataType_)) {
    case TFieldStorage::Text:
        return Currency::Parse(AsString());
    case TFieldStorage::Integer:
        return IsNull() ? Currency() : Currency::FromUnits(std::get<int32_t>(v));
    case TFieldStorage::Float:
    case TFieldStorage::DateTime:
        return IsNull() ? Currency() : Currency::FromDouble(std::get<double>(v));
    case TFieldStorage::Money:
        return IsNull() ? Currency() : std::get<Currency>(v);
    default:
        RaiseAccessError("Currency");
    }
}

void TField::SetAsCurrency(Currency value)
{
    if (StorageOf(dataType_) == TFieldStorage::DateTime)
        RaiseAccessError("Currency");
    Store(ConvertToFieldValue(dataType_, value, fieldName_));
}

TDateTime TField::AsDateTime() const
{
    switch (StorageOf(dataType_)) {
    case TFieldStorage::Text:
        return ParseDateTime(AsString());
    case TFieldStorage::DateTime:
        return IsNull() ? 0.0 : std::get<double>(Value());
    default:
        RaiseAccessError("DateTime");
    }
}

void TField::SetAsDateTime(TDateTime value)
{
    switch (StorageOf(dataType_)) {
    case TFieldStorage::Text:
        // A text field stores the ftDateTime form, so a value at midnight is written as the date
        // alone.
        Store(TextValue(DateTimeText(ftDateTime, value)));
        break;
    case TFieldStorage::DateTime:
        Store(value);
        break;
    default:
        RaiseAccessError("DateTime");
    }
}

} // namespace qvt
