// The engine's own steps and state that tests drive or read directly. CProject
// keeps them private (its callers go through its public calls); this one header
// is the tests' way to them, and only tests include it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Project.h"

// Gives tests a static door to the engine's private calls: each function takes the engine first,
// hands its arguments on unchanged and returns what the engine returns. Nothing is stored here,
// and no waiting, locking or checking is added, so the caller must have brought the engine to the
// state a step expects, for example with the fixtures' makeEngine and Init. Access rests on
// CProject naming this struct as a friend, so renaming it or moving it into a namespace cuts off
// every test that uses it. A const engine parameter marks the calls that work on an engine the
// caller may only read.
struct ProjectTestAccess {
    using CAddressRange = CProject::CAddressRange;

    // ---- connection and state ----
    static std::u16string getFirmwareVersion(const CProject& e) { return e.getFirmwareVersion(); }
    static bool isBoardVersionGreaterThan_5_0_0(const CProject& e) { return e.isBoardVersionGreaterThan_5_0_0(); }
    static bool isZell_isBoardVersionGreaterThan_7_0_1(const CProject& e)
    {
        return e.isZell_isBoardVersionGreaterThan_7_0_1();
    }
    static bool is_memoryChipChangedAfterLastDetection(CProject& e, int index)
    {
        return e.is_memoryChipChangedAfterLastDetection(index);
    }
    static bool isConnected(const CProject& e) { return e.isConnected(); }
    static bool isSerialFlashList(const CProject& e) { return e.isSerialFlashList(); }
    // The page size comes before the index, and both are integers, so swapped arguments would
    // still compile.
    static void setAt45PageSize(CProject& e, uint32_t pageSize, int index = 0) { e.setAt45PageSize(pageSize, index); }
    // Passes a reference on without copying; a test that compares the bytes before and after a
    // load needs its own copy.
    static const std::vector<uint8_t>& fileBuffer(const CProject& e) { return e.fileBuffer(); }
    static int SupportedVpp(CProject& e) { return e.SupportedVpp(); }

    // ---- plug-ins and driver calls ----
    static const kova::engine::LibraryCache& libraries(const CProject& e) { return e.libraries(); }
    static bool RangeRead(CProject& e, const CAddressRange& range, std::vector<uint8_t>& data, int index)
    {
        return e.RangeRead(range, data, index);
    }
    static bool BatchErase(CProject& e, std::vector<uint32_t>& addresses, int index)
    {
        // The list goes in by non-const reference, so the engine may change it and a temporary
        // cannot be passed.
        return e.BatchErase(addresses, index);
    }
    static bool SetProgramReadCom(CProject& e, int ioCode, int index) { return e.SetProgramReadCom(ioCode, index); }

    // ---- identification ----
    static bool ReadIDsFromStartMode(CProject& e, std::vector<memory::memory_id>& match, int index)
    {
        return e.ReadIDsFromStartMode(match, index);
    }
    static bool IdentifyChipBeforeOperation(CProject& e, int index) { return e.IdentifyChipBeforeOperation(index); }
    static bool IdentifyChip(CProject& e, int index) { return e.IdentifyChip(index); }
    static void RefreshVccValue(CProject& e, int index) { e.RefreshVccValue(index); }

    // ---- runs ----
    static bool isStopRequested(const CProject& e) { return e.isStopRequested(); }
    static CAddressRange runRange(const CProject& e, int index) { return e.runRange(index); }
    static uint8_t runFill(const CProject& e) { return e.runFill(); }
    // The context comes back read-only; tests change the file settings through get_context()
    // instead.
    static const Context::CFileContext& nandFile(const CProject& e, int index) { return e.nandFile(index); }
    static void setEndOfRunHook(CProject& e, std::function<void(uint64_t runId)> hook)
    {
        // EngineFixture destroys the engine in TearDown, after the test body's locals are gone, so
        // a hook that captures them by reference must not be called after the body ends.
        e.setEndOfRunHook(std::move(hook));
    }
    static bool CompleteOperation(CProject& e, int index, bool R, uint64_t startTickMs)
    {
        return e.CompleteOperation(index, R, startTickMs);
    }
    static void setSiteReleasedHook(CProject& e,
                                    std::function<void(const kova::engine::SiteContext&, bool last)> hook)
    {
        // Goes through the engine's m_runs member, not a CProject method, so this line also
        // depends on that member's name and type.
        e.m_runs.setSiteReleasedHook(std::move(hook));
    }

    // ---- operation bodies and their steps ----
    static bool threadBlankCheck(CProject& e, int index) { return e.threadBlankCheck(index); }
    // Called straight on the test's thread and returning the body's own result, unlike Run, which
    // starts a job that the fixtures wait for with waitIdle.
    static bool threadEraseWholeChip(CProject& e, int index) { return e.threadEraseWholeChip(index); }
    static bool threadPredefinedBatchSequences(CProject& e, int index)
    {
        return e.threadPredefinedBatchSequences(index);
    }
    static bool threadPredefinedNandBatchSequences(CProject& e, int index)
    {
        // Takes no batch options, so they belong in the engine's context beforehand, as
        // chooseNandBatch in SitesFixture sets them.
        return e.threadPredefinedNandBatchSequences(index);
    }
    static bool UpdateMemery2(CProject& e, int index) { return e.UpdateMemery2(index); }
    static bool RangeUpdate(CProject& e, int index) { return e.RangeUpdate(index); }
    static bool VerifyChip(CProject& e, const CAddressRange& range, int index) { return e.VerifyChip(range, index); }
    static bool NnandShowBBTInfo(CProject& e, int index) { return e.NnandShowBBTInfo(index); }
    static bool NandCheckGAD(CProject& e, int index) { return e.NandCheckGAD(index); }
    static bool ValidateProgramParameters(CProject& e, int index) { return e.ValidateProgramParameters(index); }
    static bool is_NandFileBufferEmpty(CProject& e) { return e.is_NandFileBufferEmpty(); }

    // ---- loading ----
    static bool ReadFileContents(CProject& e, const std::u16string& path, std::u16string_view checkedFormat = {})
    {
        return e.ReadFileContents(path, checkedFormat);
    }
    static bool ReloadLastFileFromPreferenceProfile(CProject& e) { return e.ReloadLastFileFromPreferenceProfile(); }
    static bool FillFileBuffer(CProject& e, const std::u16string& path) { return e.FillFileBuffer(path); }
    // Returns nothing, so a test has to look for the outcome elsewhere, such as in the engine's
    // state.
    static void CheckFileOverBBcnt(CProject& e, unsigned imgCnt, int index) { e.CheckFileOverBBcnt(imgCnt, index); }
};
