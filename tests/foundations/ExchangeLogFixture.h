#pragma once
// Exchange logs made from the shared real documents, written the way the
// component writes them: in a log folder, named "<time>-<id>-<kind>.xml",
// every line ended by CR LF, UTF-8 without byte-order mark.
//
// The batch holds, before the real signed CT-e, a decoy CT-e of another key
// that mentions the real key in its text (a complement does), so a reader
// that matches text instead of the infCte Id picks the wrong one.

#include "StartupFixture.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt::test {

inline const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";
inline const std::string kChave = "41171099999999999999570020000024631000000108";
inline const std::string kChaveDecoy = "41171099999999999999570020000024641000000100";
/// The key of the real protocol of the receipt answer fixture (status 101).
inline const std::string kChaveCancelada = "24210231626841000132570010000007811746401259";
inline const std::string kRecibo = "241000000000001";
inline const std::string kTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\" "
    "versao=\"3.00\">%s%s</cteProc>";


/// The document without byte-order mark, declaration and surrounding blanks,
/// as it sits inside a batch or an answer.
inline std::string WithoutDeclaration(const std::string& xml)
{
    std::string text = Trim(xml.starts_with("\xEF\xBB\xBF") ? xml.substr(3) : xml);
    if (text.starts_with("<?xml"))
        text = Trim(text.substr(text.find("?>") + 2));
    return text;
}

/// The real signed CT-e of kChave, byte for byte as it is signed.
inline std::string SignedCTe()
{
    return WithoutDeclaration(ReadFixture("cte300_signed_fakeCNPJ_" + kChave + ".xml"));
}

inline std::string DecoyCTe()
{
    return "<CTe xmlns=\"" + kCteNs + "\"><infCte Id=\"CTe" + kChaveDecoy +
           "\" versao=\"3.00\"><infCteComp><chCTe>" + kChave + "</chCTe></infCteComp></infCte></CTe>";
}

inline std::string Batch(const std::vector<std::string>& ctes)
{
    std::string batch = "<enviCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><idLote>1</idLote>";
    for (const std::string& cte : ctes)
        batch += cte;
    return batch + "</enviCTe>";
}

/// A protocol of the receipt answer fixture turned into one for `chave`.
inline std::string Protocolo(const std::string& chave, const std::string& digVal, const std::string& cStat)
{
    std::string protocolo = ReadFixture("synthetic_retConsReciCTe300_with_real_protCTe_RN.xml");
    protocolo = protocolo.substr(protocolo.find("<protCTe"));
    protocolo = protocolo.substr(0, protocolo.find("</protCTe>") + 10);
    protocolo = StringReplaceAll(protocolo, kChaveCancelada, chave);
    protocolo = StringReplaceAll(protocolo, "mFZCwxGa91HLKfAFwhroLeUy430=", digVal);
    return StringReplaceAll(protocolo, "<cStat>101</cStat>", "<cStat>" + cStat + "</cStat>");
}

/// The receipt answer fixture with the given protocols in place of its own.
inline std::string ReceiptAnswer(const std::vector<std::string>& protocolos)
{
    const std::string answer = ReadFixture("synthetic_retConsReciCTe300_with_real_protCTe_RN.xml");
    std::string out = answer.substr(0, answer.find("<protCTe"));
    for (const std::string& protocolo : protocolos)
        out += protocolo;
    return out + "</retConsReciCTe>";
}

/// A situation answer holding one protocol.
inline std::string SituationAnswer(const std::string& protocolo, const std::string& cStat)
{
    return "<retConsSitCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>PR-v3_1_21</verAplic>"
           "<cStat>" + cStat + "</cStat><xMotivo>x</xMotivo><cUF>41</cUF>" + protocolo + "</retConsSitCTe>";
}

inline std::string DigestValueOfSignedCTe()
{
    return TqvtCTEUtils::GetValueTag("DigestValue", SignedCTe());
}

/// Text written as the component's log writer does: each line ended by CR LF.
inline std::string AsLogText(const std::string& text)
{
    std::string out;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out += line + "\r\n";
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        out += line + "\r\n";
    return out;
}

/// A start-up folder with a log folder "Log/" and a service-taker folder "Tomador/".
class ExchangeLogTest : public StartupFolderTest {
protected:
    void SetUp() override
    {
        StartupFolderTest::SetUp();
        logDir = temp.File("Log/");
        tomadorDir = temp.File("Tomador/");
        ASSERT_TRUE(ForceDirectories(logDir));
        ASSERT_TRUE(ForceDirectories(tomadorDir));
    }

    /// Writes a log as "<time>-<id>-<kind>.xml" in the log folder; returns its name.
    std::string WriteLog(const std::string& id, const std::string& kind, const std::string& content)
    {
        const std::string name = "2024-03-05-08-09-07-45-" + id + "-" + kind + ".xml";
        WriteAll(logDir + name, AsLogText(content));
        return name;
    }

    std::string logDir;
    std::string tomadorDir;
};

} // namespace qvt::test
