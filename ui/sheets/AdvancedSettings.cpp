/*
 * Runs the settings sheet for the current chip and puts the outcome into effect.
 * OnAdvancedSettings powers the target, takes a snapshot of the settings pages may write, chooses
 * the NAND or NOR page list and passes it to ShowSheet, which loads a page from each library and
 * runs the sheet. The pages write straight into the shared working context, so anything but OK has
 * to write the snapshot back. After OK the clock, supply, toolbar and log follow from what the
 * pages left there.
 */
#include "AdvancedSettings.h"

#include <tuple>
#include <utility>

#include <boost/format.hpp>

#include "ChipClasses.h"
#include "ConfigPageLoader.h"
#include "kova/platform/TextCodec.h"

namespace kova::ui {

namespace {

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

// The tests run from first to last and the first match wins: a Macronix chip gets the wp page
// whatever its ID or type name. The cypress page needs all three of its conditions, and the NAND
// list passes norList as false, so it can't appear there.
std::u16string FlashOptionsPage(const memory::memory_id& chip, bool norList)
{
    if (Contains(chip.Manufacturer, u"Macronix")) return u"cfgpage_flashopt_wp.dll";
    if (chip.ManufactureID == 0x1F) return u"cfgpage_flashopt_at45.dll";
    if (norList && Contains(chip.TypeName, u"S25FS512S") && chip.Password_UnlockMode)
        return u"cfgpage_flashopt_cypress.dll";
    return u"cfgpage_flashopt.dll";
}

std::u16string Wide(const std::string& text) { return kova::platform::Utf8ToUtf16(text); }
std::u16string EnableText(bool on) { return on ? u"Enable" : u"Disable"; }
// The format runs on narrow strings, so the argument goes to UTF-8 and the result back to UTF-16.
// "Warning: %1% auto unprotect block." with "Enable" gives "Warning: Enable auto unprotect block."
std::u16string Formatted(const char* format, const std::u16string& arg)
{
    return Wide((boost::format(format) % kova::platform::Utf16ToUtf8(arg)).str());
}

}  // namespace

// Five pages, or six when the chip record names its own register page, which then comes third. The
// vector's order is the order in which ShowSheet adds the pages.
std::vector<std::u16string> NandPageList(const memory::memory_id& chip)
{
    std::vector<std::u16string> list{u"cfgpage_batch_nand.dll", u"cfgpage_engineering.dll"};
    if (!chip.ModifyRegisterDll.empty()) list.push_back(chip.ModifyRegisterDll);
    list.push_back(u"cfgpage_misc_quor.dll");
    list.push_back(FlashOptionsPage(chip, false));
    list.push_back(u"cfgpage_scanbb_nand.dll");
    return list;
}

// Gives six pages for any board. The board flags are tested in turn, so Is_Zell or Is_ZellPlus
// wins over Is_Varn, and a board with none of them gets the quor page.
std::vector<std::u16string> NorPageList(const memory::memory_id& chip, const Context::CBoardContext& board)
{
    std::vector<std::u16string> list{u"cfgpage_batch.dll", u"cfgpage_program.dll", u"cfgpage_engineering.dll",
                                     u"cfgpage_modify_sr.dll"};
    if (board.Is_Zell || board.Is_ZellPlus) list.push_back(u"cfgpage_misc_zell.dll");
    else if (board.Is_Varn) list.push_back(u"cfgpage_misc_varn.dll");
    else list.push_back(u"cfgpage_misc_quor.dll");
    list.push_back(FlashOptionsPage(chip, true));
    return list;
}

// The values 16, 17 and 18 are fixed selections and are matched first, whatever `adjustable` says.
// Otherwise the value is in millivolts and counts only from 1800 to 4500 inclusive: 3300 gives
// "VCC 3.3V is applied." and 3000 gives "VCC 3V is applied.", as %g drops trailing zeros. An empty
// result means that no line is logged.
std::u16string VccLine(int32_t vcc, bool adjustable)
{
    switch (vcc) {
    case 16: return u"VCC 3.5V is applied.";
    case 17: return u"VCC 2.5V is applied.";
    case 18: return u"VCC 1.8V is applied.";
    default: break;
    }
    if (adjustable && vcc >= 1800 && vcc <= 4500) return Wide((boost::format("VCC %gV is applied.") % (vcc / 1000.0)).str());
    return {};
}

// For serial flash only norWithoutErase counts. For NAND, nandForceErase matters only when
// nandErase is 1: with 0 the line says "without erase" even if force is set, and a value such as 2
// gives an empty string.
std::u16string BatchLine(bool nand, uint8_t nandErase, bool nandForceErase, bool norWithoutErase)
{
    if (!nand) return norWithoutErase ? u"Warning: Batch without erase." : u"Warning: Batch with erase.";
    if (nandErase == 1) return nandForceErase ? u"Warning: Batch with Force erase." : u"Warning: Batch with erase.";
    if (nandErase == 0) return u"Warning: Batch without erase.";
    return {};
}

namespace {

// The pages' way to the programmer: the engine's, which refuses while an
// operation runs.
class HostProgrammer final : public PageProgrammer {
public:
    explicit HostProgrammer(engine::EditorServices& services) : services_(services) {}
    bool sendInstruction(const std::vector<uint8_t>& out, std::vector<uint8_t>& in) override
    {
        return services_.sendInstruction(out, in);
    }
    bool readStatus(bool nand, uint8_t& status) override { return services_.readStatusRegister(nand, status); }
    bool setIoMode(int mode) override { return services_.setIoMode(mode); }
    bool supportsQuadIo() override { return services_.supportsQuadIo(); }

private:
    engine::EditorServices& services_;
};

// What the sheet's pages may write into the working context, at page start, on a
// click or at OK: batch, program, supply, clock, I/O width, toolbar and flash
// options. Not the engine's stores, buffers, results or runtime state, the chip's
// binding, or anything a page's console changed on the chip.
auto PageSettings(Context::CKovaContext& c)
{
    // std::tie yields references, so this one list serves both to read the settings and to write
    // them back. A setting that a page changes but that isn't listed here would survive a cancel,
    // so a new page setting has to be added.
    return std::tie(
        // batch, serial flash and SPI NAND
        c.BatchNand_InternalECC, c.BatchNand_SelectedOption, c.BatchNand_ForceErase, c.BatchNand_Erase,
        c.BatchNand_IdentifyBeforeOperation, c.BatchNand_VerifyAfterCompletion, c.BatchNand_VerifyOnlyForPrj,
        c.Batch_SelectedOption, c.Batch_VerifyAfterCompletion, c.Batch_VerifyOnlyForPrj,
        c.Batch_IdentifyBeforeOperation, c.Batch_SendSpecificData, c.Batch_EnableVuRodu, c.Batch_EngbleWithoutErase,
        c.Batch_EnableUpdateMemory2, c.Batch_EnableSetPageSize, c.Batch_EnableRegionErase, c.Batch_SpecificFile,
        c.SaveSpecificFilePath, c.SecondFiles, c.LastSecondFile, c.Batch_ReloadFile, c.Batch_PartialProgram,
        c.Batch_PaddingCharacterWhenDownloadWithBlankCheck, c.Batch_PaddingCharacterWhenDownloadWithNoBlankCheck,
        c.Batch_CustomizedAddrFrom, c.Batch_CustomizedAddrEnd, c.Batch_ProgramToEnd, c.Batch_CustomizedDataLength,
        c.Batch_RegionAddrFrom, c.Batch_RegionAddrEnd, c.regionLength, c.Batch_RegionProgram, c.LockStartFrom,
        c.LockLength, c.VuRoduDIVValue, c.StartMode, c.is_FillZeroForBatchBlankCheck, c.is_FillZeroForBatchNoBlankCheck,
        // program
        c.Prog_PaddingCharacterWhenProgrammingWholeChip, c.Prog_CustomizedAddrFrom, c.Prog_CustomizedDataLength,
        c.Prog_CustomizedAddrEnd, c.Prog_PartialProgram, c.Prog_PartialProgramEndAddr, c.is_FillZeroForProgram,
        // supplies, clock, I/O width, toolbar
        c.power, c.chip.SPIClock, c.chip.Program_IOMode, c.serialFlash.is_OctalICP, c.EnableIcon_Blank,
        c.EnableIcon_Erase, c.EnableIcon_Program, c.EnableIcon_Verify, c.EnableIcon_Batch,
        // flash options
        c.chip.MCF_CR, c.chip.is_DYBUnlock, c.chip.Enable_WP, c.chip.ChipSetting_TranslateAddr,
        c.chip.ApplyUnProtectBlock);
}
// Turns the tuple of references into a tuple of copies. It is used only inside decltype, to name
// the snapshot's type; a snapshot declared with plain auto would hold references, follow the
// pages' writes and restore nothing.
template <class... T>
std::tuple<T...> Values(const std::tuple<T&...>& fields)
{
    return fields;
}
using PageSettingValues = decltype(Values(PageSettings(std::declval<Context::CKovaContext&>())));

// Builds the sheet from the list and runs it; true for OK.
bool ShowSheet(engine::EditorServices& services, const AdvancedSettingsHooks& hooks,
               const std::vector<std::u16string>& libraries)
{
    hooks.appendLog(u"Advanced settings...");
    HostProgrammer programmer(services);  // outlives the sheet and its pages
    OptionSheet sheet(hooks.parent);
    sheet.keepSizeIn(hooks.profile);
    const std::filesystem::path folder = hooks.pageFolder.empty() ? ConfigPageFolder() : hooks.pageFolder;
    // A library that yields no page costs only its own page: the reason goes to the log and the
    // sheet is built from the others.
    for (const std::u16string& library : libraries) {
        std::string why;
        // The page gets pointers to the live chip record and context, not copies, which is why its
        // changes take effect before OK.
        ConfigPage* page = LoadConfigPage(&services.chip(), &services.context(), folder, library, &why);
        if (page) {
            page->setProgrammer(&programmer);
            sheet.addPage(page);
        }
        else services.logLine(u"\t\tno settings page from " + library + u": " + Wide(why));
    }
    return hooks.runSheet ? hooks.runSheet(sheet) : sheet.exec() == QDialog::Accepted;
}

}  // namespace

// A false result means either that an operation was running, in which case nothing has been
// touched, or that the sheet ended without OK.
bool OnAdvancedSettings(engine::EditorServices& services, const AdvancedSettingsHooks& hooks)
{
    // The pages talk to the chip (the engineering console): never while an operation runs.
    if (services.busy()) {
        hooks.appendLog(u"Advanced Settings are not available while an operation runs.");
        return false;
    }
    Context::CKovaContext& ctx = services.context();
    const memory::memory_id& chip = services.chip();
    // These calls come before the snapshot, so whatever they may change in the listed settings
    // belongs to the opened state and a cancel doesn't undo it.
    services.setTargetVcc();
    services.setTargetFlash();
    // The pages write as the user works them; a sheet that ends without OK puts
    // back what they wrote (its pages are gone by then).
    const PageSettingValues opened = PageSettings(ctx);
    // Read once, so that the page list, the geometry step and the summary all go by the same
    // value.
    const bool nand = ctx.is_NandChip;
    const bool ok = ShowSheet(services, hooks, nand ? NandPageList(chip) : NorPageList(chip, ctx.board[0]));
    // Assigning to the tuple of references writes each saved value back into the context. This has
    // to come before the geometry is recomputed, or the geometry would follow the cancelled
    // settings.
    if (!ok) PageSettings(ctx) = opened;
    // The NAND geometry follows the settings the sheet leaves.
    if (nand) services.recomputeNandGeometry();
    if (!ok) {
        hooks.appendLog(u"Advanced Settings canceled.");
        if (hooks.updateInfo) hooks.updateInfo();
        return false;
    }
    hooks.appendLog(u"Advanced Settings completed.");
    // The clock is set while the supply is still on; setTargetVccOff then ends what setTargetVcc
    // began above.
    services.setSpiClock();
    services.setTargetVccOff();
    if (hooks.rebuildToolbar) hooks.rebuildToolbar();
    // Built before endBusy runs but logged after it, so the line gives the supply values as the
    // sheet left them.
    const std::u16string vccLine = VccLine(ctx.power.Misc_Vcc, ctx.power.Misc_ApplyAdjVcc);
    if (hooks.endBusy) hooks.endBusy(ctx.Batch_SelectedOption);
    if (!vccLine.empty()) hooks.appendLog(vccLine);

    if (IsDataFlashClass(chip.Class))
        hooks.appendLog(Formatted("Warning: %1% to translate the download address to the page+offset.",
                                  EnableText(ctx.chip.ChipSetting_TranslateAddr)));
    if (chip.MXIC_WPmode)
        hooks.appendLog(Formatted("Warning: %1% unprotect Individual WP mode automatically.",
                                  EnableText(ctx.chip.Enable_WP)));
    hooks.appendLog(Formatted("Warning: %1% auto unprotect block.", EnableText(ctx.chip.ApplyUnProtectBlock)));
    // The serial-flash settings hold their own copy of this option; it is brought in step only
    // when the chip record has a type name.
    if (!chip.TypeName.empty()) ctx.serialFlash.ApplyUnProtectBlock = ctx.chip.ApplyUnProtectBlock;

    // The erase setting is reduced to 1 or 0 here, so a NAND chip always gets one of the three
    // NAND lines.
    const std::u16string batch = BatchLine(nand, ctx.BatchNand_Erase ? 1 : 0, ctx.BatchNand_ForceErase,
                                           ctx.Batch_EngbleWithoutErase);
    if (!batch.empty()) hooks.appendLog(batch);

    // Only for serial flash with a file loaded; without a fileLoaded hook the block is skipped.
    if (!nand && hooks.fileLoaded && hooks.fileLoaded()) {
        auto fillLines = [&](const char16_t* first) {
            // Recalculated before logging, so the sums printed belong to the fill settings just
            // accepted. They are padded to eight hex digits: 0x1a2b appears as 0x00001a2b.
            services.recalculateChecksums();
            hooks.appendLog(first);
            hooks.appendLog(Wide((boost::format("Checksum(Chip size) :0x%08x") % ctx.file.checksumChipSize).str()));
            hooks.appendLog(Wide((boost::format("CRC32 Checksum(Chip size) : 0x%08x ") % ctx.file.crc32ChipSize).str()));
        };
        // The two batch flags share one block of lines, while the program flag has its own; with
        // both kinds set the checksums are logged twice.
        if (ctx.is_FillZeroForBatchBlankCheck || ctx.is_FillZeroForBatchNoBlankCheck)
            fillLines(u"Fill the unused space with 0x00 for batch operation.");
        if (ctx.is_FillZeroForProgram) fillLines(u"Fill the unused space with 0x00 for singly-fired programming.");
    }
    // Comes last, so the panels also show the checksums recalculated above.
    if (hooks.updateInfo) hooks.updateInfo();
    return true;
}

}  // namespace kova::ui
