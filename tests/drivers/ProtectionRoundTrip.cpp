/*
 * Drives one harness through a fixed chain of steps and judges each by the chip frames it caused.
 * The row supplies the callbacks that set and test protection, and StatusBits and StatusShows
 * build them for the plain status-register case. Two local wrappers, one for steps that change the
 * array and one for steps that only read, clear the trace, run the step and inspect its frames.
 * Chip state carries over from step to step, so the order matters: the blank check needs the
 * erase, and verify and read need the program.
 */
#include "ProtectionRoundTrip.h"

#include <gtest/gtest.h>

#include "kova/testsupport/Trace.h"

namespace kova::test {

namespace {

// Index of the first frame whose head starts with `head`, if any.
std::optional<size_t> FindHead(const std::vector<emu::TraceEntry>& frames, const std::vector<uint8_t>& head)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto bytes = frames[i].headBytes();
        // The length is tested first, because std::equal would read past a frame shorter than the
        // wanted head.
        if (bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin())) return i;
    }
    return std::nullopt;
}

}  // namespace

std::function<void(DriverHarness&)> StatusBits(uint8_t bits)
{
    return [bits](DriverHarness& h) { h.nor().setStatusRegisters(bits, 0); };
}

std::function<bool(DriverHarness&)> StatusShows(uint8_t bits)
{
    // Every wanted bit must be set and other bits are ignored: for 0x1C a status of 0x9C passes
    // and 0x14 does not.
    return [bits](DriverHarness& h) { return (h.nor().statusRegister1() & bits) == bits; };
}

void RunProtectedRoundTrip(const ProtectedRoundTrip& row)
{
    SCOPED_TRACE(row.library);
    const uint32_t size = row.record.ChipSizeInByte;
    DriverHarness h({{row.record, row.model, row.options, 3}});
    // Room for a whole-chip program, so that the early unlock frame can still be compared with
    // later ones. A 0x20000-byte chip gets 528384 entries.
    h.programmer().setTraceCapacity(size_t(size) * 4 + 4096);
    ASSERT_TRUE(h.load(row.library));
    auto& ctx = h.ctx();
    ctx.chip.ApplyUnProtectBlock = true;
    ctx.serialFlash.ApplyUnProtectBlock = true;
    ctx.serialFlash.is_ProtectAfterOperation = true;
    h.setContent(Pattern(size, 1));
    if (row.protect) row.protect(h);
    if (row.setup) row.setup(h);
    ASSERT_TRUE(row.protectedWhole(h)) << "protected at the start";

    // An erase or program: the protection lifted before the first array change,
    // and on again afterwards.
    auto changing = [&](const char* what, const std::function<bool()>& run) {
        SCOPED_TRACE(what);
        h.clearTrace();
        EXPECT_TRUE(run());
        const auto frames = h.chipFrames();
        const auto changes = ArrayChanges(frames);
        const auto unlock = FindHead(frames, row.unlockHead);
        ASSERT_TRUE(unlock.has_value()) << "no unlock";
        if (!changes.empty()) {
            // Both values index the same frame list, so the smaller one was sent earlier.
            EXPECT_LT(*unlock, changes.front());
        }
        EXPECT_TRUE(row.protectedWhole(h)) << "protected again";
    };
    // A read, verify or blank check: no array change and the protection untouched.
    auto reading = [&](const char* what, bool expected, const std::function<bool()>& run) {
        SCOPED_TRACE(what);
        h.clearTrace();
        // The expected result is passed in because the last blank check must return false and
        // still leave the protection alone.
        EXPECT_EQ(run(), expected);
        const auto frames = h.chipFrames();
        EXPECT_TRUE(ArrayChanges(frames).empty());
        EXPECT_FALSE(FindHead(frames, row.unlockHead).has_value());
        EXPECT_TRUE(row.protectedWhole(h));
    };

    const auto whole = h.wholeChip();
    changing("erase", [&] { return h.chipErase(); });
    EXPECT_EQ(h.content(), std::vector<uint8_t>(size, 0xFF));
    reading("blank check", true, [&] { return h.blankCheck(whole); });

    const auto image = Pattern(size, 2);
    h.setImage(image);
    h.setProgramBuffer(image);
    changing("program", [&] { return h.program(whole); });
    EXPECT_EQ(h.content(), image);
    reading("verify", true, [&] { return h.verify(whole, whole); });
    reading("read", true, [&] { return h.read(whole); });
    EXPECT_EQ(h.readStore(size), image);
    reading("blank check of a programmed chip", false, [&] { return h.blankCheck(whole); });
}

}  // namespace kova::test
