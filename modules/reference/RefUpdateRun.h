// One firmware update of one drive: check the image, find the drive, send
// the image in chunks, restart the bridge with it, wait for the drive to
// come back and read its revision. Runs on the module's control thread and
// gives the run's result code (README.md, "Entry points").
#pragma once

#include "controller/module_api.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qvref {

// What DllUpdate asked for, taken out of the record.
struct UpdateRequest {
    std::string productName;
    std::string serialNumber;
    uint32_t productId = 0;
    uint32_t vendorId = 0;
    uint32_t firmwareVersion = 0;
    std::string firmwarePath;
};

// Result codes the module reports.
inline constexpr int32_t kResultImageUnusable = 10;
inline constexpr int32_t kResultReconnectDrive = 12;
inline constexpr int32_t kResultProductIdMismatch = 16;
inline constexpr int32_t kResultFailed = 17;
inline constexpr int32_t kResultSucceeded = 18;

// The ids this bridge shows when its flash holds no working firmware.
inline constexpr uint16_t kBridgeDefaultVendorId = 0x0928;
inline constexpr uint16_t kBridgeDefaultProductId = 0x8000;

// Bytes that are written before they are read: growing the buffer leaves
// them as they are instead of clearing them first (for an image of
// megabytes, clearing costs as much as checking it).
template <typename T> struct UninitializedAllocator : std::allocator<T> {
    template <typename U> struct rebind {
        using other = UninitializedAllocator<U>;
    };
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using ImageBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

class UpdateRun {
public:
    UpdateRun(const QvHostApi& host, UpdateRequest request) : m_host(host), m_request(std::move(request)) {}

    [[nodiscard]] int32_t Run();

private:
    class Disk;

    bool ReadImage(ImageBytes& image);
    bool SendImage(Disk& disk, std::span<const uint8_t> image, uint32_t crc, bool restoreIdentity);
    bool WaitForDrive(uint16_t vendorId, uint16_t productId, const std::string& serial, Disk& disk);
    bool WaitForDriveQuietly(uint16_t vendorId, uint16_t productId, const std::string& serial, Disk& disk);
    // Tells the host about a wait that reports nothing (0: it has ended).
    void Waiting(uint32_t longestMs) const;
    void Info(const std::string& text) const;
    void Error(const std::string& text) const;

    const QvHostApi& m_host;
    UpdateRequest m_request;
};

} // namespace qvref
