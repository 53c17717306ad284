#include "dataentry/qvtCTeXsdXmlWriter.h"

#include "dataentry/qvtCTeXsdCustomDataset.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlEscape.h"
#include "platform/xml/XmlException.h"
#include "platform/xml/XmlNodeWalk.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qvt {

namespace {

std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> steps;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        steps.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return steps;
}

size_t StepCount(const std::string& path)
{
    return static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

bool IsAttributeStep(const std::string& step) { return !step.empty() && step[0] == '@'; }

// Text that XML can hold: well-formed UTF-8 of XML characters only.
bool IsXmlText(const std::string& text)
{
    // Plain ASCII text, by far the most common, needs no decoding.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x80 && (u >= 0x20 || u == 0x9 || u == 0xA || u == 0xD);
    });
    if (ascii)
        return true;
    if (!IsValidUtf8(text))
        return false;
    const std::vector<char32_t> codePoints = Utf8Decode(text);
    return std::all_of(codePoints.begin(), codePoints.end(), IsXmlChar);
}

const std::string kNoText;

[[noreturn]] void UnknownError() { throw EqvtXSDException("Erro desconhecido na geração do XML"); }

void SetRootAttributes(TqvtCTeCustomXsdDataset& tree, XmlNode element)
{
    const TStringList& attributes = tree.RootAttributes();
    for (int i = 0; i < attributes.Count(); ++i) {
        const std::string name = attributes.Names(i);
        if (!name.empty())
            element.SetAttribute(name, PlainTextValue(StringReplaceAll(attributes.ValueFromIndex(i), "\"", "")));
    }
}

} // namespace

// ===========================================================================
// What the writers of one tree keep: every path read once

// A location step read as XPath reads it: "p:name", "p:name[3]" (the n-th
// child element of that name in the namespace bound to the prefix, none
// without prefix) or "@attr".
struct XsdQuery {
    bool isAttribute = false;
    std::string name; // local name, or the attribute's name
    std::string ns;
    int position = 1;
    int nameId = -1; // name and namespace as a number (elements)
};

// One step of an element path, worked out once per path and tree.
struct XsdPathStep {
    std::string step;            // as the path writes it
    std::string queryPrefix;     // "default:", "ds:" or empty
    std::string ns;              // of an element made there
    std::string name;            // qualified name of an element made there
    std::string rootDeclaration; // "xmlns:p" the root declares for it (prefixed trees)
    XsdQuery query;              // of queryPrefix + step; position -1 when it
                                 // cannot be read (read again, and refused, where walked)
    int prefixId = 0;            // the path up to this step, as a number
    int madeNameId = -1;         // name and namespace of an element made there, as a number
};
using XsdPlan = std::vector<XsdPathStep>;

// How a field's path is walked from a record of its dataset.
struct XsdFieldPlan {
    enum class Kind {
        Principal,      // a path from the root, without positions
        BelowRecord,    // the record's steps, then the path below them
        IntoRecordStep, // a path that runs into the record's last step
    };
    const TQvtXSDClientDataSetCTe* dataSet = nullptr; // what it was worked out for
    std::string fieldXPath;
    Kind kind = Kind::Principal;
    const XsdPlan* plan = nullptr; // of the path with the dataset's steps plain
    size_t recordSteps = 0;        // BelowRecord: how many steps are the record's
    std::string below;             // IntoRecordStep: the field's path less the dataset's
};

class TqvtXsdWritePlans {
public:
    explicit TqvtXsdWritePlans(const TqvtCTeCustomXsdDataset& tree) : tree_(tree)
    {
        const TStringList& used = tree.UsedNamespaces();
        for (int i = 0; i < used.Count(); ++i) {
            std::string name = used.Names(i);
            const std::string value = StringReplaceAll(used.ValueFromIndex(i), "\"", "");
            if (name == "xmlns")
                name = "xmlns:default";
            if (name.rfind("xmlns:", 0) == 0)
                selectionNamespaces_[name.substr(6)] = value;
        }
    }

    XsdQuery ReadQuery(const std::string& step) const
    {
        XsdQuery query;
        if (IsAttributeStep(step)) {
            query.isAttribute = true;
            query.name = step.substr(1);
            return query;
        }
        std::string test = step;
        if (const size_t bracket = test.find('['); bracket != std::string::npos) {
            query.position = static_cast<int>(StrToInt(test.substr(bracket + 1, test.size() - bracket - 2)));
            test.erase(bracket);
        }
        if (const size_t colon = test.find(':'); colon != std::string::npos) {
            auto it = selectionNamespaces_.find(test.substr(0, colon));
            if (it == selectionNamespaces_.end())
                throw EXmlXPathError(Format("Reference to undeclared namespace prefix: '%s'.", {test.substr(0, colon)}));
            query.ns = it->second;
            test.erase(0, colon + 1);
        }
        query.name = std::move(test);
        query.nameId = NameId(query.name, query.ns);
        return query;
    }

    // A number for each element name and namespace met.
    int NameId(std::string_view localName, std::string_view ns) const
    {
        std::string key;
        key.reserve(localName.size() + ns.size() + 1);
        key.append(ns).append(1, '\n').append(localName);
        return nameIds_.emplace(std::move(key), static_cast<int>(nameIds_.size())).first->second;
    }

    // The query of `step` where the plan has `planned`: the plan's own,
    // unless the step is another or the plan could not read it (then read
    // into `read`).
    const XsdQuery& QueryOf(const std::string& step, const XsdPathStep& planned, XsdQuery& read) const
    {
        if (planned.query.position >= 0 && step == planned.step)
            return planned.query;
        read = ReadQuery(IsAttributeStep(step) ? step : planned.queryPrefix + step);
        return read;
    }

    const XsdPlan& PlanOf(const std::string& plainPath)
    {
        auto found = plans_.find(plainPath);
        if (found != plans_.end())
            return found->second;
        XsdPlan steps;
        std::string plainSoFar;
        for (const std::string& step : SplitPath(plainPath)) {
            plainSoFar = steps.empty() ? step : plainSoFar + "/" + step;
            XsdPathStep planned{step, {}, {}, step, {}, {}, PrefixId(plainSoFar)};
            if (!IsAttributeStep(step)) {
                planned.queryPrefix = tree_.GetXPathNodePrefix(plainSoFar, false);
                planned.ns = tree_.GetXPathNamespace(plainSoFar);
                if (tree_.UseNamespacePrefixes()) {
                    planned.name = tree_.GetXPathNodePrefix(plainSoFar, true) + step;
                    if (!planned.ns.empty())
                        planned.rootDeclaration = tree_.XmlSchemas().Items(0)->PrefixOfNamespace(planned.ns);
                }
            }
            if (!IsAttributeStep(step)) {
                const std::string& made = planned.name;
                planned.madeNameId = NameId(std::string_view(made).substr(made.find(':') + 1), planned.ns);
            }
            steps.push_back(std::move(planned));
        }
        // Queries are read last: an undeclared prefix fails only where it is walked.
        for (XsdPathStep& planned : steps) {
            try {
                planned.query = ReadQuery(planned.queryPrefix + planned.step);
            } catch (const Exception&) {
                planned.query.position = -1;
            }
        }
        return plans_.emplace(plainPath, std::move(steps)).first->second;
    }

    const XsdFieldPlan& FieldPlanOf(const TQvtXSDClientDataSetCTe& dataSet, const TField* field,
                                    const std::string& fieldXPath)
    {
        XsdFieldPlan& plan = fieldPlans_[field];
        if (plan.plan && plan.dataSet == &dataSet && plan.fieldXPath == fieldXPath)
            return plan;
        plan = XsdFieldPlan{&dataSet, fieldXPath, XsdFieldPlan::Kind::Principal, nullptr, 0, {}};
        const std::string& dataSetXPath = dataSet.XPath();
        if (dataSetXPath.empty()) {
            // The principal's paths have no positions: the plan is the path.
            plan.plan = &PlanOf(fieldXPath);
            return plan;
        }
        // The path below the record: the field's path less the dataset's.
        const std::string below = StringReplaceAll(fieldXPath, dataSetXPath, "");
        plan.plan = &PlanOf(dataSetXPath + below);
        if (!below.empty() && below[0] != '/') {
            plan.kind = XsdFieldPlan::Kind::IntoRecordStep;
            plan.below = below;
        } else {
            plan.kind = XsdFieldPlan::Kind::BelowRecord;
            plan.recordSteps = StepCount(dataSetXPath);
        }
        return plan;
    }

    // The detail dataset a link field names.
    TQvtXSDClientDataSetCTe* DetailAt(const std::string& xpath)
    {
        auto found = details_.find(xpath);
        if (found == details_.end())
            found = details_.emplace(xpath, tree_.GetDataSetByXPath(xpath)).first;
        return found->second;
    }

private:
    int PrefixId(const std::string& plainSoFar)
    {
        return prefixIds_.emplace(plainSoFar, static_cast<int>(prefixIds_.size())).first->second;
    }

    const TqvtCTeCustomXsdDataset& tree_;
    std::unordered_map<std::string, std::string> selectionNamespaces_; // prefix -> namespace
    std::unordered_map<std::string, XsdPlan> plans_;                    // plain path -> its steps
    std::unordered_map<std::string, int> prefixIds_;
    mutable std::unordered_map<std::string, int> nameIds_;
    std::unordered_map<const TField*, XsdFieldPlan> fieldPlans_;
    std::unordered_map<std::string, TQvtXSDClientDataSetCTe*> details_;
};

// ===========================================================================
// One write

// A record being written: its positional path ("enviCTe/CTe[2]/...") in
// steps, and the elements of those steps once found. A detail's record
// shares the steps of its master's record and finds them through it.
struct TqvtXsdXmlWriter::Record {
    TQvtXSDClientDataSetCTe* dataSet = nullptr;
    std::string path;
    std::vector<std::string> steps;
    const XsdPlan* plan = nullptr; // of the dataset's own path
    std::vector<XsdQuery> queries;
    std::vector<bool> queryRead;
    std::vector<XmlNode> elements;
    Record* master = nullptr;
    size_t shared = 0; // the first steps, which are the master record's
    // The elements below the record that the last field walked through,
    // by the plain path up to each: the next field starts where they part.
    std::vector<std::pair<int, XmlNode>> trail;
};

class TqvtXsdXmlWriter::Impl {
public:
    Impl(TqvtCTeCustomXsdDataset& tree, XmlNode root, RecordHook beforeRecord, XPathHook chooseXPath)
        : root_(root), plans_(PlansOf(tree)), beforeRecord_(std::move(beforeRecord)),
          chooseXPath_(std::move(chooseXPath))
    {
    }

    void Write(TQvtXSDClientDataSetCTe* dataSet, Record* master)
    {
        if (!dataSet)
            throw EqvtXSDException("DataSet deve estar instanciado.");
        for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
            beforeRecord_(dataSet);
            Record record = RecordOf(dataSet, master);
            // Read through the dataset's own list: a handler may change the
            // fields' XPaths, never the fields themselves.
            const std::vector<TQvtXSDClientDataSetCTe::XsdFieldInfo>& fields = dataSet->XsdFields();
            for (size_t i = 0; i < fields.size(); ++i) {
                const TQvtXSDClientDataSetCTe::XsdFieldInfo& info = fields[i];
                if (info.isHandle)
                    continue;
                TField* field = info.field;
                IqvtXSDField& xsd = XsdFieldOf(info);
                const TStringList& xpaths = xsd.GetXPath();
                if (xpaths.Count() == 0 || (xpaths.Count() == 1 && xpaths.Strings(0).empty()))
                    throw EqvtXSDException("XPath para o campo \"%s\" está vazio.", {field->FieldName()});
                if (info.isLink) {
                    Write(plans_.DetailAt(xpaths.Strings(xpaths.Count() - 1)), &record);
                } else if (xsd.GetGenerateFieldInXML()) {
                    int chosen = 0;
                    chooseXPath_(field, xpaths.Count(), chosen);
                    WriteField(*dataSet, record, xpaths.Strings(chosen), field);
                }
            }
            if (afterRecord_)
                afterRecord_(dataSet, OwnElement(record));
        }
    }

    void SetAfterRecord(RecordWrittenHook afterRecord) { afterRecord_ = std::move(afterRecord); }

private:
    // --- records ------------------------------------------------------------

    static TQvtXSDClientDataSetCTe* MasterOf(TQvtXSDClientDataSetCTe* dataSet)
    {
        TDataSource* masterSource = dataSet->MasterSource();
        if (!masterSource || !masterSource->DataSet())
            return nullptr;
        return dynamic_cast<TQvtXSDClientDataSetCTe*>(masterSource->DataSet());
    }

    // The dataset's path with the position of its current record, after
    // its master's positional path ("enviCTe/CTe[2]/infCte/.../infNFe[3]").
    static std::string PositionalPath(TQvtXSDClientDataSetCTe* dataSet, const Record* master)
    {
        const std::string own = dataSet->XPath() + "[" + std::to_string(dataSet->RecNo()) + "]";
        TQvtXSDClientDataSetCTe* masterSet = MasterOf(dataSet);
        if (!masterSet || masterSet->XPath().empty())
            return own;
        const std::string masterPath =
            master && master->dataSet == masterSet ? master->path : PositionalPath(masterSet, nullptr);
        return masterPath + StringReplaceAll(own, masterSet->XPath(), "");
    }

    Record RecordOf(TQvtXSDClientDataSetCTe* dataSet, Record* master)
    {
        Record record;
        record.dataSet = dataSet;
        if (dataSet->XPath().empty())
            return record;
        record.path = PositionalPath(dataSet, master);
        record.plan = &plans_.PlanOf(dataSet->XPath());
        const bool continuesMaster = master && !master->path.empty() && record.path.size() > master->path.size() &&
                                     record.path.compare(0, master->path.size(), master->path) == 0 &&
                                     record.path[master->path.size()] == '/';
        if (continuesMaster) {
            record.master = master;
            record.shared = master->steps.size();
            record.steps = master->steps;
            for (std::string& step : SplitPath(record.path.substr(master->path.size() + 1)))
                record.steps.push_back(std::move(step));
        } else {
            record.steps = SplitPath(record.path);
        }
        record.queries.resize(record.steps.size());
        record.queryRead.resize(record.steps.size(), false);
        record.elements.resize(record.steps.size());
        return record;
    }

    // The record's own element as written so far: the root for the
    // principal's record, the element of its last step for the others.
    XmlNode OwnElement(const Record& record) const
    {
        if (record.steps.empty())
            return root_;
        const size_t last = record.steps.size() - 1;
        return last < record.shared ? XmlNode() : record.elements[last];
    }

    const XsdQuery& RecordQuery(Record& record, size_t i)
    {
        if (!record.queryRead[i]) {
            XsdQuery read;
            record.queries[i] = plans_.QueryOf(record.steps[i], (*record.plan)[i], read);
            record.queryRead[i] = true;
        }
        return record.queries[i];
    }

    // The element of the record's step `i`, found or made; `value` is
    // given when the step ends the path being written.
    XmlNode RecordElement(Record& record, size_t i, const std::string* value)
    {
        if (i < record.shared)
            return RecordElement(*record.master, i, value);
        if (record.elements[i])
            return record.elements[i];
        const XmlNode previous = i == 0 ? XmlNode() : RecordElement(record, i - 1, nullptr);
        record.elements[i] = WalkStep(previous, i == 0, RecordQuery(record, i), (*record.plan)[i], value != nullptr,
                                      record.steps[i], value ? *value : kNoText);
        return record.elements[i];
    }

    // --- fields -------------------------------------------------------------

    void WriteField(const TQvtXSDClientDataSetCTe& dataSet, Record& record, const std::string& fieldXPath,
                    TField* field)
    {
        // A value is plain text as a TX2 file or a host writes it: entity
        // references already in it ("&amp;" of a stored file) stand for
        // their characters instead of being escaped a second time.
        const std::string value = PlainTextValue(field->AsString());
        if (!IsXmlText(value))
            throw EqvtXSDException("O campo \"%s\" contém caracteres que não podem ser gravados em XML.",
                                   {field->FieldName()});
        const XsdFieldPlan& plan = plans_.FieldPlanOf(dataSet, field, fieldXPath);
        switch (plan.kind) {
        case XsdFieldPlan::Kind::Principal:
            WalkBelow(*plan.plan, record, 0, XmlNode(), value);
            return;
        case XsdFieldPlan::Kind::BelowRecord:
            WriteBelowRecord(plan, record, value);
            return;
        case XsdFieldPlan::Kind::IntoRecordStep:
            WriteIntoRecordStep(plan, record, value);
            return;
        }
    }

    void WriteBelowRecord(const XsdFieldPlan& plan, Record& record, const std::string& value)
    {
        const size_t n = plan.recordSteps;
        if (record.steps.size() != n)
            UnknownError();
        if (plan.plan->size() == n) {
            // The field is the record's own element (a repeated simple element).
            RecordElement(record, n - 1, &value);
            return;
        }
        WalkBelow(*plan.plan, record, n, RecordElement(record, n - 1, nullptr), value);
    }

    // A field path that does not continue the dataset's runs into the
    // record's last step: it is split and walked whole.
    void WriteIntoRecordStep(const XsdFieldPlan& plan, const Record& record, const std::string& value)
    {
        const std::string positional = record.path + plan.below;
        if (StepCount(positional) != plan.plan->size())
            UnknownError();
        const std::vector<std::string> steps = SplitPath(positional);
        XmlNode previous;
        XsdQuery read;
        for (size_t i = 0; i < steps.size(); ++i)
            previous = WalkStep(previous, i == 0, plans_.QueryOf(steps[i], (*plan.plan)[i], read), (*plan.plan)[i],
                                i + 1 == steps.size(), steps[i], value);
    }

    // Walks the plan's steps from `first` on, starting at `from` (the
    // record's element; nothing for a path from the root), through the
    // elements the record's last field shares with this one.
    void WalkBelow(const XsdPlan& plan, Record& record, size_t first, XmlNode from, const std::string& value)
    {
        XmlNode previous = from;
        for (size_t i = first, k = 0; i < plan.size(); ++i, ++k) {
            const XsdPathStep& step = plan[i];
            const bool last = i + 1 == plan.size();
            if (!last && k < record.trail.size() && record.trail[k].first == step.prefixId) {
                previous = record.trail[k].second;
                continue;
            }
            record.trail.resize(std::min(k, record.trail.size()));
            XsdQuery read;
            previous = WalkStep(previous, i == 0, plans_.QueryOf(step.step, step, read), step, last, step.step, value);
            if (!last)
                record.trail.emplace_back(step.prefixId, previous);
        }
    }

    // --- steps --------------------------------------------------------------

    // One step of a field's path from `previous`: the node found, else the
    // one made (the value goes into the last element, or the attribute).
    XmlNode WalkStep(const XmlNode& previous, bool fromRoot, const XsdQuery& query, const XsdPathStep& planned,
                     bool last, const std::string& step, const std::string& value)
    {
        int matches = 0;
        if (XmlNode node = Find(previous, fromRoot, query, matches))
            return node;
        XmlNode parent = fromRoot ? root_ : previous;
        if (!parent)
            UnknownError();
        XmlNode node;
        if (query.isAttribute) {
            parent.SetAttribute(step.substr(1), value);
            node = Find(previous, fromRoot, query, matches);
        } else {
            const XmlNode appended = parent.AppendElement(planned.name, planned.ns, last ? value : kNoText);
            NoteChild(parent, appended, planned);
            if (!planned.rootDeclaration.empty() && root_.GetAttribute(planned.rootDeclaration) != planned.ns)
                root_.SetAttribute(planned.rootDeclaration, planned.ns);
            // The new element comes last among its parent's children: it is
            // the one sought when it matches and the earlier matches were one
            // short of the position (above the root there is the root alone).
            if (fromRoot)
                node = Find(previous, fromRoot, query, matches);
            else if (IsElementNamed(appended, query.name, query.ns) && matches + 1 == query.position)
                node = appended;
        }
        if (!node)
            UnknownError();
        return node;
    }

    // The node a query finds from `context` (for the first step of a path,
    // the root itself or nothing); null when none. `matches` counts the
    // child elements that match when the position is not reached.
    XmlNode Find(const XmlNode& context, bool fromRoot, const XsdQuery& query, int& matches)
    {
        matches = 0;
        if (query.isAttribute)
            return context.HasAttribute(query.name) ? context.GetAttributeNode(query.name) : XmlNode();
        if (fromRoot)
            return (query.position == 1 && IsElementNamed(root_, query.name, query.ns)) ? root_ : XmlNode();
        if (!context)
            return {};
        if (const ChildIndex* index = IndexOf(context)) {
            const ChildGroup* group = index->Find(query.nameId);
            matches = group ? group->Count() : 0;
            return query.position >= 1 && query.position <= matches ? group->At(query.position) : XmlNode();
        }
        int children = 0;
        XmlNode found;
        for (XmlNode child = context.FirstChild(); child; child = child.NextSibling()) {
            if (child.NodeType() != XmlNodeType::Element)
                continue;
            ++children;
            if (IsElementNamed(child, query.name, query.ns) && ++matches == query.position) {
                found = child;
                break;
            }
        }
        // Elements with many children (a group of repeated records, the
        // fields of a large element) get an index of their children by
        // name: each look-up then costs the same however many there are.
        if (children >= kIndexedFrom)
            BuildIndex(context);
        return found;
    }

    // The children of one name (and namespace) below one parent, in order.
    struct ChildGroup {
        int nameId;
        XmlNode first;
        std::vector<XmlNode> more;
        int Count() const { return 1 + static_cast<int>(more.size()); }
        XmlNode At(int position) const { return position == 1 ? first : more[static_cast<size_t>(position - 2)]; }
    };
    struct ChildIndex {
        std::vector<ChildGroup> groups;
        const ChildGroup* Find(int nameId) const
        {
            for (const ChildGroup& group : groups)
                if (group.nameId == nameId)
                    return &group;
            return nullptr;
        }
        void Add(int nameId, const XmlNode& child)
        {
            for (ChildGroup& group : groups)
                if (group.nameId == nameId) {
                    group.more.push_back(child);
                    return;
                }
            groups.push_back({nameId, child, {}});
        }
    };
    static constexpr int kIndexedFrom = 16;

    const ChildIndex* IndexOf(const XmlNode& parent) const
    {
        if (index_.empty())
            return nullptr;
        const auto found = index_.find(parent.Raw());
        return found == index_.end() ? nullptr : &found->second;
    }

    void BuildIndex(const XmlNode& parent)
    {
        ChildIndex& index = index_[parent.Raw()];
        for (XmlNode child = parent.FirstChild(); child; child = child.NextSibling())
            if (child.NodeType() == XmlNodeType::Element)
                index.Add(plans_.NameId(child.LocalName(), child.NamespaceURI()), child);
    }

    // An element made below `parent`, named as `planned` makes them.
    void NoteChild(const XmlNode& parent, const XmlNode& child, const XsdPathStep& planned)
    {
        if (index_.empty())
            return;
        const auto found = index_.find(parent.Raw());
        if (found != index_.end())
            found->second.Add(planned.madeNameId, child);
    }

    XmlNode root_;
    TqvtXsdWritePlans& plans_;
    RecordHook beforeRecord_;
    XPathHook chooseXPath_;
    RecordWrittenHook afterRecord_;
    std::unordered_map<const _xmlNode*, ChildIndex> index_;
};

// ===========================================================================
// TqvtXsdXmlWriter

TqvtXsdXmlWriter::TqvtXsdXmlWriter(TqvtCTeCustomXsdDataset& tree, XmlNode principal, RecordHook beforeRecord,
                                   XPathHook chooseXPath)
    : impl_(std::make_unique<Impl>(tree, principal, std::move(beforeRecord), std::move(chooseXPath)))
{
}

TqvtXsdXmlWriter::~TqvtXsdXmlWriter() = default;

TqvtXsdWritePlans& TqvtXsdXmlWriter::PlansOf(TqvtCTeCustomXsdDataset& tree)
{
    // Kept with the tree until it is built again or its namespaces change.
    if (!tree.writePlans_)
        tree.writePlans_ = std::make_shared<TqvtXsdWritePlans>(tree);
    return *tree.writePlans_;
}

void TqvtXsdXmlWriter::SetAfterRecord(RecordWrittenHook afterRecord) { impl_->SetAfterRecord(std::move(afterRecord)); }

void TqvtXsdXmlWriter::Write(TQvtXSDClientDataSetCTe* dataSet) { impl_->Write(dataSet, nullptr); }

XmlNode TqvtXsdXmlWriter::StartDocument(TqvtCTeCustomXsdDataset& tree, XmlDocument& document)
{
    const std::string rootName = tree.DataSetList().Items(0)->Name();
    const std::string ns = tree.GetXPathNamespace(rootName);
    std::string prefix;
    std::string declaration;
    if (tree.UseNamespacePrefixes()) {
        prefix = tree.GetXPathNodePrefix(rootName, false);
        if (!ns.empty())
            declaration = Format(" %s=\"%s\"", {tree.XmlSchemas().Items(0)->PrefixOfNamespace(ns), ns});
    } else {
        declaration = Format(" xmlns=\"%s\"", {ns});
    }
    if (Trim(declaration) == "xmlns=\"\"")
        declaration.clear();
    document.LoadXMLOrThrow(Format("<%s%s%s/>", {prefix, rootName, declaration}));
    const XmlNode root = document.DocumentElement();
    SetRootAttributes(tree, root);
    return root;
}

XmlNode TqvtXsdXmlWriter::NewPrincipalElement(TqvtCTeCustomXsdDataset& tree, XmlDocument& document)
{
    const std::string rootName = tree.DataSetList().Items(0)->Name();
    const std::string ns = tree.GetXPathNamespace(rootName);
    const std::string prefix = tree.UseNamespacePrefixes() ? tree.GetXPathNodePrefix(rootName, false) : "";
    const XmlNode element = document.CreateElement(prefix + rootName, ns);
    SetRootAttributes(tree, element);
    return element;
}

} // namespace qvt
