// Feeds arbitrary bytes to the project-file loader as a project file. The engine
// holds a small NAND chip (512 + 16 bytes a page, 4 pages a block, 32 blocks) so
// that images are placed, and a programmer whose Quor flag matches the file's.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "CSPIProj.h"
#include "MessageLineQueue.h"
#include "TestEngine.h"
#include "kova/platform/Folders.h"

namespace {

std::filesystem::path Workspace()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-project-XXXXXX").string();
        std::filesystem::path made = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(made / "common");
        ::setenv("KOVATRON_COMMON_DATA", (made / "common").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (made / "xdg").c_str(), 1);
        return made;
    }();
    return folder;
}

memory::memory_id SmallNandChip()
{
    memory::memory_id chip;
    chip.TypeName = u"KVFUZZNAND";
    chip.ICType = u"SPI_NAND";
    chip.PageSizeInByte = 512;
    chip.SpareSizeInByte = 16;
    chip.BlockSizeInByte = 4 * 512;
    chip.ChipSizeInByte = 32 * 4 * 528;
    return chip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path file = Workspace() / "input.kprj";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    kova::project::test::TestEngine engine;
    engine.chips[0] = SmallNandChip();
    engine.sizes = {32 * 4 * 528, 4 * 528, 528};
    engine.context->board[0].Is_Quor = size > 19 && data[19] != 0;
    CSPIProj project(engine);
    project.LoadProject(kova::platform::TextFromPath(file));
    while (!kova::PopMessageLine().empty()) {
    }
    return 0;
}
