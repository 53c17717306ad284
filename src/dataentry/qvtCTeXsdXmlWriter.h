#pragma once
// TqvtXsdXmlWriter: writes the records of a built dataset tree (see
// qvtCTeXsdCustomDataset.h) as XML below the element of the tree's principal
// dataset, in the order of the datasets' fields, which is the order the
// schema declares the elements.
//
// A field's value goes where its element path leads from the current
// record: the elements on the way are found, or made where missing, as an
// XPath of the path with the records' positions finds them
// ("enviCTe/CTe[2]/infCte/ide/nCT"); the value goes into the last element
// when it is made there (an element or attribute written before keeps its
// value), or into the attribute.
//
// Each path is read once per tree and kept with it (TqvtXsdWritePlans), the
// elements of a record are found once per record, and the n-th element of a
// repeated group is reached without counting past the ones before it:
// writing is linear in the records, however many a group holds.

#include "platform/xml/XmlDocument.h"

#include <functional>
#include <memory>
#include <string>

namespace qvt {

class TField;
class TQvtXSDClientDataSetCTe;
class TqvtCTeCustomXsdDataset;
class TqvtXsdWritePlans;

class TqvtXsdXmlWriter {
public:
    /// Runs before each record is written: it chooses the fields written.
    using RecordHook = std::function<void(TQvtXSDClientDataSetCTe*)>;
    /// Runs before each field is written, with how many XPaths the field
    /// has: it chooses which one.
    using XPathHook = std::function<void(TField*, int count, int& index)>;
    /// Runs after each record is written (its details included), with the
    /// record's own element (null when the record wrote nothing).
    using RecordWrittenHook = std::function<void(TQvtXSDClientDataSetCTe*, XmlNode)>;

    /// A writer of `tree` below `principal`, the element (of any document)
    /// that stands for the tree's principal dataset.
    TqvtXsdXmlWriter(TqvtCTeCustomXsdDataset& tree, XmlNode principal, RecordHook beforeRecord,
                     XPathHook chooseXPath);
    ~TqvtXsdXmlWriter();
    TqvtXsdXmlWriter(const TqvtXsdXmlWriter&) = delete;
    TqvtXsdXmlWriter& operator=(const TqvtXsdXmlWriter&) = delete;

    /// Starts `document` as the tree's own document: its principal element,
    /// declaring the namespace (or the prefix) the tree's settings give it,
    /// with the root attributes; returns that element.
    static XmlNode StartDocument(TqvtCTeCustomXsdDataset& tree, XmlDocument& document);
    /// The tree's principal element made inside another document (detached
    /// until the caller links it), with its namespace and root attributes.
    static XmlNode NewPrincipalElement(TqvtCTeCustomXsdDataset& tree, XmlDocument& document);

    /// Sets what runs after each record is written.
    void SetAfterRecord(RecordWrittenHook afterRecord);

    /// Writes every record of `dataSet` and, through its link fields, of its
    /// details; raises EqvtXSDException for a null dataset, an empty XPath
    /// or a path that leads nowhere.
    void Write(TQvtXSDClientDataSetCTe* dataSet);

private:
    struct Record;
    class Impl;
    /// The tree's resolved paths, made on first use.
    static TqvtXsdWritePlans& PlansOf(TqvtCTeCustomXsdDataset& tree);
    std::unique_ptr<Impl> impl_;
};

} // namespace qvt
