// Any bytes as an Intel HEX or S-record file, loaded the way the engine loads an
// image: straight into a memory store (vmpool) through the store sink. It must
// refuse or read, never fault; a refused file leaves no store and the handle and
// size as they were; a read one holds in its store exactly the image the reader
// gives into a vector.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FileIO.h"
#include "kova/lib/vmpool.h"

namespace {

// The fuzz input as a file without a file system: a memory file, named by its
// descriptor.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : fd_(::memfd_create("fuzz-image", MFD_CLOEXEC))
    {
        if (fd_ < 0 || ::write(fd_, data, size) != ssize_t(size)) std::abort();
        const std::string path = "/proc/self/fd/" + std::to_string(fd_);
        path_.assign(path.begin(), path.end());
    }
    ~MemoryFile() { ::close(fd_); }
    const std::u16string& path() const { return path_; }

private:
    int fd_;
    std::u16string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool hex = data[0] & 1;
    const MemoryFile file(data + 1, size - 1);
    uint64_t handle = 77;
    uint32_t length = 88;
    std::string error;
    const bool stored = hex ? CFileIO::ReadHEXFile_ptr(file.path(), handle, length, 0xFF, &error)
                            : CFileIO::ReadS19File_ptr(file.path(), handle, length, 0xFF, &error);
    std::vector<uint8_t> image;
    std::string vectorError;
    const bool read = hex ? CFileIO::ReadHEXFile(file.path(), image, 0xFF, &vectorError)
                          : CFileIO::ReadS19File(file.path(), image, 0xFF, &vectorError);
    if (!stored) {
        if (handle != 77 || length != 88 || error.empty()) std::abort();
        return 0;
    }
    // The store path refuses a file without data, which the vector path reads as empty.
    if (!read || length == 0 || image.size() != length) std::abort();
    std::vector<uint8_t> back(length);
    if (vm_read(back.data(), handle, length) != VM_OK || back != image) std::abort();
    vm_free(handle);
    return 0;
}
