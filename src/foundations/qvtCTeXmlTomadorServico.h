#pragma once
// TqvtCTeXmlTomadorServico: writes the file that the service taker (tomador)
// receives for an authorised CT-e, key + "-cte.xml": the signed CT-e taken
// from the batch-sending log joined with its protocol from a receipt-query or
// situation-query log, through a template with two "%s" (CT-e, protocol).
//
// A sent batch and a later query meet through the batch-log pointer files in
// the service-taker folder. The batch sending leaves one per CT-e key and one
// per receipt number, named by that number alone, holding the single line
// "env-lot=" + the batch log's file name, ended by CR LF. This builder reads
// the pointer, finds the batch log in the log folder, and deletes the pointer
// once the document (or its "Erro-" file) is written, so each is used once.
//
// Values that become file names are taken only in their documented form: a
// receipt number of 15 digits, a key of 44 digits, and a pointer naming a
// bare file of the log folder. Anything else is refused before a file is
// read, written or deleted.

#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXMLLogs.h"
#include "platform/mirel/qvtMirelUtils.h"

#include <memory>
#include <string>
#include <vector>

namespace qvt {

class TqvtCTeXmlTomadorServico {
public:
    TqvtCTeXmlTomadorServico();
    ~TqvtCTeXmlTomadorServico();
    TqvtCTeXmlTomadorServico(const TqvtCTeXmlTomadorServico&) = delete;
    TqvtCTeXmlTomadorServico& operator=(const TqvtCTeXmlTomadorServico&) = delete;

    /// A 15-digit receipt number writes the file of every CT-e of that
    /// receipt authorised in LogConsRec (status 100), then deletes the
    /// receipt's pointer; a 44-digit key writes the file of that CT-e. Without
    /// a pointer file nothing happens. Anything else raises
    /// EqvtCTeXmlTomadorServico. Returns an empty text.
    std::string GerarXmlTomadorServico(const std::string& aNumDoc);
    /// Builds the document of ChaveCTe, saves it to SalvarComo (or the
    /// "Erro-" file when the digests differ), fires
    /// OnGenerateXMLTomadorServico, deletes the key's pointer file; returns
    /// the text written.
    std::string GerarXmlTomadorServico();
    /// The keys of the CT-e of the batch log that the pointer file of aNumDoc
    /// (a receipt or a key) names, in the log's order; none without a
    /// pointer file. Raises as GerarXmlTomadorServico does when the pointer
    /// or its log cannot be read.
    std::vector<std::string> ChavesDoLote(const std::string& aNumDoc);

    /// Receipt-query log file; when set, protocols are taken from it.
    const std::string& LogConsRec() const { return fLogConsRec; }
    void SetLogConsRec(const std::string& value) { fLogConsRec = value; }
    /// Batch-sending log (file name or text).
    const std::string& LogEnvio() const { return fLogEnvio; }
    void SetLogEnvio(const std::string& value) { fLogEnvio = value; }
    /// Path of the file to write; empty writes nothing.
    const std::string& SalvarComo() const { return fSalvarComo; }
    void SetSalvarComo(const std::string& value) { fSalvarComo = value; }
    /// Situation-query log (file name or text).
    const std::string& LogConsChave() const { return fLogConsChave; }
    void SetLogConsChave(const std::string& value) { fLogConsChave = value; }
    /// Service-taker folder (pointer files, documents, error files).
    const std::string& DiretorioXmlTomadorServico() const { return fDiretorioXmlTomadorServico; }
    void SetDiretorioXmlTomadorServico(const std::string& value) { fDiretorioXmlTomadorServico = value; }
    /// Log folder.
    const std::string& DiretorioLog() const { return fDiretorioLog; }
    void SetDiretorioLog(const std::string& value) { fDiretorioLog = value; }
    /// Key of the CT-e being written.
    const std::string& ChaveCTe() const { return fChaveCTe; }
    void SetChaveCTe(const std::string& value) { fChaveCTe = value; }
    /// Template text with two "%s": the CT-e, then the protocol.
    const std::string& Template() const { return fTemplate; }
    void SetTemplate(const std::string& value) { fTemplate = value; }
    /// Fired with the file name and the text after each file is written.
    const TOnGenerateXMLTomadorServico& OnGenerateXMLTomadorServico() const { return FOnGenerateXMLTomadorServico; }
    void SetOnGenerateXMLTomadorServico(TOnGenerateXMLTomadorServico handler)
    {
        FOnGenerateXMLTomadorServico = std::move(handler);
    }

private:
    /// The batch log that the pointer file of a receipt or key names; empty
    /// when there is no pointer file.
    std::string GetTempNameLogEnv(const std::string& aNumDoc);
    /// Deletes the pointer file of a receipt or key when it exists.
    void DeleteTempFile(const std::string& aNumDoc);
    /// The pointer file of a receipt or key (which must be one of them).
    std::string PointerFileName(const std::string& aNumDoc) const;
    std::string GetXmlLogEnvio(const std::string& aChave);
    std::string GetXmlInfProtocolo(const std::string& aChave);
    std::string MontarXmlTomadorServico(const std::string& aChave);
    void SalvarEmArquivo(const std::string& aXml);
    void GerarPorRecibo(const std::string& aRecibo);
    void GerarPorChave(const std::string& aChave);

    std::unique_ptr<TqvtCTeXMLLogs> fXmlLog;
    std::string fLogConsRec;
    std::string fLogEnvio;
    std::string fSalvarComo;
    std::string fLogConsChave;
    std::string fDiretorioXmlTomadorServico;
    std::string fDiretorioLog;
    std::string fChaveCTe;
    std::string fTemplate;
    std::unique_ptr<TqvtMirelUtils> fUtils;
    TOnGenerateXMLTomadorServico FOnGenerateXMLTomadorServico;
};

} // namespace qvt
