/*
 * Keeps an ordered list of field definitions. Add rejects an empty name, or one already present
 * with ASCII case ignored, before appending, so a failed Add leaves the list unchanged. Name
 * lookups scan the list in order with SameText.
 */
#include "platform/db/FieldDefs.h"

#include "platform/db/DBException.h"
#include "platform/db/TextUtils.h"
#include "platform/rtl/Utf8.h"

namespace qvt {

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required)
{
    if (name.empty())
        throw EDatabaseError("Field name missing");
    if (IndexOf(name) >= 0)
        throw EDatabaseError("Duplicate field name '" + name + "'");
    defs_.push_back(TFieldDef{name, dataType, size, required});
    // The returned reference points into the vector, so a later Add may reallocate it and leave
    // the reference dangling.
    return defs_.back();
}

const TFieldDef& TFieldDefs::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EDatabaseError("List index out of bounds (" + std::to_string(index) + ")");
    return defs_[static_cast<size_t>(index)];
}

int TFieldDefs::IndexOf(const std::string& name) const
{
    for (int i = 0; i < Count(); ++i)
        if (SameText(defs_[static_cast<size_t>(i)].Name, name))
            return i;
    return -1;
}

} // namespace qvt
