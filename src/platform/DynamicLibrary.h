// A shared library loaded into this process, closed when the object goes
// unless the caller keeps it loaded for the rest of the run.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

namespace platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the library at path with every symbol resolved now and kept to
    // itself. On failure the object stays empty; Error() says why and
    // ErrorNumber() holds the errno the loader left (0 when it left none).
    [[nodiscard]] static DynamicLibrary Open(const std::filesystem::path& path);

    bool IsLoaded() const noexcept { return m_handle != nullptr; }
    void* Handle() const noexcept { return m_handle; }
    const std::string& Error() const noexcept { return m_error; }
    int ErrorNumber() const noexcept { return m_errno; }

    // The address of an exported symbol, null when there is none (or nothing
    // is loaded).
    void* Symbol(const char* name) const;
    // The same address as a function pointer of type Fn.
    template <typename Fn> Fn Function(const char* name) const
    {
        void* const address = Symbol(name);
        Fn fn = nullptr;
        static_assert(sizeof fn == sizeof address);
        std::memcpy(&fn, &address, sizeof fn);
        return fn;
    }

    // Gives up ownership: the library stays loaded for the rest of the run
    // (code of it may still run on a thread this object cannot see). Returns
    // the handle.
    void* KeepLoaded() noexcept;

private:
    void* m_handle = nullptr;
    std::string m_error;
    int m_errno = 0;
};

} // namespace platform
