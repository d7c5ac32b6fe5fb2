#include "drives/DeviceInterfaces.h"

DeviceInterfaces::DeviceInterfaces(platform::DeviceTree& tree)
{
    for (platform::DeviceNode& disk : tree.PresentDisks()) {
        // A disk without a path cannot be talked to, so it is no interface.
        if (disk.devicePath.empty())
            continue;
        m_items.push_back(
            DeviceInterface{std::move(disk.devicePath), std::move(disk.handle), std::move(disk.instanceId)});
    }
}
