// boardlink: control of the programmer board.
#include "kova/lib/boardlink.h"

#include <array>
#include <iterator>

#include "LinkRequests.h"
#include "kova/lib/ExportGuard.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/usblink.h"
#include "kova/platform/Folders.h"
#include "kova/platform/TextCodec.h"

using namespace kova;

namespace {

// The supply argument of Dev_SetTargetVCCorVPP is itself the control request code, so these
// constants are both the accepted arguments and the requests that go to the board.
constexpr uint8_t kVccSupply = wire::kSetVcc;
constexpr uint8_t kVppSupply = wire::kSetVpp;

// Must hold before an index is cast to size_t for an array of kMaxProgrammers entries: a negative
// index would turn into a huge one.
bool ValidIndex(int usbIndex) { return usbIndex >= 0 && usbIndex < Context::kMaxProgrammers; }

// Asks the board anew on each call, nothing is cached. A failed transfer gives nullopt, so callers
// test the result before they use a field.
std::optional<wire::BoardInfo> ReadBoardInfo(int usbIndex)
{
    std::vector<uint8_t> block(wire::kBoardInfoSize);
    if (!link::ControlIn(wire::kGetBoardInfo, 0, block, usbIndex)) return std::nullopt;
    return wire::BoardInfo::decode(block);
}

bool Send(uint8_t request, uint16_t value, int usbIndex, const std::vector<uint8_t>& payload = {})
{
    return link::ControlOut(request, value, payload, usbIndex);
}

// Asks once, without polling. A failed transfer and any status other than kJobDone both count as
// failure, and the byte is looked at only when the transfer succeeded.
bool JobSucceeded(int usbIndex)
{
    std::vector<uint8_t> status(1);
    return link::ControlIn(wire::kGetJobStatus, 0, status, usbIndex) && status[0] == wire::kJobDone;
}

// Vectors the library hands out by reference, one set per programmer index.
struct OwnedAnswers {
    // Each exported reader fills just its own vector, so fetching the project name leaves a
    // project returned earlier for the same programmer intact.
    std::vector<uint8_t> project, projectName, storeInfo;
};

OwnedAnswers& Answers(int usbIndex)
{
    // Static storage keeps the returned references valid after the call; the next call of the same
    // reader for this index overwrites the contents.
    static std::array<OwnedAnswers, Context::kMaxProgrammers> answers;
    // A bad index still needs a vector to refer to. It is kept per thread, so such calls in
    // different threads do not meet, and it is emptied each time so that no old bytes come back.
    thread_local OwnedAnswers outOfRange;
    if (ValidIndex(usbIndex)) return answers[size_t(usbIndex)];
    outOfRange = OwnedAnswers{};
    return outOfRange;
}

// raw receives the undecoded block, and only after a successful transfer; on failure the caller's
// vector stays as it was.
std::optional<wire::StoreInfo> ReadStoreInfo(int usbIndex, std::vector<uint8_t>* raw = nullptr)
{
    std::vector<uint8_t> block(wire::kStoreInfoSize);
    if (!link::ControlIn(wire::kGetStoreInfo, 0, block, usbIndex)) return std::nullopt;
    if (raw) *raw = block;
    return wire::StoreInfo::decode(block);
}

}  // namespace

void Dev_InitProgBoard(Context::CKovaContext* ctx, int usbIndex)
{
    kova::GuardedExport(__func__, [&] {
        if (!ctx || !ValidIndex(usbIndex)) return;
        auto& board = ctx->board[size_t(usbIndex)];
        // Cleared before the board is asked: when it does not answer, the entry holds defaults
        // instead of the description of a board connected earlier.
        board = Context::CBoardContext{};
        const auto info = ReadBoardInfo(usbIndex);
        if (!info) return;
        // Indexed by the numeric value of wire::BoardModel, so the order must follow that
        // enumeration, and a new model needs its text at the matching position.
        static const char16_t* const models[] = {u"Varn", u"Zell", u"ZellPlus", u"Quor"};
        board.ProgrammerType = models[size_t(info->model)];
        board.FirmwareVersion = platform::Utf8ToUtf16(info->firmware);
        board.FpgaVersion = platform::Utf8ToUtf16(info->fpga);
        board.HardwareVersion = platform::Utf8ToUtf16(info->hardware);
        board.ProductName = platform::Utf8ToUtf16(info->productName);
        board.ProgrammerName = platform::Utf8ToUtf16(info->programmerName);
        board.FirmwareVersionNumber = info->revision;
        board.SerialNumber = info->serial;
        // A ZellPlus is a Zell as well: every Zell rule applies to it.
        board.Is_Varn = info->model == wire::BoardModel::Varn;
        board.Is_Zell = info->model == wire::BoardModel::Zell || info->model == wire::BoardModel::ZellPlus;
        // A ZellPlus sets both flags, so code meant for the plain Zell alone has to test this one
        // as well as Is_Zell.
        board.Is_ZellPlus = info->model == wire::BoardModel::ZellPlus;
        board.Is_Quor = info->model == wire::BoardModel::Quor;
    });
}

void Dev_ExitProgBoard(int usbIndex)
{
    kova::GuardedExport(__func__, [&] {
        // The results are ignored on purpose of order: a request that fails does not keep the
        // following ones from being tried.
        Send(kVccSupply, 0, usbIndex);
        Send(kVppSupply, 0, usbIndex);
        Send(wire::kSetIoMode, wire::kIoSingle, usbIndex);
    });
}

bool Dev_IsNewCommand(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        std::vector<uint8_t> magic(4);
        // False covers two cases, a board that did not answer and one that answered with another
        // number.
        return link::ControlIn(wire::kGetCommandSet, 0, magic, usbIndex) &&
               wire::ByteReader(magic).u32() == wire::kCommandSetMagic;
    });
}

bool Dev_SetTargetFlash(uint16_t target, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool { return Send(wire::kSetTargetFlash, target, usbIndex); });
}

bool Dev_LeaveZellStandalone(bool leave, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool { return Send(wire::kStandalone, leave ? 1 : 0, usbIndex); });
}

bool Dev_SetTargetVCCorVPP(unsigned supply, uint16_t code, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        // Compared at full width before the cast to uint8_t. Without this, 0x109 would shrink to 9
        // and switch Vcc, and other numbers would go out as unrelated requests.
        if (supply != kVccSupply && supply != kVppSupply) return false;
        return Send(uint8_t(supply), code, usbIndex);
    });
}

bool Dev_Send4byteFFh(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return link::SendOutOnlyInstruction({0xFF, 0xFF, 0xFF, 0xFF}, usbIndex);
    });
}

bool Dev_SetIOMode(uint16_t mode, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool { return Send(wire::kSetIoMode, mode, usbIndex); });
}

bool Dev_SetLEDOnOff(unsigned state, unsigned a, unsigned b, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        // The state travels in the 16-bit request value; unchecked, 0x10003 would be sent as 3 and
        // show a pass. The values a and b follow as two 32-bit words of payload.
        if (state > 0xFFFF) return false;
        return Send(wire::kSetLeds, uint16_t(state), usbIndex, wire::ByteWriter().u32(a).u32(b).take());
    });
}

bool Dev_SetCS(unsigned level, int usbIndex)
{
    return kova::GuardedExport(
        __func__, [&]() -> bool { return level <= 1 && Send(wire::kSetChipSelect, uint16_t(level), usbIndex); });
}

bool Dev_SetIO(unsigned pattern, int usbIndex)
{
    // All 16 bits may be used. A wider pattern is refused rather than cut, since 0x10000 would
    // otherwise arrive as 0.
    return kova::GuardedExport(
        __func__, [&]() -> bool { return pattern <= 0xFFFF && Send(wire::kSetIoPins, uint16_t(pattern), usbIndex); });
}

bool Dev_GetButtonStatus(std::vector<uint8_t>& status, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        std::vector<uint8_t> answer(1);
        // An empty vector is refused before the transfer because there is no element to write. The
        // separate answer buffer leaves status unchanged on failure.
        if (status.empty() || !link::ControlIn(wire::kGetButton, 0, answer, usbIndex)) return false;
        status[0] = answer[0];
        return true;
    });
}

bool Dev_CheckSDcard(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        const auto info = ReadBoardInfo(usbIndex);
        // False means either that the flag is clear or that the board could not be read.
        return info && (info->flags & wire::kHasSdCard);
    });
}

bool Dev_isZellSupportQuadIO(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        const auto info = ReadBoardInfo(usbIndex);
        return info && (info->flags & wire::kSupportsQuadIo);
    });
}

bool Dev_BlinkProgBoard(bool on, unsigned a, unsigned b, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return Send(wire::kBlink, on ? 1 : 0, usbIndex, wire::ByteWriter().u32(a).u32(b).take());
    });
}

bool Dev_UpdateFW(Context::CKovaContext& ctx, const std::vector<uint8_t>& image, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        // The length is announced as a 32-bit number; an image of 4 GiB plus 16 bytes would be
        // announced as 16.
        if (image.empty() || image.size() > UINT32_MAX) return false;
        // The order matters: the set-up announces the byte count, the bulk pipe carries exactly
        // that many, and then the job status tells the outcome. A failed step skips the rest.
        return link::SendSetup(wire::kFirmwareDownload, wire::LengthSetup{uint32_t(image.size())}.encode(), usbIndex) &&
               link::BulkWriteAll(image, usbIndex) && JobSucceeded(usbIndex);
    });
}

bool Dev_DownloadProject(Context::CKovaContext& ctx, std::vector<uint8_t>& project, unsigned size, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        // size may be smaller than the vector, whose remaining bytes are not sent. A larger size
        // would read past its end.
        if (size == 0 || size > project.size()) return false;
        return link::SendSetup(wire::kProjectDownload, wire::LengthSetup{size}.encode(), usbIndex) &&
               link::BulkWriteAll({project.data(), size}, usbIndex) && JobSucceeded(usbIndex);
    });
}

std::vector<uint8_t>& Dev_ReadStandaloneProject(unsigned long length, int usbIndex)
{
    auto& project = Answers(usbIndex).project;
    project.clear();
    const bool read = kova::GuardedExport(__func__, [&] {
        const auto info = ReadStoreInfo(usbIndex);
        // True here only says that the lambda ran to its end; the caller sees the failure as an
        // empty vector.
        if (!info) return true;
        // The smaller of the two lengths, compared in 64 bits whatever the width of unsigned long:
        // asked for 1000 with 600 stored, it reads 600.
        const auto count = uint32_t(std::min<uint64_t>(length, info->projectLength));
        // Filled locally and moved over only when the whole read succeeded, so a partial project
        // never reaches the caller.
        std::vector<uint8_t> bytes(count);
        if (link::SendSetup(wire::kProjectUpload, wire::LengthSetup{count}.encode(), usbIndex) &&
            link::BulkReadAll(bytes, usbIndex))
            project = std::move(bytes);
        return true;
    });
    // The lambda itself returns only true, so false comes from the guard; what the vector may hold
    // by then is dropped.
    if (!read) project.clear();
    return project;
}

std::vector<uint8_t>& Dev_GetProjectName(int usbIndex)
{
    auto& name = Answers(usbIndex).projectName;
    const bool read = kova::GuardedExport(__func__, [&] {
        // The vector is sized first because its length is what the transfer asks for.
        name.assign(wire::kProjectNameSize, 0);
        if (!link::ControlIn(wire::kGetProjectName, 0, name, usbIndex)) name.clear();
        // Cuts the name at its first zero byte: 'A', 'B', 0, 0 becomes two bytes. A name that
        // fills the whole field has no zero and stays complete, and an empty vector passes
        // unchanged.
        name.erase(std::find(name.begin(), name.end(), uint8_t(0)), name.end());
        return true;
    });
    if (!read) name.clear();
    return name;
}

std::vector<uint8_t>& Dev_GetOnBoardNandInfo(int usbIndex)
{
    auto& block = Answers(usbIndex).storeInfo;
    block.clear();
    const bool read = kova::GuardedExport(__func__, [&] {
        // The decoded form is not needed here. On failure the block stays empty, since raw is
        // written only after a good transfer.
        ReadStoreInfo(usbIndex, &block);
        return true;
    });
    if (!read) block.clear();
    return block;
}

namespace kova::boardlink {

bool Dev_SendOutOnlyInstruction(const std::vector<uint8_t>& bytes, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool { return link::SendOutOnlyInstruction(bytes, usbIndex); });
}

// clockCode is handed on as a code; no conversion from a frequency takes place here.
bool Dev_SetSPIClock(uint16_t clockCode, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool { return link::SetSpiClock(clockCode, usbIndex); });
}

}  // namespace kova::boardlink
