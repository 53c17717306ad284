#pragma once
// What the service-component tests share: a concrete component over the base
// (with the 27 states, the way the main component fills its list) that
// records the virtual calls of its set-up and every setting pushed into the
// automation server, and a fixture that points the start-up folder at a
// private temporary folder.

#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/StartupFolder.h"
#include "service/qvtCustomCTe.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qvt::test {

class TestCTe : public TqvtCustomCTe {
public:
    explicit TestCTe(TComponent* owner = nullptr) : TqvtCustomCTe(owner) { AfterConstruction(); }
    std::string ClassName() const override { return "TqvtCTe"; }

    void LoadLocal() override
    {
        ++loadLocalCalls;
        for (const std::string& line : UFS_CODIGOS)
            GetLocalList()->Add(line);
    }
    void SetTipoCertificado(TCertificadoKind value) override
    {
        tiposSet.push_back(value);
        TqvtCustomCTe::SetTipoCertificado(value);
    }

    // The protected parts the tests drive directly.
    using TqvtCustomCTe::GetMirel;
    using TqvtCustomCTe::GetMirelUtils;
    using TqvtCustomCTe::SendTelemetryCommunicationResult;
    using TqvtCustomCTe::SendTelemetryCommunicationResultXpath;
    using TqvtCustomCTe::SendTelemetryException;
    using TqvtCustomCTe::SendTelemetryPing;
    using TqvtCustomCTe::SendTelemetryTiming;
    using TqvtCustomCTe::AllowedElementsFile;
    using TqvtCustomCTe::HttpSettingsCertificateName;
    using TqvtCustomCTe::SignerSettingsCertificateName;
    bool HasMirel() const { return fMirel != nullptr; }
    bool HasMirelUtils() const { return fUtils != nullptr; }

    int loadLocalCalls = 0;
    std::vector<TCertificadoKind> tiposSet;
    std::vector<std::string> pushed;
    /// Called after each pushed setting with its target and the server object.
    std::function<void(const std::string&, TqvtMirelX&)> onPushed;

protected:
    void DoOnSettingPushed(std::string_view aTarget) override
    {
        pushed.emplace_back(aTarget);
        if (onPushed)
            onPushed(pushed.back(), *fMirel);
    }
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { SetStartupFolder(temp.Path()); }
    void TearDown() override
    {
        SetClock({});
        SetStartupFolder("");
    }

    TempFolder temp;
};

} // namespace qvt::test
