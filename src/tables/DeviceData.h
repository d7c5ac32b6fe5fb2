// What the controller takes from the drive's device-table entry: the
// firmware offered, the update module and its required version, and every
// server URL and local file name the package download and the update run
// use. FillDeviceData builds them once the table has been read.
#pragma once

#include "tables/DevTblMgr.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class CDeviceEntry;

// Where things are, from the configuration.
struct DeviceFileLocations {
    std::string m_serverUrl; // ends in "/"
    std::filesystem::path m_refFolder;
    std::filesystem::path m_pluginFolder;
    bool m_os32Bit = false;
};

// What the controller knows of the drive when it reads the device table.
struct DeviceTableDrive {
    // A drive left without firmware keeps the description from its record.
    bool m_isBricked = false;
    bool m_isNoDiskDevice = false;
    std::string m_pidProductName;
    std::string m_serialNumber;
    std::string m_fwRevisionText;
    // The drive's volumes as the user knows them: a letter each ("E" shows
    // as "E:") or the mount points of its file systems, shown as they are.
    std::vector<std::string> m_volumeLetters;
};

// The controller's members filled from the entry. Members a step does not
// concern keep their values (the required module version for a module of
// no known family, the "versions1.bin" names for other families than PLX,
// the description of a drive left without firmware).
struct DeviceData {
    // Owned by the table; valid while that table lives.
    const CDeviceEntry* m_deviceEntry = nullptr;
    BridgeType m_bridgeType = kBridgeNone;
    std::string m_requiredModuleVersion;
    std::string m_devTableVersion;
    std::string m_fwFileUrl;
    // The image's path below the server's base URL: the name its signature
    // covers.
    std::string m_fwFileSignedName;
    // Named after its digest, never after the table's text: nothing a table
    // names can replace a file of the installation.
    std::filesystem::path m_fwFile;
    // Lower-case hexadecimal SHA-256 of the image.
    std::string m_fwFileSha256;
    // The sizes the table declares (0: none); downloads stop beyond them.
    uint64_t m_fwFileSize = 0;
    uint64_t m_pluginZipSize = 0;
    std::string m_versionsBinUrl;
    std::filesystem::path m_versionsBinFile;
    std::filesystem::path m_versionsBinFile64;
    uint32_t m_newFwVersion = 0;
    std::string m_newFwVersionText;
    std::string m_supportedFwVersions;
    std::string m_pluginZipUrl;
    std::string m_pluginZipSignedName;
    // A fixed name in the reference folder.
    std::filesystem::path m_pluginZipFile;
    std::string m_pluginZipSha256;
    std::filesystem::path m_moduleFile;
    std::string m_driveDescription;
};

// The package is fetched under this name in the reference folder, whatever
// the table calls it.
inline constexpr const char* kPluginPackageFileName = "PluginPackage.zip";

// The local name of the firmware image with this digest.
[[nodiscard]] std::string FirmwareImageFileName(const std::string& sha256);

// Finds the product id in the table just read and fills data from its
// entry; returns whether it was there. An absent product id writes one log
// line naming tableFile (the scrambled file the table came from) and sets
// resultCode to 6: the drive is treated as up to date.
[[nodiscard]] bool FillDeviceData(const CDevTblMgr& table, int productId, const std::string& tableFile,
                                  const DeviceFileLocations& locations, const DeviceTableDrive& drive, DeviceData& data,
                                  unsigned& resultCode);
