// The events base: its state table, the event Id and the clean-up of a
// signed event.

#include "foundations/qvtCTeException.h"
#include "service/qvtCTeEventosBase.h"

#include "ServiceFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt {
namespace {

// Checks the events base object, made with a null owner and finished by AfterConstruction before
// each test. It covers the table of 27 state abbreviation=number pairs, the event Id built from
// type, key and a zero-padded sequence, the refusal of any sequence that is not one or two ASCII
// digits, and the clean-up of a signed event. TearDown drops the object before the shared service
// fixture tears down, the reverse of the order in SetUp.
const std::string kChave = "41191199999999000199570010000005664416227436";

class EventosBaseTest : public test::ServiceTest {
protected:
    void SetUp() override
    {
        test::ServiceTest::SetUp();
        eventos = std::make_unique<TqvtEventos>(nullptr);
        eventos->AfterConstruction();
    }
    void TearDown() override
    {
        eventos.reset();
        test::ServiceTest::TearDown();
    }
    std::unique_ptr<TqvtEventos> eventos;
};

TEST_F(EventosBaseTest, StateListHoldsTheTwentySevenStatesWithoutTheNationalEnvironment)
{
    TStringList* estados = eventos->GetLocalList();
    // The list runs from AC=12 to TO=17 and has no AN entry, although the utils' GetCodeUF maps AN
    // to 91.
    ASSERT_EQ(estados->Count(), 27);
    EXPECT_EQ(estados->Strings(0), "AC=12");
    EXPECT_EQ(estados->Strings(26), "TO=17");
    EXPECT_EQ(estados->Values("SP"), "35");
    EXPECT_EQ(estados->IndexOfName("AN"), -1);
    // The events' state is stored unchecked: the main component checks its own.
    eventos->SetUF("ZZ");
    EXPECT_EQ(eventos->UF(), "ZZ");
}

TEST_F(EventosBaseTest, IdIsTypeKeyAndTwoDigitSequence)
{
    // A one-digit sequence is padded, so "9" becomes "09". Each Id is then ID (2) + type 110110
    // (6) + key (44) + sequence (2) = 54 characters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1", "ID110110" + kChave + "01"}, {"12", "ID110110" + kChave + "12"}, {"01", "ID110110" + kChave + "01"},
        {"9", "ID110110" + kChave + "09"}};
    for (const auto& [sequencia, id] : cases) {
        EXPECT_EQ(eventos->GerarIdEvento(kChave, "110110", sequencia), id) << sequencia;
        EXPECT_EQ(id.size(), 54u);
    }
}

TEST_F(EventosBaseTest, ASequenceOutsideOneOrTwoDigitsIsRefused)
{
    // Blanks are not trimmed, and signs, letters or a non-ASCII digit are refused; each refusal
    // quotes the sequence as given.
    for (const std::string sequencia : {"", "123", " 1", "1 ", "a", "1a", "-1", "١"}) {
        try {
            eventos->GerarIdEvento(kChave, "110110", sequencia);
            ADD_FAILURE() << "accepted [" << sequencia << "]";
        } catch (const EqvtCTeNumSeqEventoException& e) {
            EXPECT_EQ(e.Message(), "O número sequencial do evento deve ter 1 ou 2 dígitos: \"" + sequencia + "\"");
            EXPECT_EQ(e.NomeLog(), "cteeventos_exception.log");
        }
    }
}

TEST_F(EventosBaseTest, SignatureValuesLoseTheirDoubleSpaces)
{
    const std::string assinado =
        "<?xml version=\"1.0\"?><eventoCTe><infEvento/>\r\n<Signature><SignatureValue>ab  cd   ef</SignatureValue>"
        "<KeyInfo><X509Data><X509Certificate>gh    ij</X509Certificate></X509Data></KeyInfo></Signature>\r\n"
        "</eventoCTe><?xml version=\"1.0\"?>";
    // The leading declaration and each CR LF pair go, while the trailing declaration stays. Inside
    // the signature every pair of spaces is deleted: "ab  cd   ef" loses its two spaces and two of
    // its three, giving "abcd ef", and "gh    ij" becomes "ghij".
    EXPECT_EQ(eventos->LimparXMLAssinado(assinado),
              "<eventoCTe><infEvento/><Signature><SignatureValue>abcd ef</SignatureValue><KeyInfo><X509Data>"
              "<X509Certificate>ghij</X509Certificate></X509Data></KeyInfo></Signature></eventoCTe>"
              "<?xml version=\"1.0\"?>");
    // A lone line feed is not the pair the clean-up removes.
    EXPECT_EQ(eventos->LimparXMLAssinado("<a>\n</a>"), "<a>\n</a>");
    // Outside the signature elements a double space is left as it is.
    EXPECT_EQ(eventos->RemoveEspacosAssinatura("<a>x  y</a>"), "<a>x  y</a>");
}

TEST_F(EventosBaseTest, SchemaFolderOfTheEventsLayout)
{
    eventos->SetDiretorioEsquemas(temp.Path() + "Esquemas/");
    eventos->SetVersaoManualCTe(vm200a);
    // The layout version is appended as a folder of its own, so vm200a resolves to
    // Esquemas/2.00a/.
    EXPECT_EQ(eventos->DiretorioEsquemaComVersaoManual(), temp.Path() + "Esquemas/2.00a/");
    EXPECT_EQ(eventos->GetURIEsquema(), "http://www.portalfiscal.inf.br/cte");
}

} // namespace
} // namespace qvt
