// The information panels on the right of the main form: the operating system, the
// programmer, the selected chip, the loaded image and the batch update region, each
// a group of caption and value labels. Every label and group carries its control id
// as object name (the language file addresses them by it). The view fills them
// from the engine while it is idle; the formatters below give the texts.
#pragma once
#include <QString>
#include <QWidget>
#include <map>

#include "ValueTexts.h"
#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"

class CLabel;
class QGroupBox;

namespace kova::engine {
struct EngineStatus;
}

namespace kova::desk {

// Plain decimal; "" for 0.
QString DecimalOrEmpty(uint64_t value);

// By the clock code; a Varn programmer has its own clock steps.
QString FormatSpiClockText(int clockCode, bool varn);
// The I/O mode the programmer uses with the chip. A mode the chip's program method
// does not offer is reset to 0 (single I/O) in the context.
QString FormatIoModeText(Context::CKovaContext& ctx, const memory::memory_id& chip);

// The chip's page and sector (NAND: block) sizes as the memory panel shows them; a
// NAND block counts its pages' spare areas. "" for a size of 0.
QString PageSizeText(const memory::memory_id& chip, bool nand);
QString SectorSizeText(const memory::memory_id& chip, bool nand);
// Where a partial batch update starts: to the end address when the image is
// programmed to the end, else from the customized start.
uint32_t PartialUpdateStart(const Context::CKovaContext& ctx, uint32_t imageLength);

// What the file rows show.
struct FileRows {
    QString name, size, checksum, checksumChipSize, crc32, crc32ChipSize;
};
// The rows of the loaded image: the serial-flash image, or a NAND chip's first
// image (the partition table's name when one cuts the set).
FileRows FileRowsFromContext(const Context::CKovaContext& ctx);

class InfoPanels : public QWidget {
    Q_OBJECT
public:
    explicit InfoPanels(QWidget* parent = nullptr);

    // Every panel from the engine's status and its idle context (the I/O mode's
    // reset goes into the context).
    void UpdateInfo(const engine::EngineStatus& status, Context::CKovaContext& ctx);
    // The supply rows alone (the command timers refresh them while busy).
    void UpdateSupplies(const Context::CPowerContext& power, bool vccOn, bool vppOn);
    void UpdateFileInfo(const FileRows& rows);
    void ClearFileInfo() { UpdateFileInfo(FileRows{}); }
    // Blank values in blue, bold captions.
    void ResetPanels();
    // The batch region: full chip or the partial start, the marker beside the active line.
    void ShowUpdateRegion(bool fullChip, uint32_t partialStart);

    // The label or group with a control id (nullptr when none).
    CLabel* label(int id) const;
    QGroupBox* group(int id) const;
    QWidget* marker() const { return marker_; }

private:
    // A caption and its value on one line, or the value on a line of its own below
    // (a long text such as the system's name).
    CLabel* addRow(QGroupBox* box, int captionId, const QString& caption, int valueId, bool valueBelow = false);
    QGroupBox* addGroup(int id, const QString& title);

    std::map<int, CLabel*> labels_;
    std::map<int, QGroupBox*> groups_;
    std::vector<int> captionIds_, valueIds_;
    QWidget* marker_ = nullptr;
    QWidget* regionBox_ = nullptr;
    bool regionFull_ = true;
    uint32_t regionStart_ = 0;
};

}  // namespace kova::desk
