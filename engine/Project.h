// CProject, the operation engine: owns the working context, the chip record of
// every programmer index and the bound chip-driver plug-in, connects to the
// programmer, switches its supplies and runs every operation on a worker thread.
//
// The class is built from one source file per area:
//   ProjectConnection.cpp  construction, shutdown, chip binding (Init), accessors
//   ProjectBinding.cpp     plug-in binding, the Chip_ wrappers, messages
//   ProjectDispatch.cpp    Run, the worker threads and the operation frame
//   ProjectPower.cpp       the direct supply switches
//   ProjectFirmware.cpp    firmware update and start button
//   ProjectPreferences.cpp the preferences profile (load at construction, save at the end)
// and the areas whose bodies live in files of their own (identification, bus
// set-up, erase/blank/batch, loading, program, verify/read, project operations).
//
// Threads: construction, destruction, Init and the accessors run on the GUI
// thread; operations run on engine workers. While busy, the GUI only reads the
// atomic values (busy, result, progress, the applied supply codes).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/format.hpp>

#include "ChipLibrary.h"
#include "Power.h"
#include "ProgrammerSlot.h"
#include "ProjectFileAccess.h"
#include "Run.h"
#include "SharedTexts.h"
#include "ServingMode.h"
#include "WorkerThreads.h"
#include "kova/AddressRange.h"
#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"
#include "kova/OperationType.h"
#include "kova/PerProgrammer.h"
#include "kova/engine/Engine.h"
#include "kova/engine/ImageChoice.h"

namespace kova::platform {
class EngineCounterEntry;
}
// The tests' way to the engine's own members (tests/support/engine/ProjectTestAccess.h).
struct ProjectTestAccess;
namespace kova::engine {
struct ProgramRangePlan;
struct NandImageRange;
struct WidenedTransfer;
class SiteServices;
namespace production {
class SiteRunner;
class SiteBodies;
}  // namespace production
}  // namespace kova::engine


// Hands one driver text line to the message queue (the callback every driver gets).
void ChipMessageCallback(const std::u16string& line);

namespace kova::engine {

// Keeps the last line the drivers send on this thread while it lives: a driver
// says on the worker that runs its read why the read's file could not be written.
class DriverLineCapture {
public:
    DriverLineCapture();
    ~DriverLineCapture();
    DriverLineCapture(const DriverLineCapture&) = delete;
    DriverLineCapture& operator=(const DriverLineCapture&) = delete;
    const std::u16string& last() const { return last_; }
    // A line a driver sent on this thread.
    static void seen(const std::u16string& line);

private:
    DriverLineCapture* outer_;
    std::u16string last_;
};

// An SPI NAND chip record.
inline bool IsNandRecord(const memory::memory_id& chip)
{
    return chip.ICType.find(u"SPI_NAND") != std::u16string::npos;
}

class CProject {
public:
    using OPERATION_TYPE = ::OPERATION_TYPE;
    using enum ::OPERATION_TYPE;
    using CAddressRange = address_util::CAddressRange;
    static constexpr int kMaxProgrammers = Context::kMaxProgrammers;

    // Loads the preferences, counts itself in the cross-process engine counter,
    // opens the programmer when it is not open yet and initialises it. Completes
    // without a programmer too (the program then offers the demo mode).
    // In production mode every connected programmer is opened and initialised.
    CProject(USER_GROUP user_group, Context::STARTUP_MODE target_flash,
             kova::engine::EngineMode mode = kova::engine::EngineMode::Desk);
    // Stops and joins the workers, frees the context's memory stores, saves the
    // preferences, closes the programmer and frees the bound plug-in.
    ~CProject();
    CProject(const CProject&) = delete;
    CProject& operator=(const CProject&) = delete;

    // ---- construction, connection, accessors (ProjectConnection.cpp) ----
    // Binds a chip record to a programmer index: LEDs, SPI clock, target memory,
    // the Vcc code for the chip, then the plug-in. False when the programmer is not
    // usable (outside the demo mode), an operation runs, or the plug-in cannot be bound.
    bool Init(const memory::memory_id& customId, int USBIndex);
    // Binds a chip record to each listed programmer in turn on a worker of its own,
    // as Init does, with an SPI NAND chip's fresh stores and the working geometry
    // from the programmers bound; busy until the last is bound, the result false
    // when any binding failed.
    bool StartChipChoice(const memory::memory_id& chip, const std::vector<int>& programmers);
    void InitLED(int USBIndex);
    bool CheckSDCard();
    Context::CKovaContext& get_context() { return m_context; }
    const Context::CKovaContext& get_context() const { return m_context; }
    // The chip record of a programmer index; an index out of range throws.
    memory::memory_id& getChipId(int index) { return m_chip_id.get(index); }
    const memory::memory_id& getChipId(int index) const { return m_chip_id.get(index); }
    // The record of a programmer index; an index out of range throws std::out_of_range
    // (a worker reports it as a failed operation), never touches other memory.
    kova::engine::ProgrammerSlot& programmer(int index) { return m_slots.get(index); }
    const kova::engine::ProgrammerSlot& programmer(int index) const { return m_slots.get(index); }
    // A programmer's row for the status view.
    kova::engine::ProgrammerRow programmerRow(int index) const;
    // Whether this engine serves every connected programmer or one (the project
    // reader, the workers and the bodies ask it).
    kova::ServingMode serving() const { return m_serving; }
    std::u16string getProgrammerType() const;
    // 0 file name, 1 checksum, 2 size, 5 checksum (NAND: of image 0), 6 path.
    std::u16string getImageFileInfo(unsigned kind) const;
    // Whether the buffers hold an image for the chip kind. The file part's path
    // may name one that they do not: the preferences restore the last path (for
    // the batch's reload) into a new engine, which holds no image yet.
    bool holdsImage() const;
    std::u16string getAllChipIdentifyingTrials(int index = 0) const { return programmer(index).identifyingTrials(); }
    // Number of programmers served by one operation (1 in the main program).
    int WorkerCount() const;
    // What an operation on a programmer works with. The main program: the chip kind
    // and sizes it chose (its settings may change them). Production mode: each
    // programmer's own chip, whatever chips its neighbours hold. Sizes are raw
    // (with the spare areas) for SPI NAND.
    bool nandChip(int Index) const;
    uint32_t blockSizeOf(int Index) const;

    // ---- binding, driver calls, messages (ProjectBinding.cpp) ----
    bool IsChipLibraryBound(int index = 0) const { return programmer(index).library.isBound(); }
    // Driver calls: each looks its export up at the moment of the call. A missing
    // export frees the plug-in and reports "Error: Failed to load chip library!".
    bool EditBeforeRead();
    bool EditAfterRead();
    bool ChipErase(int USBIndex);
    bool RangeBlankCheck(const CAddressRange& AddrRange, int USBIndex);
    bool ChipStartofOperation(int Index);
    bool ChipDisableOctalIO(int USBIndex);
    int32_t NandGetSpareAreaSizeInBytes(int index = 0);
    int32_t NandGetChipSizeInBytes(int index = 0);
    // The engine's way to tell the user: logged, kept as the status, queued for the
    // log panel (only logged during a quiet hex-editor read).
    void ReportMessage(const std::u16string& text);
    void ReportMessage(const boost::format& text);
    std::u16string getStatus() const;

    // ---- operation dispatch (ProjectDispatch.cpp) ----
    // Starts the operation on a worker per served programmer and returns at once;
    // the engine is busy from here until the last worker has finished. False when
    // refused (an operation runs, firmware was updated) or no programmer is served.
    bool Run(OPERATION_TYPE type);
    // Marks the engine busy and runs `body` on `count` new workers (index 0..count-1);
    // the last one to return clears busy. Refused with the "Another read or write
    // operation" message while busy. For every engine job (loads, project files).
    bool StartWorkers(int count, std::function<void(int index)> body);
    // Asks the workers to stop at their next step and joins them: the owner of an
    // engine calls it before the members its jobs write go.
    void StopWorkers();
    // The engine's one run machine (the main program's runs, its jobs, the sites).
    kova::engine::RunMachine& runs() { return m_runs; }
    const kova::engine::RunMachine& runs() const { return m_runs; }
    // Runs on sites (production): on several at once, or on one beside others.
    bool RunSites(kova::engine::Operation op, const std::vector<kova::engine::Site>& sites);
    bool RunSite(kova::engine::Operation op, const kova::engine::Site& site);
    // The project a download sends: the bytes its file held when the view read it,
    // and the path its lines name. False, with nothing changed, while busy (a run's
    // sites send what their run began with), for no bytes or for more than the
    // programmer takes.
    bool setDownloadProject(const std::u16string& path, std::vector<uint8_t> bytes);
    bool hasDownloadProject() const { return !m_projectData.empty(); }
    // The firmware of a site's programmer suits this software (reports why not).
    bool CheckFWVersionSuitable(const kova::engine::Site& site);
    // Seconds since startTickMs on the delay service's clock.
    static double SecondsSince(uint64_t startTickMs);

    // ---- the run's shared plan: range, fill byte, checksums ----
    // While a run on sites is under way, its plan was prepared on the calling
    // thread before the sites started and the bodies only read it: the setters then
    // change nothing and each site reads its own planned range.
    bool planFixed() const { return m_runs.planFixed(); }
    void setRunFill(uint8_t fill);
    void setRunRange(const CAddressRange& range);
    // The range a program on programmer Index writes, from the preferences.
    kova::engine::ProgramRangePlan PlanRange(int Index);

    // ---- power (ProjectPower.cpp, power classes in Power.h) ----
    void SetTargetVcc(int USBIndex);
    // The Vcc code for a programmer's chip: in production mode the one chosen when its
    // chip was bound (sites may hold chips of different supplies), else Misc_Vcc.
    uint16_t VccCode(int index) const;
    void SetTargetVccOff(int USBIndex);

    // ---- firmware update and start button (ProjectFirmware.cpp) ----
    // checkedHeader: the bytes the firmware must start with to be sent (empty: any).
    void setFirmwareFile(const std::u16string& path, const std::vector<uint8_t>& checkedHeader = {});
    // 2 while an operation runs here or another engine is alive; else 1 when the
    // start button is released and 0 while it is pressed.
    int is_single_operationOnGoning(int index = 0);

    // ---- bus set-up (BusSetup.cpp) ----
    void SetSPIClock(int USBIndex);
    // Before a transfer: chooses the I/O code for the chip and the requested width
    // (Program_IOMode), fills the command table for it and sends it to the programmer.
    void SetIOMode(bool isProg, int USBIndex, bool announce = true);
    // Enters the VuRodu interface of a microcontroller and sends its clock divider.
    bool EnableVuRoduAndSendDIV(int Index);

    // ---- chip identification (Identification*.cpp) ----
    // Detection on programmer 0: every matching record of the chip database (the
    // caller lets the user choose among several, see ChipChooser.h), trying each
    // ID method at the lowest supply first. Leaves Misc_Vcc at the supply that answered.
    bool readIds(std::vector<memory::memory_id>& match);
    // Sends the Batch_SpecificFile image to the chip as raw SPI bytes in one frame.
    bool SendSpecificData(int Index);

    // ---- erase, blank check, batch sequences (EraseBlankBatch.cpp) ----
    // Batch pieces: blank check or erase, then program the loaded image.
    bool ReplaceChipContentThruChipErase(bool bCheckBlank, int Index);

    // ---- file-buffer loading (Loading.cpp) ----
    // Start a load on an engine worker (busy until it has ended); false when refused.
    // `chosen`: the image dialog's options, the context's only once the file is in.
    bool LoadFile(const std::u16string& path, std::optional<kova::engine::ImageOptions> chosen = std::nullopt);
    // The NAND image set `described` describes (its file part and recent paths).
    bool LoadNandFile(const Context::CKovaContext& described);
    bool LoadNandFile() { return LoadNandFile(m_context); }
    // The hex editor's chip-size copy of the loaded image (edit_buff_ptr): made on
    // its first use after a serial-flash load (a NAND load makes it at once); 0
    // without an image or when no store can be made.
    uint64_t EditBuffer();
    // SPI NAND: every image the file part describes, and the raw chip image in the
    // hex editor's buffer. With `described`, its description replaces the context's
    // only when the whole set is in; a failure leaves the loaded set as it was.
    bool ReadNandFileContents();
    bool ReadNandFileContents(const Context::CFileContext& described);
    // An image that could not be loaded: the result false, "Error: Failed to open
    // file: " and the path, and the reason (the system's words) on the next line.
    // Answers false.
    bool ReportLoadFailure(const std::u16string& path, const std::string& reason);
    // The reason an image larger than the chip is not loaded.
    static constexpr const char* kLargerThanChip = "File size larger than chip size.";
    // The chip-size checksums over a 0x00 fill, when a zero fill is in force.
    void ReCaculateChecksum();
    // The serial-flash image's chip-size checksums for programmer 0's chip as it is
    // now (after a chip choice); false for a NAND chip or without an image.
    bool RecomputeChipSizeChecksums();
    // Pads a NAND image store to whole blocks with 0xFF; `size` stays.
    void AlignVMtoBlockSize(uint64_t& handle, uint32_t& size, unsigned imgCnt);

    // ---- programming parameters and program (Program.cpp) ----
    // 1 when the programmer answers and the loaded image fits the chip (or is cut
    // to fit); otherwise reports why and returns 0 (`why`, when given, names it).
    int is_readyToDownload(kova::engine::RunReadiness* why = nullptr);
    void PrintProgramParameters();
    bool threadProgram(int Index);
    bool threadNandProgram(int Index);

    // ---- verify and read (VerifyRead.cpp) ----
    bool threadCompareFileAndChip(int Index);
    bool threadConfiguredReadChip(int Index);
    // [range) into m_readData[Index] (read in whole 64 KiB units).
    bool threadReadChip(const CAddressRange& range, int Index);
    bool threadReadChip(int Index);
    bool threadReadNandChip(const CAddressRange& range, int Index);
    // The hex editor's NAND range read of programmer 0, on the caller's thread.
    bool CallThreadReadNandChip(const CAddressRange& range);
    std::u16string GetChipTypeText() const;

    // ---- project files, download, NAND bad blocks (ProjectOperations.cpp) ----
    // Start the job on an engine worker and return at once (false when refused:
    // busy until the job has ended, then result tells the outcome). A download
    // sends the project set with setDownloadProject to programmer Index; without
    // one it is refused.
    bool SaveProjectFile(const std::u16string& path);
    bool LoadProjectFile(const std::u16string& path);
    bool DownloadProjectFile(int Index = 0);
    // The bad-block table of the NAND chip into badBlockList/badBlockCount, reported.
    bool NandScanBadBlock(unsigned imgCnt, int Index);

    // The engine as the project file class (CSPIProj) sees it.
    kova::ProjectEngine& projectFileAccess() { return m_projectFileAccess; }

    // ---- engine state, read and written through these calls ----
    bool firmwareUpdated() const { return m_firmwareUpdated.load(); }
    // Programmer 0 speaks this software's command set (its firmware is supported).
    bool firmwareSupported(int index = 0) const;
    // After a chip is chosen for programmer 0: the NAND flag and the working sizes
    // (NAND sizes with their spare areas, from the bound driver).
    void applyWorkingGeometry(const memory::memory_id& chip, int index = 0);
    // The programmers connected now (detected again unless a run is under way).
    int ConnectedProgrammers();
    // Frees a programmer's IC-information and bad-block stores and makes new ones;
    // false (reported) when the memory cannot be had.
    bool RenewNandStores(int index);
    int32_t finishedCount() const { return m_finishedCount.load(); }
    // Identification found the programmer's chip only after four 0xFF bytes (sent
    // again at every switch-on of its supply).
    bool send4ByteFF(int index) const { return programmer(index).send4ByteFF.load(); }
    void setSend4ByteFF(bool send, int index) { programmer(index).send4ByteFF.store(send); }
    // The chip list in use: true serial flash, false SPI NAND.
    void setSerialFlashList(bool serialFlash) { m_isSerialFlashList = serialFlash; }
    // The working sizes; for a NAND chip the block and page sizes include the spare areas.
    uint32_t chipSize() const { return m_chipSize; }
    uint32_t blockSize() const { return m_blockSize; }
    uint32_t pageSize() const { return m_pageSize; }
    void setWorkingSizes(uint32_t chipSize, uint32_t blockSize, uint32_t pageSize);
    // DataFlash page and chip size as a programmer's driver gave them at binding.
    uint32_t at45PageSize(int index = 0) const { return programmer(index).at45PageSize; }
    uint32_t at45ChipSize(int index = 0) const { return programmer(index).at45ChipSize; }
    // The loaded file's bytes (m_fileBuffer).
    void setFileBuffer(std::vector<uint8_t> bytes) { m_fileBuffer = std::move(bytes); }
    void setChipIdentifyingTrials(std::u16string trials, int index = 0)
    {
        programmer(index).setIdentifyingTrials(std::move(trials));
    }
    // Called with every run event: a run's end (OperationFinished) and its sites' events.
    void setEventHandler(std::function<void(const kova::engine::EngineEvent&)> handler);
    // The run started last (0 before any).
    uint64_t lastRunId() const { return m_lastRunId.load(); }

private:
    friend class kova::engine::ProjectFileAccess;
    // The tests reach the members below through their one access header.
    friend struct ::ProjectTestAccess;

    // ---- runs: claimed, numbered and ended in one place (ProjectDispatch.cpp) ----
    // Claims busy for a new run and numbers it, under the event lock; 0 (nothing
    // claimed) while busy.
    uint64_t claimRun();
    // Numbers a run that starts beside the running one (a site beside other sites).
    uint64_t numberRun();
    // Clears busy and sends the run's OperationFinished as one step under the event
    // lock: no run can be claimed between the two, so the end of a run is never
    // reported after the next one has started.
    void endRun(uint64_t runId);

    // ---- the steps only the run machine, the site bodies and the file access take ----
    // A site's line that does not name the site (a batch's or a download's end).
    void ReportUnnamedMessage(const boost::format& text);
    // The end of a site's batch sequence, whose completion line does not name the site.
    bool CompleteBatch(int Index, bool R, uint64_t startTickMs);
    // ANDs one worker's outcome into the run's result (never sets it back to true).
    void andResult(bool ok);
    // Counts programmer Index's part of the run as finished, once per run.
    void countFinished(int Index);
    // Where a driver's progress starts and how far it runs.
    void setProgressSpan(int32_t base, int32_t span);
    // The completion steps of an operation body on programmer Index with outcome R
    // (result, elapsed time, "Operation completed." line, finished count, LEDs
    // unless left out); does nothing inside a batch sequence. Returns R.
    bool CompleteOperation(int Index, bool R, uint64_t startTickMs, bool showResultLeds = true);

    // ---- connection, accessors (ProjectConnection.cpp) ----
    std::u16string getFirmwareVersion() const;
    bool is_BoardVersionGreaterThan(const std::u16string& threshold) const;
    bool isBoardVersionGreaterThan_5_0_0() const;
    bool isZell_isBoardVersionGreaterThan_7_0_1() const;
    bool is_memoryChipChangedAfterLastDetection(int Index);
    // The NAND image set an operation on the programmer follows: the loaded set, or
    // the run's description of the loaded image for this programmer's chip.
    const Context::CFileContext& nandFile(int Index) const;
    // Nothing sets it: the views keep their own connection state.
    bool isConnected() const { return m_isConnected; }
    // An SPI-NAND chip's chip, block and page sizes with their spare areas, from the
    // driver bound to programmer index.
    struct NandSizes {
        uint32_t chip = 0, block = 0, page = 0;
    };
    NandSizes nandSizesFromDriver(const memory::memory_id& chip, int index);
    // The chip list in use: true serial flash, false SPI NAND.
    bool isSerialFlashList() const { return m_isSerialFlashList; }
    void setAt45PageSize(uint32_t pageSize, int index = 0) { programmer(index).at45PageSize = pageSize; }
    // The loaded file's bytes (m_fileBuffer).
    const std::vector<uint8_t>& fileBuffer() const { return m_fileBuffer; }
    // The chip size an operation on programmer Index works with (as nandChip).
    uint32_t chipSizeOf(int Index) const;

    // ---- binding, driver calls, messages (ProjectBinding.cpp) ----
    // Binds the plug-in named by the programmer's chip record and prepares its chip
    // family. Vcc is on while the plug-in binds and off afterwards, also when it fails.
    bool CreateChipInstance(int index);
    // The libraries the programmers share (each opened once).
    const kova::engine::LibraryCache& libraries() const { return m_libraries; }
    // Driver calls, as the public ones: the export is looked up at the moment of the call.
    bool RangeRead(const CAddressRange& AddrRange, std::vector<uint8_t>& vData, int USBIndex);
    bool RangeNandRead(std::vector<uint8_t>& vData, int USBIndex);
    // Chip_beforeRead and Chip_afterRead of a programmer's driver, around every read.
    bool BeforeRangeRead(int USBIndex);
    bool AfterRangeRead(int USBIndex);
    bool RangeVerify(const CAddressRange& AddrRange, const CAddressRange& VerifyRange, int USBIndex);
    bool RangeNandVerify(int USBIndex, int imgCnt);
    bool RangeProgram(const CAddressRange& AddrRange, int USBIndex);
    bool RangeNandProgram(const CAddressRange& AddrRange, int imgCnt, int USBIndex);
    bool BatchErase(std::vector<uint32_t>& vAddrs, int USBIndex);
    // An optional export (family preparations): nullptr when absent, no message.
    template <class Fn>
    Fn FindChipExport(const kova::chip::Export<Fn>& e, int index) const
    {
        return programmer(index).library.lookup(e);
    }
    // Logs the text as the user sees it, keeps it as the status and queues it.
    void publishMessage(const std::u16string& text);
    // The wording of a shared body's line for this engine's mode.
    const char* sharedText(kova::engine::SharedText text) const
    {
        return kova::engine::SharedTextFor(text, serving().everyProgrammer());
    }

    // ---- power (ProjectPower.cpp) ----
    int SupportedVpp();

    // ---- firmware update (ProjectFirmware.cpp) ----
    bool UpdateFirmware(int Index);

    // ---- bus set-up (BusSetup.cpp) ----
    // The bound driver's command bytes with the family's rows for the I/O code.
    bool SetProgramReadCom(int ioCode, int Index);
    // Switches an AT45 DataFlash of a site's programmer to binary page size.
    bool SetStandardPage2BinaryPage(int SiteIndex);

    // ---- chip identification (Identification*.cpp) ----
    // The identify step of the batch sequences, with its messages and completion.
    bool IdentifyChip(int Index);
    // The chip record's own ID command on a chip the programmer already supplies.
    bool ReadIDsFromStartMode(std::vector<memory::memory_id>& match, int USBIndex);
    // The chip answers the ID of its record (UniqueID or JedecDeviceID).
    bool IdentifyChipBeforeOperation(int Index);
    // Whether the chip of an S25FL-family record is the 256 KiB-sector S25FL128 variant.
    bool IsS25FL128Chip(int Index);
    // Vcc off and on again at Misc_Vcc.
    void RefreshVccValue(int Index);

    // ---- erase, blank check, batch sequences (EraseBlankBatch.cpp) ----
    // Operation bodies of BLANKCHECK_WHOLE_CHIP, ERASE_WHOLE_CHIP and AUTO (serial
    // flash and SPI NAND); started through Run, never called from the GUI thread.
    bool threadBlankCheck(int Index);
    bool threadEraseWholeChip(int Index);
    bool threadPredefinedBatchSequences(int Index);
    bool threadPredefinedNandBatchSequences(int Index);
    // The reload, fill byte and region length the serial-flash batch sequence
    // starts from; false when the file to reload cannot be read.
    bool PrepareBatchPlan();
    // The batch on application memory chip 2 with the LastSecondFile image.
    bool UpdateMemery2(int Index);
    // The NAND batch piece: program the loaded images without a chip erase.
    bool ReplaceNandChipContentWithoutChipErase(int Index);
    // True (and the "No file loaded" error) when there is no image to program.
    bool is_FileBufferEmpty();
    bool is_NandFileBufferEmpty(int Index = 0);
    // The Macronix write-protect mode lines before an erase or program.
    void ReportWriteProtectMode(int Index);

    // ---- range update of batch options 3, 4 and 5 (RangeUpdate.cpp) ----
    bool RangeUpdate(int Index);
    bool BlazeUpdate(int Index);
    bool RangeUpdateThruChipErase(int Index);
    // What the programmer's last range update kept (ProgrammerSlot::kept), while the
    // batch option and lock range it was kept under stand; nullptr when nothing is
    // kept or other settings are in force (the record stays for when they are back).
    const kova::engine::KeptBytes* keptBytes(int Index);
    // Drops what range updates kept: it belongs to the chip and image they wrote,
    // which a detection, a chip choice or an image load leave in doubt. The next
    // verify compares the whole image. Only while no operation runs.
    void forgetKeptBytes();

    // ---- file-buffer loading (Loading.cpp) ----
    void threadLoadFile(std::u16string path, std::optional<kova::engine::ImageOptions> chosen);
    void threadLoadNandFile(const Context::CFileContext& described, const std::u16string& savedPaths);
    // Serial flash: the image (nand_file_buff_ptr[0]), sizes and checksums. A file
    // that cannot be loaded leaves the image loaded before as it was. A file whose
    // extension names no format is read as `checkedFormat` (a format text of the
    // image dialog; "" raw binary).
    bool ReadFileContents(const std::u16string& path, std::u16string_view checkedFormat);
    bool ReloadLastFileFromPreferenceProfile();
    // The file into m_fileBuffer (the memory stores stay as they are).
    bool FillFileBuffer(const std::u16string& path);
    // The bad-block skip plan of NAND image imgCnt for one programmer.
    void CheckFileOverBBcnt(unsigned imgCnt, int USBIndex);

    // ---- programming parameters and program (Program.cpp) ----
    bool ValidateProgramParameters(int Index);
    // The image's raw range, also kept in the runtime lists.
    NandImageRange PrepareNandProgramParameters(unsigned imgCnt, int Index);
    void PrintNandProgramParameters(unsigned imgCnt);
    bool ValidateNandProgramParameters(unsigned imgCnt, int Index);
    bool ProgramChip(int Index);
    bool ProgramNandChip(unsigned imgCnt, int Index);

    // ---- verify and read (VerifyRead.cpp) ----
    bool VerifyChip(const CAddressRange& range, int Index);
    // The chip's bytes in `compared` (read through `widened`) against the image,
    // but for those in the kept range, against the bytes kept there.
    bool compareWithKeptBytes(const kova::engine::WidenedTransfer& widened, const CAddressRange& compared,
                              const kova::engine::KeptBytes& kept, int Index);
    bool VerifyNandChip(unsigned imgCnt, int Index);
    // Image 0's start and length in the NAND range set as the last program or
    // verify prepared them (0 and 0 when none did).
    std::pair<uint32_t, uint32_t> preparedNandArea();

    // ---- project files, download, NAND bad blocks (ProjectOperations.cpp) ----
    bool threadSaveProjectFile(std::u16string path);
    bool threadLoadProjectFile(std::u16string path);
    bool threadDownloadProjectFile(int Index);
    // The bad-block scan as an operation of its own, with its completion.
    bool threadScanBadBlocks(int Index);
    // Every guarded area holds no more bad blocks than it allows.
    bool NandCheckGAD(int Index);
    bool NnandShowBBTInfo(int Index);

    // ---- the engine's own steps ----
    // One site's part of a run (its programmer, slot and the run's plan); its outcome.
    bool threadRun(kova::engine::Operation opType, const kova::engine::SiteContext& site);
    bool threadStartOfOperation(int Index);
    // True once the engine is being destroyed: long bodies stop at their next step.
    bool isStopRequested() const { return m_stopRequested.load(); }
    bool completeOperation(int Index, bool R, uint64_t startTickMs, bool showResultLeds, bool namesSite);
    // The range and fill byte a program on programmer Index writes: the run's plan
    // while one is fixed, else what the body set.
    CAddressRange runRange(int Index) const;
    uint8_t runFill() const;
    // Test hook: runs inside the end step, after busy is cleared and before the end
    // event is sent (where a slow event delivery would hold it back).
    void setEndOfRunHook(std::function<void(uint64_t runId)> hook);
    // Init without the busy guard, for the engine's own worker (a project load
    // binds the project's chip while it holds busy).
    bool bindChip(const memory::memory_id& customId, int USBIndex);
    // True on a worker thread of this engine.
    bool onOwnWorker() const;
    void loadPreferences();
    void savePreferences();
    void connectProgrammer(Context::STARTUP_MODE target_flash);
    void connectEveryProgrammer();
    // Frees every memory store the context holds (at the engine's end).
    void freeStores();
    template <class Fn>
    Fn requireChipExport(const kova::chip::Export<Fn>& e, int index);
    // A read between Chip_beforeRead and Chip_afterRead.
    template <class Read>
    bool bracketedRead(int USBIndex, const Read& read);
    bool rangeReadBetween(const CAddressRange& AddrRange, std::vector<uint8_t>& vData, int USBIndex);
    bool rangeNandReadBetween(std::vector<uint8_t>& vData, int USBIndex);
    // Looks the export up in the programmer's library, calls it and logs "<resultName>=true|false".
    template <class Fn, class... Args>
    bool callChipExport(const kova::chip::Export<Fn>& e, int index, const char* resultName, Args... args);
    // I/O mode single and the driver's command bytes (before erases, after operations).
    void resetBus(int USBIndex);
    // What the whole-chip steps (blank check, erase) share in both programs. The
    // entry: its log line (a site's names its site number), the start clock and a
    // site's panel text. The end: the completion outside a batch; inside one, a
    // site's failed step shows siteTextInBatch and the fail LED at once.
    uint64_t enterWholeChipStep(const char* body, int Index, const std::u16string& siteText);
    bool endWholeChipStep(int Index, bool R, uint64_t startTickMs, const std::u16string& siteTextInBatch);
    void prepareChipFamily(int index);
    // The frame of an operation on one programmer: supply, identification, the
    // driver's start, the body. Shared by the main program's runs and the sites.
    bool runOperation(kova::engine::Operation opType, const kova::engine::SiteContext& site);
    bool prepareDriver(kova::engine::Operation opType, int Index);
    bool runOperationBody(kova::engine::Operation opType, int Index);
    void emitEvent(const kova::engine::EngineEvent& event);

    friend class kova::engine::production::SiteRunner;
    friend class kova::engine::production::SiteBodies;
    friend class kova::engine::RunMachine;

    std::mutex m_resultMutex;
    // The site layer of an engine that serves every programmer (nullptr for one
    // programmer): its runs, and the report sink its bodies tell each site's state.
    std::unique_ptr<kova::engine::SiteServices> m_sites;
    // The NAND range set of the runtime context is one for every programmer (the
    // drivers read an image's range by its number): held from setting an image's
    // range to the end of the transfer that uses it.
    std::mutex m_nandRangeMutex;
    bool m_isConnected = false;
    std::atomic<bool> m_firmwareUpdated{false};
    std::atomic<int32_t> m_finishedCount{0};
    uint32_t m_chipSize = 0, m_blockSize = 0, m_pageSize = 0;
    kova::PerProgrammer<memory::memory_id> m_chip_id;
    kova::PerProgrammer<kova::engine::ProgrammerSlot> m_slots;
    const kova::ServingMode m_serving;
    std::u16string m_projectPath;
    uint64_t m_projectSize = 0;
    std::vector<uint8_t> m_projectData;
    std::u16string m_firmwareFile;
    std::vector<uint8_t> m_firmwareHeader;
    std::vector<uint8_t> m_fileBuffer;
    bool m_isSerialFlashList = true;
    // The event lock: every event is sent under it, and a run is claimed and ended under it.
    std::mutex m_eventMutex;
    std::function<void(const kova::engine::EngineEvent&)> m_onEvent;
    std::function<void(uint64_t)> m_endOfRunHook;
    std::atomic<uint64_t> m_lastRunId{0};

    Context::CKovaContext m_context;
    std::unique_ptr<kova::platform::EngineCounterEntry> m_engineCounter;
    kova::engine::LibraryCache m_libraries;
    mutable std::mutex m_statusMutex;
    std::atomic<bool> m_stopRequested{false};
    kova::engine::ProjectFileAccess m_projectFileAccess{*this};
    kova::engine::RunMachine m_runs{*this};
    // Last member: destroyed (joined) first should the destructor not have done it.
    kova::engine::WorkerThreads m_workers;
};

}  // namespace kova::engine

// The engine's own sources, its tests and benchmarks name it without the namespace.
using kova::engine::CProject;
