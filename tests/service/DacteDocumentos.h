/*
 * Builds road, air, waterway, rail, pipeline or multimodal CT-e documents whose texts and lists
 * are at their schema maximums, and records what the printed DACTE must show. A TVarianteLimites
 * sets the layout, the modal and whether the CT-e is cancelled in contingency.
 * TMontadorLimites::Montar assembles infCte in schema order from private builders. Each builder
 * calls Texto or Mostra, which appends a label and printed-text pair to documento_, so valores
 * follow the order of the XML. That list only grows, so each builder instance should run Montar
 * once.
 */
#pragma once
// CT-e documents the DACTE tests write themselves: a road CT-e of any
// layout with every text the DACTE prints at the longest length its schema
// allows and every list as long as it may be (3.00a unless asked), also
// cancelled and issued in contingency. Beside each document, the values the
// DACTE must show, in the form it prints them.

#include "dataentry/CTeDataSetTestHelpers.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/report/ReportFormat.h"
#include "platform/rtl/Utf8.h"

#include <string>
#include <utility>
#include <vector>

namespace qvt::test {

/// A CT-e and the texts its DACTE must show (a label for a message, the text as printed).
struct TDocumentoDacte {
    // The whole cteProc: the CT-e followed by its protocol.
    std::string xml;
    // Pairs in the order they were built. The first element is the label (often the text's
    // marker), the second the text as the DACTE prints it, masks and decimal commas included.
    std::vector<std::pair<std::string, std::string>> valores;
};

/// Exactly `tamanho` characters: `marca`, then words (accented letters among
/// them, all capitals, the widest text a DACTE meets) up to the length,
/// ending on a letter as the schemas want.
inline std::string TextoNoLimite(const std::string& marca, size_t tamanho)
{
    // The words the filler cycles through, applied in order after the marker.
    static const char* const kPalavras[] = {"AVENIDA", "CONCEIÇÃO", "PRAÇA", "ÁGUAS", "WALDEMAR", "LOTEAMENTO",
                                            "SÃO", "JOSÉ", "QUADRA", "ÊXITO", "INDÚSTRIA", "MMW"};
    std::string texto = marca;
    // Counts characters, not bytes, so an accented letter counts once. For example, "NATOP", 10
    // becomes "NATOP AVENIDA" (13 characters) and is then cut to "NATOP AVEN".
    for (size_t i = 0; Utf8Length(texto) < tamanho; ++i)
        texto += std::string(" ") + kPalavras[i % (sizeof(kPalavras) / sizeof(kPalavras[0]))];
    // Keeps the first `tamanho` characters. A marker already at the length, such as "ABCD" for 4,
    // stays as it is.
    texto = Utf8Copy(texto, 1, static_cast<long>(tamanho));
    // A cut that ends on a separator space gets a letter instead: "AB" at 3 gives "AB " and then
    // "ABM".
    if (texto.back() == ' ')
        texto.back() = 'M';
    return texto;
}

inline std::string Tag(const std::string& nome, const std::string& valor)
{
    // The value goes in unescaped, so callers pass text that is already valid XML (the QR code's
    // "&amp;").
    return "<" + nome + ">" + valor + "</" + nome + ">";
}

/// The access key of the documents below (state 41, issuer 99999999000191, series 999, number 999999999).
inline std::string ChaveDosDocumentos()
{
    // Every call yields the same key, so the rail modal's originating CT-e key equals the
    // document's own key.
    return TqvtCTEUtils::CalculaChave("41", "2024-03-05", "99999999000191", "57", "999", "999999999",
                                      "1", "12345678");
}

/// What a CT-e at the schema limits is besides its texts: its layout,
/// whether it is the cancelled one issued in FS-DA contingency (the verdict
/// and the contingency lines at their longest too), and its modal (from
/// layout 3.00 any of the six; before it the road).
struct TVarianteLimites {
    // "3.00a" builds layout 3.00 plus the infCTeSupl QR code. Other values are used as the layout
    // itself.
    std::string versao = "3.00a";
    // Switches the protocol to cStat 101, tpEmis to 5, and adds the contingency entry (not in
    // 1.03) and the FS-DA value limit.
    bool canceladoEmContingencia = false;
    // "01" is road. Any other code goes to OutroModal inside an infModal of version 3.00.
    std::string modal = "01";
};

class TMontadorLimites {
public:
    explicit TMontadorLimites(TVarianteLimites variante = {}) : v_(std::move(variante)) {}

    // The parts are concatenated in the schema's order of infCte children. Because each builder
    // records its pairs as it runs, valores follow the XML's order.
    TDocumentoDacte Montar()
    {
        const std::string chave = ChaveDosDocumentos();
        // The first four characters: "3.00a" gives "3.00", "2.00" stays.
        const std::string versao = v_.versao.substr(0, 4);
        std::string cte = "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte versao=\"" + versao + "\" Id=\"CTe" +
                          chave + "\">" + Ide(chave) + Compl() + Emitente() + Parte("rem", "enderReme", "REM", false) +
                          Parte("exped", "enderExped", "EXP", false) + Parte("receb", "enderReceb", "REC", false) +
                          Parte("dest", "enderDest", "DST", true) + Prestacao() + Impostos() + Normal() + "</infCte>";
        // Only the 3.00a variant carries the QR code group.
        if (v_.versao == "3.00a")
            cte += "<infCTeSupl>" +
                   Tag("qrCodCTe", "https://www.fazenda.pr.gov.br/cte/qrcode?chCTe=" + chave + "&amp;tpAmb=1") +
                   "</infCTeSupl>";
        cte += "</CTe>";
        std::string protocolo = "<protCTe versao=\"" + versao + "\"><infProt>" + Tag("tpAmb", "1") +
                                Tag("verAplic", "PR-v3_0_0") + Tag("chCTe", chave) +
                                Tag("dhRecbto", "2024-03-05T10:21:00-03:00") + Tag("nProt", "141240000000001");
        // A cancelled CT-e gets status 101 with an xMotivo of 255 characters. Otherwise it gets
        // the authorisation status 100.
        if (v_.canceladoEmContingencia)
            protocolo += Tag("cStat", "101") + Texto("xMotivo", "MOTIVO", 255);
        else
            protocolo += Tag("cStat", "100") + Tag("xMotivo", "Autorizado o uso do CT-e");
        protocolo += "</infProt></protCTe>";
        documento_.xml = "<cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"" + versao + "\">" + cte +
                         protocolo + "</cteProc>";
        // Recorded last, the key printed in groups of four digits.
        Mostra("chave", report::GroupsOfFour(chave));
        return documento_;
    }

private:
    /// Layouts before 2.00 list the documents under the sender; before 3.00
    /// the road modal carries vehicles, drivers and seals.
    bool Antes(const char* aVersao) const { return v_.versao < aVersao; }

    /// A text field at its limit, to be found on the page.
    std::string Texto(const std::string& nome, const std::string& marca, size_t tamanho)
    {
        // The marker is also the label of the recorded pair.
        const std::string valor = TextoNoLimite(marca, tamanho);
        Mostra(marca, valor);
        return Tag(nome, valor);
    }
    void Mostra(const std::string& rotulo, const std::string& valor) { documento_.valores.emplace_back(rotulo, valor); }

    std::string Ide(const std::string& chave)
    {
        // Layout 1.03 names the sending place cMunEmi/xMunEmi/UFEmi, and later layouts
        // cMunEnv/xMunEnv/UFEnv.
        const bool layout103 = v_.versao == "1.03";
        // forPag exists only before 3.00 and indIEToma only from 3.00. cDV is the key's 44th
        // character, its check digit.
        std::string ide = "<ide>" + Tag("cUF", "41") + Tag("cCT", "12345678") + Tag("CFOP", "6352") +
                          Texto("natOp", "NATOP", 60) + (Antes("3.00") ? Tag("forPag", "1") : std::string()) +
                          Tag("mod", "57") + Tag("serie", "999") + Tag("nCT", "999999999") +
                          Tag("dhEmi", "2024-03-05T10:20:30-03:00") + Tag("tpImp", "1") +
                          Tag("tpEmis", v_.canceladoEmContingencia ? "5" : "1") + Tag("cDV", chave.substr(43)) +
                          Tag("tpAmb", "1") + Tag("tpCTe", "0") + Tag("procEmi", "0") + Tag("verProc", "1.0") +
                          Tag(layout103 ? "cMunEmi" : "cMunEnv", "4106902") +
                          Tag(layout103 ? "xMunEmi" : "xMunEnv", "CURITIBA") + Tag(layout103 ? "UFEmi" : "UFEnv", "PR") +
                          Tag("modal", v_.modal) + Tag("tpServ", "0") + Tag("cMunIni", "4106902") +
                          Texto("xMunIni", "MUNINI", 60) + Tag("UFIni", "PR") + Tag("cMunFim", "3550308") +
                          Texto("xMunFim", "MUNFIM", 60) + Tag("UFFim", "SP") + Tag("retira", "1") +
                          (Antes("3.00") ? std::string() : Tag("indIEToma", "1")) + "<toma4>" + Tag("toma", "4") +
                          Tag("CNPJ", "11222333000181") + Tag("IE", "12345678901234") + Texto("xNome", "TOMNOME", 60) +
                          Tag("fone", "12345678901234") + Endereco("enderToma", "TOM") + "</toma4>";
        // The contingency entry (shown as 05/03/2024 09:00:00) and a 256-character justification,
        // except in layout 1.03.
        if (v_.canceladoEmContingencia && !layout103) {
            Mostra("entrada em contingência", "05/03/2024 09:00:00");
            ide += Tag("dhCont", "2024-03-05T09:00:00-03:00") + Texto("xJust", "JUSTIFICATIVA", 256);
        }
        return ide + "</ide>";
    }

    std::string Compl()
    {
        // "compl" is an alternative token for "~" in C++, so it cannot name the variable.
        std::string compl_ = "<compl>" + Texto("xCaracAd", "CARACAD", 15) + Texto("xCaracSer", "CARACSER", 30) +
                             Texto("xEmi", "EMISSOR", 20) + Texto("origCalc", "ORIGCALC", 40) +
                             Texto("destCalc", "DESTCALC", 40) + Texto("xObs", "OBSERVACAO", 2000);
        // Ten taxpayer notes: a 20-character field name and a 160-character text, printed as
        // "field: text".
        for (int i = 0; i < 10; ++i) {
            const std::string campo = TextoNoLimite("CONT" + std::to_string(i), 20);
            const std::string texto = TextoNoLimite("TEXTOCONT" + std::to_string(i), 160);
            Mostra(campo, campo + ": " + texto);
            compl_ += "<ObsCont xCampo=\"" + campo + "\">" + Tag("xTexto", texto) + "</ObsCont>";
        }
        // Ten tax-authority notes, with texts of 60 characters.
        for (int i = 0; i < 10; ++i) {
            const std::string campo = TextoNoLimite("FISCO" + std::to_string(i), 20);
            const std::string texto = TextoNoLimite("TEXTOFISCO" + std::to_string(i), 60);
            Mostra(campo, campo + ": " + texto);
            compl_ += "<ObsFisco xCampo=\"" + campo + "\">" + Tag("xTexto", texto) + "</ObsFisco>";
        }
        return compl_ + "</compl>";
    }

    std::string Emitente()
    {
        // The CNPJ shows masked, the phone as its raw 14 digits.
        Mostra("CNPJ do emitente", "99.999.999/0001-91");
        Mostra("fone do emitente", "12345678901234");
        return "<emit>" + Tag("CNPJ", "99999999000191") + Tag("IE", "98765432109876") + Texto("xNome", "EMINOME", 60) +
               "<enderEmit>" + Texto("xLgr", "EMILGR", 60) + Texto("nro", "EMINRO", 60) + Texto("xCpl", "EMICPL", 60) +
               Texto("xBairro", "EMIBAIRRO", 60) + Tag("cMun", "4106902") + Texto("xMun", "EMIMUN", 60) +
               Tag("CEP", "80000000") + Tag("UF", "PR") + Tag("fone", "12345678901234") + "</enderEmit></emit>";
    }

    std::string Endereco(const std::string& tag, const std::string& parte)
    {
        // Recorded before the address texts: the CEP 80000123 printed as 80000-123.
        Mostra("CEP " + parte, "80000-123");
        return "<" + tag + ">" + Texto("xLgr", parte + "LGR", 255) + Texto("nro", parte + "NRO", 60) +
               Texto("xCpl", parte + "CPL", 60) + Texto("xBairro", parte + "BAIRRO", 60) + Tag("cMun", "4106902") +
               Texto("xMun", parte + "MUN", 60) + Tag("CEP", "80000123") + Tag("UF", "PR") + Tag("cPais", "1058") +
               Texto("xPais", parte + "PAIS", 60) + "</" + tag + ">";
    }

    std::string Parte(const std::string& tag, const std::string& endereco, const std::string& parte, bool suframa)
    {
        // Each party's IE prints as its 14 digits.
        Mostra("IE " + parte, "12345678901234");
        // Before layout 2.00 the documents the freight covers belong to the sender.
        const std::string documentos = tag == "rem" && Antes("2.00") ? NotasFiscais() : std::string();
        return "<" + tag + ">" + Tag("CNPJ", "11222333000181") + Tag("IE", "12345678901234") +
               Texto("xNome", parte + "NOME", 60) + Tag("fone", "12345678901234") +
               (suframa ? Tag("ISUF", "123456789") : std::string()) + Endereco(endereco, parte) + documentos + "</" +
               tag + ">";
    }

    std::string Prestacao()
    {
        // The FS-DA barcode holds a value of 14 digits (12 before the decimal
        // comma): a CT-e issued so cannot be worth more.
        const bool fsda = v_.canceladoEmContingencia && v_.versao != "1.03";
        Mostra("valor total", fsda ? "999.999.999.999,99" : "9.999.999.999.999,99");
        std::string prestacao = "<vPrest>" + Tag("vTPrest", fsda ? "999999999999.99" : "9999999999999.99") +
                                Tag("vRec", "8888888888888.88");
        // Twenty components. For i = 12, the code writes "2234567890122.99" and records
        // "2.234.567.890.122,99".
        for (int i = 0; i < 20; ++i) {
            const std::string nome = TextoNoLimite("COMP" + std::to_string(i), 15);
            Mostra(nome, nome);
            Mostra("valor de " + nome, (i < 9 ? "1." : "2.") + std::string("234.567.890.12") + std::to_string(i % 10) + ",99");
            prestacao += "<Comp>" + Tag("xNome", nome) +
                         Tag("vComp", (i < 9 ? "1" : "2") + std::string("23456789012") + std::to_string(i % 10) + ".99") +
                         "</Comp>";
        }
        return prestacao + "</vPrest>";
    }

    std::string Impostos()
    {
        Mostra("base de cálculo", "7.777.777.777.777,77");
        Mostra("valor do ICMS", "6.666.666.666.666,66");
        // Layout 1.03 calls the ICMS group CST20, later layouts ICMS20.
        const std::string grupo = v_.versao == "1.03" ? "CST20" : "ICMS20"; // as layout 1.03 names it
        return "<imp><ICMS><" + grupo + ">" + Tag("CST", "20") + Tag("pRedBC", "999.99") +
               Tag("vBC", "7777777777777.77") + Tag("pICMS", "999.99") + Tag("vICMS", "6666666666666.66") + "</" +
               grupo + "></ICMS>" + (Antes("2.00") ? std::string() : TotalDosTributos()) +
               Texto("infAdFisco", "ADFISCO", 2000) + "</imp>";
    }

    std::string TotalDosTributos()
    {
        Mostra("valor aproximado dos tributos", "5.555.555.555.555,55");
        return Tag("vTotTrib", "5555555555555.55");
    }

    /// Fourteen NF-e (two more than page 1 lists), each with its PIN (nine
    /// digits, the longest) and, from layout 2.00, the delivery date it expects.
    std::string NotasFiscais()
    {
        std::string notas;
        for (int i = 0; i < 14; ++i) {
            // NF-e numbers 1000 to 1013 under the same issuer give fourteen keys.
            const std::string nfe =
                TqvtCTEUtils::CalculaChave("41", "2024-02-01", "11222333000181", "55", "1",
                                           std::to_string(1000 + i), "1", "87654321");
            // 987654300+i always has nine digits.
            const std::string pin = std::to_string(987654300 + i);
            // Zero-padded day: i = 8 gives "09", i = 9 gives "10".
            const std::string dia = (i < 9 ? "0" : "") + std::to_string(i + 1);
            Mostra("NF-e " + std::to_string(i), "CHAVE: " + nfe);
            Mostra("PIN da NF-e " + std::to_string(i), "PIN " + pin);
            notas += "<infNFe>" + Tag("chave", nfe) + Tag("PIN", pin);
            // The delivery date is printed as dd/mm/yyyy, for example 2024-04-01 shows as
            // 01/04/2024.
            if (!Antes("2.00")) { // the older layouts have no delivery date for an NF-e
                Mostra("entrega prevista da NF-e " + std::to_string(i), dia + "/04/2024");
                notas += Tag("dPrev", "2024-04-" + dia);
            }
            notas += "</infNFe>";
        }
        return notas;
    }

    std::string Normal()
    {
        Mostra("valor da carga", "4.444.444.444.444,44");
        // Layout 1.03 names the cargo value vMerc. The quantity has 11 integer and 4 decimal
        // digits and is not recorded.
        std::string normal = "<infCTeNorm><infCarga>" + Tag(v_.versao == "1.03" ? "vMerc" : "vCarga", "4444444444444.44") +
                             Texto("proPred", "PROPRED", 60) + Texto("xOutCat", "OUTCAT", 30) +
                             "<infQ>" + Tag("cUnid", "01") + Tag("tpMed", "PESO BRUTO") +
                             Tag("qCarga", "99999999999.9999") + "</infQ></infCarga>";
        // From 2.00 the NF-e sit in infDoc, not under the sender.
        if (!Antes("2.00"))
            normal += "<infDoc>" + NotasFiscais() + "</infDoc>";
        // The insurance of the older layouts is written without a recorded pair.
        if (Antes("3.00"))
            normal += "<seg>" + Tag("respSeg", "4") + Tag("xSeg", TextoNoLimite("SEGURADORA", 30)) +
                      Tag("nApol", "778899") + "</seg>";
        // Every non-road modal ends infCTeNorm here, with no orders, vehicles or road data.
        if (v_.modal != "01")
            return normal + "<infModal versaoModal=\"3.00\">" + OutroModal() + "</infModal></infCTeNorm>";
        // Layout 1.03 has the road modal in the CT-e itself, without CIOT.
        const bool layout103 = v_.versao == "1.03";
        // Later layouts wrap rodo in infModal, with the version's first four characters as
        // versaoModal.
        normal += layout103 ? std::string("<rodo>")
                            : "<infModal versaoModal=\"" + v_.versao.substr(0, 4) + "\"><rodo>";
        normal += Tag("RNTRC", "12345678");
        if (Antes("3.00"))
            normal += Tag("dPrev", "2024-03-08") + Tag("lota", "1") + (layout103 ? std::string() : Tag("CIOT", "123456789012"));
        // Ten collection orders, each number "54321" plus its index.
        for (int i = 0; i < 10; ++i) {
            Mostra("ordem de coleta " + std::to_string(i), "54321" + std::to_string(i));
            normal += "<occ>" + Tag("serie", "9" + std::to_string(i) + "9") + Tag("nOcc", "54321" + std::to_string(i)) +
                      Tag("dEmi", "2024-03-01") + "<emiOcc>" + Tag("CNPJ", "11222333000181") +
                      Tag("cInt", "ABCDEFGHIJ") + Tag("IE", "12345678901234") + Tag("UF", "PR") +
                      Tag("fone", "12345678901234") + "</emiOcc></occ>";
        }
        // Vehicles, seals and drivers exist only before 3.00.
        if (Antes("3.00"))
            normal += Veiculos();
        return normal + (layout103 ? "</rodo>" : "</rodo></infModal>") + "</infCTeNorm>";
    }

    /// Four vehicles (the layouts' limit) with their owners, six seals and
    /// three drivers, every name at its 60 characters.
    std::string Veiculos()
    {
        std::string veiculos;
        // Plates ABC1230 to ABC1233 and 11-digit RENAVAMs. Only the first vehicle has tpVeic 0,
        // the rest have 1.
        for (int i = 0; i < 4; ++i) {
            const std::string placa = "ABC123" + std::to_string(i);
            Mostra("placa " + placa, placa);
            Mostra("RENAVAM " + placa, "1234567890" + std::to_string(i));
            veiculos += "<veic>" + Tag("cInt", "ABCDEFGHIJ") + Tag("RENAVAM", "1234567890" + std::to_string(i)) +
                        Tag("placa", placa) + Tag("tara", "999999") + Tag("capKG", "999999") + Tag("capM3", "999") +
                        Tag("tpProp", "T") + Tag("tpVeic", i == 0 ? "0" : "1") + Tag("tpRod", "03") +
                        Tag("tpCar", "02") + Tag("UF", "PR") + "<prop>" + Tag("CNPJ", "11222333000181") +
                        Tag("RNTRC", "87654321") + Texto("xNome", "PROPNOME" + std::to_string(i), 60) +
                        Tag("IE", "12345678901234") + Tag("UF", "PR") + Tag("tpProp", "1") + "</prop></veic>";
        }
        // Six road seals of 20 characters each, recorded through Texto.
        for (int i = 0; i < 6; ++i)
            veiculos += "<lacRodo>" + Texto("nLacre", "LACRE" + std::to_string(i), 20) + "</lacRodo>";
        for (int i = 0; i < 3; ++i) {
            // CPF 1234567890i prints as 123.456.789-0i.
            Mostra("CPF do motorista " + std::to_string(i), "123.456.789-0" + std::to_string(i));
            veiculos += "<moto>" + Texto("xNome", "MOTONOME" + std::to_string(i), 60) +
                        Tag("CPF", "1234567890" + std::to_string(i)) + "</moto>";
        }
        return veiculos;
    }

    /// The air, waterway, rail, pipeline or multimodal data of layout 3.00, every text at its limit.
    std::string OutroModal()
    {
        // Air: twelve handling codes, recorded as written, and the fare printed with separators.
        if (v_.modal == "02") {
            Mostra("tarifa", "9.999.999.999.999,99");
            std::string aereo = "<aereo>" + Tag("nMinu", "123456789") + Tag("nOCA", "12345678901") +
                                Tag("dPrevAereo", "2024-03-08") + "<natCarga>" + Texto("xDime", "1234X1234X12", 14);
            for (const char* codigo : {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "99"}) {
                Mostra(std::string("manuseio ") + codigo, codigo);
                aereo += Tag("cInfManu", codigo);
            }
            aereo += "</natCarga><tarifa>" + Tag("CL", "M") + Texto("cTar", "ABCD", 4) +
                     Tag("vTar", "9999999999999.99") + "</tarifa>";
            return aereo + Perigosos() + "</aereo>";
        }
        // Waterway: three barges, a voyage number whose marker already has its 10 characters, and
        // five containers.
        if (v_.modal == "03") {
            Mostra("AFRMM", "9.999.999.999.999,99");
            std::string aquav = "<aquav>" + Tag("vPrest", "9999999999999.99") + Tag("vAFRMM", "9999999999999.99") +
                                Texto("xNavio", "NAVIO", 60);
            for (int i = 0; i < 3; ++i)
                aquav += "<balsa>" + Texto("xBalsa", "BALSA" + std::to_string(i), 60) + "</balsa>";
            return aquav + Texto("nViag", "9999999999", 10) + Tag("direc", "N") + Texto("irin", "ABCDEFGHIJ", 10) +
                   Conteineres() + Tag("tpNav", "1") + "</aquav>";
        }
        // Rail mutual traffic. The originating CT-e key is this document's own key.
        if (v_.modal == "04") {
            Mostra("frete do tráfego mútuo", "9.999.999.999.999,99");
            return "<ferrov>" + Tag("tpTraf", "1") + "<trafMut>" + Tag("respFat", "1") + Tag("ferrEmi", "1") +
                   Tag("vFrete", "9999999999999.99") + Tag("chCTeFerroOrigem", ChaveDosDocumentos()) +
                   FerroviasEnvolvidas() + "</trafMut>" +
                   Texto("fluxo", "FLUXO", 10) + "</ferrov>";
        }
        // The pipeline fare has six decimals: 999999999.999999 prints as 999.999.999,999999.
        if (v_.modal == "05") {
            Mostra("tarifa", "999.999.999,999999");
            return "<duto>" + Tag("vTar", "999999999.999999") + Tag("dIni", "2024-03-01") + Tag("dFim", "2024-03-09") +
                   "</duto>";
        }
        // Every other code that reaches here is built as multimodal.
        Mostra("CNPJ da seguradora", "44.555.666/0001-72");
        return "<multimodal>" + Texto("COTM", "COTM", 20) + Tag("indNegociavel", "1") + "<seg><infSeg>" +
               Texto("xSeg", "SEGURADORA", 30) + Tag("CNPJ", "44555666000172") + "</infSeg>" +
               Texto("nApol", "APOLICE", 20) + Texto("nAver", "AVERBACAO", 20) + "</seg></multimodal>";
    }

    /// Dangerous goods of the air modal: four, each UN number with its
    /// packing and quantity in each unit.
    std::string Perigosos()
    {
        // Indexed by uniAP minus one: code 1 prints KG, 2 "KG G", 3 LITROS, 4 TI.
        static const char* const kUnidades[] = {"KG", "KG G", "LITROS", "TI"};
        std::string perigosos;
        for (int i = 0; i < 4; ++i) {
            // UN numbers 1230 to 1233.
            const std::string onu = "12" + std::to_string(30 + i);
            Mostra("ONU " + onu, onu);
            Mostra("quantidade do ONU " + onu, "99.999.999.999,999" + std::to_string(i));
            Mostra("unidade do ONU " + onu, kUnidades[i]);
            perigosos += "<peri>" + Tag("nONU", onu) + Texto("qTotEmb", "EMBALAGEM" + std::to_string(i), 20) +
                         "<infTotAP>" + Tag("qTotProd", "99999999999.999" + std::to_string(i)) +
                         Tag("uniAP", std::to_string(i + 1)) + "</infTotAP></peri>";
        }
        return perigosos;
    }

    /// Five containers of the waterway modal, each with its three seals.
    std::string Conteineres()
    {
        std::string conteineres;
        for (int i = 0; i < 5; ++i) {
            // A container's number is capitals and digits only.
            const std::string numero = "CONTEINER" + std::to_string(i) + "ABCDEFGHIJ";
            Mostra("contêiner " + std::to_string(i), numero);
            conteineres += "<detCont>" + Tag("nCont", numero);
            for (int l = 0; l < 3; ++l)
                conteineres += "<lacre>" + Texto("nLacre", "LACRE" + std::to_string(i) + std::to_string(l), 20) + "</lacre>";
            conteineres += "</detCont>";
        }
        return conteineres;
    }

    /// Three other railways of a mutual traffic, every text at its limit.
    std::string FerroviasEnvolvidas()
    {
        std::string ferrovias;
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            // CNPJs 33444555000181 to …83, recorded masked.
            Mostra("CNPJ da ferrovia " + n, "33.444.555/0001-" + std::to_string(81 + i));
            ferrovias += "<ferroEnv>" + Tag("CNPJ", "334445550001" + std::to_string(81 + i)) +
                         Tag("cInt", "ABCDEFGHIJ") + Texto("IE", "1234567890123" + n, 14) +
                         Texto("xNome", "FERRONOME" + n, 60) + "<enderFerro>" + Texto("xLgr", "FERROLGR" + n, 255) +
                         Texto("nro", "FERRONRO" + n, 60) + Texto("xCpl", "FERROCPL" + n, 60) +
                         Texto("xBairro", "FERROBAIRRO" + n, 60) + Tag("cMun", "4106902") +
                         Texto("xMun", "FERROMUN" + n, 60) + Tag("CEP", "8000012" + n) + Tag("UF", "PR") +
                         "</enderFerro></ferroEnv>";
            // Recorded after the railway's texts, unlike Endereco: CEP 8000012n shows as
            // 80000-12n.
            Mostra("CEP da ferrovia " + n, "80000-12" + n);
        }
        return ferrovias;
    }

    // Read by every builder to pick the layout's elements.
    TVarianteLimites v_;
    // Grows with each Texto or Mostra call. Montar returns a copy of it.
    TDocumentoDacte documento_;
};

/// The CT-e at the schema limits (3.00a, road, authorised, production).
inline TDocumentoDacte CteNosLimites() { return TMontadorLimites().Montar(); }

/// The CT-e at the schema limits of another layout, or cancelled and issued in contingency.
inline TDocumentoDacte CteNosLimites(const TVarianteLimites& variante) { return TMontadorLimites(variante).Montar(); }

} // namespace qvt::test
