// The record store "DriveDataStore.ini": before a PLX or Initio drive is
// flashed its identity is saved under the bridge type's section, so that a
// drive an interrupted update left without firmware (showing only the bridge
// maker's default ids) can be recognised and finished at the next start.
// Every change of the file is one atomic replace: a crash or power cut at any
// moment leaves either the old or the new record, never a mix of both.
#pragma once

#include "drives/DriveIdentity.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

class BrickedDriveStore {
public:
    // How a field is kept on disk: 1 an unsigned 32-bit number in `base`,
    // 2 a text, 3 a text of at most `size` - 1 characters.
    enum FieldType : int { kNumberField = 1, kTextField = 2, kShortTextField = 3 };

    struct DriveDataField {
        std::string key;
        int type = 0;
        size_t size = 0;
        int base = 0;
        std::variant<uint32_t DriveIdentity::*, std::string DriveIdentity::*> target;
    };

    // The store works on the caller's identity fields, which must outlive it.
    BrickedDriveStore(std::filesystem::path storeFile, DriveIdentity& identity);

    // Builds m_driveDataFields, as the controller does when it initialises;
    // until then every operation fails.
    void InitDriveDataFields();
    void ClearDriveDataFields();
    const std::vector<DriveDataField>& DriveDataFields() const { return m_driveDataFields; }

    // Bridge type 1 is section "PLX", 2 is "Initio"; any other type does
    // nothing (and the first two return false).

    // Reads the whole record; only when every field is there and valid does
    // it replace the identity fields (the description without the version
    // that follows its last lower-case "v").
    [[nodiscard]] bool RetrieveBrickedDriveData(int bridgeType);
    // Writes the identity fields as the bridge type's record, all fields in
    // one atomic replace of the file. False when the file was not replaced.
    [[nodiscard]] bool SaveBrickedDriveData(int bridgeType);
    // Removes the bridge type's record; a failure is logged only.
    void DeleteBrickedDriveData(int bridgeType);

    const std::filesystem::path& StoreFile() const { return m_storeFile; }

private:
    std::filesystem::path m_storeFile;
    DriveIdentity& m_identity;
    std::vector<DriveDataField> m_driveDataFields;
};
