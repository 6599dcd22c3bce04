// "Advanced Settings": a page list with icons on the left, the pages stacked on
// the right, OK and Cancel. A page is initialised when it is first shown; OK
// accepts every page that was initialised.
#pragma once
#include <QDialog>
#include <vector>

#include "kova/ConfigPage.h"

class QListWidget;
class QStackedWidget;

namespace kova::ui {

class OptionSheet : public QDialog {
    Q_OBJECT
public:
    explicit OptionSheet(QWidget* parent = nullptr);

    // Adds a page; the sheet owns it from here on.
    void addPage(ConfigPage* page);
    int pageCount() const { return int(pages_.size()); }
    ConfigPage* page(int i) const { return pages_.at(size_t(i)).page; }
    // Shows page i (initialising it on its first display).
    void showPage(int i);
    int currentPage() const;

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Entry {
        ConfigPage* page;
        bool initialised;
    };
    QListWidget* list_;
    QStackedWidget* stack_;
    std::vector<Entry> pages_;
    int itemWidth_ = 90;
    bool widened_ = false;
};

}  // namespace kova::ui
