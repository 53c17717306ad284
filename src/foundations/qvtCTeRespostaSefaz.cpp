#include "foundations/qvtCTeRespostaSefaz.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlNodeWalk.h"

#include <algorithm>
#include <set>
#include <utility>

namespace qvt {

namespace {

/// The most protocol numbers (or keys) a refusal names: a batch holds at
/// most 50 CT-e.
constexpr size_t kMaximoNaMensagem = 50;
/// The most characters of a value from the answer that a message quotes.
constexpr size_t kTrechoMaximo = 64;
/// The most characters of a reason (a Fault's, the XML reader's) a message
/// quotes: both quote the answer's own text.
constexpr size_t kMotivoMaximo = 240;

/// A protocol number: digits, at most this many.
bool EhNumeroDeProtocolo(const std::string& aTexto)
{
    return !aTexto.empty() && aTexto.size() <= 20 && aTexto.find_first_not_of("0123456789") == std::string::npos;
}

/// A value from the answer as a message quotes it: its first aMaximo
/// characters, the control characters shown by their code.
std::string Trecho(const std::string& aValor, size_t aMaximo = kTrechoMaximo)
{
    return EscapeControlCharacters(Utf8Abbreviate(aValor, aMaximo));
}

/// The text with the zeros before its first other digit removed, when it is
/// made of digits; as it is otherwise.
std::string ComoNumero(const std::string& aTexto)
{
    if (aTexto.empty() || aTexto.find_first_not_of("0123456789") != std::string::npos)
        return aTexto;
    const size_t inicio = aTexto.find_first_not_of('0');
    return inicio == std::string::npos ? "0" : aTexto.substr(inicio);
}

/// True when the text reads alike as UTF-8 and as its declaration makes XML
/// read it: plain ASCII (every encoding a state might declare reads it
/// alike), or valid UTF-8 declaring UTF-8 or nothing.
bool LidoComoUtf8(const std::string& aTexto, const std::string& aCodificacao)
{
    const bool ascii = std::all_of(aTexto.begin(), aTexto.end(), [](char c) {
        return c != '\0' && static_cast<unsigned char>(c) < 0x80;
    });
    if (ascii)
        return true;
    return (aCodificacao.empty() || SameText(aCodificacao, "UTF-8") || SameText(aCodificacao, "UTF8")) &&
           aTexto.find('\0') == std::string::npos && IsValidUtf8(aTexto);
}

/// aTotal items as a message lists them: the first kMaximoNaMensagem
/// (aItem gives each), then how many more.
template <class Item>
std::string ListaNaMensagem(size_t aTotal, const char* aSeparador, Item&& aItem)
{
    std::string lista;
    for (size_t i = 0; i < aTotal && i < kMaximoNaMensagem; ++i)
        lista += (i ? aSeparador : "") + aItem(i);
    if (aTotal > kMaximoNaMensagem)
        lista += Format(" e mais %d", {static_cast<long long>(aTotal - kMaximoNaMensagem)});
    return lista;
}

/// The protocols as a message lists them; with the key and status of each
/// when asked.
std::string ListaDeProtocolos(const std::vector<TProtocoloSefaz>& aProtocolos, bool aComChaveEStatus)
{
    return ListaNaMensagem(aProtocolos.size(), ", ", [&](size_t i) {
        const TProtocoloSefaz& protocolo = aProtocolos[i];
        std::string detalhes;
        if (aComChaveEStatus && !protocolo.chCTe.empty())
            detalhes = "chave " + Trecho(protocolo.chCTe);
        if (aComChaveEStatus && !protocolo.cStat.empty())
            detalhes += (detalhes.empty() ? "cStat " : ", cStat ") + Trecho(protocolo.cStat);
        return protocolo.nProt + (detalhes.empty() ? "" : " (" + detalhes + ")");
    });
}

/// What a refusal adds when the text holds protocol numbers (the state may
/// have registered the request all the same); empty when it holds none.
std::string ProtocolosDoTexto(const std::vector<TProtocoloSefaz>& aProtocolos, bool aComChaveEStatus)
{
    if (aProtocolos.empty())
        return "";
    return Format(aProtocolos.size() == 1 ? " O texto recebido contém o protocolo %s."
                                          : " O texto recebido contém os protocolos %s.",
                  {ListaDeProtocolos(aProtocolos, aComChaveEStatus)});
}

/// The first element named aNome at or below aTopo, in document order; null when none.
XmlNode PrimeiroElemento(const XmlNode& aTopo, const std::string& aNome)
{
    return aTopo ? FirstElementWhere(aTopo, [&](const XmlNode& no) { return IsElementNamed(no, aNome); })
                 : XmlNode();
}

/// The text of the first aNome element of a text that does not parse,
/// starting the search at aInicio; aPosicao receives where it starts.
std::string ValorNoTexto(const std::string& aTexto, const std::string& aNome, size_t aInicio, size_t& aPosicao)
{
    const std::string abertura = "<" + aNome + ">";
    aPosicao = aTexto.find(abertura, aInicio);
    if (aPosicao == std::string::npos)
        return "";
    const size_t inicio = aPosicao + abertura.size();
    const size_t fim = aTexto.find("</" + aNome + ">", inicio);
    if (fim == std::string::npos || aTexto.find('<', inicio) != fim)
        return "";
    return Trim(aTexto.substr(inicio, fim - inicio));
}

} // namespace

TqvtCTeRespostaSefaz::TqvtCTeRespostaSefaz(std::string aTexto, long aStatusHttp, std::string aFalhaTransporte)
    : texto_(std::move(aTexto)), statusHttp_(aStatusHttp), falhaTransporte_(std::move(aFalhaTransporte))
{
    // White space is kept: the answer elements are handed on and logged as
    // the service wrote them. The bytes are read in the encoding they declare.
    documento_.SetPreserveWhiteSpace(true);
    if (documento_.LoadBytes(texto_) && !LidoComoUtf8(texto_, documento_.DeclaredEncoding()))
        texto_ = documento_.Xml(true);
}

XmlNode TqvtCTeRespostaSefaz::FalhaSoap() const
{
    // An answer without the word holds no Fault element: an answer near the
    // size cap is then not walked for nothing.
    if (!BemFormada() || texto_.find("Fault") == std::string::npos)
        return {};
    const XmlNode envelope = PrimeiroElemento(documento_.DocumentElement(), "Envelope");
    return FirstElementChild(FirstElementChild(envelope, "Body"), "Fault");
}

std::string TqvtCTeRespostaSefaz::MotivoFalhaSoap() const
{
    const XmlNode falha = FalhaSoap();
    // SOAP 1.2 gives the reason in Reason/Text, SOAP 1.1 in faultstring;
    // without either, the fault's code says what it can.
    for (const auto& [pai, filho] : {std::pair {"Reason", "Text"}, std::pair {"", "faultstring"},
                                     std::pair {"Code", "Value"}, std::pair {"", "faultcode"}}) {
        const XmlNode grupo = *pai ? FirstElementChild(falha, pai) : falha;
        const std::string motivo = Trim(FirstElementChild(grupo, filho).Text());
        if (!motivo.empty())
            return motivo;
    }
    return "";
}

std::string TqvtCTeRespostaSefaz::Recusa(const std::string& aElemento) const
{
    std::string motivo;
    if (FalhaSoap())
        motivo = Format("A SEFAZ respondeu com uma falha SOAP: %s", {Trecho(MotivoFalhaSoap(), kMotivoMaximo)});
    else if (statusHttp_ != 0 && (statusHttp_ < 200 || statusHttp_ > 299))
        motivo = Format("A SEFAZ respondeu com o status HTTP %d.", {statusHttp_});
    else if (!falhaTransporte_.empty())
        motivo = Format("A resposta da SEFAZ chegou incompleta: %s", {falhaTransporte_});
    else if (Trim(texto_).empty())
        motivo = "A SEFAZ respondeu sem conteúdo.";
    else if (!BemFormada())
        motivo = Format("A resposta da SEFAZ não é um XML bem formado: %s",
                        {Trecho(documento_.ParseError().reason, kMotivoMaximo)});
    else if (!aElemento.empty() && !Elemento(aElemento) && !EscapadoNoTexto(aElemento))
        motivo = Format("A resposta da SEFAZ não contém o elemento %s.", {aElemento});
    if (motivo.empty())
        return "";
    // What the state may have registered is named where the host sees it.
    const std::string protocolos = ProtocolosDoTexto(Protocolos(), false);
    if (protocolos.empty())
        return motivo;
    if (motivo.back() != '.')
        motivo += '.';
    return motivo + protocolos;
}

std::string TqvtCTeRespostaSefaz::RecusaOutroDocumento(const std::string& aElemento,
                                                       const std::vector<TCampoDocumento>& aCampos) const
{
    const XmlNode elemento = Elemento(aElemento);
    std::string esperado;
    std::string recebido;
    bool outro = false;
    for (const TCampoDocumento& campo : aCampos) {
        const std::string valor = Trim(PrimeiroElemento(elemento, campo.nome).Text());
        outro = outro || (!valor.empty() && ComoNumero(valor) != ComoNumero(campo.esperado));
        esperado += (esperado.empty() ? "" : ", ") + campo.nome + " " + Trecho(campo.esperado);
        recebido += (recebido.empty() ? "" : ", ") + campo.nome + " " + (valor.empty() ? "(ausente)" : Trecho(valor));
    }
    if (!outro)
        return "";
    return MensagemOutroDocumento(esperado, recebido);
}

std::string TqvtCTeRespostaSefaz::RecusaDocumentoForaDoConjunto(const std::string& aElemento,
                                                                const std::string& aCampo,
                                                                const std::vector<std::string>& aEsperados) const
{
    const XmlNode elemento = Elemento(aElemento);
    if (aEsperados.empty() || !elemento)
        return "";
    std::set<std::string> esperados;
    for (const std::string& valor : aEsperados)
        esperados.insert(ComoNumero(Trim(valor)));
    // Each value outside the set once, in the order the answer gives them.
    std::set<std::string> vistos;
    std::vector<std::string> fora;
    FirstElementWhere(elemento, [&](const XmlNode& no) {
        if (!IsElementNamed(no, aCampo))
            return false;
        const std::string valor = Trim(no.Text());
        const std::string numero = ComoNumero(valor);
        if (!valor.empty() && !esperados.contains(numero) && vistos.insert(numero).second)
            fora.push_back(valor);
        return false;
    });
    if (fora.empty())
        return "";
    const std::string esperado =
        aCampo + " " + ListaNaMensagem(aEsperados.size(), " ou ", [&](size_t i) { return Trecho(Trim(aEsperados[i])); });
    const std::string recebido =
        aCampo + " " + ListaNaMensagem(fora.size(), ", ", [&](size_t i) { return Trecho(fora[i]); });
    return MensagemOutroDocumento(esperado, recebido);
}

std::string TqvtCTeRespostaSefaz::MensagemOutroDocumento(const std::string& aEsperado,
                                                         const std::string& aRecebido) const
{
    return Format("A resposta da SEFAZ é de outro documento: esperado %s; recebido %s.", {aEsperado, aRecebido}) +
           ProtocolosDoTexto(Protocolos(), true);
}

bool TqvtCTeRespostaSefaz::EscapadoNoTexto(const std::string& aElemento) const
{
    // Some states send the answer escaped, as text inside the result element:
    // it is still the service's answer (the answer pickers read it there).
    const std::string abertura = "&lt;" + aElemento;
    for (size_t pos = texto_.find(abertura); pos != std::string::npos; pos = texto_.find(abertura, pos + 1)) {
        const size_t depois = pos + abertura.size();
        if (texto_.compare(depois, 4, "&gt;") == 0 || (depois < texto_.size() && texto_[depois] == ' '))
            return true;
    }
    return false;
}

XmlNode TqvtCTeRespostaSefaz::Elemento(const std::string& aElemento) const
{
    return PrimeiroElemento(documento_.DocumentElement(), aElemento);
}

std::string TqvtCTeRespostaSefaz::Valor(const std::string& aElemento, const std::string& aFilho) const
{
    return PrimeiroElemento(Elemento(aElemento), aFilho).Text();
}

TProtocoloSefaz TqvtCTeRespostaSefaz::Protocolo() const
{
    if (BemFormada()) {
        const XmlNode nProt = PrimeiroElemento(documento_.DocumentElement(), "nProt");
        if (!nProt || Trim(nProt.Text()).empty())
            return {};
        XmlNode cStat = FirstElementChild(nProt.ParentNode(), "cStat");
        if (!cStat)
            cStat = PrimeiroElemento(documento_.DocumentElement(), "cStat");
        return {Trim(nProt.Text()), Trim(cStat.Text())};
    }
    size_t posicao = 0;
    const std::string nProt = ValorNoTexto(texto_, "nProt", 0, posicao);
    if (nProt.empty())
        return {};
    // The status of the same group stands before its protocol number.
    std::string cStat;
    for (size_t antes = 0, achado = 0;; antes = achado + 1) {
        const std::string valor = ValorNoTexto(texto_, "cStat", antes, achado);
        if (achado == std::string::npos || achado > posicao)
            break;
        if (!valor.empty())
            cStat = valor;
    }
    return {nProt, cStat};
}

std::vector<TProtocoloSefaz> TqvtCTeRespostaSefaz::Protocolos() const
{
    std::vector<TProtocoloSefaz> protocolos;
    if (BemFormada()) {
        // A walk that never stops visits every element.
        FirstElementWhere(documento_.DocumentElement(), [&](const XmlNode& no) {
            if (!IsElementNamed(no, "nProt") || !EhNumeroDeProtocolo(Trim(no.Text())))
                return false;
            const XmlNode grupo = no.ParentNode();
            protocolos.push_back({Trim(no.Text()), Trim(FirstElementChild(grupo, "cStat").Text()),
                                  Trim(FirstElementChild(grupo, "chCTe").Text())});
            return false;
        });
        return protocolos;
    }
    size_t posicao = 0;
    for (size_t inicio = 0;; inicio = posicao + 1) {
        const std::string valor = ValorNoTexto(texto_, "nProt", inicio, posicao);
        if (posicao == std::string::npos)
            break;
        if (EhNumeroDeProtocolo(valor))
            protocolos.push_back({valor, "", ""});
    }
    return protocolos;
}

std::string TqvtCTeRespostaSefaz::ProtocolosNaMensagem() const
{
    return ListaDeProtocolos(Protocolos(), true);
}

} // namespace qvt
