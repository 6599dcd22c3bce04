// Engine construction, connection, shutdown, chip binding and the accessors.
#include <algorithm>
#include <locale>

#include "EngineLog.h"
#include "LoadingStores.h"
#include "ProgramNandPlan.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "SiteServices.h"
#include "kova/UsbTypes.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Instance.h"
#include "kova/platform/ModuleVersion.h"

using kova::engine::BoolText;
using kova::engine::Narrow;

namespace {

// The messages are formatted with boost.format, which narrows through the global
// locale's ctype<char>; libstdc++ fills that facet's cache on first use without a
// lock. Filled once here, before any worker starts, the site workers only read it.
void FillNarrowCache()
{
    const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
    // Casting 0 to 255 to char reaches each char value, negative ones included where char is
    // signed. The narrowed results are dropped, because the call is made only for its effect on
    // the cache.
    for (int c = 0; c < 256; ++c) (void)ctype.narrow(static_cast<char>(c), '\0');
}

}  // namespace

// m_serving has to be set before the body runs: the body reads it to decide on site services, and
// connectProgrammer reads it to pick its path. A failed connection does not throw, so the engine
// exists either way and callers learn of it through ConnectedProgrammers or a refused Run.
CProject::CProject(USER_GROUP /*user_group: no effect on the engine*/, Context::STARTUP_MODE target_flash,
                   kova::engine::EngineMode mode)
    : m_serving(mode == kova::engine::EngineMode::Production ? kova::ServingMode::EveryProgrammer()
                                                             : kova::ServingMode::OneProgrammer())
{
    FillNarrowCache();
    // m_sites stays null when one programmer is served. RunSites and RunSite then return false,
    // and runOperation uses this engine's own operation bodies.
    if (serving().everyProgrammer()) m_sites = kova::engine::MakeSiteServices(*this);
    loadPreferences();
    try {
        m_engineCounter = std::make_unique<kova::platform::EngineCounterEntry>();
    } catch (...) {
        // Not counted: the start-button poll then sees only this engine's busy flag.
        m_engineCounter.reset();
    }
    log_level_add_ascii(0, "Enter CProject::CProject(USER_GROUP user_group, Context::STARTUP_MODE target_flash) ");
    connectProgrammer(target_flash);
    // The handle arrays of the context start at 0 (no store allocated yet).
    m_context.chip.nand_file_buff_ptr.clear();
    log_level_add_ascii(0, "Exit CProject::CProject(USER_GROUP user_group, Context::STARTUP_MODE target_flash) ");
}

// USB is opened only if it is not open yet, and the second check decides whether that worked. With
// nothing open the method returns before touching a device or recording the target.
void CProject::connectProgrammer(Context::STARTUP_MODE target_flash)
{
    if (serving().everyProgrammer()) {
        connectEveryProgrammer();
        return;
    }
    if (!CUSB_IsOpen(false)) CUSB_InitialUSB(m_context, Context::kProgrammerUsbInfo, false, 0);
    if (!CUSB_IsOpen(false)) return;
    log_level_add_ascii(0, "CUSB_IsOpen(false)==true");
    Dev_InitProgBoard(&m_context, 0);
    Dev_InitTQDevice(&m_context, 0);
    // The target is kept as well as sent, because bindChip sends targetFlash again each time a
    // chip is bound.
    m_context.targetFlash[0] = target_flash;
    Dev_SetTargetFlash(static_cast<uint16_t>(target_flash), 0);
    if (!m_context.board[0].Is_Varn)
        for (int i = 0; i < WorkerCount(); ++i) Dev_LeaveZellStandalone(true, i);
}

// The constructor's target_flash is not passed on here: each programmer starts on the same fixed
// target, which bindChip later reads back from targetFlash.
void CProject::connectEveryProgrammer()
{
    log_level_add_ascii(0, "\t\tenter 1CUSB_InitialUSBForProduction(get_context(), Kovaprogrammer_GUID[Varn_200],SingleOrAll,Index)");
    if (!CUSB_IsOpen(false)) CUSB_InitialUSB(m_context, Context::kProgrammerUsbInfo, false, 0);
    if (!CUSB_IsOpen(false)) {
        log_level_add_ascii(0, "\t\t1_CUSB_IsOpen(false)=false");
        log_level_add_ascii(0, "\t\t1_bProjectInit=false");
        return;
    }
    log_level_add_ascii(0, "\t\t1_CUSB_IsOpen(false)==true");
    // Every connected programmer: board and device initialised, application memory 1
    // as the target, out of stand-alone mode, its trial text empty.
    for (int i = 0; i < WorkerCount(); ++i) {
        Dev_InitProgBoard(&m_context, i);
        Dev_InitTQDevice(&m_context, i);
        m_context.targetFlash[i] = Context::STARTUP_APPLI_TQ_1;
        Dev_SetTargetFlash(1, i);
        programmer(i).setIdentifyingTrials({});
        log_level_add_ascii(0, "CProject::LeaveStandaloneMode(USBIndex=%d)", i);
        Dev_LeaveZellStandalone(true, i);
        log_level_add_ascii(0, "\t\tend LeaveStandaloneMode");
    }
    log_level_add_ascii(0, "\t\t1_bProjectInit=true");
}

// The order of the steps matters. Workers are joined before the stores they may be using are
// freed, the boards are exited while USB is still open, and the libraries are released last, after
// the final device calls.
CProject::~CProject()
{
    log_level_add_ascii(0, "\t\tCProject::~CProject()");
    // No worker may outlive the engine it works on.
    StopWorkers();
    freeStores();
    savePreferences();
    // WorkerCount asks the USB layer for its device count, so this is worked out before
    // CUSB_CloseUSB. When one programmer is served, the exit call is made once for index 0,
    // whatever the count is.
    const int served = serving().everyProgrammer() ? WorkerCount() : 1;
    for (int i = 0; i < served; ++i) Dev_ExitProgBoard(i);
    log_level_add_ascii(0, "\t\tdo CUSB_CloseUSB()");
    CUSB_CloseUSB();
    for (kova::engine::ProgrammerSlot& slot : m_slots) slot.library.free();
}

// The flag is raised before joining, so that a worker which polls it can finish early instead of
// holding up the join for its whole operation.
void CProject::StopWorkers()
{
    m_stopRequested.store(true);
    m_workers.joinAll();
}

void CProject::freeStores()
{
    // The stores belong to this engine's context: a reconnection makes a new
    // engine, and the old images, reads and buffers would stay behind until exit.
    using kova::engine::FreeStore;
    Context::CChipContext& chip = m_context.chip;
    for (uint64_t& store : chip.nand_file_buff_ptr) FreeStore(store);
    FreeStore(chip.edit_buff_ptr);
    // The list is deduced from its elements, so the four arrays must share one type. A store array
    // added to the context has to be added here too, or its memory outlives the engine.
    for (auto* stores : {&chip.file_buff_ptr, &chip.file_read_buff_ptr, &m_context.serialFlash.nand_bbt_buff_ptr,
                         &m_context.serialFlash.nand_icinfo_buff_ptr})
        for (uint64_t& store : *stores) FreeStore(store);
}

// A chip size of 0 counts as not set: chipSizeOf then falls back to the chip record. The block
// size has no such fallback in blockSizeOf.
void CProject::setWorkingSizes(uint32_t chipSize, uint32_t blockSize, uint32_t pageSize)
{
    m_chipSize = chipSize;
    m_blockSize = blockSize;
    m_pageSize = pageSize;
}

int CProject::WorkerCount() const { return serving().served(static_cast<int>(CUSB_GetUSBDeviceNum())); }

// Binds on the caller's thread and returns the outcome directly. Unlike StartChipChoice, it
// neither renews the NAND stores nor applies the working geometry.
bool CProject::Init(const memory::memory_id& customId, int USBIndex)
{
    log_level_add_ascii(0, "CProject::Init(cmd=%s),customId.TypeNeme=%s,USBIndex=%d", "false",
                        Narrow(customId.TypeName).c_str(), USBIndex);
    if (m_context.runtime.isBusy()) {
        // Rebinding would free the plug-in under the running worker.
        ReportMessage(kova::engine::kAnotherOperation);
        return false;
    }
    return bindChip(customId, USBIndex);
}

// The return value only tells whether the worker was started; whether the chip was bound arrives
// later as the runtime result. One worker takes the programmers in turn, and the lambda copies
// both arguments because it can outlive the caller's references.
bool CProject::StartChipChoice(const memory::memory_id& chip, const std::vector<int>& programmers)
{
    if (programmers.empty()) return false;
    return StartWorkers(1, [this, chip, programmers](int) {
        bool all = true;
        for (int index : programmers) {
            // The index is checked first, since bindChip uses it directly on per-programmer data.
            // A failure does not end the loop: with programmers 0, 1 and 2 and a failure at 1,
            // both 0 and 2 are still bound, and the overall result is false.
            bool bound = m_slots.valid(index) && bindChip(chip, index);
            if (bound && IsNandRecord(chip)) bound = RenewNandStores(index);
            if (bound) applyWorkingGeometry(chip, index);
            all = all && bound;
        }
        // The body has to set the result itself, because the job wrapper in StartWorkers returns
        // true whatever happened here.
        m_context.runtime.setResult(all);
    });
}

// The chip id, operation range and supply are written before the driver instance is created. If
// CreateChipInstance fails, those new values stay in place and only the false return tells that
// the binding is incomplete.
bool CProject::bindChip(const memory::memory_id& customId, int USBIndex)
{
    // Demo mode carries on without USB, so the device calls below can be reached with no
    // programmer open.
    if (!CUSB_IsOpen(false) && !m_context.is_DemoMode) {
        programmer(USBIndex).setIdentifyingTrials(u"USB not working");
        return false;
    }
    getChipId(USBIndex) = customId;
    forgetKeptBytes();
    m_context.runtime.OperationRange = CAddressRange(0, customId.ChipSizeInByte);
    m_context.power.vppCode = power::VppToBoardCode(customId.VppSupport);
    InitLED(USBIndex);
    SetSPIClock(USBIndex);
    log_level_add_ascii(0, "CProject::setTargetFlash(mode,Index=%d)", USBIndex);
    Dev_SetTargetFlash(static_cast<uint16_t>(m_context.targetFlash[USBIndex]), USBIndex);

    // The new chip's supply is chosen before anything is powered for it.
    log_level_add_ascii(0, "m_context.power.Misc_ApplyManualSelectVcc=%s",
                        BoolText(m_context.power.Misc_ApplyManualSelectVcc));
    power::ChooseVccForChip(m_context.power, customId.Voltage);
    // The power context is shared and the next binding overwrites its choice, so the slot keeps
    // the code chosen for this programmer.
    programmer(USBIndex).vccCode = static_cast<uint16_t>(m_context.power.Misc_Vcc);

    if (!CreateChipInstance(USBIndex)) return false;

    log_level_add_ascii(0, "m_context.chip.ApplyUnProtectBlock=%s", BoolText(m_context.chip.ApplyUnProtectBlock));
    m_context.serialFlash.ApplyUnProtectBlock = m_context.chip.ApplyUnProtectBlock;
    return true;
}

void CProject::InitLED(int USBIndex)
{
    log_level_add_ascii(0, "CProject::InitLED(cmd=%s,Index=%d)", "false", USBIndex);
    // These two values are stored as well as sent, because completeOperation passes them again
    // when it shows the result, changing only the first argument to 3 for success or 2 for
    // failure.
    m_context.chip.ledArg1 = 0;
    m_context.chip.ledArg2 = 1;
    Dev_SetLEDOnOff(0, 0, 1, USBIndex);
}

bool CProject::CheckSDCard()
{
    log_level_add_ascii(0, "CProject::CheckSDCard(USBIndex=%d)", 0);
    const Context::CBoardContext& board = m_context.board[0];
    // Only a Zell board that is not also marked Quor is asked about its card. For other boards the
    // answer is true without a query, so true does not prove that a card is present.
    if (!board.Is_Quor && board.Is_Zell) return Dev_CheckSDcard(0);
    return true;
}

std::u16string CProject::getProgrammerType() const
{
    const Context::CBoardContext& board = m_context.board[0];
    return board.Is_ZellPlus ? u"ZellPlus" : board.ProgrammerType;
}

std::u16string CProject::getFirmwareVersion() const { return m_context.board[0].FirmwareVersion; }

bool CProject::is_BoardVersionGreaterThan(const std::u16string& threshold) const
{
    if (!CUSB_IsOpen(false)) return false;
    auto firmware = KovaVersion::ParseVersionNumbers(m_context.board[0].FirmwareVersion);
    auto limit = KovaVersion::ParseVersionNumbers(threshold);
    // The limit is passed first, so this asks whether limit < firmware, which is a strict test.
    // Numbers parsed as 5, 0, 1 pass a limit of 5, 0, 0, while an equal version does not.
    return std::lexicographical_compare(limit.begin(), limit.end(), firmware.begin(), firmware.end());
}

bool CProject::isBoardVersionGreaterThan_5_0_0() const { return is_BoardVersionGreaterThan(u"5.0.0"); }

bool CProject::isZell_isBoardVersionGreaterThan_7_0_1() const
{
    return m_context.board[0].Is_Zell && is_BoardVersionGreaterThan(u"7.0.1");
}

bool CProject::holdsImage() const
{
    const Context::CFileContext& file = m_context.file;
    // For NAND the images are counted and file.size is not consulted. The flag comes from
    // applyWorkingGeometry, so the answer follows the chip applied last.
    return m_context.is_NandChip ? kova::engine::NandImageCount(file) != 0 : file.size != 0;
}

std::u16string CProject::getImageFileInfo(unsigned kind) const
{
    const std::u16string& path = m_context.file.CurrentFileInBuffer;
    switch (kind) {
    case 0: {
        // Both separators are accepted. A path without one is returned whole, and a path ending in
        // one gives an empty name.
        size_t slash = path.find_last_of(u"\\/");
        return slash == std::u16string::npos ? path : path.substr(slash + 1);
    }
    case 1:
        // Padded to eight upper-case digits: 0x1A2B becomes 00001A2B. Kind 5 prints lower case
        // with a 0x prefix and no padding.
        return kova::platform::Utf8ToUtf16((boost::format("%08X") % m_context.file.checksum).str());
    case 2:
        return kova::platform::Utf8ToUtf16((boost::format("%1$#x Bytes") % m_fileBuffer.size()).str());
    case 5: {
        // For NAND the first image's checksum stands for the whole set, and 0 is shown when there
        // is none.
        uint32_t sum = m_context.file.checksum;
        if (m_context.is_NandChip)
            sum = m_context.file.nand_checksum.empty() ? 0 : m_context.file.nand_checksum.front();
        return kova::platform::Utf8ToUtf16((boost::format("0x%x") % sum).str());
    }
    case 6:
        return path;
    default:
        return u"Not Available";
    }
}

bool CProject::is_memoryChipChangedAfterLastDetection(int Index)
{
    log_level_add_ascii(0, "CProject::is_memoryChipChangedAfterLastDetection(Index=%d)", Index);
    return false;
}

kova::engine::ProgrammerRow CProject::programmerRow(int index) const
{
    // The programmer's own progress: the sites of a run each have theirs.
    return programmer(index).row(index, m_context.chip.getProgress(index));
}

bool CProject::firmwareSupported(int index) const { return CUSB_IsOpen(false) && Dev_IsNewCommand(index); }

int CProject::ConnectedProgrammers()
{
    // Opening the programmers again replaces their ports: never under running sites.
    const bool running = m_context.runtime.isBusy() || m_runs.active();
    // The argument tells CUSB_IsOpen whether it may open the programmers again; the other calls in
    // this file pass false and only query the state.
    return CUSB_IsOpen(!running) ? static_cast<int>(CUSB_GetUSBDeviceNum()) : 0;
}

// Replaces both stores even if they exist, whereas EnsureNandStores only fills handles that are 0.
// The sizes, 1024 and 512 bytes, must stay the same in both places.
bool CProject::RenewNandStores(int index)
{
    Context::CSerialFlashContext& flash = m_context.serialFlash;
    // A chip applied again must not leave the earlier stores behind.
    kova::engine::FreeStore(flash.nand_icinfo_buff_ptr[index]);
    kova::engine::FreeStore(flash.nand_bbt_buff_ptr[index]);
    flash.nand_icinfo_buff_ptr[index] = vm_alloc(1024);
    flash.nand_bbt_buff_ptr[index] = vm_alloc(512);
    // If only one allocation succeeded, its handle stays in the array, where the next renewal or
    // freeStores releases it.
    if (flash.nand_icinfo_buff_ptr[index] != 0 && flash.nand_bbt_buff_ptr[index] != 0) return true;
    log_level_add_ascii(0, "\t\tvm_alloc failed (NAND stores of Index=%d)", index);
    ReportMessage(u"Error: Not enough memory for the SPI NAND stores.");
    return false;
}

// For NAND this must follow a successful bindChip, because the sizes are asked of the driver. The
// flag and sizes are shared by the whole engine, so with several programmers the last one applied
// decides them.
void CProject::applyWorkingGeometry(const memory::memory_id& chip, int index)
{
    const bool nand = kova::engine::IsNandRecord(chip);
    log_level_add_ascii(0, "\tm_pProject->get_context().is_NandChip = %s; ", BoolText(nand));
    m_context.is_NandChip = nand;
    if (!nand) {
        setWorkingSizes(chip.ChipSizeInByte, chip.BlockSizeInByte, chip.PageSizeInByte);
        return;
    }
    // The sizes come from the library of the programmer the chip was bound to (in
    // production mode programmer 0 need not serve a site).
    const NandSizes sizes = nandSizesFromDriver(chip, index);
    setWorkingSizes(sizes.chip, sizes.block, sizes.page);
}

CProject::NandSizes CProject::nandSizesFromDriver(const memory::memory_id& chip, int index)
{
    // A working page includes its spare area, and the block size is scaled to match. With a
    // 2048-byte page, 64 spare bytes and a 131072-byte block, the page becomes 2112, the block has
    // 64 pages, and its working size is 135168.
    const uint32_t page = static_cast<uint32_t>(NandGetSpareAreaSizeInBytes(index)) + chip.PageSizeInByte;
    // A record with page size 0 gives 0 pages, and so a block size of 0, instead of a division by
    // zero.
    const uint32_t pagesPerBlock = chip.PageSizeInByte ? chip.BlockSizeInByte / chip.PageSizeInByte : 0;
    return {static_cast<uint32_t>(NandGetChipSizeInBytes(index)), pagesPerBlock * page, page};
}

bool CProject::nandChip(int Index) const
{
    // In production each programmer may hold a different chip, so its own record decides;
    // otherwise the shared flag does.
    return serving().everyProgrammer() ? kova::engine::IsNandRecord(getChipId(Index)) : m_context.is_NandChip;
}

uint32_t CProject::chipSizeOf(int Index) const
{
    const memory::memory_id& chip = getChipId(Index);
    if (!serving().everyProgrammer()) return m_chipSize ? m_chipSize : chip.ChipSizeInByte;
    const kova::engine::ProgrammerSlot& slot = programmer(Index);
    if (!nandChip(Index)) return chip.ChipSizeInByte;
    // The first non-zero size wins: the slot's own, then the shared working size, then the
    // record's. The record comes last because the driver may report a different NAND size.
    return slot.nandChipSize ? slot.nandChipSize : m_chipSize ? m_chipSize : chip.ChipSizeInByte;
}

uint32_t CProject::blockSizeOf(int Index) const
{
    // Outside production, and for serial flash in production, the shared size applies; only a
    // production NAND chip can have a block size of its own.
    if (!serving().everyProgrammer() || !nandChip(Index)) return m_blockSize;
    const uint32_t own = programmer(Index).nandBlockSize;
    return own ? own : m_blockSize;
}

// Returns a reference into the run's plan or the shared context, so a caller must not keep a
// planned one beyond the run. A programmer without a planned file gets the shared one.
const Context::CFileContext& CProject::nandFile(int Index) const
{
    if (planFixed()) {
        // Asked by the run's own sites, which hold its plan until they end.
        const std::optional<Context::CFileContext>& planned = m_runs.plan()->nandFile.at(size_t(Index));
        if (planned) return *planned;
    }
    return m_context.file;
}
