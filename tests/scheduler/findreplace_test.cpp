/*
 * Drives the find and replace dialog by setting its widgets and clicking its buttons, with a fake
 * host in place of the scheduler. The search position lives in Host.Current and carries over from
 * click to click, so the steps inside a test depend on their order. Results are read back from the
 * host's entries, messages and recorded questions. The expected indices refer to the six entries
 * loaded by the fixture.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "scheduler/uFindReplace.h"
#include "tests/common/qt_app.h"
#include "tests/scheduler/tool_host.h"

using namespace kym;
using namespace kymtest;

namespace {

struct Fixture {
    Fixture()
    {
        // Qt needs its application object before the first widget is built, so this call must stay
        // ahead of creating Form.
        TestApplication();
        Host.Add(smFile, "/Media/Old/one.pcx");       // 0
        Host.Add(smComment, "old news");              // 1
        Host.Add(smPassword, "old password");         // 2
        Host.Add(smFile, "/media/OLD/two.old.pcx");   // 3
        TSched* expired = Host.Add(smFile, "/x/expired.pcx");  // 4
        // The range 1 to 2 ended long before Now(), so this entry counts as expired.
        expired->Expiry.Flags = efDateRange;
        expired->Expiry.FromDate = 1;
        expired->Expiry.ToDate = 2;
        TSched* ranged = Host.Add(smFile, "/x/ranged.pcx");    // 5
        ranged->Expiry.Flags = efDateRange;
        ranged->Expiry.FromDate = 1;
        // This end date is still ahead, so the entry has an expiry but has not expired; that
        // difference separates the two expiry filters.
        ranged->Expiry.ToDate = Now() + 100;
        Form = std::make_unique<TfrmFindReplace>(&Host);
    }
    // Declared before Form because the form holds a pointer to it: members are destroyed in
    // reverse order, so the form goes first.
    FakeHost Host;
    std::unique_ptr<TfrmFindReplace> Form;
};

} // namespace

TEST(FindReplaceTest, FindsForwardAndBackwardFromTheCurrentEntry)
{
    Fixture f;
    f.Form->edtFind->setText("old");
    f.Host.Current = 0;
    f.Form->btnFindNext->click();
    EXPECT_EQ(f.Host.Current, 1);  // never the current entry itself; passwords never match
    f.Form->btnFindNext->click();
    EXPECT_EQ(f.Host.Current, 3);
    f.Form->btnFindNext->click();
    EXPECT_EQ(f.Host.Messages.back(), "No matches found.");
    // Entries 4 and 5 hold no "old", so the search runs off the end and stops at 6, one past the
    // last index.
    EXPECT_EQ(f.Host.Current, 6);  // the last position reached

    f.Form->chkBackwards->setChecked(true);
    f.Host.Current = 3;
    f.Form->btnFindNext->click();
    EXPECT_EQ(f.Host.Current, 1);
    f.Form->chkStartTop->setChecked(true);
    f.Form->btnFindNext->click();
    // With both boxes ticked the search starts at entry 5 and walks up; 5 and 4 do not match, 3
    // does.
    EXPECT_EQ(f.Host.Current, 3);  // from the bottom
    EXPECT_FALSE(f.Form->chkStartTop->isChecked());

    f.Form->edtFind->clear();
    f.Form->btnFindNext->click();
    EXPECT_EQ(f.Host.Messages.back(), "Must Search for Something");
}

TEST(FindReplaceTest, ExpiryFilters)
{
    Fixture f;
    f.Form->chkExpired->setChecked(true);
    // No search text is set in this test, so the expiry filter alone picks the entries.
    f.Form->chkStartTop->setChecked(true);
    f.Form->btnFindNext->click();
    EXPECT_EQ(f.Host.Current, 4);
    f.Form->btnFindNext->click();
    EXPECT_EQ(f.Host.Messages.back(), "No matches found.");
    f.Form->chkExpired->setChecked(false);
    f.Form->chkExpiring->setChecked(true);
    // The first search used up this tick and the failed one ran to the end, so it must be set
    // again to reach entry 4.
    f.Form->chkStartTop->setChecked(true);
    f.Form->btnFindNext->click();
    EXPECT_EQ(f.Host.Current, 4);
    f.Form->btnFindNext->click();
    EXPECT_EQ(f.Host.Current, 5);
}

TEST(FindReplaceTest, ReplaceAllChangesFirstOccurrenceOnly)
{
    Fixture f;
    f.Form->edtFind->setText("/media/old/");
    f.Form->chkReplace->setChecked(true);
    // click() does nothing on a disabled button, so the replace box has to be ticked first.
    EXPECT_TRUE(f.Form->btnReplaceAll->isEnabled());
    f.Form->edtReplace->setText("/New/");
    f.Form->chkStartTop->setChecked(true);
    f.Form->btnReplaceAll->click();
    EXPECT_EQ(f.Host.Entries[0]->GetFileName(), "/New/one.pcx");
    EXPECT_EQ(f.Host.Entries[3]->GetFileName(), "/New/two.old.pcx");
    EXPECT_EQ(f.Host.Entries[2]->Name, "old password");
    EXPECT_EQ(f.Host.Messages.back(), "Replaced a total of 2 entrie(s).");
    // Two entries changed but one undo step was recorded, so a single undo covers the whole run.
    EXPECT_EQ(f.Host.Undos, 1);
    EXPECT_TRUE(f.Host.Modified);
    EXPECT_FALSE(f.Form->isVisible());
}

TEST(FindReplaceTest, PromptedReplaceNoAndCancel)
{
    Fixture f;
    f.Form->edtFind->setText("OLD");
    f.Form->edtReplace->setText("new");
    f.Form->chkReplace->setChecked(true);
    f.Form->chkPrompt->setChecked(true);
    f.Form->chkStartTop->setChecked(true);
    // Answers are used up in question order: No for entry 0, Yes for entry 1, Cancel for entry 3.
    // Cancel ends the run but keeps the replacement already made, hence the total of 1.
    f.Host.Answers = {mrNo, mrYes, mrCancel};
    f.Form->btnReplaceAll->click();
    ASSERT_EQ(f.Host.Questions.size(), 3u);
    EXPECT_EQ(f.Host.Questions[1], "Do you want to replace this entry?\r\nold news\r\nWith: new news");
    EXPECT_EQ(f.Host.Entries[0]->Name, "/Media/Old/one.pcx");
    EXPECT_EQ(f.Host.Entries[1]->Name, "new news");
    EXPECT_EQ(f.Host.Entries[3]->Name, "/media/OLD/two.old.pcx");
    EXPECT_EQ(f.Host.Messages.back(), "Replaced a total of 1 entrie(s).");
    for (const auto& q : f.Host.Questions)
        EXPECT_EQ(q.find("password"), std::string::npos);
}

TEST(FindReplaceTest, GotoEntry)
{
    Fixture f;
    f.Host.Current = 2;
    f.Host.NumberAnswer = 7;
    f.Form->ShowTool();
    f.Form->btnGoto->click();
    // The operator sees positions from 1 while Current counts from 0: index 2 is offered as 3, and
    // the answer 7 becomes 6, the place after the last of six entries.
    EXPECT_EQ(f.Host.Questions.back(),
              "Goto which entry?|Which entry in the schedule do you want to go to? [1-7]|3|1-7");
    EXPECT_EQ(f.Host.Current, 6);
    EXPECT_FALSE(f.Form->isVisible());
    EXPECT_THROW(TfrmFindReplace form(nullptr), kym::Exception);
}
