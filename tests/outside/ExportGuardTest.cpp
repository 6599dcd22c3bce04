// No exception crosses an export of the programmer libraries: a throw injected
// below an export of each kind of result turns into that export's failure value and
// one log line with the export's name.
//
// The throws come from functions this program defines in place of the ones the
// libraries call (the program's definitions win over the shared libraries'): the
// control transfers of usblink always throw here, and open, fallocate and fwrite
// throw as often as a test arms them (otherwise they forward to the C library).
#include "kova/lib/ExportGuard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include "kova/lib/boardlink.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"
#include "kova/testsupport/ScratchFolder.h"

namespace {

thread_local int g_throws = 0;

template <class Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void ThrowWhenArmed(const char* what)
{
    if (g_throws > 0) {
        --g_throws;
        throw std::runtime_error(what);
    }
}

}  // namespace

bool CUSB_OutCtrlRequest(CNTRPIPE_RQ&, const std::vector<uint8_t>&, int) { throw std::runtime_error("cable cut"); }
bool CUSB_InCtrlRequest(CNTRPIPE_RQ&, std::vector<uint8_t>&, int) { throw std::runtime_error("cable cut"); }

extern "C" {

int open(const char* file, int flags, ...)
{
    ThrowWhenArmed("open refused");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    return next(file, flags, mode);
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    ThrowWhenArmed("fallocate refused");
    static const auto next = Next<int (*)(int, int, off_t, off_t)>("fallocate");
    return next(fd, mode, offset, length);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    ThrowWhenArmed("fwrite refused");
    static const auto next = Next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    return next(data, size, count, stream);
}

}  // extern "C"

namespace kova::test {
namespace {

// The test's log, read back after the calls.
class GuardLog : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(log_init_c("GuardTest"), 0); }
    void TearDown() override { log_exit_c(); }

    size_t count(const std::string& line)
    {
        log_exit_c();
        const std::string text = ReadFile(folder_ / "Kovatron" / "GuardTest.log");
        log_init_c("GuardTest");
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }

    // Runs call with the next `throws` calls of open, fallocate or fwrite throwing.
    template <class Call>
    static auto Armed(Call call, int throws = 1)
    {
        g_throws = throws;
        struct Disarm {
            ~Disarm() { g_throws = 0; }
        } disarm;
        return call();
    }

    ScratchFolder folder_;
    ScopedEnv home_{"XDG_DATA_HOME", folder_.path()};
};

class NoBus : public usb::PortProvider {
public:
    std::vector<std::string> enumerate() override { throw std::runtime_error("no bus"); }
    std::unique_ptr<usb::ProgrammerPort> open(const std::string&) override { return nullptr; }
    void setEventHandler(usb::DeviceEventHandler) override {}
};

TEST_F(GuardLog, EachKindOfResultFailsWithTheExportsNameLogged)
{
    Context::CKovaContext ctx;
    // nothing (usblink), then no programmer
    usb::SetPortProvider(std::make_shared<NoBus>());
    CUSB_InitialUSB(ctx, {}, false, 0);
    EXPECT_EQ(CUSB_GetUSBDeviceNum(), 0u);
    usb::SetPortProvider(nullptr);
    // bool (devlink, chiplink)
    std::vector<uint8_t> answer(1);
    EXPECT_FALSE(Dev_SendOneOutOneIn({0x05}, answer, 0));
    EXPECT_FALSE(TQ_SetEnableQuadCmd(true, 0));
    // nothing (boardlink)
    Dev_InitProgBoard(&ctx, 0);
    // a library-owned vector, empty (boardlink)
    EXPECT_TRUE(Dev_GetProjectName(0).empty());

    ScratchFolder stores;
    ScopedEnv storeFolder("KOVATRON_VMPOOL_DIR", stores.path());
    // a handle (vmpool)
    EXPECT_EQ(Armed([] { return vm_alloc(4096); }), 0u);
    const uint64_t store = vm_alloc(4 << 20);
    ASSERT_NE(store, 0u);
    // a result code (vmpool)
    const std::vector<uint8_t> bytes(4096, 0x5A);
    EXPECT_EQ(Armed([&] { return vm_write(store, bytes.data(), bytes.size()); }), VM_ERR_IO);
    // a pointer (vmpool: a part of a store is copied into a file of its own)
    EXPECT_EQ(Armed([&] { return vm_getPtrPath(store + 4096, 4096); }), nullptr);
    // The store still works once the throws stop.
    EXPECT_EQ(vm_write(store, bytes.data(), bytes.size()), VM_OK);
    EXPECT_EQ(vm_free(store), VM_OK);

    for (const char* line :
         {"CUSB_InitialUSB: stopped by an exception: no bus", "Dev_SendOneOutOneIn: stopped by an exception: cable cut",
          "TQ_SetEnableQuadCmd: stopped by an exception: cable cut",
          "Dev_InitProgBoard: stopped by an exception: cable cut",
          "Dev_GetProjectName: stopped by an exception: cable cut", "vm_alloc: stopped by an exception: open refused",
          "vm_write: stopped by an exception: fallocate refused",
          "vm_getPtrPath: stopped by an exception: open refused"})
        EXPECT_EQ(count(line), 1u) << line;
}

TEST_F(GuardLog, ALogThatCannotWriteReportsOnStandardError)
{
    // The line fails, and so does the log line about that failure.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Armed([] { return log_level_add_ascii(0, "a line"); }, 2), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "log_level_add_ascii: stopped by an exception: fwrite refused\n");
    EXPECT_EQ(log_level_add_ascii(0, "next line"), 0);
    EXPECT_EQ(count("next line"), 1u);
}

}  // namespace
}  // namespace kova::test
