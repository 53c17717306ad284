#pragma once
// What the tests of the cancellation, the voiding and the service taker's
// files and e-mail share: a main component set up against the local state web
// service (state PR, homologation, the test certificate, schema validation
// on), the national schemas of a layout laid out beside the shipped mapping
// file, a recording telemetry sink, and the CT-e the service has authorised.

#include "foundations/qvtCTeException.h"
#include "platform/mirel/MirelException.h"
#include "platform/mirel/TelemetrySink.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/StartupFolder.h"
#include "service/qvtCTe.h"
#include "support/CteSamples.h"
#include "support/StateWebService.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvt::test {

namespace fs = std::filesystem;

/// The main component with its protected steps open to the tests.
class TomadorCTe : public TqvtCTe {
public:
    using TqvtCTe::GerarXmlDestinatarioInutilizacao;
    using TqvtCTe::GetMirel;
};

class RecordingTelemetry : public ITelemetrySink {
public:
    void Send(const TelemetryReport& report) override { reports.push_back(report); }
    /// "kind:Acao" of every report, in order.
    std::vector<std::string> Kinds() const
    {
        std::vector<std::string> kinds;
        for (const TelemetryReport& report : reports)
            kinds.push_back(report.kind + ":" + Field(report, "Acao"));
        return kinds;
    }
    static std::string Field(const TelemetryReport& report, const std::string& name)
    {
        for (const auto& [key, value] : report.fields)
            if (key == name)
                return value;
        return "";
    }
    std::vector<TelemetryReport> reports;
};

/// What an operation raised: class name and message; empty when nothing.
struct Raised {
    std::string classe;
    std::string mensagem;
    bool operator==(const Raised&) const = default;
};

inline Raised RaisedBy(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return {e.ClassName(), e.Message()};
    }
    return {};
}

inline std::ostream& operator<<(std::ostream& out, const Raised& raised)
{
    return out << raised.classe << ": " << raised.mensagem;
}

/// Names of the files of a folder, sorted; none when it does not exist.
inline std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// The one file of the folder whose name ends in suffix; "" when none or several.
inline std::string OneFileEndingIn(const std::string& folder, const std::string& suffix)
{
    std::string found;
    for (const std::string& name : Files(folder))
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            if (!found.empty())
                return "";
            found = name;
        }
    return found;
}

class TomadorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStartupFolder(temp.Path());
        WriteAll(temp.File("cteServidoresHom.ini"), service.ServerList("PR"));
        cte = std::make_unique<TomadorCTe>();
        cte->SetTelemetrySink(sink);
        cte->SetUF("PR");
        cte->SetCNPJ("99999999999999");
        cte->SetDiretorioTemplates(DataDir() + "Templates/");
        cte->SetCaminhoCertificado(pki.ClientP12());
        cte->SetSenhaCertificado(TestPki::ClientPassword());
        cte->SetCaminhoCACertificados(pki.CaPem());
        cte->SetValidarEsquemaAntesEnvio(true);
        cte->SetDiretorioXmlTomadorServico(tomador);
        cte->SetOnXmlcanDestinatario(
            [this](const std::string& aArquivo, const std::string&) { cancelamentos.push_back(aArquivo); });
        cte->SetOnGenerateXMLTomadorServico(
            [this](const std::string& aArquivo, const std::string&) { gerados.push_back(aArquivo); });
        UseLayout(vm300, "3.00");
        signer.SignerSettings().SetCertificateType(static_cast<int>(TCertificateStoreKind::File));
        signer.SignerSettings().SetCertificatePath(pki.ClientP12());
        signer.SignerSettings().SetCertificatePassword(TestPki::ClientPassword());
    }
    void TearDown() override
    {
        cte.reset();
        SetClock({});
        SetStartupFolder("");
    }

    /// The layout's national schemas beside the shipped mapping file, and the component at that layout.
    void UseLayout(TVersaoManualCTe layout, const std::string& version)
    {
        const std::string folder = temp.Path() + "Esquemas/" + version + "/";
        if (!fs::exists(folder)) {
            fs::create_directories(folder);
            for (const auto& entry : fs::directory_iterator(SharedDir() + "schemas/" + version + "/"))
                fs::copy_file(entry.path(), folder + entry.path().filename().string());
            fs::copy_file(SourceDir() + "data/Esquemas/" + version + "/MappingCTe.txt", folder + "MappingCTe.txt");
        }
        cte->SetVersaoManual(layout);
    }

    /// Has the service authorise CT-e index; the protocol number.
    std::string Authorise(int index)
    {
        signer.SignerSettings().SetXmlElement("infCte");
        const std::string protocol = service.Authorise(signer.SignXmlById(UnsignedCte(index), CteId(index)));
        const size_t start = protocol.find("<nProt>") + 7;
        return protocol.substr(start, protocol.find("</nProt>") - start);
    }

    static std::string Key(int index) { return CteId(index).substr(3); }
    std::string LogFolder() const { return temp.Path() + "Log/"; }

    TempFolder temp;
    TestPki pki {temp.Path() + "pki/"};
    StateWebService service {pki};
    std::string tomador = temp.Path() + "tomador/";
    std::shared_ptr<RecordingTelemetry> sink = std::make_shared<RecordingTelemetry>();
    std::unique_ptr<TomadorCTe> cte;
    TqvtMirelX signer;
    std::vector<std::string> cancelamentos;
    std::vector<std::string> gerados;
};

} // namespace qvt::test
