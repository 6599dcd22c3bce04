// The NAND image dialog answered as a user loads a partition-table set: partition
// mode, the table's path and "Next page >"; the image file and "Next >" on the
// partition-table page; "Finish" on the bad-block page.
#pragma once
#include <QComboBox>
#include <QDialog>
#include <QString>

#include "BadBlockPage.h"
#include "NandImageDialog.h"
#include "PartitionTablePage.h"

namespace kova::test {

inline int AnswerPartitionSet(QDialog& page, const QString& table, const QString& image)
{
    if (auto* partitions = qobject_cast<ui::PartitionTablePage*>(&page)) {
        partitions->imagePathCombo()->setEditText(image);
        partitions->next();
        return partitions->result();
    }
    if (auto* bbm = qobject_cast<ui::BadBlockPage*>(&page)) return bbm->finish() ? int(QDialog::Accepted) : 0;
    auto& dialog = dynamic_cast<ui::NandImageDialog&>(page);
    dialog.setPartitionMode(true);
    dialog.partitionPathCombo()->setEditText(table);
    dialog.nextPage();
    return dialog.result();
}

}  // namespace kova::test
