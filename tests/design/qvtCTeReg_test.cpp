// The component registry as a host's designer reads it: the palette page
// with the library's components in order, their factories and bitmaps, and
// the drop-down editor of TqvtCTe's UF.

#include "design/qvtCTeReg.h"

#include "dataentry/qvtCTeDataSet.h"
#include "foundations/qvtCTeException.h"
#include "platform/rtl/StartupFolder.h"
#include "service/qvtCTe.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qvt {
namespace {

/// A component of another unit that shares the page.
class TOutroComponente : public TComponent {
public:
    using TComponent::TComponent;
    // The registry derives the bitmap name by upper-casing the class name. This class's name falls
    // outside the library, so the test can see where another unit's component lands:
    // "TOutroComponente" gets "TOUTROCOMPONENTE".
    std::string ClassName() const override { return "TOutroComponente"; }
};

// Each registration becomes "Class/Bitmap", so one comparison checks both order and bitmap names:
// TqvtCTe with bitmap TQVTCTE becomes "TqvtCTe/TQVTCTE".
std::vector<std::string> Nomes(const std::vector<TComponentRegistration>& aRegistros)
{
    std::vector<std::string> nomes;
    for (const TComponentRegistration& registro : aRegistros)
        nomes.push_back(registro.ClassName + "/" + registro.BitmapName);
    return nomes;
}

// Reads aTamanho bytes from aPos as a little-endian unsigned number. It walks from the last byte
// down, so each shift moves the later bytes up: bytes 0x18 0x00 0x00 0x00 give 24. The caller
// keeps aPos + aTamanho within the string.
uint32_t Le(const std::string& aBytes, size_t aPos, int aTamanho)
{
    uint32_t valor = 0;
    for (int i = aTamanho - 1; i >= 0; --i)
        valor = (valor << 8) | static_cast<uint8_t>(aBytes[aPos + static_cast<size_t>(i)]);
    return valor;
}

class RegistryTest : public ::testing::Test {
protected:
    // The startup folder is set before Register runs and cleared in TearDown, so each test starts
    // from the library's own registration against a fresh temporary folder.
    void SetUp() override
    {
        SetStartupFolder(temp.Path());
        qvtCTeReg::Register(registro);
    }
    void TearDown() override { SetStartupFolder(""); }

    test::TempFolder temp;
    // Each test builds its own registry, so registrations made in one test never reach another.
    TDesignRegistry registro;
};

TEST_F(RegistryTest, ThePageHoldsTheComponentsInRegistrationOrder)
{
    // Register puts both library components on a single page, in registration order.
    EXPECT_EQ(registro.Pages(), (std::vector<std::string> {"Zelto CTe"}));
    EXPECT_EQ(Nomes(registro.PageComponents("Zelto CTe")),
              (std::vector<std::string> {"TqvtCTe/TQVTCTE", "TqvtCTeDataSet/TQVTCTEDATASET"}));
    // Another unit's Register puts its component on the same page, after them.
    registro.RegisterComponents(kPaginaPaletaCTe,
                                {{"TOutroComponente", [](TComponent* o) -> TComponent* { return new TOutroComponente(o); }}});
    // kPaginaPaletaCTe names the same page as "Zelto CTe", so the page count stays at one and the
    // new class follows the library's two.
    EXPECT_EQ(Nomes(registro.PageComponents("Zelto CTe")),
              (std::vector<std::string> {"TqvtCTe/TQVTCTE", "TqvtCTeDataSet/TQVTCTEDATASET",
                                         "TOutroComponente/TOUTROCOMPONENTE"}));
    EXPECT_EQ(registro.Pages().size(), 1u);
    // An unknown page yields an empty list, not an error.
    EXPECT_TRUE(registro.PageComponents("Outra").empty());
}

TEST_F(RegistryTest, RegisteredClassesAreMadeWithTheirOwner)
{
    TComponent dono(nullptr);
    TComponent* cte = registro.CreateComponent("TqvtCTe", &dono);
    ASSERT_NE(dynamic_cast<TqvtCTe*>(cte), nullptr);
    EXPECT_EQ(cte->Owner(), &dono);
    // Class lookup ignores case, so "tqvtctedataset" finds TqvtCTeDataSet. Both created components
    // take dono as owner, hence the count of 2.
    EXPECT_NE(dynamic_cast<TqvtCTeDataSet*>(registro.CreateComponent("tqvtctedataset", &dono)), nullptr);
    EXPECT_EQ(dono.ComponentCount(), 2);
    EXPECT_THROW(registro.CreateComponent("TqvtNada", &dono), EComponentError);
}

TEST_F(RegistryTest, AClassIsRegisteredOnceAndAFailedRegistrationAddsNothing)
{
    const auto fabrica = [](TComponent* o) -> TComponent* { return new TOutroComponente(o); };
    // "tqvtcte" clashes with the registered TqvtCTe without regard to case. The whole call is
    // refused: TOutroComponente, listed first, is not kept, and no "Outra" page appears.
    EXPECT_THROW(registro.RegisterComponents("Outra", {{"TOutroComponente", fabrica}, {"tqvtcte", fabrica}}),
                 EComponentError);
    EXPECT_EQ(registro.FindComponentClass("TOutroComponente"), nullptr);
    EXPECT_EQ(registro.Pages().size(), 1u);
    // An empty page name and a null factory are each refused as well.
    EXPECT_THROW(registro.RegisterComponents("", {{"TOutroComponente", fabrica}}), EComponentError);
    EXPECT_THROW(registro.RegisterComponents("Outra", {{"TOutroComponente", nullptr}}), EComponentError);
}

TEST_F(RegistryTest, TheStateEditorOffersThe27CodesSortedByTheDesigner)
{
    ASSERT_EQ(registro.PropertyEditors().size(), 1u);
    EXPECT_EQ(registro.PropertyEditors()[0].PropertyType, "string");
    EXPECT_EQ(registro.PropertyEditors()[0].ComponentClass, "TqvtCTe");
    EXPECT_EQ(registro.PropertyEditors()[0].PropertyName, "UF");

    TqvtCTe cte;
    // The property name matches without regard to case ("uf"). A property with no editor, such as
    // Ambiente, gives nullptr.
    const auto editor = registro.CreatePropertyEditor("TqvtCTe", "uf", {&cte});
    ASSERT_NE(editor, nullptr);
    // paValueList with paSortedList asks the designer for a drop-down that it sorts itself.
    EXPECT_EQ(editor->GetAttributes(), static_cast<TPropertyAttributes>(paValueList | paSortedList));

    std::vector<std::string> naOrdem;
    // GetValues yields the codes in the editor's own order, not alphabetically: AP comes before
    // AM.
    editor->GetValues([&](const std::string& uf) { naOrdem.push_back(uf); });
    const std::vector<std::string> nomesDosEstados = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                                                      "MA", "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI",
                                                      "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};
    EXPECT_EQ(naOrdem, nomesDosEstados);

    // DropDownValues does the designer's sort, so the 27 codes run from AC to TO.
    const std::vector<std::string> lista = TDesignRegistry::DropDownValues(*editor);
    ASSERT_EQ(lista.size(), 27u);
    EXPECT_TRUE(std::is_sorted(lista.begin(), lista.end()));
    EXPECT_EQ(lista.front(), "AC");
    EXPECT_EQ(lista.back(), "TO");
    EXPECT_EQ(registro.CreatePropertyEditor("TqvtCTe", "Ambiente", {&cte}), nullptr);
}

TEST_F(RegistryTest, TheEditorReadsAndWritesTheComponentsOwnUF)
{
    TqvtCTe cte;
    cte.SetUF("PR");
    const auto editor = registro.CreatePropertyEditor("TqvtCTe", "UF", {&cte});
    // The editor reads and writes the component it was given.
    EXPECT_EQ(editor->GetValue(), "PR");
    editor->SetValue("SP");
    EXPECT_EQ(cte.UF(), "SP");
    EXPECT_EQ(cte.ObterCodigoUF(cte.UF()), 35);

    // A value typed by hand reaches the component's setter, which judges it.
    try {
        // The component's setter rejects XX with a message naming the value, and UF keeps SP.
        editor->SetValue("XX");
        FAIL() << "XX accepted";
    } catch (const EqvtCTeException& e) {
        EXPECT_EQ(e.Message(), "Valor inválido para Local: XX");
    }
    EXPECT_EQ(cte.UF(), "SP");

    TOutroComponente outro(nullptr);
    // The component is cast only when the editor is used. Another class throws EInvalidCast and an
    // empty list throws EListError, both at GetValue.
    EXPECT_THROW(registro.CreatePropertyEditor("TqvtCTe", "UF", {&outro})->GetValue(), EInvalidCast);
    EXPECT_THROW(registro.CreatePropertyEditor("TqvtCTe", "UF", {})->GetValue(), EListError);
}

TEST_F(RegistryTest, EachComponentHasA24By24PaletteBitmap)
{
    for (const TComponentRegistration& componente : registro.PageComponents(kPaginaPaletaCTe)) {
        const std::string bmp = PaletteBitmap(componente.BitmapName);
        // The size is 54 header bytes plus 24×24 pixels of 3 bytes. Each row is 72 bytes, a
        // multiple of 4, so there is no padding: 1782 bytes in all.
        ASSERT_EQ(bmp.size(), 54u + 24u * 24u * 3u) << componente.BitmapName;
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        EXPECT_EQ(Le(bmp, 2, 4), bmp.size());
        EXPECT_EQ(Le(bmp, 18, 4), 24u); // width
        EXPECT_EQ(Le(bmp, 22, 4), 24u); // height
        EXPECT_EQ(Le(bmp, 28, 2), 24u); // bits a pixel
        // The lower-left pixel, the first stored, gives the transparent colour.
        EXPECT_EQ(bmp.substr(54, 3), std::string("\xFF\x00\xFF", 3));
    }
    // An unknown bitmap name gives an empty string.
    EXPECT_EQ(PaletteBitmap("TQVTNADA"), "");
}

} // namespace
} // namespace qvt
