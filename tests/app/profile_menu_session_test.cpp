// Connect Now with two calling profiles, through the program's start-up and as the operator
// does it: the key on the main window pops the profile menu up, a click picks the second
// profile, the Address Book's entry of a real answering unit (kym started as a process of its
// own) is chosen, the session window retrieves a file (without its linked files) and
// disconnects. The menu deletes itself once it has closed; a session run inside its click
// kept the menu's click on the stack through the session's nested loops, which freed the menu
// under it, and the click then wrote into freed memory. The session runs once the click has
// returned.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "display/fMain.h"
#include "display/uShellHooks.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "platform/ui/qtstrings.h"
#include "remote/fOnline.h"
#include "remote/fPhonebook.h"
#include "remote/uPhoneEntry.h"
#include "tests/app/started_program.h"
#include "tests/common/free_port.h"
#include "tests/display/answering_unit.h"
#include "tests/display/program_process_helpers.h"

namespace kym::profile_menu_session {
namespace {

namespace fs = std::filesystem;

using started_program::StartedProgram;

constexpr const char* kPassword = "Secret";

std::string FileText(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

QPushButton* Button(QWidget* window, const QString& caption)
{
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->text().remove('&') == caption)
            return button;
    return nullptr;
}

class ProfileMenuSession : public StartedProgram {
protected:
    void SetUp() override
    {
        StartedProgram::SetUp();
        for (const char* name : {"Head Office", "Branch"}) {
            auto profile = std::make_unique<TRemoteConfig>();
            profile->Name = name;
            profile->RemoteMethod = 1;
            profile->RemotePort = FreePort(); // the address book's entry names the unit's port
            profile->Creation = true;
            profile->Password = kPassword;
            Config->AddProfile(name, std::move(profile));
        }
        Config->CurrentProfile = Config->Profile(0);
        CurrentRemoteConfig = Config->CurrentProfile;
        Config->Save(GetRegKey());
    }
    void TearDown() override
    {
        Config->ClearProfiles();
        CurrentRemoteConfig = nullptr;
        StartedProgram::TearDown();
    }

    // The unit: kym with one answering TCP profile, in a data root, settings and channel scope
    // of its own, holding the file the session retrieves.
    int StartUnit(program_test::TChildren& children, int port)
    {
        const std::string root = Dir + "unit/";
        const std::string registry = Dir + "unit-registry/";
        fs::create_directories(root);
        fs::create_directories(registry);
        std::ofstream(root + "news.txt") << std::string(5000, 'n');
        {
            program_test::TScopedEnv settings("KYM_REGISTRY_DIR", registry);
            program_test::SaveAnsweringProfile(port, kPassword);
        }
        // It ends with this process, should a fault end the test before the test ends it.
        return children.Start({"setpriv", "--pdeathsig", "TERM", "env", "KYM_DATA_ROOT=" + root,
                               "KYM_REGISTRY_DIR=" + registry,
                               "KYM_IPC_SCOPE=" + fs::path(Dir).parent_path().filename().string() + "-unit",
                               program_test::KymProgram(), "/NOCLIP"});
    }
};

TEST_F(ProfileMenuSession, TheSessionRunsOnceTheMenuHasTakenTheClick)
{
    ASSERT_FALSE(program_test::KymProgram().empty()) << "the kym program of this build is missing";
    const int port = FreePort();
    program_test::TChildren children;
    ASSERT_GT(StartUnit(children, port), 0);
    ASSERT_TRUE(program_test::OpensItsLink(port)) << "the unit's link did not open";
    TPhoneEntry unit;
    unit.DisplayName = "Lobby Display";
    unit.TCPAddress = "127.0.0.1:" + std::to_string(port);
    std::ofstream(Root + "PhoneBk.Lst", std::ios::binary) << WritePhoneBook({unit});

    auto main = std::make_unique<TfrmMain>();
    bool clickReturned = false;
    bool sessionSeen = false;
    bool sessionAfterClick = false;
    bool disconnected = false;
    QPointer<QMenu> menu;

    kymtest::WhenModalOf<TfrmPhonebook>([](TfrmPhonebook* book) {
        book->lb->setCurrentRow(0);
        book->btnSelect->click();
    }, "the Address Book");
    kymtest::WhenModalWindow([](QWidget* window) {
        if (window->windowTitle() != "Retrieve file(s)")
            return false;
        auto* edit = window->findChild<QLineEdit*>();
        if (edit == nullptr)
            return false;
        edit->setText(".\\news.txt");
        QTest::keyClick(edit, Qt::Key_Return);
        return true;
    }, "the Retrieve file(s) input box");
    kymtest::WhenModalWindow([](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box == nullptr || !box->text().startsWith("Do you want to send all associated"))
            return false;
        Button(box, "No")->click();
        return true;
    }, "the question about linked files");
    kymtest::WhenModalOf<TfrmOnline>([&](TfrmOnline* online) {
        sessionSeen = true;
        sessionAfterClick = clickReturned;
        Button(online, "Retrieve File(s)")->click();
        Button(online, "Disconnect")->click();
        disconnected = true;
    }, "the session window");

    // The operator's key and click arrive through the running program's event loop.
    QEventLoop program;
    QTimer::singleShot(0, &program, [&] {
        QTest::keyClick(main.get(), Qt::Key_O);
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || menu->actions().size() != 2) {
            ADD_FAILURE() << "Connect Now showed no menu of the two profiles";
            program.quit();
            return;
        }
        QAction* branch = menu->actions().at(1);
        EXPECT_EQ(branch->text(), "Branch");
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(branch).center());
        clickReturned = true;
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &program, [&] {
        if (disconnected && clickReturned && SessionWindow() == nullptr && QApplication::activeModalWidget() == nullptr)
            program.quit();
    });
    watch.start(20);
    QTimer::singleShot(180000, &program, [&] {
        ADD_FAILURE() << "the session did not end";
        kymtest::CloseModalWindows();
        program.quit();
    });
    program.exec();

    EXPECT_TRUE(sessionSeen) << "no session window opened";
    EXPECT_TRUE(sessionAfterClick) << "the session ran inside the menu's click";
    EXPECT_EQ(CurrentRemoteConfig, Config->Profile(1)) << "the profile clicked became the current one";
    EXPECT_EQ(FileText(Root + "news.txt"), std::string(5000, 'n')) << "the file was not retrieved";
    ShellHooks().CloseLink(*main);
    main.reset();
}

} // namespace
} // namespace kym::profile_menu_session
