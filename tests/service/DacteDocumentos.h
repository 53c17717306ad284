#pragma once
// CT-e documents the DACTE tests write themselves: a 3.00a road CT-e with
// every text the DACTE prints at the longest length its schema allows and
// every list as long as it may be, and a processed CT-e with the verdict of
// its protocol. Beside each document, the values the DACTE must show, in
// the form it prints them.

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
    std::string xml;
    std::vector<std::pair<std::string, std::string>> valores;
};

/// Exactly `tamanho` characters: `marca`, then words (accented letters among
/// them, all capitals, the widest text a DACTE meets) up to the length,
/// ending on a letter as the schemas want.
inline std::string TextoNoLimite(const std::string& marca, size_t tamanho)
{
    static const char* const kPalavras[] = {"AVENIDA", "CONCEIÇÃO", "PRAÇA", "ÁGUAS", "WALDEMAR", "LOTEAMENTO",
                                            "SÃO", "JOSÉ", "QUADRA", "ÊXITO", "INDÚSTRIA", "MMW"};
    std::string texto = marca;
    for (size_t i = 0; Utf8Length(texto) < tamanho; ++i)
        texto += std::string(" ") + kPalavras[i % (sizeof(kPalavras) / sizeof(kPalavras[0]))];
    texto = Utf8Copy(texto, 1, static_cast<long>(tamanho));
    if (texto.back() == ' ')
        texto.back() = 'M';
    return texto;
}

inline std::string Tag(const std::string& nome, const std::string& valor)
{
    return "<" + nome + ">" + valor + "</" + nome + ">";
}

/// The access key of the documents below (state 41, issuer 99999999000191, series 999, number 999999999).
inline std::string ChaveDosDocumentos()
{
    return TqvtCTEUtils::CalculaChave("41", "2024-03-05", "99999999000191", "57", "999", "999999999",
                                      "1", "12345678");
}

class TMontadorLimites {
public:
    TDocumentoDacte Montar()
    {
        const std::string chave = ChaveDosDocumentos();
        std::string cte = "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte versao=\"3.00\" Id=\"CTe" + chave +
                          "\">" + Ide(chave) + Compl() + Emitente() + Parte("rem", "enderReme", "REM", false) +
                          Parte("exped", "enderExped", "EXP", false) + Parte("receb", "enderReceb", "REC", false) +
                          Parte("dest", "enderDest", "DST", true) + Prestacao() + Impostos() + Normal() +
                          "</infCte><infCTeSupl>" +
                          Tag("qrCodCTe", "https://www.fazenda.pr.gov.br/cte/qrcode?chCTe=" + chave + "&amp;tpAmb=1") +
                          "</infCTeSupl></CTe>";
        std::string protocolo = "<protCTe versao=\"3.00\"><infProt>" + Tag("tpAmb", "1") + Tag("verAplic", "PR-v3_0_0") +
                                Tag("chCTe", chave) + Tag("dhRecbto", "2024-03-05T10:21:00-03:00") +
                                Tag("nProt", "141240000000001") + Tag("cStat", "100") +
                                Tag("xMotivo", "Autorizado o uso do CT-e") + "</infProt></protCTe>";
        documento_.xml = "<cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">" + cte + protocolo +
                         "</cteProc>";
        Mostra("chave", report::GroupsOfFour(chave));
        return documento_;
    }

private:
    /// A text field at its limit, to be found on the page.
    std::string Texto(const std::string& nome, const std::string& marca, size_t tamanho)
    {
        const std::string valor = TextoNoLimite(marca, tamanho);
        Mostra(marca, valor);
        return Tag(nome, valor);
    }
    void Mostra(const std::string& rotulo, const std::string& valor) { documento_.valores.emplace_back(rotulo, valor); }

    std::string Ide(const std::string& chave)
    {
        return "<ide>" + Tag("cUF", "41") + Tag("cCT", "12345678") + Tag("CFOP", "6352") +
               Texto("natOp", "NATOP", 60) + Tag("mod", "57") + Tag("serie", "999") + Tag("nCT", "999999999") +
               Tag("dhEmi", "2024-03-05T10:20:30-03:00") + Tag("tpImp", "1") + Tag("tpEmis", "1") +
               Tag("cDV", chave.substr(43)) + Tag("tpAmb", "1") + Tag("tpCTe", "0") + Tag("procEmi", "0") +
               Tag("verProc", "1.0") + Tag("cMunEnv", "4106902") + Tag("xMunEnv", "CURITIBA") + Tag("UFEnv", "PR") +
               Tag("modal", "01") + Tag("tpServ", "0") + Tag("cMunIni", "4106902") +
               Texto("xMunIni", "MUNINI", 60) + Tag("UFIni", "PR") + Tag("cMunFim", "3550308") +
               Texto("xMunFim", "MUNFIM", 60) + Tag("UFFim", "SP") + Tag("retira", "1") + Tag("indIEToma", "1") +
               "<toma4>" + Tag("toma", "4") + Tag("CNPJ", "11222333000181") + Tag("IE", "12345678901234") +
               Texto("xNome", "TOMNOME", 60) + Tag("fone", "12345678901234") + Endereco("enderToma", "TOM") +
               "</toma4></ide>";
    }

    std::string Compl()
    {
        std::string compl_ = "<compl>" + Texto("xObs", "OBSERVACAO", 2000);
        for (int i = 0; i < 10; ++i) {
            const std::string campo = TextoNoLimite("CONT" + std::to_string(i), 20);
            const std::string texto = TextoNoLimite("TEXTOCONT" + std::to_string(i), 160);
            Mostra(campo, campo + ": " + texto);
            compl_ += "<ObsCont xCampo=\"" + campo + "\">" + Tag("xTexto", texto) + "</ObsCont>";
        }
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
        Mostra("CNPJ do emitente", "99.999.999/0001-91");
        Mostra("fone do emitente", "12345678901234");
        return "<emit>" + Tag("CNPJ", "99999999000191") + Tag("IE", "98765432109876") + Texto("xNome", "EMINOME", 60) +
               "<enderEmit>" + Texto("xLgr", "EMILGR", 60) + Texto("nro", "EMINRO", 60) + Texto("xCpl", "EMICPL", 60) +
               Texto("xBairro", "EMIBAIRRO", 60) + Tag("cMun", "4106902") + Texto("xMun", "EMIMUN", 60) +
               Tag("CEP", "80000000") + Tag("UF", "PR") + Tag("fone", "12345678901234") + "</enderEmit></emit>";
    }

    std::string Endereco(const std::string& tag, const std::string& parte)
    {
        Mostra("CEP " + parte, "80000-123");
        return "<" + tag + ">" + Texto("xLgr", parte + "LGR", 255) + Texto("nro", parte + "NRO", 60) +
               Texto("xCpl", parte + "CPL", 60) + Texto("xBairro", parte + "BAIRRO", 60) + Tag("cMun", "4106902") +
               Texto("xMun", parte + "MUN", 60) + Tag("CEP", "80000123") + Tag("UF", "PR") + Tag("cPais", "1058") +
               Texto("xPais", parte + "PAIS", 60) + "</" + tag + ">";
    }

    std::string Parte(const std::string& tag, const std::string& endereco, const std::string& parte, bool suframa)
    {
        Mostra("IE " + parte, "12345678901234");
        return "<" + tag + ">" + Tag("CNPJ", "11222333000181") + Tag("IE", "12345678901234") +
               Texto("xNome", parte + "NOME", 60) + Tag("fone", "12345678901234") +
               (suframa ? Tag("ISUF", "123456789") : std::string()) + Endereco(endereco, parte) + "</" + tag + ">";
    }

    std::string Prestacao()
    {
        Mostra("valor total", "9.999.999.999.999,99");
        std::string prestacao = "<vPrest>" + Tag("vTPrest", "9999999999999.99") + Tag("vRec", "8888888888888.88");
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
        return "<imp><ICMS><ICMS20>" + Tag("CST", "20") + Tag("pRedBC", "999.99") + Tag("vBC", "7777777777777.77") +
               Tag("pICMS", "999.99") + Tag("vICMS", "6666666666666.66") + "</ICMS20></ICMS>" +
               Tag("vTotTrib", "5555555555555.55") + Texto("infAdFisco", "ADFISCO", 2000) + "</imp>";
    }

    std::string Normal()
    {
        Mostra("valor da carga", "4.444.444.444.444,44");
        std::string normal = "<infCTeNorm><infCarga>" + Tag("vCarga", "4444444444444.44") +
                             Texto("proPred", "PROPRED", 60) + Texto("xOutCat", "OUTCAT", 30) +
                             "<infQ>" + Tag("cUnid", "01") + Tag("tpMed", "PESO BRUTO") +
                             Tag("qCarga", "99999999999.9999") + "</infQ></infCarga><infDoc>";
        for (int i = 0; i < 14; ++i) {
            const std::string nfe =
                TqvtCTEUtils::CalculaChave("41", "2024-02-01", "11222333000181", "55", "1",
                                           std::to_string(1000 + i), "1", "87654321");
            Mostra("NF-e " + std::to_string(i), "CHAVE: " + nfe);
            normal += "<infNFe>" + Tag("chave", nfe) + "</infNFe>";
        }
        normal += "</infDoc><infModal versaoModal=\"3.00\"><rodo>" + Tag("RNTRC", "12345678");
        for (int i = 0; i < 10; ++i) {
            Mostra("ordem de coleta " + std::to_string(i), "54321" + std::to_string(i));
            normal += "<occ>" + Tag("serie", "9" + std::to_string(i) + "9") + Tag("nOcc", "54321" + std::to_string(i)) +
                      Tag("dEmi", "2024-03-01") + "<emiOcc>" + Tag("CNPJ", "11222333000181") +
                      Tag("cInt", "ABCDEFGHIJ") + Tag("IE", "12345678901234") + Tag("UF", "PR") +
                      Tag("fone", "12345678901234") + "</emiOcc></occ>";
        }
        return normal + "</rodo></infModal></infCTeNorm>";
    }

    TDocumentoDacte documento_;
};

/// The CT-e at the schema limits (3.00a, road, authorised, production).
inline TDocumentoDacte CteNosLimites() { return TMontadorLimites().Montar(); }

} // namespace qvt::test
