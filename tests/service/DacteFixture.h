#pragma once
// What the DACTE printer tests share: a private start-up folder with the
// shipped mapping file of each layout used (its schemas pointed at the shared
// national schemas), the templates laid out by the build, a printer over its
// own automation server objects, the parameter text, and the report data an
// operation handed the engine, read back.

#include "dataentry/CTeDataSetTestHelpers.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/report/ReportData.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/Utf8.h"
#include "service/qvtCTeDacte.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qvt::test {

/// The printer with its inner state in view.
class TestDacte : public TqvtCTeDacte {
public:
    using TqvtCTeDacte::TqvtCTeDacte;
    bool ModaisLiberados() const
    {
        return !FModalRodo && !FModalAereo && !FModalAquav && !FModalFerrov && !FModalDuto && !FModalMulti;
    }
};

/// The signed sample CT-e (3.00, road, homologation) without its XML declaration.
inline std::string CTeAssinado()
{
    std::string xml = ReadFixture("cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml");
    return xml.substr(xml.find("<CTe"));
}

/// `xml` with the first `from` replaced by `to` (which must be there).
inline std::string Trocar(std::string xml, const std::string& from, const std::string& to)
{
    const size_t at = xml.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        xml.replace(at, from.size(), to);
    return xml;
}

class DacteTest : public ::testing::Test {
protected:
    void SetUp() override { SetStartupFolder(temp.Path()); }
    void TearDown() override { SetStartupFolder(""); }

    /// The shipped mapping of `versao` in its own folder (installed once).
    std::string Mapeamento(const std::string& versao, const std::string& extra = "")
    {
        const std::string key = versao + "|" + extra;
        auto found = mapeamentos_.find(key);
        if (found == mapeamentos_.end()) {
            const std::string pasta = temp.Path() + "map" + std::to_string(mapeamentos_.size()) + "/";
            std::filesystem::create_directories(pasta);
            found = mapeamentos_.emplace(key, InstallMapping(pasta, versao, extra)).first;
        }
        return found->second;
    }

    /// A copy of the shipped mapping of `versao` with `de` replaced by
    /// `para`, named `nome` and written beside it: its schema paths are
    /// relative to that folder, so it is read from there.
    std::string MapeamentoAlterado(const std::string& versao, const std::string& nome, const std::string& de,
                                   const std::string& para)
    {
        const std::string original = Mapeamento(versao);
        const std::string copia = original.substr(0, original.find_last_of('/') + 1) + nome;
        WriteAll(copia, StringReplaceAll(ReadAll(original), de, para));
        return copia;
    }

    /// The templates the build laid out for `versao`.
    static std::string Modelo(const std::string& versao, const std::string& nome)
    {
        return DataDir() + "Templates/" + versao + "/Dacte/" + nome;
    }

    /// A parameter text for `versao` with the shipped mapping and templates, then `extra` lines.
    std::string Parametros(const std::string& versao, const std::string& extra = "")
    {
        return "VersaoManual=" + versao + "\r\nMappingFileName=" + Mapeamento(versao) +
               "\r\nModeloRetrato=" + Modelo(versao, "retrato.rtm") + "\r\nModeloPaisagem=" +
               Modelo(versao, "paisagem.rtm") + "\r\n" + extra;
    }

    /// Runs the template-edit operation with an editor that does nothing:
    /// the whole data preparation without drawing a page.
    void Preparar(const std::string& params, const std::string& xml)
    {
        mirel.PrintSettings().SetEditorCommand({"true"});
        dacte.SetParams(params);
        dacte.SetXML(xml);
        dacte.Editar();
    }

    /// The report data of the last operation, read back.
    report::TReportData Dados() const { return report::TReportData::Parse(mirel.PrintSettings().DataSources()); }

    /// The values of one field over the rows of a dataset (all rows, or those of document `documento`).
    static std::vector<std::string> Valores(const report::TReportData& dados, const std::string& dataSet,
                                            const std::string& campo, int documento = -1)
    {
        const int d = dados.IndexOf(dataSet);
        EXPECT_GE(d, 0) << dataSet;
        if (d < 0)
            return {};
        const report::TReportDataSet& set = dados.DataSet(d);
        const int f = set.FieldIndex(campo);
        EXPECT_GE(f, 0) << dataSet << "." << campo;
        std::vector<int> rows;
        if (documento < 0 || set.Master() < 0) {
            for (int r = 0; r < set.RowCount(); ++r)
                rows.push_back(r);
        } else {
            rows = set.RowsOf(dados.DataSet(set.Master()), documento);
        }
        std::vector<std::string> values;
        for (const int r : rows)
            values.push_back(f < 0 ? std::string() : set.Value(r, f));
        return values;
    }

    /// The message of the EqvtCTeException an operation raises (empty when none).
    template <class Operacao>
    std::string Mensagem(Operacao&& operacao)
    {
        try {
            operacao();
        } catch (const EqvtCTeException& e) {
            classe = e.ClassName();
            return e.Message();
        }
        classe.clear();
        return {};
    }

    TempFolder temp;
    TqvtMirelX mirel;
    TqvtMirelUtils utils;
    TestDacte dacte{&mirel, &utils};
    std::string classe;

private:
    std::map<std::string, std::string> mapeamentos_;
};

} // namespace qvt::test
