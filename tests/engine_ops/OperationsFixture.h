// An engine bound to the memory-chip test driver (serial flash or SPI NAND), with
// image files written to the test's folder and the driver's view of what it was
// asked to do. The operation bodies are called directly on the test's thread.
#pragma once
#include <fstream>

#include "EngineFixture.h"
#include "ImagePattern.h"
#include "ProjectTestAccess.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Loader.h"
#include "kova/platform/TextCodec.h"

namespace kova::test {

struct DriverTransfer {
    char kind;  // 'P' program, 'R' read, 'V' verify
    address_util::CAddressRange range;
    address_util::CAddressRange compared;
    uint32_t image;
    std::vector<uint8_t> bytes;
};

class OperationsFixture : public EngineFixture {
protected:
    // Binds a chip of `chipSize` bytes driven by the memory driver; the chip starts erased.
    void startEngine(memory::memory_id chip)
    {
        loadBench(OneProgrammerBench());
        makeEngine();
        ASSERT_TRUE(engine_->Init(chip, 0));
        driver_ = platform::DynamicLibrary::openPath(chipDll() / (std::string(narrow(chip.OperationDll)) + ".so"));
        ASSERT_TRUE(driver_.isLoaded());
        resetChip(chip.ChipSizeInByte);
        messages();
    }
    static memory::memory_id NorChip(uint32_t chipSize = 0x20000)
    {
        memory::memory_id chip = TestChip();
        chip.OperationDll = u"kvtest_memdrv";
        chip.ChipSizeInByte = chipSize;
        return chip;
    }
    void resetChip(uint32_t size, uint8_t value = 0xFF) const
    {
        driver_.function<void (*)(uint32_t, uint8_t)>("MemoryChip_Reset")(size, value);
    }
    // Rebinds a DataFlash of `family` with 264-byte pages (0x84000 bytes); the
    // memory chip is large enough for its page addresses.
    void bindDataFlash(const std::u16string& family)
    {
        memory::memory_id chip = NorChip(0x84000);
        chip.Class = family;
        ASSERT_TRUE(engine_->Init(chip, 0));
        ProjectTestAccess::setAt45PageSize(*engine_, 264);
        resetChip(0x84000 * 2);
    }
    void fillChip(const std::vector<uint8_t>& bytes) const
    {
        std::copy(bytes.begin(), bytes.end(), driver_.function<uint8_t* (*)()>("MemoryChip_Content")());
    }
    std::vector<uint8_t> chipBytes(size_t from, size_t n) const
    {
        const uint8_t* content = driver_.function<uint8_t* (*)()>("MemoryChip_Content")();
        return std::vector<uint8_t>(content + from, content + from + n);
    }
    // The store handle the driver's last program read its bytes from.
    uint64_t lastProgramBuffer() const { return driver_.function<uint64_t (*)()>("MemoryChip_LastProgramBuffer")(); }
    void failTransfers(bool fail) const { driver_.function<void (*)(bool)>("MemoryChip_FailTransfers")(fail); }
    std::vector<DriverTransfer> transfers() const
    {
        using Get = char (*)(size_t, address_util::CAddressRange*, address_util::CAddressRange*, uint32_t*,
                             const std::vector<uint8_t>**);
        const size_t count = driver_.function<size_t (*)()>("MemoryChip_TransferCount")();
        std::vector<DriverTransfer> out;
        for (size_t i = 0; i < count; ++i) {
            DriverTransfer t{};
            const std::vector<uint8_t>* bytes = nullptr;
            t.kind = driver_.function<Get>("MemoryChip_Transfer")(i, &t.range, &t.compared, &t.image, &bytes);
            t.bytes = *bytes;
            out.push_back(std::move(t));
        }
        return out;
    }

    std::u16string writeFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(work(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return work(name).u16string();
    }
    // Loads an image synchronously, as the load thread does.
    void loadImage(const std::vector<uint8_t>& bytes, const std::string& name = "image.bin")
    {
        ASSERT_TRUE(ProjectTestAccess::ReadFileContents(*engine_, writeFile(name, bytes)));
        messages();
    }
    static std::vector<uint8_t> storeBytes(uint64_t store, size_t n)
    {
        std::vector<uint8_t> bytes(n);
        EXPECT_EQ(vm_read(bytes.data(), store, n), VM_OK);
        return bytes;
    }
    Context::CKovaContext& ctx() { return engine_->get_context(); }
    static std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

    platform::DynamicLibrary driver_;
};

}  // namespace kova::test
