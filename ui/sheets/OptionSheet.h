// "Advanced Settings": a page list with icons on the left, the pages stacked on
// the right, OK and Cancel. A page is initialised when it is first shown; OK
// accepts every page that was initialised. The sheet is never narrower than its
// widest page; it opens at the size the user last gave it, when a profile keeps
// one, else widened to the right.
#pragma once
#include <QDialog>
#include <vector>

#include "kova/ConfigPage.h"

class QListWidget;
class QSettings;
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
    void done(int result) override;

    // Opens at the size `profile` keeps (when it keeps one) and keeps the size the
    // sheet has when it closes there.
    void keepSizeIn(QSettings* profile);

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
    QSettings* profile_ = nullptr;
};

}  // namespace kova::ui
