// What the update module tests share: the main window's channel as a module
// sees it (records posted to it land in a mailbox the test reads), the
// modules built for the tests, and a fixture that owns an UpdateModuleHost
// with the channel values and instance ids it points to.
#pragma once

#include "controller/UpdateModuleHost.h"
#include "modules/TestModule.h"
#include "support/ScopedLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

inline const std::filesystem::path kPluginDir = QV_PLUGIN_DIR;
inline const std::string kRefModuleFile = QV_REF_MODULE_FILE;
inline const std::filesystem::path kTestPluginDir = QV_TEST_PLUGIN_DIR;
inline const std::string kTestModuleFile = "qv_test_module.so";
inline const std::string kTestModuleWithoutReleasedFile = "qv_test_module_without_released.so";

struct PostedRecord {
    uintptr_t window = 0;
    uint32_t messageId = 0;
    QvFwUpdMsgHeader* record = nullptr;
    uintptr_t param2 = 0;
};

// The main window for as long as it lives: installed as the host's window
// channel, it keeps what modules post to it.
class TestWindow {
public:
    static constexpr uintptr_t kWindow = 0x7E57;
    static constexpr uint32_t kContChanMsgId = 0xC001;
    static constexpr uint32_t kGuiChanMsgId = 0xC002;

    TestWindow();
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    // The next record posted, waiting up to the limit for it. The limit is
    // only there so a broken module fails the test instead of hanging it.
    std::optional<PostedRecord> Next(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Make every post fail, as a window that is gone would.
    void Refuse(bool refuse);
};

// A host with the channel values of the test window, for one test.
class ModuleHostFixture : public ::testing::Test {
protected:
    explicit ModuleHostFixture(platform::PlatformBackend* backend = nullptr, uint32_t exitAlarmMs = 5000)
        : host(channel, instanceIds, backend, exitAlarmMs)
    {
    }

    // A function the test module exports besides the six entry points.
    template <typename Fn> Fn TestModuleFunction(const char* name)
    {
        Fn fn = nullptr;
        void* const address = LookUp(name);
        std::memcpy(&fn, &address, sizeof fn);
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }
    // Loads the test module and tells it how to behave.
    void LoadTestModule(const TestModuleConfig& config);
    // The last record the test module was sent, as that record type.
    template <typename Record> Record LastRecordSent()
    {
        Record record{};
        const uint32_t size =
            TestModuleFunction<TestModuleLastRecordFn>("TestModuleLastRecord")(&record, sizeof record);
        EXPECT_EQ(size, sizeof record);
        return record;
    }
    static TestModuleConfig DefaultConfig();

    size_t LineCount() const { return log.Lines().size(); }

    ScopedLog log;
    TestWindow window;
    QvFwChannelValues channel{TestWindow::kContChanMsgId, TestWindow::kGuiChanMsgId, TestWindow::kWindow, 4242,
                              nullptr};
    std::vector<std::string> instanceIds{"USB\\VID_F1A0&PID_2001", "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN"};
    UpdateModuleHost host;

private:
    void* LookUp(const char* name);
};

} // namespace testing_support
