// Simulated systems for the drive benchmarks: `count` of the maker's drives
// (product 2001) behind one USB 3 hub, each with a disk and a mounted volume.
#pragma once

#include "platform/sim/SimScenario.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

// diskSettings go on every disk line ("lock=unlocked").
inline std::unique_ptr<platform::SimBackend> SimDrivesBehindOneHub(int count, const std::string& diskSettings = "")
{
    std::string text = "hub root vid=AB12 pid=0612 usb3\n";
    for (int i = 0; i < count; ++i) {
        char lines[512];
        std::snprintf(lines, sizeof lines,
                      "device d%d vid=F1A0 pid=2001 serial=BENCH%04d parent=root\n"
                      "disk x%d device=d%d serial=QV-B%04d %s\n"
                      "volume v%d disk=x%d path=/media/sim/V%04d\n",
                      i, i, i, i, i, diskSettings.c_str(), i, i, i);
        text += lines;
    }
    std::string error;
    auto backend = platform::ParseSimScenario(text, "bench.scn", error);
    if (!backend)
        throw std::runtime_error(error);
    return backend;
}
