/*
 * Parses the named-field table into NamedField records: per non-comment line, the first column is
 * the name, the second the key and the rest the versions, with the number taken from the name's
 * trailing digits. Load rejects short lines and repeated keys, and FindByKey searches the loaded
 * list linearly.
 */
#include "NamedFields.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace qvt::tools {
namespace {

int NumberOf(const std::string& name)
{
    // "CNPJ_12" gives 12; no "_", "x_" or "x_1a" give 0.
    const size_t underscore = name.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == name.size())
        return 0;
    const std::string digits = name.substr(underscore + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(digits);
}

} // namespace

NamedFieldTable NamedFieldTable::Load(const std::string& fileName)
{
    std::ifstream in(fileName);
    if (!in)
        throw std::runtime_error("cannot read " + fileName);
    NamedFieldTable table;
    std::set<std::string> keys;
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        std::istringstream columns(line);
        NamedField field;
        // A blank line fails the first read and is skipped like a "#" line.
        if (!(columns >> field.name) || field.name[0] == '#')
            continue;
        for (std::string version; columns >> version;)
            field.versions.push_back(version);
        // versions still holds the key here, so two means a key plus one version.
        if (field.versions.size() < 2)
            throw std::runtime_error(fileName + ":" + std::to_string(lineNumber) + ": name, key and versions expected");
        field.key = field.versions.front();
        field.versions.erase(field.versions.begin());
        field.number = NumberOf(field.name);
        // Keys must be unique; names may repeat.
        if (!keys.insert(field.key).second)
            throw std::runtime_error(fileName + ":" + std::to_string(lineNumber) + ": key given twice");
        table.fields_.push_back(field);
    }
    return table;
}

const NamedField* NamedFieldTable::FindByKey(const std::string& key) const
{
    for (const NamedField& field : fields_)
        if (field.key == key)
            return &field;
    return nullptr;
}

} // namespace qvt::tools
