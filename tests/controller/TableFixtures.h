// Scrambled product-id and device tables as the download server holds them,
// and a configuration that points the program at a LocalHttpServer.
#pragma once

#include "framework/ProductIds.h"
#include "framework/TextFormat.h"

#include "support/LocalHttpServer.h"
#include "support/TempDir.h"
#include "support/TestSigning.h"
#include "tables/DeviceData.h"
#include "tables/EnvironmentData.h"
#include "tables/ScrambleTableFile.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace controller_tests {

inline constexpr const char* kPidTablePath = "/fw/Win/WinPidTable_e.xml";
inline constexpr const char* kDevTablePath = "/fw/DeviceTable_e.xml";
// The version stamped into the test's updater and module fixture.
inline constexpr const char* kFixtureVersion = QV_VERSION_FIXTURE_TEXT;

// A product-id table whose one drive has the given disk instance id.
inline std::string PidTableXml(const std::string& diskInstanceId)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProductIdTable><Version>7</Version>"
           "<Device><ProductID>1234</ProductID><VendorID>0F00</VendorID><ProductName>Zorvex Desk 4TB</ProductName>"
           "<ProductNameStrId>IDS_DESK_4TB</ProductNameStrId><ExternalPower>FALSE</ExternalPower>"
           "<DiskInstanceId>" +
           diskInstanceId + "</DiskInstanceId></Device></ProductIdTable>";
}

// Parses, but names no instance id: only the no-disk device is listed.
inline std::string PidTableWithoutInstanceIdsXml()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProductIdTable><Device><ProductID>" +
           FormatText("%04X", static_cast<unsigned>(kNoDiskProductId)) +
           "</ProductID>"
           "<VendorID>0F00</VendorID><ProductName>Zorvex Dock</ProductName><ProductNameStrId>IDS_DOCK"
           "</ProductNameStrId></Device></ProductIdTable>";
}

// The firmware image the server holds for an offer of this version.
inline std::string OfferedImage(const std::string& fwVersion)
{
    return "firmware image " + fwVersion + " for the CFU bridge";
}

// Where the program keeps that image in the plug-in folder.
inline std::string OfferedImageFileName(const std::string& fwVersion)
{
    return FirmwareImageFileName(testing_support::Sha256Of(OfferedImage(fwVersion)));
}

// An update module in the plug-in folder as its package left it: with its
// signature beside it.
inline void InstallSignedModule(const std::filesystem::path& appFolder, const std::filesystem::path& module,
                                const std::string& name = "CfuDevicePlugin.so")
{
    const std::filesystem::path folder = appFolder / "Ref" / "QVPlugin";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(module, folder / name, std::filesystem::copy_options::overwrite_existing);
    testing_support::SignBeside(folder / name, name);
}

struct DevTableOffer {
    std::string updaterVersion = kFixtureVersion;
    std::string fwVersion = "1020";
    std::string supported = "1.019";
    std::string productId = "1234";
};

// A device table offering firmware for the product (1234 unless the offer
// says otherwise) through the CFU module, whose required version is the
// fixture's.
inline std::string DevTableXml(const DevTableOffer& offer = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeviceTable><Versions><DevTableVer>42</DevTableVer><Win>"
           "<UpdaterVer>" +
           offer.updaterVersion + "</UpdaterVer><PLXVer>1.0.3.2</PLXVer><JMicronVer>1.2.0.0</JMicronVer>" +
           "<InitioVer>3.0.0.1</InitioVer><SymwaveVer>4.0.0.9</SymwaveVer><CFUVer>" + kFixtureVersion +
           "</CFUVer></Win></Versions><Device><ProductID>" + offer.productId +
           "</ProductID><VendorID>0F00</VendorID><ProductName>Zorvex Desk 4TB</ProductName><FWVersion>" +
           offer.fwVersion + "</FWVersion><SupportedFWVersion>" + offer.supported +
           "</SupportedFWVersion><FWFileURL>Bin/CFU/fw_" + offer.fwVersion + ".bin</FWFileURL><FWFileSHA256>" +
           testing_support::Sha256Of(OfferedImage(offer.fwVersion)) +
           "</FWFileSHA256><DevicePluginName>CfuDevicePlugin</DevicePluginName>"
           "<DevicePluginFileURL_Win>Plugins/Win/CfuDevicePlugin.zip</DevicePluginFileURL_Win>"
           "<DevicePluginFileSHA256>" +
           std::string(64, 'a') + "</DevicePluginFileSHA256></Device></DeviceTable>";
}

// The bytes of a plain table as the server keeps it, scrambled.
inline std::string Scrambled(const testing_support::TempDir& dir, const std::string& plain)
{
    const auto in = dir / "fixture.plain";
    const auto out = dir / "fixture.scrambled";
    testing_support::WriteFile(in, plain);
    if (ScrambleTableFile(in, out) != 0)
        throw std::runtime_error("cannot scramble the fixture");
    std::string bytes = testing_support::ReadFile(out);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return bytes;
}

// Something that unscrambles into no table at all.
inline std::string Garbage()
{
    return std::string(200, 'x');
}

// The program installed in appFolder, configured for the server (or for
// standalone mode); the network check knocks at the server, or at a closed
// port when the Internet is to be down. The server signs what it serves
// below "/fw/" from now on, and the installation trusts its key.
inline std::filesystem::path WriteConfiguration(const std::filesystem::path& appFolder,
                                                const testing_support::LocalHttpServer& server, bool standalone,
                                                bool networkUp, const std::string& extra = "")
{
    std::filesystem::create_directories(appFolder / "Ref");
    server.SignBelow("/fw/");
    testing_support::TrustTestKey(appFolder / "Ref" / "Keys");
    const auto config = ConfigurationFileFor(appFolder);
    testing_support::WriteFile(
        config, "[FW Updater]\nServerURL=" + (standalone ? std::string("ZORVEX_STANDALONE_MODE") : server.Url("/fw")) +
                    "\nConnectivityCheckUrl=" + (networkUp ? server.Url("/") : std::string("http://127.0.0.1:1/")) +
                    "\n" + extra);
    return config;
}

} // namespace controller_tests
