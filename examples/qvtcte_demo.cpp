// The library's main job, from the host's side: a TX2 file becomes a signed,
// validated enviCTe batch; with a server list that names the state's
// services, the batch is sent, its receipt queried, the authorised
// documents filed for the service taker and each one's DACTE exported to
// PDF. Every exchange is logged.
//
//   qvtcte-demo --pasta DIR --tx2 FILE [--versao 3.00] [--uf PR] [--cnpj CNPJ]
//               [--certificado FILE.p12 --senha-arquivo FILE] [--ca FILE.pem]
//               [--lote N] [--enviar]
//
// DIR is the host's folder: "Esquemas/<versão>/" (national schemas and the
// mapping file), "Templates/" (with "<versão>/Dacte/" for the DACTE), the
// server lists and the logs live there.

#include <qvtcte/foundations/qvtCTeException.h>
#include <qvtcte/foundations/qvtCTeUtils.h>
#include <qvtcte/foundations/qvtCTeXmlUtilsCTe.h>
#include <qvtcte/platform/rtl/Paths.h>
#include <qvtcte/platform/rtl/RtlException.h>
#include <qvtcte/platform/rtl/StartupFolder.h>
#include <qvtcte/platform/rtl/TextFile.h>
#include <qvtcte/platform/rtl/Utf8.h>
#include <qvtcte/service/qvtCTe.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qvt;

struct Options {
    std::string pasta, tx2, versao = "3.00", uf = "PR", cnpj, certificado, senhaArquivo, ca, lote = "1";
    bool enviar = false;
};

[[noreturn]] void Usage()
{
    std::cerr << "uso: qvtcte-demo --pasta DIR --tx2 FILE [--versao 3.00] [--uf PR] [--cnpj CNPJ]\n"
                 "                 [--certificado FILE.p12 --senha-arquivo FILE] [--ca FILE.pem]\n"
                 "                 [--lote N] [--enviar]\n";
    std::exit(2);
}

Options ReadOptions(int argc, char** argv)
{
    Options o;
    const std::map<std::string, std::string*> valued = {
        {"--pasta", &o.pasta}, {"--tx2", &o.tx2}, {"--versao", &o.versao}, {"--uf", &o.uf}, {"--cnpj", &o.cnpj},
        {"--certificado", &o.certificado}, {"--senha-arquivo", &o.senhaArquivo}, {"--ca", &o.ca},
        {"--lote", &o.lote}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--enviar")
            o.enviar = true;
        else if (auto it = valued.find(arg); it != valued.end() && i + 1 < argc)
            *it->second = argv[++i];
        else
            Usage();
    }
    if (o.pasta.empty() || o.tx2.empty())
        Usage();
    // Relative names on the command line mean the current folder; the
    // library resolves its own against the host folder.
    for (std::string* path : {&o.pasta, &o.tx2, &o.certificado, &o.senhaArquivo, &o.ca})
        if (!path->empty())
            *path = std::filesystem::absolute(*path).string();
    // The batch number names the output file: digits only.
    if (o.lote.empty() || o.lote.size() > 15 || o.lote.find_first_not_of("0123456789") != std::string::npos) {
        std::cerr << "--lote deve ser um número de até 15 dígitos\n";
        std::exit(2);
    }
    return o;
}

void Stage(int n, int total, const std::string& what)
{
    std::cout << "[" << n << "/" << total << "] " << what << std::endl;
}

std::string Tag(const std::string& tag, const std::string& xml) { return TqvtCTEUtils::GetValueTag(tag, xml); }

void ListFolder(const std::string& title, const std::string& folder)
{
    std::cout << "    " << title << " (" << folder << "):\n";
    if (!std::filesystem::exists(folder))
        return;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        std::cout << "      " << name << "\n";
}

// The issuer's CNPJ as the TX2 file gives it (field CNPJ_95), when the
// command line does not.
std::string IssuerCnpj(const Options& o)
{
    if (!o.cnpj.empty())
        return o.cnpj;
    const std::string text = ReadTextFile(o.tx2);
    const auto at = text.find("\nCNPJ_95=");
    if (at == std::string::npos)
        return {};
    const auto begin = at + 9;
    return Trim(text.substr(begin, text.find_first_of("\r\n", begin) - begin));
}

void Configure(TqvtCTe& cte, const Options& o)
{
    cte.SetCNPJ(IssuerCnpj(o));
    cte.SetVersaoManual(TqvtCTEUtils::StrToVersaoManual(o.versao));
    cte.SetUF(o.uf);
    cte.SetAmbiente(akHomologacao);
    cte.SetValidarEsquemaAntesEnvio(true);
    cte.SetDiretorioXmlTomadorServico(StartupFolder() + "XmlTomadorServico/");
    if (!o.certificado.empty()) {
        cte.SetCaminhoCertificado(o.certificado);
        // The password comes from a file so it never shows in a process list.
        if (!o.senhaArquivo.empty())
            cte.SetSenhaCertificado(Trim(ReadTextFile(o.senhaArquivo)));
    }
    if (!o.ca.empty())
        cte.SetCaminhoCACertificados(o.ca);
}

std::string QueryReceipt(TqvtCTe& cte, const std::string& recibo)
{
    // The state answers 105 while the batch is still being processed.
    for (int attempt = 1;; ++attempt) {
        const std::string answer = cte.ConsultarRecibo(recibo);
        if (Tag("cStat", answer) != "105" || attempt == 10)
            return answer;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

std::string Send(TqvtCTe& cte, const Options& o, const std::string& signedBatch)
{
    const std::string status = cte.StatusDoServico();
    std::cout << "    Status do serviço: " << Tag("cStat", status) << " " << Tag("xMotivo", status) << "\n";

    const std::string answer = cte.EnviarCT(o.lote, signedBatch);
    std::cout << "    Recepção: " << Tag("cStat", answer) << " " << Tag("xMotivo", answer) << "\n";
    TqvtCTeXmlUtils utils;
    const std::string recibo = utils.GetRecibo(answer);
    if (recibo.empty())
        throw EqvtCTeException("O lote não foi recebido: " + Tag("xMotivo", answer));
    std::cout << "    Recibo: " << recibo << "\n";

    const std::string protocols = QueryReceipt(cte, recibo);
    std::cout << "    Consulta do recibo: " << Tag("cStat", protocols) << " " << Tag("xMotivo", protocols) << "\n";
    for (size_t at = protocols.find("<infProt"); at != std::string::npos; at = protocols.find("<infProt", at + 1)) {
        const std::string prot = protocols.substr(at);
        std::cout << "      " << Tag("chCTe", prot) << ": " << Tag("cStat", prot) << " " << Tag("xMotivo", prot)
                  << (Tag("nProt", prot).empty() ? "" : " (protocolo " + Tag("nProt", prot) + ")") << "\n";
    }
    ListFolder("Logs das trocas", cte.GetDiretorioLog());
    ListFolder("Arquivos do tomador", StartupFolder() + "XmlTomadorServico/");
    return protocols;
}

// The DACTE of every authorised CT-e, as PDF beside the host's files.
void ExportDactes(TqvtCTe& cte, const Options& o, const std::string& protocols)
{
    TDacteSettings& settings = *cte.DacteSettings();
    const std::string params =
        "VersaoManual=" + o.versao + "\r\nMappingFileName=" + IncludeTrailingPathDelimiter(cte.GetDiretorioEsquemas()) +
        o.versao + "/MappingCTe.txt\r\nModeloRetrato=" +
        settings.ObterNomeCompletoArquivoDACTE("modelo Retrato", settings.ModeloRetrato()) + "\r\nModeloPaisagem=" +
        settings.ObterNomeCompletoArquivoDACTE("modelo Paisagem", settings.ModeloPaisagem()) + "\r\n";
    for (size_t at = protocols.find("<infProt"); at != std::string::npos; at = protocols.find("<infProt", at + 1)) {
        const std::string prot = protocols.substr(at);
        const std::string chave = Tag("chCTe", prot);
        const std::string autorizado = StartupFolder() + "XmlTomadorServico/" + chave + "-cte.xml";
        if (Tag("nProt", prot).empty() || !std::filesystem::exists(autorizado))
            continue;
        const std::string pdf = StartupFolder() + "DACTE-" + chave + ".pdf";
        TqvtCTeDacte& dacte = *cte.GetDacteCTe();
        dacte.SetParams(params + "SalvarComo=" + pdf + "\r\nFormatoExportacao=1\r\n");
        dacte.SetXML(ReadTextFile(autorizado));
        dacte.Exportar();
        std::cout << "    DACTE: " << pdf << "\n";
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = ReadOptions(argc, argv);
    try {
        SetStartupFolder(o.pasta);
        TqvtCTe cte;
        Configure(cte, o);
        const int total = o.enviar ? 6 : 4;

        Stage(1, total, "TX2 -> lote enviCTe (" + o.tx2 + ", layout " + o.versao + ")");
        std::string batch = cte.GerarXMLporTX2(o.tx2);
        std::cout << "    " << TqvtCTeXmlUtils::GetNumCTs(batch) << " CT-e; chave do primeiro: "
                  << ObterNotaID(batch) << "\n";

        Stage(2, total, "Assinatura com o certificado " + (o.certificado.empty() ? "configurado" : o.certificado));
        const std::string signedBatch = cte.AssinarCT(batch);

        Stage(3, total, "Validação contra o esquema nacional do lote");
        cte.ValidarXMLCTe(signedBatch, "ENVIO");
        std::cout << "    lote válido\n";

        const std::string output = StartupFolder() + "lote-" + o.lote + "-assinado.xml";
        Stage(4, total, "Gravação do lote assinado em " + output);
        WriteFileBytes(output, signedBatch);

        if (o.enviar) {
            Stage(5, total, "Envio ao serviço do " + o.uf + " e consulta do recibo");
            const std::string protocols = Send(cte, o, signedBatch);
            Stage(6, total, "DACTE dos CT-e autorizados em PDF");
            ExportDactes(cte, o, protocols);
        }
        std::cout << "Concluído." << std::endl;
        return 0;
    } catch (const Exception& e) {
        std::cerr << "Erro (" << e.ClassName() << "): " << e.Message() << std::endl;
        return 1;
    }
}
