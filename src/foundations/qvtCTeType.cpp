/*
 * Replacing the whole list text splits it through the base list, then calls any bound handler.
 */
#include "foundations/qvtCTeType.h"

namespace qvt {

void TqvtCertStringCTe::SetText(const std::string& text)
{
    TStringList::SetText(text);
    // Fired after the split, so a handler that reads the list sees the new lines.
    DoOnSetText(text);
}

void TqvtCertStringCTe::DoOnSetText(const std::string& aText)
{
    if (fOnSetText_)
        fOnSetText_(aText);
}

} // namespace qvt
