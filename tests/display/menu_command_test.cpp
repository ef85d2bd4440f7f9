// The main menu's commands: the editor loop with stand-in editors, the access password,
// custom buttons that start a real program (hostile parameters stay its arguments) or open
// their definition with Ctrl, programs of the desktop found on the PATH or named in kym.ini,
// the batch count around Connect Now and the batch schedule, the configuration command's
// clean-up when its dialog raises, and the keys.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "display/fCleanup.h"
#include "display/fCustomButton.h"
#include "display/fInterfaces.h"
#include "foundation/uOEM.h"
#include "foundation/ui/fLogWindow.h"
#include "foundation/ui/fPassword.h"
#include "foundation/ui/uImageButton.h"
#include "platform/rtl/exceptions.h"
#include "platform/sys/inifile.h"
#include "platform/sys/registry.h"
#include "platform/ui/forms.h"
#include "platform/ui/qtstrings.h"
#include "tests/display/shell_commands_helpers.h"

namespace kym {
namespace {

namespace fs = std::filesystem;
using program_test::PumpUntil;
using program_test::WhenModal;

// Answers the next message box with the button of that text and keeps the box's text.
void AnswerMessage(std::string& text, const char* button = nullptr)
{
    WhenModal([&text, button](QWidget* dialog) {
        auto* box = dynamic_cast<QMessageBox*>(dialog);
        if (box == nullptr)
            return false;
        text = QStringToAnsi(box->text());
        for (QAbstractButton* b : box->buttons())
            if (button == nullptr || b->text().remove('&') == QLatin1String(button)) {
                b->click();
                return true;
            }
        box->close();
        return true;
    });
}

void AnswerPassword(const char* typed)
{
    WhenModal([typed](QWidget* dialog) {
        auto* form = dynamic_cast<TfrmPassword*>(dialog);
        if (form == nullptr)
            return false;
        form->edtPassword->setText(QString::fromLatin1(typed));
        form->btnOk->click();
        return true;
    });
}

class MenuCommandTest : public program_test::ShellCommandsEnvironment {
protected:
    void SetUp() override
    {
        ShellCommandsEnvironment::SetUp();
        MakeMain();
        Commands = std::make_unique<TMainMenuCommands>(*Main);
        Out = Dir + "recorded.txt";
        FOutEnv = std::make_unique<program_test::TScopedEnv>("KYM_TEST_OUT", Out);
        // A real program that writes its working folder and each argument on a line.
        Recorder = Root + "record.sh";
        // The record appears whole (renamed into place), never line by line.
        std::ofstream(Recorder) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > "
                                   "\"$KYM_TEST_OUT.part\" && /bin/mv \"$KYM_TEST_OUT.part\" \"$KYM_TEST_OUT\"\n";
        chmod(Recorder.c_str(), 0755);
    }

    void TearDown() override
    {
        Commands.reset();
        FOutEnv.reset();
        ShellCommandsEnvironment::TearDown();
    }

    void Click(const char* name)
    {
        QObject sender;
        sender.setObjectName(QString::fromLatin1(name));
        Commands->MenuButtonClick(&sender);
    }

    std::vector<std::string> Recorded()
    {
        PumpUntil([&] { return fs::exists(Out) && fs::file_size(Out) > 0; });
        std::ifstream in(Out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TImageButton* CustomButton()
    {
        for (TImageButton* button : Main->FButtons)
            if (ComponentTag(button) == 1)
                return button;
        return nullptr;
    }

    std::unique_ptr<TMainMenuCommands> Commands;
    std::string Out;
    std::string Recorder;

private:
    std::unique_ptr<program_test::TScopedEnv> FOutEnv;
};

TEST_F(MenuCommandTest, EditorsHandOverByTheirModalResultUntilOneEndsTheLoop)
{
    std::vector<std::string> opened;
    std::vector<int32_t> results{kEditSchedule, kEditPages, mrOk};
    auto next = [&] {
        const int32_t r = results.front();
        results.erase(results.begin());
        return r;
    };
    MenuHooks().TextEditor = [&](QWidget*, int32_t mode) {
        opened.push_back(mode == kTextEditorCrawls ? "crawls" : "pages");
        return next();
    };
    MenuHooks().Scheduler = [&](QWidget*) {
        opened.push_back("scheduler");
        return next();
    };
    Click("btnTextEditor");
    EXPECT_EQ(opened, (std::vector<std::string>{"pages", "scheduler", "pages"}));

    opened.clear();
    results = {mrCancel};
    Click("btnHorizCrawl");
    EXPECT_EQ(opened, (std::vector<std::string>{"crawls"}));

    opened.clear();
    Config->SchedulerAccess = false;
    Click("btnScheduler");
    EXPECT_TRUE(opened.empty());

    // With the access password on, a wrong entry opens nothing.
    Config->SchedulerAccess = true;
    Config->PasswordOn = true;
    Config->Password = "SECRET";
    AnswerPassword("WRONG");
    Click("btnScheduler");
    EXPECT_TRUE(opened.empty());
    results = {mrOk};
    AnswerPassword("SECRET");
    Click("btnScheduler");
    EXPECT_EQ(opened, (std::vector<std::string>{"scheduler"}));
}

TEST_F(MenuCommandTest, ACustomButtonStartsItsProgramWithHostileParametersAsPlainArguments)
{
    TImageButton* button = CustomButton();
    ASSERT_NE(button, nullptr);
    fs::create_directories(Root + "Work");
    WriteCustomButton(QStringToAnsi(button->objectName()),
                      TCustomButtonDefinition{"Record", ".\\Work", ".\\record.sh",
                                              "\"two words\" ; touch PWNED $(touch PWNED2) `id` && x"});
    Commands->MenuButtonClick(button);
    EXPECT_EQ(Recorded(), (std::vector<std::string>{Root + "Work", "[two words]", "[;]", "[touch]", "[PWNED]",
                                                    "[$(touch]", "[PWNED2)]", "[`id`]", "[&&]", "[x]"}));
    EXPECT_FALSE(fs::exists(Root + "Work/PWNED"));
    EXPECT_FALSE(fs::exists(Root + "Work/PWNED2"));
}

TEST_F(MenuCommandTest, CtrlClickEditsTheDefinitionAndTheCaptionFollows)
{
    TImageButton* button = CustomButton();
    ASSERT_NE(button, nullptr);
    const AnsiString name = QStringToAnsi(button->objectName());
    WriteCustomButton(name, TCustomButtonDefinition{"Old", "", ".\\record.sh", ""});
    program_test::CtrlHeldForTest() = true;
    WhenModal([](QWidget* dialog) {
        auto* form = dynamic_cast<TfrmCustomButton*>(dialog);
        if (form == nullptr)
            return false;
        EXPECT_EQ(form->edtCommand->text(), QStringLiteral(".\\record.sh"));
        form->edtDescription->setText(QStringLiteral("Weather Map"));
        form->btnOK->click();
        return true;
    });
    Commands->MenuButtonClick(button);
    TCustomButtonDefinition stored;
    ASSERT_TRUE(ReadCustomButton(name, stored));
    EXPECT_EQ(stored.Description, "Weather Map");
    EXPECT_EQ(button->Caption(), "Weather Map");
    QCoreApplication::processEvents();
    EXPECT_FALSE(fs::exists(Out)) << "the program ran";
}

TEST_F(MenuCommandTest, TheCleanupToolAndEditingACustomButtonAskTheAccessPassword)
{
    Config->PasswordOn = true;
    Config->Password = "SECRET";
    // A notice that shows is noted and closed; the watch ends with the test.
    bool notice = false;
    QObject scope;
    auto* watch = new QTimer(&scope);
    QObject::connect(watch, &QTimer::timeout, [&notice] {
        if (auto* readme = dynamic_cast<TfrmCleanupReadme*>(QApplication::activeModalWidget())) {
            notice = true;
            readme->close();
        }
    });
    watch->start(10);
    AnswerPassword("WRONG");
    Click("btnCleanup");
    EXPECT_FALSE(notice);

    TImageButton* button = CustomButton();
    ASSERT_NE(button, nullptr);
    program_test::CtrlHeldForTest() = true;
    AnswerPassword("WRONG");
    Commands->MenuButtonClick(button);
    TCustomButtonDefinition stored;
    EXPECT_FALSE(ReadCustomButton(QStringToAnsi(button->objectName()), stored));
    QCoreApplication::processEvents();
}

// The Windows tools of the menu start the desktop's own programs, found on the PATH from a
// short list (with their arguments), or the program kym.ini names; a missing one is reported
// with the names looked for.
TEST_F(MenuCommandTest, DesktopProgramsComeFromThePathOrKymIniOrAreReportedMissing)
{
    const std::string bin = Dir + "bin/";
    fs::create_directories(bin);
    program_test::TScopedEnv path("PATH", bin);
    // Only the second sound recorder of the list and the first date and time settings.
    fs::copy_file(Recorder, bin + "audacity");
    fs::copy_file(Recorder, bin + "gnome-control-center");
    // A look-alike that may not be run is passed over.
    std::ofstream(bin + "kolourpaint") << "#!/bin/sh\n";
    chmod((bin + "kolourpaint").c_str(), 0644);

    Click("btnSoundRec");
    std::vector<std::string> lines = Recorded();
    EXPECT_EQ(lines.size(), 1u) << "no arguments";
    fs::remove(Out);
    Click("btnTimeDate");
    lines = Recorded();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[datetime]");
    fs::remove(Out);

    std::string text;
    AnswerMessage(text);
    Click("btnPaint");
    EXPECT_EQ(text, "Could not find a paint program.\r\nLooked for: kolourpaint, pinta, mtpaint, gimp.\r\nInstall one "
                    "of them or name a program in kym.ini, section [Desktop Programs], key Paint.");
    AnswerMessage(text);
    Click("btnPellorinConfig");
    EXPECT_EQ(text, "There is no Pellorin configuration program on this system.\r\nName a program for it in kym.ini, "
                    "section [Desktop Programs], key Pellorin.");

    // kym.ini's program replaces the list; its arguments stay whole, never a shell's.
    {
        TIniFile ini(GetINIFile());
        ini.WriteString(kDesktopProgramsSection, "Paint", "\"" + Recorder + "\" --new \"a b;$(id)\"");
        ini.WriteString(kDesktopProgramsSection, "Pellorin", "pellorin-setup --card");
    }
    Click("btnPaint");
    lines = Recorded();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[--new]");
    EXPECT_EQ(lines[2], "[a b;$(id)]");
    AnswerMessage(text);
    Click("btnPellorinConfig");
    EXPECT_EQ(text, "Could not execute the application: pellorin-setup --card\r\n(named in kym.ini, section [Desktop "
                    "Programs], key Pellorin)");
}

// The main menu's "Pellorin Config" and the configuration's "Pellorin Configuration" start
// the same program, the one kym.ini names; the configuration settles the Pellorin ini folder
// first (which opens the Pellorin key of the user's registry).
TEST_F(MenuCommandTest, BothPellorinButtonsRunTheProgramKymIniNames)
{
    {
        TIniFile ini(GetINIFile());
        ini.WriteString(kDesktopProgramsSection, "Pellorin", "\"" + Recorder + "\" --card 2");
    }
    const struct {
        const char* Name;
        std::function<void()> Press;
        bool Settles;
    } buttons[] = {
        {"main menu", [&] { Click("btnPellorinConfig"); }, false},
        {"configuration", [] { TframeInterfaces(nullptr).btnPellorin->click(); }, true},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.Name);
        fs::remove(Out);
        b.Press();
        const std::vector<std::string> lines = Recorded();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], "[--card]");
        EXPECT_EQ(lines[2], "[2]");
        EXPECT_EQ(TRegistry(HKEY_CURRENT_USER).KeyExists("\\Software\\Halvane\\Pellorin"), b.Settles);
    }
}

// A name on the PATH that may not be run is passed over, both for a later folder of the PATH
// and for the next program of the list.
TEST_F(MenuCommandTest, ADesktopProgramThatMayNotBeRunIsPassedOverForTheNext)
{
    const std::string first = Dir + "bin1/", second = Dir + "bin2/";
    fs::create_directories(first);
    fs::create_directories(second);
    program_test::TScopedEnv path("PATH", first + ":" + second);
    for (const char* name : {"kolourpaint", "pinta"}) {
        std::ofstream(first + name) << "#!/bin/sh\n";
        chmod((first + name).c_str(), 0644);
    }
    fs::copy_file(Recorder, second + "pinta");

    AnsiString looked;
    const std::vector<AnsiString> argv = DesktopProgramArgv(kPaintProgram, looked);
    ASSERT_EQ(argv.size(), 1u) << looked;
    EXPECT_EQ(argv.front(), second + "pinta");
    Click("btnPaint");
    EXPECT_EQ(Recorded().size(), 1u) << "the program found was not started";
}

TEST_F(MenuCommandTest, ConnectNowCountsABatchOrOffersToCancelTheRunningOne)
{
    int32_t batches = 0;
    ShellHooks().RunningBatchCount = [&] { return batches; };
    MenuHooks().ChangeBatchCount = [&](int32_t delta) { batches += delta; };
    std::vector<int32_t> seen;
    MenuHooks().ChooseProfile = [&](bool noMenu) {
        EXPECT_FALSE(noMenu);
        seen.push_back(batches);
        throw Exception("no modem");
    };
    EXPECT_THROW(Click("btnOnline"), Exception);
    EXPECT_EQ(seen, (std::vector<int32_t>{1}));
    EXPECT_EQ(batches, 0);

    bool stopped = false;
    MenuHooks().StopRunningBatches = [&] { stopped = true; };
    batches = 1;
    std::string text;
    AnswerMessage(text, "Yes");
    Click("btnOnline");
    EXPECT_EQ(text, "Do you want to cancel the batch in progress?");
    EXPECT_TRUE(stopped);
    EXPECT_EQ(seen.size(), 1u);

    // The batch schedule is refused while a batch runs.
    int lists = 0;
    MenuHooks().BatchSchedule = [&](QWidget*) { ++lists; };
    AnswerMessage(text);
    Click("btnScheduleBatch");
    EXPECT_EQ(lists, 0);
    EXPECT_EQ(text.rfind("Cannot do that while a batch is in progress.", 0), 0u);
}

TEST_F(MenuCommandTest, TheConfigurationReopensTheLinkAndRestoresTheCursorWhenItsDialogRaises)
{
    std::vector<std::string> steps;
    MenuHooks().CommEngineExists = [] { return true; };
    ShellHooks().CloseLink = [&](TfrmMain&) { steps.push_back("close"); };
    ShellHooks().OpenLink = [&](TfrmMain&) { steps.push_back("open"); };
    MenuHooks().ConfigDialog = [&](QWidget*) {
        steps.push_back("dialog");
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
        throw Exception("broken settings");
    };
    EXPECT_THROW(Click("btnConfig"), Exception);
    EXPECT_EQ(steps, (std::vector<std::string>{"close", "dialog", "open"}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The window closes the link again when it goes.
    ShellHooks().CloseLink = nullptr;
}

TEST_F(MenuCommandTest, KeysReachTheCommandsOfTheirLetters)
{
    std::vector<std::string> opened;
    MenuHooks().TextEditor = [&](QWidget*, int32_t mode) {
        opened.push_back(mode == kTextEditorCrawls ? "crawls" : "pages");
        return mrOk;
    };
    MenuHooks().Scheduler = [&](QWidget*) {
        opened.push_back("scheduler");
        return mrOk;
    };
    MenuHooks().AddressBook = [&](QWidget*) { opened.push_back("address book"); };
    MenuHooks().BatchEditor = [&](QWidget*) { opened.push_back("batch editor"); };
    MenuHooks().BatchSchedule = [&](QWidget*) { opened.push_back("batch schedule"); };
    MenuHooks().ConfigDialog = [&](QWidget*) { opened.push_back("configuration"); };
    const struct {
        char Key;
        const char* Opens;
    } cases[] = {{'t', "pages"},        {'E', "crawls"},          {'s', "scheduler"},     {'P', "address book"},
                 {'b', "batch editor"}, {'a', "batch schedule"}, {'c', "configuration"}, {'x', nullptr}};
    for (const auto& c : cases) {
        opened.clear();
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c.Key)));
        QCoreApplication::sendEvent(Main.get(), &key);
        EXPECT_EQ(opened, c.Opens ? std::vector<std::string>{c.Opens} : std::vector<std::string>{}) << c.Key;
    }

    // The clean-up tool has a key of its own; its notice comes first.
    bool notice = false;
    WhenModal([&](QWidget* dialog) {
        auto* readme = dynamic_cast<TfrmCleanupReadme*>(dialog);
        if (readme == nullptr)
            return false;
        notice = true;
        readme->btnCancel->click();
        return true;
    });
    QKeyEvent cleanup(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(kCleanupKey).toLower()));
    QCoreApplication::sendEvent(Main.get(), &cleanup);
    EXPECT_TRUE(notice);

    QKeyEvent log(QEvent::KeyPress, Qt::Key_L, Qt::AltModifier, QStringLiteral("l"));
    QCoreApplication::sendEvent(Main.get(), &log);
    EXPECT_TRUE(Main->LogWindow()->isVisible());
}

TEST_F(MenuCommandTest, ViewProfileWritesTheProfileAndWeatherDataNeedsAnInterface)
{
    WhenModal([](QWidget* dialog) {
        dialog->close();
        return true;
    });
    Click("btnBackupHard");
    EXPECT_TRUE(fs::exists(Root + "Log/Profile000000.txt"));

    Config->WeatherInterface.clear();
    std::string text;
    AnswerMessage(text);
    Click("btnWeatherTest");
    EXPECT_EQ(text, "You must first select and configure a weather interface in system configuration.");
}

} // namespace
} // namespace kym
