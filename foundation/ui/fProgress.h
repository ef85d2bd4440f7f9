// The "Transfer Progress" window that the remote-link dialogs show while files travel to or
// from a display unit. The transfer runs in worker threads, which never touch the window: they
// post their reports, and the window shows them in the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include <QDialog>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace kym {

// What a size shows as: the divisor and the suffix after the number.
struct TProgressUnit {
    int64_t Size;
    const char* Text;
};
// "b" below 10,000,000 bytes, "K" below 10,000,000,000, "M" from there on.
TProgressUnit ProgressUnitFor(int64_t fileSize);
// The rate text for bytes moved in elapsed milliseconds: empty within the first second,
// "<n>cps" below 10,240 bytes a second, "<n/1024>Kps" from there on.
AnsiString ThroughputText(int64_t bytes, uint32_t elapsedMs);
// The count shown for bytes that travelled: scaled to the file's size when fewer bytes travel
// than the file holds (transferSize -1 or 0: bytes as they are).
int64_t ShownProgress(int64_t bytes, int64_t fileSize, int64_t transferSize);

class TfrmProgress : public QDialog {
public:
    explicit TfrmProgress(QWidget* owner = nullptr);
    ~TfrmProgress() override;

    QWidget* pnlTop;
    QWidget* pnlSchedule;
    QWidget* pnlPhone;
    QLabel* lblSchedule;
    QLabel* txtSchedule;
    QLabel* lblPhone;
    QLabel* txtPhone;
    QWidget* pnlMain;
    QLabel* lblFilename;
    QLabel* txtFilename;
    QLabel* lblThroughput;
    QLabel* txtThroughput;
    QLabel* lblFilesize;
    QLabel* txtFilesize;
    QLabel* lblProgress;
    QProgressBar* Progress;
    QWidget* pnlBottom;
    QPushButton* btnCancel;

    // Called when Cancel is pressed (sender = the form).
    TNotifyEvent OnCancel;

    // GUI thread only.
    void HideSchedule();
    void ShowSchedule(const AnsiString& schedule, const AnsiString& phone);
    void StartFile(const AnsiString& name, int64_t size);
    void SetTransferSize(int64_t count);
    void SetProgress(int64_t bytes);
    void btnCancelClick();

    // Any thread. Once set, stays set.
    bool Cancelled() const { return FCancelled.load(); }
    int64_t FileSize() const { return FFileSize; }
    int64_t TransferSize() const { return FTransferSize; }
    int64_t UnitSize() const { return FUnitSize; }
    const AnsiString& UnitText() const { return FUnitText; }

    // Any thread: reports for the live progress form (ProgressForm), which does nothing when
    // there is none. They return at once; the form shows them in the GUI thread, in order. A
    // progress report not yet shown is replaced by a newer one; file starts and transfer sizes
    // are all shown.
    static void PostStartFile(const AnsiString& name, int64_t size);
    static void PostTransferSize(int64_t count);
    static void PostProgress(int64_t bytes);

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum TReportKind { rkStartFile, rkTransferSize, rkProgress };
    struct TReport {
        TReportKind Kind;
        int64_t Value;
        AnsiString Text;
    };
    static void Post(TReportKind kind, int64_t value, const AnsiString& text);
    // GUI thread: shows the reports queued so far.
    void ShowReports();
    void RepaintNow(std::initializer_list<QWidget*> controls);

    std::atomic<bool> FCancelled{false};
    int64_t FFileSize = 0;
    int64_t FTransferSize = -1;
    int64_t FUnitSize = 1;
    AnsiString FUnitText = "b";
    uint32_t FStartTick = 0;
    // Guarded by the lock of the live-form reference.
    std::deque<TReport> FReports;
    bool FShowScheduled = false;
};

// The one live progress form (the newest made), or null. Only for the GUI thread: workers use
// the posting operations.
TfrmProgress* ProgressForm();

} // namespace kym
