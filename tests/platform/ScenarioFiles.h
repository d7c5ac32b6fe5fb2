// The scenario files of tests/data/scenarios, loaded for a test.
#pragma once

#include "platform/sim/SimScenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

inline const std::filesystem::path kScenarios = std::filesystem::path(QV_TEST_DATA_DIR) / "scenarios";

// Null (and the test failed with the reason) when the file is not a scenario.
inline std::unique_ptr<platform::SimBackend> Load(const std::string& name)
{
    std::string error;
    std::unique_ptr<platform::SimBackend> backend = platform::LoadSimScenario(kScenarios / name, error);
    EXPECT_NE(backend, nullptr) << error;
    return backend;
}
