#pragma once
// TqvtCTeXmlUtils: the toolbox for the text of web-service exchanges. It
// cleans XML before it goes into a SOAP envelope, fills a service's envelope
// template, takes the payload out of a SOAP answer, picks the access key,
// protocol and receipt numbers out of answers (also when the answer travels
// escaped inside the SOAP body), cuts single CT-e out of a batch, counts
// documents and events, and validates XML against the national schemas.
//
// Schema validation does not move the process's current folder (the schema
// loader resolves includes against each schema file itself), so validations
// on several threads run side by side: compiled schemas are shared
// read-only, and each call has its own document and validation context.

#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXMLUtils.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Lock.h"

#include <memory>
#include <string>
#include <vector>

namespace qvt {

/// The process-wide schema-validation lock; made on first use (safely when
/// two threads arrive together), never freed. ValidarEsquemaXML no longer
/// takes it: what it guarded, the process's current folder, no validation
/// changes. It stays for hosts that serialise work of their own with it.
TCriticalSection& CS_VALIDARESQUEMA();

/// The validator ValidarEsquemaXML uses: a missing schema folder raises
/// EqvtCTeSchemaNotFoundException instead of EqvtCTeException.
class TqvtCTeSchemaValidator : public TqvtSchemaValidator {
public:
    using TqvtSchemaValidator::TqvtSchemaValidator;
    std::string ClassName() const override { return "TqvtSchemaValidator"; }

protected:
    [[noreturn]] void RaiseInvalidSchemaFolder(const std::string& message) const override;
};

class TqvtCTeXmlUtils : public TComponent {
public:
    TqvtCTeXmlUtils();
    ~TqvtCTeXmlUtils() override;
    std::string ClassName() const override { return "TqvtCTeXmlUtils"; }

    /// Drops the declaration <?xml version="1.0"?> (that exact form, once),
    /// every line break, and runs of blanks inside KeyInfo and SignatureValue.
    static std::string LimparXML(const std::string& aXMLSujo);
    /// aTemplate formatted with the state code, the layout version cut to
    /// four characters and aXML, in that order; then LimparXML. A template
    /// whose placeholders do not fit raises EConvertError.
    static std::string Cte_EnveloparSoap(const std::string& aXML, const std::string& aTemplate,
                                         const std::string& aCodigoUF, TVersaoManualCTe aVersaoManual);
    /// The first element inside the SOAP body, as XML; aXML unchanged when
    /// there is none or anything fails.
    std::string Cte_DesenveloparSOAP(const std::string& aXML);
    /// The first chCTe element of the unwrapped answer, as XML ("" when none).
    std::string GetChave(const std::string& aXML);
    /// The text of the first nProt inside infProt inside protCTe ("" when none).
    std::string GetProtocolo(const std::string& aXML);
    /// The text of the first nRec element ("" when none).
    std::string GetRecibo(const std::string& aXML);
    /// Clears aValor; when aXml is well-formed, the text of the first node of
    /// aComando goes to aValor and the result is true.
    bool XmlSelect(const std::string& aXml, const std::string& aComando, std::string& aValor);

    /// The Index-th (from 0) CT-e of a batch: from its "<infCte" up to and
    /// including the first "</protCTe>" (bolAprovada) or "</infCte>" after
    /// it; "" when there is no such CT-e or no end mark.
    static std::string GetCT(int Index, const std::string& aLote, bool bolAprovada);
    /// Every CT-e of a batch in order, as GetCT gives them one by one (a
    /// CT-e without end mark is empty), cut in one pass over the batch.
    static std::vector<std::string> GetCTs(const std::string& aLote, bool bolAprovada);
    /// The number of "<infCte " (with the blank) in the batch.
    static int GetNumCTs(const std::string& aLote);
    /// The number of infEvento elements of eventoCTe elements, any namespace.
    /// Errors of the utility object pass to the caller.
    static int GetNumEventosCte(const std::string& aLote);

    static std::string CompressXML(const std::string& s) { return qvt::CompressXML(s); }
    static std::string UnindentXml(const std::string& s) { return qvt::UnindentXml(s); }
    static bool IsValidXml(const std::string& s) { return qvt::IsValidXml(s); }

    /// Validates aXML against the one XSD file under the namespace aURI; ""
    /// when valid. A missing file raises EqvtCTeFileNotFoundException, an
    /// empty URI EqvtCTeCheckParams, an invalid document
    /// EqvtCTeSchemaValidationException with the first error. When aErros is
    /// given, every error is appended to it before that exception is raised.
    static std::string ValidarEsquemaXML(const std::string& aXML, const std::string& aURI,
                                         const std::string& aFileNameXSD, std::vector<std::string>* aErros = nullptr);
    /// Validates aXML against the schemas its own schema locations name,
    /// found in aDiretorioEsquemas; "" when valid. A location that is not a
    /// file inside that folder is reported as a validation error.
    static std::string ValidarEsquemaXML(const std::string& aXML, const std::string& aDiretorioEsquemas,
                                         std::vector<std::string>* aErros = nullptr);

private:
    std::string SelectNodeXmlInAnswer(const std::string& aXML);
    std::string SelectProtocolInAnswer(const std::string& aXML);

    std::unique_ptr<TqvtMirelUtils> fUtils_;
};

} // namespace qvt
