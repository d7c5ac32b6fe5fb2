/*
 * Turns an erase result code into its log line, with the caller's prefix ahead of a fixed reason
 * text.
 */
#include "drives/EraseResult.h"

#include "framework/TextFormat.h"

std::string EraseResultLogText(int code, const char* prefix)
{
    const char* reason = nullptr;
    // A code outside the enumerators matches no case and leaves reason null; for example, 9 gives
    // "*** SW_INFO *** <prefix> Unexpected Error 0x9".
    switch (static_cast<EraseResult>(code)) {
    case EraseResult::Ok:
        // Success logs nothing, so the caller gets an empty string and nothing is formatted.
        return {};
    case EraseResult::NotAdmin:
        reason = "Not Admin Error";
        break;
    case EraseResult::DriveDoesNotExist:
        reason = "Drive Does Not Exist Error";
        break;
    case EraseResult::EraseError:
        reason = "Erase Error";
        break;
    case EraseResult::FormatError:
        reason = "Format Error";
        break;
    case EraseResult::UnknownCommand:
        reason = "Unknown Command Error";
        break;
    case EraseResult::DismountError:
        reason = "Dismount Error";
        break;
    case EraseResult::FirmwareSupportError:
        reason = "Firmware Support Error";
        break;
    case EraseResult::ChangeBlocksizeError:
        reason = "Change Blocksize Error";
        break;
    }
    if (reason == nullptr)
        return FormatText("*** SW_INFO *** %s Unexpected Error 0x%X", prefix, static_cast<unsigned>(code));
    return FormatText("*** SW_INFO *** %s %s", prefix, reason);
}
