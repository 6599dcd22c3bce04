/*
 * Keeps the state a chip family carries between calls: whether it is live, and the context, chip
 * record and message callback it is bound to. getClassName sets this state and then has the
 * command table filled; exit clears it, and the guards and messages consult it in between. One
 * mutex covers the state and is held just while it is copied or changed.
 */
#include "kova/chipdrv/ChipFamily.h"

#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace kova::chipdrv {

bool ValidProgrammerIndex(int usbIndex) { return PerProgrammer<uint8_t>::valid(usbIndex); }

const char* BoolText(bool value) { return value ? "true" : "false"; }

ChipFamily::ChipFamily(std::string className) : className_(std::move(className)) {}

uintptr_t ChipFamily::getClassName(CKovaContext* ctx, memory_id* chip, MessageCallback callback, uintptr_t site)
{
    if (!ctx) return 0;
    // The site word names the programmer the binding is for: its own command table
    // takes the family's bytes, another programmer's transfers keep theirs.
    const int usbIndex = ValidProgrammerIndex(int(site)) ? int(site) : 0;
    {
        std::lock_guard lock(mutex_);
        if (!exists_) log_level_add_ascii(0, "Enter %s::%s", className(), className());
        exists_ = true;
        binding_ = {ctx, chip, callback};
    }
    // Runs after the lock is released, because an override may call exists or binding, which take
    // the same mutex.
    writeCommandBytes(ctx->bus(usbIndex).SerialFlashCmdTable, chip ? *chip : memory_id{}, usbIndex);
    return uintptr_t(kova::chiplink::RegisterProgrammer(usbIndex, ctx, chip, callback));
}

void ChipFamily::exit()
{
    std::lock_guard lock(mutex_);
    exists_ = false;
    binding_ = {};
}

bool ChipFamily::exists() const
{
    std::lock_guard lock(mutex_);
    return exists_;
}

Binding ChipFamily::binding() const
{
    std::lock_guard lock(mutex_);
    return binding_;
}

bool ChipFamily::passes(Guard guard) const
{
    if ((guard & kObject) && !exists()) return false;
    return !(guard & kConnection) || CUSB_IsOpen(false);
}

void ChipFamily::say(std::u16string_view line) const
{
    // The callback is copied out first, so it runs without the mutex held.
    const MessageCallback callback = binding().callback;
    if (!callback) return;
    const std::u16string text(line);
    callback(text);
}

}  // namespace kova::chipdrv
