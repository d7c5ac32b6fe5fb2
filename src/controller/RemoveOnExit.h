// Removes a file when the scope ends, however it ends: the unscrambled
// tables must never outlive the parse that needed them.
#pragma once

#include <filesystem>
#include <system_error>

class RemoveOnExit {
public:
    explicit RemoveOnExit(std::filesystem::path file) : m_file(std::move(file)) {}
    ~RemoveOnExit()
    {
        std::error_code ignored;
        std::filesystem::remove(m_file, ignored);
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    std::filesystem::path m_file;
};
