// Inserting fields, components, hot spots and bullets.
#include "editor/uEditDialogs.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using namespace edittest;

// The dialog entries as a test sets them, restored afterwards.
struct THooksKept {
    // Kept copies the whole hook table when the object is made, so a test declares it before
    // replacing an entry. The destructor puts the copy back even when an ASSERT leaves the test
    // early.
    TEditDialogHooks Kept = EditDialogHooks();
    ~THooksKept() { EditDialogHooks() = Kept; }
};

// Counts from zero. A null line, or an n past the last phrase, gives null: with two phrases, n = 1
// is the second and n = 2 walks off the end. Callers check the result before using it.
TTextPhrase* NthPhrase(TTextLine* line, int n)
{
    TTextPhrase* p = line ? line->FirstPhrase : nullptr;
    while (p && n-- > 0)
        p = p->Next;
    return p;
}

TEST(EditInsertTest, DateFieldBeforeTheCaretIsEditedAfterItANewOneComes)
{
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    // The lambda below holds answer and offered by reference. Changing answer later changes the
    // next reply, and offered keeps the text the box was opened with.
    AnsiString answer = "yyyy/mm/dd";
    AnsiString offered;
    w.InputText = [&](const AnsiString& caption, const AnsiString&, AnsiString& value) {
        EXPECT_EQ(caption, "Enter Date Format");
        offered = value;
        value = answer;
        return true;
    };
    w.SetInsertPoint(TPoint{10, 10});
    // The typed letter becomes phrase 0, which is why the date field is looked up as phrase 1.
    w.FormKeyPress('A');
    w.InsertDateTime(skDate);
    TTextLine* line = w.Page()->FirstLine;
    TTextPhrase* field = NthPhrase(line, 1);
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->Flags & pfSpecial);
    EXPECT_EQ(field->SpecialKind(), skDate);
    EXPECT_EQ(field->Text, "yyyy/mm/dd");
    // The caret stands right before the field: its format is edited.
    w.CaretLeft(false);
    // Stops here if the caret is not on the field, because the next InsertDateTime would then add
    // a field instead of editing this one.
    ASSERT_EQ(w.Caret().Phrase, field);
    answer = "d mmm";
    w.InsertDateTime(skDate);
    // The box opens with the field's present format. The new one goes into the same phrase object,
    // so the pointer stays good and the count stays at two: the letter and the field.
    EXPECT_EQ(offered, "yyyy/mm/dd");
    EXPECT_EQ(field->Text, "d mmm");
    EXPECT_EQ(line->PhraseCount(), 2);
    // After it: a second field.
    w.CaretEnd();
    w.InsertDateTime(skDate);
    // Counts by flag rather than by PhraseCount, so plain text phrases on the line do not disturb
    // the result.
    int fields = 0;
    for (TTextPhrase* p = line->FirstPhrase; p; p = p->Next)
        fields += (p->Flags & pfSpecial) ? 1 : 0;
    EXPECT_EQ(fields, 2);
}

TEST(EditInsertTest, TimeFormatsNeverShowSeconds)
{
    // The separator in front of the seconds goes with them, while what follows stays: "h:nn:ss
    // ampm" keeps its " ampm". A format of nothing but seconds becomes empty.
    EXPECT_EQ(StripSeconds("hh:nn:ss"), "hh:nn");
    EXPECT_EQ(StripSeconds("h:nn:ss ampm"), "h:nn ampm");
    EXPECT_EQ(StripSeconds("ss"), "");
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    w.InputText = [](const AnsiString&, const AnsiString&, AnsiString& value) {
        value = "hh:nn:ss";
        return true;
    };
    w.InsertDateTime(skTime);
    TTextPhrase* field = NthPhrase(w.Page()->FirstLine, 0);
    // Steps over plain phrases in front of the field. Running off the end leaves null, which the
    // ASSERT below catches.
    while (field && !(field->Flags & pfSpecial))
        field = field->Next;
    ASSERT_TRUE(field);
    EXPECT_EQ(field->Text, "hh:nn");
    // A cancelled box inserts nothing.
    const int lines = w.Page()->LineCount();
    w.InputText = [](const AnsiString&, const AnsiString&, AnsiString&) { return false; };
    // Both counts are taken after the successful insertion, so they show that the cancelled one
    // adds neither a line nor an undo step.
    const size_t depth = w.UndoDepth();
    w.InsertDateTime(skTime);
    EXPECT_EQ(w.Page()->LineCount(), lines);
    EXPECT_EQ(w.UndoDepth(), depth);
}

TEST(EditInsertTest, ComponentsAreCentredSquaresOnTheirPage)
{
    THooksKept kept;
    // The gauge dialog answers in two ways: the text goes back through the reference and ends up
    // inside GAUGE=(...), and the returned number ends up in Param1.
    EditDialogHooks().Gauge = [](QWidget*, int32_t, AnsiString& text) {
        text = "FACE=1";
        return 5;
    };
    EditDialogHooks().AnalogClock = [](QWidget*, int32_t) { return 7; };
    struct Case {
        const char* name;
        // Held as a function so that the same command can run twice per case: first on an empty
        // page, then with its own item current.
        std::function<void(TfrmEditWindow&)> insert;
        int32_t kind;
        const char* text;
    } cases[] = {{"gauge", [](TfrmEditWindow& w) { w.InsertGauge(); }, skWeather, "<GAUGE>"},
                 {"clock", [](TfrmEditWindow& w) { w.InsertClock(); }, skAnalogClock, "<CLOCK>"},
                 {"video", [](TfrmEditWindow& w) { w.InsertVideoWindow(); }, skVideoWindow, "<VIDEO-WINDOW>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window per case, so that the line count and undo depth start from zero.
        TEditFixture f(SmallPage(320, 240));
        TfrmEditWindow& w = *f.Window;
        c.insert(w);
        ASSERT_EQ(w.Page()->LineCount(), 1);
        TTextLine* item = w.Page()->FirstLine;
        EXPECT_TRUE(item->IsSpecial(c.kind));
        EXPECT_EQ(item->Text, c.text);
        // The side of the square is the page height, 240. The rest of the width is split evenly:
        // (320 - 240) / 2 = 40 on the left, and 40 + 240 = 280 is the right edge.
        EXPECT_EQ(item->Rect.Left, 40);
        EXPECT_EQ(item->Rect.Top, 0);
        EXPECT_EQ(item->Rect.Right, 280);
        EXPECT_EQ(item->Rect.Bottom, 240);
        EXPECT_EQ(w.UndoDepth(), 1u);
        // The same command on the current component edits it in place.
        w.SetCurrentItem(item);
        c.insert(w);
        EXPECT_EQ(w.Page()->LineCount(), 1);
    }
    TEditFixture g(SmallPage(320, 240));
    g.Window->InsertGauge();
    EXPECT_EQ(g.Window->Page()->FirstLine->Options, "GAUGE=(FACE=1)");
    EXPECT_EQ(g.Window->Page()->FirstLine->Param1, 5);
    // With text being typed: the text is one step, the clock the next.
    TEditFixture t(SmallPage(320, 240));
    t.Window->SetInsertPoint(TPoint{5, 5});
    t.Window->FormKeyPress('a');
    t.Window->InsertClock();
    EXPECT_EQ(t.Window->UndoDepth(), 2u);
    EXPECT_EQ(t.Window->Page()->LineCount(), 2);
    t.Window->Undo();
    // One Undo takes back the clock alone and the typed letter stays. An empty page must stop the
    // test here, since the next line follows FirstLine.
    ASSERT_EQ(t.Window->Page()->LineCount(), 1);
    EXPECT_EQ(t.Window->Page()->FirstLine->FirstPhrase->Text, "a");
}

TEST(EditInsertTest, HotSpotCancelledLeavesNothingAndCloneOffsetsByTheGrid)
{
    THooksKept kept;
    bool accept = false;
    // Reads accept when it is called, so one hook serves both the cancelled and the accepted
    // insertion.
    EditDialogHooks().HotSpot = [&](QWidget*, TTextPage&, TTextLine&) { return accept; };
    auto page = SmallPage();
    // The grid is set before the page is moved into the fixture; after the move the local pointer
    // must not be used.
    page->GridX = 8;
    page->GridY = 8;
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    // Comparing the page's bytes also catches a change that the line count and undo depth would
    // not show.
    const std::string original = PageBytes(*w.Page());
    w.InsertHotSpot();
    EXPECT_EQ(w.Page()->LineCount(), 0);
    EXPECT_EQ(w.UndoDepth(), 0u);
    EXPECT_EQ(w.CurrentItem(), nullptr);
    EXPECT_EQ(PageBytes(*w.Page()), original);
    accept = true;
    w.InsertHotSpot();
    ASSERT_EQ(w.Page()->LineCount(), 1);
    TTextLine* spot = w.Page()->FirstLine;
    EXPECT_TRUE(spot->IsSpecial(skHotSpot));
    EXPECT_EQ(spot->Rect.Right - spot->Rect.Left, 144);   // 150 snapped to the grid of 8
    w.SetCurrentItem(spot);
    w.CloneHotSpot();
    ASSERT_EQ(w.Page()->LineCount(), 2);
    TTextLine* copy = spot->Next;
    // 16 pixels are two steps of the grid of 8, to the right and down alike.
    EXPECT_EQ(copy->Rect.Left - spot->Rect.Left, 16);
    EXPECT_EQ(copy->Rect.Top - spot->Rect.Top, 16);
    EXPECT_EQ(copy->PhraseCount(), spot->PhraseCount());
    // The copy is linked right after the original and takes over as the current item.
    EXPECT_EQ(w.CurrentItem(), copy);
}

TEST(EditInsertTest, TextTypedAfterABulletKeepsTheFontBeforeIt)
{
    TScratchEnvironment env;
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    w.SetInsertPoint(TPoint{10, 10});
    w.FormKeyPress('a');
    w.InsertBulletText("Wingdings", "l");
    w.FormKeyPress('b');
    w.TidyCurrentItem();
    TTextLine* line = w.Page()->FirstLine;
    ASSERT_TRUE(line);
    AnsiString text;
    std::vector<AnsiString> fonts;
    // Text and fonts are gathered in the same order, so the three font entries can be matched to
    // the letters of "alb".
    for (TTextPhrase* p = line->FirstPhrase; p; p = p->Next) {
        text += p->Text;
        fonts.push_back(p->Font.GetName());
    }
    EXPECT_EQ(text, "alb");
    ASSERT_EQ(fonts.size(), 3u);
    EXPECT_EQ(fonts[0], "Liberation Sans");
    EXPECT_EQ(fonts[1], "Wingdings");
    // The second typed letter goes back to the font in use before the bullet instead of carrying
    // on in Wingdings.
    EXPECT_EQ(fonts[2], "Liberation Sans");
}

TEST(EditInsertTest, AFontChosenWithNothingCurrentBecomesTheDefaultForNewText)
{
    TScratchEnvironment env;
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    // The picker answers through its two references, and returning true accepts the choice.
    w.PickFont = [](TFont& font, TColor& colour) {
        font.SetName("Liberation Serif");
        font.SetSize(30);
        colour = 0x00FF00;
        return true;
    };
    // No line exists yet, so the choice has no item to go to and lands in the page's
    // DefaultPhrase, from which the letter typed later takes its font.
    w.ChooseFont();
    EXPECT_EQ(w.Page()->DefaultPhrase->Font.GetName(), "Liberation Serif");
    EXPECT_EQ(w.Page()->DefaultPhrase->Color, TColor(0x00FF00));
    w.SetInsertPoint(TPoint{10, 10});
    w.FormKeyPress('x');
    EXPECT_EQ(w.Page()->FirstLine->FirstPhrase->Font.GetName(), "Liberation Serif");
}

} // namespace
} // namespace kym
