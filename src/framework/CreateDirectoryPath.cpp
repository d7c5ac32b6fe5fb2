/*
 * Creates a folder path through the platform and turns a failure into a ProgramException naming
 * the failed level and the system error.
 */
#include "framework/CreateDirectoryPath.h"

#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "platform/FileAccess.h"

void CreateDirectoryPath(const std::string& path)
{
    std::string failedAt;
    if (!platform::CreateFolderPath(path, failedAt))
        throw ProgramException(FormatText("[%u]Unable to create directory(%s).", LastSystemError(), failedAt.c_str()));
}
