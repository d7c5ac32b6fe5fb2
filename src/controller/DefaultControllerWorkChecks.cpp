// The checks right before a drive's firmware is written: after them the
// module is loaded, the drive's record saved and the flash started, so
// whatever can still go wrong before that point is found here, while the
// drive is still untouched.
#include "controller/DefaultControllerWork.h"

#include "controller/ControllerData.h"
#include "drives/DriveMgr.h"
#include "framework/ApplicationLog.h"
#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "tables/FileSha256.h"

#include <cmath>

namespace {

constexpr const char* kPrefix = "CUpdateController::CheckBeforeFlash -";

} // namespace

platform::PlatformBackend* DefaultControllerWork::ModuleBackend() const
{
    return m_moduleBackend != nullptr ? m_moduleBackend : m_backend.get();
}

unsigned DefaultControllerWork::CheckBeforeFlash(ControllerData& data)
{
    if (!DriveStillAnswers(data))
        return kResultDriveNotFound;
    // The image was checked when it arrived; the file could have changed
    // since (another program, a failing disk).
    if (!FileMatchesSha256(data.m_device.m_fwFile, data.m_device.m_fwFileSha256)) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** %s the firmware image %s is not the one verified when it was "
                                  "downloaded; the update does not start",
                                  kPrefix, data.m_device.m_fwFile.c_str()));
        return kResultFirmwareImageUnusable;
    }
    if (!BatteryHoldsOut(data))
        return kResultBatteryLow;
    return kResultNone;
}

bool DefaultControllerWork::DriveStillAnswers(const ControllerData& data)
{
    // These show no disk to ask: the module finds the bridge itself.
    if (data.m_isBricked || data.m_isNoDiskDevice)
        return true;
    try {
        (void)DriveMgr::Instance().CurrentFirmwareRevision();
        return true;
    } catch (const ProgramException& e) {
        WriteLogIfOpen(DescribeProgramException(
            FormatText("*** SW_ERROR *** %s the drive no longer answers; the update does not start:", kPrefix).c_str(),
            e));
    }
    return false;
}

bool DefaultControllerWork::BatteryHoldsOut(const ControllerData& data)
{
    platform::PlatformBackend* const backend = ModuleBackend();
    if (backend == nullptr)
        return true;
    std::string error;
    const platform::BatteryStatus battery = backend->Power().Battery(error);
    const unsigned needed = data.m_env.m_minBatteryPercent;
    if (!battery.known) {
        WriteLogIfOpen(
            FormatText("*** SW_INFO *** %s the battery cannot be asked about (%s); going on", kPrefix, error.c_str()));
        return true;
    }
    if (!battery.onBattery) {
        WriteLogIfOpen(FormatText("*** SW_INFO *** %s on mains power; going on", kPrefix));
        return true;
    }
    if (!battery.present) {
        WriteLogIfOpen(FormatText("*** SW_WARNING *** %s on battery power, its charge unknown; going on", kPrefix));
        return true;
    }
    // Whole percent as a user reads them; 24.6 % is not yet 25 %.
    const unsigned charge = static_cast<unsigned>(std::floor(battery.percent));
    if (charge < needed) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** %s on battery power at %u %%, below the %u %% a firmware update "
                                  "needs; the update does not start",
                                  kPrefix, charge, needed));
        return false;
    }
    WriteLogIfOpen(FormatText("*** SW_INFO *** %s on battery power at %u %% (at least %u %% needed); going on", kPrefix,
                              charge, needed));
    return true;
}
