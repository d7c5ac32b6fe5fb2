// A simulated drive behind its bridge: the SCSI commands the updater and the
// update module send, answered from one SimDriveState under one lock. Over
// 500 lines on purpose: every handler reads and changes the same drive state
// (capacity, modes, encryption, faults, the bridge's flash), and Execute's
// steps and the handlers are easiest to follow side by side; the flash
// protocol itself lives in SimBridgeFlash.cpp.
#include "platform/sim/SimScsiDrive.h"

#include "platform/BigEndian.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {

namespace {

// Opcodes the drive knows.
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kUnmap = 0x42;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kServiceActionIn16 = 0x9E;
// Service action expected in byte 1 of a SERVICE ACTION IN(16) CDB; ReadCapacity16 answers any
// other action as an unknown opcode.
constexpr uint8_t kReadCapacity16Action = 0x10;
constexpr uint8_t kUnitIndexQuery = 0xA0;
constexpr uint8_t kEnclosureUnitQuery = 0xA3;
constexpr uint8_t kEncryptionStatus = 0xC0;
constexpr uint8_t kResetEncryptionKey = 0xC1;

// Must appear in byte 1 of an encryption status CDB and in byte 0 of a key-reset parameter list;
// it is also echoed in byte 0 of the status reply.
constexpr uint8_t kEncryptionSignature = 0x45;

// Sense keys.
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kIllegalRequest = 0x05;

// Pads with spaces and cuts longer text, so vendor "AB" fills 8 bytes as "AB" plus six spaces. b
// must already hold at+width bytes.
void PutText(std::vector<uint8_t>& b, size_t at, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        b[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

bool AllZero(std::span<const uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The page bytes a MODE SELECT may set: what is not changeable must stay.
template <size_t N>
bool ApplyPage(std::array<uint8_t, N>& current, const std::array<uint8_t, N>& changeable,
               std::span<const uint8_t> incoming)
{
    // Rejects an incoming page that is shorter than the drive's page, still has the PS bit 0x80
    // set, or differs in page code or length byte. So a page echoed straight from ModeSense10,
    // which sets PS, fails here.
    if (incoming.size() < N || (incoming[0] & 0x80) != 0 || (incoming[0] & 0x3F) != current[0] ||
        incoming[1] != current[1])
        return false;
    for (size_t i = 2; i < N; ++i) {
        // A byte may differ only in changeable bits. With changeable 0x0F and current 0x10,
        // incoming 0x1F passes, but 0x30 fails because bit 5 changed.
        if (((incoming[i] ^ current[i]) & ~changeable[i]) != 0)
            return false;
    }
    // Copies exactly N bytes; anything after the page in incoming is left for ModeSelect10's loop.
    std::copy_n(incoming.begin(), N, current.begin());
    return true;
}

} // namespace

// The answer a handler builds before Complete maps it onto the caller's buffer. A non-zero osError
// or a hostStatus other than OK means failure before any SCSI status; only with both clear do
// status, sense and data count.
struct SimScsiDrive::Reply {
    int osError = 0;
    uint8_t hostStatus = kHostOk;
    uint8_t status = kScsiStatusGood;
    std::vector<uint8_t> sense;
    std::vector<uint8_t> data;     // data-in
    std::optional<uint32_t> taken; // data-out bytes used, when fewer than sent

    static Reply Good(std::vector<uint8_t> data = {})
    {
        Reply r;
        r.data = std::move(data);
        return r;
    }
    // Fixed-format sense is 18 bytes, with key in byte 2, additional length 10 in byte 7, and ASC
    // and ASCQ in bytes 12 and 13. Descriptor format is the 8-byte header with key, ASC and ASCQ
    // in bytes 1 to 3.
    static Reply Check(uint8_t key, uint8_t asc, uint8_t ascq, bool descriptor = false)
    {
        Reply r;
        r.status = kScsiStatusCheckCondition;
        if (descriptor) {
            r.sense = {0x72, key, asc, ascq, 0, 0, 0, 0};
        } else {
            r.sense.assign(18, 0);
            r.sense[0] = 0x70;
            r.sense[2] = key;
            r.sense[7] = 10;
            r.sense[12] = asc;
            r.sense[13] = ascq;
        }
        return r;
    }
    static Reply InvalidOpcode() { return Check(kIllegalRequest, 0x20, 0x00); }
    static Reply InvalidFieldInCdb() { return Check(kIllegalRequest, 0x24, 0x00); }
    static Reply InvalidFieldInParameters() { return Check(kIllegalRequest, 0x26, 0x00); }
    static Reply ParameterListLength() { return Check(kIllegalRequest, 0x1A, 0x00); }
    static Reply Host(uint8_t hostStatus)
    {
        Reply r;
        r.hostStatus = hostStatus;
        return r;
    }
    static Reply Os(int error)
    {
        Reply r;
        r.osError = error;
        return r;
    }
};

SimScsiDrive::SimScsiDrive(SimDriveState state) : m_state(std::move(state)) {}

// Returns a copy taken under the lock, so the caller sees a consistent snapshot even while
// commands execute.
SimDriveState SimScsiDrive::State() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

// The change runs with the lock held, so it is ordered against every Execute and sees no command
// half done.
void SimScsiDrive::Modify(const std::function<void(SimDriveState&)>& change)
{
    std::lock_guard lock(m_mutex);
    change(m_state);
}

std::vector<SimCommandRecord> SimScsiDrive::Log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void SimScsiDrive::ClearLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

void SimScsiDrive::SetClock(Clock* clock)
{
    std::lock_guard lock(m_mutex);
    m_clock = clock;
}

void SimScsiDrive::SetFlashChunkMs(unsigned milliseconds)
{
    std::lock_guard lock(m_mutex);
    m_flash.SetChunkWriteMs(milliseconds);
}

std::vector<uint8_t> SimScsiDrive::ReceivedImage() const
{
    std::lock_guard lock(m_mutex);
    return m_flash.Received();
}

std::vector<uint8_t> SimScsiDrive::RunningImage() const
{
    std::lock_guard lock(m_mutex);
    return m_flash.Running();
}

// Hands over the pending re-enumeration once: exchange leaves nullopt, so a second call gets
// nothing until the bridge sets another.
std::optional<SimReenumeration> SimScsiDrive::TakeReenumeration()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_state.bridge.reenumeration, std::nullopt);
}

int SimScsiDrive::OpenHandles() const
{
    std::lock_guard lock(m_mutex);
    return m_openHandles;
}

void SimScsiDrive::HandleOpened()
{
    std::lock_guard lock(m_mutex);
    ++m_openHandles;
}

void SimScsiDrive::HandleClosed()
{
    std::lock_guard lock(m_mutex);
    --m_openHandles;
}

ScsiResult SimScsiDrive::Execute(const ScsiRequest& request)
{
    // Validation runs before locking and logging, so a malformed request is never recorded.
    // Everything after runs under one lock, so faults, state and the log see commands in one
    // order.
    if (const int invalid = ValidateScsiRequest(request); invalid != 0)
        return OsErrorResult(invalid);

    std::lock_guard lock(m_mutex);
    // Recorded even for a removed drive, so the log shows every valid command that reached it.
    Record(request);
    // A removed drive answers ENODEV before ChooseFaults runs, so no fault counts commands after
    // removal.
    if (m_state.removed)
        return OsErrorResult(ENODEV);
    const FaultChoice faults = ChooseFaults(request.cdb[0]);
    // A striking fault replaces the whole answer: the handler never runs, so its state changes and
    // readiness countdowns are skipped for that command.
    Reply reply = faults.strike != nullptr ? Strike(*faults.strike) : AnswerWhenReady(request);
    // The first command after a re-enumeration is requested stamps restartedAt, once; without a
    // clock it stays unset.
    if (std::optional<SimReenumeration>& restart = m_state.bridge.reenumeration;
        restart && !restart->restartedAt && m_clock != nullptr)
        restart->restartedAt = m_clock->Now();
    AlterReply(reply, faults.alterReply);
    return Complete(request, reply);
}

void SimScsiDrive::Record(const ScsiRequest& request)
{
    SimCommandRecord record;
    record.cdb.assign(request.cdb.begin(), request.cdb.end());
    record.direction = request.direction;
    record.transferLength = static_cast<uint32_t>(request.data.size());
    if (request.direction == ScsiDirection::ToDevice)
        record.dataOut.assign(request.data.begin(), request.data.end());
    record.timeoutMs = request.timeoutMs;
    m_log.push_back(std::move(record));
}

SimScsiDrive::FaultChoice SimScsiDrive::ChooseFaults(uint8_t opcode)
{
    // Every fault watching this opcode counts the command; of those whose
    // turn it is, the first that fails the command strikes, and every one
    // that alters a reply does.
    FaultChoice choice;
    for (SimFault& fault : m_state.faults) {
        if (fault.opcode && *fault.opcode != opcode)
            continue;
        ++fault.seen;
        // Example: skip=2, times=1 lets the 1st and 2nd matching commands through, fires on the
        // 3rd and passes the 4th on. times=0 fires on every command after the skipped ones.
        if (fault.seen <= fault.skip || (fault.times != 0 && fault.seen > fault.skip + fault.times))
            continue;
        if (fault.kind == SimFaultKind::ShortReply || fault.kind == SimFaultKind::WrongReplyByte)
            choice.alterReply.push_back(&fault);
        else if (choice.strike == nullptr)
            choice.strike = &fault;
    }
    return choice;
}

SimScsiDrive::Reply SimScsiDrive::Strike(const SimFault& fault)
{
    switch (fault.kind) {
    case SimFaultKind::Sense:
        return Reply::Check(fault.senseKey, fault.asc, fault.ascq, fault.descriptorSense);
    case SimFaultKind::Status: {
        Reply reply;
        reply.status = fault.status;
        return reply;
    }
    case SimFaultKind::TimeOut:
        return Reply::Host(kHostTimeOut);
    case SimFaultKind::IoError:
        return Reply::Os(EIO);
    case SimFaultKind::Removal:
        // Removal persists: every later Execute answers ENODEV.
        m_state.removed = true;
        return Reply::Host(kHostNoConnect);
    case SimFaultKind::PowerCut:
        // PowerCut receives the drive state, so the cut can change the drive as well as the flash.
        m_flash.PowerCut(m_state);
        return Reply::Host(kHostNoConnect);
    // ChooseFaults never passes these here, since they go to alterReply; the empty Reply would be
    // a good status with no data.
    case SimFaultKind::ShortReply:
    case SimFaultKind::WrongReplyByte:
        break;
    }
    return {};
}

SimScsiDrive::Reply SimScsiDrive::AnswerWhenReady(const ScsiRequest& request)
{
    // INQUIRY answers even while the medium is not ready, and START STOP UNIT
    // is how the host makes it ready. The bridge's own update commands do not
    // need the disk at all.
    const uint8_t opcode = request.cdb[0];
    const bool flashCommand = m_state.bridge.flashCommands && SimBridgeFlash::IsFlashOpcode(opcode);
    const bool mediumCommand = opcode != kInquiry && opcode != kStartStopUnit && !flashCommand;
    // With no firmware, only INQUIRY and flash commands get through; any other command, START STOP
    // UNIT included, gets NOT READY.
    if (m_state.bridge.noFirmware && opcode != kInquiry && !flashCommand) {
        // Only the boot loader runs: it knows no disk behind it.
        return Reply::Check(kNotReady, 0x3A, 0x00);
    }
    // needsStartUnit is checked first, so a stopped disk does not use up the becoming-ready
    // answers.
    if (mediumCommand && m_state.needsStartUnit)
        return Reply::Check(kNotReady, 0x04, 0x02);
    // Example: a count of 2 makes the next two medium commands answer NOT READY and the third
    // reach Dispatch. INQUIRY, START STOP UNIT and flash commands do not use up the count.
    if (mediumCommand && m_state.notReadyBecomingReady > 0) {
        --m_state.notReadyBecomingReady;
        return Reply::Check(kNotReady, 0x04, 0x01);
    }
    return Dispatch(request);
}

void SimScsiDrive::AlterReply(Reply& reply, const std::vector<const SimFault*>& faults)
{
    // Only a good completion is altered; a failed command keeps its reply.
    if (reply.osError != 0 || reply.hostStatus != kHostOk || reply.status != kScsiStatusGood)
        return;
    // Faults apply in list order: a short reply followed by a byte change past the new end leaves
    // that byte out.
    for (const SimFault* fault : faults) {
        if (fault->kind == SimFaultKind::ShortReply && reply.data.size() > fault->replyBytes)
            reply.data.resize(fault->replyBytes);
        else if (fault->kind == SimFaultKind::WrongReplyByte && fault->byteOffset < reply.data.size())
            reply.data[fault->byteOffset] = fault->byteValue;
    }
}

ScsiResult SimScsiDrive::Complete(const ScsiRequest& request, const Reply& reply)
{
    ScsiCompletion completion;
    completion.osError = reply.osError;
    completion.hostStatus = reply.hostStatus;
    completion.scsiStatus = reply.status;
    completion.sense = reply.sense;
    completion.dataLength = static_cast<uint32_t>(request.data.size());
    // Residual is the part of the caller's buffer not transferred; on an OS or host failure it is
    // the whole buffer.
    if (reply.osError != 0 || reply.hostStatus != kHostOk) {
        completion.residual = static_cast<int32_t>(request.data.size());
    } else if (request.direction == ScsiDirection::FromDevice) {
        // A 36-byte reply into a 96-byte buffer leaves residual 60; a 96-byte reply into 36 bytes
        // is cut, with residual 0.
        const size_t n = std::min(reply.data.size(), request.data.size());
        std::copy_n(reply.data.begin(), n, request.data.begin());
        completion.residual = static_cast<int32_t>(request.data.size() - n);
    } else if (request.direction == ScsiDirection::ToDevice) {
        // Data-out counts every byte as taken unless the handler reported fewer through taken. A
        // non-good status takes none, so residual equals the full length.
        const uint32_t taken = reply.status == kScsiStatusGood
                                   ? std::min(reply.taken.value_or(completion.dataLength), completion.dataLength)
                                   : 0;
        completion.residual = static_cast<int32_t>(completion.dataLength - taken);
    }
    return DecodeScsiCompletion(completion);
}

SimScsiDrive::Reply SimScsiDrive::Dispatch(const ScsiRequest& request)
{
    const std::span<const uint8_t> cdb = request.cdb;
    const uint8_t opcode = cdb[0];

    // The data phase the command calls for; a host that asks for another one
    // gets a phase error from the bridge.
    ScsiDirection expected = ScsiDirection::None;
    switch (opcode) {
    case kInquiry:
    case kReadCapacity10:
    case kServiceActionIn16:
    case kModeSense10:
    case kEncryptionStatus:
    case kEnclosureUnitQuery:
    case kUnitIndexQuery:
        expected = ScsiDirection::FromDevice;
        break;
    case kModeSelect10:
    case kUnmap:
    case kResetEncryptionKey:
        expected = ScsiDirection::ToDevice;
        break;
    default:
        break;
    }
    const bool flashCommand = m_state.bridge.flashCommands && SimBridgeFlash::IsFlashOpcode(opcode);
    if (flashCommand)
        expected = SimBridgeFlash::DirectionOf(opcode);
    // A request with no data phase skips this check. Commands not in the table above expect None,
    // so any data phase sent to them is a host error.
    if (request.direction != ScsiDirection::None && request.direction != expected)
        return Reply::Host(kHostError);
    if (flashCommand) {
        // SimBridgeFlash answers and may change the drive state. busyMs sleeps on the clock while
        // the lock is held, so other commands to this drive wait too.
        SimBridgeFlash::Answer answer = m_flash.Execute(cdb, request.data, m_state);
        if (answer.busyMs != 0 && m_clock != nullptr)
            m_clock->SleepMs(answer.busyMs);
        if (!answer.good)
            return Reply::Check(answer.senseKey, answer.asc, answer.ascq);
        Reply reply = Reply::Good(std::move(answer.data));
        reply.taken = answer.taken;
        return reply;
    }

    const std::span<const uint8_t> data = request.data;
    switch (opcode) {
    case kTestUnitReady:
        return cdb.size() == 6 ? Reply::Good() : Reply::InvalidFieldInCdb();
    case kInquiry:
        return Inquiry(cdb);
    case kReadCapacity10:
        return ReadCapacity10(cdb);
    case kServiceActionIn16:
        return ReadCapacity16(cdb);
    case kModeSense10:
        return ModeSense10(cdb);
    case kModeSelect10:
        return ModeSelect10(cdb, data);
    case kFormatUnit:
        return FormatUnit(cdb);
    case kUnmap:
        return Unmap(cdb, data);
    case kStartStopUnit:
        return StartStopUnit(cdb);
    case kEncryptionStatus:
        return EncryptionStatus(cdb);
    case kResetEncryptionKey:
        return ResetEncryptionKey(cdb, data);
    case kEnclosureUnitQuery:
        return EnclosureUnit(cdb);
    case kUnitIndexQuery:
        return UnitIndex(cdb);
    default:
        // Every opcode not listed, and every flash opcode while flashCommands is off, gets
        // InvalidOpcode.
        return Reply::InvalidOpcode();
    }
}

SimScsiDrive::Reply SimScsiDrive::Inquiry(std::span<const uint8_t> cdb)
{
    // Only the EVPD bit, bit 0 of byte 1, may be set, and the control byte must be zero.
    if (cdb.size() != 6 || (cdb[1] & 0xFE) != 0 || cdb[5] != 0)
        return Reply::InvalidFieldInCdb();
    const bool vitalProductData = (cdb[1] & 0x01) != 0;
    const uint8_t page = cdb[2];
    const uint16_t allocation = LoadBe16(cdb, 3);
    std::vector<uint8_t> reply;
    if (!vitalProductData) {
        if (page != 0)
            return Reply::InvalidFieldInCdb();
        // Built at least 36 bytes so the text fields at 8 to 35 fit, then cut to
        // standardInquiryLength. For example, 24 cuts the product text and drops the revision,
        // while 96 adds zero padding.
        reply.assign(std::max<size_t>(m_state.standardInquiryLength, 36), 0);
        reply[2] = 0x06;
        reply[3] = 0x02;
        reply[4] = static_cast<uint8_t>(std::min<size_t>(reply.size() - 5, 0xFF));
        PutText(reply, 8, m_state.vendor, 8);
        PutText(reply, 16, m_state.product, 16);
        PutText(reply, 32, m_state.revision, 4);
        reply.resize(m_state.standardInquiryLength);
    } else if (page == 0x00) {
        // Supported pages: 0x00 and 0x80 always, 0xB2 only with unmap support. Byte 3 counts the
        // codes after the 4-byte header.
        reply = {0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
        if (m_state.supportsUnmap)
            reply.push_back(0xB2);
        reply[3] = static_cast<uint8_t>(reply.size() - 4);
    } else if (page == 0x80) {
        // Capped at 255 because byte 3 holds the length in one byte.
        const size_t length = std::min<size_t>(m_state.serialNumber.size(), 0xFF);
        reply.assign(4 + length, 0);
        reply[1] = 0x80;
        reply[3] = static_cast<uint8_t>(length);
        std::copy_n(m_state.serialNumber.begin(), length, reply.begin() + 4);
    } else if (page == 0xB2 && m_state.supportsUnmap) {
        reply = {0x00, 0xB2, 0x00, 0x04, 0x00, 0x82, m_state.provisioningType, 0x00};
    } else {
        return Reply::InvalidFieldInCdb();
    }
    // Cut to the allocation length; allocation 0 returns no data with good status.
    if (reply.size() > allocation)
        reply.resize(allocation);
    return Reply::Good(std::move(reply));
}

SimScsiDrive::Reply SimScsiDrive::ReadCapacity10(std::span<const uint8_t> cdb)
{
    if (cdb.size() != 10 || !AllZero(cdb.subspan(1)))
        return Reply::InvalidFieldInCdb();
    std::vector<uint8_t> reply(8, 0);
    // Reports the last block address, not the count; an empty disk reports 0.
    const uint64_t lastBlock = m_state.blockCount == 0 ? 0 : m_state.blockCount - 1;
    // A last address that does not fit in 32 bits is reported as 0xFFFFFFFF.
    StoreBe(reply, 0, std::min<uint64_t>(lastBlock, 0xFFFFFFFF), 4);
    StoreBe(reply, 4, m_state.blockSize, 4);
    return Reply::Good(std::move(reply));
}

SimScsiDrive::Reply SimScsiDrive::ReadCapacity16(std::span<const uint8_t> cdb)
{
    if (cdb.size() != 16 || cdb[1] != kReadCapacity16Action)
        return Reply::InvalidOpcode();
    if (!AllZero(cdb.subspan(2, 8)) || cdb[14] != 0 || cdb[15] != 0)
        return Reply::InvalidFieldInCdb();
    std::vector<uint8_t> reply(32, 0);
    StoreBe(reply, 0, m_state.blockCount == 0 ? 0 : m_state.blockCount - 1, 8);
    StoreBe(reply, 8, m_state.blockSize, 4);
    // Set only with supportsUnmap, matching whether Inquiry lists page 0xB2.
    if (m_state.supportsUnmap)
        reply[14] = 0x80;
    const uint32_t allocation = LoadBe32(cdb, 10);
    if (reply.size() > allocation)
        reply.resize(allocation);
    return Reply::Good(std::move(reply));
}

SimScsiDrive::Reply SimScsiDrive::ModeSense10(std::span<const uint8_t> cdb)
{
    // In byte 1 only DBD 0x08 and LLBAA 0x10 may be set.
    if (cdb.size() != 10 || (cdb[1] & ~0x18) != 0 || cdb[3] != 0 || !AllZero(cdb.subspan(4, 3)) || cdb[9] != 0)
        return Reply::InvalidFieldInCdb();
    const bool noDescriptors = (cdb[1] & 0x08) != 0;
    const bool longAllowed = (cdb[1] & 0x10) != 0;
    const uint8_t pageControl = cdb[2] >> 6;
    const uint8_t page = cdb[2] & 0x3F;
    const uint16_t allocation = LoadBe16(cdb, 7);
    // Page control 1 returns the changeable masks and 3 is refused; 2 is answered like 0, with
    // current values.
    if (pageControl == 3)
        return Reply::Check(kIllegalRequest, 0x39, 0x00); // saving parameters not supported

    const SimModePages& pages = m_state.modePages;
    // The drive reports its pages as savable (PS set); a host must clear
    // that bit before it sends a page back.
    auto appendPage = [&](std::vector<uint8_t>& reply, auto current, const auto& changeable) {
        if (pageControl == 1)
            current = changeable;
        current[0] = static_cast<uint8_t>(current[0] | 0x80);
        reply.insert(reply.end(), current.begin(), current.end());
    };

    std::vector<uint8_t> reply(8, 0);
    const SimBlockDescriptor descriptor = noDescriptors ? SimBlockDescriptor::None : pages.blockDescriptor;
    // A size set by MODE SELECT but not yet applied by FORMAT UNIT shows here, while READ CAPACITY
    // still reports the old size.
    const uint32_t shownBlockSize = m_state.pendingBlockSize != 0 ? m_state.pendingBlockSize : m_state.blockSize;
    // The 16-byte descriptor needs both the drive to use the long form and the host to allow it.
    // Otherwise a long-form drive falls back to the 8-byte form.
    if (descriptor == SimBlockDescriptor::Long && longAllowed) {
        reply[4] = 0x01;
        reply[7] = 16;
        std::vector<uint8_t> block(16, 0);
        StoreBe(block, 0, m_state.blockCount, 8);
        StoreBe(block, 12, shownBlockSize, 4);
        reply.insert(reply.end(), block.begin(), block.end());
    } else if (descriptor != SimBlockDescriptor::None) {
        reply[7] = 8;
        std::vector<uint8_t> block(8, 0);
        // Short form: block count capped to 32 bits in bytes 0 to 3, and block size in the three
        // bytes 5 to 7 (4096 gives 00 10 00).
        StoreBe(block, 0, std::min<uint64_t>(m_state.blockCount, 0xFFFFFFFF), 4);
        StoreBe(block, 5, shownBlockSize, 3);
        reply.insert(reply.end(), block.begin(), block.end());
    }
    if (page == 0x20 || page == 0x3F)
        appendPage(reply, pages.page20, pages.page20Changeable);
    if (page == 0x21 || page == 0x3F)
        appendPage(reply, pages.page21, pages.page21Changeable);
    // Only pages 0x20 and 0x21 are known, alone or both through 0x3F.
    if (page != 0x20 && page != 0x21 && page != 0x3F)
        return Reply::InvalidFieldInCdb();
    // The mode data length excludes its own two bytes. It is set before the allocation cut, so a
    // cut reply still reports the whole length.
    StoreBe(reply, 0, reply.size() - 2, 2);
    if (reply.size() > allocation)
        reply.resize(allocation);
    return Reply::Good(std::move(reply));
}

SimScsiDrive::Reply SimScsiDrive::ModeSelect10(std::span<const uint8_t> cdb, std::span<const uint8_t> data)
{
    // Byte 1 may hold only 0x10 and 0x01, and 0x10 must be set.
    if (cdb.size() != 10 || (cdb[1] & ~0x11) != 0 || (cdb[1] & 0x10) == 0 || !AllZero(cdb.subspan(2, 5)) || cdb[9] != 0)
        return Reply::InvalidFieldInCdb();
    const uint16_t length = LoadBe16(cdb, 7);
    if (data.size() < length)
        return Reply::ParameterListLength();
    // A transfer longer than the parameter list is accepted unless the drive rejects padding; only
    // the first length bytes are parsed.
    if (data.size() > length && m_state.rejectsPaddedTransfers)
        return Reply::ParameterListLength();
    const std::span<const uint8_t> list = data.first(length);
    // The header's first six bytes must be zero; bytes 6 and 7 give the block descriptor length.
    if (list.size() < 8 || !AllZero(list.first(6)))
        return Reply::InvalidFieldInParameters();

    // Changes go into a copy that is committed only at the end, so a bad page later in the list
    // leaves the drive as it was.
    SimDriveState next = m_state;
    size_t at = 8;
    const uint16_t descriptorLength = LoadBe16(list, 6);
    if (descriptorLength != 0) {
        if (descriptorLength != 8 || m_state.modePages.blockDescriptor == SimBlockDescriptor::None || list.size() < 16)
            return Reply::InvalidFieldInParameters();
        // The descriptor's last three bytes hold the block size, which must be 512 or 4096.
        // Choosing the current size clears any pending change.
        const uint32_t size = LoadBe32(list, 12) & 0xFFFFFF;
        if (size != 512 && size != 4096)
            return Reply::InvalidFieldInParameters();
        next.pendingBlockSize = size == m_state.blockSize ? 0 : size;
        at = 16;
    }
    while (at < list.size()) {
        const std::span<const uint8_t> page = list.subspan(at);
        bool applied = false;
        if ((page[0] & 0x3F) == 0x20)
            applied = ApplyPage(next.modePages.page20, next.modePages.page20Changeable, page);
        else if ((page[0] & 0x3F) == 0x21)
            applied = ApplyPage(next.modePages.page21, next.modePages.page21Changeable, page);
        if (!applied || page.size() < 2)
            return Reply::InvalidFieldInParameters();
        // Steps over the page's length byte plus its 2-byte header; pages follow back to back.
        at += 2u + page[1];
    }
    ++next.modeSelects;
    m_state = std::move(next);
    Reply reply = Reply::Good();
    // taken is the list length, so padded bytes show up as residual.
    reply.taken = length;
    return reply;
}

SimScsiDrive::Reply SimScsiDrive::FormatUnit(std::span<const uint8_t> cdb)
{
    if (cdb.size() != 6 || !AllZero(cdb.subspan(1)))
        return Reply::InvalidFieldInCdb();
    // A pending size takes effect with the byte capacity kept: 1,000,000 blocks of 512 become
    // 125,000 blocks of 4096.
    if (m_state.pendingBlockSize != 0) {
        const uint64_t bytes = m_state.blockCount * m_state.blockSize;
        m_state.blockSize = m_state.pendingBlockSize;
        m_state.blockCount = bytes / m_state.blockSize;
        m_state.pendingBlockSize = 0;
    }
    // The medium is scrambled whether or not the size changed.
    m_state.medium.Scramble();
    ++m_state.formats;
    return Reply::Good();
}

SimScsiDrive::Reply SimScsiDrive::Unmap(std::span<const uint8_t> cdb, std::span<const uint8_t> data)
{
    if (!m_state.supportsUnmap)
        return Reply::InvalidOpcode();
    if (cdb.size() != 10 || (cdb[1] & ~0x01) != 0 || !AllZero(cdb.subspan(2, 4)) || cdb[9] != 0)
        return Reply::InvalidFieldInCdb();
    const uint16_t length = LoadBe16(cdb, 7);
    if (data.size() < length || length < 8)
        return Reply::ParameterListLength();
    const std::span<const uint8_t> list = data.first(length);
    const uint16_t descriptorBytes = LoadBe16(list, 2);
    // Bytes 0 and 1 give the list length minus 2, and bytes 2 and 3 the descriptor bytes, a
    // multiple of 16 that must fit after the 8-byte header. One descriptor means length 24, 22 and
    // 16.
    if (LoadBe16(list, 0) != length - 2 || descriptorBytes % 16 != 0 || 8u + descriptorBytes > length)
        return Reply::InvalidFieldInParameters();
    // Every range is checked before any is recorded, so a bad descriptor leaves unmapped
    // unchanged.
    std::vector<std::pair<uint64_t, uint32_t>> ranges;
    for (size_t at = 8; at < 8u + descriptorBytes; at += 16) {
        const uint64_t first = LoadBe64(list, at);
        const uint32_t count = LoadBe32(list, at + 8);
        // Tested as first > blockCount and count > blockCount - first, so the check cannot
        // overflow; a range ending exactly at blockCount is allowed.
        if (first > m_state.blockCount || count > m_state.blockCount - first)
            return Reply::Check(kIllegalRequest, 0x21, 0x00); // block address out of range
        ranges.emplace_back(first, count);
    }
    m_state.unmapped.insert(m_state.unmapped.end(), ranges.begin(), ranges.end());
    Reply reply = Reply::Good();
    reply.taken = length;
    return reply;
}

SimScsiDrive::Reply SimScsiDrive::StartStopUnit(std::span<const uint8_t> cdb)
{
    if (cdb.size() != 6 || (cdb[1] & ~0x01) != 0 || cdb[2] != 0 || cdb[3] != 0 || cdb[5] != 0)
        return Reply::InvalidFieldInCdb();
    ++m_state.startStopUnits;
    // START clear stops the disk: it then wants a START UNIT before the
    // next command that needs the medium.
    m_state.needsStartUnit = (cdb[4] & 0x01) == 0;
    return Reply::Good();
}

SimScsiDrive::Reply SimScsiDrive::EncryptionStatus(std::span<const uint8_t> cdb)
{
    SimEncryption& crypt = m_state.encryption;
    if (!crypt.supported)
        return Reply::InvalidOpcode();
    if (cdb.size() != 10 || cdb[1] != kEncryptionSignature || !AllZero(cdb.subspan(2, 5)) || cdb[9] != 0)
        return Reply::InvalidFieldInCdb();
    std::vector<uint8_t> reply(48, 0);
    reply[0] = kEncryptionSignature;
    reply[3] = SimSecurityStateByte(crypt.lockState);
    reply[4] = crypt.currentCipher;
    std::copy(crypt.keyResetValue.begin(), crypt.keyResetValue.end(), reply.begin() + 8);
    // Byte 15 counts every cipher code, capped at 255, but only the first 32 fit in bytes 16 to
    // 47.
    reply[15] = static_cast<uint8_t>(std::min<size_t>(crypt.cipherCodes.size(), 0xFF));
    std::copy_n(crypt.cipherCodes.begin(), std::min<size_t>(crypt.cipherCodes.size(), 32), reply.begin() + 16);
    // A sanitize shows the old state for the reads it was given, then ends.
    if (crypt.sanitizeReadsLeft > 0 && --crypt.sanitizeReadsLeft == 0)
        crypt.lockState = SimLockState::NoLock;
    // Both countdowns tick after the reply is built, so the read that reaches zero still shows the
    // old state. Unlocking applies only to a drive still Locked.
    if (crypt.unlockAfterReads > 0 && --crypt.unlockAfterReads == 0 && crypt.lockState == SimLockState::Locked)
        crypt.lockState = SimLockState::Unlocked;
    // Allocation length comes from bytes 7 and 8.
    const uint16_t allocation = LoadBe16(cdb, 7);
    if (reply.size() > allocation)
        reply.resize(allocation);
    return Reply::Good(std::move(reply));
}

SimScsiDrive::Reply SimScsiDrive::ResetEncryptionKey(std::span<const uint8_t> cdb, std::span<const uint8_t> data)
{
    SimEncryption& crypt = m_state.encryption;
    if (!crypt.supported)
        return Reply::InvalidOpcode();
    if (cdb.size() != 10 || cdb[1] != 0xE3 || cdb[6] != 0 || cdb[9] != 0)
        return Reply::InvalidFieldInCdb();
    // A stale key-reset value means the host did not read the status first.
    if (!std::equal(crypt.keyResetValue.begin(), crypt.keyResetValue.end(), cdb.begin() + 2))
        return Reply::InvalidFieldInCdb();
    const uint16_t length = LoadBe16(cdb, 7);
    if (data.size() < length || length < 8)
        return Reply::ParameterListLength();
    const std::span<const uint8_t> list = data.first(length);
    const uint16_t keyBits = LoadBe16(list, 6);
    const bool keySupplied = (list[3] & 0x01) != 0;
    // The list is the 8-byte header plus the key: a 128-bit key gives length 24, 256 gives 40, and
    // no key gives 8 with byte 3 bit 0 clear.
    if (list[0] != kEncryptionSignature || (list[3] & 0xFE) != 0 ||
        (keyBits != 0 && keyBits != 128 && keyBits != 256) || keySupplied != (keyBits != 0) ||
        length != 8u + keyBits / 8u)
        return Reply::InvalidFieldInParameters();

    ++crypt.keyResets;
    // The bytes after the header, empty when no key is supplied.
    crypt.lastKey.assign(list.begin() + 8, list.end());
    crypt.currentCipher = list[4];
    // Without the old key, everything on the medium reads as noise.
    m_state.medium.Scramble();
    // The next reset must quote the new value.
    for (size_t i = crypt.keyResetValue.size(); i-- > 0;) {
        if (++crypt.keyResetValue[i] != 0)
            break;
    }
    // The reset count, key, cipher, medium and reset value have already changed. The lock state is
    // left for EncryptionStatus to clear after sanitizeStatusReads status reads.
    if (crypt.sanitizeStatusReads > 0) {
        crypt.sanitizeReadsLeft = crypt.sanitizeStatusReads;
        return Reply::Check(kNotReady, 0x04, 0x1B);
    }
    crypt.lockState = SimLockState::NoLock;
    Reply reply = Reply::Good();
    reply.taken = length;
    return reply;
}

SimScsiDrive::Reply SimScsiDrive::EnclosureUnit(std::span<const uint8_t> cdb)
{
    if (!m_state.supportsUnitQueries)
        return Reply::InvalidOpcode();
    if (cdb.size() != 12 || cdb[1] != 0x1F || !AllZero(cdb.subspan(2, 6)) || cdb[10] != 0 || cdb[11] != 0)
        return Reply::InvalidFieldInCdb();
    // 88 bytes, with the unit count in byte 7, cut to the allocation in bytes 8 and 9.
    std::vector<uint8_t> reply(88, 0);
    reply[0] = 0x31;
    reply[5] = 2;
    reply[6] = 1;
    reply[7] = m_state.enclosureUnitCount;
    const uint16_t allocation = LoadBe16(cdb, 8);
    if (reply.size() > allocation)
        reply.resize(allocation);
    return Reply::Good(std::move(reply));
}

SimScsiDrive::Reply SimScsiDrive::UnitIndex(std::span<const uint8_t> cdb)
{
    if (!m_state.supportsUnitQueries)
        return Reply::InvalidOpcode();
    if (cdb.size() != 12 || cdb[1] != 0x00 || cdb[2] != 0xF8 || !AllZero(cdb.subspan(3, 5)) || cdb[10] != 0 ||
        cdb[11] != 0)
        return Reply::InvalidFieldInCdb();
    // 16 bytes, with unitIndex in byte 4, cut to the allocation in bytes 8 and 9.
    std::vector<uint8_t> reply(16, 0);
    reply[0] = 0x21;
    reply[3] = 0x0C;
    reply[4] = m_state.unitIndex;
    const uint16_t allocation = LoadBe16(cdb, 8);
    if (reply.size() > allocation)
        reply.resize(allocation);
    return Reply::Good(std::move(reply));
}

} // namespace platform
