// The family object of a chip-driver plug-in: what every family shares, whatever
// its exports (serial flash, SPI NAND, large parts). One per loaded library; the
// C++ object lives as long as the library, the family object "exists" from the
// first Chip_getClassName until Chip_Exit, so the exports that run without the
// object guard still find their family's behaviour.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "kova/ChipExports.h"
#include "kova/PerProgrammer.h"
#include "kova/lib/ExportGuard.h"

namespace kova::chipdrv {

using address_util::CAddressRange;
using chip::MessageCallback;
using Context::CKovaContext;
using Context::CSerialFlashCmdTable;
using memory::memory_id;

// What Chip_getClassName hands the library. Re-pointed on every call: the host
// re-creates its engine (and so the context) while the library stays loaded.
struct Binding {
    CKovaContext* context = nullptr;
    memory_id* chip = nullptr;
    MessageCallback callback = nullptr;
};

// The tests an export makes before it touches the chip: that the family object
// exists, that the programmer connection is open (CUSB_IsOpen(false)).
enum Guard : uint8_t { kNoGuard = 0, kObject = 1, kConnection = 2, kObjectAndConnection = 3 };

bool ValidProgrammerIndex(int usbIndex);
const char* BoolText(bool value);

// Per-programmer state of a family (a saved register value, a selected die), so
// that several programmers can use one library at once: kova::PerProgrammer<T>,
// whose at() gives nullptr for an index out of range.
using kova::PerProgrammer;

// Every export runs its body in kova::GuardedExport: an exception never leaves the
// plug-in, it is logged with the export's name and the export fails (false, 0 or
// nothing).
using kova::GuardedExport;

class ChipFamily {
public:
    explicit ChipFamily(std::string className);
    virtual ~ChipFamily() = default;
    ChipFamily(const ChipFamily&) = delete;
    ChipFamily& operator=(const ChipFamily&) = delete;

    // The class name of the family, e.g. "CA25Lxxx", as its log lines give it.
    const char* className() const { return className_.c_str(); }

    // Chip_getClassName: creates the family object on the first call (log line
    // "Enter C::C"); on every call re-points it to ctx, chip and callback, writes
    // the family's command bytes into the command table of programmer `site` (0
    // for an index out of range) and registers the three with chiplink,
    // whose result it returns. A null context creates and registers nothing.
    uintptr_t getClassName(CKovaContext* ctx, memory_id* chip, MessageCallback callback, uintptr_t site = 0);
    // Chip_Exit: destroys the family object.
    void exit();

    bool exists() const;
    // The binding of the family object; null members while it does not exist.
    Binding binding() const;
    bool passes(Guard guard) const;

    // One line for the user through the callback.
    void say(std::u16string_view line) const;

protected:
    // The family's bytes for programmer usbIndex's chip (a family that asks the chip
    // asks that programmer's).
    virtual void writeCommandBytes(CSerialFlashCmdTable& table, const memory_id& chip, int usbIndex) const = 0;

private:
    const std::string className_;
    mutable std::mutex mutex_;
    Binding binding_;
    bool exists_ = false;
};

// The one family object of a plug-in.
template <class Family>
Family& TheFamily()
{
    static Family family;
    return family;
}

}  // namespace kova::chipdrv
