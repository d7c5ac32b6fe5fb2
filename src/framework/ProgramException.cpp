/*
 * Builds the text of each ProgramException thrown here, and the log line a catch site writes for
 * one, all through FormatText.
 */
#include "framework/ProgramException.h"

#include "framework/TextFormat.h"

void ThrowAssertion(const char* module, int line)
{
    throw ProgramException(FormatText("Exception Assertion!\nFile = %s\nLine = %d", module, line));
}

void ThrowUsageError(const char* className, const char* operation, const char* reason)
{
    throw ProgramException(FormatText("%s::%s:%s", className, operation, reason));
}

std::string DescribeProgramException(const char* prefix, const ProgramException& e)
{
    // LastSystemError is read when the line is built, so it shows errno as it stands at the catch
    // site.
    return FormatText("%s ProgramException : System Error = 0x%X\n%s", prefix, LastSystemError(),
                      e.GetErrorText().c_str());
}
