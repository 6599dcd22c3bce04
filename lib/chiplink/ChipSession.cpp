/*
 * Sends instructions to one serial flash through devlink and uses its status register to make sure
 * that a write was taken and has ended. Open copies the registration and the command bytes into
 * the session, so a later change of the context's table does not reach it. writeInstruction shows
 * the needed order: enableWrite waits for a busy chip and sets the latch, send passes the
 * instruction, and finishWrite waits again and checks the latch. A serial flash ignores a write
 * sent while it is busy or without the latch.
 */
#include "ChipSession.h"

#include <algorithm>

#include "kova/lib/WireProtocol.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/platform/Delay.h"

namespace kova::chiplink {

namespace {

// The record's Timeout when it has none.
constexpr uint32_t kDefaultTimeoutSeconds = 480;
// Write enable is taken at once by a chip that is not busy; a few tries cover a
// latch that a slow status write still holds.
constexpr int kWriteEnableTries = 3;
// Busy polls start at once and slow down to this interval.
constexpr std::chrono::microseconds kLongestPollInterval{20'000};

}  // namespace

std::optional<ChipSession> ChipSession::Open(int usbIndex)
{
    if (usbIndex < 0 || usbIndex >= Context::kMaxProgrammers) return std::nullopt;
    Registration registration = CurrentRegistration(usbIndex);
    // The constructor dereferences the context, so it must be present before a session is built.
    if (!registration.context) return std::nullopt;
    return ChipSession(registration, usbIndex);
}

ChipSession::ChipSession(Registration registration, int usbIndex)
    : registration_(registration),
      commands_(registration.context->bus(usbIndex).SerialFlashCmdTable),
      usbIndex_(usbIndex)
{
}

std::chrono::milliseconds ChipSession::busyTimeout() const
{
    // A missing record and a Timeout of 0 both give the default of 480 seconds, which is 8
    // minutes.
    const uint32_t seconds = chip() && chip()->Timeout ? chip()->Timeout : kDefaultTimeoutSeconds;
    return std::chrono::seconds(seconds);
}

bool ChipSession::send(const std::vector<uint8_t>& bytes) const { return Dev_SendOutOnlyInstruction(bytes, usbIndex_); }

bool ChipSession::readRegister(uint8_t opcode, uint8_t& value) const
{
    std::vector<uint8_t> answer(1);
    // value is written only after a good transfer; on failure it keeps what the caller put there.
    if (!Dev_SendOneOutOneIn({opcode}, answer, usbIndex_)) return false;
    value = answer[0];
    return true;
}

bool ChipSession::readStatus(uint8_t& value, Framing framing) const
{
    if (framing == Framing::Spi) return readRegister(commands_.RDSR, value);
    // Micron octal: the opcode twice, eight dummy cycles.
    const uint8_t op = commands_.RDSR;
    const std::vector<uint8_t> frame =
        framing == Framing::MxicOctal ? wire::DopiInstruction(op, true)
                                      : std::vector<uint8_t>{op, op, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::vector<uint8_t> answer(1);
    if (!Dev_SendOneOutOneIn(frame, answer, usbIndex_)) return false;
    value = answer[0];
    return true;
}

std::vector<uint8_t> ChipSession::addressed(uint8_t opcode, uint32_t address) const
{
    std::vector<uint8_t> bytes{opcode};
    // Counts down to put the high byte first: with three address bytes, 0x123456 is sent as 0x12,
    // 0x34, 0x56. Bits above the third byte are dropped in that case.
    for (unsigned k = addressBytes(); k-- > 0;) bytes.push_back(uint8_t(address >> (8 * k)));
    return bytes;
}

bool ChipSession::waitWhileBusy(uint8_t* lastStatus, Framing framing) const
{
    const platform::Deadline deadline(busyTimeout());
    std::chrono::microseconds interval{0};
    for (;;) {
        uint8_t status = 0;
        if (!readStatus(status, framing)) return false;
        if (lastStatus) *lastStatus = status;
        if (!(status & kWriteInProgress)) return true;
        // Tested after the status, so at least one read takes place and a chip that finishes just
        // at the limit still counts as ready.
        if (deadline.expired()) {
            log_level_add_ascii(0, "\t\tchiplink: write in progress after %d s (Index=%d)",
                                int(busyTimeout().count() / 1000), usbIndex_);
            return false;
        }
        platform::DelayFor(interval);
        // The pauses run 0, 100, 200, 400 and so on to 12800 microseconds, then stay at 20000:
        // short writes end quickly and long erases cause little bus traffic.
        interval = std::min(kLongestPollInterval, std::max(interval * 2, std::chrono::microseconds(100)));
    }
}

bool ChipSession::enableWrite(Framing framing) const
{
    if (!waitWhileBusy(nullptr, framing)) return false;
    const std::vector<uint8_t> writeEnable =
        framing == Framing::Spi         ? std::vector<uint8_t>{commands_.WREN}
        : framing == Framing::MxicOctal ? wire::DopiInstruction(commands_.WREN, false)
                                        : std::vector<uint8_t>{commands_.WREN, commands_.WREN};
    for (int attempt = 0; attempt < kWriteEnableTries; ++attempt) {
        uint8_t status = 0;
        // Each try sends write enable again and reads the latch back; a transfer that fails ends
        // the attempts at once.
        if (!send(writeEnable) || !readStatus(status, framing)) return false;
        if (status & kWriteEnableLatch) return true;
        platform::DelayMs(1);
    }
    log_level_add_ascii(0, "\t\tchiplink: write enable latch not set (Index=%d)", usbIndex_);
    return false;
}

bool ChipSession::finishWrite() const
{
    uint8_t status = 0;
    // Uses the status that ended the wait, without another read.
    return waitWhileBusy(&status) && !(status & kWriteEnableLatch);
}

bool ChipSession::writeInstruction(const std::vector<uint8_t>& bytes) const
{
    return enableWrite() && send(bytes) && finishWrite();
}

}  // namespace kova::chiplink
