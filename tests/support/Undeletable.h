// Makes one entry impossible for this process to delete while the guard
// lives: the immutable flag for root (whom permissions do not stop), a
// read-only parent folder for anyone else.
#pragma once

#include <filesystem>

namespace testing_support {

class Undeletable {
public:
    explicit Undeletable(std::filesystem::path entry);
    ~Undeletable();
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    // The errno a delete then fails with; 0 when this file system cannot
    // make the entry undeletable.
    int Errno() const { return m_errno; }

private:
    std::filesystem::path m_entry;
    int m_errno = 0;
};

} // namespace testing_support
