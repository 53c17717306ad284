#pragma once
// The table of the field names that the components look up by name, read
// from NamedFields.txt: one line per field, blank-separated columns
//   name  key  versions...
// where the key is the element path below the CT-e's root ("infCte/emit/CNPJ"),
// from a modal's root ("rodo/occ/..."), or from a wrapper's root
// ("enviCTe/idLote"), and the versions are the layouts whose trees must hold
// it ("*" for all). "#" starts a comment line.

#include <string>
#include <vector>

namespace qvt::tools {

struct NamedField {
    std::string name;
    std::string key;
    std::vector<std::string> versions;
    int number = 0; ///< the digits after the name's last "_", 0 when none
};

class NamedFieldTable {
public:
    /// Reads the table; raises std::runtime_error on a malformed line or a
    /// key given twice. A name may stand on several lines: an element that a
    /// layout moved keeps its name at its new place.
    static NamedFieldTable Load(const std::string& fileName);

    const std::vector<NamedField>& Fields() const { return fields_; }
    /// The field fixed for that key, or null.
    const NamedField* FindByKey(const std::string& key) const;

private:
    std::vector<NamedField> fields_;
};

} // namespace qvt::tools
