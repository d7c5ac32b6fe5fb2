#include "framework/CreateDirectoryPath.h"

#include "framework/ProgramException.h"
#include "framework/StringTokenizer.h"
#include "framework/TextFormat.h"

#include <cerrno>
#include <sys/stat.h>

void CreateDirectoryPath(const std::string& path)
{
    StringTokenizer tokens(path.c_str(), "/");
    if (tokens.GetCount() == 0)
        return;

    std::string sofar = path.front() == '/' ? "/" : "";
    for (int i = 0; i < tokens.GetCount(); ++i) {
        if (!sofar.empty() && sofar.back() != '/')
            sofar += '/';
        sofar += tokens.GetToken(i);
        if (::mkdir(sofar.c_str(), 0755) != 0 && errno != EEXIST)
            throw ProgramException(FormatText("[%u]Unable to create directory(%s).", LastSystemError(), sofar.c_str()));
    }
}
