// The reading step of the NAND image dialog: a partition-table file into the
// working context, with the dialog's messages.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "PartitionTable.h"
#include "UserPrompt.h"
#include "kova/platform/TextCodec.h"

namespace kova::nand {
namespace {

bool ReadWholeFile(const std::u16string& path, std::vector<uint8_t>& bytes)
{
    const std::filesystem::path file(platform::Utf16ToUtf8(path));
    // A pipe or device named in place of the table would hold the open until a writer came.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

bool ReadPartitionTableFile(Context::CKovaContext& ctx, const memory::memory_id& chip, PartitionFormat format,
                            const std::u16string& path)
{
    if (path.empty()) {
        ShowMessageBox(u"Please load partition table file!");
        return false;
    }
    Context::CFileContext& file = ctx.file;
    file.nand_partitionFile = path;
    if (path.find(PartitionFormatExtension(format)) == std::u16string::npos) {
        ShowMessageBox(u"Analysis partition table file failed.");
        return false;
    }
    file.nand_startBlock.clear();
    file.nand_endBlock.clear();
    file.nand_blockCount.clear();
    file.nand_partitionCount = 0;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) {
        ShowMessageBox(u"can not open the file");
        return false;
    }
    const PartitionTable table = ParsePartitionTable(format, bytes);
    for (const Partition& p : table.partitions) {
        file.nand_startBlock.push_back(p.startBlock);
        file.nand_endBlock.push_back(p.endBlock);
        file.nand_blockCount.push_back(p.blockCount);
    }
    file.nand_partitionCount = uint32_t(table.partitions.size());
    if (!table.ok) return false;
    if (!PartitionsFitChip(table.partitions, chip)) {
        ShowMessageBox(u"Error: all block count in partition table is large than the block count in chip. Please "
                       u"select another one.");
        return false;
    }
    return true;
}

}  // namespace kova::nand
