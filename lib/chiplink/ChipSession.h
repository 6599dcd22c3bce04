// What one chiplink operation works with: the registration in force, the command
// bytes of its context as they stand at the call, and the chip's status register
// on the SPI bus of one programmer (through devlink).
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "kova/lib/chiplink.h"

namespace kova::chiplink {

// Status register 1 bits every serial flash shares.
inline constexpr uint8_t kWriteInProgress = 0x01;
inline constexpr uint8_t kWriteEnableLatch = 0x02;

// How the chip takes its one-byte instructions: single-line SPI, or the MT35X octal
// framing (the opcode twice on eight lines; a register read answers after eight
// dummy cycles), or the Macronix octal DTR framing of I/O mode 0x89 (the opcode's
// complement and the opcode; a register read with four address bytes and four
// dummy cycles).
enum class Framing : uint8_t { Spi, MicronOctal, MxicOctal };

class ChipSession {
public:
    // The latest registration with the command bytes of its context; nullopt
    // before the first registration or for a programmer index out of range.
    static std::optional<ChipSession> Open(int usbIndex);

    Context::CKovaContext& context() const { return *registration_.context; }
    const memory::memory_id* chip() const { return registration_.chip; }
    const Context::CSerialFlashCmdTable& commands() const { return commands_; }
    int usbIndex() const { return usbIndex_; }

    // The chip record's Timeout (seconds): the bound of every busy wait.
    std::chrono::milliseconds busyTimeout() const;
    // Address bytes of addressed instructions (AddrLen 4 gives four, else three).
    unsigned addressBytes() const { return commands_.AddrLen == 4 ? 4u : 3u; }

    // One instruction without answer, and one register read by its opcode.
    bool send(const std::vector<uint8_t>& bytes) const;
    bool readRegister(uint8_t opcode, uint8_t& value) const;
    bool readStatus(uint8_t& value, Framing framing = Framing::Spi) const;
    // opcode followed by the address in addressBytes() bytes, most significant first.
    std::vector<uint8_t> addressed(uint8_t opcode, uint32_t address) const;

    // Polls the status until write-in-progress clears; false after busyTimeout().
    // The last status read goes to *lastStatus.
    bool waitWhileBusy(uint8_t* lastStatus = nullptr, Framing framing = Framing::Spi) const;
    // Waits for a busy chip, then write enable until the latch reads set.
    bool enableWrite(Framing framing = Framing::Spi) const;
    // A write, erase or register instruction sent after enableWrite: waits for it
    // and checks the chip took it (a refused instruction leaves the latch set).
    bool finishWrite() const;
    // enableWrite, the instruction, finishWrite.
    bool writeInstruction(const std::vector<uint8_t>& bytes) const;

private:
    ChipSession(Registration registration, int usbIndex);

    Registration registration_;
    Context::CSerialFlashCmdTable commands_;
    int usbIndex_;
};

// A batch erase of SPI NAND blocks (Nand.cpp).
bool EraseNandBlocks(const ChipSession& session, const std::vector<uint32_t>& addresses);

}  // namespace kova::chiplink
