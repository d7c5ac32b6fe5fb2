// Creates the process-wide log in a temporary folder for one test and
// removes it afterwards, so tests can read back exactly the lines they caused.
#pragma once

#include "support/TempDir.h"

#include <string>
#include <vector>

namespace testing_support {

class ScopedLog {
public:
    ScopedLog();
    ~ScopedLog();

    std::string Contents() const;
    // The text of each line with the "<timestamp>> " prefix removed.
    std::vector<std::string> Lines() const;
    // True when some line's text contains the fragment.
    bool Contains(const std::string& fragment) const;

    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
};

} // namespace testing_support
