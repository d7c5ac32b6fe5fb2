// What the main window shows besides its fixed texts. The controller writes
// these on its own thread before it posts the DlgChangePanel that makes a
// panel read them; the window reads them only while handling that message.
#pragma once

#include <string>

struct MainDlgFields {
    std::string AppVersionText;
    std::string NewFirmwareVersion;
    // Already localised.
    std::string ScanStatusText;
    std::string DriveDescription;
    std::string DriveName;
    std::string SupportUrl;
    // The selected drive's product name from the product-id table (the
    // locked-out and wrong-level panels name it).
    std::string ProductName;
    // False makes the confirmation panel warn that the offered version could
    // not be checked against the server.
    bool FirmwareVersionKnown = true;
    // The drive has its own power supply (desktop family): the update and
    // locked-out panels word their advice by it.
    bool HasExternalPower = true;
    // The confirmation offers the level the drive already has (or an older
    // one): updating would only write the same firmware again.
    bool FirmwareUpToDate = false;
};
