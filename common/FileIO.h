// Image files: raw binary (also .rom), Intel HEX (.hex, also .ihex, .ihx) and
// Motorola S-record (.s19, .mot, also .srec, .s28, .s37, .sx), chosen by the file's
// extension, or by the format checked in the image dialog when the extension names
// none (GetImageFormat: the one rule for the readers and the dialogs). Reads go into a new memory store
// (vmpool) or a byte vector; writes take a byte vector. Every operation may take a
// text that receives the reason of a failure (for a record: its line).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ProjectImages.h"

// What a read into a store learns beside the image.
struct ImageReadNotes {
    // The image's byte sum and CRC-32, taken as its bytes went into the store
    // when `summed` (a file whose records come in address order, or a binary one).
    bool summed = false;
    kova::project::ImageSums sums;
    // A line for the user when the image loaded but may not be whole.
    std::string warning;
};

class CFileIO {
public:
    enum Format { FormatBinary = 0, FormatIntelHex = 1, FormatSRecord = 2 };

    // The image dialogs' format texts (LastLoadedFileFormat).
    static constexpr std::u16string_view kRawBinText = u"RawBin";
    static constexpr std::u16string_view kIntelHexText = u"IntelHex";
    static constexpr std::u16string_view kSRecordText = u"MotorolaS19";
    static constexpr std::u16string_view kRomText = u"ROM";

    // The format text the path's extension (from the last "." of the file name, any
    // letter case) names: ".hex", ".ihex", ".ihx" Intel HEX; ".s19", ".mot", ".srec",
    // ".s28", ".s37", ".sx" S-records; ".bin" raw binary; ".rom" ROM. "" for any other
    // extension and for none.
    static std::u16string_view FormatTextOfExt(std::u16string_view path);
    // The reader an image file gets: the format its extension names, else the one
    // checked in the image dialog (`checkedFormat`, its format text: "IntelHex",
    // "MotorolaS19"; anything else, or "", raw binary).
    static int GetImageFormat(std::u16string_view path, std::u16string_view checkedFormat);
    // The reader by the extension alone: GetImageFormat with nothing checked.
    static int GetFileFormatFromExt(const std::u16string& path);

    // Reads an image file of any format into a new store: `handle` and `size` get
    // the store and the image size. On failure no store is made and both keep their
    // values. The HEX and S-record readers put `fill` into the gaps. The file is
    // read once and its bytes go into the store once; `notes`, when given, get
    // the image's checksums taken on the way and any warning. A binary file's store
    // is made at least `room` bytes large, for a caller that pads the image there
    // (bytes past the image are not written); the other readers ignore it.
    // `checkedFormat` is the format checked in the image dialog (GetImageFormat).
    // `replaced`, when given, names the store the new image replaces: a binary
    // file, once it is open and its size known, goes into that store's memory
    // (vm_renew), and `*replaced` is 0 from then on, whether the read succeeds
    // or not. The other readers leave it to the caller.
    static bool ReadToVMptr(uint64_t& handle, uint32_t& size, const std::u16string& path, uint8_t fill,
                            std::string* error = nullptr, ImageReadNotes* notes = nullptr, uint64_t room = 0,
                            uint64_t* replaced = nullptr, std::u16string_view checkedFormat = {});
    static bool ReadBINFile_ptr(const std::u16string& path, uint32_t& size, uint64_t& handle,
                                std::string* error = nullptr, ImageReadNotes* notes = nullptr, uint64_t room = 0,
                                uint64_t* replaced = nullptr);
    static bool ReadHEXFile_ptr(const std::u16string& path, uint64_t& handle, uint32_t& size, uint8_t fill,
                                std::string* error = nullptr, ImageReadNotes* notes = nullptr);
    static bool ReadS19File_ptr(const std::u16string& path, uint64_t& handle, uint32_t& size, uint8_t fill,
                                std::string* error = nullptr, ImageReadNotes* notes = nullptr);

    // The warning of an image file that lacks its end record.
    static const char* const kNoEndRecordWarning;
    // The reasons of an image file without data and of an image without a store.
    static const char* const kNoDataReason;
    static const char* const kNoStoreReason;

    // Reads into a vector, which is replaced on success and kept on failure. A HEX
    // or S-record file without data gives an empty vector. ReadFileByFormat chooses
    // the reader as ReadToVMptr does.
    static bool ReadBINFile(const std::u16string& path, std::vector<uint8_t>& data, std::string* error = nullptr);
    static bool ReadHEXFile(const std::u16string& path, std::vector<uint8_t>& data, uint8_t fill,
                            std::string* error = nullptr);
    static bool ReadS19File(const std::u16string& path, std::vector<uint8_t>& data, uint8_t fill,
                            std::string* error = nullptr);
    static bool ReadFileByFormat(const std::u16string& path, std::vector<uint8_t>& data, uint8_t fill,
                                 std::string* error = nullptr, std::u16string_view checkedFormat = {});
    // The size of a binary file as its reader finds it, nothing read; false with the
    // reader's reason (a file that cannot be opened, no regular file, an empty one).
    static bool BinaryFileSize(const std::u16string& path, uint64_t& size, std::string* error = nullptr);
    // The same for any regular file, an empty one too.
    static bool RegularFileSize(const std::u16string& path, uint64_t& size, std::string* error = nullptr);
    // The first `count` bytes of a binary file (all of it when it is shorter); the
    // rest is not read.
    static bool ReadBINFileHead(const std::u16string& path, size_t count, std::vector<uint8_t>& data,
                                std::string* error = nullptr);

    // Writers: the target is replaced only when the whole file is written.
    static bool WriteFileByFormat(const std::vector<uint8_t>& data, const std::u16string& path,
                                  std::string* error = nullptr);
    static bool WriteBINFile(const std::vector<uint8_t>& data, const std::u16string& path,
                             std::string* error = nullptr);
    static bool WriteHEXFile(const std::u16string& path, const std::vector<uint8_t>& data,
                             std::string* error = nullptr);
    static bool WriteS19File(const std::u16string& path, const std::vector<uint8_t>& data,
                             std::string* error = nullptr);
};
