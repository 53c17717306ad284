#pragma once
// CT-e documents for signing tests and benchmarks, made from the signed
// fixture: its signature taken off, its number and key changed per copy.

#include <string>

namespace qvt::test {

/// The fixture's CTe element without its Signature and without an XML declaration.
std::string UnsignedCte();
/// UnsignedCte() renumbered: nCT = 2463 + index, with the access key (Id) and
/// its check digit to match.
std::string UnsignedCte(int index);
/// An enviCTe 3.00 batch of count CT-e (indexes 0..count-1), with an XML declaration.
std::string UnsignedBatch(int count);
/// The Id of UnsignedCte(index): "CTe" + 44 digits.
std::string CteId(int index);

} // namespace qvt::test
