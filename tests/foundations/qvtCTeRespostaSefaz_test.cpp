// An answer of a state as it arrived: what is refused as no answer (and with
// which message), and the status and protocol read from it, parsed, or from
// the text when it does not parse.

#include "foundations/qvtCTeRespostaSefaz.h"

#include "platform/rtl/Utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace qvt {
namespace {

using ::testing::HasSubstr;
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

// Where a refused answer holds protocol numbers, the refusal names them: an
// answer cut after its protocol, one byte short, or stopped at the size bound
// may be the only trace of what the state registered.
TEST(RespostaSefaz, ARefusalNamesTheProtocolsTheTextHolds)
{
    const std::string situacao =
        "<soap:Envelope xmlns:soap=\"" + kSoap12 + "\"><soap:Body><cteConsultaCTResult><retConsSitCTe><cStat>100"
        "</cStat><protCTe><infProt><chCTe>41240199999999999999570010000000011000000019</chCTe>"
        "<nProt>141240000000001</nProt><cStat>100</cStat></infProt></protCTe></retConsSitCTe></cteConsultaCTResult>"
        "</soap:Body></soap:Envelope>";
    const std::string recibo =
        "<retConsReciCTe><cStat>104</cStat><protCTe><infProt><nProt>141240000000002</nProt></infProt></protCTe>"
        "<protCTe><infProt><cStat>297</cStat></infProt></protCTe><protCTe><infProt><nProt>141240000000003</nProt>"
        "</infProt></protCTe></retConsReciCTe>";
    const struct {
        const char* nome;
        std::string texto;
        std::string falha;
        std::string elemento;
        std::string recusa; // whole
    } casos[] = {
        {"cut after the protocol", situacao.substr(0, situacao.find("</nProt>") + 8), "", "retConsSitCTe",
         "A resposta da SEFAZ não é um XML bem formado: Premature end of data in tag infProt line 1. O texto recebido "
         "contém o protocolo 141240000000001."},
        {"one byte short", situacao.substr(0, situacao.size() - 1), "", "retConsSitCTe",
         "A resposta da SEFAZ não é um XML bem formado: expected '>'. O texto recebido contém o protocolo "
         "141240000000001."},
        {"stopped at the size bound", situacao.substr(0, situacao.find("</infProt>")), "Resposta excede o limite.",
         "retConsSitCTe",
         "A resposta da SEFAZ chegou incompleta: Resposta excede o limite. O texto recebido contém o protocolo "
         "141240000000001."},
        {"several, cut short", recibo.substr(0, recibo.size() - 3), "", "retConsReciCTe",
         "A resposta da SEFAZ não é um XML bem formado: expected '>'. O texto recebido contém os protocolos "
         "141240000000002, 141240000000003."},
        {"of another kind, well-formed", recibo, "", "retEnviCte",
         "A resposta da SEFAZ não contém o elemento retEnviCte. O texto recebido contém os protocolos "
         "141240000000002, 141240000000003."},
        {"a protocol that is no number", "<r><nProt>14124&lt;x</nProt>", "", "r",
         "A resposta da SEFAZ não é um XML bem formado: Premature end of data in tag r line 1"},
        {"cut inside the protocol", situacao.substr(0, situacao.find("</nProt>") - 2), "", "retConsSitCTe",
         "A resposta da SEFAZ não é um XML bem formado: Premature end of data in tag nProt line 1"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(TqvtCTeRespostaSefaz(caso.texto, 200, caso.falha).Recusa(caso.elemento), caso.recusa);
    }
    // An answer is still an answer, whatever protocol it holds.
    EXPECT_EQ(TqvtCTeRespostaSefaz(situacao).Recusa("retConsSitCTe"), "");

    // A Fault's reason is the answer's own text: its first characters only,
    // line breaks shown by their code.
    EXPECT_EQ(TqvtCTeRespostaSefaz(Falha12("<soap:Reason><soap:Text>Erro\ninterno " + std::string(300, 'x') +
                                           "</soap:Text></soap:Reason>"))
                  .Recusa(""),
              "A SEFAZ respondeu com uma falha SOAP: Erro\\x0Ainterno " + std::string(227, 'x') + "...");
    // So are the characters that break a line or turn its text around.
    EXPECT_EQ(TqvtCTeRespostaSefaz(Falha12("<soap:Reason><soap:Text>Erro\u2028interno \u202Eodasrever"
                                           "</soap:Text></soap:Reason>"))
                  .Recusa(""),
              "A SEFAZ respondeu com uma falha SOAP: Erro\\u2028interno \\u202Eodasrever");
}

// A well-formed answer is read in the encoding it declares, as xmllint reads
// it, and the road goes on with its UTF-8 text.
TEST(RespostaSefaz, AnAnswerIsReadInTheEncodingItDeclares)
{
    const std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><soap:Envelope xmlns:soap=\"" + kSoap12 +
        "\"><soap:Body><cteStatusServicoCTResult><retConsStatServCte versao=\"3.00\"><cStat>107</cStat>"
        "<xMotivo>Servi\xE7o em Opera\xE7\xE3o</xMotivo></retConsStatServCte></cteStatusServicoCTResult>"
        "</soap:Body></soap:Envelope>";
    const TqvtCTeRespostaSefaz resposta(latin1);
    ASSERT_TRUE(resposta.BemFormada());
    EXPECT_EQ(resposta.Recusa("retConsStatServCte"), "");
    EXPECT_EQ(resposta.Valor("retConsStatServCte", "xMotivo"), "Serviço em Operação");
    // Kept as UTF-8 text that says so, which reads back as the same answer.
    EXPECT_EQ(resposta.Texto(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" +
                                    StringReplaceAll(StringReplaceAll(latin1.substr(latin1.find("?>") + 2),
                                                                      "Servi\xE7o", "Serviço"),
                                                     "Opera\xE7\xE3o", "Operação"));
    EXPECT_EQ(TqvtCTeRespostaSefaz(resposta.Texto()).Valor("retConsStatServCte", "xMotivo"), "Serviço em Operação");

    // Text in UTF-8, or plain ASCII whatever it declares, stays as it arrived.
    for (const std::string& texto :
         {std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><r><x>Operação</x></r>"),
          std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<r> <x>Operacao</x> </r>")}) {
        SCOPED_TRACE(texto);
        const TqvtCTeRespostaSefaz igual(texto);
        EXPECT_TRUE(igual.BemFormada());
        EXPECT_EQ(igual.Texto(), texto);
    }
    // Bytes that are not what they declare are no XML, and stay as they came.
    const std::string falso = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>Opera\xE7\xE3o</r>";
    EXPECT_FALSE(TqvtCTeRespostaSefaz(falso).BemFormada());
    EXPECT_EQ(TqvtCTeRespostaSefaz(falso).Texto(), falso);
}

// An answer about another document than the one asked about: each field
// it gives must be the one sent; a field it leaves out is not compared. The
// refusal names the protocol the answer holds, with its key and status.
TEST(RespostaSefaz, AnAnswerAboutAnotherDocument)
{
    const std::string chave = "41240199999999999999570010000000011000000019";
    const std::string outra = "41240199999999999999570010000000021000000014";
    const auto evento = [](const std::string& aCampos) {
        return "<soap:Envelope xmlns:soap=\"" + kSoap12 + "\"><soap:Body><cteRecepcaoEventoResult><retEventoCTe>"
               "<infEvento><cStat>135</cStat>" + aCampos + "<nProt>141240000000007</nProt></infEvento>"
               "</retEventoCTe></cteRecepcaoEventoResult></soap:Body></soap:Envelope>";
    };
    const std::vector<TCampoDocumento> enviado = {{"chCTe", chave}, {"tpEvento", "110110"}, {"nSeqEvento", "1"}};
    const std::string esperado = "esperado chCTe " + chave + ", tpEvento 110110, nSeqEvento 1; recebido ";
    const std::string protocolo = " O texto recebido contém o protocolo 141240000000007 (";
    const struct {
        const char* nome;
        std::string campos;
        std::string recusa; // empty: the answer is about the event sent
    } casos[] = {
        {"the same", "<chCTe>" + chave + "</chCTe><tpEvento>110110</tpEvento><nSeqEvento>1</nSeqEvento>", ""},
        {"the sequence with a zero", "<chCTe>" + chave + "</chCTe><tpEvento>110110</tpEvento><nSeqEvento>01</nSeqEvento>", ""},
        {"a rejection that names nothing", "", ""},
        {"another key", "<chCTe>" + outra + "</chCTe><tpEvento>110110</tpEvento><nSeqEvento>1</nSeqEvento>",
         esperado + "chCTe " + outra + ", tpEvento 110110, nSeqEvento 1." + protocolo + "chave " + outra +
             ", cStat 135)."},
        {"another type", "<chCTe>" + chave + "</chCTe><tpEvento>610110</tpEvento><nSeqEvento>1</nSeqEvento>",
         esperado + "chCTe " + chave + ", tpEvento 610110, nSeqEvento 1." + protocolo + "chave " + chave +
             ", cStat 135)."},
        {"another sequence, no key", "<tpEvento>110110</tpEvento><nSeqEvento>2</nSeqEvento>",
         esperado + "chCTe (ausente), tpEvento 110110, nSeqEvento 2." + protocolo + "cStat 135)."},
        {"a long value", "<chCTe>" + std::string(100, '9') + "</chCTe>",
         esperado + "chCTe " + std::string(64, '9') + "..., tpEvento (ausente), nSeqEvento (ausente)." + protocolo +
             "chave " + std::string(64, '9') + "..., cStat 135)."},
        {"line breaks inside a value", "<chCTe> 4\r\n\t2 </chCTe>",
         esperado + "chCTe 4\\x0A\t2, tpEvento (ausente), nSeqEvento (ausente)." + protocolo +
             "chave 4\\x0A\t2, cStat 135)."},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const TqvtCTeRespostaSefaz resposta(evento(caso.campos));
        ASSERT_TRUE(resposta.BemFormada());
        const std::string recusa = resposta.RecusaOutroDocumento("retEventoCTe", enviado);
        EXPECT_EQ(recusa, caso.recusa.empty() ? "" : "A resposta da SEFAZ é de outro documento: " + caso.recusa);
    }
}

// An answer with a protocol per CT-e of a batch: every key it names must be
// one of the batch's. The refusal names the batch's keys, each other key
// received once, and every protocol the answer holds.
TEST(RespostaSefaz, AnAnswerNamingAKeyOutsideTheBatch)
{
    const std::string k1 = "41240199999999999999570010000000011000000019";
    const std::string k2 = "41240199999999999999570010000000021000000014";
    const std::string fora = "41240199999999999999570010000000031000000010";
    const auto protocolo = [](const std::string& aChave, const std::string& aNProt) {
        return "<protCTe versao=\"3.00\"><infProt><chCTe>" + aChave + "</chCTe><cStat>100</cStat>" +
               (aNProt.empty() ? "" : "<nProt>" + aNProt + "</nProt>") + "</infProt></protCTe>";
    };
    const auto recibo = [](const std::string& aProtocolos) {
        return "<soap:Envelope xmlns:soap=\"" + kSoap12 + "\"><soap:Body><cteRetRecepcaoResult><retConsReciCTe>"
               "<nRec>411000000000001</nRec><cStat>104</cStat>" + aProtocolos +
               "</retConsReciCTe></cteRetRecepcaoResult></soap:Body></soap:Envelope>";
    };
    const std::string esperado = "A resposta da SEFAZ é de outro documento: esperado chCTe " + k1 + " ou " + k2 +
                                 "; recebido chCTe ";
    const struct {
        const char* nome;
        std::vector<std::string> lote;
        std::string protocolos;
        std::string recusa; // empty: every key is the batch's
    } casos[] = {
        {"the batch's keys", {k1, k2}, protocolo(k2, "141240000000002") + protocolo(k1, "141240000000001"), ""},
        {"a batch not known", {}, protocolo(fora, "141240000000003"), ""},
        {"a batch still in processing", {k1, k2}, "", ""},
        {"one key outside, twice, after one inside", {k1, k2},
         protocolo(k1, "141240000000001") + protocolo(fora, "141240000000003") + protocolo(fora, ""),
         esperado + fora + ". O texto recebido contém os protocolos 141240000000001 (chave " + k1 +
             ", cStat 100), 141240000000003 (chave " + fora + ", cStat 100)."},
        {"a refused CT-e of another key, no protocol", {k1}, protocolo(k2, ""),
         "A resposta da SEFAZ é de outro documento: esperado chCTe " + k1 + "; recebido chCTe " + k2 + "."},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const TqvtCTeRespostaSefaz resposta(recibo(caso.protocolos));
        ASSERT_TRUE(resposta.BemFormada());
        EXPECT_EQ(resposta.RecusaDocumentoForaDoConjunto("retConsReciCTe", "chCTe", caso.lote), caso.recusa);
    }

    // Each list stops at fifty, then says how many more.
    std::vector<std::string> lote;
    std::string protocolos;
    for (int i = 0; i < 60; ++i) {
        lote.push_back(std::to_string(1000 + i));
        protocolos += protocolo(std::to_string(2000 + i), "");
    }
    const std::string recusa = TqvtCTeRespostaSefaz(recibo(protocolos))
                                   .RecusaDocumentoForaDoConjunto("retConsReciCTe", "chCTe", lote);
    EXPECT_THAT(recusa, HasSubstr(" ou 1049 e mais 10; recebido chCTe 2000, 2001, "));
    EXPECT_THAT(recusa, HasSubstr(", 2049 e mais 10."));
}

} // namespace
} // namespace qvt
