// The program's one exception type: internal consistency failures, singleton
// misuse, parser errors and the file and folder helpers throw it by value.
#pragma once

#include <string>

class ProgramException {
public:
    explicit ProgramException(std::string text) : m_text(std::move(text)) {}

    // A copy, so the caller may keep it after the exception is gone.
    std::string GetErrorText() const { return m_text; }

private:
    std::string m_text;
};

// "Exception Assertion!\nFile = <module>\nLine = <line>"
[[noreturn]] void ThrowAssertion(const char* module, int line);

// "<class>::<operation>:<reason>", for a singleton used out of turn.
[[noreturn]] void ThrowUsageError(const char* className, const char* operation, const char* reason);

// The log line a catch site writes: "<prefix> ProgramException : System Error = 0x<err>\n<text>".
std::string DescribeProgramException(const char* prefix, const ProgramException& e);
