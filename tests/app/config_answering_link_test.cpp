// A unit set up in the configuration to answer calls over TCP listens as soon as the dialog is
// confirmed, as it would after a restart: no engine was running before the dialog.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "display/fConfig.h"
#include "display/fMain.h"
#include "display/uShellHooks.h"
#include "foundation/uDisplayArea.h"
#include "tests/app/started_program.h"
#include "tests/common/free_port.h"
#include "tests/display/answering_unit.h"

namespace kym::config_answering_link {
namespace {

using started_program::StartedProgram;

class ConfigAnsweringLink : public StartedProgram {
protected:
    void SetUp() override
    {
        StartedProgram::SetUp();
        SetDisplayArea(TRect{0, 0, 1024, 768});
        Main = std::make_unique<TfrmMain>();
    }
    void TearDown() override
    {
        if (ShellHooks().CloseLink)
            ShellHooks().CloseLink(*Main);
        Main.reset();
        StartedProgram::TearDown();
    }

    std::unique_ptr<TfrmMain> Main;
};

TEST_F(ConfigAnsweringLink, AnAnsweringProfileListensOnceTheConfigurationIsConfirmed)
{
    const int port = FreePort();
    ASSERT_GT(port, 0);
    ASSERT_FALSE(program_test::Accepting(port));
    ASSERT_NE(CurrentRemoteConfig, nullptr);

    kymtest::WhenModalOf<TfrmConfig>([port](TfrmConfig* dialog) {
        // The profile in use, shown when the dialog opens: TCP, answering calls.
        dialog->cbMethod->setCurrentIndex(1);
        dialog->sePort->setValue(port);
        dialog->rbRemote->setChecked(true);
        dialog->btnOK->click();
    }, "the configuration dialog");
    QObject sender;
    sender.setObjectName(QStringLiteral("btnConfig"));
    ShellHooks().MenuCommand(*Main, &sender);

    // The link listens before the command returns.
    EXPECT_TRUE(program_test::Accepting(port)) << "the unit does not listen on port " << port;
}

} // namespace
} // namespace kym::config_answering_link
