#pragma once
// The library's components as a host's form designer or configuration
// screen offers them: TqvtCTe and TqvtCTeDataSet on the palette page
// "Zelto CTe" (the correction-letter component's own unit registers it on
// the same page), the drop-down editor of TqvtCTe's UF with the 27 state
// codes, and the palette bitmaps. Nothing here runs outside a designer.

#include "platform/rtl/DesignRegistry.h"
#include "platform/rtl/StringList.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvt {

class TqvtCTe;

/// The palette page the library's components share.
inline constexpr const char* kPaginaPaletaCTe = "Zelto CTe";

/// Drop-down editor of TqvtCTe's UF: the 27 state codes, in the order of the
/// state names; the designer sorts them. A value typed by hand goes to the
/// component's own setter unchecked here.
class TqvtUFProperty : public TPropertyEditor {
public:
    explicit TqvtUFProperty(std::vector<TComponent*> aSelection);
    ~TqvtUFProperty() override;

    /// A value list, shown sorted.
    TPropertyAttributes GetAttributes() const override { return paValueList | paSortedList; }
    /// The UF of the first selected component, which must be a TqvtCTe
    /// (EInvalidCast otherwise).
    std::string GetValue() const override;
    /// Proc once per state code, in list order.
    void GetValues(const std::function<void(const std::string&)>& Proc) const override;
    /// Sets the UF of the first selected component through its setter.
    void SetValue(const std::string& Value) override;

private:
    void CarregarUFs();
    TqvtCTe& ComponenteCTe() const;

    std::unique_ptr<TStringList> FUFList_;
};

namespace qvtCTeReg {

/// Registers TqvtCTe and TqvtCTeDataSet, in this order, on the page
/// "Zelto CTe", then TqvtUFProperty as the editor of TqvtCTe's string
/// property "UF". Nothing else.
void Register(TDesignRegistry& aRegistry);

} // namespace qvtCTeReg

/// The palette bitmap of this unit's classes by its name ("TQVTCTE",
/// "TQVTCTEDATASET"): a 24 x 24 BMP file, 24 bits a pixel, its lower-left
/// pixel the transparent colour; empty for any other name.
std::string PaletteBitmap(const std::string& aBitmapName);

} // namespace qvt
