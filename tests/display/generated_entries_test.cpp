// Generated entries: the playlist forms as a table, a slideshow in an ordinary
// schedule that replaces only what it made (and moves the runner's marks off it), templated
// text in its group order, a damaged COUNT, text pages page by page and from TEXT, and text
// pages expanded into rendered items.
#include <chrono>

#include "display/uGeneratedEntries.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/uConfig.h"
#include "model/uBasicTextPage.h"
#include "platform/rtl/strings.h"
#include "tests/display/entry_helpers.h"

namespace kym {
namespace {

using entrytest::EntryTest;

// Checks entry generation at three levels. Parsing functions are called directly, and their
// results are flattened to text or name lists for comparison. The slideshow and templated text
// actions are fetched with FindEntryAction and called on a window's runner, after which the linked
// chain is read back. Whole schedules are stepped on the fake clock, and the ticks recorded in
// Shown are measured against the entries' seconds. In the last two kinds SetChain comes first,
// because it hands the entries to the window whose runner the action or the steps then work on.
class GeneratedEntryTest : public EntryTest {
protected:
    // Each setting leaves a recognisable trace in the expected rows: 4 is the wipe speed, 6 the
    // fallback seconds, 1000 the fallback alignment, and angle brackets show that a name went
    // through Expand.
    TPlaylistContext Context()
    {
        TPlaylistContext c;
        c.PlaylistFolder = "/lists/";
        c.GraphicsFolder = ".\\Graphics\\";
        // Playlists number the wipes from 1, so 3 picks Fade and 02 picks Wipe Right. With three
        // names, 0 and 9 give no wipe entry.
        c.WipeNames = {"Wipe Left", "Wipe Right", "Fade"};
        c.WipeSpeed = 4;
        // Upper case on purpose: clip.avi in the table must still come out as a video, kind 2.
        c.VideoExtensions = {".AVI", ".MPG"};
        c.DefaultSeconds = 6;
        c.Alignment = 0x1000;
        c.Config = "ALIGN=1";
        // Looks at Files when it is called, not when the context is built, so a test fills Files
        // before it parses.
        c.Exists = [this](const AnsiString& path) { return std::find(Files.begin(), Files.end(), path) != Files.end(); };
        c.Expand = [](const AnsiString& name) { return "<" + name + ">"; };
        return c;
    }

    // Kind, flags, seconds and name of each entry, one a line.
    static AnsiString Describe(const std::vector<std::unique_ptr<TSched>>& entries)
    {
        AnsiString out;
        for (const auto& e : entries)
            out += IntToStr(e->Mode) + " " + IntToHex(e->Flags, 4) + " " + IntToStr(e->Parm) + " " + e->Name + "\n";
        return out;
    }

    // Cuts each name after its last forward slash, so that expectations don't depend on the data
    // root. Names with backslashes only, such as .\tpl.mvq, stay whole.
    static std::vector<AnsiString> Chain(const TSched* head)
    {
        std::vector<AnsiString> names;
        for (const TSched* e = head; e; e = e->Next)
            names.push_back(e->Name.rfind('/') != AnsiString::npos ? e->Name.substr(e->Name.rfind('/') + 1) : e->Name);
        return names;
    }

    // Whole paths the playlist context reports as existing. While it is empty, each tab or
    // fixed-column line is dropped.
    std::vector<AnsiString> Files;
};

// A first line starting with # selects the bar form for the whole text. There, seconds are rounded
// with halves going to the even number (7.6 gives 8, 2.5 gives 2), a line whose seconds are no
// number is dropped, and files are not checked for existence. The tab form instead falls back to
// the default seconds and drops names without a dot or without a file. A wipe becomes an entry of
// its own in front of its picture, with the wipe speed as its seconds.
TEST_F(GeneratedEntryTest, PlaylistFormsAsATable)
{
    Files = {"/lists/a.jpg", "/lists/b.jpg", "/lists/file.jpg"};
    // Counted from 0, the name fills columns 4 to 19, the seconds stand at 22 and the wipe number
    // at 28; the rest of the line is ignored. The same line yields nothing once a tab line has
    // been read.
    const std::string fixed = std::string("SS  ") + "file.jpg        " + "  " + "10" + "    " + "02" + " ;not used";
    const struct {
        const char* Name;
        std::string Text;
        const char* Entries;
    } cases[] = {
        {"bar form, from the graphics folder", "# my list\r\nsun.jpg|7.6|TL\r\n",
         "1 2000 8 .\\Graphics\\sun.jpg\n"},
        {"bar form kinds and alignments",
         "#\nshow.pps|5|D\nclip.avi|0|F\nclip.MPG|3|BR\nfilm.swf|2|x\npic.jpg|0|A\nno bar here\n#skipped|1|A\nsub\\p.jpg|2.5|BL\n",
         "8 0000 5 .\\Graphics\\show.pps\n2 6000 0 .\\Graphics\\clip.avi\n2 5000 3 .\\Graphics\\clip.MPG\n"
         "10 1000 2 .\\Graphics\\film.swf\n1 3000 2 <sub\\p.jpg>\n"},
        {"bar form: seconds not a number", "#\nq.jpg|soon|TR\nr.jpg|4\n", "1 1000 4 .\\Graphics\\r.jpg\n"},
        {"tab form with a wipe", "a.jpg\t10\t3\n", "256 0000 4 Fade\n1 1000 10 /lists/a.jpg\n"},
        {"tab form defaults and skips",
         "a.jpg\tx\t0\nnodot\t5\t1\nmissing.jpg\t5\t1\nb.jpg\t7\t9\n\tnothing\n",
         "1 1000 6 /lists/a.jpg\n1 1000 7 /lists/b.jpg\n"},
        {"fixed columns", fixed + "\n", "256 0000 4 Wipe Right\n1 1000 10 /lists/file.jpg\n"},
        {"fixed columns once tab lines came", "a.jpg\t3\n" + fixed + "\n", "1 1000 3 /lists/a.jpg\n"},
        {"bar form stays bar form", "#\na.jpg\t3\t1\n", ""},
        {"nothing", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(ParsePlaylist(c.Text, Context())), c.Entries) << c.Name;
}

// The fallback 0x7000 is no code's own value, so a result of 0x7000 proves that the code was not
// recognised. Lower case and a leading blank both count as unknown, while D is a known code that
// yields 0.
TEST_F(GeneratedEntryTest, PlaylistAlignmentCodesCompareExactly)
{
    const struct {
        const char* Code;
        int32_t Value;
    } cases[] = {{"D", 0}, {"A", 0x1000}, {"TL", 0x2000}, {"BL", 0x3000}, {"TR", 0x4000},
                 {"BR", 0x5000}, {"F", 0x6000}, {"tl", 0x7000}, {" TL", 0x7000}, {"", 0x7000}};
    for (const auto& c : cases)
        EXPECT_EQ(PlaylistAlignment(c.Code, 0x7000), c.Value) << c.Code;
}

TEST_F(GeneratedEntryTest, AHugePlaylistIsCut)
{
    std::string text = "#\n";
    // Each line would make exactly one entry, so without the limit the result would hold 50 too
    // many.
    for (size_t i = 0; i < kMaxPlaylistEntries + 50; ++i)
        text += "p.jpg|1|A\n";
    EXPECT_EQ(ParsePlaylist(text, Context()).size(), kMaxPlaylistEntries);
}

// The action runs twice on the same chain. The second run has to remove the three entries of the
// first and leave the comments around them alone, even though made and foreign entries sit side by
// side. OwnerEntry is what ties a made entry to its slideshow.
TEST_F(GeneratedEntryTest, ASlideshowInAnOrdinaryScheduleReplacesOnlyWhatItMade)
{
    for (const char* p : {"s1.bmp", "s2.bmp", "s3.bmp"})
        MakePictureFile(p, 8, 8, 0x102030);
    TfrmView& view = View();
    TSched* slideshow = displaytest::Entry(skSlideshowKind, Root + "s*.bmp", 3);
    slideshow->Parm2 = smFile;
    slideshow->Config = "ALIGN=2";
    SetChain(view, {displaytest::Entry(smComment, "before"), slideshow, displaytest::Entry(smComment, "after1"),
                    displaytest::Entry(smComment, "after2")});
    TSchedRunner& runner = *view.FRunner;
    const TEntryAction& action = *FindEntryAction(skSlideshowKind);
    EXPECT_EQ(action(runner, *slideshow), TEntryResult::NextEnd);
    const std::vector<AnsiString> once = {"before", "s*.bmp", "s1.bmp", "s2.bmp", "s3.bmp", "after1", "after2"};
    EXPECT_EQ(Chain(runner.FHead), once);
    EXPECT_EQ(slideshow->Next->Flags, 0x2000);
    EXPECT_EQ(slideshow->Next->Parm, 3);
    EXPECT_EQ(slideshow->Next->OwnerEntry, slideshow);
    EXPECT_EQ(slideshow->Next->Prev, slideshow);

    // Marks on its entries move off them before they go.
    TSched* made = slideshow->Next->Next;
    runner.FCurrent = made;
    runner.FSavedPosition = made;
    // A package whose block starts at a made entry can't be moved to the slideshow like the two
    // marks; it is expected to be dropped.
    auto block = std::make_unique<TPackage>();
    block->Owner = &runner;
    block->BlockStart = made;
    view.FData->FPackages.push_back(std::move(block));
    EXPECT_EQ(action(runner, *slideshow), TEntryResult::NextEnd);
    EXPECT_EQ(Chain(runner.FHead), once) << "made again, not twice";
    EXPECT_EQ(runner.FCurrent, slideshow);
    EXPECT_EQ(runner.FSavedPosition, slideshow);
    EXPECT_TRUE(view.FData->FPackages.empty());
    // Removal and insertion both relink the chain, and Chain follows Next only, so a stale Prev
    // would show up nowhere else.
    for (const TSched* e = runner.FHead; e && e->Next; e = e->Next)
        EXPECT_EQ(e->Next->Prev, e);
}

// The list is in tab form, and its names are looked up in the folder of the list itself. Wipe 1
// puts a wipe entry before a.jpg, while gone.jpg is missing and leaves neither a picture nor a
// wipe behind, so the chain ends after two made entries.
TEST_F(GeneratedEntryTest, ASlideshowOfAPlaylistFileMakesItsEntries)
{
    MakePictureFile("a.jpg", 8, 8, 0x102030);
    ASSERT_TRUE(WriteFileAtomic(Root + "list.txt", "a.jpg\t4\t1\ngone.jpg\t4\t1\n"));
    TfrmView& view = View();
    TSched* slideshow = displaytest::Entry(skSlideshowKind, ".\\list.txt", 9);
    SetChain(view, {slideshow});
    (*FindEntryAction(skSlideshowKind))(*view.FRunner, *slideshow);
    ASSERT_NE(slideshow->Next, nullptr);
    EXPECT_EQ(slideshow->Next->Mode, smWipe);
    ASSERT_NE(slideshow->Next->Next, nullptr);
    EXPECT_EQ(slideshow->Next->Next->Name, Root + "a.jpg");
    EXPECT_EQ(slideshow->Next->Next->Next, nullptr);
}

// Groups are taken from COUNT down to 1. With the mask in group 1 and news.txt in group 2,
// news.txt comes first, followed by the mask's a.txt and news.txt: a file is listed once per
// group, not once overall. Groups above COUNT are ignored, a COUNT of zero or less gives nothing,
// and a missing file is skipped.
TEST_F(GeneratedEntryTest, TemplatedTextPlaysTheLastGroupFirstAndListsAMaskedFileOnce)
{
    ForceDirectories(Root + "t");
    for (const char* f : {"t/a.txt", "t/news.txt", "t/x.doc"})
        ASSERT_TRUE(WriteFileAtomic(Root + f, "text"));
    const AnsiString mask = "ENTRY1=(NAME=.\\t\\*.txt)", single = "ENTRY2=(NAME=.\\t\\news.txt)";
    const struct {
        AnsiString Config;
        std::vector<AnsiString> Files;
    } cases[] = {
        {"COUNT=2 " + mask + " " + single, {"news.txt", "a.txt", "news.txt"}},
        {"COUNT=2 ENTRY1=(NAME=.\\t\\news.txt) ENTRY2=(NAME=.\\t\\*.txt)", {"a.txt", "news.txt"}},
        {"COUNT=1 " + mask + " " + single, {"a.txt", "news.txt"}},
        {"COUNT=0 " + mask, {}},
        {"COUNT=-5 " + mask, {}},
        {"COUNT=2 ENTRY1=(NAME=.\\t\\gone.txt) ENTRY2=(NAME=.\\t\\x.doc)", {"x.doc"}},
    };
    for (const auto& c : cases) {
        std::vector<AnsiString> names;
        for (const AnsiString& f : TemplatedTextFiles(c.Config))
            names.push_back(ExtractFileName(f));
        EXPECT_EQ(names, c.Files) << c.Config;
    }
}

TEST_F(GeneratedEntryTest, ADamagedCountVisitsOnlyTheGroupsPresent)
{
    ASSERT_TRUE(WriteFileAtomic(Root + "a.txt", "text"));
    // The largest 32-bit value, one past it, one far past 64 bits, and the smallest. Counting down
    // through the first would take about two billion steps, hence the time limit below. Whether
    // the one present group is still listed is left open.
    for (const char* count : {"2147483647", "2147483648", "99999999999999999999", "-2147483648"}) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<AnsiString> files =
            TemplatedTextFiles(AnsiString("COUNT=") + count + " ENTRY1=(NAME=.\\a.txt)");
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(ms, 1000) << count;
        EXPECT_LE(files.size(), 1u) << count;
    }
}

TEST_F(GeneratedEntryTest, ATemplatedTextEntryMakesTextPagesBehindItselfEachTimeAnew)
{
    ASSERT_TRUE(WriteFileAtomic(Root + "a.txt", "first"));
    ASSERT_TRUE(WriteFileAtomic(Root + "b.txt", "second"));
    TfrmView& view = View();
    TSched* list = displaytest::Entry(smTemplatedText, ".\\tpl.mvq", 5, 0x4);
    list->Config = "COUNT=1 ENTRY1=(NAME=.\\*.txt) TPLOPTIONS=(RULE=1)";
    SetChain(view, {list, displaytest::Entry(smComment, "after")});
    const TEntryAction& action = *FindEntryAction(smTemplatedText);
    // The second pass must replace the pages of the first; otherwise a.txt and b.txt would appear
    // twice.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(action(*view.FRunner, *list), TEntryResult::Next);
        EXPECT_EQ(Chain(view.FRunner->FHead), (std::vector<AnsiString>{".\\tpl.mvq", "a.txt", "b.txt", "after"}));
    }
    // Taken only after both passes, because the second one makes new pages. They inherit flags and
    // seconds from the list entry, its name becomes their TEMPLATE, and of its settings only
    // TPLOPTIONS is carried over, not COUNT or ENTRY1.
    const TSched* page = list->Next;
    EXPECT_EQ(page->Mode, skTextPageKind);
    EXPECT_EQ(page->Flags, 0x4);
    EXPECT_EQ(page->Parm, 5);
    EXPECT_EQ(page->Config, "TEMPLATE=.\\tpl.mvq TPLOPTIONS=(RULE=1)");
}

// The byte F1 is dropped wherever it stands, and a < only when a carriage return follows directly.
// The expected text is trimmed as well, so a row may be written with its line break still in
// place.
TEST_F(GeneratedEntryTest, StripTemplateTextAsATable)
{
    const struct {
        AnsiString In, Out;
    } cases[] = {
        {"  plain  ", "plain"},
        {"a\xF1" "b", "ab"},
        {"line<\r\nnext", "line\r\nnext"},
        {"keep < this", "keep < this"},
        {"<\r", "\r"},
        {"\xF1\xF1", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripTemplateText(c.In), Trim(c.Out)) << c.In;
}

TEST_F(GeneratedEntryTest, ALongTextShowsPageAfterPageEachForItsTime)
{
    AnsiString text;
    for (int i = 0; i < 40; ++i)
        text += "Word" + IntToStr(i) + " ";
    ASSERT_TRUE(WriteFileAtomic(Root + "long.txt", text));
    // A template page of the window's size, so that every screen page goes through the page change.
    TTextPage templ;
    templ.Width = 160;
    templ.Height = 120;
    entrytest::WritePageFile(Root + "tpl.mvq", templ);
    TfrmView& view = View(160, 120);
    TSched* page = displaytest::Entry(skTextPageKind, Root + "long.txt", 5);
    page->Config = "TEMPLATE=" + Root + "tpl.mvq";
    MakePictureFile("after.bmp", 8, 8, 0x00FF00);
    SetChain(view, {page, displaytest::Entry(smFile, Root + "after.bmp", 5)});
    // The limit is fake time: 300000 ms leaves room for 60 pages of 5 seconds. On failure the
    // number of shown pages and the first status text are printed.
    ASSERT_TRUE(StepUntil(view, [&] { return !Shown.empty() && Shown.back().File == Root + "after.bmp"; }, 300000, 50))
        << Shown.size() << " " << (Status.empty() ? AnsiString() : Status[0]);
    // The last record is after.bmp, so four records mean at least three before it.
    ASSERT_GE(Shown.size(), 4u) << "more than one screen page";
    EXPECT_LT(Shown.size(), 30u);
    for (size_t i = 1; i < Shown.size(); ++i) {
        // Each gap is the entry's 5 seconds plus up to 300 ms for the 50 ms steps and the page
        // change. A page that was skipped or stood twice as long would fall outside.
        EXPECT_GE(Shown[i].Tick - Shown[i - 1].Tick, 5000u) << i;
        EXPECT_LT(Shown[i].Tick - Shown[i - 1].Tick, 5300u) << i;
    }
}

// The file none.txt is never written; TEXT supplies the words. Nothing may be recorded before the
// page's 7 seconds are over, so the first record falls between 7000 and 7300 ms.
TEST_F(GeneratedEntryTest, APageDrawnFromTextStandsForItsTime)
{
    TfrmView& view = View(160, 120);
    TSched* page = displaytest::Entry(skTextPageKind, Root + "none.txt", 7);
    page->Config = "TEXT=\"Hello there\"";
    MakePictureFile("after.bmp", 8, 8, 0x00FF00);
    SetChain(view, {page, displaytest::Entry(smFile, Root + "after.bmp", 5)});
    const uint64_t start = GetTickCount64();
    ASSERT_TRUE(StepUntil(view, [&] { return !Shown.empty(); }, 20000, 50));
    EXPECT_GE(Shown[0].Tick - start, 7000u);
    EXPECT_LT(Shown[0].Tick - start, 7300u);
}

// The entry asks for 9 seconds, but a file that can't be read must not hold the schedule that
// long: the first record has to come within one second.
TEST_F(GeneratedEntryTest, AnUnreadableTextFileIsShownAsItsErrorAndTheRunnerGoesOn)
{
    TfrmView& view = View(160, 120);
    TSched* page = displaytest::Entry(skTextPageKind, Root + "gone.txt", 9);
    MakePictureFile("after.bmp", 8, 8, 0x00FF00);
    SetChain(view, {page, displaytest::Entry(smFile, Root + "after.bmp", 5)});
    const uint64_t start = GetTickCount64();
    ASSERT_TRUE(StepUntil(view, [&] { return !Shown.empty(); }, 5000, 10));
    EXPECT_LT(Shown[0].Tick - start, 1000u) << "a page not shown waits a quarter of a second";
}

// A form feed starts a new screen page, so two of them give three items, each named by its page's
// text. ExpandTemplate is called directly and twice, and the second call must replace the items of
// the first.
TEST_F(GeneratedEntryTest, ATextPageExpandsIntoOneRenderedItemPerScreenPage)
{
    ASSERT_TRUE(WriteFileAtomic(Root + "story.txt", "First page\fSecond page\fThird page"));
    TfrmView& view = View();
    TSched* page = displaytest::Entry(skTextPageKind, Root + "story.txt", 4, tpExpand);
    page->Parm2 = 3;
    page->Config = "TEMPLATE=crawl.mvq TPLOPTIONS=(A=1)";
    SetChain(view, {page, displaytest::Entry(smComment, "after")});
    for (int pass = 0; pass < 2; ++pass) {
        ExpandTemplate(*view.FRunner, *page, page->Name, page->Config);
        EXPECT_EQ(Chain(view.FRunner->FHead),
                  (std::vector<AnsiString>{"story.txt", "First page", "Second page", "Third page", "after"}));
    }
    const TSched* item = page->Next;
    EXPECT_EQ(item->Mode, skRenderedTextKind);
    EXPECT_EQ(item->Parm, 4);
    EXPECT_EQ(item->Parm2, 3);
    EXPECT_EQ(item->OwnerEntry, page);
    // FILE is inserted between TEMPLATE and TPLOPTIONS, and its path goes through QuoteValue so
    // that it reads back as one value.
    EXPECT_EQ(item->Config, "TEMPLATE=crawl.mvq FILE=" + QuoteValue(Root + "story.txt") + " TPLOPTIONS=(A=1)");
}

} // namespace
} // namespace kym
