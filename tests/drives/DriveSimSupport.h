// Simulated systems for the drive manager's tests (support/Scenarios.h),
// the prefix list a product table would give for the maker's drives, and a
// fixture that deletes the drive manager after each test.
#pragma once

#include "drives/DriveMgr.h"
#include "framework/ProgramException.h"
#include "platform/sim/SimScenario.h"
#include "support/Scenarios.h"
#include "support/ScopedLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

inline const std::vector<std::string> kMakerPrefixes = {
    "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN", "USBSTOR\\DISK&VEN_QV&PROD_DESKHOLD",
    "USBSTOR\\DISK&VEN_QVP&PROD_PARTNER_DRIVE", "SCSI\\DISK&VEN_QV&PROD_"};

class DriveMgrFixture : public ::testing::Test {
protected:
    void TearDown() override { DriveMgr::DeleteInstance(); }

    DriveMgr& Create(platform::SimBackend& backend, const std::vector<std::string>& prefixes = kMakerPrefixes)
    {
        DriveMgr::CreateInstance(prefixes, backend);
        return DriveMgr::Instance();
    }

    static std::vector<std::string> Keys()
    {
        std::vector<std::string> keys{"stale"};
        DriveMgr::Instance().GetDriveKeys(keys);
        return keys;
    }

    ScopedLog log;
};

// The text of the ProgramException the call throws; empty when it throws none.
template <typename Call> std::string ThrownText(Call&& call)
{
    try {
        call();
    } catch (const ProgramException& e) {
        return e.GetErrorText();
    }
    return {};
}

inline bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace testing_support
