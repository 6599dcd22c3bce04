// The hex viewer's grid: one page of sixteen 16-byte rows, the file buffer's bytes
// on the left and the chip buffer's at the same addresses on the right, described
// cell by cell from the two page vectors (no object per byte).
//
// Layout (34 columns): 0 row address, 1-16 file bytes +0..+F, 17 separator,
// 18-33 chip bytes +0..+F. Row 0 is the header row, rows 1-16 the data rows; before
// the first page is set there is only row 0.
#pragma once
#include <QAbstractTableModel>
#include <cstdint>
#include <vector>

namespace kova::ui {

class HexGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 34;
    static constexpr int kDataRows = 16;
    static constexpr int kSeparator = 17;
    static constexpr int kChipFirst = 18;

    explicit HexGridModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Parses the text with ParseHexText and stores its low byte in the page.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    enum class Half { File, Chip };
    // Replaces one half's page; `firstRow` is the number of the page's first 16-byte row.
    void setPage(Half half, uint32_t firstRow, std::vector<uint8_t> bytes);
    const std::vector<uint8_t>& page(Half half) const { return half == Half::File ? filePage_ : chipPage_; }
    uint32_t currentRow() const { return currentRow_; }
    bool hasPage() const { return loaded_; }

    void setAsciiMode(bool ascii);
    bool asciiMode() const { return ascii_; }
    // Marks one byte (grid row 1-16, byte column 0-15) in both halves; (-1, -1): none.
    void setTargetCell(int row, int byteColumn);
    std::pair<int, int> targetCell() const { return {targetRow_, targetColumn_}; }

    // The page index a cell shows, -1 for address, header and separator cells.
    static int pageIndex(int row, int column);
    static bool isFileColumn(int column) { return column >= 1 && column <= 16; }
    static bool isChipColumn(int column) { return column >= kChipFirst && column < kColumns; }

signals:
    // A data byte was typed into a cell (after it is stored in the page).
    void byteEdited(int row, int column, uint8_t value);

private:
    bool differs(int index) const;
    void redraw();

    std::vector<uint8_t> filePage_, chipPage_;
    uint32_t currentRow_ = 0;
    bool loaded_ = false;
    bool ascii_ = false;
    int targetRow_ = -1, targetColumn_ = -1;
};

}  // namespace kova::ui
