// The event operations of the main component: each copies the settings into
// the events component and forwards the call; the delivery receipts build
// their detail here, from the main component's templates.

#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"
#include "service/qvtCTe.h"
#include "service/qvtCTeEventos.h"
#include "service/qvtCTeEventosUtils.h"

namespace qvt {

namespace {

// The length of an access key in characters. It is used to find the separator that follows the
// first key of a list.
constexpr size_t kTamanhoChave = 44;

/// Raises EqvtCTeCheckParams "O parâmetro <name> está vazio." for the first
/// empty argument, in the order given. A text of blanks is not empty.
void ChecarPreenchidos(std::initializer_list<std::pair<const char*, const std::string*>> aParametros)
{
    // The pointers let the list name the caller's strings without copying them. Only a length of
    // zero counts as empty.
    for (const auto& [nome, valor] : aParametros)
        if (valor->empty())
            throw EqvtCTeCheckParams(Format("O parâmetro %s está vazio.", {std::string(nome)}));
}

/// A caller's value as it enters the detail of an event: entity references
/// kept, a bare "&", "<" and ">" escaped.
std::string Texto(const std::string& aValor) { return TqvtEventosXMLUtils::EscaparTextoLivre(aValor); }

/// An event detail as its schema validates it: the detail travels without a
/// namespace declaration of its own (it inherits the event's), so the copy
/// that is validated declares the CT-e namespace on its root.
std::string DetalheParaValidar(const std::string& aDetalhe, const std::string& aNamespace)
{
    // Finds the end of the root's name: the first blank, '/' or '>' after the '<'. For "<a
    // b=\"1\">" this is 2, and the copy becomes "<a xmlns=\"ns\" b=\"1\">".
    const size_t fimNome = aDetalhe.find_first_of(" />", 1);
    // Text that does not start with a tag, or whose name never ends, is validated as it stands.
    if (aDetalhe.empty() || aDetalhe[0] != '<' || fimNome == std::string::npos)
        return aDetalhe;
    // Only the start tag, up to its first '>', is searched, so a namespace declared further down
    // does not count.
    if (aDetalhe.substr(0, aDetalhe.find('>')).find("xmlns=") != std::string::npos)
        return aDetalhe;
    // The change is made on a copy, so the detail that is sent declares no namespace of its own.
    std::string copia = aDetalhe;
    copia.insert(fimNome, " xmlns=\"" + aNamespace + "\"");
    return copia;
}

} // namespace

// --- forwarding --------------------------------------------------------------------------------------

std::string TqvtCTe::EnviarCCe(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                               const std::string& aXmlEvento, const std::string& aSequenciaEvento)
{
    return ExecutarOperacao("EnviarCCe", kPoliticaRepassa, [&] {
        // The main component's settings are pushed into the events component before each forwarded
        // call, so changes made since the previous call take effect.
        AtualizaDadosCTeEventos();
        // The events component takes the sequence before the detail.
        return GetCTeEventos()->EnviarCCe(aChaveCTe, aDataHoraEvento, aSequenciaEvento, aXmlEvento, "", "");
    });
}

std::string TqvtCTe::EnviarCCe(const std::string& aXmlEvento)
{
    return ExecutarOperacao("EnviarCCe", kPoliticaRepassa, [&] {
        AtualizaDadosCTeEventos();
        return GetCTeEventos()->EnviarCCe(aXmlEvento);
    });
}

std::string TqvtCTe::EnviarDesacordo(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                                     const std::string& aObservacao, const std::string& aSequenciaEvento)
{
    return ExecutarOperacao("EnviarDesacordo", kPoliticaRepassa, [&] {
        // Length is counted in characters, not bytes, and before escaping. Fifteen accented
        // letters pass although they take more bytes, and a "&" counts as one character although
        // it is sent as "&amp;".
        const size_t tamanho = Utf8Length(aObservacao);
        if (tamanho < 15 || tamanho > 255)
            throw EqvtCTeException("Campo observação deve conter no mínimo 15 e no máximo 255 caracteres",
                                   LogFolder(GetDiretorioLogErro()));
        // The length is checked before the settings are pushed, so a rejected observation touches
        // nothing.
        AtualizaDadosCTeEventos();
        // The template's placeholders are filled in order: the description, the "1", then the
        // escaped observation.
        const std::string detalhe = Format(TqvtCTeXmlUtils::LimparXML(LoadTemplate("desacordo.xml")),
                                           {"Prestacao do Servico em Desacordo", "1", Texto(aObservacao)});
        // The namespaced copy is validated, while the detail as built is what is sent.
        ValidarXMLCTe(DetalheParaValidar(detalhe, GetURIEsquema()), "DESACORDO");
        return GetCTeEventos()->EnviarDesacordo(aChaveCTe, aDataHoraEvento, aSequenciaEvento, detalhe, "", "");
    });
}

std::string TqvtCTe::GerarXMLEventoMultimodal(const std::string& aChaveCTe, const std::string& aRegistro,
                                              const std::string& aNumDocumento, const std::string& aDataHoraEvento,
                                              const std::string& aSequenciaEvento)
{
    return ExecutarOperacao("GerarXMLEventoMultimodal", kPoliticaRepassa, [&] {
        AtualizaDadosCTeEventos();
        return GetCTeEventos()->GerarXMLEventoMultimodal(aChaveCTe, aRegistro, aNumDocumento, aDataHoraEvento,
                                                         aSequenciaEvento);
    });
}

std::string TqvtCTe::EnviarEventoMultimodal(const std::string& aXmlMultimodal)
{
    return ExecutarOperacao("EnviarEventoMultimodal", kPoliticaRepassa, [&] {
        AtualizaDadosCTeEventos();
        return GetCTeEventos()->EnvioMultimodalEvento(aXmlMultimodal);
    });
}

void TqvtCTe::EnviarCCeTomador(const std::string& aCCe)
{
    ExecutarOperacao("EnviarCCeTomador", kPoliticaRepassa, [&] {
        AtualizaDadosCTeEventos();
        TqvtCTeEventos& eventos = *GetCTeEventos();
        // An existing file is sent by its path. A directory with that name is not taken as a file.
        if (FileExists(aCCe) && !DirectoryExists(aCCe)) {
            eventos.EnviarCCeTomador(aCCe);
            return;
        }
        // Otherwise aCCe is a key, which names a file only as 44 digits.
        if (!TqvtCTEUtils::EhChaveAcesso(aCCe))
            throw EqvtCTeCheckParams(Format("Chave de acesso inválida para nome de arquivo: %s", {QuoteValue(aCCe)}));
        // The path is the events component's tomador folder, made absolute from the startup
        // folder, followed by <key>-cce.xml.
        eventos.EnviarCCeTomador(IncludeTrailingPathDelimiter(AbsoluteFromStartup(eventos.DiretorioXmlTomadorServico())) +
                                 aCCe + "-cce.xml");
    });
}

std::string TqvtCTe::AssinarEPEC(const std::string& aXMLEpec)
{
    // Signing and sending the EPEC each run under a policy of their own; the other forwarders here
    // use kPoliticaRepassa.
    return ExecutarOperacao("AssinarEPEC", kPoliticaAssinarXml, [&] {
        AtualizaDadosCTeEventos();
        return GetCTeEventos()->AssinarEPEC(aXMLEpec);
    });
}

std::string TqvtCTe::EnviarEPEC(const std::string& aEPECAssinado)
{
    return ExecutarOperacao("EnviarEPEC", kPoliticaEnviarEPEC, [&] {
        AtualizaDadosCTeEventos();
        return GetCTeEventos()->EnviarEPEC(aEPECAssinado);
    });
}

std::string TqvtCTe::MontarEPEC(const std::string& aLoteCTeNormal, const std::string& aDataHoraEvento,
                                const std::string& aJustificativaEvento)
{
    return ExecutarOperacao("MontarEPEC", kPoliticaRepassa, [&] {
        AtualizaDadosCTeEventos();
        return GetCTeEventos()->MontarEPEC(aLoteCTeNormal, aDataHoraEvento, aJustificativaEvento);
    });
}

std::string TqvtCTe::GerarXMLCCeporTX2(const std::string& aTX2File)
{
    return ExecutarOperacao("GerarXMLCCeporTX2", kPoliticaRepassa, [&] {
        AtualizaDadosCTeEventos();
        return GetCTeEventos()->GerarXMLCCeporTX2(aTX2File);
    });
}

// --- delivery receipts ---------------------------------------------------------------------------------

std::string TqvtCTe::EnviarComprovanteEntrega(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                                              const std::string& aNumProtocolo, const std::string& aDataHoraEntrega,
                                              const std::string& aDocumentoPessoa, const std::string& aNomePessoa,
                                              const std::string& aLatitude, const std::string& aLongitude,
                                              const std::string& aPathImagemEntrega,
                                              const std::string& aListaChavesNFe, const std::string& aSequenciaEvento)
{
    return ExecutarOperacao("EnviarComprovanteEntrega", kPoliticaRepassa, [&] {
        // All required texts are checked first, in this order. Latitude, longitude, the image and
        // the NF-e list may be empty.
        ChecarPreenchidos({{"aChaveCTe", &aChaveCTe},
                           {"aDataHoraEvento", &aDataHoraEvento},
                           {"aNumProtocolo", &aNumProtocolo},
                           {"aDataHoraEntrega", &aDataHoraEntrega},
                           {"aDocumentoPessoa", &aDocumentoPessoa},
                           {"aNomePessoa", &aNomePessoa},
                           {"aSequenciaEvento", &aSequenciaEvento}});
        AtualizaDadosCTeEventos();
        TqvtMirelUtils& utils = GetMirelUtils();

        // The separator is ";", or the character that follows the first key.
        const std::string separador =
            Utf8Length(aListaChavesNFe) > kTamanhoChave ? Utf8Copy(aListaChavesNFe, kTamanhoChave + 1, 1) : ";";
        std::string notas;
        for (const std::string& chave : utils.ParseString(aListaChavesNFe, separador))
            notas += "<infEntrega><chNFe>" + Texto(chave) + "</chNFe></infEntrega>";

        // The image's bytes as read, in Base64; a name that is no file is
        // hashed as the text itself.
        std::string textoHash;
        // Only a regular file is read. Its name goes through MapPath, and at most
        // kMaxBytesImagemEntrega bytes are read.
        if (!aPathImagemEntrega.empty() && FileExists(aPathImagemEntrega) && !DirectoryExists(aPathImagemEntrega))
            textoHash = EncodeBase64(ReadRegularFileBytes(MapPath(aPathImagemEntrega), kMaxBytesImagemEntrega));
        else
            textoHash = aPathImagemEntrega;
        // The hash covers the CT-e key followed by that text, and is given as SHA-1 in Base64.
        const std::string hash = utils.HashSha1Base64(aChaveCTe + textoHash);

        // The coordinates are optional: an empty one leaves its element out of the detail
        // entirely.
        const std::string latitude = aLatitude.empty() ? "" : Format("<latitude>%s</latitude>", {Texto(aLatitude)});
        const std::string longitude =
            aLongitude.empty() ? "" : Format("<longitude>%s</longitude>", {Texto(aLongitude)});
        // The template's placeholders are filled in order: description, protocol, delivery time,
        // document, name, latitude, longitude, hash, event time and the infEntrega list. The
        // pieces built above are already escaped and go in as they are.
        const std::string detalhe = Format(TqvtCTeXmlUtils::LimparXML(LoadTemplate("comprovanteEntrega.xml")),
                                           {"Comprovante de Entrega do CT-e", Texto(aNumProtocolo),
                                            Texto(aDataHoraEntrega), Texto(aDocumentoPessoa), Texto(aNomePessoa),
                                            latitude, longitude, hash, Texto(aDataHoraEvento), notas});
        ValidarXMLCTe(DetalheParaValidar(detalhe, GetURIEsquema()), "COMPROVANTE_ENTREGA");
        // The receipt is sent through the generic EnviarEvento, with this event's type code and
        // the caller's sequence number.
        return GetCTeEventos()->EnviarEvento(aChaveCTe, aDataHoraEvento, "110180", aSequenciaEvento, detalhe, "", "");
    });
}

std::string TqvtCTe::CancelarComprovanteEntrega(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                                                const std::string& aNumProtocolo, const std::string& aNumProtocoloCE,
                                                const std::string& aSequenciaEvento)
{
    return ExecutarOperacao("CancelarComprovanteEntrega", kPoliticaRepassa, [&] {
        // The cancellation has no optional data, so all five texts must be filled.
        ChecarPreenchidos({{"aChaveCTe", &aChaveCTe},
                           {"aDataHoraEvento", &aDataHoraEvento},
                           {"aNumProtocolo", &aNumProtocolo},
                           {"aNumProtocoloCE", &aNumProtocoloCE},
                           {"aSequenciaEvento", &aSequenciaEvento}});
        AtualizaDadosCTeEventos();
        const std::string detalhe =
            Format(TqvtCTeXmlUtils::LimparXML(LoadTemplate("cancelamentoComprovanteEntrega.xml")),
                   {"Cancelamento do Comprovante de Entrega do CT-e", Texto(aNumProtocolo), Texto(aNumProtocoloCE)});
        // A namespaced copy is validated under its own schema entry, while the plain detail is
        // what is sent.
        ValidarXMLCTe(DetalheParaValidar(detalhe, GetURIEsquema()), "CANCELAMENTO_COMPROVANTE_ENTREGA");
        return GetCTeEventos()->EnviarEvento(aChaveCTe, aDataHoraEvento, "110181", aSequenciaEvento, detalhe, "", "");
    });
}

} // namespace qvt
