#pragma once
// The common string field of the XML datasets and the data-entry errors that
// are logged as every CT-e error is.

#include "foundations/qvtCTeException.h"
#include "platform/db/Field.h"
#include "platform/rtl/StringList.h"

#include <string>

namespace qvt {

/// Data-entry errors; each appends its line to the exception log.
QVT_DECLARE_CTE_EXCEPTION(EqvtDataSetException, EqvtCTeException)
QVT_DECLARE_CTE_EXCEPTION(EqvtDataSetLoadTemplateException, EqvtDataSetException)
QVT_DECLARE_CTE_EXCEPTION(EqvtDataSetStateException, EqvtDataSetException)
QVT_DECLARE_CTE_EXCEPTION(EqvtDataSetFileNotFoundException, EqvtDataSetException)
QVT_DECLARE_CTE_EXCEPTION(EqvtDataSetConfigException, EqvtDataSetException)
QVT_DECLARE_CTE_EXCEPTION(EqvtDataSetFieldNotFoundException, EqvtDataSetException)

/// A string field that knows the XML node it is written as, its allowed
/// values and a hint for error messages.
class TXmlField : public TStringField {
public:
    explicit TXmlField(TComponent* owner);
    std::string ClassName() const override { return "TXmlField"; }

    virtual std::string GetDica() const { return dica_; }
    virtual bool GetGeraTagVazia() const { return geraTagVazia_; }
    virtual std::string GetTagXML() const { return tagXml_; }
    virtual std::string GetTpNode() const { return tpNode_; }
    virtual void SetTpNode(const std::string& value) { tpNode_ = value; }
    virtual void SetTagXml(const std::string& value) { tagXml_ = value; }
    virtual void SetGeraTagVazia(bool value) { geraTagVazia_ = value; }
    virtual void SetDica(const std::string& value) { dica_ = value; }
    /// The allowed values, one a line.
    virtual std::string GetEnumText() const { return enum_.Text(); }
    /// Appends every comma-separated item of `value` to the allowed values.
    virtual void SetEnum(const std::string& value);
    /// Raises EqvtDataSetException when the text is not empty and not among
    /// the allowed values (ASCII case ignored); no allowed values accept all.
    virtual void ValidarConteudo();

    std::string TpNode() const { return GetTpNode(); }
    std::string TagXml() const { return GetTagXML(); }
    bool GeraTagVazia() const { return GetGeraTagVazia(); }
    std::string Dica() const { return GetDica(); }
    const TStringList& Enum() const { return enum_; }

private:
    TStringList enum_;
    std::string tpNode_;
    std::string tagXml_;
    bool geraTagVazia_ = false;
    std::string dica_;
};

} // namespace qvt
