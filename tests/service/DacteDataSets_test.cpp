// The report datasets the DACTE printer derives from the CT-e documents:
// the originating documents with their continuation, the cargo totals, the
// modal datasets, the FS-DA barcode, the line-break marker and the insurance
// row of the older layouts.
#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/Utf8.h"
#include "service/DacteFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt::test {
namespace {

/// The sample CT-e with its documents replaced by `documentos` (the
/// children of infDoc) and `anteriores` (the docAnt group, may be empty).
std::string ComDocumentos(const std::string& documentos, const std::string& anteriores = "")
{
    // The infDoc group of the sample CT-e. The whole group is swapped, so tests control every
    // originating document.
    const std::string original =
        "<infDoc><infNFe><chave>43160472202112000136550000000010571048440722</chave><dPrev>2016-10-30</dPrev>"
        "</infNFe></infDoc>";
    // The docAnt group follows the closing infDoc as a sibling. With the default empty
    // `anteriores`, the CT-e has no previous documents at all.
    return Trocar(CTeAssinado(), original, "<infDoc>" + documentos + "</infDoc>" + anteriores);
}

/// A paper previous document of the docAnt group.
std::string Papel(int tipo, const std::string& serie, const std::string& numero)
{
    // tpDoc is written unpadded. The tests read index 0 back as "CTRC", 12 as "TIF" and 13 as
    // "Outros".
    return "<idDocAntPap><tpDoc>" + std::to_string(tipo) + "</tpDoc><serie>" + serie + "</serie><nDoc>" + numero +
           "</nDoc><dEmi>2017-10-01</dEmi></idDocAntPap>";
}

/// Two CT-e in one batch, as the printer takes several.
std::string Lote(const std::vector<std::string>& ctes)
{
    // A batch envelope of layout 3.00 with lot 1. Each CT-e is appended in order, and Valores'
    // document index follows that order.
    std::string xml = "<enviCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><idLote>1</idLote>";
    for (const std::string& cte : ctes)
        xml += cte;
    return xml + "</enviCTe>";
}

// Only names the DacteTest fixture (Preparar, Dados, Valores, Parametros) for this suite.
class DacteDataSets : public DacteTest {};

TEST_F(DacteDataSets, TwelveOriginatingDocumentsOnTheFirstPageAndTheRestInTheContinuation)
{
    // Both templates have twelve document slots on the first page, at every layout.
    std::string papeis;
    // Fourteen paper documents, two more than the first page holds. Document i gets series "S<i>"
    // and number 100+i, so the 13th prints "S12/112".
    for (int i = 0; i < 14; ++i)
        papeis += Papel(i, "S" + std::to_string(i), std::to_string(100 + i));
    const std::string anteriores = "<docAnt><emiDocAnt><CNPJ>06539526000392</CNPJ><IE>9057800426</IE><UF>PR</UF>"
                                   "<xNome>EMISSOR ANTERIOR</xNome><idDocAnt>" +
                                   papeis + "</idDocAnt></emiDocAnt></docAnt>";
    // No infDoc children, only the docAnt group, so every row comes from the previous issuer.
    Preparar(Parametros("3.00"), ComDocumentos("", anteriores));
    report::TReportData dados = Dados();
    EXPECT_EQ(Valores(dados, "DocumentosOriginarios", "tpDoc"),
              (std::vector<std::string>{"CTRC", "CTAC", "ACT", "NF7", "NF27", "Aéreo N", "CTMC", "ATRE", "DTA",
                                        "Aéreo I", "Carta", "Avulso"}));
    // The rows past the twelfth keep their order in the continuation dataset.
    EXPECT_EQ(Valores(dados, "DocumentosOriginariosContinuacao", "tpDoc"), (std::vector<std::string>{"TIF", "Outros"}));
    EXPECT_EQ(Valores(dados, "DocumentosOriginariosContinuacao", "SerieNroDoc"),
              (std::vector<std::string>{"S12/112", "S13/113"}));
    // The previous issuer's CNPJ 06539526000392 is printed with its mask as 06.539.526/0003-92.
    EXPECT_EQ(Valores(dados, "DocumentosOriginarios", "CpfCnpjChave").front(), "06.539.526/0003-92");

    // Layout 1.03 keeps twelve as well, and splits the DCL instead of the modals.
    Preparar(Parametros("1.03"), ComDocumentos("", anteriores));
    // Dados is read again because Preparar replaced the report data of layout 3.00.
    dados = Dados();
    EXPECT_EQ(Valores(dados, "DocumentosOriginarios", "tpDoc").size(), 12u);
    EXPECT_EQ(Valores(dados, "DocumentosOriginariosContinuacao", "tpDoc").size(), 2u);
    // IndexOf returns the dataset's position, or -1 when the report data has no dataset of that
    // name.
    EXPECT_GE(dados.IndexOf("DCLContinuacao"), 0);
    EXPECT_EQ(dados.IndexOf("rodo"), -1);
}

// Rows list the previous documents first (paper, then electronic) and then infNF, infNFe and each
// infOutros, in document order.
TEST_F(DacteDataSets, EveryKindOfOriginatingDocumentGetsItsRow)
{
    // tpDoc 59 prints "CF-e SAT" and 99 prints "Outros". Only the 99 has descOutros and dPrev.
    const std::string documentos =
        "<infNF><mod>01</mod><serie>1</serie><nDoc>55</nDoc><dEmi>2017-10-01</dEmi><vBC>0</vBC><vICMS>0</vICMS>"
        "<vBCST>0</vBCST><vST>0</vST><vProd>10</vProd><vNF>10</vNF><nCFOP>5101</nCFOP><PIN>2468</PIN></infNF>"
        "<infNFe><chave>43160472202112000136550000000010571048440722</chave><PIN>123456789</PIN>"
        "<dPrev>2017-10-09</dPrev></infNFe>"
        "<infOutros><tpDoc>59</tpDoc><nDoc>777</nDoc></infOutros>"
        "<infOutros><tpDoc>99</tpDoc><descOutros>RECIBO</descOutros><nDoc>888</nDoc><dPrev>2017-10-12</dPrev></infOutros>";
    // A CPF issuer with a paper document whose series is empty, and an electronic previous CT-e
    // known only by its key.
    const std::string anteriores =
        "<docAnt><emiDocAnt><CPF>01234567890</CPF><IE>ISENTO</IE><UF>PR</UF><xNome>PESSOA</xNome><idDocAnt>" +
        Papel(12, "", "9") +
        "</idDocAnt><idDocAnt><idDocAntEle><chCTe>41171099999999999999570020000024631000000108</chCTe></idDocAntEle>"
        "</idDocAnt></emiDocAnt></docAnt>";
    Preparar(Parametros("3.00"), ComDocumentos(documentos, anteriores));
    const report::TReportData dados = Dados();
    EXPECT_EQ(Valores(dados, "DocumentosOriginarios", "tpDoc"),
              (std::vector<std::string>{"TIF", "CT-E", "NF", "NF-E", "CF-e SAT", "Outros"}));
    // A CPF prints as 012.345.678-90 and an electronic document as "CHAVE: " plus its key. The
    // CF-e SAT row has no identification, and the paper NF and the other document show a CNPJ that
    // the sample supplies.
    EXPECT_EQ(Valores(dados, "DocumentosOriginarios", "CpfCnpjChave"),
              (std::vector<std::string>{"012.345.678-90", "CHAVE: 41171099999999999999570020000024631000000108",
                                        "06.539.526/0003-92", "CHAVE: 43160472202112000136550000000010571048440722",
                                        "", "06.539.526/0003-92"}));
    // Series and number are joined by a slash only when both exist. The paper document with an
    // empty series shows "9", and a document with only a number shows it alone.
    EXPECT_EQ(Valores(dados, "DocumentosOriginarios", "SerieNroDoc"),
              (std::vector<std::string>{"9", "", "1/55", "", "777", "888"}));
    // Only the other document that has a description shows one.
    EXPECT_EQ(Valores(dados, "DocumentosOriginarios", "descOutros_160"),
              (std::vector<std::string>{"", "", "", "", "", "RECIBO"}));
    // The notes' PIN and each document's expected delivery go with their row.
    EXPECT_EQ(Valores(dados, "DocumentosOriginarios", "PIN"),
              (std::vector<std::string>{"", "", "2468", "123456789", "", ""}));
    // The NF-e's dPrev is shown as written, in ISO form.
    EXPECT_EQ(Valores(dados, "DocumentosOriginarios", "dPrev"),
              (std::vector<std::string>{"", "", "", "2017-10-09", "", "2017-10-12"}));
    // Six rows fit the first page, so the continuation stays empty.
    EXPECT_TRUE(Valores(dados, "DocumentosOriginariosContinuacao", "tpDoc").empty());
}

// Keys end in 1000 to 1013. The 13th and 14th (…1012 and …1013) are the ones expected in the first
// document's continuation.
TEST_F(DacteDataSets, EachDocumentOfABatchKeepsItsOwnFirstTwelveAndContinuation)
{
    std::string nfes;
    for (int i = 0; i < 14; ++i)
        nfes += "<infNFe><chave>4316047220211200013655000000001057104844" + std::to_string(1000 + i) +
                "</chave></infNFe>";
    // The second CT-e gets another number, so the two documents of the batch can be told apart in
    // cteProc.
    const std::string segundo = Trocar(ComDocumentos("<infNFe><chave>1</chave></infNFe>"), "<nCT>2463</nCT>",
                                       "<nCT>2464</nCT>");
    Preparar(Parametros("3.00"), Lote({ComDocumentos(nfes), segundo}));
    const report::TReportData dados = Dados();
    EXPECT_EQ(Valores(dados, "DocumentosOriginarios", "tpDoc", 0).size(), 12u);
    EXPECT_EQ(Valores(dados, "DocumentosOriginariosContinuacao", "CpfCnpjChave", 0),
              (std::vector<std::string>{"CHAVE: 43160472202112000136550000000010571048441012",
                                        "CHAVE: 43160472202112000136550000000010571048441013"}));
    EXPECT_EQ(Valores(dados, "DocumentosOriginarios", "CpfCnpjChave", 1),
              (std::vector<std::string>{"CHAVE: 1"}));
    // The second document has one row, so its continuation is empty even though the first
    // document's is not.
    EXPECT_TRUE(Valores(dados, "DocumentosOriginariosContinuacao", "tpDoc", 1).empty());
    // cteProc has one row per CT-e, in batch order.
    EXPECT_EQ(Valores(dados, "cteProc", "nCT_12"), (std::vector<std::string>{"2463", "2464"}));
}

// cUnid 02 is tonnes and is added as kilograms. tpMed is matched regardless of case: 1.5 t + 2 t =
// 3500. The totals print with a decimal comma (10,25; 0.1 + 0.2 m3 = 0,3). ESTRADO and the
// unparsable "abc" reach none of these slots.
TEST_F(DacteDataSets, CargoTotalsAddUpTonnesAsKilogramsWhateverTheCase)
{
    const std::string cargas =
        "<infQ><cUnid>02</cUnid><tpMed>Peso Bruto</tpMed><qCarga>1.5</qCarga></infQ>"
        "<infQ><cUnid>02</cUnid><tpMed>peso bruto</tpMed><qCarga>2</qCarga></infQ>"
        "<infQ><cUnid>01</cUnid><tpMed>PESO BASE DE CÁLCULO</tpMed><qCarga>10.25</qCarga></infQ>"
        "<infQ><cUnid>00</cUnid><tpMed>M3</tpMed><qCarga>0.1</qCarga></infQ>"
        "<infQ><cUnid>00</cUnid><tpMed>M3</tpMed><qCarga>0.2</qCarga></infQ>"
        "<infQ><cUnid>03</cUnid><tpMed>CAIXAS</tpMed><qCarga>7</qCarga></infQ>"
        "<infQ><cUnid>01</cUnid><tpMed>ESTRADO</tpMed><qCarga>99</qCarga></infQ>"
        "<infQ><cUnid>05</cUnid><tpMed>GAS</tpMed><qCarga>abc</qCarga></infQ>";
    const std::string comCarga = Trocar(CTeAssinado(),
                                        "<infQ><cUnid>01</cUnid><tpMed>ESTRADO</tpMed><qCarga>18145</qCarga></infQ>",
                                        cargas);
    // The second CT-e loses its only infQ and gets another number, so each of its totals reads
    // "0".
    const std::string semCarga = Trocar(Trocar(CTeAssinado(),
                                               "<infQ><cUnid>01</cUnid><tpMed>ESTRADO</tpMed><qCarga>18145</qCarga>"
                                               "</infQ>",
                                               ""),
                                        "<nCT>2463</nCT>", "<nCT>2464</nCT>");
    Preparar(Parametros("3.00"), Lote({comCarga, semCarga}));
    const report::TReportData dados = Dados();
    const struct {
        const char* campo;
        const char* primeiro;
    } totais[] = {{"PesoBrutoInfQ", "3500"},   {"PesoBaseInfQ", "10,25"},   {"PesoAferidoInfQ", "0"},
                  {"CubagemInfQ", "0,3"},      {"QtdeVolumesInfQ", "7"},   {"PesoDeclaradoInfQ", "0"},
                  {"PesoAforadoInfQ", "0"},    {"LitragemInfQ", "0"},      {"MMBTUInfQ", "0"}};
    // Each total has one row per CT-e: the first document's value, then the empty document's "0".
    for (const auto& total : totais)
        EXPECT_EQ(Valores(dados, "InfQCalc", total.campo), (std::vector<std::string>{total.primeiro, "0"}))
            << total.campo;
    // A document without cargo quantities still gets one (empty) row.
    EXPECT_EQ(Valores(dados, "infQ", "qCarga_276", 1), (std::vector<std::string>{""}));
}

// cUnid maps to a printed unit: 00 M3, 01 KG, 02 TON, 04 LITROS, 05 MMBTU. An unknown code such as
// 09 prints as is.
TEST_F(DacteDataSets, QuantitiesNoCargoSlotShowsAreListedWithTheirTypeUnitAndQuantity)
{
    // The slots print gross, base and measured weight, cubage and volumes;
    // every other quantity gets a row of its own, in the document's order.
    const std::string cargas =
        "<infQ><cUnid>01</cUnid><tpMed>PESO BRUTO</tpMed><qCarga>100</qCarga></infQ>"
        "<infQ><cUnid>01</cUnid><tpMed>ESTRADO</tpMed><qCarga>18145</qCarga></infQ>"
        "<infQ><cUnid>02</cUnid><tpMed>Peso Aferido</tpMed><qCarga>1.5</qCarga></infQ>"
        "<infQ><cUnid>02</cUnid><tpMed>PESO DECLARADO</tpMed><qCarga>2</qCarga></infQ>"
        "<infQ><cUnid>00</cUnid><tpMed>M3</tpMed><qCarga>0.2</qCarga></infQ>"
        "<infQ><cUnid>03</cUnid><tpMed>VOLUMES-PL</tpMed><qCarga>7</qCarga></infQ>"
        "<infQ><cUnid>04</cUnid><tpMed>LITRAGEM</tpMed><qCarga>30000.5</qCarga></infQ>"
        "<infQ><cUnid>05</cUnid><tpMed> GAS </tpMed><qCarga>abc</qCarga></infQ>"
        "<infQ><cUnid>09</cUnid><tpMed>OUTRA</tpMed><qCarga>1</qCarga></infQ>";
    // Gross, measured (in tonnes), cubage and volumes go to slots. ESTRADO, PESO DECLARADO,
    // LITRAGEM, GAS and OUTRA are left over.
    const std::string comCarga = Trocar(CTeAssinado(),
                                        "<infQ><cUnid>01</cUnid><tpMed>ESTRADO</tpMed><qCarga>18145</qCarga></infQ>",
                                        cargas);
    // The sample's only quantity becomes gross weight, so this CT-e has nothing outside the slots.
    const std::string semOutras = Trocar(Trocar(CTeAssinado(), "<tpMed>ESTRADO</tpMed>", "<tpMed>PESO BRUTO</tpMed>"),
                                         "<nCT>2463</nCT>", "<nCT>2464</nCT>");
    Preparar(Parametros("3.00"), Lote({comCarga, semOutras}));
    const report::TReportData dados = Dados();
    // tpMed is trimmed: " GAS " is listed as "GAS".
    EXPECT_EQ(Valores(dados, "InfQOutras", "tpMed", 0),
              (std::vector<std::string>{"ESTRADO", "PESO DECLARADO", "LITRAGEM", "GAS", "OUTRA"}));
    EXPECT_EQ(Valores(dados, "InfQOutras", "Unidade", 0),
              (std::vector<std::string>{"KG", "TON", "LITROS", "MMBTU", "09"}));
    // The quantities are listed as written in the XML, with no conversion or number formatting, so
    // "abc" stays.
    EXPECT_EQ(Valores(dados, "InfQOutras", "qCarga", 0),
              (std::vector<std::string>{"18145", "2", "30000.5", "abc", "1"}));
    EXPECT_TRUE(Valores(dados, "InfQOutras", "tpMed", 1).empty());
    // The slots' totals stay as they were.
    EXPECT_EQ(Valores(dados, "InfQCalc", "PesoBrutoInfQ"), (std::vector<std::string>{"100", "18145"}));
    // The measured weight of 1.5 t becomes 1500 kg in its slot.
    EXPECT_EQ(Valores(dados, "InfQCalc", "PesoAferidoInfQ"), (std::vector<std::string>{"1500", "0"}));
}

TEST_F(DacteDataSets, QuantitiesASlotAddsUpAreListedWithTheirTypeToo)
{
    // Boxes and loose units both count in the volumes' slot, two weights in
    // the gross weight's: the slots show the totals, and each quantity is
    // listed with its measure type. A slot of one quantity lists nothing.
    const std::string cargas =
        "<infQ><cUnid>03</cUnid><tpMed>CAIXAS</tpMed><qCarga>10</qCarga></infQ>"
        "<infQ><cUnid>01</cUnid><tpMed>PESO BRUTO</tpMed><qCarga>100</qCarga></infQ>"
        "<infQ><cUnid>03</cUnid><tpMed>AVULSOS</tpMed><qCarga>5</qCarga></infQ>"
        "<infQ><cUnid>02</cUnid><tpMed>PESO BRUTO</tpMed><qCarga>1.5</qCarga></infQ>"
        "<infQ><cUnid>00</cUnid><tpMed>M3</tpMed><qCarga>0.2</qCarga></infQ>";
    Preparar(Parametros("3.00"),
             Trocar(CTeAssinado(), "<infQ><cUnid>01</cUnid><tpMed>ESTRADO</tpMed><qCarga>18145</qCarga></infQ>", cargas));
    const report::TReportData dados = Dados();
    // 10 boxes + 5 loose units = 15 volumes.
    EXPECT_EQ(Valores(dados, "InfQCalc", "QtdeVolumesInfQ"), std::vector<std::string>{"15"});
    // 100 kg + 1.5 t = 100 + 1500 = 1600 kg. The single M3 quantity stays out of the list.
    EXPECT_EQ(Valores(dados, "InfQCalc", "PesoBrutoInfQ"), std::vector<std::string>{"1600"});
    EXPECT_EQ(Valores(dados, "InfQOutras", "tpMed"),
              (std::vector<std::string>{"CAIXAS", "PESO BRUTO", "AVULSOS", "PESO BRUTO"}));
    // Units come from cUnid: 03 prints UNIDADE, 01 KG, 02 TON.
    EXPECT_EQ(Valores(dados, "InfQOutras", "Unidade"), (std::vector<std::string>{"UNIDADE", "KG", "UNIDADE", "TON"}));
    EXPECT_EQ(Valores(dados, "InfQOutras", "qCarga"), (std::vector<std::string>{"10", "100", "5", "1.5"}));
}

// The additional barcode appears only for tpEmis 5. Its expected value is computed with
// CalcularCodigoBarrasAdic from the state, the emission type, a CNPJ, the value's digits and the
// remaining fixed fields.
TEST_F(DacteDataSets, TheFsdaBarcodeFollowsTheContingencyData)
{
    struct Caso {
        const char* uf;
        const char* valor;
        const char* icmsST; // vICMSSTRet present?
        std::string esperado;
    };
    // The value loses its decimal point and always keeps two decimals: 3334.32 gives 333432, and
    // both 150 and 150.00 give 15000. The state EX is expected to yield the code computed with
    // state 99.
    const Caso casos[] = {
        {"41", "3334.32", "", TqvtCTEUtils::CalcularCodigoBarrasAdic("41", "5", "06539526000392", "333432", "1", "2", "07")},
        {"EX", "150", "", TqvtCTEUtils::CalcularCodigoBarrasAdic("99", "5", "00000000000000", "15000", "1", "2", "07")},
        {"EX", "150.00", "", TqvtCTEUtils::CalcularCodigoBarrasAdic("99", "5", "00000000000000", "15000", "1", "2", "07")},
    };
    for (const Caso& caso : casos) {
        // FS-DA contingency (tpEmis 5) is what makes the printer fill CodBarAdicional.
        std::string xml = Trocar(CTeAssinado(), "<tpEmis>1</tpEmis>", "<tpEmis>5</tpEmis>");
        xml = Trocar(xml, "<cUF>41</cUF>", std::string("<cUF>") + caso.uf + "</cUF>");
        xml = Trocar(xml, "<vTPrest>3334.32</vTPrest>", std::string("<vTPrest>") + caso.valor + "</vTPrest>");
        Preparar(Parametros("3.00"), xml);
        const std::vector<std::string> codigo = Valores(Dados(), "cteProc", "CodBarAdicional");
        ASSERT_EQ(codigo.size(), 1u);
        EXPECT_EQ(codigo[0], caso.esperado) << caso.uf << " " << caso.valor;
        // Whatever the inputs, the code is 36 characters long.
        EXPECT_EQ(codigo[0].size(), 36u);
    }
    Preparar(Parametros("3.00"), CTeAssinado()); // normal emission: no barcode
    // A normal emission still has its one cteProc row, with an empty barcode.
    EXPECT_EQ(Valores(Dados(), "cteProc", "CodBarAdicional"), (std::vector<std::string>{""}));
}

TEST_F(DacteDataSets, TheLineDelimiterBecomesCrLfInTheObservations)
{
    // A compl group with the observation, one taxpayer note and one tax-authority note, each
    // holding the "|" marker.
    const std::string xml = Trocar(CTeAssinado(), "</ide>",
                                   "</ide><compl><xObs>a|b||c</xObs><ObsCont xCampo=\"NOTA\"><xTexto>x|y</xTexto>"
                                   "</ObsCont><ObsFisco xCampo=\"FISCO\"><xTexto>f|g</xTexto></ObsFisco></compl>");
    // The second argument adds LineDelimiter=| as a parameter line. Each "|" becomes CR LF, so
    // "||" leaves an empty line.
    Preparar(Parametros("3.00", "LineDelimiter=|\r\n"), xml);
    report::TReportData dados = Dados();
    EXPECT_EQ(Valores(dados, "cteProc", "xObs_87"), (std::vector<std::string>{"a\r\nb\r\n\r\nc"}));
    EXPECT_EQ(Valores(dados, "ObsCont", "xTexto_90"), (std::vector<std::string>{"x\r\ny"}));
    EXPECT_EQ(Valores(dados, "ObsFisco", "xTexto_93"), (std::vector<std::string>{"f\r\ng"}));

    // Without LineDelimiter, the observation keeps its bars.
    Preparar(Parametros("3.00"), xml); // no marker: the texts stay
    EXPECT_EQ(Valores(Dados(), "cteProc", "xObs_87"), (std::vector<std::string>{"a|b||c"}));

    // A mapping that leaves ObsFisco out still converts the rest.
    const std::string semFisco =
        MapeamentoAlterado("3.00", "sem-fisco.txt", "IgnoredXPaths=cteProc/protCTe/Signature",
                           "IgnoredXPaths=cteProc/protCTe/Signature;cteProc/CTe/infCte/compl/ObsFisco");
    // Parameters written by hand, one "Name=value" per CR LF-ended line, so that the altered
    // mapping replaces the default one.
    const std::string params = "VersaoManual=3.00\r\nMappingFileName=" + semFisco +
                               "\r\nModeloRetrato=" + Modelo("3.00", "retrato.rtm") + "\r\nLineDelimiter=|\r\n";
    Preparar(params, xml);
    dados = Dados();
    // The ignored path removes the ObsFisco dataset altogether, while the delimiter still works on
    // the remaining observations.
    EXPECT_EQ(dados.IndexOf("ObsFisco"), -1);
    EXPECT_EQ(Valores(dados, "cteProc", "xObs_87"), (std::vector<std::string>{"a\r\nb\r\n\r\nc"}));
    EXPECT_EQ(Valores(dados, "ObsCont", "xTexto_90"), (std::vector<std::string>{"x\r\ny"}));
}

TEST_F(DacteDataSets, TheModalDatasetsJoinTheReportDataLinkedToTheirDocument)
{
    // A second road CT-e with its own RNTRC and number, so each modal row can be traced to its
    // document.
    const std::string rodo2 = Trocar(Trocar(CTeAssinado(), "<RNTRC>00739357</RNTRC>", "<RNTRC>12345678</RNTRC>"),
                                     "<nCT>2463</nCT>", "<nCT>2464</nCT>");
    Preparar(Parametros("3.00"), Lote({CTeAssinado(), rodo2}));
    const report::TReportData dados = Dados();
    EXPECT_EQ(Valores(dados, "rodo", "RNTRC_372", 0), (std::vector<std::string>{"00739357"}));
    EXPECT_EQ(Valores(dados, "rodo", "RNTRC_372", 1), (std::vector<std::string>{"12345678"}));
    // Names the report data already had get the modal's name after them.
    EXPECT_GE(dados.IndexOf("infNF_aquav"), 0);
    // Datasets of the other modals are present even though both documents are road.
    EXPECT_GE(dados.IndexOf("multimodal"), 0);
}

// Each case breaks the modal data differently: two modal nodes, an unknown node, an unsupported
// code, and no modal element.
TEST_F(DacteDataSets, ModalsThatCannotBeToldApartAreRefused)
{
    const struct {
        std::string de;
        std::string para;
        const char* mensagem;
    } casos[] = {
        {"<infModal versaoModal=\"3.00\"><rodo><RNTRC>00739357</RNTRC></rodo></infModal>",
         "<infModal versaoModal=\"3.00\"><rodo><RNTRC>1</RNTRC></rodo><aereo><nMinu>1</nMinu></aereo></infModal>",
         "Conteúdo dos modais inválido (encontrado mais de um nó de modal)"},
        {"<infModal versaoModal=\"3.00\"><rodo><RNTRC>00739357</RNTRC></rodo></infModal>",
         "<infModal versaoModal=\"3.00\"><navio><x>1</x></navio></infModal>",
         "Modal presente no XmlTomadorServico não é suportado: \"navio\""},
        {"<modal>01</modal>", "<modal>09</modal>", "Modal presente no XmlTomadorServico não é suportado: \"09\""},
        {"<modal>01</modal>", "", "Não foi possível descobrir o modal utilizado (campo \"modal\" não foi encontrado)"},
    };
    for (const auto& caso : casos) {
        const std::string xml = Trocar(CTeAssinado(), caso.de, caso.para);
        // Mensagem runs Preparar and yields the message of what it throws. The exception class is
        // checked through classe.
        EXPECT_EQ(Mensagem([&] { Preparar(Parametros("3.00"), xml); }), caso.mensagem);
        EXPECT_EQ(classe, "EqvtCTeException");
        // After a refusal, the report data keeps no dataset and the modals are released, so a
        // failed preparation leaves nothing behind.
        EXPECT_EQ(dacte.Dados()->DataSetList().Count(), 0);
        EXPECT_TRUE(dacte.ModaisLiberados());
    }
}

TEST_F(DacteDataSets, OlderLayoutsShowOneBlankInsuranceRowAndAContinuation)
{
    // The TX2 import works relative to the startup folder, so it is pointed at the test's
    // temporary folder.
    SetStartupFolder(temp.Path());
    std::unique_ptr<TqvtCTeDataSet> entrada = MakeDataSet(Mapeamento("2.00"), "2.00");
    const std::string tx2 = temp.File("cte.tx2");
    WriteAll(tx2, ReadAll(CTeDataDir() + "cte200_rodo.tx2"));
    // A layout 2.00 CT-e is loaded from a TX2 copy, and LoteCTe yields its batch XML for the
    // printer.
    entrada->LoadFromTX2(tx2);
    const std::string lote = entrada->LoteCTe();
    Preparar(Parametros("2.00"), lote);
    const report::TReportData dados = Dados();
    // The sample has no insurance: the document still shows one row, one blank.
    ASSERT_EQ(lote.find("<seg>"), std::string::npos);
    // The blank row holds a single space, not an empty string.
    EXPECT_EQ(Valores(dados, "seg", "xSeg_300", 0), (std::vector<std::string>{" "}));
    EXPECT_GE(dados.IndexOf("segContinuacao"), 0);
    // The continuation dataset exists, with no rows.
    EXPECT_TRUE(Valores(dados, "segContinuacao", "xSeg_300").empty());
}

TEST_F(DacteDataSets, TheProtocolBoxAndTheStripFollowTheProtocolNeverElementsOfTheirNames)
{
    // The title of the protocol box and the strip's fields come from the
    // protocol (and a registered cancellation) alone: elements named after
    // them in the print XML are not taken for them.
    std::string processado = ReadFixture("cteProc300_hom_PR.xml");
    // Drops whatever precedes the cteProc element. If "<cteProc" were absent, find would give npos
    // and substr would throw std::out_of_range.
    processado = processado.substr(processado.find("<cteProc"));
    // Elements bearing the names of the printer's own fields, inserted before protCTe, must not
    // reach those fields.
    const std::string forjados = "<CodBarAdicional>41512223330001819999999999999912059</CodBarAdicional>"
                                 "<RotuloProtocolo>PROTOCOLO FALSO</RotuloProtocolo><Veredito>FALSO</Veredito>"
                                 "<VereditoProtocolo>FALSO</VereditoProtocolo><VereditoMotivo>FALSO</VereditoMotivo>";
    // cStat 110 turns the protocol into a denial. The xMotivo is kept, and VereditoMotivo shows it
    // after the status code.
    const std::string denegado = Trocar(processado, "<cStat>100</cStat>", "<cStat>110</cStat>");
    const struct {
        const char* caso;
        std::string xml;
        std::vector<std::string> campos; // RotuloProtocolo, Veredito, VereditoProtocolo, VereditoMotivo, CodBarAdicional
    } casos[] = {
        {"authorised", processado, {"PROTOCOLO DE AUTORIZAÇÃO DE USO", "", "", "", ""}},
        {"authorised, elements of the printer's names", Trocar(processado, "<protCTe", forjados + "<protCTe"),
         {"PROTOCOLO DE AUTORIZAÇÃO DE USO", "", "", "", ""}},
        {"denied", denegado,
         {"PROTOCOLO DE DENEGAÇÃO DE USO", "USO DENEGADO",
          "PROTOCOLO DE DENEGAÇÃO DE USO: 141180000090673  31/10/2018 17:47:28", "110 - Autorizado o uso do CT-e", ""}},
        {"signed, no protocol", CTeAssinado(),
         {"PROTOCOLO DE AUTORIZAÇÃO DE USO", "CT-e SEM PROTOCOLO DE AUTORIZAÇÃO", "DOCUMENTO SEM VALOR FISCAL",
          "O XML impresso não traz o protocolo de autorização de uso do CT-e.", ""}},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        Preparar(Parametros("3.00"), caso.xml);
        const report::TReportData dados = Dados();
        std::vector<std::string> campos;
        for (const char* campo : {"RotuloProtocolo", "Veredito", "VereditoProtocolo", "VereditoMotivo", "CodBarAdicional"})
            campos.push_back(Valores(dados, "cteProc", campo).at(0));
        EXPECT_EQ(campos, caso.campos);
    }
}

} // namespace
} // namespace qvt::test
