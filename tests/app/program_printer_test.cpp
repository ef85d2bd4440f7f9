// The configured printer through the program's start-up: after InstallProgram() a loaded
// configuration switches the program's printer, and documents handed to the printing system go
// to it (a stand-in lp at the front of the PATH writes its arguments, one a line). The
// configuration's OK switches it at once; a stored printer the printing system does not list
// survives OK; the text viewer's, the scheduler's and the batch editor's Print use the program's
// printer.
#include "app/uProgram.h"

#include "display/fConfig.h"
#include "display/uMenuCommands.h"
#include "editor/fItemDialogs.h"
#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "foundation/ui/fTextView.h"
#include "model/uPrintGraphic.h"
#include "platform/sys/registry.h"
#include "platform/ui/printing.h"
#include "remote/uBatchEditor.h"
#include "scheduler/fScheduler.h"

#include "tests/app/started_program.h"
#include "tests/common/qt_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QComboBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kym {
namespace {

const char kKey[] = "\\Software\\KymPrinterTest";

class ProgramPrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        InstallProgram();
        Dir = std::filesystem::path(std::getenv("KYM_TEST_PROCESS_FOLDER")) / "printer";
        std::filesystem::create_directories(Dir / "bin");
        Log = Dir / "lp.log";
        const auto script = Dir / "bin/lp";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << Log.string()
                              << "'\n";
        ::chmod(script.c_str(), 0700);
        FKeptPath = std::getenv("PATH");
        setenv("PATH", ((Dir / "bin").string() + ":" + FKeptPath).c_str(), 1);
        Document = Dir / "notes.txt";
        std::ofstream(Document) << "Call the studio at 9.\n";
    }
    void TearDown() override { setenv("PATH", FKeptPath.c_str(), 1); }

    // Loads the settings with "Printer" holding the name (none: the value is absent).
    static void LoadWithPrinter(const char* name)
    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        if (name)
            reg.WriteString("Printer", name);
        else
            reg.DeleteValue("Printer");
        reg.CloseKey();
        TConfig config;
        config.Load(kKey);
    }
    std::vector<std::string> LpArguments() const
    {
        std::ifstream in(Log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::filesystem::path Dir, Log, Document;

private:
    std::string FKeptPath;
};

TEST_F(ProgramPrinterTest, TheConfiguredPrinterTakesPrintsAndGoingBackToTheDefaultTakesEffect)
{
    LoadWithPrinter("Office");
    EXPECT_EQ(Printer().PrinterName(), "Office");
    PrintPageOrPicture(nullptr, Document.string());
    EXPECT_EQ(LpArguments(), (std::vector<std::string>{"-d", "Office", Document.string()}));

    LoadWithPrinter(nullptr);
    EXPECT_EQ(Printer().PrinterName(), "");
    PrintPageOrPicture(nullptr, Document.string());
    EXPECT_EQ(LpArguments(), (std::vector<std::string>{Document.string()}));
}

// The started program with the stand-in lp; the printer's PDF output is put back afterwards.
class ConfiguredPrinterTest : public started_program::StartedProgram {
protected:
    void SetUp() override
    {
        StartedProgram::SetUp();
        std::filesystem::create_directories(Dir + "bin");
        Log = Dir + "lp.log";
        const std::string script = Dir + "bin/lp";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << Log << "'\n";
        ::chmod(script.c_str(), 0700);
        FPath = std::make_unique<program_test::TScopedEnv>("PATH", Dir + "bin:" + std::getenv("PATH"));
        Document = Dir + "notes.txt";
        std::ofstream(Document) << "Call the studio at 9.\n";
    }
    void TearDown() override
    {
        Printer().Device().setOutputFileName(QString());
        Printer().Device().setOutputFormat(QPrinter::NativeFormat);
        Printer().SelectPrinter("");
        FPath.reset();
        StartedProgram::TearDown();
    }

    // The settings as stored, loaded as the program loads them.
    static void StoreAndLoad(const char* printer)
    {
        {
            TRegistry reg(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(reg.OpenKey(GetRegKey(), true));
            reg.WriteString("Printer", printer);
        }
        Config->Load(GetRegKey());
    }
    // Opens the configuration, lets choose act on its printer list and confirms with OK.
    static void ConfigureWith(std::function<void(QComboBox*)> choose)
    {
        kymtest::WhenModalOf<TfrmConfig>([&](TfrmConfig* dialog) {
            choose(dialog->cbPrinter);
            dialog->btnOK->click();
        }, "the configuration dialog");
        MenuHooks().ConfigDialog(nullptr);
    }
    std::vector<std::string> LpArguments()
    {
        std::vector<std::string> lines;
        std::ifstream in(Log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string Log, Document;

private:
    std::unique_ptr<program_test::TScopedEnv> FPath;
};

TEST_F(ConfiguredPrinterTest, OkSwitchesThePrinterAtOnce)
{
    StoreAndLoad("Office");
    ASSERT_EQ(Printer().PrinterName(), "Office");

    ConfigureWith([](QComboBox* printers) { printers->setCurrentIndex(printers->findText("(default)")); });

    EXPECT_EQ(Config->Printer, "");
    EXPECT_EQ(Printer().PrinterName(), "");
    PrintPageOrPicture(nullptr, Document);
    EXPECT_EQ(LpArguments(), (std::vector<std::string>{Document}));
}

TEST_F(ConfiguredPrinterTest, AStoredPrinterThePrintingSystemDoesNotListSurvivesOk)
{
    StoreAndLoad("Lobby Queue");
    QString shown;
    ConfigureWith([&](QComboBox* printers) { shown = printers->currentText(); });

    EXPECT_EQ(shown.toStdString(), "Lobby Queue (not available)");
    EXPECT_EQ(Config->Printer, "Lobby Queue");
    TConfig stored;
    stored.Load(GetRegKey());
    EXPECT_EQ(stored.Printer, "Lobby Queue");
    PrintPageOrPicture(nullptr, Document);
    EXPECT_EQ(LpArguments(), (std::vector<std::string>{"-d", "Lobby Queue", Document}));
}

// The text viewers (View Profile...), the scheduler and the batch editor print on the program's
// printer, the one the configuration chose, here sending its pages to a PDF file.
TEST_F(ConfiguredPrinterTest, TheTextViewerTheSchedulerAndTheBatchEditorPrintOnTheProgramsPrinter)
{
    const struct {
        const char* Name;
        bool AsksSetup; // the printer set-up comes first
        std::function<void()> Print;
    } prints[] = {
        {"text viewer", true,
         [] {
             TfrmTextView view(nullptr);
             view.SetLines({"Remote profile", "Phone: 555-0100"});
             view.btnPrint->click();
         }},
        {"scheduler", true,
         [] {
             TfrmScheduler scheduler(nullptr);
             scheduler.Action("actPrint")->trigger();
         }},
        {"batch editor", false,
         [] {
             TfrmBatchEditor editor(nullptr);
             editor.Tell = [](const AnsiString& message) { ADD_FAILURE() << "the batch editor said: " << message; };
             for (QAction* action : editor.findChildren<QAction*>())
                 if (action->text() == "&Print Batch")
                     action->trigger();
         }},
    };
    for (const auto& print : prints) {
        SCOPED_TRACE(print.Name);
        const std::string pdf = Dir + print.Name + std::string(".pdf");
        Printer().Device().setOutputFormat(QPrinter::PdfFormat);
        Printer().Device().setOutputFileName(QString::fromStdString(pdf));
        if (print.AsksSetup)
            kymtest::WhenModalOf<QPrintDialog>([](QPrintDialog* setup) { setup->accept(); }, "the printer set-up");
        print.Print();
        std::error_code ec;
        EXPECT_GT(std::filesystem::file_size(pdf, ec), 0u) << "nothing was printed on the program's printer";
    }
}

// The program's printer keeps the name of the job it printed last: every job names itself
// before its set-up dialog (which proposes a file name from the job's name), so that neither a
// print-out nor the dialog carries the name of the job before.
TEST_F(ConfiguredPrinterTest, EachPrintJobHasItsOwnName)
{
    const std::string schedule = Root + "lobby.scd";
    {
        TfrmScheduler window(nullptr);
        ASSERT_TRUE(window.SaveScheduleAs(schedule));
    }
    const auto scheduler = [&] {
        TfrmScheduler window(nullptr);
        ASSERT_TRUE(window.LoadSchedule(schedule, false));
        window.Action("actPrint")->trigger();
    };
    const auto viewer = [] {
        TfrmTextView view(nullptr);
        view.SetLines({"Remote profile", "Phone: 555-0100"});
        view.btnPrint->click();
    };
    const struct {
        const char* Name;
        std::function<void()> Print;
        std::string Title;
    } jobs[] = {
        {"scheduler", scheduler, "Schedule: .\\lobby.scd"},
        {"text viewer", viewer, "View Text File"},
        {"scheduler again", scheduler, "Schedule: .\\lobby.scd"},
    };
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.Name);
        Printer().Device().setOutputFormat(QPrinter::PdfFormat);
        Printer().Device().setOutputFileName(QString::fromStdString(Dir + "job.pdf"));
        QString proposed;
        kymtest::WhenModalOf<QPrintDialog>([&proposed](QPrintDialog* setup) {
            proposed = setup->printer()->docName();
            setup->accept();
        }, "the printer set-up");
        job.Print();
        EXPECT_EQ(proposed.toStdString(), job.Title) << "the name the set-up dialog had";
        EXPECT_EQ(Printer().Device().docName().toStdString(), job.Title) << "the job's name";
    }
}

// A stored printer the printing system no longer lists is shown as such in the editor's
// Printer Selection, as the configuration shows it, and OK keeps it.
TEST_F(ConfiguredPrinterTest, ThePrinterSelectionSaysAStoredPrinterIsNotAvailable)
{
    StoreAndLoad("Lobby Queue");
    TfrmPrinterSelection selection;
    EXPECT_EQ(selection.cbPrinter->currentText().toStdString(), "Lobby Queue (not available)");
    selection.ApplyChoice();
    EXPECT_EQ(Printer().PrinterName(), "Lobby Queue");
}

} // namespace
} // namespace kym
