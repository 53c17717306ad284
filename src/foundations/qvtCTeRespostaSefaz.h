#pragma once
// TqvtCTeRespostaSefaz: what a state web service sent back to a post, read
// once, as it arrived. Every exchange decides from it whether the text is the
// service's answer at all (not a SOAP Fault, not an HTTP error page, not a
// text cut short or in another format) and reads the status and protocol it
// files by from the parsed document, never from a text match: an answer cut
// short after its status holds the status's text and is still no answer.
//
// Only the protocol of an answer that cannot be read is taken from the text:
// when even its log could not be written, the exception that names the
// protocol is the one place left for it, and the refusal of such an answer
// names it too.
//
// An answer is read as XML reads it: in the encoding its declaration names.
// One in another encoding than UTF-8 is kept as its UTF-8 text (every text
// and file of the library is UTF-8); the road then runs on it unchanged.

#include "platform/xml/XmlDocument.h"

#include <string>
#include <vector>

namespace qvt {

/// A protocol number of an answer and the status that goes with it (and
/// the key beside them, where the answer gives one).
struct TProtocoloSefaz {
    std::string nProt;
    std::string cStat;
    std::string chCTe {};
};

/// A field that names the document an answer is about, with the value the
/// request gave it.
struct TCampoDocumento {
    std::string nome;
    std::string esperado;
};

class TqvtCTeRespostaSefaz {
public:
    /// aTexto: the body as far as it arrived; aStatusHttp: its HTTP status;
    /// aFalhaTransporte: why the transfer broke off (empty when it ended well).
    explicit TqvtCTeRespostaSefaz(std::string aTexto, long aStatusHttp = 200, std::string aFalhaTransporte = {});

    /// The text as it arrived; re-encoded as UTF-8 (declaring it) when it
    /// is well-formed XML in another encoding.
    const std::string& Texto() const { return texto_; }
    long StatusHttp() const { return statusHttp_; }
    /// True when the whole text is well-formed XML.
    bool BemFormada() const { return !documento_.IsEmpty(); }
    /// The parsed text (white space kept); empty when it is not well-formed.
    XmlDocument& Documento() { return documento_; }

    /// The reason of a SOAP Fault in the envelope's body (SOAP 1.2 Reason/Text,
    /// SOAP 1.1 faultstring, else the fault's code); empty when there is no
    /// Fault or it gives no reason.
    std::string MotivoFalhaSoap() const;
    /// Why the text is not the service's answer, as the message to raise;
    /// empty when it is one. In this order: a SOAP Fault (whatever the
    /// status), a status outside 2xx, a transfer broken off, a text that is
    /// not well-formed XML, and, when aElemento is given, no element of that
    /// name (in any namespace) anywhere in the document, nor its start tag
    /// escaped inside a text (as some states send their answers). When the
    /// text holds protocol numbers, the message ends naming them ("O texto
    /// recebido contém o protocolo %s.").
    std::string Recusa(const std::string& aElemento = {}) const;
    /// Why the answer is about another document than the one asked about,
    /// as the message to raise; empty when it is not. Each field is read
    /// inside the first aElemento (any namespace); a field the answer does
    /// not give is not compared, and numbers compare as numbers ("01" is "1").
    /// The message ends naming the protocols the answer holds, with the key
    /// and status of each ("O texto recebido contém o protocolo %s.").
    std::string RecusaOutroDocumento(const std::string& aElemento, const std::vector<TCampoDocumento>& aCampos) const;
    /// The same for an answer with a group per document (a protCTe per CT-e
    /// of a batch): every aCampo inside the first aElemento must hold one of
    /// aEsperados; the message names them all and each other value received.
    /// With no aEsperados (the documents asked about are not known) nothing
    /// is compared.
    std::string RecusaDocumentoForaDoConjunto(const std::string& aElemento, const std::string& aCampo,
                                              const std::vector<std::string>& aEsperados) const;

    /// The first element named aElemento (any namespace, document order);
    /// null when none or not well-formed.
    XmlNode Elemento(const std::string& aElemento) const;
    /// The text of the first element named aFilho inside the first aElemento;
    /// empty when either is missing.
    std::string Valor(const std::string& aElemento, const std::string& aFilho) const;
    /// The first protocol number of the answer with the cStat beside it (or
    /// the first cStat before it); read from the text when the answer is not
    /// well-formed. Empty when the answer holds no protocol.
    TProtocoloSefaz Protocolo() const;
    /// Every protocol number of the answer (digits only), in order, each with
    /// the key and status of its group; from the text, numbers alone, when
    /// the answer is not well-formed.
    std::vector<TProtocoloSefaz> Protocolos() const;
    /// Protocolos as a message names them: "141240000000001 (chave 4124...,
    /// cStat 100), ..."; at most 50, then how many more. Empty when none.
    std::string ProtocolosNaMensagem() const;

private:
    /// The Fault element in the envelope's body; null when there is none.
    XmlNode FalhaSoap() const;
    /// The element's start tag stands escaped in the text (an answer sent as
    /// text inside the result element).
    bool EscapadoNoTexto(const std::string& aElemento) const;
    /// The refusal of an answer about another document than the one asked
    /// about: what was expected, what came, and the protocols the answer holds.
    std::string MensagemOutroDocumento(const std::string& aEsperado, const std::string& aRecebido) const;

    std::string texto_;
    long statusHttp_;
    std::string falhaTransporte_;
    XmlDocument documento_;
};

} // namespace qvt
