// The configuration's Pellorin controls ("Display Pellorin on schedule display" and "Pellorin
// Configuration") are shown when the Pellorin program is where the display starts it from, the
// data folder, and hidden when it is not there.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>

#include <fstream>

#include "display/fConfig.h"
#include "display/fInterfaces.h"
#include "display/uMenuCommands.h"
#include "display/uRegionViews.h"
#include "tests/app/started_program.h"

namespace kym::config_pellorin {
namespace {

using started_program::StartedProgram;

class ConfigPellorin : public StartedProgram {};

TEST_F(ConfigPellorin, TheControlsFollowTheProgramInTheDataFolder)
{
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "in the data folder" : "absent");
        if (present)
            std::ofstream(Root + "Pellorin.exe") << "MZ";
        bool box = !present, button = !present;
        kymtest::WhenModalOf<TfrmConfig>([&](TfrmConfig* dialog) {
            box = !dialog->cbPellorin->isHidden();
            button = !dialog->frInterfaces->btnPellorin->isHidden();
            dialog->btnCancel->click();
        }, "the configuration dialog");
        MenuHooks().ConfigDialog(nullptr);
        EXPECT_EQ(box, present);
        EXPECT_EQ(button, present);
        EXPECT_EQ(PellorinPresent(), present);
    }
}

} // namespace
} // namespace kym::config_pellorin
