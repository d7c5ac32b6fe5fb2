// The simulated systems the tests run against: a scenario file of
// tests/data/scenarios by name, or the text of one. Header-only: each test
// program knows its own data folder (QV_TEST_DATA_DIR).
#pragma once

#include "platform/sim/SimScenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace testing_support {

inline const std::filesystem::path kScenarioFolder = std::filesystem::path(QV_TEST_DATA_DIR) / "scenarios";

// The text of a scenario, read as "inline.scn". Null (and the test failed
// with the reason) when it is not a valid scenario.
inline std::unique_ptr<platform::SimBackend> ParseScenario(const std::string& text)
{
    std::string error;
    std::unique_ptr<platform::SimBackend> backend = platform::ParseSimScenario(text, "inline.scn", error);
    EXPECT_NE(backend, nullptr) << error;
    return backend;
}

// A scenario file by its name in tests/data/scenarios, or, for anything
// with a line break, the text of one.
inline std::unique_ptr<platform::SimBackend> LoadScenario(const std::string& nameOrText)
{
    if (nameOrText.find('\n') != std::string::npos)
        return ParseScenario(nameOrText);
    std::string error;
    std::unique_ptr<platform::SimBackend> backend = platform::LoadSimScenario(kScenarioFolder / nameOrText, error);
    EXPECT_NE(backend, nullptr) << error;
    return backend;
}

} // namespace testing_support
