// The operator tells the program's windows apart by their titles: the Graphic Scheduler, the
// Text Editor and the Crawl Editor each carry their own, none the display's ("Vorta Display
// System", which the window manager shows for an untitled window). A blank main-menu button
// says how to give it a command; once it has one, the hint goes.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <set>

#include "display/fCustomButton.h"
#include "display/fMain.h"
#include "display/uMenuPictures.h"
#include "display/uShellHooks.h"
#include "editor/uKymTextEditor.h"
#include "effects/uWipes1.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/uImageButton.h"
#include "platform/ui/forms.h"
#include "scheduler/fScheduler.h"
#include "tests/app/started_program.h"

namespace kym::window_titles {
namespace {

using started_program::StartedProgram;

class WindowTitles : public StartedProgram {
protected:
    void SetUp() override
    {
        StartedProgram::SetUp();
        SetDisplayArea(TRect{0, 0, 1280, 720});
        RegisterFirstWipeFamily();
        RegisterMenuPictures();
    }
};

TEST_F(WindowTitles, EachEditorHasATitleOfItsOwn)
{
    TfrmScheduler scheduler(nullptr);
    TKymTextEditor pages(nullptr, false, 0);
    TKymTextEditor crawls(nullptr, false, 1);
    const std::pair<QWidget*, const char*> windows[] = {
        {&scheduler, "Graphic Scheduler"}, {&pages, "Text Editor"}, {&crawls, "Crawl Editor"}};
    std::set<QString> seen;
    for (auto [window, title] : windows) {
        EXPECT_EQ(window->windowTitle().toStdString(), title);
        EXPECT_NE(window->windowTitle(), QGuiApplication::applicationDisplayName()) << title;
        seen.insert(window->windowTitle());
    }
    EXPECT_EQ(seen.size(), std::size(windows));
}

TEST_F(WindowTitles, BlankMenuButtonsSayCtrlClickDefinesThem)
{
    TfrmMain main;
    std::vector<TImageButton*> blank;
    for (TImageButton* button : main.FButtons)
        if (ComponentTag(button) == 1 && button->Caption().empty())
            blank.push_back(button);
    ASSERT_FALSE(blank.empty()) << "the menu has no blank button";
    for (TImageButton* button : blank)
        EXPECT_TRUE(button->toolTip().contains("Ctrl+Click")) << button->objectName().toStdString();
    for (TImageButton* button : main.FButtons)
        if (!button->Caption().empty())
            EXPECT_TRUE(button->toolTip().isEmpty()) << button->objectName().toStdString();

    // Defined, the button shows its description and the hint goes.
    TCustomButtonDefinition definition;
    definition.Description = "Weather Desk";
    definition.Command = "true";
    WriteCustomButton(QStringToAnsi(blank.front()->objectName()), definition);
    ShellHooks().LoadCustomButtonCaptions(main);
    EXPECT_EQ(blank.front()->Caption(), "Weather Desk");
    EXPECT_TRUE(blank.front()->toolTip().isEmpty());
}

} // namespace
} // namespace kym::window_titles
