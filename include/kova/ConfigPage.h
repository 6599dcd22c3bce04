// The contract of a settings-page plug-in (ConfigDll/<name>.so). Each library
// exports, unmangled,
//
//     kova::ConfigPage* GetPropertyPage(memory::memory_id* chip, Context::CKovaContext* context);
//
// which returns a new page, or nullptr when it has none for this chip. The page
// edits the two records in place and copies nothing back; a sheet that ends
// without OK puts back the settings its pages wrote. The host adds the page
// to its settings sheet, which owns it from then on; the library stays loaded
// until the program ends (the page's code lives in it).
#pragma once
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"

namespace kova {

// The boxes and file choices of a page. The host may install its own (a test
// records them); a page without one uses the standard Qt dialogs.
class PageDialogs {
public:
    enum class Buttons { Ok, YesNo };
    virtual ~PageDialogs() = default;
    // A message box; true for OK or Yes.
    virtual bool message(const QString& text, Buttons buttons) = 0;
    // A file to open (it must exist) or to save; empty when cancelled. `filter`
    // is in Qt's form ("Binary File (*.bin);;All Files (*)"); the dialog starts
    // with `initialName` in its name field ("*.ini").
    virtual QString openFileName(const QString& filter, const QString& initialName) = 0;
    virtual QString saveFileName(const QString& filter, const QString& initialName) = 0;
};

// The programmer as the pages reach it: always through the host, which owns the
// programmer while an operation may run and refuses every call then. Each call
// is false when refused or failed.
class PageProgrammer {
public:
    virtual ~PageProgrammer() = default;
    // A raw instruction: `out` is sent; when `in` is not empty, that many answer
    // bytes are read into it.
    virtual bool sendInstruction(const std::vector<uint8_t>& out, std::vector<uint8_t>& in) = 0;
    // The chip's status register (a NAND chip's status feature).
    virtual bool readStatus(bool nand, uint8_t& status) = 0;
    virtual bool setIoMode(int mode) = 0;
    // Whether the programmer offers quad I/O (a Zell's firmware says).
    virtual bool supportsQuadIo() = 0;
};

class ConfigPage : public QWidget {
public:
    explicit ConfigPage(QWidget* parent = nullptr) : QWidget(parent) {}
    ~ConfigPage() override = default;

    // The name the sheet's page list shows.
    virtual QString pageTitle() const = 0;
    // Called once, when the page is first shown: fills the controls from the records.
    virtual void initPage() = 0;
    // Called when the sheet ends with OK, for a page that was initialised: writes
    // the controls back into the records.
    virtual void acceptPage() = 0;

    void setDialogs(PageDialogs* dialogs) { dialogs_ = dialogs; }
    PageDialogs* dialogs() const { return dialogs_; }
    // The host's way to the programmer; a page without one sends nothing.
    void setProgrammer(PageProgrammer* programmer) { programmer_ = programmer; }
    PageProgrammer* programmer() const { return programmer_; }

private:
    PageDialogs* dialogs_ = nullptr;
    PageProgrammer* programmer_ = nullptr;
};

extern "C" {
using GetPropertyPage_t = ConfigPage* (*)(memory::memory_id* chip, Context::CKovaContext* context);
}
inline constexpr const char* kGetPropertyPageExport = "GetPropertyPage";

}  // namespace kova
