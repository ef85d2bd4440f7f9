// Printing a crawl from the Crawl Editor of the started program: the question "Do you want to
// print using the display formatting?" has Yes, No and Cancel, and Cancel prints nothing: the
// Printer Selection is not asked for and no job reaches the printer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QMessageBox>
#include <QPrinter>
#include <QTest>

#include <filesystem>

#include "editor/fEditWindow.h"
#include "editor/uEditDialogs.h"
#include "editor/uKymTextEditor.h"
#include "platform/ui/printing.h"
#include "tests/app/started_program.h"
#include "tests/common/wait_for.h"

namespace kym::program_crawl_print {
namespace {

using started_program::StartedProgram;

class ProgramCrawlPrint : public StartedProgram {
protected:
    void TearDown() override
    {
        EditDialogHooks() = FKeptHooks;
        Printer().Device().setOutputFileName(QString());
        Printer().Device().setOutputFormat(QPrinter::NativeFormat);
        StartedProgram::TearDown();
    }

private:
    TEditDialogHooks FKeptHooks = EditDialogHooks();
};

TEST_F(ProgramCrawlPrint, CancelOnTheFormattingQuestionPrintsNothing)
{
    TKymTextEditor frame(nullptr, false, 1);
    frame.show();
    frame.btnNewClick();
    ASSERT_FALSE(frame.EditWindows().empty());
    TfrmEditWindow* crawl = frame.EditWindows().at(0);
    QTest::keyClicks(crawl->Surface(), "Storm warning for the valley tonight");

    // The printer writes a PDF file; the Printer Selection, were it asked for, would print.
    const std::string pdf = Dir + "crawl.pdf";
    Printer().Device().setOutputFormat(QPrinter::PdfFormat);
    Printer().Device().setOutputFileName(QString::fromStdString(pdf));
    bool selectionAsked = false;
    EditDialogHooks().PrinterSelection = [&](QWidget*, int32_t& option) {
        selectionAsked = true;
        option = 0;
        return true;
    };
    QString asked;
    kymtest::WhenModalOf<QMessageBox>([&](QMessageBox* box) {
        asked = box->text();
        for (QAbstractButton* button : box->buttons())
            if (button->text().remove('&') == "Cancel") {
                button->click();
                return;
            }
        ADD_FAILURE() << "the question offers no Cancel";
        box->reject();
    }, "the formatting question");
    QAction* print = frame.Action("actPrint");
    ASSERT_NE(print, nullptr);
    print->setEnabled(true);
    print->trigger();

    EXPECT_EQ(asked.toStdString(), "Do you want to print using the display formatting?");
    EXPECT_FALSE(selectionAsked) << "the Printer Selection came up after Cancel";
    EXPECT_FALSE(std::filesystem::exists(pdf)) << "a job was printed after Cancel";
}

} // namespace
} // namespace kym::program_crawl_print
