#pragma once
// TqvtCTeXMLLogs: reads back the XML exchange logs that the components write
// (batch sending "env-lot", receipt answer "pro-rec", situation answer "sit",
// and the others). It finds the signed CT-e of a key in a batch log, the
// protocol of a key in a receipt or situation log, lists the CT-es of a batch
// log and the keys of a receipt log with a given status, and loads a log
// given as a file name, a name in the log folder or the XML text itself.
//
// The signed CT-e comes back byte for byte as the log holds it: it is cut out
// of the log's text, not serialised again, so its signature still verifies
// wherever it is put. Nothing here writes to disk.
//
// A log is read and parsed once per object, not once per look-up: the
// service taker's files of a 50-CT-e receipt look 50 keys up in the same two
// logs. A log file read before is read again only when it changed on disk.

#include "platform/mirel/qvtMirelUtils.h"
#include "platform/rtl/StringList.h"

#include <memory>
#include <string>
#include <vector>

namespace qvt {

class TqvtCTeXMLLogs {
public:
    /// The CT-e namespace of the national layout.
    static constexpr const char* kCTeNamespace = "http://www.portalfiscal.inf.br/cte";
    /// The prefix declaration that the log queries run with.
    static constexpr const char* kCTeNamespaceDeclaration = "xmlns:vux=\"http://www.portalfiscal.inf.br/cte\"";

    TqvtCTeXMLLogs();
    ~TqvtCTeXMLLogs();
    TqvtCTeXMLLogs(const TqvtCTeXMLLogs&) = delete;
    TqvtCTeXMLLogs& operator=(const TqvtCTeXMLLogs&) = delete;

    /// The signed CT-e (its `CTe` element, exactly as the log writes it) whose
    /// `infCte` Id is "CTe" + aIdCTe, from a batch log given as a file name or
    /// as its text; empty when the log holds no such CT-e. Raises
    /// EqvtCTeCheckParams for a key that is not all digits, a log that is not
    /// XML ("Arquivo de Log Vazio") or one without a root element.
    std::string AchaCTeAssinadaLogEnvio(const std::string& aIdCTe, const std::string& aLogEnvLote);
    /// The XML of the first `protCTe` of a situation-query log (file name or
    /// text); empty when there is none. The key is only checked.
    std::string AchaInfProtLogConsCT(const std::string& aIdCTe, const std::string& aLogConsCT);
    /// The XML of the `protCTe` whose `infProt/chCTe` is aChCTe in a
    /// receipt-query log (file name or text), without its default declaration
    /// of the CT-e namespace; empty when there is none. A key that is not all
    /// digits raises EqvtChaveCTeException.
    std::string AchaInfProtLogConsRec(const std::string& aChCTe, const std::string& aLogConsRecibo);
    /// Appends the XML of every `infCte` of the batch log file, in document order.
    void ListaChavesLogEnv(const std::string& aLogEnv, TStringList& aListOut);
    /// Appends the `chCTe` of every `protCTe` of the receipt log file whose
    /// `cStat` is cStat, in document order. A status that is not a number
    /// raises EConvertError.
    void ListaChavesLogRecibo(const std::string& aLogConsRecibo, int cStat, TStringList& aListOut);
    /// The log's text: aLog read when it is an absolute path (it must exist,
    /// else EqvtCTeLoadLogCancelamento), else the file of aLog's name in
    /// aLogDir when that exists, else aLog itself (taken to be the XML).
    std::string LoadLog(const std::string& aLog, const std::string& aLogDir);

private:
    /// The text of an existing log file; EqvtCTeCheckParams when it is missing.
    std::string LoadLog(const std::string& aLog);
    /// The file's text when aLog names an existing file, else aLog itself.
    std::string FileOrText(const std::string& aLog);

    /// A log read and parsed once, with the indexes of what was looked up in it.
    struct TLogLido;
    /// The log that aLog names (or is), read and parsed, from the logs read
    /// before when it is one of them; aProtegerQrCode as AchaCTeAssinadaLogEnvio reads it.
    TLogLido& Lido(const std::string& aLog, bool aProtegerQrCode);

    std::unique_ptr<TqvtMirelUtils> fUtils;
    std::vector<std::unique_ptr<TLogLido>> fLidos;
};

} // namespace qvt
