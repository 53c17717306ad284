#include "foundations/qvtCTeRespostaSefaz.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlNodeWalk.h"

#include <utility>

namespace qvt {

namespace {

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
    // the service wrote them.
    documento_.SetPreserveWhiteSpace(true);
    documento_.LoadXML(texto_);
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
    if (FalhaSoap())
        return Format("A SEFAZ respondeu com uma falha SOAP: %s", {MotivoFalhaSoap()});
    if (statusHttp_ != 0 && (statusHttp_ < 200 || statusHttp_ > 299))
        return Format("A SEFAZ respondeu com o status HTTP %d.", {statusHttp_});
    if (!falhaTransporte_.empty())
        return Format("A resposta da SEFAZ chegou incompleta: %s", {falhaTransporte_});
    if (Trim(texto_).empty())
        return "A SEFAZ respondeu sem conteúdo.";
    if (!BemFormada())
        return Format("A resposta da SEFAZ não é um XML bem formado: %s", {documento_.ParseError().reason});
    if (!aElemento.empty() && !Elemento(aElemento) && !EscapadoNoTexto(aElemento))
        return Format("A resposta da SEFAZ não contém o elemento %s.", {aElemento});
    return "";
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

} // namespace qvt
