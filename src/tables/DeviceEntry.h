// One product of the device table: the firmware it should carry, where the
// image and the update module package are on the server, and which current
// firmware levels may be updated.
#pragma once

#include <cstdint>
#include <string>

class CDeviceEntry {
public:
    CDeviceEntry() = default;
    CDeviceEntry(const CDeviceEntry&) = default;
    CDeviceEntry(CDeviceEntry&&) noexcept = default;
    CDeviceEntry& operator=(const CDeviceEntry&) = default;
    CDeviceEntry& operator=(CDeviceEntry&&) noexcept = default;
    virtual ~CDeviceEntry();

    // One member per element of the same name, as the table writes it.
    std::string m_vendorId;
    std::string m_productId;
    std::string m_productName;
    std::string m_fwVersion;
    std::string m_supportedFwVersion;
    std::string m_minimumFwVersion;
    std::string m_fwFileUrl;
    std::string m_devicePluginName;
    std::string m_devicePluginFileUrlWin;
    // SHA-256 of the firmware image and of the package, in lower-case
    // hexadecimal; an entry without both is refused.
    std::string m_fwFileSha256;
    std::string m_devicePluginFileSha256;
    // Optional: the image's and the package's size in bytes; a download is
    // cut off beyond it (0: not given, the configured cap alone holds).
    std::string m_fwFileSizeText;
    std::string m_devicePluginFileSizeText;
    uint64_t m_fwFileSize = 0;
    uint64_t m_devicePluginFileSize = 0;
};
