// Gets the device table for the scanned drive: reads the kept scrambled copy,
// fetches the server's copy on every run (keeping it when it parses), and
// fills the controller's firmware, module and path members from the drive's
// entry. The unscrambled file exists only during a parse.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct ControllerData;
class UrlDownloader;

class DeviceTableLoader {
public:
    // volumeLetters: the drive's volumes as the user knows them, for the
    // drive's description.
    DeviceTableLoader(ControllerData& data, const UrlDownloader& downloader, std::vector<std::string> volumeLetters);

    // True only when a table was obtained and holds the product id. On false
    // data.m_resultCode says why: 6 (not in the table: up to date), 3 (the
    // downloaded table is unreadable), 4 (download failed), 2 (no Internet),
    // 1 (unexpected error).
    [[nodiscard]] bool GetXmlDeviceTable(int productId);
    // Reads one scrambled table file and makes it current. True when the
    // table was read, also when the product id is not in it (found false,
    // result code 6).
    [[nodiscard]] bool ExtractDeviceData(const std::filesystem::path& scrambledFile, int productId, bool& found);

private:
    ControllerData& m_data;
    const UrlDownloader& m_downloader;
    std::vector<std::string> m_volumeLetters;
};
