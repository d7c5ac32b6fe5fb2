// The slot of a process-wide singleton (the log, the string and font
// managers): created once, found by any thread, deleted at exit. Misuse
// throws the singleton texts "<class>::CreateInstance:<class> already
// called." and "<class>::Instance:CreateInstance must be called first.".
#pragma once

#include "framework/ProgramException.h"

#include <atomic>
#include <memory>
#include <string>

template <typename T> class ProcessSingleton {
public:
    explicit constexpr ProcessSingleton(const char* className) : m_className(className) {}

    // Throws before anything is made when an instance exists.
    void RefuseSecond() const
    {
        if (m_instance.load() != nullptr)
            ThrowUsageError(m_className, "CreateInstance", (std::string(m_className) + " already called.").c_str());
    }
    // Takes the made instance; a second one is deleted and refused.
    void Publish(std::unique_ptr<T> made)
    {
        T* expected = nullptr;
        if (!m_instance.compare_exchange_strong(expected, made.get())) {
            RefuseSecond();
            return;
        }
        made.release();
    }
    T& Instance() const
    {
        T* instance = m_instance.load();
        if (instance == nullptr)
            ThrowUsageError(m_className, "Instance", "CreateInstance must be called first.");
        return *instance;
    }
    bool Exists() const { return m_instance.load() != nullptr; }
    void Delete() { delete m_instance.exchange(nullptr); }

private:
    const char* m_className;
    std::atomic<T*> m_instance{nullptr};
};
