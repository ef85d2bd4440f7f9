// The configuration's "Log" tab shows the log files the program writes, in its own text viewer.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>

#include "display/fConfig.h"
#include "display/uTracking.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/ui/fTextView.h"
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

} // namespace
} // namespace kym::config_log_view
