// CorvidDrive: erasing a locked-out drive.
#include "drives/CorvidDrive.h"

#include "drives/LockAndDismountVolumes.h"
#include "drives/ScsiCommands.h"
#include "drives/ScsiWire.h"
#include "framework/ApplicationLog.h"
#include "framework/ProductIds.h"
#include "framework/TextFormat.h"
#include "platform/Random.h"

#include <algorithm>
#include <cerrno>

namespace {

// Each erase step (dismount, key reset, re-format) gets this many tries; Attempt sleeps the pause
// below between tries but not after the last one, so three failures cost about two seconds.
constexpr int kEraseAttempts = 3;
constexpr unsigned kEraseAttemptPauseMs = 1000;
// A drive sanitizing its medium is asked again this often; it decides when
// it is done.
constexpr unsigned kSanitizePollMs = 600000;

// Security-state byte of the encryption status that, together with the sanitize-in-progress sense
// and cipher 0x01, makes ResetDEK wait for the drive instead of returning the reset's error code.
constexpr uint8_t kLockedOutStateByte = 0x06;
// When this code is among the listed ciphers it is chosen over every other and always gets a
// 32-byte key.
constexpr uint8_t kCipherWithLongKey = 0x20;
constexpr uint8_t kCipherNeedingSanitize = 0x01;
// A drive in this cipher mode keeps its medium mapped: nothing to trim.
constexpr uint8_t kCipherWithoutUnmap = 0x30;

// The cipher code sent with the key reset and how many bytes of random material go with it; zero
// bytes for a code outside 0x10 to 0x2F.
struct KeyChoice {
    uint8_t cipher = 0;
    size_t keyBytes = 0;
};

// Codes 0x10 to 0x1F take 16 key bytes and 0x20 to 0x2F take 32, by bit 0x10: 0x13 gives 16, 0x25
// gives 32, and 0x30 gives none.
KeyChoice ChooseCipher(const scsi::EncryptionStatus& status, size_t count)
{
    const auto listed = status.cipherCodes.begin();
    // The end is clamped to the vector's size, so a count larger than the codes actually held
    // never reads past them.
    const auto end = listed + static_cast<std::ptrdiff_t>(std::min(count, status.cipherCodes.size()));
    if (std::find(listed, end, kCipherWithLongKey) != end)
        return {kCipherWithLongKey, 32};
    // A single listed code wins; with more than one, or none, the drive's current cipher is kept.
    const uint8_t cipher = count == 1 && !status.cipherCodes.empty() ? status.cipherCodes[0] : status.currentCipher;
    if (cipher < 0x10 || cipher > 0x2F)
        return {cipher, 0};
    return {cipher, (cipher & 0x10) != 0 ? size_t{16} : size_t{32}};
}

// Calls `step` until it returns true, at most kEraseAttempts times; true on the first success,
// false after the last failure.
template <typename Step> bool Attempt(platform::Clock& clock, Step step)
{
    for (int attempt = 1; attempt <= kEraseAttempts; ++attempt) {
        if (step())
            return true;
        if (attempt < kEraseAttempts)
            clock.SleepMs(kEraseAttemptPauseMs);
    }
    return false;
}

} // namespace

// The three steps run in order and each must succeed before the next starts; the first one that
// fails every try decides the result.
EraseResult CorvidDrive::EraseAndFormat(const std::string& volumeLabel)
{
    platform::Clock& clock = m_backend.Time();
    if (!Attempt(clock, [&] { return LockAndDismountVolumes(m_backend.Volumes(), GetVolumeLetters()); }))
        return EraseResult::DismountError;
    if (!Attempt(clock, [&] { return ResetDEK() == 0; }))
        return EraseResult::EraseError;

    bool unmap = true;
    {
        const std::unique_ptr<platform::ScsiDisk> disk = OpenOrAssert(__LINE__);
        ScsiCommands commands(*disk, clock);
        const SyncReply reply = commands.ReadEncryptionStatusSync();
        AssertDelivered(reply, __LINE__);
        // A reply of four bytes or fewer has no byte 4, so the whole medium is still trimmed.
        unmap = reply.data.size() <= 4 || reply.data[4] != kCipherWithoutUnmap;
    }

    // Each try overwrites `result`, so the third failure's code (for example DismountError) is
    // what is returned.
    EraseResult result = EraseResult::FormatError;
    Attempt(clock, [&] {
        result = PartitionAndFormat(volumeLabel, unmap);
        return result == EraseResult::Ok;
    });
    return result;
}

int CorvidDrive::ResetDEK()
{
    int error = 0;
    std::unique_ptr<platform::ScsiDisk> disk = Open(error);
    if (!disk)
        return -1;
    ScsiCommands commands(*disk, m_backend.Time());
    scsi::EncryptionStatus status;
    const CommandResult read = commands.ReadEncryptionStatus(status);
    if (!read.Ok())
        return static_cast<int>(read.code);

    size_t count = status.cipherCount;
    if (count > scsi::kMaxCipherCodes) {
        WriteLogIfOpen(FormatText("CorvidDrive::ResetDEK - NumberOfCiphers %d exceeded array length %d",
                                  static_cast<int>(count), static_cast<int>(scsi::kMaxCipherCodes)));
        count = scsi::kMaxCipherCodes;
    }
    const KeyChoice choice = ChooseCipher(status, count);

    // 64 bytes cover the longest key; only choice.keyBytes of them are sent, none when the cipher
    // is out of range.
    std::array<uint8_t, 64> material{};
    if (const int randomError = platform::FillRandom(material); randomError != 0) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** CorvidDrive::ResetDEK - no key material from the kernel's "
                                  "random source: error %d",
                                  randomError));
        return randomError;
    }
    const std::vector<uint8_t> parameters =
        scsi::KeyResetParameterList(choice.cipher, std::span<const uint8_t>(material.data(), choice.keyBytes));
    // The key material is zeroed as soon as the parameter list holds its copy.
    std::fill(material.begin(), material.end(), uint8_t{0});
    const CommandResult reset = commands.ResetDataEncryptionKey(status.keyResetValue, parameters);
    int result = static_cast<int>(reset.code);

    const bool sanitizing = reset.sense.SenseKey() == scsi::kSenseKeyNotReady &&
                            reset.sense.AdditionalSenseCode() == scsi::kAscNotReady &&
                            reset.sense.Qualifier() == scsi::kAscqSanitizeInProgress;
    // All four conditions must hold; any other failure returns the reset's own code.
    if (!reset.Ok() && sanitizing && status.securityState == kLockedOutStateByte &&
        choice.cipher == kCipherNeedingSanitize) {
        // The drive overwrites its medium before it takes a new key; only
        // it knows how long that takes. A drive that goes away meanwhile
        // ends the wait with GetSecurityState's exception.
        WriteLogIfOpen("*** SW_INFO *** CorvidDrive::ResetDEK - the drive is sanitizing its medium; waiting for it");
        // At least one full pause passes before the first status check.
        do {
            m_backend.Time().SleepMs(kSanitizePollMs);
        } while (GetSecurityState() != DriveSecurityState::NoLock);
        result = 0;
    }
    // The SCSI handle is closed before the system re-reads the disk and before SetPage20Flag opens
    // it again.
    disk.reset();
    RefreshDiskProperties();

    // Listed products keep page 0x20 as it is; the flag's outcome never changes the returned code.
    if (result == 0) {
        const uint32_t productId = GetProductId();
        if (std::find(kKeepPage20ProductIds.begin(), kKeepPage20ProductIds.end(), productId) ==
            kKeepPage20ProductIds.end())
            (void)SetPage20Flag();
    }
    return result;
}

// The changeable-values page is read first; when bit 1 of byte 4 cannot change, nothing is written
// and the result is false.
bool CorvidDrive::SetPage20Flag()
{
    int error = 0;
    const std::unique_ptr<platform::ScsiDisk> disk = Open(error);
    if (!disk)
        return false;
    ScsiCommands commands(*disk, m_backend.Time());
    scsi::ModePage20 changeable{};
    if (!commands.ReadModePage20(scsi::kPageControlChangeable, changeable).Ok())
        return false;
    if ((changeable[4] & 0x02) == 0)
        return false;
    scsi::ModePage20 current{};
    // A page that cannot be read was not written: that is no success.
    if (!commands.ReadModePage20(scsi::kPageControlCurrent, current).Ok())
        return false;
    if ((current[4] & 0x02) != 0)
        return true;
    // Bit 7 of byte 0 (PS) is reserved in MODE SELECT data, so it is cleared before the page is
    // sent back.
    current[0] = static_cast<uint8_t>(current[0] & 0x7F);
    current[4] = static_cast<uint8_t>(current[4] | 0x02);
    return commands.WriteModePage20(current).Ok();
}
