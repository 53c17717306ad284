#pragma once
// Field definitions: the structure a client dataset is created with when the
// caller has not added fields of its own (and the structure read back from
// those fields when it has).

#include "platform/db/Field.h"

#include <string>
#include <vector>

namespace qvt {

/// One column: name, type, declared size (informational) and whether a
/// value is required when a row is posted.
struct TFieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    bool Required = false;
};

class TFieldDefs {
public:
    /// Appends a definition; raises EDatabaseError for an empty or repeated
    /// name (ASCII case ignored).
    TFieldDef& Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
    int Count() const { return static_cast<int>(defs_.size()); }
    /// The definition at `index`; raises EDatabaseError out of range.
    const TFieldDef& Items(int index) const;
    /// Position of the definition of that name (ASCII case ignored), or -1.
    int IndexOf(const std::string& name) const;
    void Clear() { defs_.clear(); }

private:
    std::vector<TFieldDef> defs_;
};

} // namespace qvt
