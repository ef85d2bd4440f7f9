/*
 * Checks the dialogs that edit one schedule entry, along with the duration, bit packing and week
 * helpers they use and the masked spin edit. A dialog test fills a TSched, builds the form, hands
 * WhenShown a callback that works the controls and ends with OK or Cancel, then calls EditEntry
 * and checks its result and the entry. The callback has to be registered first, because it runs
 * while EditEntry is still in progress. Replacement functions such as the file chooser go into the
 * shared EntryDialogHooks(), which the Hooks object of a test resets when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "effects/uWipe.h"
#include "foundation/ui/uAddCtrls.h"
#include "model/uSched.h"
#include "scheduler/MaskSpin.h"
#include "scheduler/dDetails.h"
#include "scheduler/dExpiry.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uEntryDialogs.h"
#include "scheduler/uEntryFields.h"
#include "tests/common/qt_app.h"
#include "tests/scheduler/entry_dialog_helpers.h"

using namespace kym;
using namespace kymtest;
namespace fs = std::filesystem;

namespace {

// --- h:mm:ss ---------------------------------------------------------------------------------------

TEST(DetailDialogTest, DurationTextsReadAndWrite)
{
    // Parts count from the right as seconds, minutes and hours, and an empty or unreadable part
    // counts as 0. So "1:x:5" is 1 x 3600 + 0 + 5 = 3605, and "99999999:" is 99999999 minutes,
    // 5999999940 seconds, which needs the 64-bit result.
    struct Case {
        const char* text;
        int64_t seconds;
    } cases[] = {
        {"90", 90}, {"1:30", 90}, {"0:01:30", 90}, {"1:02:03", 3723}, {"abc", 0}, {"", 0}, {":", 0},
        {"1:x:5", 3605}, {"16:00:00", 57600}, {"99999999:", 5999999940LL}, {"-5", -5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHMS(c.text), c.seconds) << c.text;
    // The hours are written without a leading zero, the minutes and seconds with two digits: 3723
    // = 1 x 3600 + 2 x 60 + 3.
    EXPECT_EQ(SecondsToHMS(3723), "1:02:03");
    EXPECT_EQ(SecondsToHMS(0), "0:00:00");
    EXPECT_EQ(SecondsToHMS(57600), "16:00:00");
}

// ParseHMS gives the 64-bit number as read; HMSToSeconds brings it into a range that fits 32 bits,
// from 0 to kMaxDurationSeconds unless other limits are passed.
TEST(DetailDialogTest, DurationReadingCannotOverflow)
{
    // The fault: "99999999:" is 6e9 seconds, beyond 32 bits; clamped to the range instead.
    EXPECT_EQ(HMSToSeconds("99999999:"), kMaxDurationSeconds);
    // Equal limits mean no range, so only the 32-bit maximum holds the value back.
    EXPECT_EQ(HMSToSeconds("99999999:", 0, 0), INT32_MAX);
    // Two hundred parts, each worth sixty times the next, would overflow even 64 bits, so the sum
    // has to stop growing on the way. The test accepts anything up to 2 to the power of 40 from
    // ParseHMS.
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += "59:";
    EXPECT_EQ(HMSToSeconds(many), kMaxDurationSeconds);
    EXPECT_LE(ParseHMS(many), int64_t(1) << 40);
    // ParseHMS keeps a minus sign, as "-5" above shows; the default lower limit of 0 is what
    // removes it here.
    EXPECT_EQ(HMSToSeconds("-99999999:"), 0);
    // A part that is no 32-bit number counts as 0.
    EXPECT_EQ(ParseHMS("99999999999"), 0);
}

// --- bit packing ---------------------------------------------------------------------------------------

TEST(DetailDialogTest, TimeLoopPackingRoundTrips)
{
    // The day sits in the low bits, 0x10 and 0x20 switch the hour and the minute on, and the date,
    // hour and minute take the second, third and top byte. The value here is 0x0F0E0832.
    int32_t parm = 2 | 0x10 | 0x20 | 8 << 8 | 14 << 16 | 15 << 24;
    TTimeLoopFields f = UnpackTimeLoop(parm);
    EXPECT_EQ(f.Day, 2);
    EXPECT_TRUE(f.UseHour);
    EXPECT_TRUE(f.UseMinute);
    EXPECT_EQ(f.Date, 8);
    EXPECT_EQ(f.Hour, 14);
    EXPECT_EQ(f.Minute, 15);
    EXPECT_EQ(PackTimeLoop(f), parm);
    // A day forces the hour, the hour the minute.
    TTimeLoopFields g;
    g.Day = 3;
    // Neither flag was set in g, so both bits come from the packing itself.
    EXPECT_EQ(PackTimeLoop(g) & 0x30, 0x30);
    g.Day = 0;
    g.UseHour = true;
    EXPECT_EQ(PackTimeLoop(g) & 0x30, 0x30);
    // Minute 59 in the top byte keeps the sign bit's neighbours right.
    g.Minute = 59;
    EXPECT_EQ(UnpackTimeLoop(PackTimeLoop(g)).Minute, 59);
}

// A face of 1000 is 0x3E8. Shifted into the second byte unclamped it would be 0x3E800 and reach
// bits 16 and 17, which belong to the other bits passed in, so the face is held at 255.
TEST(DetailDialogTest, ClockFaceNeverSpillsIntoOtherBits)
{
    TClockFields f;
    f.Face = 1000;
    f.Arabic = true;
    // The second argument is the old value, whose bits outside the clock fields must survive.
    int32_t p = PackClock(f, 0x70000);
    EXPECT_EQ((p >> 8) & 0xFF, 255);
    EXPECT_EQ(p & 0xFFFF0000, 0x70000); // other bits kept
    EXPECT_EQ(p & 1, 1);
    // Neither quadrant allowed: the upper one comes back.
    f.Upper = f.Lower = false;
    p = PackClock(f);
    // Bit 8 stands for the lower quadrant and bit 16 for the upper one.
    EXPECT_EQ(p & 8, 0);
    EXPECT_EQ(p & 16, 16);
    // One check box serves two meanings: its caption depends on whether the face has Arabic
    // numerals.
    EXPECT_EQ(ClockOptionCaption(true), "24-Hour Clock");
    EXPECT_EQ(ClockOptionCaption(false), "Display 4 as IV");
}

// --- the dialogs -------------------------------------------------------------------------------------------

struct Hooks {
    // A test declares this before its dialogs, as widgets need the application to exist.
    Hooks() { TestApplication(); }
    // Runs also when a failed ASSERT leaves the test early, so no hook that captured the test's
    // locals stays installed for the next one.
    ~Hooks() { EntryDialogHooks() = TEntryDialogHooks{}; }
};

TEST(DetailDialogTest, MovieFieldsAndBitsFromTheControls)
{
    Hooks h;
    TSched e;
    e.Mode = smMovie;
    e.Name = "/tmp/old.avi";
    // The three clicks below each toggle one bit. From 0x11, bit 0x10 goes off while 0x20 and
    // 0x20000 come on; 0x1 belongs to none of the clicked boxes and must stay.
    e.Flags = 0x10 | 0x1;
    TfrmDetailMovie dlg(nullptr, smMovie);
    EXPECT_EQ(dlg.windowTitle(), "Movie Details");
    WhenShown<TfrmDetailMovie>([](TfrmDetailMovie* d) {
        Retype(d->edtFilename, "/tmp/new clip.avi");
        Click(d->chkLog);
        Click(d->chkDuckAudio);
        Click(d->chkManualTime);
        Retype(d->spnSeconds, "1:30");
        d->tbVolume->setValue(3);
        ClickOK(d);
    });
    ASSERT_TRUE(dlg.EditEntry(&e));
    EXPECT_EQ(e.Name, "/tmp/new clip.avi");
    EXPECT_EQ(e.Flags, 0x1 | 0x20 | 0x20000);
    EXPECT_EQ(e.Parm, 90);
    // The volume slider's position is stored with its sign reversed, so 3 becomes -3.
    EXPECT_EQ(e.Parm2, -3);
}

TEST(DetailDialogTest, PowerPointCaptionAndBrowseFilter)
{
    Hooks h;
    AnsiString seen;
    // Takes the place of the file chooser, so no second window waits for input. It records the
    // filter it was given, and the path it returns has to end up in the entry's name.
    EntryDialogHooks().OpenFile = [&](QWidget*, const AnsiString&, const AnsiString& filter, const AnsiString&, int32_t&) {
        seen = filter;
        return AnsiString("/tmp/show.pps");
    };
    TSched e;
    e.Mode = smPowerpoint;
    auto form = CreateDetailForm(smPowerpoint, nullptr);
    EXPECT_EQ(form->windowTitle(), "Powerpoint Details");
    // PowerPoint entries use the movie dialog's class, with another title and browse filter.
    WhenShown<TfrmDetailMovie>([](TfrmDetailMovie* d) {
        Click(d->btnBrowse);
        ClickOK(d);
    });
    ASSERT_TRUE(form->EditEntry(&e));
    EXPECT_EQ(seen, "Powerpoint Presentations|*.pps");
    EXPECT_EQ(e.Name, "/tmp/show.pps");
}

TEST(DetailDialogTest, SoundRunScheduleInternetAndPellorin)
{
    Hooks h;
    {
        TSched e;
        e.Mode = smSound;
        auto f = CreateDetailForm(smSound, nullptr);
        WhenShown<TfrmDetailSound>([](TfrmDetailSound* d) {
            // The index of the chosen button is the stored value.
            Click(d->rgSoundType->Button(1));
            ClickOK(d);
        });
        ASSERT_TRUE(f->EditEntry(&e));
        EXPECT_EQ(e.Parm2, 1);
    }
    {
        TSched e;
        e.Mode = smRunSchedule;
        e.Parm = 3;
        auto f = CreateDetailForm(smRunSchedule, nullptr);
        EXPECT_EQ(f->windowTitle(), "Multi-VGA Schedule Details");
        WhenShown<TfrmDetailSubSched>([](TfrmDetailSubSched* d) {
            EXPECT_TRUE(d->spnAdapter->isReadOnly());
            EXPECT_EQ(d->spnAdapter->value(), 3);
            // The box works the other way round from its bit: checked means 0x80000 is clear, so
            // one click sets it.
            Click(d->chkAudio); // unchecked: audio disabled
            ClickOK(d);
        });
        ASSERT_TRUE(f->EditEntry(&e));
        EXPECT_EQ(e.Flags & 0x80000, 0x80000);
    }
    {
        TSched e;
        e.Mode = smWebPage;
        auto f = CreateDetailForm(smWebPage, nullptr);
        EntryDialogHooks().OpenFile = [](QWidget*, const AnsiString&, const AnsiString&, const AnsiString&, int32_t&) {
            return AnsiString("/tmp/page.html");
        };
        WhenShown<TfrmDetailInternet>([](TfrmDetailInternet* d) {
            Click(d->btnBrowse);
            Retype(d->spnSeconds, "90000");
            // Moves the focus away from the seconds field, so that the typed value is taken as
            // finished before OK.
            d->chkLog->setFocus();
            ClickOK(d);
        });
        ASSERT_TRUE(f->EditEntry(&e));
        EXPECT_EQ(e.Name, "/tmp/page.html");
        EXPECT_EQ(e.Flags & 0x40000, 0x40000);
        // 90000 seconds are cut to 86400, a full day. This dialog's limit is higher than the 16
        // hours of kMaxDurationSeconds.
        EXPECT_EQ(e.Parm, 86400);
    }
    {
        TSched e;
        e.Mode = smTVListings;
        e.Parm2 = 2;
        auto f = CreateDetailForm(smTVListings, nullptr);
        WhenShown<TfrmDetailPellorin>([](TfrmDetailPellorin* d) {
            // The buttons are one ahead of the stored value, as the first stands for -1: Parm2 of
            // 2 shows button 3, and button 0 stores -1.
            EXPECT_EQ(d->rgDisplayOption->ItemIndex(), 3);
            Click(d->rgDisplayOption->Button(0));
            ClickOK(d);
        });
        ASSERT_TRUE(f->EditEntry(&e));
        EXPECT_EQ(e.Parm2, -1);
    }
}

// "&Play" runs a clip made by ffmpeg to its end; a file that is no media shows its error.
TEST(DetailDialogTest, MoviePlayRunsAClipToItsEnd)
{
    Hooks h;
    // The shell looks the program up; a machine without it skips the test instead of failing it.
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no ffmpeg";
    fs::path clip = fs::temp_directory_path() / ("kym_clip_" + std::to_string(::getpid()) + ".mp4");
    std::string cmd = "ffmpeg -y -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi "
                      "-i sine=frequency=440:sample_rate=22050 -t 1 -pix_fmt yuv420p -shortest '" + clip.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fs::path junk = fs::temp_directory_path() / ("kym_junk_" + std::to_string(::getpid()) + ".mp4");
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // dialog opens it.
    std::ofstream(junk) << "no media here";
    InstallEntryDialogs();
    std::vector<AnsiString> messages;
    // Collects the messages instead of showing them, since a message box would block the run.
    EntryDialogHooks().ShowMessage = [&](QWidget*, const AnsiString& t) { messages.push_back(t); };
    for (const fs::path& file : {clip, junk}) {
        TSched e;
        e.Mode = smMovie;
        e.Name = file.string();
        TfrmDetailMovie dlg(nullptr, smMovie);
        WhenShown<TfrmDetailMovie>([](TfrmDetailMovie* d) {
            Click(d->btnPlay);
            // Checked straight after the click: by the time the click returns, playing has ended
            // or failed and the button must be usable again.
            EXPECT_TRUE(d->btnPlay->isEnabled());
            ClickCancel(d);
        });
        EXPECT_FALSE(dlg.EditEntry(&e));
    }
    EXPECT_EQ(messages.size(), 1u); // the clip played without error, the junk file did not
    // The Hooks destructor resets only the entry dialog hooks, so these scheduler hooks are
    // cleared by hand.
    SchedulerHooks().EditEntry = nullptr;
    SchedulerHooks().EditExpiry = nullptr;
    SchedulerHooks().EditRegions = nullptr;
    SchedulerHooks().BlockDetail = nullptr;
    fs::remove(clip);
    fs::remove(junk);
}

// A wipe whose property editor opens no window: it appends a mark to the options and reports that
// they were accepted. The mark shows whether edited options reached the entry or were dropped.
class TPropTestWipe : public TWipe {
public:
    int32_t DoStep(bool& done) override
    {
        done = true;
        return 0;
    }
    bool HasProperties() override { return true; }
    bool EditProperties(QWidget*, AnsiString& options) override
    {
        options += " EDITED=1";
        return true;
    }
};

TEST(DetailDialogTest, WipeUnknownNameAndPropertiesOnACopy)
{
    Hooks h;
    // The registration outlasts this test, so a repeated run in the same process must not add the
    // wipe again. The display name is compared too, so a lookup that answers with some other wipe
    // does not count as found.
    if (!FindWipe("Prop Test Wipe") || FindWipe("Prop Test Wipe")->DisplayName != "Prop Test Wipe")
        RegisterWipe(WipeClassOf<TPropTestWipe>(), "Prop Test Wipe", "PROPTEST");
    // An unknown wipe opens with none selected; OK without choosing gives False.
    TSched e;
    e.Mode = smWipe;
    e.Name = "No Such Wipe";
    e.Parm = 5;
    // The text form lets one comparison cover the entry's fields together.
    AnsiString before = e.GetText();
    auto f = CreateDetailForm(smWipe, nullptr);
    WhenShown<TfrmDetailWipe>([](TfrmDetailWipe* d) {
        EXPECT_EQ(d->cbWipeName->currentIndex(), -1);
        ClickOK(d);
    });
    EXPECT_FALSE(f->EditEntry(&e));
    EXPECT_EQ(e.GetText(), before);
    // Properties then Cancel: the entry keeps its options (the mended fault).
    e.Name = "Prop Test Wipe";
    e.Config = "DIR=1";
    before = e.GetText();
    auto g = CreateDetailForm(smWipe, nullptr);
    WhenShown<TfrmDetailWipe>([](TfrmDetailWipe* d) {
        EXPECT_TRUE(d->btnProperties->isEnabled());
        Click(d->btnProperties);
        ClickCancel(d);
    });
    EXPECT_FALSE(g->EditEntry(&e));
    EXPECT_EQ(e.Config, "DIR=1");
    EXPECT_EQ(e.GetText(), before);
    // ... and OK applies them with the speed.
    auto k = CreateDetailForm(smWipe, nullptr);
    WhenShown<TfrmDetailWipe>([](TfrmDetailWipe* d) {
        Click(d->btnProperties);
        d->spnSpeed->setValue(9);
        ClickOK(d);
    });
    ASSERT_TRUE(k->EditEntry(&e));
    // The mark appears once, from this run alone. The cancelled run before it edited the same
    // entry and would have left a second one.
    EXPECT_EQ(e.Config, "DIR=1 EDITED=1");
    EXPECT_EQ(e.Parm, 9);
    EXPECT_EQ(e.Name, "Prop Test Wipe");
}

TEST(DetailDialogTest, TimeLoopShowsAndKeepsItsParm)
{
    Hooks h;
    TSched e;
    e.Mode = smTimeLoop;
    e.Parm = 2 | 0x30 | 8 << 8 | 14 << 16 | 15 << 24;
    auto f = CreateDetailForm(smTimeLoop, nullptr);
    WhenShown<TfrmDetailTimeLoop>([](TfrmDetailTimeLoop* d) {
        // The button index is the packed day itself: 0 is "Disabled", 2 is Monday and 8 is "Date".
        EXPECT_EQ(d->grpDayOfWeek->ItemIndex(), 2);
        EXPECT_EQ(d->grpDayOfWeek->Button(2)->text(), "Monday");
        EXPECT_TRUE(d->chkHour->isChecked());
        // A chosen day forces the hour and the hour forces the minute, as in PackTimeLoop, so both
        // boxes are shown checked and locked.
        EXPECT_FALSE(d->chkHour->isEnabled());
        EXPECT_TRUE(d->chkMinute->isChecked());
        EXPECT_FALSE(d->chkMinute->isEnabled());
        EXPECT_EQ(d->spnHour->value(), 14);
        EXPECT_EQ(d->spnMinute->value(), 15);
        EXPECT_EQ(d->spnDate->value(), 8);
        // The date box is locked because a weekday is chosen, but its 8 is still written back on
        // OK, which is why the whole Parm compares equal below.
        EXPECT_FALSE(d->spnDate->isEnabled());
        ClickOK(d);
    });
    int32_t parm = e.Parm;
    ASSERT_TRUE(f->EditEntry(&e));
    EXPECT_EQ(e.Parm, parm);
    // "Disabled" frees the hour; choosing "Date" enables the date box.
    auto g = CreateDetailForm(smTimeLoop, nullptr);
    WhenShown<TfrmDetailTimeLoop>([](TfrmDetailTimeLoop* d) {
        Click(d->grpDayOfWeek->Button(0));
        EXPECT_TRUE(d->chkHour->isEnabled());
        Click(d->grpDayOfWeek->Button(8));
        EXPECT_TRUE(d->spnDate->isEnabled());
        d->spnDate->setValue(31);
        ClickOK(d);
    });
    ASSERT_TRUE(g->EditEntry(&e));
    EXPECT_EQ(UnpackTimeLoop(e.Parm).Day, 8);
    EXPECT_EQ(UnpackTimeLoop(e.Parm).Date, 31);
}

TEST(DetailDialogTest, ClockQuadrantsFacesAndClockItems)
{
    Hooks h;
    fs::path ini = fs::temp_directory_path() / ("kym_clock_" + std::to_string(::getpid()) + ".ini");
    // The file gives the highest face number. It must be written and closed before the dialog
    // reads it.
    std::ofstream(ini) << "[base]\nfaces=1000\n";
    TSched e;
    e.Mode = smAnalogClock;
    TfrmDetailAnalog dlg(nullptr);
    dlg.ClockIniFile = ini.string();
    WhenShown<TfrmDetailAnalog>([](TfrmDetailAnalog* d) {
        EXPECT_EQ(d->spnFace->maximum(), 255); // the ini file's 1000 never reaches Parm2's other bits
        // Both quadrants start checked. The first click leaves only the lower one; the second
        // would leave none, so the upper one is switched on again.
        Click(d->chkUpper);
        Click(d->chkLower); // both off: the upper one comes back
        EXPECT_TRUE(d->chkUpper->isChecked());
        EXPECT_FALSE(d->chkLower->isChecked());
        Click(d->chkArabic);
        EXPECT_EQ(d->chkOption->text(), "24-Hour Clock");
        d->spnFace->setValue(255);
        Retype(d->spnSeconds, "0:00:20");
        ClickOK(d);
    });
    ASSERT_TRUE(dlg.EditEntry(&e));
    EXPECT_EQ(e.Parm, 20);
    // Arabic is 1, the upper quadrant 16 and face 255 fills the second byte, 65297 together.
    EXPECT_EQ(e.Parm2, 1 | 16 | 255 << 8);
    // The page editor's clock item: the position panel disabled, -1 on Cancel.
    std::ofstream(ini) << "[base]\nfaces=12\n";
    WhenShown<TfrmDetailAnalog>([](TfrmDetailAnalog* d) {
        EXPECT_FALSE(d->pnlPosition->isEnabled());
        EXPECT_EQ(d->spnFace->maximum(), 12);
        Click(d->chkAllHours);
        ClickOK(d);
    });
    // EditClockItem takes and returns the packed value rather than an entry: 2 goes in, and the
    // all-hours box adds 4.
    EXPECT_EQ(dlg.EditClockItem(2), 2 | 4);
    // The same dialog object can edit an entry afterwards, so the panel locked for the clock item
    // has to be released.
    EXPECT_TRUE(dlg.pnlPosition->isEnabled());
    WhenShown<TfrmDetailAnalog>([](TfrmDetailAnalog* d) { ClickCancel(d); });
    EXPECT_EQ(dlg.EditClockItem(2), -1);
    fs::remove(ini);
}

TEST(DetailDialogTest, RepeatZeroOpensAndStoresOne)
{
    Hooks h;
    TSched e;
    e.Mode = smRepeat;
    e.Parm = 0;
    e.Name = "block";
    auto f = CreateDetailForm(smRepeat, nullptr);
    EXPECT_EQ(f->windowTitle(), "Repeat Block Details");
    WhenShown<TfrmDetailRepeat>([](TfrmDetailRepeat* d) {
        // A stored count of 0 is below the field's lowest value, so the dialog opens with 1, and
        // OK writes that 1 back even though nothing was touched.
        EXPECT_EQ(d->spnRepeat->value(), 1);
        EXPECT_TRUE(d->rbNumberTimes->isChecked());
        EXPECT_EQ(d->lblName->text(), "Enter block label");
        ClickOK(d);
    });
    ASSERT_TRUE(f->EditEntry(&e));
    EXPECT_EQ(e.Parm, 1);
    // Parm2 tells how to read Parm: 0 for a number of times, 1 for a number of minutes.
    EXPECT_EQ(e.Parm2, 0);
    auto g = CreateDetailForm(smRepeat, nullptr);
    WhenShown<TfrmDetailRepeat>([](TfrmDetailRepeat* d) {
        Click(d->rbNumberMinutes);
        d->spnRepeat->setValue(30);
        Retype(d->edtName, "half hour");
        ClickOK(d);
    });
    ASSERT_TRUE(g->EditEntry(&e));
    EXPECT_EQ(e.Parm, 30);
    EXPECT_EQ(e.Parm2, 1);
    EXPECT_EQ(e.Name, "half hour");
}

TEST(DetailDialogTest, PasswordAndCommentAsTyped)
{
    Hooks h;
    TSched p;
    p.Mode = smPassword;
    auto f = CreateDetailForm(smPassword, nullptr);
    WhenShown<TfrmDetailPassword>([](TfrmDetailPassword* d) {
        Retype(d->edtPassword, "Se cret");
        ClickOK(d);
    });
    ASSERT_TRUE(f->EditEntry(&p));
    // The space and the capital letter must both survive.
    EXPECT_EQ(p.Name, "Se cret");
    TSched c;
    c.Mode = smComment;
    auto g = CreateDetailForm(smComment, nullptr);
    WhenShown<TfrmDetailComment>([](TfrmDetailComment* d) {
        QTest::keyClicks(d->Memo1, "one");
        QTest::keyClick(d->Memo1, Qt::Key_Return);
        QTest::keyClicks(d->Memo1, "two");
        ClickOK(d);
    });
    ASSERT_TRUE(g->EditEntry(&c));
    // The line break typed with Return is stored as carriage return and line feed.
    EXPECT_EQ(c.Name, "one\r\ntwo");
}

TEST(DetailDialogTest, CancelLeavesEveryKindUnchanged)
{
    Hooks h;
    // Each of these kinds must have a detail form; the kinds without one are checked after the
    // loop.
    const int32_t kinds[] = {smFile, smMovie, smSound, smSubSchedule, smRunSchedule, smCrawl, smWakeUpPage,
                             smPowerpoint, smWipe, smTimeLoop, smContactClosure, smVCR, smAnalogClock, smPassword,
                             smComment, smWebPage, smTVListings, smPackage, smRepeat, smTemplatedText};
    for (int32_t kind : kinds) {
        TSched e;
        e.Mode = kind;
        e.Name = "name";
        // The fields get values other than their defaults, so a dialog that writes any of them
        // back too early changes the text compared below.
        e.Parm = 7;
        e.Parm2 = 0x123;
        e.Parm3 = 0x10002;
        e.Config = "A=1 B=(C=2)";
        e.Expiry.Flags = 1;
        AnsiString before = e.GetText();
        auto f = CreateDetailForm(kind, nullptr);
        ASSERT_TRUE(f) << kind;
        WhenShown<TDetailDialog>([](TDetailDialog* d) {
            // Not every kind offers expiry. Where it does, the inner dialog is accepted and the
            // outer one cancelled, so the new expiry must have gone to a working copy and not to
            // the entry.
            if (d->btnExpiry->isVisible()) {
                // Registered before the click, as the click does not return until the inner dialog
                // is closed.
                WhenShown<TfrmDetailExpiry>([](TfrmDetailExpiry* x) {
                    Click(x->chkDateEnabled);
                    ClickOK(x);
                });
                Click(d->btnExpiry);
            }
            ClickCancel(d);
        });
        EXPECT_FALSE(f->EditEntry(&e)) << kind;
        EXPECT_EQ(e.GetText(), before) << kind;
    }
    // A kind without a detail form gives null, so callers have to test the result before using it.
    EXPECT_FALSE(CreateDetailForm(smManual, nullptr));
    EXPECT_FALSE(CreateDetailForm(smExecute, nullptr));
    EXPECT_FALSE(CreateDetailForm(smSwitcher, nullptr));
}

// --- masked spin edit ---------------------------------------------------------------------------------------

TEST(MaskedSpinEditTest, KeyFilterAcceptsDigitsAndExtraValid)
{
    TestApplication();
    TMaskedSpinEdit e;
    // Makes the field read and write h:mm:ss and admits the colon as an extra character.
    SetDurationHandlers(&e, kMaxDurationSeconds);
    e.setText("");
    // The counter is shared by all spin edits in the process, so only differences from this
    // starting value mean anything.
    int beeps = TMaskedSpinEdit::BeepCount;
    QTest::keyClicks(&e, "1:30");
    EXPECT_EQ(e.text(), "1:30");
    EXPECT_EQ(TMaskedSpinEdit::BeepCount, beeps);
    EXPECT_EQ(e.Value(), 90);
    QTest::keyClicks(&e, "x");
    EXPECT_EQ(e.text(), "1:30");
    EXPECT_EQ(TMaskedSpinEdit::BeepCount, beeps + 1);
    // Without ExtraValid the colon is refused too.
    TMaskedSpinEdit plain;
    plain.setText("");
    QTest::keyClicks(&plain, "4:2");
    // The refused colon is dropped with one beep and the digits on either side of it stay.
    EXPECT_EQ(plain.text(), "42");
    EXPECT_EQ(TMaskedSpinEdit::BeepCount, beeps + 2);
    // Not editable: typing and backspace refused; the buttons still work.
    plain.EditorEnabled = false;
    QTest::keyClick(&plain, Qt::Key_Backspace);
    QTest::keyClicks(&plain, "7");
    EXPECT_EQ(plain.text(), "42");
    Click(plain.btnUp);
    EXPECT_EQ(plain.text(), "43");
    QTest::keyClick(&plain, Qt::Key_Down);
    EXPECT_EQ(plain.text(), "42");
    // Read-only is stricter than EditorEnabled being off: the step buttons are refused as well,
    // with a beep.
    plain.setReadOnly(true);
    // Read again here, since the keys refused above may have beeped too.
    int before = TMaskedSpinEdit::BeepCount;
    plain.UpClick();
    EXPECT_EQ(TMaskedSpinEdit::BeepCount, before + 1);
    EXPECT_EQ(plain.text(), "42");
}

TEST(MaskedSpinEditTest, ValuesLimitsAndLeaving)
{
    TestApplication();
    QWidget host;
    TMaskedSpinEdit e(&host);
    QLineEdit other(&host);
    SetDurationHandlers(&e, kMaxDurationSeconds);
    host.show();
    // Equal limits: anything passes unclamped.
    TMaskedSpinEdit free;
    free.SetValue(-5000);
    EXPECT_EQ(free.Value(), -5000);
    free.setText("zz");
    EXPECT_EQ(free.Value(), 0); // unreadable: MinValue
    free.MinValue = 3;
    free.MaxValue = 9;
    // The text is still "zz", so the value now falls back to the new MinValue of 3.
    EXPECT_EQ(free.Value(), 3);
    free.SetValue(100);
    EXPECT_EQ(free.text(), "9");
    // A value above the range is clamped when the field is left.
    e.setFocus();
    e.setText("99999999:");
    // Value is bounded only by 32 bits; ValueInRange applies the field's own limits. Until the
    // field is left, the two can differ.
    EXPECT_EQ(e.Value(), INT32_MAX);
    EXPECT_EQ(e.ValueInRange(), kMaxDurationSeconds);
    // Sent directly, so the check does not depend on the window system really moving the focus.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&e, &out);
    EXPECT_EQ(e.text(), "16:00:00");
    e.setText("1:02:03");
    QApplication::sendEvent(&e, &out);
    EXPECT_EQ(e.text(), "1:02:03"); // in range: left as typed
    EXPECT_EQ(e.Value(), 3723);
    // An OnGetInt that rewrites the text updates the box when the value is read.
    TMaskedSpinEdit n;
    // The handler may change both the number and the text, which arrive by reference.
    n.OnGetInt = [](QObject*, int32_t& v, AnsiString& t) {
        v = 12;
        t = "twelve";
    };
    n.setText("x");
    EXPECT_EQ(n.Value(), 12);
    EXPECT_EQ(n.text(), "twelve");
    // The up button steps by Increment through the text form.
    e.Increment = 60;
    // 30 seconds and one step of 60 make 90, written back as 0:01:30.
    e.SetValue(30);
    Click(e.btnUp);
    EXPECT_EQ(e.text(), "0:01:30");
    EXPECT_LE(e.btnUp->width(), 15);
}

// --- expiry --------------------------------------------------------------------------------------------

TEST(ExpiryDialogTest, WeekRuleOnTheFirstOfJanuary2004)
{
    // A date counts whole days, here 37987. Days of the week run from 1 for Sunday, so 5 is
    // Thursday.
    TDateTime d = EncodeDate(2004, 1, 1);
    EXPECT_DOUBLE_EQ(double(d), 37987.0);
    EXPECT_EQ(DayOfWeek(d), 5);
    // The expected numbers fit (days - 1) / 7 rounded down: 37986 / 7 gives 5426. This counts
    // weeks continuously from Sunday to Saturday and does not restart with the year, so odd and
    // even need not agree with calendar week numbers.
    EXPECT_EQ(ExpiryWeekNumber(d), 5426);
    EXPECT_FALSE(IsOddWeek(d));
    EXPECT_EQ(WeekParityText(d), "It is currently an EVEN week");
    EXPECT_EQ(ExpiryWeekNumber(d + 7), 5427);
    EXPECT_EQ(WeekParityText(d + 7), "It is currently an ODD week");
    // Saturday 3 January is the same week; Sunday 4 January the next.
    EXPECT_EQ(ExpiryWeekNumber(d + 2), 5426);
    EXPECT_EQ(ExpiryWeekNumber(d + 3), 5427);
}

TEST(ExpiryDialogTest, PlainLoadAndStore)
{
    TExpiry x;
    TDateTime today = EncodeDate(2004, 1, 1);
    TExpiryFields f = LoadExpiryFields(x, today);
    // An unused date range is offered as today until tomorrow, and the end time as 23:59:59, the
    // last second of the day.
    EXPECT_FALSE(f.DateOn);
    EXPECT_DOUBLE_EQ(double(f.FromDate), double(today));
    EXPECT_DOUBLE_EQ(double(f.ToDate), double(today) + 1);
    EXPECT_DOUBLE_EQ(double(f.ToTime), 86399.0 / 86400.0);
    for (bool on : f.Days)
        EXPECT_TRUE(on);
    StoreExpiryFields(f, x);
    // All days on and every week is the same as no rule, so no flag is stored.
    EXPECT_EQ(x.Flags, 0);
    EXPECT_EQ(x.Week, 0);
    f.Days[0] = f.Days[6] = false;
    f.Weeks = 2;
    StoreExpiryFields(f, x);
    // Week holds the days switched off, not those allowed: Sunday is bit 0 and Saturday bit 6, so
    // 1 + 64 = 0x41.
    EXPECT_EQ(x.Week, 0x41);
    EXPECT_EQ(x.Flags, efWeekdays | efOddWeeks);
    // Switching the date range off keeps the stored dates.
    x.Flags |= efDateRange;
    x.FromDate = 100;
    x.ToDate = 200;
    f = LoadExpiryFields(x, today);
    EXPECT_TRUE(f.DateOn);
    f.DateOn = false;
    StoreExpiryFields(f, x);
    EXPECT_EQ(x.Flags & efDateRange, 0);
    // The dates stay in the record although the flag is gone, so switching the range on again can
    // bring them back.
    EXPECT_DOUBLE_EQ(double(x.FromDate), 100.0);
    EXPECT_DOUBLE_EQ(double(x.ToDate), 200.0);
}

TEST(ExpiryDialogTest, DialogDefaultsWeekdaysAndHints)
{
    TestApplication();
    QLocale::setDefault(QLocale::c()); // the names of LC_ALL=C
    TExpiry x;
    WhenShown<TfrmDetailExpiry>([](TfrmDetailExpiry* d) {
        EXPECT_EQ(d->windowTitle(), "Expiry Details");
        EXPECT_FALSE(d->chkDateEnabled->isChecked());
        EXPECT_DOUBLE_EQ(double(d->edtFromDate->EditDate()), double(Date()));
        EXPECT_DOUBLE_EQ(double(d->edtToDate->EditDate()), double(Date()) + 1);
        EXPECT_EQ(d->rgWeeks->ItemIndex(), 0);
        EXPECT_EQ(d->DOW[0]->text(), "Sunday");
        EXPECT_EQ(d->DOW[6]->text(), "Saturday");
        for (auto* c : d->DOW)
            EXPECT_TRUE(c->isChecked());
        EXPECT_TRUE(d->rgWeeks->toolTip().contains("It is currently an"));
        // A hint goes to the status bar, not into a pop-up.
        QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), d->rgWeeks->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(d->rgWeeks, &tip);
        EXPECT_TRUE(d->sb->currentMessage().contains("week"));
        ClickOK(d);
    });
    TfrmDetailExpiry dlg;
    ASSERT_TRUE(dlg.Execute(x));
    // Accepting the defaults must not turn the dates and times shown into a rule.
    EXPECT_EQ(x.Flags, 0);
    EXPECT_EQ(x.Week, 0);
    WhenShown<TfrmDetailExpiry>([](TfrmDetailExpiry* d) {
        Click(d->DOW[0]);
        Click(d->DOW[6]);
        Click(d->chkTimeEnabled);
        Retype(d->edtFromTime, "08:00:00");
        Click(d->rgWeeks->Button(1));
        ClickOK(d);
    });
    TfrmDetailExpiry dlg2;
    ASSERT_TRUE(dlg2.Execute(x));
    EXPECT_EQ(x.Week, 0x41);
    // The weekday flag follows from the two days switched off, and button 1 stands for even weeks.
    EXPECT_EQ(x.Flags, efDailyWindow | efWeekdays | efEvenWeeks);
    // Times are fractions of a day, so the tolerance is under a tenth of a second.
    EXPECT_NEAR(double(x.FromTime), 8.0 / 24.0, 1e-6);
    EXPECT_NEAR(double(x.ToTime), 86399.0 / 86400.0, 1e-6);
    // Cancel leaves it.
    TExpiry copy;
    // Assign takes the state before the cancelled run, which is then compared through the text
    // form.
    copy.Assign(x);
    WhenShown<TfrmDetailExpiry>([](TfrmDetailExpiry* d) {
        Click(d->DOW[3]);
        ClickCancel(d);
    });
    TfrmDetailExpiry dlg3;
    EXPECT_FALSE(dlg3.Execute(x));
    EXPECT_EQ(x.GetText(), copy.GetText());
}

} // namespace
