/*
 * Checks the transfer progress window: its number formatting, what it shows for a file,
 * cancelling, and reports posted from other threads. A fake clock replaces the real one, so
 * elapsed time moves only when a test advances it and rates come out exact. A transfer starts with
 * StartFile, may then get a separate transfer size, and is fed with progress values that are
 * scaled to the file size for the bar. Posted reports wait until the main thread processes events
 * and reach whichever form is current, or nobody.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "foundation/ui/fProgress.h"
#include "platform/sys/clock.h"
#include "platform/ui/qtstrings.h"
#include "tests/foundation/controls_helpers.h"

namespace kym {
namespace {

using controls_test::EnsureApp;

AnsiString TextOf(const QLabel* label)
{
    return QStringToAnsi(label->text());
}

class ProgressDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        // The clock is handed over by address and lives in the fixture, so TearDown must take it
        // out before the fixture is destroyed.
        SetClock(&clock);
    }
    void TearDown() override { SetClock(nullptr); }
    TFakeClock clock{50'000};
};

TEST_F(ProgressDialogTest, UnitsAndThroughput)
{
    struct TUnitCase {
        int64_t Size;
        int64_t Unit;
    };
    // The unit changes at 10,000,000 bytes to 1024 and at 10,000,000,000 to 1048576. The sizes sit
    // directly on both sides of each limit.
    for (const TUnitCase& c : {TUnitCase{0, 1}, TUnitCase{9'999'999, 1}, TUnitCase{10'000'000, 1024},
                               TUnitCase{9'999'999'999, 1024}, TUnitCase{10'000'000'000, 1048576}})
        EXPECT_EQ(ProgressUnitFor(c.Size).Size, c.Unit) << c.Size;

    struct TRateCase {
        int64_t Bytes;
        uint32_t Elapsed;
        const char* Text;
    };
    // Nothing is shown before a full second has passed. Elapsed time counts in whole seconds: 2999
    // ms is 2, and 20479 / 2 gives 10239, still below the 10240 at which the text changes to Kps.
    const std::vector<TRateCase> rates = {
        {5000, 0, ""},          {5000, 999, ""},         {10239, 1000, "10239cps"}, {10240, 1000, "10Kps"},
        {20479, 2999, "10239cps"}, {0, 5000, "0cps"},
        // A fast link: more than 2^31 bytes a second stays positive.
        {5'000'000'000, 1000, "4882812Kps"},
    };
    for (const TRateCase& c : rates)
        EXPECT_EQ(ThroughputText(c.Bytes, c.Elapsed), c.Text) << c.Bytes << " in " << c.Elapsed;

    // Progress counts transferred bytes and is scaled to the file size: 250 * 1000 / 500 = 500. A
    // transfer size of zero or less means no scaling, which also avoids a division by zero. In the
    // last case 2 / 3 must show as 1, not be cut to 0.
    EXPECT_EQ(ShownProgress(250, 1000, 500), 500);
    EXPECT_EQ(ShownProgress(250, 1000, -1), 250);
    EXPECT_EQ(ShownProgress(250, 1000, 0), 250);
    EXPECT_EQ(ShownProgress(1, 2, 3), 1);
}

TEST_F(ProgressDialogTest, FilesSizesAndProgressAsShown)
{
    TfrmProgress form;
    // A form makes itself the current one when it is constructed.
    EXPECT_EQ(ProgressForm(), &form);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Transfer Progress"));
    form.HideSchedule();
    EXPECT_TRUE(form.pnlTop->isHidden());
    EXPECT_EQ(form.height(), 144 - 45);

    form.StartFile("PAGE1.MVQ", 1000);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(TextOf(form.txtFilename), "PAGE1.MVQ");
    EXPECT_EQ(TextOf(form.txtFilesize), "1,000b");
    EXPECT_EQ(form.Progress->maximum(), 1000);
    form.SetTransferSize(500);
    // One millisecond short of a second leaves the rate blank. The next step completes the second,
    // and the rate then uses the 250 bytes really transferred, not the scaled 500.
    clock.Advance(999);
    form.SetProgress(250);
    EXPECT_EQ(TextOf(form.txtFilesize), "500b of 1,000b");
    EXPECT_EQ(form.Progress->value(), 500);
    EXPECT_EQ(TextOf(form.txtThroughput), "");
    clock.Advance(1);
    form.SetProgress(250);
    EXPECT_EQ(TextOf(form.txtThroughput), "250cps");

    struct TCase {
        int64_t Size;
        const char* Text;
        int Maximum;
    };
    // The bar's maximum is an int, so large sizes are divided by their unit first: 10,000,000 /
    // 1024 is cut to 9765 and 10,000,000,000 / 1048576 to 9536.
    for (const TCase& c : {TCase{9'999'999, "9,999,999b", 9'999'999}, TCase{10'000'000, "9,765K", 9765},
                           TCase{10'000'000'000, "9,536M", 9536}, TCase{0, "0b", 0}}) {
        form.StartFile("BIG.AVI", c.Size);
        // Each new file forgets the previous transfer size, here the 500 set above.
        EXPECT_EQ(form.TransferSize(), -1);
        EXPECT_EQ(TextOf(form.txtFilesize), c.Text);
        EXPECT_EQ(form.Progress->maximum(), c.Maximum);
        EXPECT_EQ(TextOf(form.txtThroughput), "");
    }
    form.StartFile("BIG.AVI", 10'000'000);
    form.SetProgress(5'000'000);
    EXPECT_EQ(TextOf(form.txtFilesize), "4,882K of 9,765K");
    EXPECT_EQ(form.Progress->value(), 4882);

    form.ShowSchedule("MASTER.SCD", "555-0100");
    EXPECT_FALSE(form.pnlTop->isHidden());
    EXPECT_EQ(form.height(), 144);
    EXPECT_EQ(TextOf(form.txtPhone), "555-0100");
}

TEST_F(ProgressDialogTest, CancelOnce)
{
    TfrmProgress form;
    int cancels = 0;
    form.OnCancel = [&](QObject* sender) {
        EXPECT_EQ(sender, &form);
        ++cancels;
    };
    form.btnCancel->click();
    EXPECT_TRUE(form.Cancelled());
    EXPECT_FALSE(form.btnCancel->isEnabled());
    form.btnCancel->click();
    // These two calls get past the disabled button, so the form itself has to remember that it was
    // already cancelled.
    form.reject();
    form.btnCancelClick();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(form.Cancelled());
}

TEST_F(ProgressDialogTest, PostedReportsArriveInOrderWithProgressMerged)
{
    TfrmProgress::PostProgress(1); // no form: nothing happens
    TfrmProgress form;
    std::thread worker([] {
        TfrmProgress::PostStartFile("A.MVQ", 1000);
        TfrmProgress::PostProgress(400);
        TfrmProgress::PostStartFile("HUGE.AVI", 3'000'000'000);
        TfrmProgress::PostTransferSize(1'500'000'000);
        for (int64_t i = 1; i <= 100; ++i)
            TfrmProgress::PostProgress(i * 10'000'000);
    });
    // The worker is finished before any event is processed, so all of its reports are waiting
    // together. The last progress is 1,000,000,000 of 1,500,000,000, which scales to 2,000,000,000
    // bytes of the file, or 1,953,125K.
    worker.join();
    QApplication::processEvents();
    EXPECT_EQ(TextOf(form.txtFilename), "HUGE.AVI");
    EXPECT_EQ(form.FileSize(), 3'000'000'000);
    EXPECT_EQ(form.TransferSize(), 1'500'000'000);
    EXPECT_EQ(TextOf(form.txtFilesize), "1,953,125K of 2,929,687K");
    EXPECT_EQ(form.Progress->maximum(), 2'929'687);
    EXPECT_EQ(form.Progress->value(), 1'953'125);
}

TEST_F(ProgressDialogTest, WorkersPostingWhileFormsComeAndGo)
{
    constexpr int64_t kReportsEach = 20'000;
    std::atomic<int> running{4};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&running, w] {
            for (int64_t i = 0; i < kReportsEach; ++i) {
                // The steps 97 and 89 are prime, so both extra reports fall on the same turn only
                // every 8633 turns and the mix keeps shifting.
                if (i % 97 == 0)
                    TfrmProgress::PostStartFile("FILE" + std::to_string(w) + ".MVQ", 1'000'000 + i);
                if (i % 89 == 0)
                    TfrmProgress::PostTransferSize(500'000);
                TfrmProgress::PostProgress(i);
            }
            running.fetch_sub(1);
        });
    int rounds = 0;
    // Forms are created and destroyed as long as workers are posting, and at least ten times in
    // case the workers finish early.
    do {
        auto form = std::make_unique<TfrmProgress>();
        for (int pump = 0; pump < 3; ++pump)
            QApplication::processEvents();
        // Reports queued for the form go with it.
        form.reset();
        EXPECT_EQ(ProgressForm(), nullptr);
        // With no form left, events still in the queue must pass without touching the deleted one.
        QApplication::processEvents();
        ++rounds;
    } while (running.load() > 0 || rounds < 10);
    for (std::thread& worker : workers)
        worker.join();
    QApplication::processEvents();

    // Only a form clears the reference to itself.
    auto first = std::make_unique<TfrmProgress>();
    // The second form takes over as the current one, so destroying the first must leave that
    // reference alone.
    auto second = std::make_unique<TfrmProgress>();
    first.reset();
    EXPECT_EQ(ProgressForm(), second.get());
}

} // namespace
} // namespace kym
