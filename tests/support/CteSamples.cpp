/*
 * Builds unsigned CT-e text from the signed fixture. The signature and the XML declaration are cut
 * once and the result is cached. Each indexed copy then gets a new nCT, access key and check digit
 * by exact text replacement, and UnsignedBatch joins copies 0..count-1 inside one enviCTe.
 */
#include "support/CteSamples.h"

#include <stdexcept>

#include "support/TempFolder.h"

namespace qvt::test {

namespace {

const char* const kFixture = "fixtures/cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml";
const char* const kFixtureKey = "41171099999999999999570020000024631000000108";

// Throws rather than leaving the text unchanged, so a fixture that loses an expected fragment
// fails loudly instead of yielding a copy with a stale number or key.
void ReplaceOnce(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("CteSamples: fixture lacks " + from);
    text.replace(at, from.size(), to);
}

// Modulus 11 with weights 2..9 from the right, as the access key uses it.
char CheckDigit(const std::string& digits)
{
    int sum = 0, weight = 2;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += (*it - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    // A remainder of 0 or 1 gives the digit 0; any other remainder r gives 11 - r, so a remainder
    // of 5 gives 6.
    const int rest = sum % 11;
    return static_cast<char>('0' + (rest < 2 ? 0 : 11 - rest));
}

std::string KeyFor(int index)
{
    std::string key = kFixtureKey;
    std::string number = std::to_string(2463 + index);
    // Left-pads to nine digits: index 0 gives 2463, which becomes "000002463".
    number.insert(0, 9 - number.size(), '0');
    key.replace(25, 9, number); // cUF 2, AAMM 4, CNPJ 14, mod 2, serie 3, then nCT 9
    key[43] = CheckDigit(key.substr(0, 43));
    return key;
}

} // namespace

std::string UnsignedCte()
{
    static const std::string cte = [] {
        std::string text = ReadAll(SharedDir() + kFixture);
        const std::size_t start = text.find("<Signature");
        const std::size_t end = text.find("</Signature>");
        if (start == std::string::npos || end == std::string::npos)
            throw std::runtime_error("CteSamples: fixture is not signed");
        // 12 is the length of "</Signature>", so the closing tag is erased along with the element.
        text.erase(start, end + 12 - start);
        text.erase(0, text.find("<CTe"));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }();
    return cte;
}

std::string CteId(int index) { return "CTe" + KeyFor(index); }

std::string UnsignedCte(int index)
{
    std::string text = UnsignedCte();
    const std::string key = KeyFor(index);
    ReplaceOnce(text, std::string("Id=\"CTe") + kFixtureKey + "\"", "Id=\"CTe" + key + "\"");
    ReplaceOnce(text, "<nCT>2463</nCT>", "<nCT>" + std::to_string(2463 + index) + "</nCT>");
    // The new cDV is the last digit of the recomputed key, so it stays equal to the check digit
    // inside the new Id.
    ReplaceOnce(text, "<cDV>8</cDV>", std::string("<cDV>") + key[43] + "</cDV>");
    return text;
}

std::string UnsignedBatch(int count)
{
    std::string batch = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                        "<enviCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><idLote>1</idLote>";
    for (int i = 0; i < count; ++i)
        batch += UnsignedCte(i);
    return batch + "</enviCTe>";
}

} // namespace qvt::test
