/*
 * Lets a form designer offer the CT-e component and its data-entry component. Register adds both
 * to one palette page through factory lambdas, then attaches TqvtUFProperty as the drop-down
 * editor of TqvtCTe's UF. The editor fills its list once, at construction, from each UFS_CODIGOS
 * entry. It reads and writes the UF through the first selected component. PaletteBitmap finds a
 * glyph by name in kGlifos and builds a fresh 24 x 24 BMP from its letter rows on each call, with
 * Cor mapping each letter to a colour.
 */
#include "design/qvtCTeReg.h"

#include "dataentry/qvtCTeDataSet.h"
#include "foundations/qvtCTeUtils.h"
#include "service/qvtCTe.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace qvt {

// --- TqvtUFProperty ---------------------------------------------------------------------

TqvtUFProperty::TqvtUFProperty(std::vector<TComponent*> aSelection)
    : TPropertyEditor(std::move(aSelection)), FUFList_(std::make_unique<TStringList>())
{
    CarregarUFs();
}

TqvtUFProperty::~TqvtUFProperty() = default;

// The codes of the state table, in its order (that of the state names).
void TqvtUFProperty::CarregarUFs()
{
    // Each code is the text before the entry's first '='. An entry without '=' is added whole,
    // because find returns npos and substr then takes the rest of the string.
    for (const std::string& linha : UFS_CODIGOS)
        FUFList_->Add(linha.substr(0, linha.find('=')));
}

TqvtCTe& TqvtUFProperty::ComponenteCTe() const
{
    // Only the first selected component is used. A null component or one that is not a TqvtCTe
    // makes dynamic_cast return null, so this raises EInvalidCast instead of binding a reference
    // to null.
    auto* cte = dynamic_cast<TqvtCTe*>(GetComponent(0));
    if (!cte)
        throw EInvalidCast("Invalid class typecast");
    return *cte;
}

std::string TqvtUFProperty::GetValue() const { return ComponenteCTe().UF(); }

void TqvtUFProperty::GetValues(const std::function<void(const std::string&)>& Proc) const
{
    for (const std::string& uf : *FUFList_)
        Proc(uf);
}

void TqvtUFProperty::SetValue(const std::string& Value) { ComponenteCTe().SetUF(Value); }

// --- registration ---------------------------------------------------------------------------

void qvtCTeReg::Register(TDesignRegistry& aRegistry)
{
    // The designer calls each factory with the new component's owner. The two entries go in the
    // order listed.
    aRegistry.RegisterComponents(kPaginaPaletaCTe,
                                 {{"TqvtCTe", [](TComponent* aOwner) -> TComponent* { return new TqvtCTe(aOwner); }},
                                  {"TqvtCTeDataSet",
                                   [](TComponent* aOwner) -> TComponent* { return new TqvtCTeDataSet(aOwner); }}});
    // The factory moves the designer's selection into the editor, whose constructor loads the
    // state list at once.
    aRegistry.RegisterPropertyEditor("string", "TqvtCTe", "UF", [](std::vector<TComponent*> aSelection) {
        return std::unique_ptr<TPropertyEditor>(std::make_unique<TqvtUFProperty>(std::move(aSelection)));
    });
}

// --- palette bitmaps ------------------------------------------------------------------------

namespace {

// Width and height of every glyph in pixels; Bitmap checks each text row against it.
constexpr int kLado = 24;

/// One palette glyph: 24 rows of 24 colour letters, top row first.
struct TGlifo {
    const char* nome;
    std::array<const char*, kLado> linhas;
};

/// The colours of the glyphs' letters, as blue, green, red.
std::array<uint8_t, 3> Cor(char aLetra)
{
    // Returns bytes in BMP pixel order: blue, green, red. An unknown letter throws logic_error, so
    // a mistyped glyph fails when its bitmap is built instead of drawing a wrong colour.
    switch (aLetra) {
    case 'k': return {0x20, 0x20, 0x20};
    case 'b': return {0xC0, 0x60, 0x10};
    case 'y': return {0x20, 0xC0, 0xF0};
    case 'w': return {0xFF, 0xFF, 0xFF};
    case 'g': return {0x40, 0xA0, 0x40};
    case '.': return {0xFF, 0x00, 0xFF}; // transparent (the lower-left pixel's colour)
    default: throw std::logic_error(std::string("palette glyph colour unknown: ") + aLetra);
    }
}

// A truck for the CT-e component, a table for its data entry.
const std::array<TGlifo, 2> kGlifos = {{
    {"TQVTCTE",
     {"........................", "........................", "........................",
      "........................", "kkkkkkkkkkkkkk..........", "kbbbbbbbbbbbbk..........",
      "kbwwwbbbbbbbbk.kkkkk....", "kbwbbbbbbbbbbkkyyyyyk...", "kbwbbbwwwbwbbkyykkkyyk..",
      "kbwbbbbwbbwbbkyykwwkyyk.", "kbwbbbbwbbwbbkyykwwkyyyk", "kbwwwbbwbbbwbkyykkkkyyyk",
      "kbbbbbbbbbbbbkyyyyyyyyyk", "kbbbbbbbbbbbbkyyyyyyyyyk", "kkkkkkkkkkkkkkkkkkkkkkkk",
      "kkkkkkkkkkkkkkkkkkkkkkkk", "...kkk............kkk...", "..kwwwk..........kwwwk..",
      "..kwkwk..........kwkwk..", "..kwwwk..........kwwwk..", "...kkk............kkk...",
      "........................", "........................", "........................"}},
    {"TQVTCTEDATASET",
     {"........................", "........................", "..kkkkkkkkkkkkkkkkkkkk..",
      "..kbbbbbbbbbbbbbbbbbbk..", "..kbbbbbbbbbbbbbbbbbbk..", "..kkkkkkkkkkkkkkkkkkkk..",
      "..kwwwwwkwwwwwkwwwwwwk..", "..kwwwwwkwwwwwkwwwwwwk..", "..kkkkkkkkkkkkkkkkkkkk..",
      "..kwwwwwkwwwwwkwwwwwwk..", "..kwwwwwkwwwwwkwwwwwwk..", "..kkkkkkkkkkkkkkkkkkkk..",
      "..kwwwwwkwwwwwkwwwwwwk..", "..kwwwwwkwwwwwkwwwwwwk..", "..kkkkkkkkkkkkkkkkkkkk..",
      "..kwwwwwkwwwwwkgggggwk..", "..kwwwwwkwwwwwkgggggwk..", "..kkkkkkkkkkkkkkkkkkkk..",
      "........................", "........................", "........................",
      "........................", "........................", "........................"}},
}};

// Appends aValor little-endian in aTamanho bytes, lowest byte first. For example, 1782 with size 4
// gives F6 06 00 00.
void Acrescentar(std::string& aBytes, uint32_t aValor, int aTamanho)
{
    for (int i = 0; i < aTamanho; ++i)
        aBytes += static_cast<char>((aValor >> (8 * i)) & 0xFF);
}

/// A BMP file (BITMAPFILEHEADER, BITMAPINFOHEADER, rows bottom-up, 24 bits a pixel).
std::string Bitmap(const TGlifo& aGlifo)
{
    // The 14-byte file header plus the 40-byte info header. At 72 bytes a row and 24 rows, the
    // image is 1728 bytes and the whole file is 1782.
    constexpr uint32_t kCabecalhos = 14 + 40;
    constexpr uint32_t kBytesLinha = kLado * 3; // already a multiple of 4
    constexpr uint32_t kImagem = kBytesLinha * kLado;
    std::string bytes = "BM";
    Acrescentar(bytes, kCabecalhos + kImagem, 4);
    Acrescentar(bytes, 0, 4);
    Acrescentar(bytes, kCabecalhos, 4);
    Acrescentar(bytes, 40, 4);
    Acrescentar(bytes, kLado, 4);
    Acrescentar(bytes, kLado, 4);
    Acrescentar(bytes, 1, 2);  // planes
    Acrescentar(bytes, 24, 2); // bits a pixel
    Acrescentar(bytes, 0, 4);  // no compression
    Acrescentar(bytes, kImagem, 4);
    Acrescentar(bytes, 2835, 4); // 72 dpi
    Acrescentar(bytes, 2835, 4);
    // No colour table: a 24-bit image declares zero used and zero important palette colours.
    Acrescentar(bytes, 0, 4);
    Acrescentar(bytes, 0, 4);
    // The height written above is positive, so BMP rows run bottom-up. The glyph's last text row
    // is therefore written first.
    for (int linha = kLado - 1; linha >= 0; --linha) {
        const std::string texto = aGlifo.linhas[static_cast<size_t>(linha)];
        // A row of another width would shift every later pixel and break the size already written
        // in the header, so it is rejected.
        if (texto.size() != kLado)
            throw std::logic_error(std::string("palette glyph row of another width: ") + aGlifo.nome);
        for (const char letra : texto)
            for (const uint8_t canal : Cor(letra))
                bytes += static_cast<char>(canal);
    }
    return bytes;
}

} // namespace

std::string PaletteBitmap(const std::string& aBitmapName)
{
    for (const TGlifo& glifo : kGlifos)
        if (aBitmapName == glifo.nome)
            return Bitmap(glifo);
    // Names are compared exactly, so a name in other letter case finds no glyph.
    return "";
}

} // namespace qvt
