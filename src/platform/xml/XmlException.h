#pragma once
// The XML layer's own errors. They stand for the errors the DOM raises on the
// component model's platform; the CT-e units convert them where they must.

#include "platform/rtl/RtlException.h"

namespace qvt {

/// Root of the XML layer's errors: a DOM operation that cannot be done
/// (a null node, a node of the wrong kind, an invalid name).
QVT_DECLARE_EXCEPTION(EXmlError, Exception)
/// Text or a file that does not load as a well-formed, namespace-correct
/// document, or that carries a DOCTYPE.
QVT_DECLARE_EXCEPTION(EXmlLoadError, EXmlError)
/// An XPath expression that does not compile or run, an undeclared prefix,
/// or a malformed "SelectionNamespaces" text.
QVT_DECLARE_EXCEPTION(EXmlXPathError, EXmlError)
/// A schema that cannot be found, read or compiled, or a collection that
/// cannot validate.
QVT_DECLARE_EXCEPTION(EXmlSchemaError, EXmlError)

} // namespace qvt
