// The record must survive a crash or power cut at any moment of a save or a
// delete: the store file only ever holds a complete old or a complete new
// document. The save runs in a traced child process; the file is checked
// between every two system calls, and the save is cut at every byte it
// writes, by killing it there or by failing the write.
#include "TracedChild.h"
#include "drives/BrickedDriveStore.h"
#include "support/ScopedLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using drives_test::Fault;
using drives_test::RunTraced;
using drives_test::TraceOptions;
using drives_test::TraceResult;
using testing_support::ReadFile;
using testing_support::ScopedLog;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// The PLX record on disk before every operation. kNewPlx keeps its VID but differs in every other
// field, so a save rewrites the PLX section.
const DriveIdentity kOldPlx{"Zorvex Portable 2TB (E:)  SN: NA8F21QX  v1.019",
                            "Zorvex Portable 2TB",
                            0xabcd,
                            "ABCD",
                            0x1234,
                            "1234",
                            1019,
                            "1.019",
                            "NA8F21QX"};
const DriveIdentity kNewPlx{"Zorvex Slim 5TB (F:, G:)  SN: ZZ0001  v1.020",
                            "Zorvex Slim 5TB",
                            0xabcd,
                            "ABCD",
                            0x1235,
                            "1235",
                            1020,
                            "1.020",
                            "ZZ0001"};
// A bridge type 2 record that neither operation touches. It must be present, unchanged, in both
// the old and the new document.
const DriveIdentity kInitio{
    "Zorvex Desk 4TB  SN: 77Q  v2.003", "Zorvex Desk 4TB", 0x0f00, "0F00", 0x00a1, "00A1", 2003, "2.003", "77Q"};

enum class Operation { SavePlx, DeletePlx };

// Lets gtest print the parameter as "save" or "delete" in failure messages.
void PrintTo(Operation op, std::ostream* os)
{
    *os << (op == Operation::SavePlx ? "save" : "delete");
}

// The record store with a PLX and an Initio record on disk.
class StoreOnDisk {
public:
    // The store is bound to m_identity, which is declared before m_store and so is built before
    // the store takes its reference. Changing m_identity before each save is what chooses the
    // record written. The Initio record is saved first, then the old PLX record.
    explicit StoreOnDisk(const fs::path& folder) : m_file(folder / "DriveDataStore.ini"), m_store(m_file, m_identity)
    {
        m_store.InitDriveDataFields();
        m_identity = kInitio;
        if (!m_store.SaveBrickedDriveData(2))
            throw std::runtime_error("setup save failed");
        m_identity = kOldPlx;
        if (!m_store.SaveBrickedDriveData(1))
            throw std::runtime_error("setup save failed");
    }

    // The result becomes the child's exit code: 0 for success, 1 for a failed save. Delete returns
    // nothing, so its failures show only in the log.
    int Run(Operation op)
    {
        if (op == Operation::DeletePlx) {
            m_store.DeleteBrickedDriveData(1);
            return 0;
        }
        m_identity = kNewPlx;
        return m_store.SaveBrickedDriveData(1) ? 0 : 1;
    }

    const fs::path& File() const { return m_file; }

private:
    fs::path m_file;
    DriveIdentity m_identity;
    BrickedDriveStore m_store;
};

// Anything besides the store file found here, such as a file left by an interrupted save, is
// reported and then removed by RunWith.
std::vector<std::string> OtherEntries(const fs::path& folder, const fs::path& keep)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path() != keep)
            names.push_back(e.path().filename().string());
    return names;
}

class RecordStoreCrash : public ::testing::TestWithParam<Operation> {
protected:
    // m_disk is already built by its member initializer, so m_oldDoc is the two-record document.
    // The reference run in a separate folder gives the exact bytes a successful operation writes.
    // The assert makes sure old and new can be told apart.
    void SetUp() override
    {
        if (!drives_test::TracingSupported())
            GTEST_SKIP() << "system-call tracing is not available on this machine";
        m_oldDoc = ReadFile(m_disk.File());
        // What the operation writes when nothing goes wrong.
        TempDir other;
        StoreOnDisk reference(other.Path());
        if (reference.Run(GetParam()) != 0)
            throw std::runtime_error("reference run failed");
        m_newDoc = ReadFile(reference.File());
        ASSERT_NE(m_oldDoc, m_newDoc);
    }

    // Runs the operation in a traced child, checking the store file at every
    // system call; the store file is put back to the old document afterwards.
    TraceResult RunWith(Fault fault, size_t atByte)
    {
        // These are reset on every call, because the failure tests call RunWith once per byte.
        m_observations = 0;
        m_badStates = 0;
        m_firstBad.clear();
        // Called at the trace's stops. A missing file reads as "<no file>", which matches neither
        // document and so counts as a bad state. Only the first bad content is kept for the
        // failure message.
        const auto observe = [&] {
            ++m_observations;
            std::string now = fs::exists(m_disk.File()) ? ReadFile(m_disk.File()) : std::string("<no file>");
            if (now != m_oldDoc && now != m_newDoc && m_badStates++ == 0)
                m_firstBad = std::move(now);
        };
        const TraceResult result =
            RunTraced([&] { return m_disk.Run(GetParam()); }, TraceOptions{m_dir.Path(), fault, atByte}, observe);
        // The result is recorded first. Then stray files are removed and the old document is
        // written back, so each run starts from the same disk state.
        m_finalDoc = ReadFile(m_disk.File());
        m_leftOver = OtherEntries(m_dir.Path(), m_disk.File());
        for (const std::string& name : m_leftOver)
            fs::remove(m_dir / name);
        WriteFile(m_disk.File(), m_oldDoc);
        return result;
    }

    // Besides requiring no bad state, this demands at least one stop, more observations than
    // stops, and no unsupportedWrite flag from the trace.
    void ExpectOnlyCompleteDocuments(const TraceResult& r)
    {
        EXPECT_GT(r.syscallStops, 0u);
        EXPECT_GT(m_observations, r.syscallStops);
        EXPECT_EQ(m_badStates, 0u) << "the store file held a document that is neither old nor new:\n" << m_firstBad;
        EXPECT_FALSE(r.unsupportedWrite);
    }

    ScopedLog m_log;
    TempDir m_dir;
    StoreOnDisk m_disk{m_dir.Path()};
    std::string m_oldDoc;
    std::string m_newDoc;
    std::string m_finalDoc;
    std::vector<std::string> m_leftOver;
    unsigned m_observations = 0;
    unsigned m_badStates = 0;
    std::string m_firstBad;
};

} // namespace

TEST_P(RecordStoreCrash, UndisturbedRunOnlyEverShowsOldOrNew)
{
    const TraceResult r = RunWith(Fault::None, 0);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    ExpectOnlyCompleteDocuments(r);
    EXPECT_EQ(m_finalDoc, m_newDoc);
    // Byte count traced in the child must equal the new document's size: the document is written
    // once, in full.
    EXPECT_EQ(r.bytesWritten, m_newDoc.size());
    EXPECT_TRUE(m_leftOver.empty());
}

TEST_P(RecordStoreCrash, KilledAtAnyByteLeavesTheOldRecord)
{
    // The clean run's byte count sets the cuts. For a 400-byte document the child is killed 400
    // times, once at each of bytes 0 to 399, and every time the old document must remain.
    const size_t total = RunWith(Fault::None, 0).bytesWritten;
    ASSERT_GT(total, 0u);
    for (size_t cut = 0; cut < total; ++cut) {
        SCOPED_TRACE(cut);
        const TraceResult r = RunWith(Fault::KillAtByte, cut);
        ASSERT_TRUE(r.killed && r.faultInjected);
        ExpectOnlyCompleteDocuments(r);
        ASSERT_EQ(m_finalDoc, m_oldDoc);
    }
    // The old record still reads back in full.
    DriveIdentity read;
    // A fresh store reading the surviving file proves the old record still parses, not just that
    // its bytes match.
    BrickedDriveStore store(m_disk.File(), read);
    store.InitDriveDataFields();
    ASSERT_TRUE(store.RetrieveBrickedDriveData(1));
    EXPECT_EQ(read.m_serialNumber, kOldPlx.m_serialNumber);
}

TEST_P(RecordStoreCrash, FailedWriteOrRenameIsReportedAndLeavesTheOldRecord)
{
    // That is one fault per written byte plus one failed rename: a 400-byte write gives 401 runs.
    const size_t total = RunWith(Fault::None, 0).bytesWritten;
    std::vector<std::pair<Fault, size_t>> faults;
    for (size_t cut = 0; cut < total; ++cut)
        faults.emplace_back(Fault::FailWriteAtByte, cut);
    faults.emplace_back(Fault::FailRename, 0);

    for (const auto& [fault, cut] : faults) {
        SCOPED_TRACE(testing::Message() << (fault == Fault::FailRename ? "rename" : "write at byte ") << cut);
        const TraceResult r = RunWith(fault, cut);
        ASSERT_TRUE(r.exited && r.faultInjected);
        ExpectOnlyCompleteDocuments(r);
        ASSERT_EQ(m_finalDoc, m_oldDoc);
        EXPECT_TRUE(m_leftOver.empty()) << m_leftOver.front();
        // Only a save has a result to check; for a delete the log line is the only sign of
        // failure.
        if (GetParam() == Operation::SavePlx) {
            EXPECT_EQ(r.exitCode, 1) << "a failed save was reported as success";
            EXPECT_TRUE(m_log.Contains("*** SW_ERROR *** CUpdateController::SaveBrickedDriveData - write failed to "
                                       "field StrDriveDescription in section PLX"));
        } else {
            EXPECT_TRUE(m_log.Contains("*** SW_ERROR *** CUpdateController::DeleteBrickedDriveData - Erase of "
                                       "section PLX failed using field StrDriveDescription : SysError: 0x"));
        }
    }
}

// The suffixes Save and Delete name the two instantiations in test output.
INSTANTIATE_TEST_SUITE_P(SaveAndDelete, RecordStoreCrash, ::testing::Values(Operation::SavePlx, Operation::DeletePlx),
                         [](const auto& info) { return info.param == Operation::SavePlx ? "Save" : "Delete"; });
