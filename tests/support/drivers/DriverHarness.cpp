/*
 * Sets up one emulated programmer per chip, runs a chip-driver library's exports against it and
 * collects the results: messages, log text, chip content and trace frames. The constructor loads
 * the bench, attaches a trace checker to each programmer, then opens USB and powers the chips.
 * After load() has bound the library, the operation wrappers look up their export on each call and
 * pass it the harness's context. Image, program and read buffers are vmpool handles kept in that
 * context and freed by the destructor. Messages go to one process-wide list behind a mutex, so
 * harnesses share it.
 */
#include "DriverHarness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#include "kova/emu/ChipModels.h"
#include "kova/testsupport/BuildBin.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"

namespace kova::test {

namespace {

std::mutex g_messagesMutex;
std::vector<std::u16string> g_messages;

// The old store is freed first, so a handle owns one store at most. Empty input leaves the handle
// 0, which means no store here and in FreeStore.
void ReplaceStore(uint64_t& handle, const std::vector<uint8_t>& bytes)
{
    if (handle) vm_free(handle);
    handle = bytes.empty() ? 0 : vm_alloc(bytes.size());
    if (handle) vm_write(handle, bytes.data(), bytes.size());
}

void FreeStore(uint64_t& handle)
{
    if (handle) vm_free(handle);
    handle = 0;
}

}  // namespace

memory_id ChipRecord(std::u16string type, std::u16string chipClass, std::u16string library, uint32_t id,
                     uint32_t size, uint32_t sectorSize, uint32_t pageSize)
{
    return SerialNorRecord({std::move(type), std::move(chipClass), std::move(library), id, size, sectorSize, pageSize});
}

void ParkChiplinkRegistration()
{
    // Static, so the address handed over stays valid after a harness is gone; repeated calls
    // register the same object.
    static CKovaContext parked;
    TQ_InitTQCommunicationDll(&parked, nullptr, nullptr);
}

std::filesystem::path ChipDllFolder() { return BuildBinFolder() / "ChipDll"; }

std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(size);
    // Keeps the low 8 bits of each draw. The standard fixes the mt19937 sequence, so a seed gives
    // the same bytes on every platform, and a shorter pattern is the start of a longer one.
    for (auto& b : bytes) b = uint8_t(generator());
    return bytes;
}

std::vector<std::u16string> Messages()
{
    // The copy is made under the lock, so a test can walk it while a callback still appends.
    std::lock_guard lock(g_messagesMutex);
    return g_messages;
}

void ClearMessages()
{
    std::lock_guard lock(g_messagesMutex);
    g_messages.clear();
}

void CollectMessage(const std::u16string& line)
{
    std::lock_guard lock(g_messagesMutex);
    g_messages.push_back(line);
}

LogCapture::LogCapture() : home_("XDG_DATA_HOME", folder_.path())
{
    // folder_ and home_ are already built here, in declaration order, so the log opens below the
    // scratch folder, where text() looks for it.
    open_ = log_init_c("DriverTest") == 0;
    EXPECT_TRUE(open_) << "the test log cannot be opened";
}

LogCapture::~LogCapture()
{
    if (open_) log_exit_c();
}

std::string LogCapture::text()
{
    // The first call closes the log and caches the file; later calls return that cache, so lines
    // logged after it do not appear. Clearing open_ also keeps the destructor from closing the log
    // twice.
    if (open_) {
        log_exit_c();
        open_ = false;
        std::ifstream in(folder_ / "Kovatron" / "DriverTest.log");
        text_.assign(std::istreambuf_iterator<char>(in), {});
    }
    return text_;
}

size_t LogCapture::count(const std::string& line)
{
    const std::string& log = text();
    size_t n = 0;
    // Matches may lie inside longer lines and may overlap, as the search resumes one character on:
    // "aa" in "aaaa" counts 3.
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

DriverHarness::DriverHarness(std::vector<ChipSetup> chips, emu::ProgrammerModel model, BusySetup busy)
    : context_(std::make_unique<CKovaContext>())
{
    emu::Bench bench;
    bench.timeScale = busy.timeScale;
    bench.busyProfile = busy.profile;
    for (size_t i = 0; i < chips.size(); ++i) {
        // Each programmer gets its own number: 0xA100 for the first, 0xA101 for the second.
        auto spec = emu::ProgrammerSpec::Defaults(model, uint32_t(0xA100 + i));
        auto& c = chips[i];
        const std::string chipModel = c.model.empty() ? emu::DefaultChipModel(c.record) : c.model;
        spec.chips.push_back(emu::ChipSlotSpec{c.slot, c.record, chipModel, c.options, {}, 0});
        bench.programmers.push_back(std::move(spec));
        records_.push_back(c.record);
        slots_.push_back(c.slot);
        polls_.push_back(c.poll);
    }
    emu::BenchError error;
    if (!emu::Emulator::instance().load(bench, &error)) ADD_FAILURE() << "bench: " << error.describe();
    for (size_t i = 0; i < slots_.size(); ++i) {
        // Held by unique_ptr, so the raw pointer the consumer captures stays valid when checkers_
        // grows. One is made even without a programmer, which keeps the indexes of checkers_ and
        // slots_ equal.
        auto& checker = checkers_.emplace_back(std::make_unique<emu::TraceChecker>(emu::TraceChecker::Checks{}, polls_[i]));
        if (emu::Emulator::instance().programmerCount() > i)
            programmer(int(i)).setTraceConsumer([c = checker.get()](const emu::TraceEntry& e) { c->take(e); });
    }
    CUSB_InitialUSB(*context_, Context::kProgrammerUsbInfo, false, 0);
    for (size_t i = 0; i < slots_.size(); ++i) {
        const int index = int(i);
        Dev_InitProgBoard(context_.get(), index);
        context_->targetFlash[i] = slots_[i];
        Dev_SetTargetFlash(uint16_t(slots_[i]), index);
        Dev_SetTargetVCCorVPP(9, 16, index);  // 3.3 V
    }
    // Drops lines left by an earlier test or by the setup above.
    ClearMessages();
}

DriverHarness::~DriverHarness()
{
    // The command library must not keep a context that goes away, nor the
    // programmers a checker.
    ParkChiplinkRegistration();
    if (emu::Emulator::instance().programmerCount() >= slots_.size())
        for (size_t i = 0; i < slots_.size(); ++i) programmer(int(i)).setTraceConsumer({});
    // The plug-in is unloaded while the context and its stores still exist, in case its unload
    // code touches them.
    library_.close();
    auto& chip = context_->chip;
    for (auto& h : chip.file_buff_ptr) FreeStore(h);
    for (auto& h : chip.file_read_buff_ptr) FreeStore(h);
    for (auto& h : chip.nand_file_buff_ptr) FreeStore(h);
    CUSB_CloseUSB();
}

bool DriverHarness::load(const std::string& library)
{
    if (!open(library)) return false;
    // As the production engine binds: each programmer of the bench with its own
    // record, into its own command table; programmer 0 last, as the one-programmer
    // tests expect of the latest binding.
    for (size_t p = records_.size(); p-- > 0;)
        if (!bind(*context_, int(p))) return false;
    return true;
}

bool DriverHarness::open(const std::string& library)
{
    // Widens the name character by character, which is right for ASCII names only.
    library_ = platform::DynamicLibrary::open(ChipDllFolder(), std::u16string(library.begin(), library.end()));
    return library_.isLoaded();
}

bool DriverHarness::bind(CKovaContext& context, int programmer)
{
    auto getClassName = get(chip::exports::getClassName);
    // The driver receives the address of the record inside records_, which does not grow after the
    // constructor, so the address holds for the harness's lifetime.
    return getClassName &&
           getClassName(&context, &records_.at(size_t(programmer)), CollectMessage, uintptr_t(programmer)) != 0;
}

emu::MemoryChip& DriverHarness::chip(int programmer)
{
    return *this->programmer(programmer).chip(slots_.at(size_t(programmer)));
}

// Throws std::bad_cast when the chip is of another kind.
emu::SerialNorChip& DriverHarness::nor(int programmer) { return dynamic_cast<emu::SerialNorChip&>(chip(programmer)); }

std::vector<uint8_t> DriverHarness::content(int programmer)
{
    return this->programmer(programmer).chipContent(slots_.at(size_t(programmer)));
}

void DriverHarness::setContent(const std::vector<uint8_t>& bytes, int programmer)
{
    auto target = chip(programmer).content();
    // Writes the cells directly, not through the driver. Shorter input leaves the rest of the chip
    // as it was; longer input is cut at the chip's end.
    std::copy(bytes.begin(), bytes.begin() + long(std::min(bytes.size(), target.size())), target.begin());
}

void DriverHarness::fill(uint8_t value, int programmer)
{
    auto cells = chip(programmer).content();
    std::fill(cells.begin(), cells.end(), value);
}

void DriverHarness::setImage(const std::vector<uint8_t>& bytes)
{
    auto& images = context_->chip.nand_file_buff_ptr;
    // Makes sure element 0 exists; a new one starts as 0, which ReplaceStore takes as no store.
    images.resize(1);
    ReplaceStore(images[0], bytes);
}

void DriverHarness::setProgramBuffer(const std::vector<uint8_t>& bytes, int programmer)
{
    ReplaceStore(context_->chip.file_buff_ptr[size_t(programmer)], bytes);
}

void DriverHarness::renewReadStore(uint32_t length, int programmer)
{
    // With a known filler, a byte the driver did not write reads back as 0x5A and not as data from
    // an earlier read.
    ReplaceStore(context_->chip.file_read_buff_ptr[size_t(programmer)], std::vector<uint8_t>(length, 0x5A));
}

std::vector<uint8_t> DriverHarness::readStore(uint32_t length, int programmer) const
{
    std::vector<uint8_t> bytes(length);
    vm_read(bytes.data(), context_->chip.file_read_buff_ptr[size_t(programmer)], length);
    return bytes;
}

std::vector<emu::TraceEntry> DriverHarness::chipFrames(int programmer)
{
    return emu::ChipFrames(this->programmer(programmer).trace());
}

std::optional<std::string> DriverHarness::traceFault(int programmer)
{
    return checkers_.at(size_t(programmer))->fault();
}

void DriverHarness::clearTrace()
{
    // Trace and checker are reset together, so chipFrames and traceFault cover the same frames.
    for (size_t i = 0; i < slots_.size(); ++i) {
        programmer(int(i)).clearTrace();
        checkers_[i]->reset();
    }
}

bool DriverHarness::chipErase(int programmer)
{
    auto fn = get(chip::exports::ChipErase);
    // False means either a missing export or a failed operation, here and in the wrappers below.
    return fn && fn(context_.get(), programmer);
}

bool DriverHarness::program(CAddressRange range, int programmer)
{
    auto fn = get(chip::exports::RangeProgram);
    return fn && fn(context_.get(), &range, programmer);
}

bool DriverHarness::verify(CAddressRange range, CAddressRange verifyRange, int programmer)
{
    auto fn = get(chip::exports::RangeVerify);
    return fn && fn(context_.get(), &range, &verifyRange, programmer);
}

bool DriverHarness::read(CAddressRange range, int programmer)
{
    // For example, {0x1000, 0x3000} gets a store of 0x2000 bytes, while {0x2000, 0x1000} would
    // wrap to 0xFFFFF000 as a 32-bit length.
    auto fn = get(chip::exports::RangeRead);
    // A reversed range (bad input the driver must refuse) gets an empty store, not
    // one of the wrapped-around length.
    renewReadStore(range.end > range.start ? range.end - range.start : 0, programmer);
    return fn && fn(context_.get(), &range, programmer);
}

bool DriverHarness::blankCheck(CAddressRange range, int programmer)
{
    auto fn = get(chip::exports::RangeBlankCheck);
    return fn && fn(context_.get(), &range, programmer);
}

bool DriverHarness::batchErase(std::vector<uint32_t> sectors, int programmer)
{
    auto fn = get(chip::exports::BatchErase);
    return fn && fn(context_.get(), &sectors, programmer);
}

void ExpectBadInputRefused(DriverHarness& h, uint32_t size)
{
    // Both buffers are filled so that a refusal comes from the range and not from missing data.
    h.setProgramBuffer(Pattern(0x1000, 1));
    h.setImage(Pattern(0x1000, 1));
    h.clearTrace();
    // Called directly, because h.read would renew the read store first. The pointer is not
    // checked, so the library must be loaded.
    auto read = h.get(chip::exports::RangeRead);
    // On a chip of 0x100000 bytes the last range is 0xFFF00 to 0x100100: it starts inside the chip
    // and ends beyond it.
    for (CAddressRange r : {CAddressRange{0x1000, 0x1000}, CAddressRange{0x2000, 0x1000},
                            CAddressRange{size - 0x100, size + 0x100}}) {
        SCOPED_TRACE(r.start);
        EXPECT_FALSE(read(&h.ctx(), &r, 0));
        EXPECT_FALSE(h.verify(r, r));
        EXPECT_FALSE(h.blankCheck(r));
        EXPECT_FALSE(h.program(r));
    }
    // The address equal to size is the first one past the chip.
    EXPECT_FALSE(h.batchErase({size}));
    // This range is valid, so only the file that cannot be created is left as a reason to refuse.
    // The flag is cleared afterwards so that later reads on this harness do not go to a file.
    h.ctx().is_EditSaveChipMem = true;
    h.ctx().readToFilePath[0] = u"/nonexistent-folder/chip.bin";
    EXPECT_FALSE(h.read({0, 0x1000}));
    h.ctx().is_EditSaveChipMem = false;
    // Counts every call since clearTrace above: a refusal has to come before the first frame is
    // sent.
    EXPECT_TRUE(h.programmer().trace().empty());
}

}  // namespace kova::test
