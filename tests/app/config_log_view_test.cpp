// The configuration's "Log" tab shows the log files the program writes, in its own text viewer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "display/fConfig.h"
#include "display/uTracking.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/ui/fTextView.h"
#include "platform/rtl/format.h"
#include "platform/sys/files.h"
#include "remote/uBatch.h"
#include "tests/app/started_program.h"

namespace kym::config_log_view {
namespace {

using started_program::StartedProgram;

// Clicks the button and returns the text the viewer showed (empty when none came).
std::string ViewedText(TfrmConfig& dialog, const char* button)
{
    std::string shown;
    kymtest::WhenModalOf<TfrmTextView>([&shown](TfrmTextView* view) {
        shown = QStringToAnsi(view->Memo1->toPlainText());
        view->btnClose->click();
    }, std::string("the text viewer of ") + button);
    dialog.findChild<QPushButton*>(button)->click();
    return shown;
}

class ConfigLogView : public StartedProgram {};

TEST_F(ConfigLogView, EachButtonShowsTheFileItsLogIsWrittenTo)
{
    // Every display tracked to disk under a tracking code, as a unit set up for tracking is.
    Config->TrackingMethod = 1;
    Config->TrackingDevices = 2;
    Config->TrackingCode = "North";
    Config->TrackRemote = true;
    StartTracking();
    EndTracking();
    TrackRemoteLog("remote line for the viewer");
    AppendTimestampedLine(GetLogFileName("Status", true), "status line for the viewer", false, 0);

    TfrmConfig dialog;
    EXPECT_NE(ViewedText(dialog, "btnViewTrackingLog").find("Tracking started"), std::string::npos);
    EXPECT_NE(ViewedText(dialog, "btnViewRemoteLog").find("remote line for the viewer"), std::string::npos);
    EXPECT_NE(ViewedText(dialog, "btnViewSystemLog").find("status line for the viewer"), std::string::npos);
}

TEST_F(ConfigLogView, ALogNotWrittenYetIsReportedByName)
{
    TfrmConfig dialog;
    std::string text;
    started_program::TakeMessage(text);
    dialog.findChild<QPushButton*>("btnViewRemoteLog")->click();
    EXPECT_NE(text.find(GetLogFileName("Remote", false)), std::string::npos) << text;
}

// The path a caption names, with the period's date and the unit number put in for "yyyymmdd"
// and "######", as the program would write it.
std::string NamedPath(const std::string& caption, const std::string& before, const std::string& date)
{
    std::string path = caption.substr(before.size());
    for (auto [mark, value] : {std::pair<std::string, std::string>{"yyyymmdd", date},
                               std::pair<std::string, std::string>{"######", Format("%6.6d", UnitNumber)}}) {
        const size_t at = path.find(mark);
        if (at != std::string::npos)
            path.replace(at, mark.size(), value);
    }
    return path;
}

// The tab named "TRACKING######.LOG" and "STATUS######.LOG" where the files are
// "Log\<date>-Status<unit>.Log": each caption names the file as it is written.
TEST_F(ConfigLogView, TheTabNamesTheLogFilesAsTheyAreWritten)
{
    TfrmConfig dialog;
    const std::string status = GetLogFileName("Status", true);
    const std::string date = status.substr(status.rfind('/') + 1, 8);
    const auto* statusLabel = dialog.findChild<QLabel*>("lblStatusFile");
    ASSERT_NE(statusLabel, nullptr);
    EXPECT_EQ(NamedPath(QStringToAnsi(statusLabel->text()), "Stored in File ", date), CompactDataPath(status));

    const auto* disk = dialog.findChild<QCheckBox*>("cbTrackDisk");
    const auto* remote = dialog.findChild<QCheckBox*>("cbTrackRemote");
    ASSERT_NE(disk, nullptr);
    ASSERT_NE(remote, nullptr);
    for (const char* code : {"North", ""}) {
        SCOPED_TRACE(code);
        Config->TrackingCode = code;
        dialog.edTrackingCode->setText(code);
        EXPECT_EQ(NamedPath(QStringToAnsi(disk->text()), "Disk File ", date), CompactDataPath(TrackingFileName()));
        EXPECT_EQ(NamedPath(QStringToAnsi(remote->text()), "Track Online Operations in File ", date),
                  CompactDataPath(GetLogFileName("Remote", false)));
    }
}

} // namespace
} // namespace kym::config_log_view
