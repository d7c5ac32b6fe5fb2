// Gets the product-id table at start-up: downloads the scrambled table,
// unscrambles and reads it, and keeps the scrambled file as the fallback for
// runs without the server. The unscrambled file exists only during a parse.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct ControllerData;
class UrlDownloader;

class PidTableLoader {
public:
    // Called once a table with instance ids has been read; may throw
    // ProgramException, which makes the read fail.
    using CreateDriveMgr = std::function<void(const std::vector<std::string>& instanceIds)>;

    PidTableLoader(ControllerData& data, const UrlDownloader& downloader, CreateDriveMgr createDriveMgr);

    // The table from the server, or else the kept copy. True when a table
    // with instance ids is current; on false data.m_resultCode is 1 (start-up
    // error) or 3 (the kept copy is unreadable: this updater is outdated).
    [[nodiscard]] bool GetXmlPidTable();
    // Reads one scrambled table file and makes it current.
    [[nodiscard]] bool ExtractPidTblData(const std::filesystem::path& scrambledFile);

private:
    [[nodiscard]] bool DownloadAndRead();
    [[nodiscard]] bool ReadKeptCopy();

    ControllerData& m_data;
    const UrlDownloader& m_downloader;
    CreateDriveMgr m_createDriveMgr;
};
