// An engine stand-in for the project file: plain members in place of the engine's
// state; it frees the memory stores its context holds.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ProjectEngine.h"
#include "kova/lib/vmpool.h"

namespace kova::project::test {

// The engine as the project file sees it.
class TestEngine : public ProjectEngine {
public:
    // One chip record per possible programmer, made up front so that chipRecord() can hand out
    // references that stay valid while the vector keeps its size.
    TestEngine() : context(std::make_unique<Context::CKovaContext>()), chips(Context::kMaxProgrammers) {}
    ~TestEngine() override
    {
        // The destructor body runs before the members go, so the context still holds its handles
        // here. Zero marks a slot without a store; code that frees a store earlier must zero its
        // handle, or it is freed twice.
        for (uint64_t handle : context->chip.nand_file_buff_ptr)
            if (handle) vm_free(handle);
        if (context->chip.edit_buff_ptr) vm_free(context->chip.edit_buff_ptr);
    }

    Context::CKovaContext& get_context() override { return *context; }
    // A negative index turns into a huge size_t, so at() throws for it as it does for one past the
    // end.
    memory::memory_id& chipRecord(int usbIndex) override { return chips.at(size_t(usbIndex)); }
    uint32_t chipSize() const override { return sizes[0]; }
    uint32_t blockSize() const override { return sizes[1]; }
    uint32_t pageSize() const override { return sizes[2]; }
    void setWorkingSizes(uint32_t chip, uint32_t block, uint32_t page) override { sizes = {chip, block, page}; }
    ServingMode servingMode() const override { return mode; }
    void setSerialFlashList(bool serialFlash) override { serialFlashList = serialFlash; }
    bool Init(const memory::memory_id& chip, int usbIndex) override
    {
        // Recorded before the result is given, so a call made to fail through initResult is listed
        // too.
        initCalls.push_back({chip.TypeName, usbIndex});
        return initResult;
    }
    // The pointer holds only until `project` is resized or reassigned.
    const uint8_t* projectData() const override { return project.data(); }
    uint64_t projectSize() const override { return project.size(); }

    std::unique_ptr<Context::CKovaContext> context;
    std::vector<memory::memory_id> chips;
    std::array<uint32_t, 3> sizes{};  // chip, block, page
    ServingMode mode = ServingMode::OneProgrammer();
    bool initResult = true;
    // Starts true, so only a call with false leaves a visible change.
    bool serialFlashList = true;
    std::vector<std::pair<std::u16string, int>> initCalls;
    std::vector<uint8_t> project;
};

}  // namespace kova::project::test
