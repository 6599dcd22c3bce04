// Loads and writes an image (64 MiB unless the first argument gives the size in
// MiB) as Intel HEX and S-record, side by side with GNU objcopy converting the same
// files to binary in the same run, and times the checksums over 256 MiB (four times
// the image when that is less). An image larger than a format's window shows that
// format's refusal instead. Exits 1 when a file cannot be written, reads back other
// than the image, or a checksum is wrong.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../BenchOptions.h"
#include "Checksum.h"
#include "FileIO.h"
#include "kova/lib/vmpool.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMaxChecksumSize = 256u << 20;

template <class Work>
double seconds(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double mibPerSecond(size_t bytes, double secs) { return double(bytes) / (1 << 20) / secs; }

// Runs objcopy converting `input` (of BFD format `format`) to binary; -1 when it is missing or fails.
double objcopySeconds(const char* format, const fs::path& input, const fs::path& output)
{
    double secs = -1;
    const double elapsed = seconds([&] {
        const pid_t child = ::fork();
        if (child == 0) {
            ::execlp("objcopy", "objcopy", "-I", format, "-O", "binary", input.c_str(), output.c_str(), nullptr);
            ::_exit(127);
        }
        int status = 0;
        if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            secs = 0;
    });
    return secs < 0 ? -1 : elapsed;
}

bool compareFormat(const char* label, const char* bfdFormat, const fs::path& file, const std::vector<uint8_t>& image)
{
    const std::u16string path = file.u16string();
    bool ok = false;
    const double write = seconds([&] { ok = CFileIO::WriteFileByFormat(image, path); });
    if (!ok) {
        std::printf("%s: cannot write %s\n", label, file.c_str());
        return false;
    }
    const auto textSize = fs::file_size(file);
    uint64_t handle = 0;
    uint32_t size = 0;
    std::string error;
    const double read = seconds([&] { ok = CFileIO::ReadToVMptr(handle, size, path, 0xFF, &error); });
    if (!ok || size != image.size()) {
        std::printf("%-9s read refused in %.3f s: %s\n", label, read, error.c_str());
        fs::remove(file);
        return true;
    }
    std::vector<uint8_t> back(size);
    vm_read(back.data(), handle, size);
    vm_free(handle);
    if (back != image) {
        std::printf("%-9s FAILED: the file reads back other than the image\n", label);
        fs::remove(file);
        return false;
    }
    std::printf("%-9s file %6.1f MiB  write %6.3f s (%6.1f MiB/s of image)  read %6.3f s (%6.1f MiB/s of image)\n",
                label, double(textSize) / (1 << 20), write, mibPerSecond(image.size(), write), read,
                mibPerSecond(image.size(), read));
    const fs::path converted = file.string() + ".objcopy.bin";
    const double objcopy = objcopySeconds(bfdFormat, file, converted);
    if (objcopy < 0) {
        std::printf("%-9s objcopy not available: no ratio\n", label);
    } else {
        std::printf("%-9s objcopy -I %s -O binary %6.3f s  ratio objcopy/read %5.2f  objcopy/write %5.2f\n", label,
                    bfdFormat, objcopy, objcopy / read, objcopy / write);
    }
    fs::remove(converted);
    fs::remove(file);
    return true;
}

bool checksums(uint32_t checksumSize)
{
    const uint64_t store = vm_alloc(checksumSize);
    std::vector<uint8_t> piece(1 << 20);
    std::mt19937 random(3);
    for (auto& b : piece) b = uint8_t(random());
    for (uint32_t offset = 0; offset < checksumSize; offset += uint32_t(piece.size()))
        vm_write(store + offset, piece.data(), piece.size());
    uint32_t crc = 0, sum = 0;
    const double crcSecs = seconds([&] { crc = Crc32OfBuffer(store, checksumSize); });
    const double sumSecs = seconds([&] { sum = ByteSumOfBuffer(store, checksumSize); });
    std::printf("checksums over %u MiB: CRC-32 %.2f GB/s (%08X), byte sum %.2f GB/s (%08X)\n", checksumSize >> 20,
                checksumSize / crcSecs / 1e9, crc, checksumSize / sumSecs / 1e9, sum);
    vm_free(store);
    // The same sums piece by piece from memory.
    uint32_t crcRegister = 0xFFFFFFFFu, expectedSum = 0;
    for (uint32_t offset = 0; offset < checksumSize; offset += uint32_t(piece.size())) {
        crcRegister = kova::AdvanceCrc32Register(crcRegister, piece.data(), piece.size());
        expectedSum = kova::SumBytes(expectedSum, piece.data(), piece.size());
    }
    if (crc != ~crcRegister || sum != expectedSum) {
        std::printf("checksums FAILED: expected CRC-32 %08X, byte sum %08X\n", ~crcRegister, expectedSum);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = kova::bench::ParseOptions(argc, argv, 64);
    if (!options) return 2;
    const size_t imageSize = size_t(options->mib) << 20;
    const fs::path folder = fs::temp_directory_path() / ("kova-bench-imagefiles-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<uint8_t> image(imageSize);
    std::mt19937 random(1);
    for (auto& b : image) b = uint8_t(random());
    std::printf("image of %zu MiB\n", imageSize >> 20);
    bool ok = compareFormat("IntelHex", "ihex", folder / "image.hex", image);
    ok = compareFormat("SRecord", "srec", folder / "image.s19", image) && ok;
    ok = checksums(uint32_t(std::min<size_t>(kMaxChecksumSize, 4 * imageSize))) && ok;
    fs::remove_all(folder);
    return ok ? 0 : 1;
}
