// The example server lists the build ships: each reads as an INI file, names
// the national portal of its environment in the "endereco=" line the
// refresh looks for, and gives every state an https address for each
// service of the main road.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rtl/IniFile.h"
#include "platform/rtl/StringList.h"
#include "support/TempFolder.h"

namespace qvt {
namespace {

struct ListCase {
    std::string file;
    std::string portal;
};

const std::string Hom = "https://hom.cte.fazenda.gov.br/portal";
const std::string Prod = "https://www.cte.fazenda.gov.br/portal";

const std::vector<ListCase> Lists = {
    {"cteServidoresHom.ini", Hom},     {"cteServidoresProd.ini", Prod},     {"cteServidoresHomSVC.ini", Hom},
    {"cteServidoresProdSVC.ini", Prod}, {"cteServidoresHomEPEC.ini", Hom}, {"cteServidoresProdEPEC.ini", Prod},
};

const std::vector<std::string> States = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO",
                                         "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                                         "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};

const std::vector<std::string> RoadKeys = {"CteStatusServico", "CTeConsultaProtocolo", "CTeRecepcao",
                                           "CTeRetRecepcao",   "CTeDistribuicaoDFe",   "CTeConsultaQrCode",
                                           "CTeRecepcaoEvento"};

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

TEST(ServerLists, NameTheNationalPortalOfTheirEnvironment)
{
    for (const ListCase& list : Lists) {
        const std::string text = test::ReadAll(test::DataDir() + list.file);
        // The refresh's content check: "endereco=" and the portal, any letter case.
        EXPECT_NE(Lower(text).find(Lower("endereco=" + list.portal)), std::string::npos) << list.file;
        const std::string other = list.portal == Hom ? Prod : Hom;
        EXPECT_EQ(Lower(text).find(Lower("endereco=" + other)), std::string::npos) << list.file;
    }
}

TEST(ServerLists, GiveEveryStateAnHttpsAddressForEachRoadService)
{
    for (const ListCase& list : Lists) {
        TMemIniFile ini(test::DataDir() + list.file);
        TStringList sections;
        ini.ReadSections(sections);
        EXPECT_EQ(sections.Count(), static_cast<int>(States.size()) + 1) << list.file;
        for (const std::string& state : States)
            for (const std::string& key : RoadKeys) {
                const std::string address = ini.ReadString(state, key, "");
                EXPECT_EQ(address.rfind("http", 0), 0u) << list.file << " [" << state << "] " << key;
                if (key != "CTeConsultaQrCode") { // some QR-code portals are plain http
                    EXPECT_EQ(address.rfind("https://", 0), 0u) << list.file << " [" << state << "] " << key;
                }
            }
    }
}

TEST(ServerLists, ContingencyListsSendEventsToTheStatesVirtualAuthoriser)
{
    TMemIniFile normal(test::DataDir() + "cteServidoresProd.ini");
    TMemIniFile svc(test::DataDir() + "cteServidoresProdSVC.ini");
    TMemIniFile epec(test::DataDir() + "cteServidoresProdEPEC.ini");
    // SP authorises its own documents; in contingency it goes to SVC-RS.
    EXPECT_NE(normal.ReadString("SP", "CTeRecepcao", "").find("fazenda.sp.gov.br"), std::string::npos);
    EXPECT_NE(svc.ReadString("SP", "CTeRecepcao", "").find("svrs.rs.gov.br"), std::string::npos);
    EXPECT_NE(epec.ReadString("SP", "CTeRecepcaoEvento", "").find("svrs.rs.gov.br"), std::string::npos);
    EXPECT_EQ(epec.ReadString("SP", "CTeRecepcao", ""), normal.ReadString("SP", "CTeRecepcao", ""));
    // SVC-SP offers no voiding.
    EXPECT_EQ(svc.ReadString("BA", "CTeInutilizacao", ""), "");
}

} // namespace
} // namespace qvt
