// The present disk interfaces: every disk of the device tree that takes SCSI
// commands, with the path it is opened by and its node in the tree, listed
// once when the object is made and owned by it.
#pragma once

#include "platform/DeviceTree.h"

#include <string>
#include <vector>

struct DeviceInterface {
    std::string devicePath; // what the SCSI transport opens
    std::string devNode;    // the disk's node in the device tree
    std::string instanceId;
};

class DeviceInterfaces {
public:
    // An unreadable tree leaves the list empty.
    explicit DeviceInterfaces(platform::DeviceTree& tree);

    const std::vector<DeviceInterface>& Items() const { return m_items; }
    size_t Count() const { return m_items.size(); }

private:
    std::vector<DeviceInterface> m_items;
};
