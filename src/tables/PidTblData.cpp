/*
 * Copies the scanned drive's product-id table entry into the controller's PidTblData. A table not
 * yet read, or a product it lacks, gives one log line and false with data untouched. An exception
 * while copying gives one log line, removes the plain table file and returns false.
 */
#include "tables/PidTblData.h"

#include "framework/ApplicationLog.h"
#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "tables/PidTblMgr.h"

#include <exception>
#include <system_error>

namespace {

constexpr const char* kPrefix = "*** SW_ERROR *** CUpdateController::ReadPidTblData -";

} // namespace

bool ReadPidTblData(const CPidTblMgr* table, unsigned productId, unsigned vendorId,
                    const std::filesystem::path& pidTblPlainFile, PidTblData& data)
{
    try {
        if (table == nullptr) {
            ApplicationLog::Instance().Write(
                FormatText("%s PID 0x%X, VID 0x%X PID Table lookup failed : PID Table not yet read", kPrefix, productId,
                           vendorId));
            return false;
        }
        const CPidTblEntry* entry = table->Lookup(productId, vendorId);
        if (entry == nullptr) {
            ApplicationLog::Instance().Write(
                FormatText("%s PID 0x%X, VID 0x%X PID Table lookup failed : System Error = 0x%X", kPrefix, productId,
                           vendorId, LastSystemError()));
            return false;
        }
        // Filled in a local and moved into data only at the end, so a throw part way leaves the
        // caller's data as it was.
        PidTblData found;
        found.m_pidEntry = entry;
        found.m_pidProductName = entry->m_productName;
        found.m_hasEncryption = entry->HasEncryption() ? 1 : 0;
        found.m_externalPower = entry->HasExternalPower() ? 1 : 0;
        found.m_dismountRequired = entry->IsDismountRequired() ? 1 : 0;
        data = std::move(found);
        return true;
    } catch (const ProgramException& e) {
        WriteLogIfOpen(DescribeProgramException(kPrefix, e));
    } catch (...) {
        WriteLogIfOpen(
            FormatText("%s Unexpected Exception Occurred : Last System Error = 0x%X", kPrefix, LastSystemError()));
    }
    // Reached only after an exception; the two early returns above leave the file in place.
    std::error_code error;
    std::filesystem::remove(pidTblPlainFile, error);
    return false;
}
