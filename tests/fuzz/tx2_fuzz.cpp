// TX2 text, as hosts hand it in, into the data-entry component and out as the
// enviCTe batch (LoteCTe), for every layout the component takes.
//
// The layout comes from the text: a header line "versao=<layout>", else the
// first "versao_2=<layout>" field, else "3.00". Building the datasets of a
// layout takes far longer than reading a TX2 text, so one component per
// layout is built once and emptied before each input; a component left in a
// state that emptying does not undo is built again.
//
// Promise checked: a batch that LoteCTe returns is well-formed XML.

#include "FuzzSupport.h"

#include "dataentry/CTeDataSetTestHelpers.h"
#include "dataentry/qvtCTeDataSet.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"

#include <filesystem>
#include <map>
#include <memory>

namespace {

using qvt::fuzz::Expect;
using qvt::fuzz::Require;

struct Layout {
    std::unique_ptr<qvt::TqvtCTeDataSet> component;
};

std::map<std::string, Layout>& Layouts()
{
    static std::map<std::string, Layout> layouts;
    return layouts;
}

// The mapping file of every layout, laid out once in the private folder.
void InstallMappings()
{
    for (const std::string& versao : qvt::VERSOES_SUPORTADAS) {
        qvt::fuzz::MappingFile(versao);
        Layouts()[versao];
    }
    qvt::fuzz::KeepFolderAsItIs();
}

// A component of the layout with no data in it.
qvt::TqvtCTeDataSet& EmptyComponent(const std::string& versao)
{
    Layout& layout = Layouts().at(versao);
    if (layout.component && layout.component->State() == qvt::cteBrowse) {
        try {
            layout.component->EmptyDataSets();
            return *layout.component;
        } catch (const qvt::Exception&) {
        }
    }
    layout.component = qvt::test::MakeDataSet(qvt::fuzz::MappingFile(versao), versao);
    return *layout.component;
}

bool Supported(const std::string& versao)
{
    for (const std::string& known : qvt::VERSOES_SUPORTADAS)
        if (known == versao)
            return true;
    return false;
}

std::string LayoutOf(const std::string& tx2)
{
    qvt::TStringList lines;
    lines.SetText(tx2);
    std::string fromField;
    for (const std::string& raw : lines) {
        const std::string line = qvt::Trim(raw);
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = qvt::LowerCase(qvt::Trim(line.substr(0, eq)));
        const std::string value = qvt::Trim(line.substr(eq + 1));
        if (name == "versao" && Supported(value))
            return value;
        if (name == "versao_2" && fromField.empty() && Supported(value))
            fromField = value;
    }
    return fromField.empty() ? "3.00" : fromField;
}

void Browse(qvt::TqvtCTeDataSet& component)
{
    Expect([&] {
        const int count = component.Count();
        component.First();
        for (int i = 0; i < count && !component.Eof(); ++i)
            component.Next();
        component.Last();
        component.Prior();
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InstallMappings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string tx2 = qvt::fuzz::Text(data, size);
    qvt::TqvtCTeDataSet& component = EmptyComponent(LayoutOf(tx2));
    Expect([&] { component.LoadFromTX2Content(tx2); });
    if (component.State() != qvt::cteBrowse)
        Expect([&] { component.Cancelar(); });
    Browse(component);
    Expect([&] {
        const std::string batch = component.LoteCTe();
        qvt::XmlDocument document;
        Require(document.LoadXML(batch), "LoteCTe returned text that is not well-formed XML");
    });
    qvt::fuzz::CleanFolder();
    return 0;
}
