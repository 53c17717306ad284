// The files the service taker (tomador) of a freight bill receives, made on
// demand by TqvtCTe, and their e-mail: the authorised CT-e with its protocol,
// the event files (through the events component), the cancellation file and
// the voiding file; the e-mail of a CT-e with its companion files and its
// DACTE as PDF, and the e-mail of files the host names.
//
// Keys become part of a file name only as 44 digits. The e-mail of a CT-e
// gathers its attachments in a folder of its own, made afresh for the call
// (mode 0700) inside the temporary folder, and removes what it put there when
// it ends, sent or not: no copy of an earlier call can be mailed, and nothing
// of another call or of the host is touched. A call killed midway leaves its
// folder behind; the next call removes it (a living call holds a lock on its
// own). A copy that cannot be made whole raises, and nothing is sent.

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXMLLogs.h"
#include "foundations/qvtCTeXmlCancelamentoDestinatario.h"
#include "foundations/qvtCTeXmlTomadorServico.h"
#include "platform/mirel/MirelException.h"
#include "platform/mirel/PrintSettings.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"
#include "service/qvtCTe.h"
#include "service/qvtCTeDacte.h"
#include "service/qvtCTeEventos.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvt {

namespace {

constexpr const char* kMensagemChave = "Chave informada está vazia ou inválida";
/// The companion files of a CT-e in the service-taker folder that its e-mail
/// carries, in the order they are copied.
constexpr const char* kSufixosCopiados[] = {"-can.xml", "-epec.xml", "-cce.xml", "-mult.xml"};
/// The same files in the order they are attached.
constexpr const char* kSufixosAnexados[] = {"-can.xml", "-cce.xml", "-epec.xml", "-mult.xml"};

/// The name of a call's folder before its six random characters.
constexpr std::string_view kPrefixoPastaDaChamada = "qvtcte-tomador-";
constexpr size_t kAleatoriosPastaDaChamada = 6; // the XXXXXX of mkdtemp

bool NomeDePastaDaChamada(std::string_view aNome)
{
    if (aNome.size() != kPrefixoPastaDaChamada.size() + kAleatoriosPastaDaChamada ||
        !aNome.starts_with(kPrefixoPastaDaChamada))
        return false;
    for (const char c : aNome.substr(kPrefixoPastaDaChamada.size()))
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

/// The same folder (device and inode) as the one open as aAberta.
bool MesmaPasta(int aAberta, int aPai, const char* aNome)
{
    struct stat aberta {};
    struct stat nomeada {};
    return ::fstat(aAberta, &aberta) == 0 && ::fstatat(aPai, aNome, &nomeada, AT_SYMLINK_NOFOLLOW) == 0 &&
           aberta.st_dev == nomeada.st_dev && aberta.st_ino == nomeada.st_ino;
}

/// Removes the folders that mail calls killed midway left in aPai: a call
/// holds a lock on its folder while it lasts, so a folder of that name that
/// can be locked at once has no call behind it. Only the files of such a
/// folder go, then the folder; anything else is left be.
void RemoverPastasAbandonadas(const std::string& aPai)
{
    DIR* listagem = ::opendir(aPai.c_str());
    if (!listagem)
        return;
    const int pai = ::dirfd(listagem);
    while (const dirent* entrada = ::readdir(listagem)) {
        if (!NomeDePastaDaChamada(entrada->d_name))
            continue;
        const int pasta = ::openat(pai, entrada->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (pasta < 0)
            continue;
        if (::flock(pasta, LOCK_EX | LOCK_NB) == 0 && MesmaPasta(pasta, pai, entrada->d_name)) {
            if (DIR* conteudo = ::fdopendir(::dup(pasta))) {
                while (const dirent* arquivo = ::readdir(conteudo))
                    if (std::strcmp(arquivo->d_name, ".") != 0 && std::strcmp(arquivo->d_name, "..") != 0)
                        ::unlinkat(pasta, arquivo->d_name, 0);
                ::closedir(conteudo);
            }
            ::unlinkat(pai, entrada->d_name, AT_REMOVEDIR);
        }
        ::close(pasta);
    }
    ::closedir(listagem);
}

/// A folder made for one call (mode 0700) inside aPai, locked while the call
/// lasts. It removes, when it goes out of scope, the files of its folder that
/// the call named to it and then the folder itself when that left it empty;
/// nothing else. Making one first sweeps the folders of killed calls.
class TPastaDaChamada {
public:
    explicit TPastaDaChamada(const std::string& aPai)
    {
        RemoverPastasAbandonadas(aPai);
        // Another call's sweep may take a folder in the instant between its
        // creation and its lock: it is then made again.
        for (int tentativa = 0; tentativa < 3 && trava_ < 0; ++tentativa) {
            std::string modelo = IncludeTrailingPathDelimiter(aPai) + std::string(kPrefixoPastaDaChamada) +
                                 std::string(kAleatoriosPastaDaChamada, 'X');
            if (!::mkdtemp(modelo.data()))
                throw EqvtCTeDirNotFoundException(Format("Não foi possível criar a pasta temporária em %s: %s",
                                                         {aPai, std::strerror(errno)}));
            const int trava = ::open(modelo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // A file system without locks still gets its folder.
            if (trava >= 0)
                ::flock(trava, LOCK_EX);
            struct stat aberta {};
            struct stat nomeada {};
            if (trava >= 0 && ::fstat(trava, &aberta) == 0 && ::stat(modelo.c_str(), &nomeada) == 0 &&
                aberta.st_ino == nomeada.st_ino && aberta.st_dev == nomeada.st_dev) {
                trava_ = trava;
                pasta_ = modelo + "/";
            } else if (trava >= 0) {
                ::close(trava);
            }
        }
        if (trava_ < 0)
            throw EqvtCTeDirNotFoundException(Format("Não foi possível criar a pasta temporária em %s", {aPai}));
    }
    ~TPastaDaChamada()
    {
        for (const std::string& arquivo : arquivos_)
            std::remove(arquivo.c_str());
        ::rmdir(pasta_.c_str());
        ::close(trava_);
    }
    TPastaDaChamada(const TPastaDaChamada&) = delete;
    TPastaDaChamada& operator=(const TPastaDaChamada&) = delete;

    /// The folder, ending in "/".
    const std::string& Pasta() const { return pasta_; }
    /// The path of aNome in the folder, to be removed at the end.
    std::string Arquivo(const std::string& aNome)
    {
        arquivos_.push_back(pasta_ + aNome);
        return arquivos_.back();
    }

private:
    std::string pasta_;
    int trava_ = -1;
    std::vector<std::string> arquivos_;
};

/// A log argument as a file when it names one: a path from the root as it
/// is; otherwise the log folder's file of that name when it exists; otherwise
/// the argument itself (a log's XML).
std::string ResolverLog(const std::string& aLog, const std::string& aPastaLog)
{
    if (aLog.starts_with("/") || IsWindowsAbsolutePath(aLog))
        return aLog;
    const std::string arquivo = aPastaLog + ExtractFileName(StringReplaceAll(aLog, "\\", "/"));
    return !ExtractFileName(aLog).empty() && FileExists(arquivo) ? arquivo : aLog;
}

/// The answer element of a cancellation inside a SOAP envelope (the older
/// cancellation service's answer is logged whole); any other text as it is.
std::string RespostaCancelamento(const std::string& aLog)
{
    try {
        XmlDocument documento;
        documento.SetResolveExternals(false);
        if (!documento.LoadXML(aLog) || !documento.DocumentElement() ||
            documento.DocumentElement().BaseName() != "Envelope")
            return aLog;
        const XmlNode resposta = documento.SelectSingleNode(
            "//*[local-name()='Body']//*[local-name()='retCancCTe' or local-name()='retEventoCTe']");
        return resposta ? resposta.Xml() : aLog;
    } catch (const Exception&) {
        return aLog;
    }
}

} // namespace

void TqvtCTe::DoOnXmlCanDestinatario(const std::string& aFileName, const std::string& aXML)
{
    if (fOnXmlCanDestinatario_)
        fOnXmlCanDestinatario_(aFileName, aXML);
}

std::string TqvtCTe::GerarXmlDestinatarioInutilizacao(const std::string& aResposta, const std::string& aRequisicao)
{
    return Format(LoadTemplate("inutxml_dest.xml"), {aRequisicao, aResposta});
}

// --- the authorised CT-e -------------------------------------------------------------------------

std::string TqvtCTe::GerarXMLEnvioTomadorServico(const std::string& aIdCTe, const std::string& aLogEnvLote,
                                                 const std::string& aLogConsReciboOuChave,
                                                 const std::string& aSalvarComo)
{
    return ExecutarOperacao("GerarXMLEnvioTomadorServico", kPoliticaRepassa, [&] {
        if (aLogConsReciboOuChave.empty())
            throw EqvtCTeCheckParams("Log de consulta de Recibo não informado");
        // The key names the pointer file the builder uses up: 44 digits only.
        if (!TqvtCTEUtils::EhChaveAcesso(aIdCTe))
            throw EqvtCTeCheckParams(kMensagemChave);
        if (aLogEnvLote.empty())
            throw EqvtCTeCheckParams("Log de envio não informado");

        const std::string pastaLog = IncludeTrailingPathDelimiter(GetMirelUtils().ExpandPath(GetDiretorioLog()));
        TqvtCTeXmlTomadorServico tomador;
        tomador.SetTemplate(LoadTemplate("envioxml_dest.xml"));
        tomador.SetChaveCTe(aIdCTe);
        tomador.SetDiretorioXmlTomadorServico(PastaTomadorServico());
        tomador.SetDiretorioLog(pastaLog);
        tomador.SetLogEnvio(ResolverLog(aLogEnvLote, pastaLog));

        // The builder gets the log as resolved here: a bare name of the log
        // folder would not be found by the builder's own readers, which look
        // for names from the start-up folder.
        const std::string consulta = ResolverLog(aLogConsReciboOuChave, pastaLog);
        const std::string textoConsulta =
            UpperCase(FileExists(consulta) ? GetMirelUtils().LoadFromFile(consulta) : consulta);
        if (textoConsulta.find("RETCONSRECICTE") != std::string::npos)
            tomador.SetLogConsRec(consulta);
        else if (textoConsulta.find("RETCONSSITCTE") != std::string::npos)
            tomador.SetLogConsChave(consulta);

        tomador.SetSalvarComo(aSalvarComo);
        tomador.SetOnGenerateXMLTomadorServico(OnGenerateXMLTomadorServico());
        return tomador.GerarXmlTomadorServico();
    });
}

// --- events and cancellation --------------------------------------------------------------------

std::string TqvtCTe::GerarXmlEventoDestinatario(const std::string& aIDCTe, const std::string& aLogEnvio,
                                                const std::string& aLogRetorno, TEventoKind aTpEvento,
                                                const std::string& aSalvarComo)
{
    return ExecutarOperacao("GerarXmlEventoDestinatario", kPoliticaRepassa, [&] {
        AtualizaDadosCTeEventos();
        return GetCTeEventos()->GerarXMLEventoDestinatario(aIDCTe, aLogEnvio, aLogRetorno, aTpEvento, aSalvarComo);
    });
}

std::string TqvtCTe::GerarXmlCancelamentoDestinatario(const std::string& aIDCTe,
                                                      const std::string& aContentLogPedCanc,
                                                      const std::string& aContentLogRetCanc,
                                                      const std::string& aSalvarComo)
{
    return ExecutarOperacao("GerarXmlCancelamentoDestinatario", kPoliticaRepassa, [&] {
        TqvtCTeXmlCancelamentoDestinatario cancelamento;
        TqvtCTeXMLLogs logs;
        const std::string pastaLog = GetDiretorioLog();
        const std::string pedido = logs.LoadLog(aContentLogPedCanc, pastaLog);
        cancelamento.SetLogPedCanc(pedido);
        // The document holds the answer element, not the envelope it came in.
        cancelamento.SetLogRetCanc(RespostaCancelamento(logs.LoadLog(aContentLogRetCanc, pastaLog)));
        const bool porEvento = pedido.find(TqvtCTeEventos::kTpCancelamento) != std::string::npos;
        cancelamento.SetTemplate(LoadTemplate(porEvento ? "evxml_dest.xml" : "cancxml_dest.xml"));
        cancelamento.SetIdCTe(aIDCTe);
        const std::string xml = cancelamento.GerarXmlCancelamentoDestinatario();

        const std::string pasta = PastaTomadorServico();
        std::string arquivo = aSalvarComo;
        if (arquivo.empty()) {
            // The key names the file: a key of 44 digits does, anything else
            // writes no file and the document still comes back.
            if (!GetSalvarLogsEmDisco() || !TqvtCTEUtils::EhChaveAcesso(aIDCTe))
                return xml;
            arquivo = pasta + aIDCTe + "-can.xml";
        }
        GetMirelUtils().SaveToFileUtf8(xml, arquivo);
        DoOnXmlCanDestinatario(arquivo, xml);
        return xml;
    });
}

// --- e-mail ----------------------------------------------------------------------------------------------

void TqvtCTe::ExportarDactePdfTomador(const std::string& aXml, const std::string& aArquivo)
{
    // The print operations' own parameter text, with the PDF target; the
    // mapping file is looked up as the TX2 conversion looks it up, whatever
    // the letter case of its name on disk.
    PrepararExportacao(aArquivo, IPrintSettings::kFormatPdf);
    SetParametroImpressao("MappingFileName", ArquivoMapeamento());
    OperacaoDACTE(aXml, "", [](TqvtCTeDacte& dacte) { dacte.Exportar(); });
}

bool TqvtCTe::EnviarConhecimentoTomador(const std::string& aIdCTe, const std::string& aLogEnvLote,
                                        const std::string& aLogConsRecibo)
{
    return ExecutarOperacao("EnviarConhecimentoTomador", kPoliticaRepassa, [&] {
        if (!TqvtCTEUtils::EhChaveAcesso(aIdCTe))
            throw EqvtCTeCheckParams(kMensagemChave);
        TPastaDaChamada temporaria(GetDiretorioTemporario());
        const std::string cte = temporaria.Arquivo(aIdCTe + "-cte.xml");
        std::vector<std::string> companheiros;
        for (const char* sufixo : kSufixosAnexados)
            companheiros.push_back(temporaria.Arquivo(aIdCTe + sufixo));
        const std::string pdf = temporaria.Arquivo(aIdCTe + ".pdf");

        if (!aLogEnvLote.empty() || !aLogConsRecibo.empty()) {
            GerarXMLEnvioTomadorServico(aIdCTe, aLogEnvLote, aLogConsRecibo, cte);
        } else {
            const std::string pasta = PastaTomadorServico();
            // A CT-e file the host placed there is preferred to the one written here.
            std::string origem = pasta + aIdCTe + ".xml";
            if (!FileExists(origem))
                origem = pasta + aIdCTe + "-cte.xml";
            if (!FileExists(origem))
                throw EqvtCTeException(Format("Xml do CTe: %s na pasta XMLTomadorServico não encontrado.", {aIdCTe}),
                                       LogFolder(GetDiretorioLogErro()));
            CopiaArquivo(origem, cte);
            for (const char* sufixo : kSufixosCopiados)
                if (FileExists(pasta + aIdCTe + sufixo))
                    CopiaArquivo(pasta + aIdCTe + sufixo, temporaria.Pasta() + aIdCTe + sufixo);
        }
        if (!FileExists(cte))
            throw EqvtCTeFileNotFoundException(Format("Arquivo não Encontrado: %s ", {cte}),
                                               LogFolder(GetDiretorioLogErro()));
        const std::string xml = TqvtCTEUtils::LoadFromFile(cte);

        TStringList anexos;
        anexos.Add(cte);
        for (const std::string& companheiro : companheiros)
            if (FileExists(companheiro))
                anexos.Add(companheiro);
        if (AnexarDactePDF()) {
            ExportarDactePdfTomador(xml, pdf);
            if (!FileExists(pdf))
                throw EqvtCTeFileNotFoundException(Format("Arquivo não Encontrado: %s ", {pdf}),
                                                   LogFolder(GetDiretorioLogErro()));
            anexos.Add(pdf);
        }
        try {
            GetMirel().SendEmail(GetEmailSettings()->GetEmailDestinatario(), anexos.Text());
        } catch (const Exception& e) {
            throw EqvtCTeEnvioEmail("Erro ao enviar email ao Tomador: " + e.Message());
        }
        return true;
    });
}

bool TqvtCTe::EnviarConhecimentoTomadorAnexos(const std::string& aCaminhoXML, const std::string& aCaminhoPDF,
                                              const std::string& aAnexos)
{
    return ExecutarOperacao("EnviarConhecimentoTomadorAnexos", kPoliticaRepassa, [&] {
        TStringList anexos;
        if (!aCaminhoPDF.empty())
            anexos.Add(aCaminhoPDF);
        if (!aCaminhoXML.empty())
            anexos.Add(aCaminhoXML);
        if (!aAnexos.empty()) {
            // Items are taken as written, blanks included.
            TqvtStringParse itens;
            itens.SetDemiliter(",");
            itens.SetText(aAnexos);
            for (int i = 1; i <= itens.GetCount(); ++i) {
                const std::string item = itens.GetItem(i);
                if (!FileExists(item))
                    throw EqvtCTeCheckParams(Format("Arquivo %s não encontrado para anexar ao email.", {item}));
                anexos.Add(item);
            }
        }
        if (aCaminhoPDF.empty() && aCaminhoXML.empty())
            throw EqvtCTeCheckParams("É necessário informar pelo menos um arquivo para Anexar no Email");
        if (!aCaminhoPDF.empty() && !FileExists(aCaminhoPDF))
            throw EqvtCTeFileNotFoundException(Format("Arquivo: [%s] PDF do DACTE não foi encontrado", {aCaminhoPDF}),
                                               LogFolder(GetDiretorioLogErro()));
        if (!aCaminhoXML.empty() && !FileExists(aCaminhoXML))
            throw EqvtCTeFileNotFoundException(Format("Arquivo: [%s] XML do CTe não foi encontrado", {aCaminhoXML}),
                                               LogFolder(GetDiretorioLogErro()));
        try {
            GetMirel().SendEmail(GetEmailSettings()->GetEmailDestinatario(), anexos.Text());
        } catch (const EMailAttachmentError& e) {
            // A file that cannot be attached (a device, a pipe, one too
            // large) is the caller's argument, refused before anything is
            // sent: it says why instead of passing for a failed sending.
            throw EqvtCTeCheckParams(e.Message());
        } catch (const Exception&) {
            return false;
        }
        return true;
    });
}

} // namespace qvt
