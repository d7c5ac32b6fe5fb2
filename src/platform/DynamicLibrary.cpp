/*
 * Owns a dlopen handle together with the error text and errno left by a failed load. Open resolves
 * every symbol now and keeps them local. A move hands the handle over and leaves the source empty.
 * The destructor calls dlclose unless KeepLoaded has taken the handle away first.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <cerrno>
#include <utility>

namespace platform {

DynamicLibrary::~DynamicLibrary()
{
    if (m_handle != nullptr)
        ::dlclose(m_handle);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_error(std::move(other.m_error)),
      m_errno(std::exchange(other.m_errno, 0))
{
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    if (this != &other) {
        // Closes the library this object held before taking over the other object's.
        if (m_handle != nullptr)
            ::dlclose(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_error = std::move(other.m_error);
        m_errno = std::exchange(other.m_errno, 0);
    }
    return *this;
}

DynamicLibrary DynamicLibrary::Open(const std::filesystem::path& path)
{
    DynamicLibrary library;
    // Cleared so that a stale value is not reported as the loader's errno.
    errno = 0;
    library.m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.m_handle == nullptr) {
        library.m_errno = errno;
        // dlerror gives the message of the latest failure; the fallback text covers the case where
        // it returns none.
        const char* const text = ::dlerror();
        library.m_error = text != nullptr ? text : "the library could not be loaded";
    }
    return library;
}

void* DynamicLibrary::Symbol(const char* name) const
{
    return m_handle != nullptr ? ::dlsym(m_handle, name) : nullptr;
}

void* DynamicLibrary::KeepLoaded() noexcept
{
    // Leaves the handle null, so the destructor does not call dlclose.
    return std::exchange(m_handle, nullptr);
}

} // namespace platform
