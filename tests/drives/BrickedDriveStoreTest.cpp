/*
 * Checks the record file that BrickedDriveStore keeps: one INI section per bridge type (PLX for 1,
 * Initio for 2), how a record reads back (description cut at its last lower-case v, serial kept to
 * 31 characters, the whole record refused on any bad field), which bridge types and field states
 * are accepted, and how failed saves, reads and deletes are logged and returned. Each test gets a
 * store over a file in a fresh temporary folder, bound to m_identity. A test sets m_identity
 * before a save and inspects it after a retrieve. RetrieveFresh reads through a second store, so
 * it sees only what reached the file.
 */
#include "drives/BrickedDriveStore.h"
#include "TracedChild.h"
#include "platform/IniFile.h"
#include "support/ScopedLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using testing_support::ReadFile;
using testing_support::ScopedLog;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// Readable failure messages for identity comparisons.
void PrintTo(const DriveIdentity& d, std::ostream* os)
{
    *os << "{\"" << d.m_driveDescription << "\", \"" << d.m_productName << "\", " << std::hex << d.m_vid << " \""
        << d.m_vidText << "\", " << d.m_pid << " \"" << d.m_pidText << "\", " << std::dec << d.m_fwRevision << " \""
        << d.m_fwRevisionText << "\", \"" << d.m_serialNumber << "\"}";
}

namespace {

// Field order, as PrintTo prints it: description, product name, VID and its text, PID and its
// text, firmware revision and its text, serial number.
DriveIdentity PlxDrive()
{
    return {"Zorvex Portable 2TB (E:)  SN: NA8F21QX  v1.019",
            "Zorvex Portable 2TB",
            0xabcd,
            "ABCD",
            0x1234,
            "1234",
            1019,
            "1.019",
            "NA8F21QX"};
}

DriveIdentity InitioDrive()
{
    return {
        "Zorvex Desk 4TB  SN: 77Q  v2.003", "Zorvex Desk 4TB", 0x0f00, "0F00", 0x00a1, "00A1", 2003, "2.003", "77Q"};
}

// The exact bytes PlxDrive saves as bridge type 1. Texts are quoted. VID and PID are lower-case
// hex without leading zeros; the Initio VID 0x0f00, for example, is written as f00.
// UintCurFwVersion is written in decimal.
const char* const kPlxRecord = "[PLX]\n"
                               "StrDriveDescription=\"Zorvex Portable 2TB (E:)  SN: NA8F21QX  v1.019\"\n"
                               "StrProductName=\"Zorvex Portable 2TB\"\n"
                               "DriveVID=abcd\n"
                               "StrVID=\"ABCD\"\n"
                               "DrivePID=1234\n"
                               "StrPID=\"1234\"\n"
                               "UintCurFwVersion=1019\n"
                               "StrCurFwVersion=\"1.019\"\n"
                               "DriveSerialNum=\"NA8F21QX\"\n";

class BrickedDriveStoreTest : public ::testing::Test {
protected:
    // The field list is built once here; without it the store neither reads nor writes (see
    // OnlyBridgeTypesOneAndTwoAndOnlyWithFields).
    BrickedDriveStoreTest() { m_store.InitDriveDataFields(); }

    // A second store over the same file with its own identity fields, as at
    // the next start of the program.
    DriveIdentity RetrieveFresh(int bridgeType, bool* ok = nullptr)
    {
        // The second store is bound to this local identity, so the fixture's m_identity is left as
        // it was.
        DriveIdentity read;
        BrickedDriveStore store(m_file, read);
        store.InitDriveDataFields();
        const bool result = store.RetrieveBrickedDriveData(bridgeType);
        if (ok != nullptr)
            *ok = result;
        return read;
    }

    ScopedLog m_log;
    TempDir m_dir;
    fs::path m_file = m_dir / "DriveDataStore.ini";
    DriveIdentity m_identity;
    BrickedDriveStore m_store{m_file, m_identity};
};

} // namespace

// Records stay in the order of their first save: PLX, then Initio. The log must stay empty, so a
// successful save logs nothing.
TEST_F(BrickedDriveStoreTest, SaveWritesOneSectionPerBridgeTypeInTheStoredFormat)
{
    m_identity = PlxDrive();
    ASSERT_TRUE(m_store.SaveBrickedDriveData(1));
    EXPECT_EQ(ReadFile(m_file), kPlxRecord);

    m_identity = InitioDrive();
    ASSERT_TRUE(m_store.SaveBrickedDriveData(2));
    EXPECT_EQ(ReadFile(m_file), std::string(kPlxRecord) + "[Initio]\n"
                                                          "StrDriveDescription=\"Zorvex Desk 4TB  SN: 77Q  v2.003\"\n"
                                                          "StrProductName=\"Zorvex Desk 4TB\"\n"
                                                          "DriveVID=f00\n"
                                                          "StrVID=\"0F00\"\n"
                                                          "DrivePID=a1\n"
                                                          "StrPID=\"00A1\"\n"
                                                          "UintCurFwVersion=2003\n"
                                                          "StrCurFwVersion=\"2.003\"\n"
                                                          "DriveSerialNum=\"77Q\"\n");

    // A later save for the same type replaces that record only.
    m_identity = PlxDrive();
    m_identity.m_serialNumber = "SECOND";
    ASSERT_TRUE(m_store.SaveBrickedDriveData(1));
    EXPECT_EQ(RetrieveFresh(1).m_serialNumber, "SECOND");
    EXPECT_EQ(RetrieveFresh(2).m_serialNumber, "77Q");
    EXPECT_TRUE(m_log.Lines().empty());
}

// The saved description is cut just before its last lower-case v. For "Model V2  SN: v9  v1.0"
// that is the v of "v1.0", leaving "Model V2  SN: v9  ". A capital V does not count, and "v" alone
// becomes empty. Quotes and = signs survive the round trip.
TEST_F(BrickedDriveStoreTest, RetrieveRestoresTheIdentityWithoutTheVersionPart)
{
    struct Case {
        std::string saved;
        std::string restored;
    };
    const Case cases[] = {
        {"Zorvex Portable 2TB (E:)  SN: NA8F21QX  v1.019", "Zorvex Portable 2TB (E:)  SN: NA8F21QX  "},
        {"ZORVEX DESK  SN: 12", "ZORVEX DESK  SN: 12"},   // no lower-case v: unchanged
        {"Model V2  SN: v9  v1.0", "Model V2  SN: v9  "}, // only from the last v on
        {"v", ""},
        {"  \"quoted\" and = signs  v3", "  \"quoted\" and = signs  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        m_identity = PlxDrive();
        m_identity.m_driveDescription = c.saved;
        ASSERT_TRUE(m_store.SaveBrickedDriveData(1));
        bool ok = false;
        DriveIdentity expected = PlxDrive();
        expected.m_driveDescription = c.restored;
        EXPECT_EQ(RetrieveFresh(1, &ok), expected);
        EXPECT_TRUE(ok);
    }
}

TEST_F(BrickedDriveStoreTest, SerialNumberIsKeptToThirtyOneCharacters)
{
    m_identity = PlxDrive();
    // 31 S's and "TAIL" make 35 characters; only the first 31 come back.
    m_identity.m_serialNumber = std::string(31, 'S') + "TAIL";
    ASSERT_TRUE(m_store.SaveBrickedDriveData(1));
    EXPECT_EQ(RetrieveFresh(1).m_serialNumber, std::string(31, 'S'));

    // Edited by hand to something longer: cut on the way in as well.
    WriteFile(m_file, "[plx]\nstrdrivedescription=d\nStrProductName=p\nDriveVID=ABCD\nStrVID=v\nDrivePID=0\n"
                      "StrPID=p\nUintCurFwVersion=7\nStrCurFwVersion=c\nDriveSerialNum=\"" +
                          std::string(40, 'X') + "\"\n");
    bool ok = false;
    const DriveIdentity read = RetrieveFresh(1, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(read.m_serialNumber, std::string(31, 'X'));
    EXPECT_EQ(read.m_vid, 0xabcdu);
    EXPECT_EQ(read.m_fwRevision, 7u);
}

// Each case saves a good record and then edits one key through IniFile: an empty value drops the
// line, and "=" writes an empty value. m_identity is set to the Initio drive before the retrieve,
// so an unchanged Initio identity afterwards shows that a refused record changes no field.
TEST_F(BrickedDriveStoreTest, BadRecordIsRejectedAsAWholeAndLeavesTheFieldsAlone)
{
    struct Case {
        const char* what;
        std::string key;
        std::string value; // empty: the line is left out
        std::string logLine;
    };
    const std::string missing = "*** SW_ERROR *** CUpdateController::RetrieveBrickedDriveData - missing field ";
    // The number cases cover non-hex text, a minus sign, 0x100000000 (one past 32 bits) and hex
    // digits in the decimal firmware field. A 2045-character text is logged as a missing field
    // rather than as too long.
    const Case cases[] = {
        {"no serial", "DriveSerialNum", "", missing + "DriveSerialNum in section PLX"},
        {"empty number", "DriveVID", "=", missing + "DriveVID in section PLX"},
        {"too long", "StrProductName", std::string(2045, 'p'), missing + "StrProductName in section PLX"},
        {"not hex", "DrivePID", "12zz", "invalid number 12zz for field DrivePID in section PLX"},
        {"negative", "UintCurFwVersion", "-1", "invalid number -1 for field UintCurFwVersion"},
        {"over 32 bits", "DriveVID", "100000000", "invalid number 100000000 for field DriveVID"},
        {"hex in decimal field", "UintCurFwVersion", "3f", "invalid number 3f for field UintCurFwVersion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_identity = PlxDrive();
        ASSERT_TRUE(m_store.SaveBrickedDriveData(1));
        platform::IniFile ini(m_file);
        ASSERT_TRUE(ini.Load());
        if (c.value.empty())
            ini.RemoveKey("PLX", c.key);
        else
            ini.Set("PLX", c.key, c.value == "=" ? "" : c.value);
        ASSERT_TRUE(ini.Save());

        m_identity = InitioDrive();
        EXPECT_FALSE(m_store.RetrieveBrickedDriveData(1));
        EXPECT_EQ(m_identity, InitioDrive());
        EXPECT_TRUE(m_log.Contains(c.logLine)) << m_log.Contents();
    }
    // The size limit is the read buffer's: 2044 characters still pass.
    m_identity = PlxDrive();
    m_identity.m_productName = std::string(2044, 'p');
    ASSERT_TRUE(m_store.SaveBrickedDriveData(1));
    EXPECT_EQ(RetrieveFresh(1).m_productName, std::string(2044, 'p'));
}

TEST_F(BrickedDriveStoreTest, OnlyBridgeTypesOneAndTwoAndOnlyWithFields)
{
    m_identity = PlxDrive();
    // Types 0, 3 and -1 are refused by save and retrieve, and delete ignores them. The file is
    // never created.
    for (const int type : {0, 3, -1}) {
        EXPECT_FALSE(m_store.SaveBrickedDriveData(type));
        EXPECT_FALSE(m_store.RetrieveBrickedDriveData(type));
        m_store.DeleteBrickedDriveData(type);
    }
    EXPECT_FALSE(fs::exists(m_file));

    ASSERT_TRUE(m_store.SaveBrickedDriveData(1));
    m_store.DeleteBrickedDriveData(3);
    EXPECT_EQ(ReadFile(m_file), kPlxRecord);

    // Before the controller built the field list nothing is read or written.
    m_store.ClearDriveDataFields();
    m_identity = InitioDrive();
    EXPECT_FALSE(m_store.RetrieveBrickedDriveData(1));
    EXPECT_EQ(m_identity, InitioDrive());
    EXPECT_FALSE(m_store.SaveBrickedDriveData(2));
    m_store.DeleteBrickedDriveData(1);
    EXPECT_EQ(ReadFile(m_file), kPlxRecord);
    EXPECT_TRUE(m_log.Contains("*** SW_ERROR *** CUpdateController::DeleteBrickedDriveData - Erase of section PLX "
                               "failed with m_driveDataFields empty : SysError: 0x"));
}

TEST_F(BrickedDriveStoreTest, DeleteRemovesOnlyThatRecord)
{
    m_identity = PlxDrive();
    ASSERT_TRUE(m_store.SaveBrickedDriveData(1));
    m_identity = InitioDrive();
    ASSERT_TRUE(m_store.SaveBrickedDriveData(2));

    // Deleting PLX leaves the Initio record readable, description cut at its version part as
    // usual.
    m_store.DeleteBrickedDriveData(1);
    bool ok = true;
    RetrieveFresh(1, &ok);
    EXPECT_FALSE(ok);
    DriveIdentity initio = InitioDrive();
    initio.m_driveDescription = "Zorvex Desk 4TB  SN: 77Q  ";
    EXPECT_EQ(RetrieveFresh(2, &ok), initio);
    EXPECT_TRUE(ok);

    // Once both records are gone the file remains but is empty. A second delete, and a delete with
    // no file at all, log nothing and create nothing.
    m_store.DeleteBrickedDriveData(2);
    m_store.DeleteBrickedDriveData(2); // nothing left: not an error
    EXPECT_EQ(ReadFile(m_file), "");
    EXPECT_FALSE(m_log.Contains("SW_ERROR *** CUpdateController::DeleteBrickedDriveData"));

    // No store file at all: nothing is created.
    fs::remove(m_file);
    m_store.DeleteBrickedDriveData(1);
    EXPECT_FALSE(fs::exists(m_file));
}

// Covers three failures: a missing folder, a text with a line break, and a store path that is a
// folder. Each is returned as false and logged with the field where the write or read stopped.
TEST_F(BrickedDriveStoreTest, FailuresAreReportedNeverTakenForSuccess)
{
    const std::string savePrefix = "*** SW_ERROR *** CUpdateController::SaveBrickedDriveData - ";
    m_identity = PlxDrive();

    // The store's folder is gone: the file cannot be replaced.
    {
        DriveIdentity id = PlxDrive();
        BrickedDriveStore store(m_dir / "gone" / "DriveDataStore.ini", id);
        store.InitDriveDataFields();
        EXPECT_FALSE(store.SaveBrickedDriveData(1));
        EXPECT_TRUE(m_log.Contains(savePrefix + "write failed to field StrDriveDescription in section PLX"));
    }

    // A text with a line break could not be read back as written.
    m_identity.m_productName = "two\nlines";
    // Nothing is written, so the file does not exist afterwards.
    EXPECT_FALSE(m_store.SaveBrickedDriveData(1));
    EXPECT_TRUE(m_log.Contains(savePrefix + "write failed to field StrProductName in section PLX"));
    EXPECT_FALSE(fs::exists(m_file));

    // The store path cannot be read (here a folder): nothing is replaced and
    // the delete reports the system error.
    fs::create_directory(m_file);
    // With a folder at the store path, save fails, retrieve reports the first field as missing,
    // and delete logs a system error; the folder is left as it was.
    m_identity = PlxDrive();
    EXPECT_FALSE(m_store.SaveBrickedDriveData(2));
    EXPECT_FALSE(m_store.RetrieveBrickedDriveData(1));
    m_store.DeleteBrickedDriveData(1);
    EXPECT_TRUE(fs::is_directory(m_file));
    EXPECT_TRUE(m_log.Contains("*** SW_ERROR *** CUpdateController::DeleteBrickedDriveData - Erase of section PLX "
                               "failed using field StrDriveDescription : SysError: 0x"));
    EXPECT_TRUE(m_log.Contains("RetrieveBrickedDriveData - missing field StrDriveDescription in section PLX"));
}
