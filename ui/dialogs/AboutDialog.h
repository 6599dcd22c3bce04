// The about box: the program's version, the maker's web and support links, a
// notice, and every chip the most capable model (Quor) serves: SPI NOR, then SPI
// NAND, each by manufacturer, numbered across both.
#pragma once
#include <QDialog>
#include <QString>
#include <array>
#include <vector>

#include "kova/ChipRecord.h"

class CLabel;
class QTableWidget;

namespace kova::desk {

// "9V", "12V", else "Vcc".
QString VppSupportText(uint32_t vppSupport);
// "0x" and lower-case hex, at least four digits; "" for 0.
QString IdCodeText(uint32_t uniqueId);
// The list's rows (No., Type, Manufacturer, ID Code, Vpp): the NOR chips, then the
// NAND chips, each group sorted by manufacturer.
std::vector<std::array<QString, 5>> AboutChipRows(std::vector<memory::memory_id> nor,
                                                  std::vector<memory::memory_id> nand);

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    // Reads the chip database anew (an unreadable one gives an empty list).
    explicit CAboutDlg(QWidget* parent = nullptr);

    QTableWidget* chipList() const { return list_; }
    CLabel* webLink() const { return web_; }
    CLabel* supportLink() const { return support_; }
    const QString& versionText() const { return version_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sizeColumns();

    QString version_;
    CLabel* web_;
    CLabel* support_;
    QTableWidget* list_;
};

}  // namespace kova::desk
