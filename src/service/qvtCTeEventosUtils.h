#pragma once
// TqvtEventosXMLUtils: stateless helpers of the CT-e events. They unwrap the
// answer of the event reception service, put the event date-time in the form
// its layout asks for, give the state number of the SOAP header, test text
// against simple masks, and escape the free text a caller puts into an event.
// Nothing here keeps state between calls or talks to the network.

#include <string>

namespace qvt {

class TqvtEventosXMLUtils {
public:
    TqvtEventosXMLUtils() = delete;

    /// The retEventoCTe element of a SOAP answer (with the namespaces it
    /// inherits); the text unchanged when it is no SOAP envelope, holds no
    /// retEventoCTe, or is no XML at all. Never raises.
    static std::string Eventos_DesenveloparSOAP(const std::string& aXML);
    /// The event date-time of the layouts before "3.00": the trimmed text
    /// when it follows "####-##-##T##:##:##"; the current local time when it
    /// is blank; otherwise the text read as the local short form
    /// "dd/mm/yyyy[ hh:nn[:ss]]" and written in the layout's form. Any other
    /// text raises EConvertError.
    static std::string FormataDataHoraEvento(const std::string& aDataHoraEvento);
    /// The event date-time of the layouts "3.00" and "3.00a": the trimmed text
    /// when it follows "####-##-##T##:##:##-##:##" (a zone west of Greenwich,
    /// as every Brazilian zone is); otherwise EqvtCTeCCeException.
    static std::string FormataDataHoraEventoV300(const std::string& aDataHoraEvento);
    /// The state number of a state code (ASCII case ignored), "91" for the
    /// national environment "AN"; empty for any other text.
    static std::string GetCodeUF(const std::string& aUF);
    /// True when aStr has the mask's length and each character fits the mask
    /// character at its place: "#" a digit, "&" a lower-case letter, "@" an
    /// upper-case letter, anything else itself.
    static bool SeguePadrao(const std::string& aStr, const std::string& aPadrao);
    /// The text between the first "<aTag>" and the first "</aTag>"; empty
    /// when either is missing (an opening tag with attributes is not found).
    static std::string GetValueTag(const std::string& aTag, const std::string& aTxt);
    /// True when the text is XML this library reads.
    static bool IsValidXml(const std::string& aXml);
    /// The root element alone (the declaration and whatever lies outside the
    /// root dropped); text that is not XML raises the document's load error.
    static std::string RemoveHeaderXml(const std::string& aXml);

    /// Free text a caller passes (a justification, an observation, a
    /// registration text, a name) made fit for an element's content: a bare
    /// "&", "<" and ">" become entities, while entity references already
    /// written ("&amp;", "&#233;"...) pass unchanged, as hosts that escape
    /// their texts themselves rely on. Every free text enters an event
    /// through this one function, which is the library's shared escaper of
    /// plain text (EscapePlainText).
    static std::string EscaparTextoLivre(const std::string& aTexto);
};

/// True when every character is "0" to "9" (also for the empty text).
bool SomenteNumero(const std::string& s);

} // namespace qvt
