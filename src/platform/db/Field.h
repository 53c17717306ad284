#pragma once
// Fields of the client datasets: one column of a dataset, read and written
// through the row the dataset currently shows (the edit buffer while it is
// editing or inserting).
//
// Rules chosen for this layer (the component model leaves them to its class
// library):
// - String fields keep the whole value: Size is informational (display,
//   templates) and nothing is ever truncated.
// - An empty text stored into any field makes it null, as the model's client
//   dataset does; reading a null field gives "", 0, 0.0 or a zero date-time.
// - Writing a field requires its dataset to be editing or inserting;
//   reading works in every state (a closed or empty dataset reads as null).
// - Numbers are written and read with "." as the decimal separator; the
//   host's locale never changes a value.
// - Date-time text is "yyyy-mm-dd hh:nn:ss" (".zzz" added when there are
//   milliseconds); as the model's DateTimeToStr, midnight shows the date
//   alone; date fields always drop the time and time fields the date. On
//   reading, "T" may stand in place of the blank, a date alone means
//   midnight and a time alone means that time on day zero (1899-12-30).
// - Float to integer and currency conversions round to the nearest value,
//   ties to even, as the model's Round does.

#include "platform/db/Currency.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/DateTime.h"

#include <cstdint>
#include <string>
#include <variant>

namespace qvt {

class TDataSet;

/// The data types of field definitions and fields.
enum TFieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftTimeStamp,
};

/// Storage of one field in one row: null, text, 32-bit integer, double
/// (float and date-time fields) or currency.
using TFieldValue = std::variant<std::monostate, std::string, int32_t, double, Currency>;

/// A value handed to Locate and filters: null, text, whole number, double or currency.
using TVariant = std::variant<std::monostate, std::string, int64_t, double, Currency>;

/// How a field type is stored; fields of one kind share their conversions.
enum class TFieldStorage { None, Text, Integer, Float, Money, DateTime };
TFieldStorage StorageOf(TFieldType type);
/// The model's name of a field type ("String", "Integer", ...), for messages.
std::string FieldTypeName(TFieldType type);

/// Converts a value for a field of `type` (text parsed, numbers formatted);
/// raises EConvertError when the value does not fit the type. `fieldName`
/// only names the field in messages.
TFieldValue ConvertToFieldValue(TFieldType type, const TVariant& value, const std::string& fieldName);
/// The stored value as a variant (integers widen, date-times stay doubles).
TVariant ToVariant(const TFieldValue& value);

class TField : public TComponent {
public:
    ~TField() override;
    std::string ClassName() const override { return "TField"; }

    /// The dataset whose rows the field reads and writes, or null.
    TDataSet* DataSet() const { return dataSet_; }
    /// Moves the field to `dataSet`'s field list (appended last). Both the
    /// old and the new dataset must be closed.
    void SetDataSet(TDataSet* dataSet);

    const std::string& FieldName() const { return fieldName_; }
    /// Raises EDatabaseError when another field of the dataset has that name.
    void SetFieldName(const std::string& name);
    /// The label shown to users; the field name while none is set.
    const std::string& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const std::string& label) { displayLabel_ = label; }
    int DisplayWidth() const { return displayWidth_; }
    void SetDisplayWidth(int width) { displayWidth_ = width; }
    /// Declared size; informational only, values are never truncated.
    int Size() const { return size_; }
    void SetSize(int size) { size_ = size; }
    /// A required field must have a value when its row is posted.
    bool Required() const { return required_; }
    void SetRequired(bool required) { required_ = required; }
    /// Whether the field is shown (and, for the writers that ask, written); true from creation.
    bool Visible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }

    TFieldType DataType() const { return dataType_; }
    /// Position in the dataset's field list, or -1 without a dataset.
    int Index() const { return dataSet_ ? index_ : -1; }

    bool IsNull() const;
    void Clear();

    std::string AsString() const;
    void SetAsString(const std::string& value);
    /// AsString().empty(), without making the text.
    bool IsEmptyText() const;
    int32_t AsInteger() const;
    void SetAsInteger(int32_t value);
    double AsFloat() const;
    void SetAsFloat(double value);
    Currency AsCurrency() const;
    void SetAsCurrency(Currency value);
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime value);

    /// The value as a variant (null, text, whole number, double or currency).
    TVariant AsVariant() const;
    /// Converts the variant to the field's type (EConvertError when it does not fit).
    void SetAsVariant(const TVariant& value);

    /// A stored value of this field (of any row) as AsString shows it.
    std::string TextOf(const TFieldValue& value) const;

    /// The stored value as the dataset holds it in the shown row.
    const TFieldValue& Value() const;

    /// Called when a field is made from a field definition: a field class
    /// takes the definition's type when it stores that type the same way,
    /// and keeps its own type otherwise.
    void SetFieldType(TFieldType type);

protected:
    TField(TComponent* owner, TFieldType dataType);

private:
    friend class TDataSet;
    void Store(TFieldValue value);
    [[noreturn]] void RaiseAccessError(const char* typeName) const;

    TDataSet* dataSet_ = nullptr;
    int index_ = -1; // kept by the dataset
    std::string fieldName_;
    std::string displayLabel_;
    int displayWidth_ = 0;
    int size_ = 0;
    bool required_ = false;
    bool visible_ = true;
    TFieldType dataType_;
};

/// Text fields (string, memo, fixed char, wide string).
class TStringField : public TField {
public:
    explicit TStringField(TComponent* owner) : TField(owner, ftString) {}
    std::string ClassName() const override { return "TStringField"; }
};

/// 32-bit integer fields (small integer and word fields keep their ranges).
class TIntegerField : public TField {
public:
    explicit TIntegerField(TComponent* owner) : TField(owner, ftInteger) {}
    std::string ClassName() const override { return "TIntegerField"; }
};

/// Double-precision fields.
class TFloatField : public TField {
public:
    explicit TFloatField(TComponent* owner) : TField(owner, ftFloat) {}
    std::string ClassName() const override { return "TFloatField"; }
};

/// Money fields: four-decimal fixed point (also used for BCD).
class TCurrencyField : public TField {
public:
    explicit TCurrencyField(TComponent* owner) : TField(owner, ftCurrency) {}
    std::string ClassName() const override { return "TCurrencyField"; }
};

/// Date, time and date-time fields.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TComponent* owner) : TField(owner, ftDateTime) {}
    std::string ClassName() const override { return "TDateTimeField"; }
};

/// The "class" of a field: a function that makes one with the given owner.
using TFieldClass = TField* (*)(TComponent* owner);

/// TFieldClass for any field class constructible from an owner.
template <class F>
TField* NewField(TComponent* owner)
{
    return new F(owner);
}

} // namespace qvt
