// "Demo mode": the programmer model to simulate while no supported programmer
// answers. It writes programmer 0's model text and flags; it closes by itself once
// the program leaves demo mode.
#pragma once
#include <QDialog>

#include "kova/KovaContext.h"

class QButtonGroup;
class QTimer;

namespace kova::desk {

class CDlgDemoType : public QDialog {
    Q_OBJECT
public:
    // The context must stay for the dialog's one modal run.
    explicit CDlgDemoType(Context::CKovaContext& ctx, QWidget* parent = nullptr);

    // OK: the checked model is applied (nothing without a checked radio).
    void accept() override;
    // The 300 ms check: outside demo mode the dialog closes without applying.
    void OnTimer();
    bool timerActive() const;
    QButtonGroup* radios() const { return radios_; }

private:
    Context::CKovaContext& ctx_;
    QButtonGroup* radios_;
    QTimer* timer_;
};

}  // namespace kova::desk
