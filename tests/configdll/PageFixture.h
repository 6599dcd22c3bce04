// A settings page from its real plug-in in bin/ConfigDll, on records of the test's
// own, with its controls found by dialog id and its boxes and file choices
// recorded; a PNG of the page for looking at it by eye.
#pragma once
#include "kova/testsupport/Screenshots.h"
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>

#include "ConfigPageLoader.h"
#include "LinkProgrammer.h"
#include "kova/ConfigPage.h"
#include "kova/testsupport/BuildBin.h"

namespace kova::test {

class RecordingDialogs : public PageDialogs {
public:
    bool message(const QString& text, Buttons) override
    {
        messages.push_back(text);
        return answerYes;
    }
    QString openFileName(const QString&, const QString& initialName) override
    {
        initialNames.push_back(initialName);
        return next();
    }
    QString saveFileName(const QString&, const QString& initialName) override
    {
        initialNames.push_back(initialName);
        return next();
    }
    QString next()
    {
        if (files.empty()) return {};
        QString f = files.front();
        files.pop_front();
        return f;
    }
    QStringList messages;
    QStringList initialNames;  // of every file dialog, in order
    std::deque<QString> files;
    bool answerYes = true;
};

class PageFixture : public ::testing::Test {
protected:
    // The page of `library`, initialised as the sheet does when it is first shown.
    ConfigPage* open(const char16_t* library, bool init = true)
    {
        const auto folder = ::kova::test::BuildBinFolder() / "ConfigDll";
        std::string why;
        page_.reset(ui::LoadConfigPage(&chip, ctx.get(), folder, library, &why));
        EXPECT_NE(page_, nullptr) << why;
        if (!page_) return nullptr;
        page_->setDialogs(&dialogs);
        page_->setProgrammer(&programmer);
        page_->resize(560, 640);
        if (init) page_->initPage();
        return page_.get();
    }
    template <class T = QAbstractButton>
    T* ctl(int id)
    {
        T* w = page_->findChild<T*>(QString::number(id));
        EXPECT_NE(w, nullptr) << "no control " << id;
        return w;
    }
    bool checked(int id) { return ctl(id)->isChecked(); }
    bool enabled(int id) { return ctl<QWidget>(id)->isEnabled(); }
    bool shown(int id) { return !ctl<QWidget>(id)->isHidden(); }
    QString text(int id) { return ctl<QWidget>(id)->property("text").toString(); }
    void click(int id) { ctl(id)->click(); }
    void type(int id, const QString& t)
    {
        auto* edit = ctl<QLineEdit>(id);
        edit->setText(t);
        emit edit->editingFinished();
    }
    // Saves the page as <name>.png in the screenshot folder.
    void screenshot(const char* name) { SaveScreenshot(*page_, QString::fromUtf8(name)); }

    memory::memory_id chip;
    std::unique_ptr<Context::CKovaContext> ctx = std::make_unique<Context::CKovaContext>();
    RecordingDialogs dialogs;
    LinkProgrammer programmer{*ctx};
    std::unique_ptr<ConfigPage> page_;
};

}  // namespace kova::test
