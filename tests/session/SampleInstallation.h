// An installation of the program in a test's folder, for whole updates in
// the test's own process: the program (its version is read from it), the
// unpacking tool, the key the sample tree is signed with, a configuration
// pointing at the sample download-server tree served on 127.0.0.1 and a
// simulated Travelkin at firmware 1.019. The test program defines
// QV_FWUPDATER, QV_UNZIPPKG, QV_SAMPLE_SERVER_DIR and QV_SAMPLE_KEY_DIR.
#pragma once

#include "support/LocalHttpServer.h"
#include "support/TempDir.h"

#include <filesystem>

namespace testing_support {

struct SampleInstallation {
    explicit SampleInstallation(const TempDir& dir)
        : install(dir / "install"), config(install / "Ref" / "UpdaterConfig.ini")
    {
        namespace fs = std::filesystem;
        fs::create_directories(install / "Ref" / "Keys");
        fs::copy_file(QV_FWUPDATER, install / "qv-fwupdater");
        fs::copy_file(QV_UNZIPPKG, install / "Ref" / "unzippkg");
        fs::copy_file(fs::path(QV_SAMPLE_KEY_DIR) / "test-signing.pub", install / "Ref" / "Keys" / "sample.pub");
        server.ServeFolder("", QV_SAMPLE_SERVER_DIR);
        WriteFile(dir / "drive.scn", "device drive vid=F1A0 pid=2001 serial=NA8E00A1B2\n"
                                     "disk tk device=drive product=Travelkin revision=1019\n");
        WriteFile(config, "[FW Updater]\nServerURL=" + server.Url("/fwupdater") +
                              "\nConnectivityCheckUrl=" + server.Url("/") +
                              "\nUpdaterFileName=qv-fwupdater\nUnzipPluginExe=unzippkg\n"
                              "DeviceBackend=sim\nSimScenario=" +
                              (dir / "drive.scn").string() + "\n");
    }

    std::filesystem::path install;
    std::filesystem::path config;
    LocalHttpServer server;
};

} // namespace testing_support
