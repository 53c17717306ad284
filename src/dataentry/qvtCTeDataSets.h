#pragma once
// The common string field of the XML datasets, the data-entry errors that
// are logged as every CT-e error is, and the dictionary-XML datasets: an
// older, self-contained way of entering a document, offered to hosts as a
// component of its own.
//
// TqvtXMLDataSet reads a dictionary XML file that describes datasets and
// their fields, makes one TXmlDataSet per described dataset, numbers each
// new row with a handle of its dataset, copies the master's key into a new
// detail row, checks required fields and allowed values before a row is
// posted, and turns the current rows into XML text: a field alone, a whole
// row, or through a small template language (ParserConverter):
//
//   "@" opens a reference; the character right after it names the dataset
//   (upper-cased); the characters up to ")" (without "(" and "@") name the
//   field, at most 100 of them; "*" stands for the whole current row.
//   Outside references "(", ")" and "@" are dropped, everything else is
//   copied. So "<a>@X(nome)</a>" gives <a><nome>value</nome></a>.
//
// Values are written with their accents removed and escaped for XML (text
// and attribute values alike). Kept on purpose, as hosts rely on it:
// Incluir ends quietly at the first data-entry error on its way.

#include "foundations/qvtCTeException.h"
#include "platform/db/ClientDataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/Field.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/StringList.h"
#include "platform/xml/XmlDocument.h"

#include <memory>
#include <string>
#include <vector>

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

/// One dataset described by the dictionary: the element its XML is wrapped
/// in, and the link to its master (the master's field copied into this
/// dataset's key field when a row is added).
class TXmlDataSet : public TClientDataSet {
public:
    /// Creates its data source (owned, following this dataset).
    explicit TXmlDataSet(TComponent* owner);
    /// Detaches and frees the data source it created.
    ~TXmlDataSet() override;
    std::string ClassName() const override { return "TXmlDataSet"; }

    virtual TDataSource* GetDataSource() const { return FDataSource_; }
    virtual std::string GetTagXML() const { return FTagXML_; }
    virtual std::string GetXMLKeyField() const { return FXMLKeyField_; }
    virtual std::string GetXMLMasterField() const { return FXMLMasterField_; }
    virtual std::string GetXmlMasterSource() const { return FXmlMasterSource_; }
    virtual void SetTagXML(const std::string& Value) { FTagXML_ = Value; }
    virtual void SetXMLMasterField(const std::string& Value) { FXMLMasterField_ = Value; }
    virtual void SetXmlMasterSource(const std::string& Value) { FXmlMasterSource_ = Value; }
    virtual void SetXMLKeyField(const std::string& Value) { FXMLKeyField_ = Value; }
    /// Replaces the reference only; the data source made at creation stays this dataset's.
    virtual void SetDataSource(TDataSource* Value) { FDataSource_ = Value; }

    /// The element the dataset's XML is wrapped in; empty: not wrapped.
    std::string TagXML() const { return GetTagXML(); }
    /// Name of the master dataset; empty: no master.
    std::string XMLMasterSource() const { return GetXmlMasterSource(); }
    /// The master's field copied into each new row.
    std::string XMLMasterField() const { return GetXMLMasterField(); }
    /// This dataset's field that receives the master's value.
    std::string XMLKeyField() const { return GetXMLKeyField(); }
    TDataSource* DataSource() const { return GetDataSource(); }

private:
    std::string FTagXML_;
    std::string FXMLMasterField_;
    std::string FXmlMasterSource_;
    std::unique_ptr<TDataSource> ownDataSource_;
    TDataSource* FDataSource_ = nullptr;
    std::string FXMLKeyField_;
};

/// The datasets of a dictionary, in dictionary order, owned by the list.
using TXmlDataSetList = std::vector<std::unique_ptr<TXmlDataSet>>;

/// The component that builds, links, checks and converts the datasets a
/// dictionary XML file describes (see the header comment).
class TqvtXMLDataSet : public TComponent {
public:
    explicit TqvtXMLDataSet(TComponent* aOwner = nullptr);
    ~TqvtXMLDataSet() override;
    std::string ClassName() const override { return "TqvtXMLDataSet"; }

    // --- published properties ----------------------------------------------------------

    /// The datasets, in dictionary order.
    TXmlDataSetList& ListDataSets() { return *GetListDataSets(); }
    /// Replaces the list reference only (the list made at creation stays this component's).
    virtual void SetListDataSets(TXmlDataSetList* Value) { fListDataSets_ = Value; }
    std::string XMLDicionario() const { return GetXMLDicionario(); }
    /// A non-empty name frees the datasets and builds those the file describes.
    virtual void SetXMLDicionario(const std::string& Value);
    /// The folder every exception raised here logs to.
    const std::string& DiretorioLogErro() const { return fDiretorioLogErro_; }
    void SetDiretorioLogErro(const std::string& Value) { fDiretorioLogErro_ = Value; }

    /// Whether the master-detail links are applied.
    bool ActiveMasterSource() const { return GetActiveMasterSource(); }
    virtual void SetActiveMasterSource(bool Value);
    /// Only stored and returned.
    TDataSetState State() const { return GetState(); }

    // --- public operations ---------------------------------------------------------------

    /// The dataset whose name is aName upper-cased, exactly; none raises
    /// EqvtDataSetException "Parte %s não encontrada.".
    virtual TXmlDataSet* FindDataSet(const std::string& aName);
    /// Settles the named dataset's pending row (posted when it holds data,
    /// else cancelled) and appends a new row.
    virtual void IncluirPart(const std::string& aPartXml);
    /// Posts the named dataset's pending row.
    virtual void SalvarPart(const std::string& aPartXml);
    /// Empties every dataset and appends a row to each one without master.
    virtual void Incluir();
    /// The field aNome of the first dataset that has it; none raises
    /// EqvtDataSetFieldNotFoundException "Campo %s não encontrado".
    virtual TXmlField* Campo(const std::string& aNome);

    /// The template with its references replaced by the converted fields and rows.
    virtual std::string ParserConverter(const std::string& aTemplate);
    /// The current row's fields, wrapped in TagXML when it is set; empty
    /// when no visible field has a value.
    virtual std::string ConvertDataSetParaXML(TXmlDataSet& aDataSet);
    /// "<name>value</name>" or name="value" (TpNode other than "elemento"),
    /// the name being the field name up to its first "_"; empty for a value
    /// "NULL", a field that is not visible, or an empty value without
    /// GeraTagVazia.
    virtual std::string ConvertFieldParaXML(TField& aField);
    /// The field of that name of the dataset (the dataset's field-not-found error when absent).
    virtual std::string ConvertFieldParaXML(TXmlDataSet& aDataSet, const std::string& aFieldName);
    /// The named fields converted, in the given order.
    virtual std::string ConvertFieldsParaXML(TXmlDataSet& aDataSet, const std::vector<std::string>& aFieldNames);
    /// Some visible field other than "handle" and the master field holds a value.
    virtual bool PossuiDadosCampo(TDataSet& aDataSet);
    /// The dataset's last handle, raised by one first when aIncrementar.
    virtual int GetHandle(TDataSet& aDataSet, bool aIncrementar);

protected:
    /// A field of the dataset (owned by it) from one field description,
    /// named aNome with the size aTamanho.
    virtual TXmlField* CreateXmlField(TXmlDataSet& aDataSet, const std::string& aNome, int aTamanho,
                                      const XmlNode& aDescricao);
    /// TpNode, allowed values, hint and display label of a field description.
    virtual void GetAtributosComplementares(TXmlField& aField, const XmlNode& aDescricao);
    virtual TDataSetState GetState() const { return fState_; }
    virtual void SetState(TDataSetState Value) { fState_ = Value; }
    virtual bool GetActiveMasterSource() const { return fActiveMasterSource_; }
    virtual TXmlDataSetList* GetListDataSets() const { return fListDataSets_; }
    virtual std::string GetXMLDicionario() const { return fXMLDicionario_; }
    /// The dictionary file, loaded.
    virtual XmlDocument LoadDicXML();
    /// Before post: allowed values of the filled fields, then the required ones.
    virtual void AntesDeSalvar(TDataSet& aDataSet);
    /// Before insert: a pending change without data is cancelled.
    virtual void AntesDeIncluir(TDataSet& aDataSet);
    /// After insert: the row's handle and the master's key.
    virtual void DepoisDeIncluir(TDataSet& aDataSet);
    virtual void CreateListDataSets();
    /// Cancels, empties, closes and opens again every dataset.
    virtual void ClearDataSets();

private:
    /// One dataset element of the dictionary: its dataset, fields and links.
    std::unique_ptr<TXmlDataSet> CriarDataSet(const XmlNode& aElemento, std::string& aUltimoNome,
                                              std::string& aUltimoTamanho);
    LogFolder PastaLog() const { return LogFolder(fDiretorioLogErro_); }

    std::unique_ptr<TStringList> fHandles_;
    std::unique_ptr<TXmlDataSetList> ownListDataSets_;
    TXmlDataSetList* fListDataSets_ = nullptr;
    std::string fXMLDicionario_;
    bool fActiveMasterSource_ = false;
    TDataSetState fState_ = dsInactive;
    std::string fDiretorioLogErro_;
};

} // namespace qvt
