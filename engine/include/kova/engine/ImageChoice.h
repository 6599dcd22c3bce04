// What a load dialog chooses over a copy of the working context, and what the
// engine takes over from that copy once the load it starts has succeeded: a load
// that fails leaves the loaded image, its options and its description as they were.
#pragma once
#include <string>

#include "kova/KovaContext.h"

namespace kova::engine {

// A serial-flash image's options as the image dialog sets them: the file and its
// format, truncate, zero blank, erase before loading and the fill value, and the
// recent paths.
struct ImageOptions {
    std::u16string lastFile, format, savedPaths;
    bool truncate = false, zeroBlank = false, eraseBeforeLoad = false;
    int32_t fill = 0xFF;

    static ImageOptions Of(const Context::CKovaContext& ctx);
    bool operator==(const ImageOptions&) const = default;
    void applyTo(Context::CKovaContext& ctx) const;
};

// The NAND image set's description the image dialogs write: files, partitions,
// block ranges, spare areas, guarded areas, format (the loaded sizes and checksums
// are the load's).
void CopyNandFileDescription(const Context::CFileContext& from, Context::CFileContext& to);
// The same with the recent paths.
void CopyNandImageDescription(const Context::CKovaContext& from, Context::CKovaContext& to);

}  // namespace kova::engine
