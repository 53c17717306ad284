/*
 * Implements the XML helpers of the components. TqvtCustomXML owns or shares one XmlDocument and
 * applies the same loading settings to it. TqvtXPath runs XPath queries on it and keeps the last
 * selection. TqvtSchemaValidator checks it either against the schemas added to its cache or, when
 * none were added, against the schemas the document names, looked up in the schema folder. The
 * free functions test text for well-formedness and strip or restore line layout, and ReformatXml
 * chains them.
 */
#include "foundations/qvtCTeXMLUtils.h"

#include "foundations/qvtCTeException.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlSchemaCollection.h"

#include <algorithm>
#include <string_view>

namespace qvt {

namespace {

// Calls `visit` with each line as a string list's text gives them: split at
// CR LF, CR or LF, and a final line break ends the last line rather than
// starting an empty one. Each line comes trimmed as Trim trims.
template <typename Visit>
void ForEachTrimmedLine(std::string_view text, Visit visit)
{
    // Every byte up to and including space counts as blank, so control characters are trimmed too.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        // For "a\r\nb", end is 1 and next is 3, so CR LF is consumed as one break. For "a\n" the
        // loop stops after "a" because start reaches the size, so no empty trailing line is
        // visited.
        const size_t next = end == std::string_view::npos ? text.size()
                                                          : end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (end == std::string_view::npos)
            end = text.size();
        size_t first = start;
        while (first < end && blank(text[first]))
            ++first;
        while (end > first && blank(text[end - 1]))
            --end;
        // A blank line is still visited, as an empty view.
        visit(text.substr(first, end - first));
        start = next;
    }
}

} // namespace

// --- TqvtCustomXML -------------------------------------------------------------

TqvtCustomXML::TqvtCustomXML(TComponent* aOwner) : TqvtCustomXML(aOwner, nullptr) {}

// Without a document the object gets a fresh one; a given document is shared, so the settings
// below change it for every holder.
TqvtCustomXML::TqvtCustomXML(TComponent* aOwner, std::shared_ptr<XmlDocument> aXMLDocument)
    : TComponent(aOwner), fXML_(aXMLDocument ? std::move(aXMLDocument) : std::make_shared<XmlDocument>())
{
    ApplyLoadingSettings();
}

TqvtCustomXML::~TqvtCustomXML() = default;

void TqvtCustomXML::ApplyLoadingSettings()
{
    fXML_->SetAsync(false);
    fXML_->SetValidateOnParse(false);
    fXML_->SetResolveExternals(true);
}

std::string TqvtCustomXML::GetXml() const
{
    return fXML_->Xml();
}

void TqvtCustomXML::SetXMl(const std::string& text)
{
    fXML_->LoadXMLOrThrow(text);
}

void TqvtCustomXML::AddNameSpace(const std::string& aNS)
{
    fXML_->SetProperty("SelectionNamespaces", aNS);
}

// --- TqvtXPath -----------------------------------------------------------------

TqvtXPath::TqvtXPath(TComponent* aOwner) : TqvtCustomXML(aOwner)
{
    XMLDocument().SetProperty("SelectionLanguage", "XPath");
}

XmlNode TqvtXPath::GetNode() const
{
    // This is the last top-level node of the document, which follows any prolog nodes.
    return XMLDocument().LastChild();
}

bool TqvtXPath::SelectSingleNode(const std::string& aXPath)
{
    // The previous selection is replaced even when nothing matches, leaving an empty node.
    FSelectedNode_ = XMLDocument().SelectSingleNode(aXPath);
    return static_cast<bool>(FSelectedNode_);
}

bool TqvtXPath::SelectNodes(const std::string& aXPath)
{
    FSelectedNodes_ = XMLDocument().SelectNodes(aXPath);
    return !FSelectedNodes_.Empty();
}

// --- TqvtSchemaValidator ---------------------------------------------------------

TqvtSchemaValidator::TqvtSchemaValidator(TComponent* aOwner) : TqvtSchemaValidator(aOwner, nullptr) {}

TqvtSchemaValidator::TqvtSchemaValidator(TComponent* aOwner, std::shared_ptr<XmlDocument> aXMLDocument)
    : TqvtCustomXML(aOwner, std::move(aXMLDocument)), fSchemaCache_(std::make_unique<XmlSchemaCollection>())
{
    XMLDocument().SetProperty("MultipleErrorMessages", "true");
}

TqvtSchemaValidator::~TqvtSchemaValidator() = default;

void TqvtSchemaValidator::RaiseInvalidSchemaFolder(const std::string& message) const
{
    throw EqvtCTeException(message);
}

void TqvtSchemaValidator::SetSchemaFolder(const std::string& folder)
{
    const std::string resolved = MapPath(folder);
    // The folder is reported as the caller gave it, not as it was mapped.
    if (resolved.empty() || !DirectoryExists(resolved))
        RaiseInvalidSchemaFolder(Format("Invalid Schema Folder %s. Directory doesn´t exist.", {folder}));
    FSchemaFolder_ = ExcludeTrailingPathDelimiter(resolved);
}

void TqvtSchemaValidator::AddSchema(const std::string& aURI, const std::string& aFileName)
{
    fSchemaCache_->Add(aURI, MapPath(aFileName));
}

void TqvtSchemaValidator::CheckSchema()
{
    // Recomputed on each validation: the cache is used once any schema was added, otherwise the
    // document's own schema locations are used.
    useCache_ = fSchemaCache_->Length() > 0;
}

std::vector<std::string> TqvtSchemaValidator::GetAllErrors()
{
    std::vector<XmlValidationError> errors;
    if (useCache_) {
        errors = fSchemaCache_->Validate(XMLDocument());
    } else {
        // The schemas the document names, looked up in the schema folder. A
        // location that names no file there is the document's own fault, so
        // it is reported as a validation error, not as a broken validator.
        XmlSchemaCollection named;
        try {
            named.AddSchemaLocations(XMLDocument(), FSchemaFolder_);
        } catch (const EXmlSchemaError& e) {
            // The loading failure becomes the single reason returned.
            return {e.Message()};
        }
        errors = named.Validate(XMLDocument());
    }
    std::vector<std::string> reasons;
    for (const XmlValidationError& error : errors)
        reasons.push_back(error.path.empty() ? error.reason : error.reason + " Caminho: " + error.path);
    return reasons;
}

std::string TqvtSchemaValidator::Validate()
{
    CheckSchema();
    std::string all;
    // The reasons are joined with no separator.
    for (const std::string& reason : GetAllErrors())
        all += reason;
    return all;
}

void TqvtSchemaValidator::BuildErrorList(std::vector<std::string>* aSList)
{
    CheckSchema();
    const std::vector<std::string> reasons = GetAllErrors();
    // With a null list the errors are still computed, then dropped.
    if (aSList)
        aSList->insert(aSList->end(), reasons.begin(), reasons.end());
}

// --- Free functions --------------------------------------------------------------

bool IsValidXml(const std::string& s)
{
    XmlDocument document;
    document.SetAsync(false);
    document.SetValidateOnParse(false);
    return document.LoadXML(s);
}

void XmlFixBrTag(std::string& s)
{
    s = StringReplaceAll(s, "<br>", "\n");
}

std::string UnindentXml(const std::string& s)
{
    std::string out;
    out.reserve(s.size() + 16);
    ForEachTrimmedLine(s, [&](std::string_view line) {
        // A line that does not open with markup continues text, so a space keeps it apart from the
        // previous line. For example, "<a>\n  foo\n</a>" gives "<a>\r\n foo\r\n</a>\r\n".
        if (!line.empty() && line[0] != '<')
            out += ' ';
        out.append(line);
        out += "\r\n";
    });
    return out;
}

// UnindentXml without the line ends it adds, and without tabs: in one pass,
// since whole batches go through it.
std::string CompressXML(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    ForEachTrimmedLine(s, [&](std::string_view line) {
        if (!line.empty() && line[0] != '<')
            out += ' ';
        for (size_t from = 0; from < line.size();) {
            // When no tab is left, find gives npos, which min clamps to the line's end. For
            // example, "a\tb" appends "a" then "b".
            const size_t tab = std::min(line.find('\t', from), line.size());
            out.append(line.substr(from, tab - from));
            from = tab + 1;
        }
    });
    return out;
}

std::string ReformatXml(const std::string& s)
{
    // Each tag is put on its own line before "<br>" becomes a line break, so the second step does
    // not split those breaks.
    std::string text = StringReplaceAll(CompressXML(s), "><", ">\n<");
    XmlFixBrTag(text);
    // Text that does not parse is returned in its line-split form, unparsed.
    if (!IsValidXml(text))
        return text;
    TqvtXPath document;
    // Loading and serialising again lets the document produce the final layout.
    document.SetXMl(text);
    return document.GetXml();
}

} // namespace qvt
