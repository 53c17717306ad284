// An answer of a state as it arrived: what is refused as no answer (and with
// which message), and the status and protocol read from it, parsed, or from
// the text when it does not parse.

#include "foundations/qvtCTeRespostaSefaz.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace qvt {
namespace {

using ::testing::StartsWith;

const std::string kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
const std::string kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";

const std::string kEvento =
    "<soap:Envelope xmlns:soap=\"" + kSoap12 + "\"><soap:Body><cteRecepcaoEventoResult>"
    "<retEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><infEvento><tpAmb>2</tpAmb>"
    "<cStat>135</cStat><xMotivo>Evento registrado e vinculado a CT-e</xMotivo><nProt>141240000000007</nProt>"
    "</infEvento></retEventoCTe></cteRecepcaoEventoResult></soap:Body></soap:Envelope>";

std::string Falha12(const std::string& reason)
{
    return "<soap:Envelope xmlns:soap=\"" + kSoap12 + "\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:Receiver"
           "</soap:Value></soap:Code>" + reason + "</soap:Fault></soap:Body></soap:Envelope>";
}

TEST(RespostaSefaz, WhatIsNoAnswerAndTheMessageThatSaysWhy)
{
    const struct {
        const char* nome;
        std::string texto;
        long status;
        std::string falha;
        std::string elemento;
        std::string recusa; // the message's start; empty: taken as an answer
    } casos[] = {
        {"an answer", kEvento, 200, "", "retEventoCTe", ""},
        {"an answer, no element asked", kEvento, 200, "", "", ""},
        {"another answer than the one asked", kEvento, 200, "", "retInutCTe",
         "A resposta da SEFAZ não contém o elemento retInutCTe."},
        {"SOAP 1.2 Fault with 200",
         Falha12("<soap:Reason><soap:Text xml:lang=\"pt\"> Servidor ocupado </soap:Text></soap:Reason>"), 200, "", "",
         "A SEFAZ respondeu com uma falha SOAP: Servidor ocupado"},
        {"SOAP 1.2 Fault with 500, its code alone", Falha12(""), 500, "", "",
         "A SEFAZ respondeu com uma falha SOAP: soap:Receiver"},
        {"SOAP 1.1 Fault",
         "<s:Envelope xmlns:s=\"" + kSoap11 + "\"><s:Body><s:Fault><faultcode>s:Server</faultcode>"
         "<faultstring>Erro interno</faultstring></s:Fault></s:Body></s:Envelope>", 500, "", "",
         "A SEFAZ respondeu com uma falha SOAP: Erro interno"},
        {"a Fault with nothing to say", "<e:Envelope xmlns:e=\"" + kSoap12 + "\"><e:Body><e:Fault/></e:Body></e:Envelope>",
         200, "", "", "A SEFAZ respondeu com uma falha SOAP: "},
        {"HTML page with 503", "<html><body>Indisponível<br></body></html>", 503, "", "",
         "A SEFAZ respondeu com o status HTTP 503."},
        {"well-formed page with 404", "<html><body>404</body></html>", 404, "", "",
         "A SEFAZ respondeu com o status HTTP 404."},
        {"a transfer broken off", kEvento.substr(0, 100), 200, "conexão encerrada", "",
         "A resposta da SEFAZ chegou incompleta: conexão encerrada"},
        {"plain text", "Servico indisponivel", 200, "", "", "A resposta da SEFAZ não é um XML bem formado: "},
        {"cut short", kEvento.substr(0, kEvento.rfind("</")), 200, "", "retEventoCTe",
         "A resposta da SEFAZ não é um XML bem formado: "},
        {"nothing", " \r\n", 200, "", "", "A SEFAZ respondeu sem conteúdo."},
        {"an answer escaped inside the result",
         "<soap:Envelope xmlns:soap=\"" + kSoap12 + "\"><soap:Body><cteStatusServicoCTResult>&lt;retConsStatServCte "
         "versao=\"3.00\"&gt;&lt;cStat&gt;107&lt;/cStat&gt;&lt;/retConsStatServCte&gt;</cteStatusServicoCTResult>"
         "</soap:Body></soap:Envelope>", 200, "", "retConsStatServCte", ""},
        {"another answer escaped", "<r>&lt;retConsStatServCteX&gt;</r>", 200, "", "retConsStatServCte",
         "A resposta da SEFAZ não contém o elemento retConsStatServCte."},
        {"the word Fault in an answer", "<retConsStatServCte><xMotivo>Fault</xMotivo></retConsStatServCte>", 200,
         "", "retConsStatServCte", ""},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const TqvtCTeRespostaSefaz resposta(caso.texto, caso.status, caso.falha);
        EXPECT_EQ(resposta.Texto(), caso.texto);
        if (caso.recusa.empty()) {
            EXPECT_EQ(resposta.Recusa(caso.elemento), "");
        } else {
            EXPECT_THAT(resposta.Recusa(caso.elemento), StartsWith(caso.recusa));
        }
    }
}

TEST(RespostaSefaz, StatusAndProtocolFromTheParsedAnswerOrFromTheTextOfOneCutShort)
{
    const TqvtCTeRespostaSefaz inteira(kEvento);
    EXPECT_TRUE(inteira.BemFormada());
    EXPECT_EQ(inteira.Valor("retEventoCTe", "cStat"), "135");
    EXPECT_EQ(inteira.Valor("retInutCTe", "cStat"), "");
    EXPECT_EQ(inteira.Protocolo().nProt, "141240000000007");
    EXPECT_EQ(inteira.Protocolo().cStat, "135");

    // Cut short: no status is read from it, but its protocol still is, for
    // the one message that may be left to carry it.
    const TqvtCTeRespostaSefaz cortada(kEvento.substr(0, kEvento.rfind("</")));
    EXPECT_FALSE(cortada.BemFormada());
    EXPECT_EQ(cortada.Valor("retEventoCTe", "cStat"), "");
    EXPECT_EQ(cortada.Protocolo().nProt, "141240000000007");
    EXPECT_EQ(cortada.Protocolo().cStat, "135");
    // Cut inside the protocol number: none is read.
    EXPECT_EQ(TqvtCTeRespostaSefaz(kEvento.substr(0, kEvento.find("</nProt>") - 2)).Protocolo().nProt, "");

    // A situation answer: the protocol of the CT-e with the status beside it.
    const TqvtCTeRespostaSefaz situacao(
        "<retConsSitCTe><cStat>100</cStat><protCTe><infProt><nProt>141000000000001</nProt><cStat>101</cStat>"
        "</infProt></protCTe></retConsSitCTe>");
    EXPECT_EQ(situacao.Protocolo().nProt, "141000000000001");
    EXPECT_EQ(situacao.Protocolo().cStat, "101");
    EXPECT_EQ(situacao.Valor("retConsSitCTe", "cStat"), "100");
    // No protocol at all.
    EXPECT_EQ(TqvtCTeRespostaSefaz("<retEventoCTe><cStat>631</cStat></retEventoCTe>").Protocolo().nProt, "");
}

} // namespace
} // namespace qvt
