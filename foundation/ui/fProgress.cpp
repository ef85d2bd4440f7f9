/*
 * Shows how far a file transfer has come and carries reports from worker threads to the GUI
 * thread. A worker's report goes through Post into the live form's queue, and one queued Qt call
 * to ShowReports hands the reports in order to StartFile, SetTransferSize and SetProgress.
 * StartFile fixes the unit, the bar's range and the start time that later progress reports rely
 * on, so it has to come first for each file. Cancelling only sets a flag and calls OnCancel; it
 * does not close the window.
 */
#include "foundation/ui/fProgress.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kClientWidth = 326;
constexpr int kTopHeight = 45;
constexpr int kMainHeight = 67;
constexpr int kBottomHeight = 32;
constexpr int64_t kKiloUnitFrom = 10'000'000;
constexpr int64_t kMegaUnitFrom = 10'000'000'000;
constexpr int64_t kKiloRateFrom = 10240;

// The live form and every form's report queue are guarded together, so that a worker either
// reaches a form that is alive or finds none.
std::mutex gProgressLock;
TfrmProgress* gProgressForm = nullptr;

// The progress bar takes int values while the counts are 64-bit; a plain cast of a larger count
// would wrap.
int32_t ClampToInt32(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The integer division drops the fraction before formatting: 10,000,000 bytes in units of 1024
// gives 9765, not 9766.
AnsiString SizeText(int64_t value, const TProgressUnit& unit)
{
    return FormatNumber(double(value / unit.Size), 0) + unit.Text;
}

QLabel* Caption(QWidget* parent, const char* name, const char* text, int x, int y, int width)
{
    auto* label = Named(new QLabel(QString::fromLatin1(text), parent), name);
    label->setGeometry(x, y, width, 17);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLabel* StaticText(QWidget* parent, const char* name, int x, int y, int width)
{
    auto* text = Named(new QLabel(parent), name);
    text->setGeometry(x, y, width, 17);
    text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return text;
}

} // namespace

TProgressUnit ProgressUnitFor(int64_t fileSize)
{
    if (fileSize >= kMegaUnitFrom)
        return {1048576, "M"};
    if (fileSize >= kKiloUnitFrom)
        return {1024, "K"};
    return {1, "b"};
}

AnsiString ThroughputText(int64_t bytes, uint32_t elapsedMs)
{
    // Besides leaving the text empty, this keeps the divisor below from being zero.
    if (elapsedMs < 1000)
        return {};
    // Only whole seconds count: 30,000 bytes in 2,999 ms are divided by 2, giving 15,000 a second,
    // which shows as "14Kps".
    const int64_t rate = bytes / int64_t(elapsedMs / 1000);
    if (rate < kKiloRateFrom)
        return IntToStr(rate) + "cps";
    return IntToStr(rate / 1024) + "Kps";
}

int64_t ShownProgress(int64_t bytes, int64_t fileSize, int64_t transferSize)
{
    if (transferSize <= 0)
        return bytes;
    // Multiplying in floating point avoids overflowing 64 bits with two large counts. With a file
    // of 4,000 bytes that travels as 1,000, 500 bytes moved show as 2,000.
    return int64_t(std::llround((long double)bytes * (long double)fileSize / (long double)transferSize));
}

TfrmProgress::TfrmProgress(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint),
      pnlTop(Named(new QWidget(this), "pnlTop")), pnlSchedule(Named(new QWidget(pnlTop), "pnlSchedule")),
      pnlPhone(Named(new QWidget(pnlTop), "pnlPhone")),
      lblSchedule(Caption(pnlSchedule, "lblSchedule", "Schedule", 4, 3, 60)),
      txtSchedule(StaticText(pnlSchedule, "txtSchedule", 72, 3, 246)),
      lblPhone(Caption(pnlPhone, "lblPhone", "Phone #", 4, 2, 60)),
      txtPhone(StaticText(pnlPhone, "txtPhone", 72, 2, 246)), pnlMain(Named(new QWidget(this), "pnlMain")),
      lblFilename(Caption(pnlMain, "lblFilename", "Filename", 4, 2, 60)),
      txtFilename(StaticText(pnlMain, "txtFilename", 72, 2, 246)),
      lblThroughput(Caption(pnlMain, "lblThroughput", "Throughput", 4, 24, 60)),
      txtThroughput(StaticText(pnlMain, "txtThroughput", 72, 24, 73)),
      lblFilesize(Caption(pnlMain, "lblFilesize", "Filesize", 147, 24, 44)),
      txtFilesize(StaticText(pnlMain, "txtFilesize", 193, 24, 125)),
      lblProgress(Caption(pnlMain, "lblProgress", "Progress", 4, 46, 60)),
      Progress(Named(new QProgressBar(pnlMain), "Progress")), pnlBottom(Named(new QWidget(this), "pnlBottom")),
      btnCancel(Named(new QPushButton(QStringLiteral("Cancel"), pnlBottom), "btnCancel"))
{
    setObjectName(QStringLiteral("frmProgress"));
    setWindowTitle(QStringLiteral("Transfer Progress"));
    setFont(FormFont());
    pnlSchedule->setGeometry(0, 0, kClientWidth, 22);
    pnlPhone->setGeometry(0, 22, kClientWidth, 23);
    pnlTop->setFixedHeight(kTopHeight);
    pnlMain->setFixedHeight(kMainHeight);
    pnlBottom->setFixedHeight(kBottomHeight);
    Progress->setGeometry(72, 47, 246, 16);
    Progress->setTextVisible(false);
    // An empty range makes Qt show a busy bar until StartFile sets a real one.
    Progress->setRange(0, 0);
    btnCancel->setGeometry((kClientWidth - 75) / 2, 4, 75, 25);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnlTop);
    layout->addWidget(pnlMain);
    layout->addWidget(pnlBottom);
    setFixedSize(kClientWidth, kTopHeight + kMainHeight + kBottomHeight);
    QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    CenterOnScreen(this);
    // Registration comes last, so a worker can only find a form whose widgets are all built. A
    // newer form takes the place of an older one.
    std::lock_guard<std::mutex> lock(gProgressLock);
    gProgressForm = this;
}

TfrmProgress::~TfrmProgress()
{
    // Reports still queued go with the form; Qt drops the queued call that would show them.
    std::lock_guard<std::mutex> lock(gProgressLock);
    // A newer form may have registered since; it must stay reachable when the older one goes.
    if (gProgressForm == this)
        gProgressForm = nullptr;
    FReports.clear();
}

TfrmProgress* ProgressForm()
{
    std::lock_guard<std::mutex> lock(gProgressLock);
    // The lock ends with this return and does not keep the form alive, which is why the pointer is
    // for the thread that also destroys the form.
    return gProgressForm;
}

void TfrmProgress::RepaintNow(std::initializer_list<QWidget*> controls)
{
    // Painting at once, not on the next pass of the event loop, keeps the figures current while
    // the GUI thread is busy; a hidden window has nothing to paint.
    if (!isVisible())
        return;
    for (QWidget* control : controls)
        control->repaint();
}

void TfrmProgress::HideSchedule()
{
    // isHidden tells whether the panel itself was hidden, even before the form is shown, so
    // repeated calls take the 45 pixels off only once: 144 becomes 99.
    if (pnlTop->isHidden())
        return;
    pnlTop->hide();
    setFixedSize(width(), height() - kTopHeight);
}

void TfrmProgress::ShowSchedule(const AnsiString& schedule, const AnsiString& phone)
{
    if (pnlTop->isHidden()) {
        setFixedSize(width(), height() + kTopHeight);
        pnlTop->show();
    }
    txtSchedule->setText(AnsiToQString(schedule));
    txtPhone->setText(AnsiToQString(phone));
    RepaintNow({lblSchedule, txtSchedule, lblPhone, txtPhone});
}

void TfrmProgress::StartFile(const AnsiString& name, int64_t size)
{
    txtFilename->setText(AnsiToQString(name));
    FFileSize = size;
    // Forgets the previous file's transfer size, so SetTransferSize has to be called after
    // StartFile to have an effect on this file.
    FTransferSize = -1;
    const TProgressUnit unit = ProgressUnitFor(size);
    FUnitSize = unit.Size;
    FUnitText = unit.Text;
    txtFilesize->setText(AnsiToQString(SizeText(size, unit)));
    txtThroughput->setText(QString());
    // The bar counts in display units: 20,000,000 bytes give 19,531 steps of 1024. A negative size
    // gives a maximum of 0.
    const int32_t maximum = std::max(0, ClampToInt32(size / FUnitSize));
    Progress->setRange(0, maximum);
    Progress->setValue(0);
    FStartTick = GetTickCount();
    show();
    RepaintNow({lblFilesize, txtFilesize, lblThroughput, txtThroughput, lblProgress, Progress});
    if (!pnlTop->isHidden())
        RepaintNow({lblSchedule, txtSchedule, lblPhone, txtPhone});
}

void TfrmProgress::SetTransferSize(int64_t count)
{
    FTransferSize = count;
}

void TfrmProgress::SetProgress(int64_t bytes)
{
    const TProgressUnit unit{FUnitSize, FUnitText.c_str()};
    const int64_t shown = ShownProgress(bytes, FFileSize, FTransferSize);
    txtFilesize->setText(AnsiToQString(SizeText(shown, unit) + " of " + SizeText(FFileSize, unit)));
    // The rate uses the bytes that really travelled, not the scaled count. The unsigned difference
    // stays right when the tick counter wraps past 32 bits.
    txtThroughput->setText(AnsiToQString(ThroughputText(bytes, GetTickCount() - FStartTick)));
    // QProgressBar ignores a value outside its range, so an overshoot is clamped to let the bar
    // reach its end.
    Progress->setValue(std::clamp(ClampToInt32(shown / FUnitSize), Progress->minimum(), Progress->maximum()));
    RepaintNow({txtFilesize, txtThroughput, Progress});
}

void TfrmProgress::btnCancelClick()
{
    // The exchange returns the former state, so OnCancel runs once at most, and by then Cancelled
    // is already true for workers that poll it.
    if (FCancelled.exchange(true))
        return;
    btnCancel->setEnabled(false);
    if (OnCancel)
        OnCancel(this);
}

void TfrmProgress::reject()
{
    // Escape presses Cancel; the form stays until its owner closes it.
    if (btnCancel->isEnabled())
        btnCancel->click();
}

void TfrmProgress::closeEvent(QCloseEvent* event)
{
    // Closing the window counts as pressing Cancel, and the ignored event leaves it open.
    reject();
    event->ignore();
}

void TfrmProgress::PostStartFile(const AnsiString& name, int64_t size)
{
    Post(rkStartFile, size, name);
}

void TfrmProgress::PostTransferSize(int64_t count)
{
    Post(rkTransferSize, count, AnsiString());
}

void TfrmProgress::PostProgress(int64_t bytes)
{
    Post(rkProgress, bytes, AnsiString());
}

void TfrmProgress::Post(TReportKind kind, int64_t value, const AnsiString& text)
{
    std::lock_guard<std::mutex> lock(gProgressLock);
    TfrmProgress* form = gProgressForm;
    if (form == nullptr)
        return;
    std::deque<TReport>& reports = form->FReports;
    // Only a progress report at the very end of the queue is overwritten, so none moves across a
    // file start. Start A, 100, 200, start B, 50 is kept as start A, 200, start B, 50.
    if (kind == rkProgress && !reports.empty() && reports.back().Kind == rkProgress)
        reports.back().Value = value;
    else
        reports.push_back(TReport{kind, value, text});
    // One pending call shows everything queued by the time it runs, so a fast worker cannot flood
    // the event loop.
    if (form->FShowScheduled)
        return;
    form->FShowScheduled = true;
    // Made while the lock is held: the destructor takes the same lock, so the form cannot go away
    // between the check above and this call.
    QMetaObject::invokeMethod(form, [form] { form->ShowReports(); }, Qt::QueuedConnection);
}

void TfrmProgress::ShowReports()
{
    std::deque<TReport> reports;
    {
        std::lock_guard<std::mutex> lock(gProgressLock);
        // The queue is taken and the flag cleared under one lock, so a report posted afterwards
        // schedules a call of its own. Showing the reports outside the lock keeps workers from
        // waiting for the painting.
        reports.swap(FReports);
        FShowScheduled = false;
    }
    for (const TReport& report : reports) {
        switch (report.Kind) {
        case rkStartFile: StartFile(report.Text, report.Value); break;
        case rkTransferSize: SetTransferSize(report.Value); break;
        case rkProgress: SetProgress(report.Value); break;
        }
    }
}

} // namespace kym
