// The test program that runs inside the test machine. On the host it only
// prints qemu's device arguments for the machine it expects
// (--qemu-args <image folder>), one per line, and the disk images to make
// (--images: name and size in MiB).
#include "VmMachine.h"
#include "VmSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--qemu-args") == 0) {
        for (const std::string& arg : vm::QemuDeviceArgs(argv[2]))
            std::cout << arg << '\n';
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--images") == 0) {
        for (const vm::VmDisk& disk : vm::VmDisks())
            std::cout << disk.name << ' ' << disk.sizeMiB << '\n';
        return 0;
    }
    if (!vm::InTestMachine()) {
        std::cerr << "vm_guest_tests: runs only inside the test machine (see tests/vm/run-vm.sh)\n";
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
