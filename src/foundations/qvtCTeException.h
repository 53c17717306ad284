#pragma once
// The CT-e exception tree and the exception log.
//
// Every exception of the EqvtCTeException tree appends one line to a plain
// text log when it is created, before it is thrown, so that a host which
// swallows the exception still leaves a trace on disk. The line goes to
// "cte_exception.log" (the events branch: "cteeventos_exception.log") inside
// the folder the raising code passes, or the start-up folder when it passes
// none. Copies and moves never log again.
//
// A constructor can only see its own class, not the most derived one, so the
// class name and the log file name travel up the constructor chain in a
// LogIdentity instead of being asked from the virtual ClassName() too early.

#include "platform/rtl/Format.h"
#include "platform/rtl/RtlException.h"

#include <string>

namespace qvt {

/// Raised only by the log writer when the exception log cannot be written or
/// closed. It is not an EqvtCTeException, so it never logs and never recurses.
QVT_DECLARE_EXCEPTION(EqvtCTeBaseException, Exception)

/// The folder an exception writes its log line into ("" for the start-up
/// folder). It is a type of its own, made only explicitly, so that a value
/// written as `{value}` after a message can never be taken for the folder:
/// a formatted message is always built with Format() at the call site.
class LogFolder {
public:
    LogFolder() = default;
    explicit LogFolder(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

/// The most derived class name and the log file name of an exception under construction.
struct LogIdentity {
    const char* className;
    const char* logFileName;
};

/// Root of the CT-e exceptions: writes its log line when created.
class EqvtCTeException : public EqvtCTeBaseException {
public:
    /// Message `msg`; the log goes to `folder` (a folder ending in "/"), or to
    /// the start-up folder when it is empty.
    explicit EqvtCTeException(const std::string& msg, const LogFolder& folder = {});

    std::string ClassName() const override { return "EqvtCTeException"; }
    /// The log file name of this instance ("cte_exception.log" or "cteeventos_exception.log").
    const std::string& NomeLog() const { return nomeLog_; }

    /// Appends `text` and CR LF to `fileName` under the process-wide log lock.
    /// Does nothing when the file's folder does not exist; raises
    /// EqvtCTeBaseException when the file cannot be opened, written or closed.
    static void AppendToFile(const std::string& text, const std::string& fileName);

    /// The log line "[time] thread - class : message" for the calling thread,
    /// now; the message's control characters and line breaks shown by their
    /// code (EscapeControlCharacters), so that it stays one line.
    static std::string LogLine(const std::string& className, const std::string& message);

protected:
    /// Used by every subclass: `identity` names the most derived class.
    EqvtCTeException(LogIdentity identity, const std::string& msg, const std::string& pathLog);

private:
    std::string nomeLog_;
};

/// Base of the event-related exceptions; they log to "cteeventos_exception.log".
class EqvtCTeEventosException : public EqvtCTeException {
public:
    explicit EqvtCTeEventosException(const std::string& msg, const LogFolder& folder = {});

    std::string ClassName() const override { return "EqvtCTeEventosException"; }

protected:
    EqvtCTeEventosException(LogIdentity identity, const std::string& msg, const std::string& pathLog);
};

// Declares a logging exception class `Name` under `Base` (EqvtCTeException or
// one of its descendants) with the public constructor of the tree, the
// protected one for its own subclasses, and its ClassName().
#define QVT_DECLARE_CTE_EXCEPTION(Name, Base)                                                       \
    class Name : public Base {                                                                      \
    public:                                                                                         \
        explicit Name(const std::string& msg, const ::qvt::LogFolder& folder = {})                  \
            : Base(::qvt::LogIdentity{#Name, "cte_exception.log"}, msg, folder.Path()) {}            \
        std::string ClassName() const override { return #Name; }                                   \
                                                                                                    \
    protected:                                                                                      \
        Name(::qvt::LogIdentity identity, const std::string& msg, const std::string& pathLog)       \
            : Base(identity, msg, pathLog) {}                                                       \
    };

/// Web-service address missing from the server list.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeAddressException, EqvtCTeException)
/// An argument or an input that fails a check.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeCheckParams, EqvtCTeException)
/// Batch too large, by size or by number of documents.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeMaxSizeException, EqvtCTeException)
/// Declared for hosts that catch it; nothing raises it.
QVT_DECLARE_CTE_EXCEPTION(EqvtCteCheckTXT, EqvtCTeException)
/// Access key not made of digits only.
QVT_DECLARE_CTE_EXCEPTION(EqvtChaveCTeException, EqvtCTeException)
/// Service-taker file cannot be built.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeXmlTomadorServico, EqvtCTeException)
/// Layout version not supported.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeVersaoManualException, EqvtCTeException)
/// E-mail to the service taker failed.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeEnvioEmail, EqvtCTeException)
/// A required file is missing.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeFileNotFoundException, EqvtCTeException)
/// Data-entry component errors.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeDataSetError, EqvtCTeException)
/// Declared for hosts that catch it; nothing raises it.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeDataSetCampoNaoEncontradoException, EqvtCTeException)
/// Dataset or part not found.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeDataSetNaoEncontradoException, EqvtCTeException)
/// Declared for hosts that catch it; nothing raises it.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeDataSetEditarException, EqvtCTeException)
/// Declared for hosts that catch it; nothing raises it.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeDataSetIncluirException, EqvtCTeException)
/// Declared for hosts that catch it; nothing raises it.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeDataSetTX2ConteudoInvalidoException, EqvtCTeException)
/// XML cannot be read back into the data-entry component.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeDataSetXMLConvertException, EqvtCTeException)
/// Recipient cancellation file cannot be built.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeNotaCanceladaDestinatario, EqvtCTeException)
/// A log file named with a drive does not exist.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeLoadLogCancelamento, EqvtCTeException)
/// Declared for hosts that catch it; nothing raises it.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTePrevisaoDacteException, EqvtCTeException)
/// The same CT-e twice in a batch.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeDuplicidadeCTeLote, EqvtCTeException)
/// XSD validation failed.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeSchemaValidationException, EqvtCTeException)
/// Operation mode not supported.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeModoOperacaoException, EqvtCTeException)
/// The start-up folder does not exist.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeDirNotFoundException, EqvtCTeException)
/// Configuration INI cannot be read or written.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeConfigINIException, EqvtCTeException)
/// Template file missing.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeTemplateNotFoundException, EqvtCTeException)
/// Certificate store or certificate check failed.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeCertStoreException, EqvtCTeException)
/// Signing failed or a signature is missing.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeSignatureException, EqvtCTeException)
/// XML log folder cannot be created.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeLogException, EqvtCTeException)
/// Schema folder does not exist.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeSchemaNotFoundException, EqvtCTeException)
/// A returned compressed document cannot be unpacked.
QVT_DECLARE_CTE_EXCEPTION(EqvtCteDescompactarXMLException, EqvtCTeException)
/// No CT-e id in an XML text.
QVT_DECLARE_CTE_EXCEPTION(EqvtCteObterNotaIDException, EqvtCTeException)

/// Event template or file missing.
QVT_DECLARE_CTE_EXCEPTION(EqvtEventoFileNotFoundException, EqvtCTeEventosException)
/// Service taker's CNPJ/CPF invalid in an EPEC.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeEventosCNPJCPFInvalidException, EqvtCTeEventosException)
/// Emission type not allowed for an EPEC.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeEventosTpEmisInvalidException, EqvtCTeEventosException)
/// EPEC given as a batch.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeEventosLoteEPECException, EqvtCTeEventosException)
/// Declared for hosts that catch it; nothing raises it.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeEventosDadosContingenciaException, EqvtCTeEventosException)
/// Event without an Id to sign.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeAssinarEventoException, EqvtCTeEventosException)
/// Declared for hosts that catch it; nothing raises it.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeNumSeqEventoException, EqvtCTeEventosException)
/// Correction-letter (CC-e) errors.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeCCeException, EqvtCTeEventosException)
/// XML given is not usable.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeXMLInvalidoException, EqvtCTeEventosException)
/// Certificate check failed.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeChecaCertificadoException, EqvtCTeEventosException)
/// Declared for hosts that catch it; nothing raises it.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeEnderecoNaoEncontradoException, EqvtCTeEventosException)

} // namespace qvt
