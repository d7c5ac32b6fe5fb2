/*
 * Forwards each lookup unchanged to the process-wide LocaleMgrTmx.
 */
#include "controller/LocaleStrings.h"

#include "strings/LocaleMgrTmx.h"

std::string LocaleStrings::GetString(const std::string& id) const
{
    return LocaleMgrTmx::GetString(id);
}
