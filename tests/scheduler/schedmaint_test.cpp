/*
 * Checks how schedule maintenance finds problem entries, lists them and applies the user's choice
 * to each. A fake host holds the entries; Chain links them through Next, and that chain feeds the
 * counting, the list and the form. One test reads the list, one clicks the form's buttons
 * directly, and one goes through RunScheduleMaintenance, which opens its own modal window and is
 * clicked from a timer. Tests that link the chain themselves cut the links again at the end.
 */
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "platform/sys/paths.h"
#include "scheduler/uSchedMaint.h"
#include "tests/common/qt_app.h"
#include "tests/scheduler/tool_host.h"
#include "tests/scheduler/zl_helpers.h"

using namespace kym;
using namespace kymtest;

namespace {

void Expire(TSched* e)
{
    e->Expiry.Flags = efDateRange;
    e->Expiry.FromDate = 1;
    e->Expiry.ToDate = 2;
}

// present.pcx exists; a package holding a missing page; an entry waiting for authorization
// and expired; a missing page with a picture-pack index.
struct Fixture {
    // The order of the Add calls fixes the indexes the tests use: 0 is the present page, 1 the
    // package, 2 the expired entry waiting for authorization, 3 the missing page with its index.
    Fixture()
    {
        TestApplication();
        Present = Dir / "present.pcx";
        WriteAll(Present, "x");
        Host.Add(smFile, Present);
        Pack = Host.Add(smPackage, "pack");
        auto* inner = new TSched;
        inner->Mode = smFile;
        inner->Name = "/gone/inner.pcx";
        Pack->Contents.Add(inner);
        TSched* both = Host.Add(smFile, Present);
        both->Flags |= kMaintAuthorize;
        Expire(both);
        Host.Add(smFile, "/gone/pack.pcx\t3");
    }
    ScratchDir Dir;
    std::string Present;
    FakeHost Host;
    TSched* Pack;
    // Follows the current order of Entries and ends the last link with null. Entries must not be
    // empty, since front() would have nothing to return.
    TSched* Chain()
    {
        for (size_t i = 0; i < Host.Entries.size(); ++i)
            Host.Entries[i]->Next = i + 1 < Host.Entries.size() ? Host.Entries[i + 1] : nullptr;
        return Host.Entries.front();
    }
};

} // namespace

TEST(SchedMaintTest, ListOrderAndTexts)
{
    Fixture f;
    TMaintCounts c = CountMaintenance(f.Chain());
    EXPECT_EQ(c.Missing, 2);
    EXPECT_EQ(c.Expired, 1);
    EXPECT_EQ(c.Unauthorized, 1);
    auto items = BuildMaintList(f.Chain());
    // The entry at index 2 has two problems but gives one item with both words, so counts of 2 + 1
    // + 1 become 3 items.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Text, "Missing /gone/inner.pcx");
    EXPECT_EQ(items[0].Container, f.Pack);
    EXPECT_EQ(items[1].Text, "Un-Authorized,Expired " + f.Present);
    EXPECT_EQ(items[2].Text, "Missing /gone/pack.pcx\t3");
    for (auto& e : f.Host.Entries)
        e->Next = nullptr;
}

TEST(SchedMaintTest, ActionsAndMovingOn)
{
    Fixture f;
    TfrmSchedMaint form;
    // The name reaches the hook without its tab and index; the form puts "\t3" back behind the
    // chosen path.
    form.Hooks.FindFile = [&](QWidget*, const AnsiString& missing, AnsiString& chosen) {
        EXPECT_EQ(missing, "/gone/pack.pcx");
        chosen = f.Present;
        return TFixAnswer::Chosen;
    };
    form.Load(f.Chain());
    EXPECT_EQ(form.Selected(), 0);
    EXPECT_TRUE(form.btnFind->isEnabled());
    EXPECT_FALSE(form.btnAuthorize->isEnabled());
    EXPECT_FALSE(form.btnView->isEnabled());
    form.btnDelete->click();  // inside the package: out of its contents at once
    EXPECT_EQ(f.Pack->Contents.Count(), 0);
    EXPECT_EQ(form.lbEntries->item(0)->text(), "DELETED /gone/inner.pcx");
    // Acting on an item selects the next one, and the buttons then follow that item's problems.
    EXPECT_EQ(form.Selected(), 1);
    EXPECT_TRUE(form.btnAuthorize->isEnabled());
    EXPECT_TRUE(form.btnView->isEnabled());
    form.btnAuthorize->click();
    EXPECT_EQ(f.Host.Entries[2]->Flags & kMaintAuthorize, 0);
    EXPECT_NE(f.Host.Entries[2]->Flags & kMaintChanged, 0);
    EXPECT_EQ(form.Items()[1].Text, "AUTHRORIZED " + f.Present);
    form.btnFind->click();
    EXPECT_EQ(f.Host.Entries[3]->Name, f.Present + "\t3");
    EXPECT_EQ(form.Items()[2].Text, "FOUND " + f.Present + "\t3");
    EXPECT_EQ(form.Selected(), -1);
    for (auto* b : {form.btnIgnore, form.btnDelete, form.btnExpiration, form.btnFind, form.btnAuthorize})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(form.Changed());
    for (auto& e : f.Host.Entries)
        e->Next = nullptr;
}

// Through the window's check: nothing without problems; a deleted top-level entry leaves the
// grid, an expiry change redraws its box.
TEST(SchedMaintTest, CheckAfterLoad)
{
    {
        TestApplication();
        ScratchDir dir;
        FakeHost clean;
        WriteAll(dir / "p.pcx", "x");
        clean.Add(smFile, dir / "p.pcx");
        EXPECT_FALSE(RunScheduleMaintenance(clean, {}));
        EXPECT_FALSE(clean.Modified);
    }
    Fixture f;
    TSchedMaintHooks hooks;
    hooks.EditExpiry = [](TExpiry& e) {
        e.Clear();
        return true;
    };
    QTimer driver;
    int step = 0;
    // RunScheduleMaintenance blocks in the modal window's loop, so the clicks must come from a
    // timer that fires inside it; step lets them run once.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!form)
            return;
        auto* maint = static_cast<TfrmSchedMaint*>(form);
        if (step++ == 0) {
            maint->btnIgnore->click();      // the package's page
            maint->btnExpiration->click();  // the expired entry
            maint->btnDelete->click();      // the last entry, top level
            maint->btnClose->click();
        }
    });
    driver.start(10);
    EXPECT_TRUE(RunScheduleMaintenance(f.Host, hooks));
    driver.stop();
    ASSERT_EQ(f.Host.Entries.size(), 3u);
    EXPECT_EQ(f.Host.Entries[2]->Name, f.Present);
    EXPECT_FALSE(f.Host.Entries[2]->Expiry.IsExpired());
    // Index 2 is the entry whose expiry was edited; ignoring the package's page asks for no
    // redraw.
    EXPECT_EQ(f.Host.Refreshed, std::vector<int>{2});
    EXPECT_TRUE(f.Host.Modified);
    EXPECT_EQ(f.Host.Entries[0]->Next, nullptr);
}
