/*
 * Tests TqvtCTeXmlCancelamentoDestinatario, which joins a cancellation request log and its answer
 * log into one document through a template with two %s slots. Gerar sets the id, both logs and the
 * template, then builds. The setters check the kind of log and store a cleaned copy; the build
 * checks the id's digits, both logs' keys, the answer's status and the template before filling it.
 * Both the older cancCTe message and the event message are covered, and every failure is raised as
 * EqvtCTeNotaCanceladaDestinatario with its own message.
 */
#include "foundations/qvtCTeXmlCancelamentoDestinatario.h"

#include "ExchangeLogFixture.h"
#include "foundations/qvtCTeException.h"

#include <gtest/gtest.h>

namespace qvt {

namespace {

using test::kCteNs;

// The real cancellation event request and its answer; the answer is of
// another CT-e, so it is given the request's key.
const std::string kChaveEvento = "35131075892067000187570040000001081211931324";

std::string PedidoEvento()
{
    return test::ReadFixture("req300_eventoCTe_canc_ped-eve.xml");
}

std::string RetornoEvento(const std::string& cStat = "135")
{
    std::string answer = test::ReadFixture("retEventoCTe300_canc_PR_hom_extracted.xml");
    // The fixture answer belongs to another CT-e, so its key becomes kChaveEvento and cStat 135
    // becomes the given status, which lets refusals be built.
    answer = StringReplaceAll(answer, "41200679549135000160570260000000141828508111", kChaveEvento);
    return StringReplaceAll(answer, "<cStat>135</cStat>", "<cStat>" + cStat + "</cStat>");
}

// The older cancellation message, whose request Id is "ID" + key.
std::string PedidoCancelamento(const std::string& chave)
{
    // Written as the log writer does, with a double-quoted UTF-8 declaration and CR LF breaks; the
    // output drops exactly these.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<cancCTe xmlns=\"" + kCteNs +
           "\" versao=\"2.00\">\r\n<infCanc Id=\"ID" + chave +
           "\"><tpAmb>2</tpAmb><xServ>CANCELAR</xServ><chCTe>" + chave +
           "</chCTe><nProt>141200000043921</nProt><xJust>Teste de cancelamento de CT-e</xJust></infCanc>"
           "</cancCTe>\r\n";
}

std::string RetornoCancelamento(const std::string& chave, const std::string& cStat)
{
    // Its bare declaration is 21 characters long, which the first test cuts off with substr(21).
    return "<?xml version=\"1.0\"?><retCancCTe xmlns=\"" + kCteNs +
           "\" versao=\"2.00\"><infCanc><tpAmb>2</tpAmb><verAplic>PR-v2_0</verAplic><cStat>" + cStat +
           "</cStat><xMotivo>Cancelamento de CT-e homologado</xMotivo><cUF>41</cUF><chCTe>" + chave +
           "</chCTe></infCanc></retCancCTe>";
}

// The first %s takes the cleaned request, the second the cleaned answer.
const std::string kTemplate = "<procCancCTe>%s%s</procCancCTe>";

class CancelamentoDestinatarioTest : public test::StartupFolderTest {
protected:
    std::string Gerar(const std::string& id, const std::string& pedido, const std::string& retorno)
    {
        builder.SetIdCTe(id);
        builder.SetLogPedCanc(pedido);
        builder.SetLogRetCanc(retorno);
        builder.SetTemplate(kTemplate);
        return builder.GerarXmlCancelamentoDestinatario();
    }

    TqvtCTeXmlCancelamentoDestinatario builder;
};

TEST_F(CancelamentoDestinatarioTest, OlderStyleRequestMatchesTheKeyAndComesOutOnOneLine)
{
    const std::string xml = Gerar(test::kChave, PedidoCancelamento(test::kChave),
                                  RetornoCancelamento(test::kChave, "101"));
    const std::string pedido = StringReplaceAll(PedidoCancelamento(test::kChave), "\r\n", "");
    // Expected: the request without CR LF and without its UTF-8 declaration, then the answer
    // without its short declaration, inside the template.
    EXPECT_EQ(xml, "<procCancCTe>" +
                       pedido.substr(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>").size()) +
                       RetornoCancelamento(test::kChave, "101").substr(21) + "</procCancCTe>");
    // The stored logs are the cleaned ones.
    EXPECT_EQ(builder.LogPedCanc().find("\r\n"), std::string::npos);
    EXPECT_EQ(builder.LogRetCanc().find("<?xml"), std::string::npos);
    // An id already written with "ID" matches too.
    EXPECT_FALSE(Gerar("ID" + test::kChave, PedidoCancelamento(test::kChave),
                       RetornoCancelamento(test::kChave, "101")).empty());
}

TEST_F(CancelamentoDestinatarioTest, EventRequestMatchesTheEventIdOfTheKey)
{
    const std::string xml = Gerar(kChaveEvento, PedidoEvento(), RetornoEvento());
    EXPECT_TRUE(xml.starts_with("<procCancCTe>")) << xml;
    // The event request is matched through its infEvento Id, which wraps the key between a prefix
    // and a suffix.
    EXPECT_NE(xml.find("<infEvento Id=\"ID110111" + kChaveEvento + "01\">"), std::string::npos);
    EXPECT_NE(xml.find("<cStat>135</cStat>"), std::string::npos);
}

TEST_F(CancelamentoDestinatarioTest, DeclarationsOtherThanTheLogWritersOwnStay)
{
    for (const std::string& declaration :
         {std::string("<?xml version='1.0' encoding='UTF-8'?>"),
          std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")}) {
        SCOPED_TRACE(declaration);
        const std::string pedido = StringReplaceAll(PedidoCancelamento(test::kChave),
                                                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", declaration);
        const std::string xml = Gerar(test::kChave, pedido, RetornoCancelamento(test::kChave, "101"));
        // Only the double-quoted UTF-8 declaration is removed; one in single quotes or with
        // another encoding stays in front of cancCTe.
        EXPECT_TRUE(xml.starts_with("<procCancCTe>" + declaration + "<cancCTe")) << xml;
    }
}

TEST_F(CancelamentoDestinatarioTest, ChecksRaiseTheirMessages)
{
    struct Case {
        std::string name;
        std::string id;
        std::string pedido;
        std::string retorno;
        std::string message;
    };
    const std::string outraChave = "41171099999999999999570020000024641000000100";
    // A numeric id of another key reaches the key comparison, while an id starting with N fails
    // the digit check first; status 220, and 573 for events, are refusals.
    const Case cases[] = {
        {"id of another CT-e", outraChave, PedidoCancelamento(test::kChave),
         RetornoCancelamento(test::kChave, "101"),
         "ID informado não confere com a chave do log de pedido de cancelamento."},
        {"id beginning with N", "N" + test::kChave, PedidoCancelamento(test::kChave),
         RetornoCancelamento(test::kChave, "101"), "A Chave deve ser composta apenas por Números"},
        {"answer of another CT-e", test::kChave, PedidoCancelamento(test::kChave),
         RetornoCancelamento(outraChave, "101"),
         "A chave do log de pedido de cancelamento não confere com a chave do log de retorno de cancelamento."},
        {"refused cancellation", test::kChave, PedidoCancelamento(test::kChave),
         RetornoCancelamento(test::kChave, "220"), "Não se trata de cancelamento de NF-e homologado."},
        {"refused event", kChaveEvento, PedidoEvento(), RetornoEvento("573"),
         "Não se trata de cancelamento de NF-e homologado."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Gerar(c.id, c.pedido, c.retorno);
            ADD_FAILURE() << "no exception";
        } catch (const EqvtCTeNotaCanceladaDestinatario& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// Found by fuzzing: an answer that names the right elements and values but
// is not XML went into the document as it was, making a file that is not XML.
TEST_F(CancelamentoDestinatarioTest, ALogThatIsNotXmlIsRefused)
{
    const std::string pedidoInvalido = "O conteúdo do Log de pedido de Cancelamento é inválido.";
    const std::string retornoInvalido = "O conteúdo fo Log de Retorno de Cancelamento é inválido";
    const std::string retorno = RetornoEvento();
    const struct {
        std::string name, pedido, retorno, message;
    } cases[] = {
        {"answer cut short", PedidoEvento(), retorno.substr(0, retorno.find("</infEvento>")), retornoInvalido},
        {"answer with a stray tag", PedidoEvento(),
         StringReplaceAll(retorno, "<cStat>135</cStat>", "<cStat>135</cStat></xMotivo>"), retornoInvalido},
        {"request cut short", PedidoEvento().substr(0, PedidoEvento().find("</infEvento>")), retorno,
         pedidoInvalido},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Gerar(kChaveEvento, c.pedido, c.retorno);
            ADD_FAILURE() << "no exception";
        } catch (const EqvtCTeNotaCanceladaDestinatario& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST_F(CancelamentoDestinatarioTest, AnIdBeginningWithNIsRefusedBeforeAnyLogIsRead)
{
    // Only the id is set, so the digit check must fail before the unset logs or template are used.
    builder.SetIdCTe("NFe" + test::kChave);
    try {
        builder.GerarXmlCancelamentoDestinatario();
        ADD_FAILURE() << "no exception";
    } catch (const EqvtCTeNotaCanceladaDestinatario& e) {
        EXPECT_EQ(e.Message(), "A Chave deve ser composta apenas por Números");
    }
}

TEST_F(CancelamentoDestinatarioTest, SettersRefuseLogsOfAnotherKindAndKeepTheirValue)
{
    builder.SetLogPedCanc(PedidoEvento());
    builder.SetLogRetCanc(RetornoEvento());
    try {
        // The first 20 characters of an answer are no request, so the setter throws.
        builder.SetLogPedCanc(RetornoCancelamento(test::kChave, "101").substr(0, 20));
        ADD_FAILURE() << "no exception";
    } catch (const EqvtCTeNotaCanceladaDestinatario& e) {
        EXPECT_EQ(e.Message(), "O conteúdo do Log de pedido de Cancelamento é inválido.");
    }
    try {
        builder.SetLogRetCanc(PedidoEvento());
        ADD_FAILURE() << "no exception";
    } catch (const EqvtCTeNotaCanceladaDestinatario& e) {
        EXPECT_EQ(e.Message(), "O conteúdo fo Log de Retorno de Cancelamento é inválido");
    }
    // A refused setter leaves the log set before it in place.
    EXPECT_EQ(builder.LogPedCanc(), PedidoEvento());
    EXPECT_EQ(builder.LogRetCanc(), RetornoEvento());
}

TEST_F(CancelamentoDestinatarioTest, AnEmptyTemplateIsReported)
{
    // The id and both logs are set, but no template, so the build ends with the template message.
    builder.SetIdCTe(test::kChave);
    builder.SetLogPedCanc(PedidoCancelamento(test::kChave));
    builder.SetLogRetCanc(RetornoCancelamento(test::kChave, "135"));
    try {
        builder.GerarXmlCancelamentoDestinatario();
        ADD_FAILURE() << "no exception";
    } catch (const EqvtCTeNotaCanceladaDestinatario& e) {
        EXPECT_EQ(e.Message(), "O arquivo de template não foi configurado.");
    }
}

} // namespace

} // namespace qvt
