// A working context, a 1024-block SPI-NAND record (64 pages of 2048 + 64 bytes,
// DefaultErrorBits 8), recorded prompts, image files in a scratch folder, and page
// hooks that hand every page to the test instead of running it.
#pragma once
#include <gtest/gtest.h>

#include <QDialog>
#include <QString>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>

#include "NandPages.h"
#include "UserPrompt.h"
#include "kova/KovaContext.h"
#include "kova/testsupport/ScratchFolder.h"

namespace kova::test {

class NandDialogFixture : public testing::Test {
protected:
    static constexpr uint32_t kPage = 2048, kSpare = 64, kPages = 64, kBlocks = 1024;
    static constexpr uint32_t kDataBlock = kPage * kPages, kRawBlock = (kPage + kSpare) * kPages;

    NandDialogFixture()
    {
        chip_.ICType = u"SPI_NAND";
        chip_.PageSizeInByte = kPage;
        chip_.SpareSizeInByte = kSpare;
        chip_.BlockSizeInByte = kDataBlock;
        chip_.ChipSizeInByte = kBlocks * kRawBlock;
        chip_.DefaultErrorBits = 8;
        ctx_->BatchNand_InternalECC = false;
        hooks_.runPage = [this](QDialog& page) {
            ++pagesRun_;
            return onPage_ ? onPage_(page) : int(QDialog::Rejected);
        };
        hooks_.chooseFile = [this](QWidget*, bool save, const QString& name, const QString&) {
            asked_.push_back(name + (save ? QStringLiteral(" save") : QString()));
            if (files_.empty()) return QString();
            const QString next = files_.front();
            files_.pop_front();
            return next;
        };
    }

    // A file of `length` bytes (byte i = i * 7) in the scratch folder.
    QString file(const std::string& name, uint64_t length)
    {
        std::ofstream out(dir_ / name, std::ios::binary);
        for (uint64_t i = 0; i < length; ++i) out.put(char(i * 7));
        return QString::fromStdString((dir_ / name).string());
    }
    Context::CFileContext& f() { return ctx_->file; }

    ScratchFolder dir_;
    RecordingPrompt prompt_;
    ScopedUserPrompt scoped_{&prompt_};
    std::unique_ptr<Context::CKovaContext> ctx_ = std::make_unique<Context::CKovaContext>();
    memory::memory_id chip_;
    ui::NandPageHooks hooks_;
    std::function<int(QDialog&)> onPage_;  // how a page the dialog runs ends
    int pagesRun_ = 0;
    std::deque<QString> files_;            // answers of the file dialogs
    std::vector<QString> asked_;           // names the file dialogs proposed
};

}  // namespace kova::test
