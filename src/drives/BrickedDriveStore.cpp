#include "drives/BrickedDriveStore.h"

#include "framework/ApplicationLog.h"
#include "framework/TextFormat.h"
#include "platform/IniFile.h"

#include <charconv>

namespace {

constexpr const char* kRetrievePrefix = "*** SW_ERROR *** CUpdateController::RetrieveBrickedDriveData -";
constexpr const char* kSavePrefix = "*** SW_ERROR *** CUpdateController::SaveBrickedDriveData -";
constexpr const char* kDeletePrefix = "*** SW_ERROR *** CUpdateController::DeleteBrickedDriveData -";

// The private-profile read used a 2048-character buffer; a value that long
// may have been cut, so anything past 2044 characters counts as unreadable.
constexpr size_t kReadBufferChars = 2048;
constexpr size_t kLongestValue = 2044;

const char* SectionName(int bridgeType)
{
    switch (bridgeType) {
    case 1:
        return "PLX";
    case 2:
        return "Initio";
    default:
        return nullptr;
    }
}

// The whole value must be a number in the base that fits 32 bits: a
// hand-edited or damaged "DriveVID=12zz" must not pass as vendor 0x12.
bool ParseNumber(const std::string& text, int base, uint32_t& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return ec == std::errc() && ptr == end;
}

std::string FormatNumber(uint32_t value, int base)
{
    char buf[40];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, base);
    (void)ec; // 32 binary digits fit
    return std::string(buf, ptr);
}

// A line break would end the value early and turn the rest into a line of
// its own; the record could not be read back as written.
bool FitsOnOneLine(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

} // namespace

BrickedDriveStore::BrickedDriveStore(std::filesystem::path storeFile, DriveIdentity& identity)
    : m_storeFile(std::move(storeFile)), m_identity(identity)
{
}

void BrickedDriveStore::InitDriveDataFields()
{
    m_driveDataFields = {
        {"StrDriveDescription", kTextField, 0, 0, &DriveIdentity::m_driveDescription},
        {"StrProductName", kTextField, 0, 0, &DriveIdentity::m_productName},
        {"DriveVID", kNumberField, 0, 16, &DriveIdentity::m_vid},
        {"StrVID", kTextField, 0, 0, &DriveIdentity::m_vidText},
        {"DrivePID", kNumberField, 0, 16, &DriveIdentity::m_pid},
        {"StrPID", kTextField, 0, 0, &DriveIdentity::m_pidText},
        {"UintCurFwVersion", kNumberField, 0, 10, &DriveIdentity::m_fwRevision},
        {"StrCurFwVersion", kTextField, 0, 0, &DriveIdentity::m_fwRevisionText},
        {"DriveSerialNum", kShortTextField, 32, 0, &DriveIdentity::m_serialNumber},
    };
}

void BrickedDriveStore::ClearDriveDataFields()
{
    m_driveDataFields.clear();
}

bool BrickedDriveStore::RetrieveBrickedDriveData(int bridgeType)
{
    const char* section = SectionName(bridgeType);
    if (section == nullptr || m_driveDataFields.empty())
        return false;

    // One snapshot of the file, so all fields come from the same record. A
    // file that cannot be read has no fields at all.
    platform::IniFile ini(m_storeFile);
    if (!ini.Load()) {
        WriteLogIfOpen(FormatText("%s missing field %s in section %s", kRetrievePrefix,
                                  m_driveDataFields.front().key.c_str(), section));
        return false;
    }

    DriveIdentity record;
    for (const DriveDataField& field : m_driveDataFields) {
        const char* key = field.key.c_str();
        if (field.type != kNumberField && field.type != kTextField && field.type != kShortTextField) {
            WriteLogIfOpen(
                FormatText("%s Invalid Type %d for field %s in section %s", kRetrievePrefix, field.type, key, section));
            return false;
        }
        const std::string value = ini.GetString(section, field.key, "", kReadBufferChars);
        if (value.empty() || value.size() > kLongestValue) {
            WriteLogIfOpen(FormatText("%s missing field %s in section %s", kRetrievePrefix, key, section));
            return false;
        }
        if (field.type == kNumberField) {
            uint32_t number = 0;
            const auto* target = std::get_if<uint32_t DriveIdentity::*>(&field.target);
            if (target == nullptr || !ParseNumber(value, field.base, number)) {
                WriteLogIfOpen(FormatText("%s invalid number %s for field %s in section %s", kRetrievePrefix,
                                          value.c_str(), key, section));
                return false;
            }
            record.*(*target) = number;
        } else {
            const auto* target = std::get_if<std::string DriveIdentity::*>(&field.target);
            if (target == nullptr) {
                WriteLogIfOpen(FormatText("%s Invalid Type %d for field %s in section %s", kRetrievePrefix, field.type,
                                          key, section));
                return false;
            }
            record.*(*target) =
                field.type == kShortTextField && field.size > 0 ? value.substr(0, field.size - 1) : value;
        }
    }

    // The saved description ends in "v" and the firmware revision the drive
    // had; a drive without firmware has none, so that part goes.
    const auto lastV = record.m_driveDescription.rfind('v');
    if (lastV != std::string::npos)
        record.m_driveDescription.erase(lastV);
    m_identity = std::move(record);
    return true;
}

bool BrickedDriveStore::SaveBrickedDriveData(int bridgeType)
{
    const char* section = SectionName(bridgeType);
    if (section == nullptr || m_driveDataFields.empty())
        return false;
    const char* firstKey = m_driveDataFields.front().key.c_str();

    // The other bridge type's record must survive the save, so a file that
    // exists but cannot be read is not replaced.
    platform::IniFile ini(m_storeFile);
    if (!ini.Load()) {
        WriteLogIfOpen(FormatText("%s write failed to field %s in section %s", kSavePrefix, firstKey, section));
        return false;
    }

    for (const DriveDataField& field : m_driveDataFields) {
        const char* key = field.key.c_str();
        std::string text;
        if (field.type == kNumberField) {
            const auto* target = std::get_if<uint32_t DriveIdentity::*>(&field.target);
            if (target == nullptr) {
                WriteLogIfOpen(
                    FormatText("%s Invalid Type %d for field %s in section %s", kSavePrefix, field.type, key, section));
                return false;
            }
            text = FormatNumber(m_identity.*(*target), field.base);
        } else if (field.type == kTextField || field.type == kShortTextField) {
            const auto* target = std::get_if<std::string DriveIdentity::*>(&field.target);
            if (target == nullptr) {
                WriteLogIfOpen(
                    FormatText("%s Invalid Type %d for field %s in section %s", kSavePrefix, field.type, key, section));
                return false;
            }
            std::string value = m_identity.*(*target);
            if (field.type == kShortTextField && field.size > 0 && value.size() > field.size - 1)
                value.resize(field.size - 1);
            if (!FitsOnOneLine(value)) {
                WriteLogIfOpen(FormatText("%s write failed to field %s in section %s", kSavePrefix, key, section));
                return false;
            }
            text = "\"" + value + "\"";
        } else {
            WriteLogIfOpen(
                FormatText("%s Invalid Type %d for field %s in section %s", kSavePrefix, field.type, key, section));
            return false;
        }
        ini.Set(section, field.key, text);
    }

    // All fields reach the disk together or not at all.
    if (!ini.Save()) {
        WriteLogIfOpen(FormatText("%s write failed to field %s in section %s", kSavePrefix, firstKey, section));
        return false;
    }
    return true;
}

void BrickedDriveStore::DeleteBrickedDriveData(int bridgeType)
{
    const char* section = SectionName(bridgeType);
    if (section == nullptr)
        return;
    if (m_driveDataFields.empty()) {
        WriteLogIfOpen(FormatText("%s Erase of section %s failed with m_driveDataFields empty : SysError: 0x%X",
                                  kDeletePrefix, section, LastSystemError()));
        return;
    }
    platform::IniFile ini(m_storeFile);
    bool ok = ini.Load();
    // No record of this type: nothing to rewrite.
    if (ok && !ini.RemoveSection(section))
        return;
    ok = ok && ini.Save();
    if (!ok)
        WriteLogIfOpen(FormatText("%s Erase of section %s failed using field %s : SysError: 0x%X", kDeletePrefix,
                                  section, m_driveDataFields.front().key.c_str(), LastSystemError()));
}
