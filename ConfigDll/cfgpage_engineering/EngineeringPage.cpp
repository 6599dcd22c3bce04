// "Engineering Mode": a raw SPI console to the chip on programmer 0. A typed byte
// stream goes out as one instruction, with or without answer bytes; the status
// register is then watched on a timer for the given seconds; instructions are kept
// in a numbered list that is sent one row per timer step, saved and loaded; the
// last answer can be saved as raw, Intel HEX or S-record data. Nothing reaches the
// chip while the engine runs an operation: every send, row and reading checks the
// busy flag first, and every input is checked before anything is sent.
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <new>
#include <optional>

#include "EngineeringFiles.h"
#include "PageKit.h"
#include "kova/platform/Delay.h"

namespace kova::cfgpage {

namespace {
// The messages in checkInstruction and checkSeconds spell out these two limits as text, so change
// them together.
constexpr uint32_t kMaxAnswerBytes = 65536;
constexpr uint32_t kMaxSeconds = 3600;
constexpr int kMonitorPeriodMs = 100;
// The button carries the first text until a list has run. During a run it shows the number of the
// row being sent, and endList then puts the second text on it.
const QString kSendList = QStringLiteral("Send multiple command");
const QString kSendListDone = QStringLiteral("Send Mutiple command");
const QString kWarning =
    QStringLiteral("Warning: any on-going operation(e.g. erase) will be terminated immediately after closing this page.");
const QString kBusy = QStringLiteral("An operation is running: nothing is sent to the chip until it ends.");
}  // namespace

// The byte stream: split at " ,;-"; every token, empty ones included, is one byte
// (an empty token is 0x00). A token that is no hexadecimal number is refused: the
// stream is not sent.
std::optional<std::vector<uint8_t>> ParseByteStream(const QString& text, QString* badToken)
{
    // "03 FF" gives two bytes and "3,,7" gives 03 00 07. Because the last token is always taken,
    // "9F " gives 9F 00, and an empty text gives a single 00.
    std::vector<uint8_t> bytes;
    QString token;
    // Turns the collected token into one byte and empties it for the next. On a bad token it
    // returns false, and the caller gives up the whole stream.
    auto take = [&]() -> bool {
        if (token.isEmpty()) {
            bytes.push_back(0);
            return true;
        }
        const auto value = ParseHexStrict(token);
        if (!value) {
            if (badToken) *badToken = token;
            return false;
        }
        // Only the low byte is kept, so a longer number that the parser accepts is shortened and
        // not refused.
        bytes.push_back(uint8_t(*value & 0xFF));
        token.clear();
        return true;
    };
    for (QChar c : text) {
        if (c == u' ' || c == u',' || c == u';' || c == u'-') {
            if (!take()) return std::nullopt;
        } else {
            token += c;
        }
    }
    // No separator follows the last token, so it has to be taken here.
    if (!take()) return std::nullopt;
    return bytes;
}

// Sending has two paths: sendSingle sends one instruction at once, and sendList queues checked
// instructions for listStep. Both end in startMonitor, which takes a first status reading and
// leaves the rest to monitorStep. The two timers do not run together, because a new send stops
// both and the list ends before its monitoring starts. Q_OBJECT in a source file is why the
// generated moc file is included at the end.
class EngineeringPage : public ConfigPage {
    Q_OBJECT
public:
    EngineeringPage(memory::memory_id* chip, Context::CKovaContext* context);
    ~EngineeringPage() override;

    QString pageTitle() const override { return QStringLiteral("Engineering Mode"); }
    void initPage() override { startColumnWidths(); }
    // The page writes nothing into the records.
    void acceptPage() override {}

    // The two timers' handlers (tests call them directly).
    Q_INVOKABLE void monitorStep();
    Q_INVOKABLE void listStep();

protected:
    void showEvent(QShowEvent* event) override
    {
        ConfigPage::showEvent(event);
        // initPage may run while the list is still hidden, in which case the widths are set on the
        // first show. Later shows leave the columns as the user has dragged them.
        if (!columnsSized_) startColumnWidths();
    }

private:
    struct Instruction {
        std::vector<uint8_t> out;
        // Number of bytes to read back after the stream has gone out. Zero means that no answer is
        // wanted.
        uint32_t answerBytes;
    };
    // Returns true when nothing may be sent, and has then already stopped both timers and shown
    // the reason. A false result also guarantees that programmer() is not null, which the callers
    // rely on.
    bool refuseWhenBusy();
    std::optional<Instruction> checkInstruction(const QString& stream, const QString& count, const QString& where);
    std::optional<uint32_t> checkSeconds(const QString& text, const QString& where);
    void send(const Instruction& instruction);
    void sendSingle();
    void addToList();
    void sendList();
    void startMonitor(uint32_t seconds);
    void stopAll();
    void endList();
    std::vector<CommandRow> rows() const;
    void setRows(const std::vector<CommandRow>& rows);
    void saveList();
    void loadList();
    void saveData();
    // The command list's columns as the page starts: the command column takes what
    // the three narrow ones (a sixth of the list each) leave.
    void startColumnWidths();

    memory::memory_id* chip_;
    Context::CKovaContext* ctx_;
    QLineEdit* stream_;
    QCheckBox* wantAnswer_;
    QLineEdit* count_;
    QCheckBox* monitor_;
    QLineEdit* seconds_;
    QCheckBox* qpi_;
    QTreeWidget* list_;
    QPushButton* sendList_;
    QLabel* stepLabel_;
    QLabel* srLabel_;
    QLabel* answerLabel_;
    QLabel* warning_;
    QTimer* monitorTimer_;
    QTimer* listTimer_;
    // The bytes saveData writes. They belong to the last instruction sent, so a list leaves only
    // the answer of its last row.
    std::vector<uint8_t> answer_;
    // Parsed copies of the rows, independent of the list widget. Clearing or loading the list
    // during a run does not change what is sent.
    std::vector<Instruction> pending_;  // the checked list being sent
    // Index into pending_ of the row to send next.
    size_t nextRow_ = 0;
    // Monitoring time for the end of the list, read when the run starts, so editing the field
    // later has no effect on that run.
    uint32_t listSeconds_ = 0;
    // Tick count in milliseconds taken when monitoring began. The elapsed time is computed from it
    // and not by counting timer events, so late events do not stretch the period.
    uint64_t monitorStart_ = 0;
    uint32_t monitorSeconds_ = 0;
    bool qpiSet_ = false;
    std::filesystem::path listFile_;
    bool columnsSized_ = false;
};

void EngineeringPage::startColumnWidths()
{
    if (!list_->isVisible()) return;  // sized once it is laid out
    const int w = list_->viewport()->width();
    // Integer division may leave a remainder, and the command column absorbs it. A width of 605
    // gives 100, 305, 100 and 100.
    const int widths[4] = {w / 6, w - 3 * (w / 6), w / 6, w / 6};
    for (int i = 0; i < 4; ++i) list_->setColumnWidth(i, widths[i]);
    columnsSized_ = true;
}

EngineeringPage::EngineeringPage(memory::memory_id* chip, Context::CKovaContext* context) : chip_(chip), ctx_(context)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);

    auto* single = new QGroupBox(QStringLiteral("Send single command to Memory"), content);
    auto* g = new QGridLayout(single);
    stream_ = NewEdit(single, 19000);
    g->addWidget(new QLabel(QStringLiteral("Send byte Stream: "), single), 0, 0);
    g->addWidget(stream_, 0, 1, 1, 2);
    g->addWidget(new QLabel(QStringLiteral(" ( example: 03 FF 00 12)"), single), 0, 3);
    wantAnswer_ = NewCheck(single, 19001, QStringLiteral(" Need to return "));
    count_ = NewEdit(single, 19002);
    g->addWidget(wantAnswer_, 1, 0);
    g->addWidget(count_, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("bytes."), single), 1, 2);
    monitor_ = NewCheck(single, 19003, QStringLiteral(" Monitor SR for "));
    seconds_ = NewEdit(single, 19004);
    g->addWidget(monitor_, 2, 0);
    g->addWidget(seconds_, 2, 1);
    g->addWidget(new QLabel(QStringLiteral("second after sending the instruction."), single), 2, 2, 1, 2);
    auto* sendOne = new QPushButton(QStringLiteral("Send single command"), single);
    sendOne->setObjectName(IdName(19005));
    auto* add = new QPushButton(QStringLiteral("Add command to list "), single);
    add->setObjectName(IdName(19006));
    qpi_ = NewCheck(single, 19021, QStringLiteral("Enable QPI feature"));
    qpi_->setToolTip(QStringLiteral("Please enter QPI mode before click this button"));
    g->addWidget(sendOne, 3, 0);
    g->addWidget(add, 3, 1);
    g->addWidget(qpi_, 3, 2);
    const char* widths[4] = {"1-1-1", "1-1-4", "1-4-4", "4-4-4"};
    for (int i = 0; i < 4; ++i) NewRadio(single, 19017 + i, QString::fromUtf8(widths[i]))->hide();
    column->addWidget(single);

    auto* multi = new QGroupBox(QStringLiteral("Send mutiple command to memory:"), content);
    auto* m = new QGridLayout(multi);
    list_ = new QTreeWidget(multi);
    list_->setObjectName(IdName(19007));
    list_->setRootIsDecorated(false);
    list_->setColumnCount(4);
    list_->setHeaderLabels({QStringLiteral("Steps"), QStringLiteral("Command"), QStringLiteral("Return byte(s)"),
                            QStringLiteral("Response time")});
    list_->setMinimumHeight(160);
    m->addWidget(list_, 0, 0, 1, 5);
    auto button = [&](int id, const char* text) {
        auto* b = new QPushButton(QString::fromUtf8(text), multi);
        b->setObjectName(IdName(id));
        return b;
    };
    auto* clear = button(19008, "Clear");
    auto* save = button(19009, "Save");
    auto* load = button(19010, "Load");
    sendList_ = button(19011, "Send multiple command");
    stepLabel_ = NewLabel(multi, 19016, QStringLiteral("Step:"));
    m->addWidget(new QLabel(QStringLiteral("Command: "), multi), 1, 0);
    m->addWidget(clear, 1, 1);
    m->addWidget(save, 1, 2);
    m->addWidget(load, 1, 3);
    m->addWidget(stepLabel_, 2, 0);
    m->addWidget(sendList_, 2, 1, 1, 3);
    column->addWidget(multi);

    auto* from = new QGroupBox(QStringLiteral("From memory"), content);
    auto* f = new QGridLayout(from);
    srLabel_ = NewLabel(from, 19013);
    srLabel_->setStyleSheet(QStringLiteral("color: #0000ff"));
    answerLabel_ = NewLabel(from, 19014, QStringLiteral("N/A"));
    answerLabel_->setWordWrap(true);
    auto* saveDataButton = button(19012, "Save data");
    // The helper creates its buttons inside the group box of the list, so this one has to be moved
    // to the box where it is shown.
    saveDataButton->setParent(from);
    f->addWidget(srLabel_, 0, 0, 1, 2);
    f->addWidget(answerLabel_, 1, 0);
    f->addWidget(saveDataButton, 1, 1);
    column->addWidget(from);
    warning_ = NewLabel(content, 19015, kWarning);
    warning_->setStyleSheet(QStringLiteral("color: #ff0000"));
    warning_->setWordWrap(true);
    column->addWidget(warning_);
    column->addStretch();
    ScrollFrame(this, content, 4);

    stepLabel_->hide();
    count_->setEnabled(false);
    seconds_->setEnabled(false);
    monitorTimer_ = new QTimer(this);
    monitorTimer_->setInterval(kMonitorPeriodMs);
    listTimer_ = new QTimer(this);
    // A zero interval fires once per pass of the event loop. The rows go out without added delay,
    // while the window still repaints and takes clicks between them.
    listTimer_->setInterval(0);
    connect(monitorTimer_, &QTimer::timeout, this, &EngineeringPage::monitorStep);
    connect(listTimer_, &QTimer::timeout, this, &EngineeringPage::listStep);
    // Connected to toggled and not to clicked, so the fields also follow a change made by code.
    connect(wantAnswer_, &QCheckBox::toggled, count_, &QWidget::setEnabled);
    connect(monitor_, &QCheckBox::toggled, seconds_, &QWidget::setEnabled);
    connect(sendOne, &QPushButton::clicked, this, [this] { sendSingle(); });
    connect(add, &QPushButton::clicked, this, [this] { addToList(); });
    connect(clear, &QPushButton::clicked, list_, &QTreeWidget::clear);
    connect(save, &QPushButton::clicked, this, [this] { saveList(); });
    connect(load, &QPushButton::clicked, this, [this] { loadList(); });
    connect(sendList_, &QPushButton::clicked, this, [this] { sendList(); });
    connect(saveDataButton, &QPushButton::clicked, this, [this] { saveData(); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Rows cannot be removed during a run, which keeps the step number on the button in line
        // with the list.
        if (listTimer_->isActive()) return;
        // Deleting an item also takes it out of the tree. The steps below it move up, so the first
        // column is numbered again from 1.
        delete item;
        for (int i = 0; i < list_->topLevelItemCount(); ++i)
            list_->topLevelItem(i)->setText(0, QString::number(i + 1));
    });
    connect(qpi_, &QCheckBox::clicked, this, [this](bool on) {
        // The busy check must come first, since it also makes sure that there is a programmer to
        // call. If the mode is not accepted, the box goes back to its former state and so keeps
        // showing what is in force.
        if (refuseWhenBusy() || !programmer()->setIoMode(on ? 5 : 0)) {
            const QSignalBlocker block(qpi_);
            qpi_->setChecked(!on);
            return;
        }
        qpiSet_ = on;
    });
}

EngineeringPage::~EngineeringPage()
{
    monitorTimer_->stop();
    // The timers are stopped before the mode is reset, so no further reading or row is started
    // while the page goes away.
    listTimer_->stop();
    // Closing leaves the programmer in single I/O (the host refuses while an
    // operation runs).
    if (programmer()) programmer()->setIoMode(0);
}

// A missing programmer counts as busy, so one test covers both conditions.
bool EngineeringPage::refuseWhenBusy()
{
    // Everything goes to the programmer through the host, and never beside an operation.
    if (programmer() && !ctx_->runtime.isBusy()) return false;
    stopAll();
    warning_->setText(kBusy);
    return true;
}

void EngineeringPage::stopAll()
{
    monitorTimer_->stop();
    // endList also changes the button text and drops the queue, so it is called only when a list
    // is really running.
    if (listTimer_->isActive()) endList();
}

void EngineeringPage::endList()
{
    listTimer_->stop();
    pending_.clear();
    stepLabel_->hide();
    sendList_->setText(kSendListDone);
}

std::optional<EngineeringPage::Instruction> EngineeringPage::checkInstruction(const QString& stream,
                                                                              const QString& count,
                                                                              const QString& where)
{
    // Checks without sending. sendList can therefore run through all its rows before the first one
    // goes out, which makes "nothing was sent" in the messages true for lists too.
    QString bad;
    const auto out = ParseByteStream(stream, &bad);
    if (!out) {
        // The two-argument form of arg replaces both places in one pass, so a percent sign in the
        // user's text is not taken for a placeholder.
        ShowMessage(this, QStringLiteral("%1: \"%2\" is no hexadecimal byte; nothing was sent.").arg(where, bad));
        return std::nullopt;
    }
    uint32_t n = 0;
    // An empty count and the "NONE" that addToList stores both mean no answer, so n stays 0.
    if (!count.trimmed().isEmpty() && count.trimmed() != QStringLiteral("NONE")) {
        const auto parsed = ParseDecimalStrict(count, kMaxAnswerBytes);
        if (!parsed) {
            ShowMessage(this, QStringLiteral("%1: the answer count \"%2\" must be a number from 0 to 65536; nothing "
                                             "was sent.")
                                  .arg(where, count));
            return std::nullopt;
        }
        n = *parsed;
    }
    return Instruction{*out, n};
}

std::optional<uint32_t> EngineeringPage::checkSeconds(const QString& text, const QString& where)
{
    // An empty field means 0 seconds, which startMonitor turns into a single reading. An empty
    // result is kept for invalid input, so callers must test the optional itself and not its
    // value.
    if (text.trimmed().isEmpty()) return 0;
    const auto seconds = ParseDecimalStrict(text, kMaxSeconds);
    if (!seconds)
        ShowMessage(this, QStringLiteral("%1: the monitoring time \"%2\" must be a number of seconds from 0 to 3600; "
                                         "nothing was sent.")
                              .arg(where, text));
    return seconds;
}

// Callers must have passed refuseWhenBusy just before, because the programmer is used here without
// a null check. The host can still refuse the call, and then answer_ stays empty.
void EngineeringPage::send(const Instruction& instruction)
{
    answer_.clear();
    std::vector<uint8_t> in(instruction.answerBytes, 0);
    if (!programmer()->sendInstruction(instruction.out, in)) {
        warning_->setText(kBusy);  // refused by the host: an operation started meanwhile
        return;
    }
    QString text;
    // Two lower-case hexadecimal digits per byte, padded with zero: the bytes 0x0A and 0xFF show
    // as "0a ff ".
    for (uint8_t b : in) text += QStringLiteral("%1 ").arg(b, 2, 16, QChar(u'0'));
    answerLabel_->setText(text);
    // Moved only after the text was built, since in is empty afterwards.
    answer_ = std::move(in);
}

void EngineeringPage::sendSingle()
{
    // Ends a running list or monitoring first, so that its transfers do not mix with the new
    // instruction.
    stopAll();
    const auto instruction =
        checkInstruction(stream_->text(), wantAnswer_->isChecked() ? count_->text() : QString(), "Send byte Stream");
    if (!instruction) return;
    // The time is checked before sending, so that a wrong entry is reported while the chip is
    // still untouched.
    const auto seconds = checkSeconds(seconds_->text(), "Monitor SR");
    if (!seconds || refuseWhenBusy()) return;
    warning_->setText(kWarning);
    send(*instruction);
    startMonitor(*seconds);
}

void EngineeringPage::startMonitor(uint32_t seconds)
{
    monitorStart_ = platform::TickCountMs();
    monitorSeconds_ = seconds;
    // The first reading is taken at once and not after the first timer period. With 0 seconds it
    // is the only one, because the condition below is then false.
    monitorStep();
    if (double(platform::TickCountMs() - monitorStart_) / 1000.0 < monitorSeconds_ && !refuseWhenBusy())
        monitorTimer_->start();
}

void EngineeringPage::monitorStep()
{
    if (refuseWhenBusy()) return;
    uint8_t sr = 0;
    // The status of a NAND chip is read differently, and the flag for it comes from the chip's
    // type text.
    const bool nand = chip_->ICType.find(u"SPI_NAND") != std::u16string::npos;
    const bool ok = programmer()->readStatus(nand, sr);
    if (!ok) {
        srLabel_->setText(QStringLiteral("SR unavailable"));
        // A failed reading stops the timer, so the message stays on screen and is not followed by
        // a failure every 100 ms.
        monitorTimer_->stop();
        return;
    }
    const double elapsed = double(platform::TickCountMs() - monitorStart_) / 1000.0;
    srLabel_->setText(QStringLiteral("SR = %1 \t%2 seconds elapsed")
                          .arg(unsigned(sr), 2, 16, QChar(u'0'))
                          .arg(QString::number(elapsed, 'g', 6)));
    // The stop is tested after the reading, so the last value shown was taken at or after the end
    // of the period. For 2 seconds that is about twenty timer steps.
    if (elapsed >= monitorSeconds_) monitorTimer_->stop();
}

void EngineeringPage::addToList()
{
    const QString text = stream_->text();
    // An empty stream is not added. Besides being no command, it would end the list when a saved
    // file is loaded.
    if (text.isEmpty()) return;
    QString n = count_->text(), s = seconds_->text();
    // "NONE" stands for a switched-off or empty option and is saved to the file as it is.
    // checkInstruction and sendList recognise exactly this word.
    if (!wantAnswer_->isChecked() || n.isEmpty()) n = QStringLiteral("NONE");
    if (!monitor_->isChecked() || s.isEmpty()) s = QStringLiteral("NONE");
    list_->addTopLevelItem(
        new QTreeWidgetItem(QStringList{QString::number(list_->topLevelItemCount() + 1), text, n, s}));
}

// Only prepares the run: all rows are checked and copied first, and the first bad one ends the
// call before anything is sent. The sending itself is done by listStep.
void EngineeringPage::sendList()
{
    stopAll();
    std::vector<Instruction> checked;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = list_->topLevelItem(i);
        const QString where = QStringLiteral("Step %1").arg(i + 1);
        auto instruction = checkInstruction(row->text(1), row->text(2), where);
        if (!instruction) return;
        if (row->text(3) != QStringLiteral("NONE") && !checkSeconds(row->text(3), where)) return;
        checked.push_back(std::move(*instruction));
    }
    const auto seconds = checkSeconds(seconds_->text(), "Monitor SR");
    if (!seconds || refuseWhenBusy()) return;
    warning_->setText(kWarning);
    pending_ = std::move(checked);
    // Has to be reset for each run, since endList clears the queue but not this index.
    nextRow_ = 0;
    listSeconds_ = *seconds;
    stepLabel_->show();
    listTimer_->start();
}

void EngineeringPage::listStep()
{
    // The test for an active timer makes a direct call without a running list do nothing. If an
    // operation has started meanwhile, refuseWhenBusy ends the list and the remaining rows are
    // dropped.
    if (!listTimer_->isActive() || refuseWhenBusy()) return;
    if (nextRow_ < pending_.size()) {
        sendList_->setText(QString::number(nextRow_ + 1));
        send(pending_[nextRow_++]);
        // With three rows the first two steps return here, and the third goes on to finish the
        // list in the same step. An empty list goes straight to the end and gives one status
        // reading if the time is 0.
        if (nextRow_ < pending_.size()) return;
    }
    // endList must come before the monitoring, so that the list timer is off when the status
    // readings begin.
    endList();
    startMonitor(listSeconds_);
}

std::vector<CommandRow> EngineeringPage::rows() const
{
    std::vector<CommandRow> out;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* r = list_->topLevelItem(i);
        // Column 0 is left out: the step number follows from the position and is made anew by
        // setRows.
        out.push_back({r->text(1), r->text(2), r->text(3)});
    }
    return out;
}

// Shows the texts as they were loaded, without checking them. A wrong value in a file is reported
// only when the list is sent.
void EngineeringPage::setRows(const std::vector<CommandRow>& rows)
{
    list_->clear();
    for (size_t i = 0; i < rows.size(); ++i)
        list_->addTopLevelItem(
            new QTreeWidgetItem(QStringList{QString::number(i + 1), rows[i].command, rows[i].answer, rows[i].seconds}));
}

void EngineeringPage::saveList()
{
    const QString file = ChooseSaveFile(this, QStringLiteral("Kovatron Commadn File (*.ini);;All Files (*.*)"),
                                        QStringLiteral("*.ini"));
    if (file.isEmpty()) return;
    // The file holds at most 256 commands: a longer list is refused once the file is chosen.
    const std::vector<CommandRow> list = rows();
    // Tested before the question about replacing the file, so the user is not asked about a save
    // that cannot take place.
    if (list.size() > kMaxCommandRows) {
        ShowMessage(this, QStringLiteral("Maxmum commands are 256 items"));
        return;
    }
    const std::filesystem::path path = file.toStdU16String();
    std::error_code unknown;  // a name that cannot be looked at is not asked about: the write says why
    if (std::filesystem::exists(path, unknown) &&
        !ShowMessage(this, QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(file),
                     PageDialogs::Buttons::YesNo))
        return;
    listFile_ = path;
    std::string error;
    if (!SaveCommandFile(path, list, &error))
        ShowMessage(this, QStringLiteral("Cannot save the command list to %1: %2").arg(file, QString::fromStdString(error)));
}

void EngineeringPage::loadList()
{
    const QString file = ChooseOpenFile(this, QStringLiteral("Kovatron .ini File (*.ini);;All Files (*.*)"),
                                        QStringLiteral("*.ini"));
    if (file.isEmpty()) return;
    listFile_ = file.toStdU16String();
    std::vector<CommandRow> loaded;
    std::string error;
    // On failure the function returns before setRows, so the list on screen stays as it was.
    if (!LoadCommandFile(listFile_, loaded, &error)) {
        ShowMessage(this, QStringLiteral("Cannot load the command list %1: %2").arg(file, QString::fromStdString(error)));
        return;
    }
    setRows(loaded);
}

void EngineeringPage::saveData()
{
    const QString file = ChooseSaveFile(this, QStringLiteral("Binary File (*.bin);;All Files (*.*)"), QStringLiteral("*.bin"));
    if (file.isEmpty()) return;
    const std::filesystem::path path = file.toStdU16String();
    std::error_code unknown;  // a name that cannot be looked at is not asked about: the write says why
    if (std::filesystem::exists(path, unknown) &&
        !ShowMessage(this, QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(file),
                     PageDialogs::Buttons::YesNo))
        return;
    std::string error;
    // The format follows the name typed in the dialog: "a.hex" is written as Intel HEX although
    // the filter offers *.bin, and a name without an extension is written raw.
    if (!WriteDataFile(path, answer_, &error))
        ShowMessage(this, QStringLiteral("Cannot save the data to %1: %2").arg(file, QString::fromStdString(error)));
}

}  // namespace kova::cfgpage

// The library's entry point, with C linkage so that its name is not mangled. Only a failed
// allocation of the page object itself gives null; an exception thrown by the constructor still
// reaches the caller.
extern "C" __attribute__((visibility("default"))) kova::ConfigPage* GetPropertyPage(memory::memory_id* chip,
                                                                                    Context::CKovaContext* context)
{
    return new (std::nothrow) kova::cfgpage::EngineeringPage(chip, context);
}

#include "EngineeringPage.moc"
