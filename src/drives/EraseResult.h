// The outcome of erasing and re-initialising a locked-out drive, and the line
// the controller logs for it.
#pragma once

#include <string>

enum class EraseResult : int {
    Ok = 0,
    NotAdmin = 1,
    DriveDoesNotExist = 2,
    EraseError = 3,
    FormatError = 4,
    UnknownCommand = 5,
    DismountError = 6,
    FirmwareSupportError = 7,
    ChangeBlocksizeError = 8,
};

// The log line for a result code, with `prefix` ("Class::Operation -") in
// front of the reason; empty for Ok. Codes outside the table give the
// unexpected-error line with the code in hexadecimal.
std::string EraseResultLogText(int code, const char* prefix);
