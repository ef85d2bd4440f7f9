/*
 * These tests check the entry dialogs one by one, without a schedule window in most cases. A test
 * fills an entry, arms a handler that works the dialog's widgets once it is shown, runs the
 * dialog, and compares the packed numbers and the Config text of the entry afterwards. Other tests
 * call the functions beneath the dialogs directly: the packing of device fields, the region
 * synchronisation text, the region tree, the templated text's Config and the block changes. The
 * bit positions and texts expected here are the stored format of a schedule, so a changed
 * expectation means that existing entries read differently.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "display/uRegionList.h"
#include "foundation/dutils_keyvalue.h"
#include "model/uSched.h"
#include "scheduler/MaskSpin.h"
#include "scheduler/dDetails.h"
#include "scheduler/dDevices.h"
#include "scheduler/dExpiry.h"
#include "scheduler/fScheduler.h"
#include "scheduler/fScreenRegions.h"
#include "scheduler/fTemplatedText.h"
#include "scheduler/uEntryDialogs.h"
#include "scheduler/uEntryFields.h"
#include "scheduler/uRedRange.h"
#include "tests/common/qt_app.h"
#include "tests/scheduler/entry_dialog_helpers.h"

using namespace kym;
using namespace kymtest;

namespace {

// Declared first in a test that shows a dialog: the constructor provides the application object
// that Qt needs before a widget is built, and the destructor puts back empty hooks, so no later
// test calls a lambda that refers to locals of this one.
struct Hooks {
    Hooks() { TestApplication(); }
    ~Hooks() { EntryDialogHooks() = TEntryDialogHooks{}; }
};

// --- page entries ---------------------------------------------------------------------------------

TEST(FileDetailTest, FieldsBitsAndAlignment)
{
    Hooks h;
    TSched e;
    e.Mode = smFile;
    e.Name = "/tmp/pic.bmp";
    e.Parm = 5;
    e.Flags = 0x1;
    e.Config = "REGIONSYNC=(RGN2=(FILE=x.scd ENABLED)) OTHER=1";
    TfrmDetailFile dlg(nullptr);
    WhenShown<TfrmDetailFile>([](TfrmDetailFile* d) {
        EXPECT_FALSE(d->pnlRegionSync->isVisible());
        EXPECT_EQ(d->edtFilename->text(), "/tmp/pic.bmp");
        EXPECT_FALSE(d->btnEditPage->isEnabled()); // no page file
        Retype(d->spnSeconds, "0:00:07");
        Click(d->chkLog);
        Click(d->chkDuckAudio);
        Click(d->chkNeedAuth);
        Click(d->rgAlign->Button(4));
        ClickOK(d);
    });
    ASSERT_TRUE(dlg.EditEntry(&e));
    EXPECT_EQ(e.Parm, 7);
    // The bit set beforehand stays, the three check boxes add 0x10, 0x20 and 0x800, and alignment
    // 4 goes to bits 12 to 15 as 0x4000: 0x4831 in all. Bit 0x10 means that logging is off, so
    // clicking the log box sets it.
    EXPECT_EQ(e.Flags, 0x1 | 0x10 | 0x20 | 0x800 | 4 << 12);
    EXPECT_EQ(e.Name, "/tmp/pic.bmp");
    // The panel was hidden: REGIONSYNC untouched.
    EXPECT_EQ(e.Config, "REGIONSYNC=(RGN2=(FILE=x.scd ENABLED)) OTHER=1");
}

TEST(FileDetailTest, PictureEntryKeptWhenTheBoxIsNotTyped)
{
    Hooks h;
    TSched e;
    e.Mode = smFile;
    // A picture inside a pack file: the path, a tab and a number. The dialog keeps this whole text
    // in FullEntry, and the edit box's modified mark decides which of the two is stored on OK.
    // Without that rule a plain OK could lose the part after the tab.
    e.Name = "/tmp/pack.gbp\t-3";
    TfrmDetailFile dlg(nullptr);
    WhenShown<TfrmDetailFile>([](TfrmDetailFile* d) {
        EXPECT_EQ(d->FullEntry, "/tmp/pack.gbp\t-3");
        EXPECT_FALSE(d->edtFilename->isModified());
        ClickOK(d);
    });
    ASSERT_TRUE(dlg.EditEntry(&e));
    EXPECT_EQ(e.Name, "/tmp/pack.gbp\t-3");
    // Typed: the typed text is stored.
    WhenShown<TfrmDetailFile>([](TfrmDetailFile* d) {
        // Typing sets the modified mark of a QLineEdit. Calling setText would clear it, so the
        // test has to go through key events here.
        Retype(d->edtFilename, "/tmp/other.bmp");
        ClickOK(d);
    });
    ASSERT_TRUE(dlg.EditEntry(&e));
    EXPECT_EQ(e.Name, "/tmp/other.bmp");
}

// A page of a region's own schedule (the nested region-mode editor) shows the region
// synchronisation panel; a page of a plain schedule does not.
TEST(FileDetailTest, TheRegionPanelShowsInARegionSchedulesEditor)
{
    Hooks h;
    for (bool regionMode : {true, false}) {
        TfrmScheduler form(nullptr, true);
        form.SetRegionMode(regionMode);
        TSched entry;
        entry.Mode = smFile;
        entry.Name = "/tmp/pic.bmp";
        // Starts with the wrong answer, so the comparison below fails if the handler never ran.
        bool shown = !regionMode;
        WhenShown<TfrmDetailFile>([&](TfrmDetailFile* d) {
            shown = d->pnlRegionSync->isVisibleTo(d);
            // Rejecting is enough, as only the panel's visibility is wanted. It is also why
            // EditScheduleEntry must return False.
            d->reject();
        });
        EXPECT_FALSE(EditScheduleEntry(&form, entry));
        EXPECT_EQ(shown, regionMode);
        form.Edit().SetModified(false);
    }
}

TEST(FileDetailTest, RegionGridPressesInsideOutsideAndBackIn)
{
    Hooks h;
    // The chosen path contains a blank on purpose: the item must come out with the file name in
    // quotes.
    EntryDialogHooks().OpenFile = [](QWidget*, const AnsiString&, const AnsiString&, const AnsiString&, int32_t&) {
        return AnsiString("/tmp/region two.scd");
    };
    TSched e;
    e.Mode = smFile;
    e.Name = "/tmp/pic.bmp";
    e.Config = "REGIONSYNC=(RGN1=(FILE=a.scd ENABLED)) OTHER=1";
    TfrmDetailFile dlg(nullptr);
    // Has to come before EditEntry. The panel is hidden by default, and with a hidden panel the
    // REGIONSYNC text is left alone, as the first test shows.
    dlg.ShowRegionSync(true);
    WhenShown<TfrmDetailFile>([](TfrmDetailFile* d) {
        TRegionSyncGrid* g = d->dg;
        // An item view receives its mouse events on the viewport, and visualRect gives positions
        // in the viewport's coordinates, so the events are sent there and not to the grid.
        QWidget* vp = g->viewport();
        // Row 0 is the header, so a row's number is its region's number. Column 1 holds "On" and
        // column 3 "Browse"; the name between them does not react.
        auto cell = [g](int r, int c) { return g->visualRect(g->model()->index(r, c)).center(); };
        // "On" of region 1 pressed and released inside: the word goes.
        QTest::mousePress(vp, Qt::LeftButton, {}, cell(1, 1));
        EXPECT_TRUE(g->ButtonHeld);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, cell(1, 1));
        // ENABLED is present or missing as a whole word: switching a region off removes it and
        // leaves the file name in place.
        EXPECT_EQ(RegionSyncItem(d->SyncText, 1), "FILE=a.scd");
        // Twice: back as before (appended at the end).
        QTest::mousePress(vp, Qt::LeftButton, {}, cell(1, 1));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, cell(1, 1));
        EXPECT_EQ(RegionSyncItem(d->SyncText, 1), "FILE=a.scd ENABLED");
        // "Browse" pressed, moved out and released outside: nothing.
        QTest::mousePress(vp, Qt::LeftButton, {}, cell(3, 3));
        QTest::mouseMove(vp, cell(3, 2));
        // While the mouse is outside the cell the button is drawn as not pressed. What counts is
        // where the release happens, so this release must leave region 3 without an item.
        EXPECT_FALSE(g->PressedShown);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, cell(3, 2));
        EXPECT_EQ(RegionSyncItem(d->SyncText, 3), "");
        // Out and back in before releasing: it acts.
        QTest::mousePress(vp, Qt::LeftButton, {}, cell(3, 3));
        QTest::mouseMove(vp, cell(4, 3));
        QTest::mouseMove(vp, cell(3, 3));
        EXPECT_TRUE(g->PressedShown);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, cell(3, 3));
        // Region 3 had no item before. Choosing a file creates one and switches it on at the same
        // time.
        EXPECT_EQ(RegionSyncItem(d->SyncText, 3), "FILE=\"/tmp/region two.scd\" ENABLED");
        // The header row and the name column are no buttons.
        QTest::mousePress(vp, Qt::LeftButton, {}, cell(0, 1));
        EXPECT_FALSE(g->ButtonHeld);
        QTest::mousePress(vp, Qt::LeftButton, {}, cell(2, 2));
        EXPECT_FALSE(g->ButtonHeld);
        ClickOK(d);
    });
    ASSERT_TRUE(dlg.EditEntry(&e));
    // Read from the entry again, to show that OK carried the dialog's text into Config without
    // touching the key next to it.
    AnsiString sync = ReadKeyValue(e.Config, "REGIONSYNC", "");
    EXPECT_EQ(RegionSyncFile(RegionSyncItem(sync, 3)), "/tmp/region two.scd");
    EXPECT_TRUE(RegionSyncEnabled(RegionSyncItem(sync, 1)));
    EXPECT_EQ(ReadKeyValue(e.Config, "OTHER", ""), "1");
}

TEST(FileDetailTest, RegionSyncTextFunctions)
{
    // Starting from an empty item, setting a file also enables it. The quotes are needed because
    // of the blank, and RegionSyncFile takes them off again.
    AnsiString item = SetRegionSyncFile("", "pages/a b.pge");
    EXPECT_EQ(item, "FILE=\"pages/a b.pge\" ENABLED");
    EXPECT_EQ(RegionSyncFile(item), "pages/a b.pge");
    AnsiString sync = SetRegionSyncItem("", 4, item);
    EXPECT_EQ(RegionSyncItem(sync, 4), item);
    EXPECT_EQ(ToggleRegionSyncEnabled("FILE=x ENABLED"), "FILE=x");
    EXPECT_EQ(ToggleRegionSyncEnabled(""), "ENABLED");
    // A damaged item swallows what is appended to it: the word goes in front, and toggling
    // twice gives the state back.
    for (const char* damaged : {"FILE=(x ENABLED", "FILE=\"x ENABLED", "FILE=(x"}) {
        // The expected state is taken from the reading function itself, so the loop holds for
        // items that start on as well as off: one toggle must change the answer and a second must
        // bring it back.
        const bool on = RegionSyncEnabled(damaged);
        const AnsiString once = ToggleRegionSyncEnabled(damaged);
        EXPECT_NE(RegionSyncEnabled(once), on) << damaged;
        EXPECT_EQ(RegionSyncEnabled(ToggleRegionSyncEnabled(once)), on) << damaged;
    }
    EXPECT_EQ(ToggleRegionSyncEnabled("FILE=(x"), "ENABLED FILE=(x");
    EXPECT_TRUE(RegionSyncEnabled(SetRegionSyncFile("X=(y", "a.pge")));
}

// --- crawl, contact, VCR ----------------------------------------------------------------------------------

TEST(DeviceEntryDialogTest, CrawlKeepsTheLastOfPauseAndRepeat)
{
    Hooks h;
    TSched e;
    e.Mode = smCrawl;
    e.Name = "/tmp/news.hcl";
    e.Parm = 8;
    // The dialog is expected to hand this value back unchanged.
    e.Parm3 = 600;
    auto f = CreateDetailForm(smCrawl, nullptr);
    WhenShown<TfrmDetailHCrawl>([](TfrmDetailHCrawl* d) {
        d->spnRepeatCount->setValue(9999);
        Click(d->grpPosition->Button(1));
        // Pause and repeat exclude each other and the later click wins, so only repeat may reach
        // the packed value.
        Click(d->chkPause);
        Click(d->chkRepeat); // unchecks pause
        EXPECT_FALSE(d->chkPause->isChecked());
        Click(d->rgScrollOnOff->Button(2));
        Click(d->chkDynamic);
        Retype(d->edtDynamic, "/tmp/dyn text.txt");
        ClickOK(d);
    });
    ASSERT_TRUE(f->EditEntry(&e));
    // The scroll choice 2 goes to bits 6 and 7 as 0x80. Together with 0x10, 0x200 and 0x400 the
    // lower half is 0x690. The repeat count fills the upper 16 bits, 9999 being 0x270F, which
    // makes 0x270F0690.
    EXPECT_EQ(e.Parm2, int32_t(0x10 | 2 << 6 | 0x200 | 0x400 | 9999u << 16));
    EXPECT_EQ(e.Parm3, 600);
    EXPECT_EQ(ReadKeyValue(e.Config, "DYNACRAWL", ""), "/tmp/dyn text.txt");
    TCrawlFields back = UnpackCrawl(e);
    EXPECT_EQ(back.RepeatCount, 9999);
    EXPECT_TRUE(back.Repeat);
    EXPECT_FALSE(back.Pause);
}

TEST(DeviceEntryDialogTest, ContactOnATypedComPort)
{
    Hooks h;
    TSched e;
    e.Mode = smContactClosure;
    e.Parm3 = 1 << 16; // COM port page
    auto f = CreateDetailForm(smContactClosure, nullptr);
    WhenShown<TfrmDetailContact>([](TfrmDetailContact* d) {
        EXPECT_EQ(d->pcInterface->currentIndex(), 1);
        d->cbCOMport->setFocus();
        d->cbCOMport->lineEdit()->selectAll();
        QTest::keyClicks(d->cbCOMport->lineEdit(), "COM12");
        Click(d->rbLines[3][1]); // RI low
        Retype(d->spnSeconds, "45");
        ClickOK(d);
    });
    ASSERT_TRUE(f->EditEntry(&e));
    // Bits 4 to 7 of Parm2 hold the port's index in the list. 15 says that the name is not in the
    // list and has to be read from PORT in Config.
    EXPECT_EQ((e.Parm2 >> 4) & 0xF, 15);
    EXPECT_EQ(ReadKeyValue(e.Config, "PORT", ""), "COM12");
    EXPECT_EQ(e.Parm3 & 0xFF, 0x80); // RI low only
    EXPECT_EQ(e.Parm3 >> 16, 1);
    EXPECT_EQ(e.Parm, 45);
    // Reopened: the typed name is shown again.
    auto g = CreateDetailForm(smContactClosure, nullptr);
    WhenShown<TfrmDetailContact>([](TfrmDetailContact* d) {
        EXPECT_EQ(d->cbCOMport->currentText(), "COM12");
        EXPECT_TRUE(d->rbLines[3][1]->isChecked());
        ClickOK(d);
    });
    // OK without an edit must write the same port again. Otherwise opening an entry just to look
    // at it would change it.
    ASSERT_TRUE(g->EditEntry(&e));
    EXPECT_EQ(ReadKeyValue(e.Config, "PORT", ""), "COM12");
}

TEST(DeviceEntryDialogTest, ContactPackingTable)
{
    // A device path keeps its slashes; a list name gives its index and no PORT.
    TSched e;
    TContactFields f;
    f.Page = 1;
    f.ComPort = "/dev/ttyUSB0";
    f.RTS = true;
    f.Lines = {1, 2, 0, 2};
    PackContact(f, e);
    // Not a list name, so the index is 15, or 0xF0; RTS adds 0x100.
    EXPECT_EQ(e.Parm2, 15 << 4 | 0x100);
    // The four lines are packed from bit 0 upwards, two bits each: 1, then 2 << 2, nothing for the
    // third, then 2 << 6. That is 0x89, with page 1 above it.
    EXPECT_EQ(e.Parm3, 1 << 16 | 1 | 2 << 2 | 2 << 6);
    EXPECT_EQ(ReadKeyValue(e.Config, "PORT", ""), "/dev/ttyUSB0");
    f.ComPort = "com3";
    PackContact(f, e);
    // Upper and lower case do not matter for list names, and the index counts from 0, so COM3 is
    // 2. The PORT key left by the previous call has to go, or the entry would name two ports.
    EXPECT_EQ((e.Parm2 >> 4) & 15, 2);
    EXPECT_FALSE(HasKey(e.Config, "PORT"));
    EXPECT_EQ(UnpackContact(e).ComPort, "COM3");
    // I/O port page: hexadecimal texts, 0 for no number.
    TContactFields io;
    io.IoPort = 3;
    io.Address = "03BCh";
    io.Mask = "F0";
    io.Value = "zz";
    PackContact(io, e);
    // The trailing h of the address is accepted. 0x3BC moves up by 8 bits and port 3 goes to bits
    // 4 to 7, giving 0x3BC30.
    EXPECT_EQ(e.Parm2, 3 << 4 | 0x3BC << 8);
    EXPECT_EQ(e.Parm3, 0xF0);
    TContactFields back = UnpackContact(e);
    // Reading back gives a uniform spelling: four digits for the address and two for mask and
    // value, without the h. The unreadable "zz" has become 00.
    EXPECT_EQ(back.Address, "03BC");
    EXPECT_EQ(back.Mask, "F0");
    EXPECT_EQ(back.Value, "00");
    // A text counts as a number only as a whole: the valid start "12" is not used.
    EXPECT_EQ(HexFieldValue("12G"), 0);
    // Interface page: both bits of signal 1 open as High only.
    TSched i;
    // Page 2 in the upper half, the High signals from bit 0 and the Low signals from bit 8. Signal
    // 1 has both of its bits set, signal 2 only Low. High wins, so index 8 must come back unset.
    i.Parm3 = 2 << 16 | 1 | 1 << 8 | 1 << 9;
    TContactFields s = UnpackContact(i);
    EXPECT_TRUE(s.Signals[0]);
    EXPECT_FALSE(s.Signals[8]);
    EXPECT_TRUE(s.Signals[9]); // signal 2 low
}

TEST(DeviceEntryDialogTest, InterfaceSignalOneHighOnly)
{
    Hooks h;
    TSched e;
    e.Mode = smContactClosure;
    // On the interface page the port number starts at bit 8 of Parm2.
    e.Parm2 = 7 << 8;
    e.Parm3 = 2 << 16 | 1 | 1 << 8;
    auto f = CreateDetailForm(smContactClosure, nullptr);
    WhenShown<TfrmDetailContact>([](TfrmDetailContact* d) {
        EXPECT_EQ(d->pcInterface->currentIndex(), 2);
        EXPECT_EQ(d->clbInterface->item(0)->checkState(), Qt::Checked);
        EXPECT_EQ(d->clbInterface->item(8)->checkState(), Qt::Unchecked);
        // Checking "Signal 3 Low" then "Signal 3 High": only High stays.
        d->clbInterface->item(10)->setCheckState(Qt::Checked);
        // Items n and n + 8 are High and Low of one signal. Checking one has to uncheck the other,
        // so that the contradictory pair cannot be entered.
        d->clbInterface->item(2)->setCheckState(Qt::Checked);
        EXPECT_EQ(d->clbInterface->item(10)->checkState(), Qt::Unchecked);
        EXPECT_EQ(d->spnInterfacePort->value(), 7);
        ClickOK(d);
    });
    ASSERT_TRUE(f->EditEntry(&e));
    // Signal 3 High is bit 2, or 4. The contradictory Low bit of signal 1 was dropped on opening
    // and is not written back.
    EXPECT_EQ(e.Parm3, 2 << 16 | 1 | 4);
    EXPECT_EQ(e.Parm2, 7 << 8);
}

TEST(DeviceEntryDialogTest, VcrTimedPlayWithPauseAndSwitcher)
{
    Hooks h;
    TSched e;
    e.Mode = smVCR;
    e.Parm3 = 1 << 8;
    auto f = CreateDetailForm(smVCR, nullptr);
    WhenShown<TfrmDetailVCR>([](TfrmDetailVCR* d) {
        EXPECT_EQ(d->spnController->value(), 1);
        Click(d->grpCommand->Button(10));
        Click(d->grpPause->Button(1));
        Click(d->grpSwitcher->Button(1));
        d->spnHours->setValue(1);
        d->spnMinutes->setValue(2);
        d->spnSeconds->setValue(5);
        d->spnVideo->setValue(3);
        d->spnAudio->setValue(16);
        Retype(d->edtFilename, "tape one.avi");
        ClickOK(d);
    });
    ASSERT_TRUE(f->EditEntry(&e));
    // Command 10 is the digit A in bits 8 to 11. The pause and switcher choices together make the
    // 5 above it.
    EXPECT_EQ(e.Parm2, 0x5A00);
    // One hour, two minutes and five seconds: 3600 + 120 + 5.
    EXPECT_EQ(e.Parm, 3725);
    // Video 3 goes to bits 16 to 23 and audio 16 to bits 24 to 31. The byte below them is the one
    // the entry started with.
    EXPECT_EQ(e.Parm3, 1 << 8 | 3 << 16 | 16 << 24);
    EXPECT_EQ(ReadKeyValue(e.Config, "NAME", ""), "tape one.avi");
    TVCRFields v = UnpackVCR(e);
    EXPECT_EQ(v.Controller, 1);
    EXPECT_EQ(v.Command, 10);
    EXPECT_EQ(v.Hours, 1);
    EXPECT_EQ(v.Seconds, 5);
    // Controller 255 is stored as 254.
    v.Controller = 255;
    PackVCR(v, e);
    // The byte holds the controller's number less one. That also fits 0x5A00 above, where
    // controller 1 leaves it at 0.
    EXPECT_EQ((e.Parm2 >> 16) & 0xFF, 254);
}

// --- screen regions -----------------------------------------------------------------------------------------

std::vector<std::unique_ptr<TSched>> RegionEntries(const TRegionList& list)
{
    std::vector<std::unique_ptr<TSched>> out;
    for (int32_t i = 0; i < list.Count(); ++i)
        out.push_back(MakeRegionEntry(list, i));
    return out;
}

TEST(ScreenRegionsDialogTest, SplitsDisableAtFiveAndSharesFollowSizes)
{
    Hooks h;
    TfrmScreenRegions dlg(nullptr);
    TSched root;
    root.Mode = smRegion;
    // The root entry is packed differently from the others: parent -1, then width and height. In a
    // split region's entry Parm is the parent's index, Parm2 the kind of split and Parm3 the
    // share.
    root.Parm = -1;
    root.Parm2 = 1024;
    root.Parm3 = 768;
    dlg.AddRangeEntry(0, &root);
    WhenShown<TfrmScreenRegions>([](TfrmScreenRegions* d) {
        Click(d->btnHorizontal);
        // After a split the new region is the current one, so the height set below belongs to
        // region 1 and not to the root.
        EXPECT_EQ(d->Current, 1);
        EXPECT_EQ(d->Layout().GetRegion(0)->FRect.Height(), 384);
        EXPECT_EQ(d->Layout().GetRegion(1)->FRect.Height(), 384);
        // A bottom split's width follows its parent; its height sets the share.
        EXPECT_FALSE(d->spnWidth->isEnabled());
        EXPECT_TRUE(d->spnHeight->isEnabled());
        EXPECT_EQ(d->spnHeight->maximum(), 768);
        d->spnHeight->setValue(240);
        // Shares are counted in ten-thousandths of the parent's size: 240 * 10000 / 768 = 3125.
        EXPECT_EQ(d->Layout().GetRegion(1)->FSplitShare, 3125);
        // Two regions exist already, so three more splits reach the limit of five, where both
        // split buttons must go off.
        for (int i = 0; i < 3; ++i)
            Click(d->btnVertical);
        EXPECT_EQ(d->Layout().Count(), 5);
        EXPECT_FALSE(d->btnHorizontal->isEnabled());
        EXPECT_FALSE(d->btnVertical->isEnabled());
        EXPECT_EQ(d->spnRegion->maximum(), 5);
        // Choosing a region by clicking the picture.
        QTest::mouseClick(d->pbPreview, Qt::LeftButton, {},
                          QPoint(d->pbPreview->Target().Left + 5, d->pbPreview->Target().Top + 5));
        // The click lies five pixels inside the top left corner of the drawn layout. Region 0
        // keeps that corner, since the splits made here put new regions at the bottom or on the
        // right.
        EXPECT_EQ(d->Current, 0);
        EXPECT_FALSE(d->btnRemove->isEnabled());
        ClickOK(d);
    });
    ASSERT_TRUE(dlg.EditLayout());
    auto entries = RegionEntries(dlg.Layout());
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[1]->Parm, 0);
    EXPECT_EQ(entries[1]->Parm2, rskBottom);
    EXPECT_EQ(entries[1]->Parm3, 3125);
    // The layout read back by TRegionList.
    TRegionList back;
    // The starting size is a dummy. The real 1024 x 768 must come from the root entry.
    back.Reset(Rect(0, 0, 1, 1));
    for (auto& e : entries)
        ApplyRegionEntry(back, *e);
    ASSERT_EQ(back.Count(), 5);
    EXPECT_EQ(back.FRect.Width(), 1024);
    // The share is turned back into pixels: 768 * 3125 / 10000 = 240, which leaves 528 for region
    // 0.
    EXPECT_EQ(back.GetRegion(1)->FRect.Height(), 240);
    EXPECT_EQ(back.GetRegion(0)->FRect.Height(), 528);
}

TEST(ScreenRegionsDialogTest, RemovalRenumbersAndDropsDescendants)
{
    TRegionList list;
    list.Reset(Rect(0, 0, 1000, 800));
    list.Split(0, rskBottom, 5000); // 1 from 0
    list.Split(0, rskRight, 5000);  // 2 from 0
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(RemoveRegionTree(list, 1), 0);
    ASSERT_EQ(list.Count(), 2);
    // The former region 2 moves up to index 1. Its own index has to follow its place in the list,
    // while its parent, the root, stays 0.
    EXPECT_EQ(list.GetRegion(1)->FIndex, 1);
    EXPECT_EQ(list.GetRegion(1)->FParent, 0);
    EXPECT_EQ(list.GetRegion(1)->FSplitKind, rskRight);
    // The fault: a region split off one split off the removed one goes as well.
    TRegionList deep;
    deep.Reset(Rect(0, 0, 1000, 800));
    deep.Split(0, rskBottom, 5000); // 1
    deep.Split(1, rskRight, 5000);  // 2 from 1
    deep.Split(2, rskBottom, 5000); // 3 from 2
    deep.Split(0, rskRight, 2500);  // 4 from 0
    // Region 1 takes 2 and 3 with it, as they descend from it. Only region 4 remains beside the
    // root and becomes number 1. Its width is a quarter of 1000, or 250.
    EXPECT_EQ(RemoveRegionTree(deep, 1), 0);
    ASSERT_EQ(deep.Count(), 2);
    EXPECT_EQ(deep.GetRegion(1)->FParent, 0);
    EXPECT_EQ(deep.GetRegion(1)->FSplitShare, 2500);
    EXPECT_EQ(deep.GetRegion(1)->FRect.Width(), 250);
    // The root cannot go.
    EXPECT_EQ(RemoveRegionTree(deep, 0), -1);
    // The second call has a parent size of zero, for which the share must be 0 instead of a
    // division by zero.
    EXPECT_EQ(RegionShare(240, 768), 3125);
    EXPECT_EQ(RegionShare(5, 0), 0);
}

TEST(ScreenRegionsDialogTest, ZoomEditsOneRegionAndKeepsParm)
{
    Hooks h;
    std::vector<std::unique_ptr<TSched>> entries;
    TRegionList list;
    list.Reset(Rect(0, 0, 800, 600));
    list.Split(0, rskRight, 5000);
    list.Split(1, rskBottom, 5000);
    list.GetRegion(2)->FConfig = "TYPE=0";
    entries = RegionEntries(list);
    auto form = CreateDetailForm(smRegion, nullptr);
    // The dialog needs the whole layout to edit one region, so the entries are announced between
    // BeginRange and EndRange before EditEntry is called. They are passed as plain pointers and
    // stay owned by the vector, which must outlive the dialog's use of them.
    int32_t token = form->BeginRange();
    for (auto& e : entries)
        form->AddRangeEntry(token, e.get());
    form->EndRange(token);
    EXPECT_EQ(entries[2]->RegionIndex, 2);
    // Kept for a comparison at the end: editing region 2 must not rewrite the root's entry.
    AnsiString first = entries[0]->GetText();
    WhenShown<TfrmScreenRegions>([](TfrmScreenRegions* d) {
        // Opened for a single entry, the dialog is tied to its region: choosing another or
        // splitting is not offered, as only this entry is written back.
        EXPECT_FALSE(d->spnRegion->isEnabled());
        EXPECT_FALSE(d->btnHorizontal->isVisible());
        EXPECT_EQ(d->Current, 2);
        Retype(d->edtFile, "pages/news.scd");
        Click(d->rgRegionType->Button(1));
        Click(d->chkSeparate);
        Click(d->rgAlignment->Button(6));
        d->spnHeight->setValue(150);
        ClickOK(d);
    });
    ASSERT_TRUE(form->EditEntry(entries[2].get()));
    EXPECT_EQ(entries[2]->Parm, 1);
    EXPECT_EQ(entries[2]->Name, "pages/news.scd");
    // The default of -1 makes a missing key fail the check instead of passing as a real setting.
    EXPECT_EQ(ReadKeyInt(entries[2]->Config, "TYPE", -1), 1);
    EXPECT_EQ(ReadKeyInt(entries[2]->Config, "PROCESS", -1), 1);
    EXPECT_EQ(ReadKeyInt(entries[2]->Config, "ALIGN", -1), 6);
    EXPECT_EQ(entries[2]->Parm2, rskBottom);
    // Region 2 was split off region 1, which has the full height of 600. The new height 150 is
    // therefore 2500 ten-thousandths.
    EXPECT_EQ(entries[2]->Parm3, 2500);
    EXPECT_EQ(entries[0]->GetText(), first);
    // Not a region entry: False at once.
    TSched page;
    page.Mode = smFile;
    EXPECT_FALSE(form->EditEntry(&page));
}

TEST(ScreenRegionsDialogTest, TemplateWithoutImportSettingsAsksUnlessStockTicker)
{
    Hooks h;
    EntryDialogHooks().OpenFile = [](QWidget*, const AnsiString&, const AnsiString&, const AnsiString&, int32_t&) {
        return AnsiString("/tmp/no-import.pge");
    };
    int asked = 0;
    // Answers No and counts the questions, so the test can tell a refused page from one that was
    // never asked about.
    EntryDialogHooks().AskYesNo = [&](QWidget*, const AnsiString& text) {
        ++asked;
        EXPECT_EQ(text, "That page does not have ascii import settings.\r\nAre you sure that you want to use it?");
        return false;
    };
    TfrmScreenRegions dlg(nullptr);
    dlg.rgRegionType->SetItemIndex(1);
    // Called directly, so no dialog has to be shown. The refused page must leave the edit box
    // empty.
    dlg.btnBrowseClick(1);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(dlg.edtTemplatePage->text().isEmpty());
    // Type 5 takes the same page without a question: the counter stays at 1 and the path goes into
    // the current region's TEMPLATE key.
    dlg.rgRegionType->SetItemIndex(5);
    dlg.btnBrowseClick(1);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dlg.edtTemplatePage->text(), "/tmp/no-import.pge");
    EXPECT_EQ(ReadKeyValue(dlg.Layout().GetRegion(0)->FConfig, "TEMPLATE", ""), "/tmp/no-import.pge");
}

// --- templated text -----------------------------------------------------------------------------------------

TEST(TemplatedTextDialogTest, ConfigTextsQuoteDropAndBound)
{
    TTemplatedOptions o;
    std::vector<TTemplatedSource> s;
    ReadTemplatedConfig("", o, s);
    // An empty text still gives a usable mode: 1 is the default, not 0.
    EXPECT_EQ(o.Mode, 1);
    EXPECT_EQ(o.Flags, 0);
    EXPECT_TRUE(s.empty());
    s = {{"news feed.xml", 3, 5}, {"plain.txt", 0, 0}};
    o.Mode = 2;
    o.CutOff = 4;
    // The name with a blank is quoted, the plain one is not. Items are numbered from 1 and COUNT
    // comes from the list's size.
    AnsiString text = WriteTemplatedConfig(o, s);
    EXPECT_EQ(text, "COUNT=2 TPLOPTIONS=(MODE=2 FLAGS=0 CUTOFF=4 PARASPACE=0 STORYSPACE=0) "
                    "ENTRY1=(NAME=\"news feed.xml\" TYPE=3 FLAGS=5) ENTRY2=(NAME=plain.txt TYPE=0 FLAGS=0)");
    std::vector<TTemplatedSource> back;
    TTemplatedOptions ob;
    ReadTemplatedConfig(text, ob, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].Name, "news feed.xml");
    EXPECT_EQ(back[0].Flags, 5);
    EXPECT_EQ(ob.Mode, 2);
    EXPECT_EQ(ob.CutOff, 4);
    // COUNT from a file visits only the items present: 2^31 neither loops nor allocates.
    ReadTemplatedConfig("COUNT=2147483647 ENTRY7=(NAME=seven) ENTRY2=(NAME=two) ENTRY2=(NAME=dup) ENTRYX=(NAME=x)", ob,
                        back);
    // The items are sorted by number, so ENTRY2 comes before ENTRY7. The second ENTRY2 and the one
    // without a number are dropped. The vector still held two items from the call before, so a
    // result of two also shows that it is replaced and not added to.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].Name, "two");
    EXPECT_EQ(back[1].Name, "seven");
    // COUNT is an upper bound for the numbers: with 1, ENTRY2 lies outside.
    ReadTemplatedConfig("COUNT=1 ENTRY2=(NAME=two)", ob, back);
    EXPECT_TRUE(back.empty());
    auto keys = TopLevelKeys("A=1 B=(C=(D=\"x ) y\") E) F=\"q \"\" r\" BARE G=#13");
    // A, B, F, BARE and G. Keys inside the parentheses of B do not count, the bracket within
    // quotes does not close anything, and the doubled quote does not end the text of F.
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys[2], "F");
    EXPECT_EQ(keys[3], "BARE");
}

TEST(TemplatedTextDialogTest, SourcesMovesFormatsAndDroppedItems)
{
    Hooks h;
    // Captured by reference, so the dialog handler can change the filter that the next file choice
    // reports.
    int32_t wantIndex = 4;
    EntryDialogHooks().OpenFile = [&](QWidget*, const AnsiString&, const AnsiString& filter, const AnsiString&,
                                      int32_t& index) {
        EXPECT_EQ(filter, "Text Pages|*.txt;*.dat|HTML Files|*.htm;*.html;*.php|XML Files|*.xml|All Files|*.*");
        // Filters are numbered from 1 in the order of the text above, so 4 is "All Files" and 2
        // "HTML Files". The filter decides the new source's format, not the file's suffix.
        index = wantIndex;
        return AnsiString(wantIndex == 2 ? "/tmp/feed page.html" : "/tmp/any.dat");
    };
    TSched e;
    e.Mode = smTemplatedText;
    e.Name = "tpl.pge";
    e.Config = "COUNT=2 ENTRY1=(NAME=a.txt TYPE=1 FLAGS=9) ENTRY2=(NAME=b.xml TYPE=3) JUNK=1";
    auto f = CreateDetailForm(smTemplatedText, nullptr);
    WhenShown<TfrmTemplatedText>([&](TfrmTemplatedText* d) {
        EXPECT_EQ(d->pcPages->currentIndex(), 0);
        EXPECT_EQ(d->lbSources->count(), 2);
        EXPECT_FALSE(d->edtSourceName->isEnabled());
        EXPECT_EQ(d->rgStoryMode->ItemIndex(), 1); // no TPLOPTIONS: short story
        // The first item up does nothing; the last down neither.
        d->lbSources->setCurrentRow(0);
        EXPECT_FALSE(d->btnUp->isEnabled());
        // The button is disabled here, so the method is called directly to check its own bound as
        // well.
        d->Move(-1);
        EXPECT_EQ(d->lbSources->item(0)->text(), "a.txt");
        d->lbSources->setCurrentRow(1);
        EXPECT_FALSE(d->btnDown->isEnabled());
        Click(d->btnUp);
        EXPECT_EQ(d->lbSources->item(0)->text(), "b.xml");
        // The selection moves with the item, so pressing the button again would go on moving the
        // same source.
        EXPECT_EQ(d->lbSources->currentRow(), 0);
        // All Files gives format 0; the HTML filter 2.
        Click(d->btnAdd);
        EXPECT_EQ(d->Data(2)->PageFormat, 0);
        wantIndex = 2;
        Click(d->btnAdd);
        // Data takes the row of the list: two sources were loaded, so the added ones are rows 2
        // and 3. The new source is also the selected one, which is why the typing below renames
        // it.
        EXPECT_EQ(d->Data(3)->PageFormat, 2);
        EXPECT_EQ(d->rgPageFormat->ItemIndex(), 2);
        // Rename by typing; remove the "any.dat" item.
        Retype(d->edtSourceName, "feed two.html");
        d->lbSources->setCurrentRow(2);
        Click(d->btnRemove);
        d->lbSources->setCurrentRow(0);
        Click(d->rgPageFormat->Button(4));
        Click(d->chkNoHTML);
        Click(d->chkCrawl);
        d->pcPages->setCurrentIndex(1);
        Click(d->rgStoryMode->Button(2));
        Click(d->chkHeadline);
        d->spnBlankPara->setValue(2);
        Retype(d->spnSeconds, "0:00:30");
        ClickOK(d);
    });
    ASSERT_TRUE(f->EditEntry(&e));
    // The list order gives the numbers: b.xml first after the move, then a.txt, then the renamed
    // source, with any.dat gone. The text is built anew from known settings, so JUNK disappears,
    // and the missing FLAGS of b.xml is written as 0.
    EXPECT_EQ(e.Config, "COUNT=3 TPLOPTIONS=(MODE=2 FLAGS=8 CUTOFF=0 PARASPACE=2 STORYSPACE=0) "
                        "ENTRY1=(NAME=b.xml TYPE=4 FLAGS=0) ENTRY2=(NAME=a.txt TYPE=1 FLAGS=9) "
                        "ENTRY3=(NAME=\"feed two.html\" TYPE=2 FLAGS=0)");
    EXPECT_EQ(e.Flags, 0x200 | 0x10000);
    EXPECT_EQ(e.Parm, 30);
    EXPECT_EQ(e.Name, "tpl.pge");
}

// --- block details --------------------------------------------------------------------------------------------

struct VecTarget {
    std::vector<std::unique_ptr<TSched>> list;
    // The callbacks through which the block change reaches a list it does not know. They capture
    // this, so a VecTarget must not be copied or moved.
    TRedRangeTarget t;
    VecTarget()
    {
        t.Count = [this] { return int32_t(list.size()); };
        // Gives null outside the list, so looking at the neighbour of the first or last entry is
        // possible without a bounds check.
        t.EntryAt = [this](int32_t i) { return i >= 0 && i < int32_t(list.size()) ? list[size_t(i)].get() : nullptr; };
        t.InsertAt = [this](int32_t i, std::unique_ptr<TSched> e) { list.insert(list.begin() + i, std::move(e)); };
    }
    // The returned pointer stays valid when wipes are inserted later: the vector moves its
    // unique_ptrs, not the entries.
    TSched* Add(int32_t mode, const char* name = "x")
    {
        list.push_back(std::make_unique<TSched>());
        list.back()->Mode = mode;
        list.back()->Name = name;
        return list.back().get();
    }
    std::string Kinds() const
    {
        std::string s;
        for (auto& e : list)
            s += e->Mode == smWipe ? 'W' : e->Mode == smFile ? 'P' : e->Mode == smSound ? 'S' : e->Mode == smComment ? 'C' : '?';
        return s;
    }
    // Applies the settings to each entry present at the start and counts the changed ones. Wipes
    // inserted on the way are not visited themselves, because the count is taken beforehand.
    int ApplyAll(const TRedRange& r)
    {
        int changed = 0;
        int32_t n = int32_t(list.size());
        for (int32_t i = 0, offset = 0; i < n; ++i) {
            // The call moves pos on when it inserts something in front of the entry, and the
            // difference is carried along. With two pages, the first goes from 0 to 1, so the
            // second is looked for at 1 + 1 = 2.
            int32_t pos = i + offset, before = pos;
            if (ApplyRedRangeEntry(r, t, pos, 6))
                ++changed;
            offset += pos - before;
        }
        return changed;
    }
};

TEST(BlockDetailTest, ApplyingTheSettingsTable)
{
    TRedRange r;
    EXPECT_EQ(r.WipeMode, rwNone);
    // Two pages in a row: a wipe before each.
    VecTarget a;
    a.Add(smFile);
    a.Add(smFile);
    r.WipeMode = rwInsertMissing;
    r.WipeName = "Fade";
    EXPECT_EQ(a.ApplyAll(r), 2);
    EXPECT_EQ(a.Kinds(), "WPWP");
    EXPECT_EQ(a.list[0]->Parm, 6); // the scheduler's default speed
    // A page after a comment and a sound gets one too; a page after a wipe does not.
    VecTarget b;
    b.Add(smWipe, "Old");
    b.Add(smFile);
    b.Add(smComment);
    b.Add(smSound);
    b.Add(smFile);
    r.SetWipeSpeed = true;
    r.WipeSpeed = 11;
    EXPECT_EQ(b.ApplyAll(r), 2); // the old wipe's speed, and the second page
    // The search for a wipe looks only in front of the page: the first page has one, the second
    // follows a sound and gets its own.
    EXPECT_EQ(b.Kinds(), "WPCSWP");
    EXPECT_EQ(b.list[0]->Name, "Old");
    EXPECT_EQ(b.list[0]->Parm, 11);
    EXPECT_EQ(b.list[4]->Parm, 11);
    // Change + Add renames.
    r.WipeMode = rwChangeAndAdd;
    EXPECT_EQ(b.ApplyAll(r), 1); // only the old wipe is renamed; every page has its wipe now
    EXPECT_EQ(b.list[0]->Name, "Fade");
    EXPECT_EQ(b.Kinds(), "WPCSWP");
    // Logging OFF on a sound changes nothing; on a page it sets 0x10.
    VecTarget c;
    c.Add(smSound);
    c.Add(smFile)->Parm = 5;
    TRedRange l;
    l.SetLogging = true;
    l.LoggingOn = false;
    // One change: the sound has no logging setting and must not be counted.
    EXPECT_EQ(c.ApplyAll(l), 1);
    EXPECT_EQ(c.list[0]->Flags, 0);
    EXPECT_EQ(c.list[1]->Flags, 0x10);
    // No Change of alignment leaves it; a page time, expiry on file kinds only.
    c.list[1]->Flags |= 3 << 12;
    TRedRange t;
    t.SetPageTime = true;
    t.PageTime = 7;
    t.SetExpiry = true;
    t.Expiry.Flags = efWeekdays;
    t.Expiry.Week = 0x41;
    // The page takes both the time and the expiry, the sound only the expiry. Each entry counts
    // once, however many settings reach it.
    EXPECT_EQ(c.ApplyAll(t), 2);
    EXPECT_EQ((c.list[1]->Flags >> 12) & 15, 3);
    EXPECT_EQ(c.list[1]->Parm, 7);
    EXPECT_EQ(c.list[0]->Expiry.Week, 0x41);
    t.SetAlignment = true;
    // The alignment is given already shifted into its bits, so it can replace bits 12 to 15 of
    // Flags directly.
    t.Alignment = 5 << 12;
    EXPECT_EQ(c.ApplyAll(t), 2); // expiry set again counts as a change
    EXPECT_EQ((c.list[1]->Flags >> 12) & 15, 5);
}

TEST(BlockDetailTest, DialogSettingsAndCancelledExpiry)
{
    Hooks h;
    TRedRange r;
    r.PageTime = 12;
    r.WipeSpeed = 4;
    WhenShown<TfrmRedRange>([](TfrmRedRange* d) {
        EXPECT_EQ(d->windowTitle(), "Block Details");
        EXPECT_EQ(d->spnPageTime->text(), "0:00:12");
        // Filling the fields from the settings must not check their boxes. Only an edit by the
        // user does that; otherwise an untouched value would be applied to the whole block.
        EXPECT_FALSE(d->chkPageTime->isChecked());
        EXPECT_FALSE(d->chkWipeSpeed->isChecked());
        Retype(d->spnPageTime, "0:00:07");
        EXPECT_TRUE(d->chkPageTime->isChecked());
        d->spnWipeSpeed->setValue(9);
        EXPECT_TRUE(d->chkWipeSpeed->isChecked());
        Click(d->rbLogOff);
        EXPECT_TRUE(d->chkLogging->isChecked());
        // Set Expiry cancelled: unchecked again.
        WhenShown<TfrmDetailExpiry>([](TfrmDetailExpiry* x) { ClickCancel(x); });
        Click(d->chkExpiry);
        // The click returns after the expiry dialog has been cancelled. Without the box going off
        // again, an expiry nobody confirmed would be set on each marked entry.
        EXPECT_FALSE(d->chkExpiry->isChecked());
        Click(d->rgWipeMode->Button(1));
        Click(d->rgAlign->Button(2));
        ClickOK(d);
    });
    TfrmRedRange dlg;
    ASSERT_TRUE(dlg.Execute(r));
    EXPECT_TRUE(r.SetPageTime);
    EXPECT_EQ(r.PageTime, 7);
    EXPECT_TRUE(r.SetWipeSpeed);
    EXPECT_EQ(r.WipeSpeed, 9);
    EXPECT_EQ(r.WipeMode, rwInsertMissing);
    EXPECT_FALSE(r.SetExpiry);
    EXPECT_TRUE(r.SetLogging);
    EXPECT_FALSE(r.LoggingOn);
    EXPECT_TRUE(r.SetAlignment);
    // Button 2 stores alignment 1, one less than in the file dialog, because the first button here
    // means no change.
    EXPECT_EQ(r.Alignment, 1 << 12);
}

} // namespace
