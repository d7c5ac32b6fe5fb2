/*
 * Turns a flat list of udev records into the device tree's nodes without touching the system.
 * BuildDeviceNodes drops records of kinds the tree does not use. TreeBuilder then sorts the rest
 * by syspath and links each record to its nearest recorded ancestor by path prefix. It walks them
 * in that order, making nodes for USB devices, for interfaces of composite devices and for SCSI
 * units behind a usb-storage or uas interface. sg and block records make no nodes; they only
 * supply the storage nodes' device paths and block device numbers. Per-device facts are parsed
 * once and cached, since devices, interfaces and storage units all ask for them.
 */
#include "platform/linux/UdevSnapshot.h"

#include "platform/DeviceInstanceIds.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace platform {

namespace {

constexpr const char* kUsbStorageDriver = "usb-storage";
constexpr const char* kUasDriver = "uas";
constexpr const char* kHubClass = "09";

// Strips spaces, tabs and newlines from both ends, so " 09\n" gives "09"; text made only of those
// gives an empty string.
std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\n");
    return text.substr(first, last - first + 1);
}

// A missing attribute reads as empty, so callers cannot tell it from one that is present but
// empty.
std::string Attr(const UdevRecord& record, const char* name)
{
    const auto it = record.attrs.find(name);
    return it == record.attrs.end() ? std::string() : it->second;
}

// Blank text gives 0, as does text strtoul cannot parse; a leading number followed by other
// characters gives just the number.
unsigned long Number(const std::string& text, int base)
{
    const std::string trimmed = Trimmed(text);
    return trimmed.empty() ? 0 : std::strtoul(trimmed.c_str(), nullptr, base);
}

// The port a device sits on: the last number of its kernel name ("2-1.3" is
// port 3 of the hub at "2-1").
std::string PortOf(const std::string& sysname)
{
    // A name with no '.' or '-' comes back whole, so "usb2" stays "usb2".
    const size_t at = sysname.find_last_of(".-");
    return at == std::string::npos ? sysname : sysname.substr(at + 1);
}

// The service name the tables use for a bound driver.
std::string ServiceOfDriver(const std::string& driver)
{
    if (driver == kUsbStorageDriver)
        return "USBSTOR";
    if (driver == kUasDriver)
        return "UASPStor";
    if (driver == "hub")
        return "USBHUB";
    // Any other driver name, including the empty name of an unbound interface, is used as the
    // service as it stands.
    return driver;
}

// What the builder needs of one USB device, parsed once by Facts; the ids start at 0.
struct UsbDeviceFacts {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string instancePart;
    bool hub = false;
    bool composite = false;
};

// All indexes here are positions in the sorted m_records, so the sort must come before m_index,
// m_parent and m_children are filled.
class TreeBuilder {
public:
    explicit TreeBuilder(std::vector<UdevRecord> records) : m_records(std::move(records))
    {
        // A path sorts before every path it prefixes, so each ancestor lands before its
        // descendants and Build emits parents before children.
        std::sort(m_records.begin(), m_records.end(),
                  [](const UdevRecord& a, const UdevRecord& b) { return a.syspath < b.syspath; });
        // For a duplicate syspath, emplace keeps the first index and does not overwrite it.
        for (size_t i = 0; i < m_records.size(); ++i)
            m_index.emplace(m_records[i].syspath, i);
        m_parent.assign(m_records.size(), kNone);
        m_children.assign(m_records.size(), {});
        for (size_t i = 0; i < m_records.size(); ++i) {
            // Parents are found by path alone, so a record's parent is the nearest record kept,
            // even when records filtered out earlier (hosts, targets) lie between them.
            m_parent[i] = NearestAncestor(m_records[i].syspath);
            if (m_parent[i] != kNone)
                m_children[m_parent[i]].push_back(i);
        }
    }

    std::vector<DeviceNode> Build()
    {
        std::vector<DeviceNode> nodes;
        for (size_t i = 0; i < m_records.size(); ++i) {
            const UdevRecord& record = m_records[i];
            // Records of other kinds (sg, block) make no node of their own; AddStorageNode reads
            // them as children of a SCSI unit.
            if (record.subsystem == "usb" && record.devtype == "usb_device")
                nodes.push_back(UsbDeviceNode(i));
            else if (record.subsystem == "usb" && record.devtype == "usb_interface")
                AddInterfaceNode(i, nodes);
            else if (record.subsystem == "scsi" && record.devtype == "scsi_device")
                AddStorageNode(i, nodes);
        }
        return nodes;
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // Cuts one path component at a time and returns the first prefix that is a record:
    // "/devices/x/2-1/2-1.3" tries "/devices/x/2-1", then "/devices/x". It stops before the empty
    // prefix left by the leading slash, and a path without a slash gives kNone.
    size_t NearestAncestor(const std::string& syspath) const
    {
        std::string path = syspath;
        for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/')) {
            path.resize(slash);
            if (const auto it = m_index.find(path); it != m_index.end())
                return it->second;
        }
        return kNone;
    }

    // Starts from i's parent, so i itself is never returned; for a USB device the result is the
    // USB device above it, which is its hub.
    size_t AncestorOfType(size_t i, const char* subsystem, const char* devtype) const
    {
        for (size_t at = m_parent[i]; at != kNone; at = m_parent[at]) {
            if (m_records[at].subsystem == subsystem && m_records[at].devtype == devtype)
                return at;
        }
        return kNone;
    }

    // Returns a reference into m_facts; unordered_map keeps references to elements valid across
    // later insertions, so a caller may hold one while Facts runs for other devices.
    const UsbDeviceFacts& Facts(size_t device)
    {
        if (const auto it = m_facts.find(device); it != m_facts.end())
            return it->second;
        const UdevRecord& record = m_records[device];
        UsbDeviceFacts facts;
        (void)ParseHexId(Trimmed(Attr(record, "idVendor")), facts.vendorId);
        (void)ParseHexId(Trimmed(Attr(record, "idProduct")), facts.productId);
        // Only the device class makes a hub. Composite needs more than one interface and never
        // applies to a hub, so class "00" with bNumInterfaces "2" is composite, and with "1" it is
        // not.
        facts.hub = Trimmed(Attr(record, "bDeviceClass")) == kHubClass;
        facts.composite = !facts.hub && Number(Attr(record, "bNumInterfaces"), 10) > 1;
        const size_t hub = AncestorOfType(device, "usb", "usb_device");
        // The location is the hub's syspath, or empty for a device with no USB device above it.
        const std::string location = hub == kNone ? std::string() : m_records[hub].syspath;
        facts.instancePart = UsbInstancePart(Attr(record, "serial"), location, PortOf(record.sysname));
        return m_facts.emplace(device, facts).first->second;
    }

    DeviceNode UsbDeviceNode(size_t i)
    {
        const UdevRecord& record = m_records[i];
        const UsbDeviceFacts& facts = Facts(i);
        const size_t hub = AncestorOfType(i, "usb", "usb_device");
        DeviceNode node;
        node.handle = record.syspath;
        node.parentHandle = hub == kNone ? std::string() : m_records[hub].syspath;
        node.properties = record.attrs;
        node.properties["sysname"] = record.sysname;
        // Base-10 parsing stops at the dot, so a version of "3.00" gives 3 and picks USBHUB3.
        const unsigned usbMajor = static_cast<unsigned>(Number(Attr(record, "version"), 10));
        if (facts.hub) {
            node.kind = DeviceNodeKind::UsbHub;
            node.service = usbMajor >= 3 ? "USBHUB3" : "USBHUB";
        } else if (facts.composite) {
            node.service = "usbccgp";
        } else {
            // A single-function device takes its service from the first interface child found;
            // with none, the service keeps DeviceNode's default.
            for (const size_t child : m_children[i]) {
                if (m_records[child].devtype == "usb_interface") {
                    node.service = ServiceOfDriver(m_records[child].driver);
                    break;
                }
            }
        }
        // Root hubs are recognised by a kernel name starting with "usb"; this replaces the kind
        // and instance id chosen above but keeps the service.
        if (record.sysname.rfind("usb", 0) == 0) {
            // Root hubs have no serial worth the name (it is the controller's
            // PCI address), so they are named by where they are.
            node.kind = DeviceNodeKind::UsbHub;
            node.instanceId = RootHubInstanceId(usbMajor, SynthesizedInstancePart(record.syspath, "0"));
        } else {
            node.instanceId = UsbDeviceInstanceId(facts.vendorId, facts.productId, facts.instancePart);
        }
        return node;
    }

    // Interfaces become nodes only under a composite device; a single-function device's interface
    // shows only as the device's service.
    void AddInterfaceNode(size_t i, std::vector<DeviceNode>& nodes)
    {
        const size_t device = m_parent[i];
        if (device == kNone || m_records[device].devtype != "usb_device" || !Facts(device).composite)
            return;
        const UdevRecord& record = m_records[i];
        const UsbDeviceFacts& facts = Facts(device);
        // bInterfaceNumber is read in base 16, so "0a" gives 10 and the suffix "000A".
        const auto number = static_cast<unsigned>(Number(Attr(record, "bInterfaceNumber"), 16));
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%04X", number);
        DeviceNode node;
        node.handle = record.syspath;
        node.parentHandle = m_records[device].syspath;
        node.kind = DeviceNodeKind::UsbInterface;
        node.instanceId = UsbInterfaceInstanceId(facts.vendorId, facts.productId, number,
                                                 SynthesizedInstancePart(m_records[device].syspath, suffix));
        node.service = ServiceOfDriver(record.driver);
        node.properties = record.attrs;
        node.properties["sysname"] = record.sysname;
        nodes.push_back(std::move(node));
    }

    // Keeps a SCSI unit only when the nearest USB interface above it is bound to usb-storage or
    // uas and a USB device sits above that interface; other peripheral types are dropped.
    void AddStorageNode(size_t i, std::vector<DeviceNode>& nodes)
    {
        const UdevRecord& record = m_records[i];
        const size_t bridgeInterface = AncestorOfType(i, "usb", "usb_interface");
        if (bridgeInterface == kNone)
            return;
        const std::string& bridgeDriver = m_records[bridgeInterface].driver;
        if (bridgeDriver != kUsbStorageDriver && bridgeDriver != kUasDriver)
            return;
        const size_t device = AncestorOfType(bridgeInterface, "usb", "usb_device");
        if (device == kNone)
            return;
        const unsigned long type = Number(Attr(record, "type"), 10);
        StorageUnitType unitType;
        if (type == 0 || type == 14) // direct access, or simplified direct access (RBC)
            unitType = StorageUnitType::Disk;
        else if (type == 5)
            unitType = StorageUnitType::CdRom;
        else
            return;
        const UsbDeviceFacts& facts = Facts(device);
        // The LUN is the last field of the SCSI name, so "6:0:0:1" gives 1; a name without a colon
        // gives 0.
        const size_t colon = record.sysname.rfind(':');
        const auto lun =
            static_cast<unsigned>(colon == std::string::npos ? 0 : Number(record.sysname.substr(colon + 1), 10));

        DeviceNode node;
        node.handle = record.syspath;
        // Under a composite device the unit hangs from its interface, which gets a node only then;
        // otherwise it hangs from the device.
        node.parentHandle = facts.composite ? m_records[bridgeInterface].syspath : m_records[device].syspath;
        node.kind = unitType == StorageUnitType::Disk ? DeviceNodeKind::Disk : DeviceNodeKind::CdRom;
        node.service = unitType == StorageUnitType::Disk ? "disk" : "cdrom";
        // The enumerator follows the bridge driver: uas gives Scsi, usb-storage gives UsbStor.
        node.instanceId = StorageInstanceId(
            bridgeDriver == kUasDriver ? StorageEnumerator::Scsi : StorageEnumerator::UsbStor, unitType,
            Attr(record, "vendor"), Attr(record, "model"), Attr(record, "rev"), facts.instancePart, lun);
        node.properties = record.attrs;
        node.properties["sysname"] = record.sysname;

        std::string blockNode;
        // The first sg child sets devicePath, and the first whole-disk block child sets the
        // fallback path. Every disk child and each of its partitions adds its "dev" value to
        // blockDevices.
        for (const size_t child : m_children[i]) {
            const UdevRecord& c = m_records[child];
            if (c.subsystem == "scsi_generic" && node.devicePath.empty())
                node.devicePath = c.devnode.empty() ? "/dev/" + c.sysname : c.devnode;
            if (c.subsystem == "block" && c.devtype == "disk") {
                if (blockNode.empty())
                    blockNode = c.devnode.empty() ? "/dev/" + c.sysname : c.devnode;
                node.blockDevices.push_back(Trimmed(Attr(c, "dev")));
                for (const size_t part : m_children[child]) {
                    if (m_records[part].subsystem == "block" && m_records[part].devtype == "partition")
                        node.blockDevices.push_back(Trimmed(Attr(m_records[part], "dev")));
                }
            }
        }
        // Without the sg driver the block node still takes pass-through
        // commands, though vendor commands then need CAP_SYS_RAWIO.
        if (node.devicePath.empty())
            node.devicePath = blockNode;
        nodes.push_back(std::move(node));
    }

    std::vector<UdevRecord> m_records;
    std::unordered_map<std::string, size_t> m_index;
    std::vector<size_t> m_parent;
    std::vector<std::vector<size_t>> m_children;
    std::unordered_map<size_t, UsbDeviceFacts> m_facts;
};

} // namespace

// Block records pass whatever their devtype, so disks and partitions both survive
// BuildDeviceNodes' filter.
bool IsTreeRecord(const UdevRecord& record)
{
    return (record.subsystem == "usb" && (record.devtype == "usb_device" || record.devtype == "usb_interface")) ||
           (record.subsystem == "scsi" && record.devtype == "scsi_device") || record.subsystem == "scsi_generic" ||
           record.subsystem == "block";
}

// Returns references to function-local statics that live for the whole program; unknown pairs
// share the empty list, and every block devtype gets the same list.
const std::vector<std::string>& UdevAttributesFor(const std::string& subsystem, const std::string& devtype)
{
    static const std::vector<std::string> usbDevice = {"idVendor",       "idProduct", "serial",  "bDeviceClass",
                                                       "bNumInterfaces", "version",   "speed",   "manufacturer",
                                                       "product",        "busnum",    "devpath", "authorized"};
    static const std::vector<std::string> usbInterface = {"bInterfaceNumber", "bInterfaceClass", "authorized"};
    static const std::vector<std::string> scsiDevice = {"vendor", "model", "rev", "type"};
    static const std::vector<std::string> block = {"dev", "partition", "removable", "size"};
    static const std::vector<std::string> sg = {"dev"};
    static const std::vector<std::string> none;
    if (subsystem == "usb")
        return devtype == "usb_device" ? usbDevice : devtype == "usb_interface" ? usbInterface : none;
    if (subsystem == "scsi")
        return devtype == "scsi_device" ? scsiDevice : none;
    if (subsystem == "block")
        return block;
    if (subsystem == "scsi_generic")
        return sg;
    return none;
}

std::vector<DeviceNode> BuildDeviceNodes(std::vector<UdevRecord> records)
{
    // Controllers, SCSI hosts and targets only sit between the nodes.
    std::erase_if(records, [](const UdevRecord& record) { return !IsTreeRecord(record); });
    // The builder lives only for this call, so its fact cache starts empty each time.
    return TreeBuilder(std::move(records)).Build();
}

} // namespace platform
