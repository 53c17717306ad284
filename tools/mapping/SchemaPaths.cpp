#include "SchemaPaths.h"

namespace qvt::tools {
namespace {

void AppendPaths(const TqvtCTeCustomXsdDataset& tree, const TQvtXSDClientDataSetCTe& dataSet,
                 std::vector<std::string>& paths)
{
    for (const TQvtXSDClientDataSetCTe::XsdFieldInfo& info : dataSet.XsdFields()) {
        if (info.isHandle || !info.xsd)
            continue;
        const std::string path = info.xsd->GetXPathText();
        paths.push_back(path);
        if (!info.isLink)
            continue;
        // The link stands where the repeatable element's rows are written:
        // its own fields follow here, not where the dataset list puts them.
        if (const TQvtXSDClientDataSetCTe* detail = tree.GetDataSetByXPath(path))
            AppendPaths(tree, *detail, paths);
    }
}

} // namespace

std::vector<std::string> OrderedPaths(const TqvtCTeCustomXsdDataset& tree)
{
    std::vector<std::string> paths;
    if (tree.DsPrincipal())
        AppendPaths(tree, *tree.DsPrincipal(), paths);
    return paths;
}

} // namespace qvt::tools
