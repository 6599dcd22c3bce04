/*
 * Carries the choices behind an image load from one context to another. Of and applyTo mirror each
 * other over the same values, so a snapshot taken before a load can be put back when the load
 * fails. The two copy functions hand on the description of a NAND image set, the second adding the
 * saved paths.
 */
#include "kova/engine/ImageChoice.h"

namespace kova::engine {

ImageOptions ImageOptions::Of(const Context::CKovaContext& ctx)
{
    const Context::CFileContext& f = ctx.file;
    ImageOptions o;
    o.lastFile = f.LastLoadedFile;
    o.format = f.LastLoadedFileFormat;
    o.savedPaths = ctx.SavedPaths;
    o.truncate = f.TruncateToFit;
    o.zeroBlank = f.is_ZeroBlank;
    o.eraseBeforeLoad = f.EraseBeforeLoad;
    o.fill = f.fillCharacter;
    return o;
}

// A value added to Of needs its line here too, or a failed load would leave the newly chosen one
// behind.
void ImageOptions::applyTo(Context::CKovaContext& ctx) const
{
    Context::CFileContext& f = ctx.file;
    f.LastLoadedFile = lastFile;
    f.LastLoadedFileFormat = format;
    ctx.SavedPaths = savedPaths;
    f.TruncateToFit = truncate;
    f.is_ZeroBlank = zeroBlank;
    f.EraseBeforeLoad = eraseBeforeLoad;
    f.fillCharacter = fill;
}

// Copies the description only: size, checksums and LastLoadedFile of the target stay as they were.
void CopyNandFileDescription(const Context::CFileContext& f, Context::CFileContext& t)
{
    t.nand_imageNames = f.nand_imageNames;
    t.nand_partitionFile = f.nand_partitionFile;
    t.LastLoadedFileFormat = f.LastLoadedFileFormat;
    t.TruncateToFit = f.TruncateToFit;
    t.nand_startBlock = f.nand_startBlock;
    t.nand_blockCount = f.nand_blockCount;
    t.nand_endBlock = f.nand_endBlock;
    t.nand_SpareAreaUseFile = f.nand_SpareAreaUseFile;
    t.nand_imageCount = f.nand_imageCount;
    t.nand_partitionCount = f.nand_partitionCount;
    t.nand_UsePartitionFile = f.nand_UsePartitionFile;
    t.nand_imageOverBadBlocks = f.nand_imageOverBadBlocks;
    t.nand_partitionA = f.nand_partitionA;
    t.nand_partitionB = f.nand_partitionB;
    t.nand_partitionC = f.nand_partitionC;
    t.nand_guardA = f.nand_guardA;
    t.nand_guardB = f.nand_guardB;
    t.nand_guardC = f.nand_guardC;
    t.nand_guardValue = f.nand_guardValue;
}

void CopyNandImageDescription(const Context::CKovaContext& from, Context::CKovaContext& to)
{
    CopyNandFileDescription(from.file, to.file);
    to.SavedPaths = from.SavedPaths;
}

}  // namespace kova::engine
