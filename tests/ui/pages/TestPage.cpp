// A settings-page plug-in for the sheet's tests. Its page writes "init <name>;"
// and "accept <name>;" into the context's spare text, so a test sees which pages
// were initialised and accepted. Variants: KOVA_TESTPAGE_NULL gives no page,
// KOVA_TESTPAGE_NO_EXPORT lacks GetPropertyPage.
#include <QLabel>
#include <QVBoxLayout>

#include "kova/ConfigPage.h"

namespace {

class TestPage : public kova::ConfigPage {
public:
    TestPage(Context::CKovaContext* context, const char16_t* name) : context_(context), name_(name)
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Test page ") + QString::fromStdU16String(name_), this));
        layout->addStretch();
    }
    QString pageTitle() const override { return QString::fromStdU16String(name_); }
    void initPage() override { context_->reserved2C8 += u"init " + name_ + u";"; }
    void acceptPage() override { context_->reserved2C8 += u"accept " + name_ + u";"; }

private:
    Context::CKovaContext* context_;
    std::u16string name_;
};

}  // namespace

#define KOVA_WIDE2(x) u##x
#define KOVA_WIDE(x) KOVA_WIDE2(x)

#ifndef KOVA_TESTPAGE_NO_EXPORT
extern "C" __attribute__((visibility("default"))) kova::ConfigPage* GetPropertyPage(memory::memory_id* chip,
                                                                                    Context::CKovaContext* context)
{
#ifdef KOVA_TESTPAGE_NULL
    return nullptr;
#else
    return new TestPage(context, KOVA_WIDE(KOVA_TESTPAGE_NAME));
#endif
}
#else
extern "C" __attribute__((visibility("default"))) int GetSomethingElse() { return 0; }
#endif
