// The configuration refuses a remote profile whose name was left blank: OK shows a message
// and the profile, and nothing reaches the settings.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include "display/fConfig.h"
#include "display/uMenuCommands.h"
#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "platform/sys/registry.h"
#include "tests/app/started_program.h"

namespace kym::config_profile_name {
namespace {

using started_program::StartedProgram;

class ConfigProfileName : public StartedProgram {};

TEST_F(ConfigProfileName, ABlankNameIsRefusedWithAMessageAndNothingIsStored)
{
    std::string told;
    bool stayedOpen = false, nameFocused = false;
    QString tab;
    // Set up before the command at the end runs, because the dialog is modal and this handler is
    // what works it and closes it. The outer variables carry what it saw to the checks below.
    kymtest::WhenModalOf<TfrmConfig>([&](TfrmConfig* dialog) {
        dialog->findChild<QPushButton*>("btnAddProfile")->click();
        // Spaces rather than an empty text, so a name that is blank only once trimmed is covered
        // too; the last check trims for the same reason.
        dialog->edProfileName->setText(QStringLiteral("   "));
        // Armed before OK is clicked, since the message comes up in answer to that click.
        started_program::TakeMessage(told);
        dialog->btnOK->click();
        kymtest::WaitFor([&] { return !told.empty(); });
        stayedOpen = dialog->isVisible();
        tab = dialog->pcConfig->tabText(dialog->pcConfig->currentIndex());
        nameFocused = dialog->focusWidget() == dialog->edProfileName;
        dialog->btnCancel->click();
    }, "the configuration dialog");
    MenuHooks().ConfigDialog(nullptr);

    EXPECT_NE(told.find("name"), std::string::npos) << told;
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(tab.toStdString(), "Communications");
    EXPECT_TRUE(nameFocused);
    // A fresh object loaded from the registry shows what was really stored, whatever the running
    // program holds in memory.
    TConfig stored;
    stored.Load(GetRegKey());
    for (int i = 0; i < stored.ProfileCount(); ++i)
        EXPECT_FALSE(Trim(stored.Profile(i)->Name).empty()) << "profile " << i << " was stored without a name";
}

} // namespace
} // namespace kym::config_profile_name
