/*
 * Points the process-wide application log at a fresh temporary folder for one test and reads back
 * what was written, with the stamp at the start of each line removed.
 */
#include "support/ScopedLog.h"

#include "framework/ApplicationLog.h"

#include <regex>
#include <sstream>

namespace testing_support {

ScopedLog::ScopedLog()
{
    // Dropping any log left by an earlier test first lets the next call place the log in this
    // test's folder.
    ApplicationLog::DeleteInstance();
    ApplicationLog::CreateInstance((m_dir.Path() / "logs").string(), "test.log");
}

ScopedLog::~ScopedLog()
{
    ApplicationLog::DeleteInstance();
}

std::string ScopedLog::Contents() const
{
    return ReadFile(m_dir.Path() / "logs" / "test.log");
}

std::vector<std::string> ScopedLog::Lines() const
{
    std::vector<std::string> lines;
    std::istringstream in(Contents());
    std::string line;
    while (std::getline(in, line)) {
        // Matches only at a line's start: two-digit day, three-letter month, four-digit year,
        // 12-hour time with AM or PM, then "> "; a line without it is kept whole.
        static const std::regex stamp(R"(^\d\d-[A-Za-z]{3}-\d{4} \d\d:\d\d:\d\d [AP]M> )");
        lines.push_back(std::regex_replace(line, stamp, "", std::regex_constants::format_first_only));
    }
    return lines;
}

bool ScopedLog::Contains(const std::string& fragment) const
{
    return Contents().find(fragment) != std::string::npos;
}

} // namespace testing_support
