/*
 * Judges the older CT-e cancellation and the voiding of number ranges for the local state web
 * service. Cancel and Void each gather their request into a Cancellation or Voiding record: the
 * parsed fields, whether the signature verifies, and pointers to the owner's authorised protocols
 * and the desk's own history. They then walk their rule table in order, and the first rule that
 * refuses sets the answer. When none refuses, the desk records the cancelled key or the voided
 * range and answers with a fresh protocol number. Only successes change cancelled_ and voided_, so
 * a repeated request meets rule 218 or 256.
 */
#include "support/StateWebServiceCancellation.h"

#include "platform/mirel/XmlSigner.h"
#include "support/StateWebServiceXml.h"

#include <array>

namespace qvt::test::detail {

namespace {

const std::string kCte = "http://www.portalfiscal.inf.br/cte";
const std::string kDsig = "http://www.w3.org/2000/09/xmldsig#";

/// True when the message carries a signature of its element with that Id that verifies.
bool SignedAndVerifies(xmlNodePtr message, const std::string& id)
{
    // The signature must be a direct child of the message, and its Reference must point at exactly
    // "#" plus the Id; an empty Id is refused before anything is verified.
    xmlNodePtr signature = Child(message, "Signature", kDsig);
    xmlNodePtr reference = Child(Child(signature, "SignedInfo", kDsig), "Reference", kDsig);
    if (!signature || id.empty() || Attribute(reference, "URI") != "#" + id)
        return false;
    // The first check whose reference is that Id decides; a message whose checks never name it
    // counts as unsigned.
    for (const TSignatureCheck& check : VerifyXmlSignatures(Standalone(message)))
        if (check.referenceId == id)
            return check.valid;
    return false;
}

/// The nProt of a protCTe element.
std::string ProtocolNumberOf(const std::string& protCTe)
{
    // A protCTe that does not parse gives an empty nProt.
    std::string error;
    Doc doc = ParseUntrusted(protCTe, error);
    return doc ? ChildText(Child(xmlDocGetRootElement(doc.get()), "infProt", kCte), "nProt") : "";
}

bool Number(const std::string& text, long long& value)
{
    // Fifteen digits at most keeps std::stoll well inside long long; signs, spaces and empty text
    // are refused, while leading zeros are kept out of the value ("007" gives 7).
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoll(text);
    return true;
}

// --- cancellation -----------------------------------------------------------

struct Cancellation {
    xmlNodePtr infCanc = nullptr;
    bool hasSignature = false;
    bool signedOk = false;
    std::string cUF;
    std::string chCTe;
    std::string nProt;
    // Not owned: Cancel points these at the owner's map and the desk's list, and they are valid
    // only during that call.
    const AuthorisedProtocols* authorised = nullptr;
    const std::vector<std::string>* cancelled = nullptr;

    // Rule 222 relies on this having passed, because map::at throws for a key that was never
    // authorised.
    bool Authorised() const { return authorised->count(chCTe) != 0; }
};

struct CancellationRule {
    const char* cStat;
    const char* xMotivo;
    bool (*refuses)(const Cancellation&);
};

// The order matters. 215 and 297 come first, so later rules only see a signed infCanc. 217 comes
// before 222, so the lookup in 222 always finds its key. 226 compares the key's first two
// characters with the header's cUF, so a key starting "41" passes under cUF "41".
const std::array<CancellationRule, 6> kCancellationRules = {{
    {"215", "Rejeição: Falha no schema XML", [](const Cancellation& c) { return !c.infCanc || !c.hasSignature; }},
    {"297", "Rejeição: Assinatura difere do calculado", [](const Cancellation& c) { return !c.signedOk; }},
    {"226", "Rejeição: Código da UF do Emitente diverge da UF autorizadora",
     [](const Cancellation& c) { return c.chCTe.compare(0, 2, c.cUF) != 0; }},
    {"217", "Rejeição: CT-e não consta na base de dados da SEFAZ",
     [](const Cancellation& c) { return !c.Authorised(); }},
    {"218", "Rejeição: CT-e já está cancelado na base de dados da SEFAZ",
     [](const Cancellation& c) {
         // A linear scan over every key cancelled so far; Cancel appends a key only after all
         // rules pass.
         for (const std::string& key : *c.cancelled)
             if (key == c.chCTe)
                 return true;
         return false;
     }},
    {"222", "Rejeição: Protocolo de Autorização de Uso difere do cadastrado",
     [](const Cancellation& c) { return ProtocolNumberOf(c.authorised->at(c.chCTe)) != c.nProt; }},
}};

std::string CancellationAnswer(const EndRequest& request, const std::string& fields)
{
    // The answer repeats the request's version, escaped because it goes into an attribute.
    return "<retCancCTe xmlns=\"" + kCte + "\" versao=\"" + Escape(request.versao) + "\">" + fields +
           "</retCancCTe>";
}

// --- voiding ------------------------------------------------------------------

struct Voiding {
    xmlNodePtr infInut = nullptr;
    bool hasSignature = false;
    bool signedOk = false;
    bool numeric = false; // year, series and numbers are numbers
    std::string headerUf;
    std::string cUF;
    std::string cnpj;
    std::string mod;
    long long ano = 0;
    long long serie = 0;
    long long first = 0;
    long long last = 0;
    const AuthorisedProtocols* authorised = nullptr;
    // Filled in by Void from the desk's voided ranges before the rules run.
    bool overlapsVoided = false;

    /// A CT-e of this series with its number in the range was authorised.
    bool NumberUsed() const
    {
        // Each authorised key of 44 characters is read by position: CNPJ at 6 (14 characters), mod
        // at 20 (2), series at 22 (3), number at 25 (9). With serie 1 and range 100..200, a key
        // holding "001" and "000000150" counts as used.
        for (const auto& [key, protocol] : *authorised) {
            long long serieOfKey = 0;
            long long number = 0;
            if (key.size() == 44 && key.compare(6, 14, cnpj) == 0 && key.compare(20, 2, mod) == 0 &&
                Number(key.substr(22, 3), serieOfKey) && Number(key.substr(25, 9), number) && serieOfKey == serie &&
                number >= first && number <= last)
                return true;
        }
        return false;
    }
};

struct VoidingRule {
    const char* cStat;
    const char* xMotivo;
    bool (*refuses)(const Voiding&);
};

// 215 comes first, because a request that is not numeric leaves ano, serie and the numbers at
// zero. 452 compares ano with the current two-digit year as a number. 224 is tried before the
// overlap rules, so 256 and 241 only see ranges whose first number is not after the last.
const std::array<VoidingRule, 7> kVoidingRules = {{
    {"215", "Rejeição: Falha no schema XML", [](const Voiding& v) { return !v.infInut || !v.hasSignature || !v.numeric; }},
    {"297", "Rejeição: Assinatura difere do calculado", [](const Voiding& v) { return !v.signedOk; }},
    {"226", "Rejeição: Código da UF do Emitente diverge da UF autorizadora",
     [](const Voiding& v) { return v.cUF != v.headerUf; }},
    {"452", "Rejeição: Ano de inutilização não pode ser superior ao Ano atual",
     [](const Voiding& v) { return v.ano > std::stoll(TwoDigitYear()); }},
    {"224", "Rejeição: A faixa inicial é maior que a faixa final", [](const Voiding& v) { return v.first > v.last; }},
    {"256", "Rejeição: Um número de CT-e da faixa já está inutilizado na Base de dados da SEFAZ",
     [](const Voiding& v) { return v.overlapsVoided; }},
    {"241", "Rejeição: Um número da faixa já foi utilizado", [](const Voiding& v) { return v.NumberUsed(); }},
}};

std::string VoidingAnswer(const EndRequest& request, const std::string& fields)
{
    return "<retInutCTe xmlns=\"" + kCte + "\" versao=\"" + Escape(request.versao) + "\">" + fields + "</retInutCTe>";
}

} // namespace

// The two status blocks place cUF differently: right after tpAmb in infCanc, and after xMotivo in
// infInut.
std::string CancellationStatusFields(const std::string& tpAmb, const std::string& cUF, const std::string& cStat,
                                     const std::string& xMotivo)
{
    return "<infCanc>" + Element("tpAmb", tpAmb) + Element("cUF", cUF) + Element("verAplic", kVerAplicTeste) +
           Element("cStat", cStat) + Element("xMotivo", xMotivo) + "</infCanc>";
}

std::string VoidingStatusFields(const std::string& tpAmb, const std::string& cUF, const std::string& cStat,
                                const std::string& xMotivo)
{
    return "<infInut>" + Element("tpAmb", tpAmb) + Element("verAplic", kVerAplicTeste) + Element("cStat", cStat) +
           Element("xMotivo", xMotivo) + Element("cUF", cUF) + "</infInut>";
}

std::string EndOfLifeDesk::Cancel(const EndRequest& request, const AuthorisedProtocols& authorised,
                                  const ProtocolNumbers& nextProtocol)
{
    Cancellation c;
    c.infCanc = Child(request.message, "infCanc", kCte);
    c.hasSignature = Child(request.message, "Signature", kDsig) != nullptr;
    // The signature is only checked when infCanc exists, since its Id comes from it.
    c.signedOk = c.infCanc && SignedAndVerifies(request.message, Attribute(c.infCanc, "Id"));
    c.cUF = request.cUF;
    c.chCTe = ChildText(c.infCanc, "chCTe");
    c.nProt = ChildText(c.infCanc, "nProt");
    c.authorised = &authorised;
    c.cancelled = &cancelled_;

    // chCTe, and on success dhRecbto and nProt, go just before the closing </infCanc>, and only
    // when AllDigits accepts chCTe with 44, so a malformed key is not echoed.
    const auto answer = [&](const std::string& cStat, const std::string& xMotivo, const std::string& more) {
        std::string fields = CancellationStatusFields(request.tpAmb, request.cUF, cStat, xMotivo);
        if (AllDigits(c.chCTe, 44))
            fields.insert(fields.size() - std::string("</infCanc>").size(), Element("chCTe", c.chCTe) + more);
        return CancellationAnswer(request, fields);
    };
    for (const CancellationRule& rule : kCancellationRules)
        if (rule.refuses(c))
            return answer(rule.cStat, rule.xMotivo, "");
    // Recording the key here is what turns a second cancellation of it into 218.
    cancelled_.push_back(c.chCTe);
    return answer("101", "Cancelamento de CT-e homologado",
                  Element("dhRecbto", ReceivedAt(request.versao)) + Element("nProt", nextProtocol()));
}

std::string EndOfLifeDesk::Void(const EndRequest& request, const AuthorisedProtocols& authorised,
                                const ProtocolNumbers& nextProtocol)
{
    Voiding v;
    v.infInut = Child(request.message, "infInut", kCte);
    v.hasSignature = Child(request.message, "Signature", kDsig) != nullptr;
    v.signedOk = v.infInut && SignedAndVerifies(request.message, Attribute(v.infInut, "Id"));
    v.headerUf = request.cUF;
    v.cUF = ChildText(v.infInut, "cUF");
    v.cnpj = ChildText(v.infInut, "CNPJ");
    v.mod = ChildText(v.infInut, "mod");
    v.numeric = Number(ChildText(v.infInut, "ano"), v.ano) && Number(ChildText(v.infInut, "serie"), v.serie) &&
                Number(ChildText(v.infInut, "nCTIni"), v.first) && Number(ChildText(v.infInut, "nCTFin"), v.last);
    v.authorised = &authorised;
    // The ranges are closed intervals, so voided 10..20 and a requested 20..30 overlap at 20; the
    // overlap also needs the same CNPJ, mod and series.
    for (const Range& range : voided_)
        v.overlapsVoided = v.overlapsVoided || (range.cnpj == v.cnpj && range.mod == v.mod &&
                                                range.serie == v.serie && v.first <= range.last &&
                                                range.first <= v.last);

    for (const VoidingRule& rule : kVoidingRules)
        if (rule.refuses(v))
            return VoidingAnswer(request, VoidingStatusFields(request.tpAmb, request.cUF, rule.cStat, rule.xMotivo));
    // Only a range that passed every rule is stored, so refused requests leave later checks
    // unchanged.
    voided_.push_back({v.cnpj, v.mod, v.serie, v.first, v.last});

    // The answer repeats the range with its protocol.
    std::string fields = "<infInut>" + Element("tpAmb", request.tpAmb) + Element("verAplic", kVerAplicTeste) +
                         Element("cStat", "102") + Element("xMotivo", "Inutilizacao de numero homologado") +
                         Element("cUF", request.cUF);
    // The raw text of the request is echoed, so "001" stays "001" rather than the parsed 1.
    for (const char* name : {"ano", "CNPJ", "mod", "serie", "nCTIni", "nCTFin"})
        fields += Element(name, ChildText(v.infInut, name));
    // nextProtocol is only called on success, so refusals take no protocol number.
    fields += Element("dhRecbto", ReceivedAt(request.versao)) + Element("nProt", nextProtocol()) + "</infInut>";
    return VoidingAnswer(request, fields);
}

} // namespace qvt::test::detail
