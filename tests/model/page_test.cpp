// The page document: construction, class references, copies, edits, special content, the
// font record, and the phrase's text and registry forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "model/uAsciiImport.h"
#include "model/uBasicTextPage.h"
#include "model/uEffects.h"
#include "model/uPhraseText.h"
#include "pagetest_helpers.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/registry.h"

namespace kym {
namespace {

using pagetest::PageEnvironment;
using pagetest::SavedBytes;

// Adds nothing to the environment. It gives the page tests a suite name of their own.
class PageTest : public PageEnvironment {};

TTextPhrase* AddTextPhrase(TTextPage& page, TTextLine& line, const AnsiString& text)
{
    // The phrase starts with the page's default style, so a test that counts on certain flags or
    // fonts has to set them after this call.
    TTextPhrase* phrase = page.AddPhrase(line);
    phrase->Text = text;
    return phrase;
}

// A line using every part of the model that a page file carries.
TTextLine* AddRichLine(TTextPage& page)
{
    // Values differ from field to field where possible, so a copy that mixes up two fields or
    // leaves one out shows in the comparisons. Tests check several of these numbers literally, so
    // a change here has to be carried into them.
    TTextLine* line = page.AddLine();
    line->Flags = lfBox | lfBorder | lfOwnFont;
    line->Rect = TRect{10, 20, 300, 90};
    line->Rect2 = TRect{1, 2, 3, 4};
    line->TextRect = TRect{12, 22, 298, 88};
    line->Param1 = 5;
    line->Param2 = 7;
    line->Reserved1 = 11;
    line->Reserved2 = 13;
    line->Layer = 3;
    line->ShadowColor = clNone;
    line->Angle = 45;
    line->Text = "caption";
    line->Options = "volume=50";
    line->Options2 = "X=1";
    line->Font.Set("Verdana", -10, fsItalic, 2);
    line->Effect.Active = 1;
    line->Effect.SetName("Blur");
    line->Effect.Param1 = 4;
    line->Effect.Settings = "R=2";
    // Enabling the animation is enough. The line flag lfAnimated is left unset on purpose of the
    // clone test, which expects to find it after saving and loading.
    line->EntryAnimation->Flags = afEnabled | afBounded;
    line->EntryAnimation->SetName("Travel");
    line->EntryAnimation->StartTime = 1;
    line->EntryAnimation->EndTime = 4;
    line->EntryAnimation->StartSize = 50;
    line->EntryAnimation->EndSize = 100;
    line->EntryAnimation->Bounds = TRect{0, 0, 100, 50};
    line->EntryAnimation->Options = "PATH=(COUNT=1 P1=(LINE 10 20))";
    line->EntryAnimation->Reserved[3] = 9;
    line->LoopAnimation->Flags = afEnabled;
    line->LoopAnimation->SetName("Spell");
    line->LoopAnimation->EndTime = 9;
    // The first entry becomes the head of the list and the others are appended to it. Three
    // entries let the tests notice a wrong order or a chain that is cut short.
    for (int i = 0; i < 3; ++i) {
        auto* entry = new TGroupEntry();
        entry->Id = 100 + i;
        entry->Name = ".\\Pages\\g" + IntToStr(i) + ".mvq";
        entry->Expiry.Flags = efDateRange;
        entry->Expiry.FromDate = 45000 + i;
        entry->Expiry.ToDate = 45010 + i;
        (line->GroupEntries ? line->GroupEntries->Append(entry) : void(line->GroupEntries = entry));
    }
    AddTextPhrase(page, *line, "Hello ");
    TTextPhrase* second = AddTextPhrase(page, *line, "world");
    second->Color = 0x0000FF;
    second->Options = "WEATHER=(UNIT=1)";
    second->Effect.Active = 1;
    second->Effect.SetName("3D Text");
    second->Effect.Settings = "D=3";
    // Special is set without pfSpecial, so the phrase keeps its text "world" while the numbers
    // still have to survive a save.
    second->Special = 3;
    second->Parm = 0x21;
    second->Language = 9;
    return line;
}

TEST_F(PageTest, NewPageHasTheDisplaySizeAndTheDefaultStyles)
{
    TTextPage page;
    EXPECT_EQ(page.FirstLine, nullptr);
    EXPECT_EQ(page.Width, 640);
    EXPECT_EQ(page.Height, 480);
    EXPECT_EQ(page.PixelsPerInch, 96);
    EXPECT_EQ(page.SizeFlags, 0);
    EXPECT_EQ(page.EditLayer, 1);
    EXPECT_EQ(page.BackLayer, 0);
    EXPECT_EQ(page.GridX, 1);
    EXPECT_EQ(page.GridY, 1);
    EXPECT_EQ(page.ScaleX, 1.0);
    EXPECT_EQ(page.Flags, 0);
    EXPECT_TRUE(page.Created);
    EXPECT_TRUE(page.KeepAspect);
    EXPECT_FALSE(page.Loaded);

    // The page's own default phrase is large, bold and white. The plain phrase built at the end of
    // this test has 12 pixels and colour 0, so the values here are set by the page and not by the
    // phrase class.
    const TTextPhrase& phrase = *page.DefaultPhrase;
    EXPECT_EQ(phrase.Font.GetName(), "Arial");
    EXPECT_EQ(phrase.Font.Height, 24);
    EXPECT_EQ(phrase.Font.Style, fsBold);
    EXPECT_EQ(phrase.Font.Pitch, 0);
    EXPECT_EQ(phrase.Color, clWhite);

    const TTextLine& line = *page.DefaultLine;
    EXPECT_EQ(line.Font.GetName(), "Arial");
    EXPECT_EQ(line.Font.Height, 12);
    EXPECT_EQ(line.Font.Style, 0);
    EXPECT_EQ(line.Flags, 0);
    EXPECT_EQ(line.FillColor, 0u);
    EXPECT_EQ(line.Rect, TRect{});
    ASSERT_TRUE(line.EntryAnimation && line.ExitAnimation && line.LoopAnimation);
    EXPECT_EQ(line.EntryAnimation->Flags, 0);

    TTextPhrase plain;
    EXPECT_EQ(plain.Font.GetName(), "Arial");
    EXPECT_EQ(plain.Font.Height, 12);
    EXPECT_EQ(plain.Color, 0u);
}

TEST_F(PageTest, AddedLinesAndPhrasesTakeTheDefaultStyles)
{
    TTextPage page;
    // lfBox in the default line selects the box mask but is not handed on itself, and lfHidden is
    // dropped as well.
    page.DefaultLine->Flags = lfBox | lfBorder | lfFilled | 0x600 | lfHidden;
    page.DefaultLine->BorderStyle = 3;
    page.DefaultLine->FillColor = 0x123456;
    page.DefaultLine->Layer = 4;
    page.DefaultLine->Param1 = 77; // not part of the style
    TTextLine* line = page.AddLine();
    EXPECT_EQ(line->Flags, lfBorder | lfFilled | 0x600); // the box mask 0x8E0C
    EXPECT_EQ(line->BorderStyle, 3);
    EXPECT_EQ(line->FillColor, 0x123456u);
    EXPECT_EQ(line->Layer, 4);
    EXPECT_EQ(line->Param1, 0);

    // Without lfBox the narrower text mask applies. The two masks differ by 0x604, which is the
    // 0x600 bits and the border, so those are lost and the border style stays 0 although the
    // default still says 3.
    page.DefaultLine->Flags = lfBorder | lfFilled | 0x600;
    TTextLine* textLine = page.AddLine();
    EXPECT_EQ(textLine->Flags, lfFilled); // the text mask 0x8808
    EXPECT_EQ(textLine->BorderStyle, 0);
    EXPECT_EQ(page.LineCount(), 2);
    EXPECT_EQ(page.FirstLine->Next, textLine);

    // Shadow and blink are style and are taken over. Special and hidden describe one phrase's
    // content, so neither the bits nor the Special number may reach a new phrase.
    page.DefaultPhrase->Flags = pfShadow | pfSpecial | pfBlink | pfHidden;
    page.DefaultPhrase->ShadowDepth = 3;
    page.DefaultPhrase->Special = 1;
    TTextPhrase* phrase = page.AddPhrase(*line);
    EXPECT_EQ(phrase->Flags, pfShadow | pfBlink);
    EXPECT_EQ(phrase->ShadowDepth, 3);
    EXPECT_EQ(phrase->Special, 0);
    EXPECT_EQ(phrase->Font.Height, 24);
}

// A program's own classes, installed through the class-reference variables.
class TMyPage : public TTextPage {
    // Returns the derived class, so that code which holds just a TTextBase pointer can make
    // another object of the same type.
    std::unique_ptr<TTextBase> NewInstance() const override { return std::make_unique<TMyPage>(); }
};
class TMyLine : public TTextLine {
    std::unique_ptr<TTextBase> NewInstance() const override { return std::make_unique<TMyLine>(); }
};
class TMyPhrase : public TTextPhrase {
    std::unique_ptr<TTextBase> NewInstance() const override { return std::make_unique<TMyPhrase>(); }
};

TEST_F(PageTest, ClassReferencesDecideWhatIsMade)
{
    // The class references are global, so the old values are kept here and put back at the end.
    // Otherwise the tests that run afterwards would build these classes too.
    const TTextPageClass keptPage = PageClass;
    const TTextLineClass keptLine = LineClass;
    const TTextPhraseClass keptPhrase = PhraseClass;
    PageClass = &ClassFactory<TMyPage, TTextPage>;
    LineClass = &ClassFactory<TMyLine, TTextLine>;
    PhraseClass = &ClassFactory<TMyPhrase, TTextPhrase>;
    {
        // The page is made after the references are set, because its default line is already
        // created through LineClass. The inner block destroys page and clone before the old
        // references return.
        TTextPage page;
        EXPECT_NE(dynamic_cast<TMyLine*>(page.DefaultLine.get()), nullptr);
        TTextLine* line = page.AddLine();
        EXPECT_NE(dynamic_cast<TMyLine*>(line), nullptr);
        EXPECT_NE(dynamic_cast<TMyPhrase*>(page.AddPhrase(*line)), nullptr);
        // No class reference was replaced for animations, so these must still have the stock type.
        EXPECT_EQ(typeid(*line->EntryAnimation), typeid(TTextAnimation));
        std::unique_ptr<TTextPage> clone = ClonePage(page);
        EXPECT_NE(dynamic_cast<TMyPage*>(clone.get()), nullptr);
        EXPECT_NE(dynamic_cast<TMyLine*>(clone->FirstLine), nullptr);
        EXPECT_NE(dynamic_cast<TMyPhrase*>(clone->FirstLine->FirstPhrase), nullptr);
        EXPECT_NE(dynamic_cast<TMyPhrase*>(line->FirstPhrase->Clone().get()), nullptr);
    }
    PageClass = keptPage;
    LineClass = keptLine;
    PhraseClass = keptPhrase;
}

TEST_F(PageTest, PhraseAssignCopiesStyleAndTextOnly)
{
    TTextPhrase date;
    date.Flags = pfSpecial | pfOutline | pfHidden;
    date.Special = skDate;
    date.Field = 4;
    date.Parm = 5;
    date.Language = 6;
    date.Options = "A=1";
    date.Effect.Active = 1;
    date.Text = "Date";
    date.Color = 0xFF;
    date.Font.Set("Tahoma", 30, fsItalic);

    TTextPhrase copy;
    // Of the three flags only the outline is style. A copied date phrase must turn into ordinary
    // text that reads "Date", without the kind, field, parameter or options that would make it
    // update itself.
    copy.Assign(date);
    EXPECT_EQ(copy.Text, "Date");
    EXPECT_EQ(copy.Color, 0xFFu);
    EXPECT_EQ(copy.Font, date.Font);
    EXPECT_EQ(copy.Flags, pfOutline);
    EXPECT_EQ(copy.Special, 0);
    EXPECT_EQ(copy.Field, 0);
    EXPECT_EQ(copy.Parm, 0);
    EXPECT_EQ(copy.Language, 0);
    EXPECT_EQ(copy.Options, "");
    EXPECT_EQ(copy.Effect.Active, 0);

    TTextLine line;
    // EXPECT_THROW would check the type alone. The try block is written out to compare the
    // message, which names both classes.
    try {
        copy.Assign(line);
        FAIL() << "assigning a line to a phrase must raise";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign TTextLine to TTextPhrase");
    }
    // The refused assignment must leave the phrase as it was.
    EXPECT_EQ(copy.Text, "Date");
    TTextPage page;
    EXPECT_THROW(page.Assign(line), EConvertError);
}

TEST_F(PageTest, LineAssignCopiesPhrasesGroupEntriesAndAnimations)
{
    TTextPage page;
    TTextLine* source = AddRichLine(page);
    // The path object is made from the Options text on request. It has to exist in the source
    // here, or the comparison of the two paths below would have nothing to work on.
    source->EntryAnimation->EnsurePath();
    ASSERT_NE(source->EntryAnimation->Path, nullptr);
    source->Picture = std::make_unique<TPagePicture>();
    TBitmap bitmap(4, 3);
    source->Picture->SetGraphic(&bitmap);
    // Taken after the path and the picture are in place, so a later difference can come only from
    // Assign.
    const std::string before = SavedBytes(page);

    TTextLine copy;
    // The target starts with a caption and a phrase of its own. Two phrases afterwards, and not
    // three, show that the old content is replaced and not added to.
    copy.Text = "old";
    copy.AddPhrase(new TTextPhrase());
    copy.Assign(*source);
    EXPECT_EQ(copy.GetText(), "Hello world");
    EXPECT_EQ(copy.PhraseCount(), 2);
    EXPECT_EQ(copy.FirstPhrase->Next->Color, 0x0000FFu);
    EXPECT_NE(copy.FirstPhrase, source->FirstPhrase);
    EXPECT_EQ(copy.Text, "caption");
    EXPECT_EQ(copy.Font, source->Font);
    EXPECT_EQ(copy.Effect.Settings, "R=2");
    EXPECT_EQ(copy.Effect.GetName(), "Blur");
    EXPECT_EQ(copy.Layer, 3);
    EXPECT_EQ(copy.EntryAnimation->GetName(), "Travel");
    EXPECT_EQ(copy.EntryAnimation->Options, source->EntryAnimation->Options);
    EXPECT_EQ(copy.EntryAnimation->Reserved[3], 9);
    ASSERT_NE(copy.EntryAnimation->Path, nullptr);
    // A different object with the same text: the copy needs its own path, so that changing or
    // freeing one line leaves the other intact.
    EXPECT_NE(copy.EntryAnimation->Path.get(), source->EntryAnimation->Path.get());
    EXPECT_EQ(copy.EntryAnimation->Path->GetText(), source->EntryAnimation->Path->GetText());
    EXPECT_EQ(copy.LoopAnimation->EndTime, 9);
    ASSERT_NE(copy.Picture, nullptr);
    EXPECT_EQ(copy.Picture->Width(), 4);
    // Not part of what Assign copies: the rectangle and the special settings.
    EXPECT_EQ(copy.Rect, TRect{});
    EXPECT_EQ(copy.Param1, 0);

    int entries = 0;
    // The loop runs while either list has entries and asserts that both do. Lists of different
    // length therefore fail, and the assertion leaves the test before a null pointer is advanced.
    for (TGroupEntry *a = copy.GroupEntries, *b = source->GroupEntries; a || b; a = a->Next, b = b->Next) {
        ASSERT_TRUE(a && b);
        EXPECT_NE(a, b);
        EXPECT_EQ(a->Id, b->Id);
        EXPECT_EQ(a->Name, b->Name);
        EXPECT_EQ(a->Expiry.ToDate, b->Expiry.ToDate);
        ++entries;
    }
    EXPECT_EQ(entries, 3);
    EXPECT_EQ(SavedBytes(page), before) << "the source is untouched";
}

TEST_F(PageTest, AnimationAssignGoesThroughTheStoredRecord)
{
    TTextAnimation source;
    source.RecordSize = 5;
    source.Flags = afEnabled;
    source.Kind = akExit;
    source.SetName("Wipe");
    source.StartTime = 2;
    source.EndTime = 3;
    source.Bounds = TRect{1, 2, 3, 4};
    source.Options = "PATH=(COUNT=1 P1=(LINE 5 5))";
    source.Reserved[15] = 1;
    source.EnsurePath();

    TTextAnimation target;
    // The target has no animator when Assign is called, so the copy must not depend on one being
    // there.
    target.Animator.reset();
    target.Assign(source);
    EXPECT_EQ(target.RecordSize, 0) << "the record size is not read back";
    EXPECT_EQ(target.Flags, afEnabled);
    EXPECT_EQ(target.Kind, akExit);
    EXPECT_EQ(target.GetName(), "Wipe");
    EXPECT_EQ(target.EndTime, 3);
    EXPECT_EQ(target.Bounds, source.Bounds);
    EXPECT_EQ(target.Options, source.Options);
    EXPECT_EQ(target.Reserved[15], 1);
    ASSERT_NE(target.Path, nullptr);
    EXPECT_EQ(target.Path->GetText(), source.Path->GetText());

    std::unique_ptr<TTextBase> clone = source.Clone();
    // Clone returns the base type. Applied to the dereferenced pointer, typeid gives the real
    // class of the object.
    EXPECT_EQ(typeid(*clone), typeid(TTextAnimation));

    TTextAnimation withoutPath;
    // The target still holds a path and options from the first copy. A source without them has to
    // clear both, and not leave the old ones standing.
    target.Assign(withoutPath);
    EXPECT_EQ(target.Path, nullptr);
    EXPECT_EQ(target.Options, "");
}

TEST_F(PageTest, ClonePageCopiesEverythingThePageFileHolds)
{
    TTextPage page;
    page.Comment = "a comment";
    page.NextPage = ".\\Pages\\next.mvq";
    page.Sound = ".\\Sounds\\s.wav";
    page.CustomColors = "ColorA=FFFFFF";
    page.Flags = pgProtected | pgHideOtherLayers;
    page.Width = 320;
    page.SizeFlags = 1;
    page.EditLayer = 4;
    page.BackLayer = 2;
    page.PageNumber = 17;
    page.AsciiImport = std::make_unique<TAsciiImport>();
    // The import settings hang on the page as a separate object, so the clone must build one of
    // its own before its fields can be compared.
    page.AsciiImport->Flags = aiAutoRefresh | aiJoinLines;
    page.AsciiImport->SourceFile = ".\\news.txt";
    page.AsciiImport->FileAge = 12345;
    page.DefaultPhrase->Color = 0x00FF00;
    page.DefaultLine->BkMode = 2;
    for (int i = 0; i < 5; ++i)
        AddRichLine(page);
    TTextLine* last = page.AddLine();
    last->Flags = lfPicture;
    // The part after the tab is not the file name, as the file list test shows, but it has to
    // survive the copy with the rest of the text.
    last->Text = "pic.gif\t2";

    std::unique_ptr<TTextPage> clone = ClonePage(page);
    EXPECT_TRUE(clone->Loaded);
    EXPECT_FALSE(clone->Loading);
    EXPECT_EQ(clone->PageNumber, 17);
    EXPECT_EQ(clone->LineCount(), 6);
    EXPECT_EQ(clone->Comment, "a comment");
    EXPECT_EQ(clone->Flags, pgProtected) << "only the protection bit is stored";
    EXPECT_EQ(clone->AsciiImport->FileAge, 12345);
    EXPECT_EQ(clone->DefaultPhrase->Color, 0x00FF00u);
    TTextLine* line = clone->FirstLine;
    EXPECT_EQ(line->Rect, (TRect{10, 20, 300, 90}));
    // lfMore is masked out because it describes the place in the chain and not the line.
    // lfAnimated is expected although AddRichLine did not set it, since saving derives it from the
    // animations.
    EXPECT_EQ(line->Flags & ~lfMore, lfBox | lfBorder | lfOwnFont | lfAnimated);
    EXPECT_EQ(line->Font.GetName(), "Verdana");
    EXPECT_EQ(line->EntryAnimation->Kind, akEntry);
    EXPECT_EQ(line->LoopAnimation->Kind, akLoop);
    EXPECT_EQ(line->FirstPhrase->Next->Options, "WEATHER=(UNIT=1)");
    EXPECT_EQ(line->FirstPhrase->Next->Effect.Settings, "D=3");
    // Saving both gives the same bytes: nothing was lost or changed on the way.
    clone->Flags = page.Flags;
    EXPECT_EQ(SavedBytes(*clone), SavedBytes(page));
}

TEST_F(PageTest, CloneLineCopiesOneLine)
{
    TTextPage page;
    page.AddLine()->Text = "first";
    TTextLine* rich = AddRichLine(page);
    page.AddLine()->Text = "third";
    rich->Picture = std::make_unique<TPagePicture>();
    TBitmap bitmap(2, 2);
    rich->Picture->SetGraphic(&bitmap);
    // Counted after the source picture exists, so the one extra object found later is the clone's
    // own picture.
    const int pictures = TPagePicture::LiveCount();

    std::unique_ptr<TTextLine> clone = page.CloneLine(rich);
    ASSERT_NE(clone, nullptr);
    // The source stands in the middle of the page with a line behind it. The clone must be
    // detached from that chain, and the page must still count three lines.
    EXPECT_EQ(clone->Next, nullptr);
    EXPECT_EQ(clone->GetText(), "Hello world");
    EXPECT_EQ(clone->Rect, rich->Rect);
    EXPECT_EQ(clone->Param1, 5);
    EXPECT_EQ(clone->Reserved2, 13);
    EXPECT_EQ(clone->Options2, "X=1");
    ASSERT_NE(clone->Picture, nullptr);
    EXPECT_EQ(TPagePicture::LiveCount(), pictures + 1);
    EXPECT_EQ(page.CloneLine(nullptr), nullptr);
    EXPECT_EQ(page.LineCount(), 3);
}

// Phrase measuring at 10 pixels a character, standing in for phrase drawing.
int32_t TenPixelChars(TTextLine&, TCanvas&, int32_t count)
{
    // The width of the first count characters, so 2 characters end at 20 and 8 at 80.
    return 10 * count;
}
int32_t TenPixelIndex(TTextLine& line, TCanvas&, int32_t x, int32_t direction)
{
    const auto length = int32_t(line.GetText().size());
    // Cut to the text length, so a position right of the text does not lead past its end.
    int32_t k = std::min(x / 10, length);
    // A positive direction rounds up to the end of a character that was hit partly, other
    // directions round down. The result is counted from 1: x = 25 rounding down gives 2 and
    // returns 3, the "c"; x = 72 rounding up gives 8 and returns 9, one behind the "h".
    if (direction > 0 && x % 10 != 0 && k < length)
        ++k;
    return k + 1;
}

TEST_F(PageTest, CloneLineRangeTakesTheCharactersUnderTheRectangle)
{
    // The hooks are global. They are put back straight after the one call that needs them, ahead
    // of the assertions, because a failing ASSERT would leave the test at once and skip a later
    // restore.
    const TLineMeasureHooks kept = LineMeasureHooks;
    LineMeasureHooks = TLineMeasureHooks{&TenPixelChars, &TenPixelIndex};
    TTextPage page;
    TTextLine* line = page.AddLine();
    line->Rect = TRect{100, 0, 300, 20};
    AddTextPhrase(page, *line, "abcdef");
    AddTextPhrase(page, *line, "ghijk");

    const TRect rect{125, 0, 172, 20}; // from inside "c" to inside "h"
    std::unique_ptr<TTextLine> part = page.CloneLineRange(line, &rect);
    LineMeasureHooks = kept;
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->GetText(), "cdefgh");
    EXPECT_EQ(part->PhraseCount(), 2);
    // The rectangle grows to whole characters. The left edge 125 moves back to 100 + 2 * 10 = 120
    // and the right edge 172 moves on to 100 + 8 * 10 = 180.
    EXPECT_EQ(part->Rect.Left, 120);
    EXPECT_EQ(part->Rect.Right, 180);
    EXPECT_EQ(line->Rect, (TRect{100, 0, 300, 20})) << "the source keeps its rectangle";
}

TEST_F(PageTest, DeleteLineLeavesForeignLinesAlone)
{
    TTextPage page;
    TTextLine* a = page.AddLine();
    TTextLine* b = page.AddLine();
    TTextLine* c = page.AddLine();
    // This line lives on the stack and belongs to no page. DeleteLine has to find a line in its
    // own chain before it frees it.
    TTextLine foreign;
    page.DeleteLine(&foreign);
    EXPECT_EQ(page.LineCount(), 3);
    // Removes from the middle first, which needs the line before it to be linked to the one after;
    // removing the first line then needs FirstLine itself to move.
    page.DeleteLine(b);
    EXPECT_EQ(page.FirstLine, a);
    EXPECT_EQ(a->Next, c);
    page.DeleteLine(a);
    EXPECT_EQ(page.FirstLine, c);
    page.DeleteLine(nullptr);
    EXPECT_EQ(page.LineCount(), 1);
}

TEST_F(PageTest, DeleteLineCharsWorksAcrossPhrases)
{
    struct Case {
        int32_t a, b;
        const char* left; // the phrases left, joined by "|"
        bool changed;
    };
    // The ends are positions counted from 1, and the higher one is not deleted itself. For {4, 9}
    // the characters 4 to 8, "defgh", go and "abc" and "ijk" stay. The whole text has 11
    // characters, so {7, 12} reaches exactly to its end.
    const Case cases[] = {
        {4, 9, "abc|ijk", true},        // second half of one phrase into the next
        {9, 4, "abc|ijk", true},        // the order of the ends does not matter
        {1, 7, "ghijk", true},          // the first phrase disappears
        {7, 12, "abcdef", true},        // the second phrase disappears
        {3, 3, "abcdef|ghijk", false},  // an empty range
        {20, 30, "abcdef|ghijk", false},// beyond the text
        {0, 3, "cdef|ghijk", true},     // positions start at 1
        {1, 100, "", true},             // everything
    };
    for (const Case& c : cases) {
        TTextPage page;
        TTextLine* line = page.AddLine();
        AddTextPhrase(page, *line, "abcdef");
        AddTextPhrase(page, *line, "ghijk");
        EXPECT_EQ(DeleteLineChars(*line, c.a, c.b), c.changed) << c.a << ".." << c.b;
        // The bar makes the border between phrases visible, so text that was moved from one phrase
        // into the other would not pass.
        AnsiString left;
        for (TTextPhrase* p = line->FirstPhrase; p; p = p->Next)
            left += (left.empty() ? "" : "|") + p->Text;
        EXPECT_EQ(left, c.left) << c.a << ".." << c.b;
    }
}

TEST_F(PageTest, FileListNamesEachFileOnceSorted)
{
    TTextPage page;
    TTextLine* picture = page.AddLine();
    picture->Flags = lfPicture;
    // The list must show "b.gif" without the tab and what follows it.
    picture->Text = "b.gif\t-2";
    TTextLine* movie = page.AddLine();
    movie->Flags = lfSpecial;
    movie->Special = 0x100 | skMovie; // only the low byte names the kind
    movie->Text = "m.avi";
    // Actions 0, 5 and 6 have a file as their target and are listed. Action 2 is the
    // counterexample: its text looks like a file name but must be left out.
    for (int action : {0, 5, 6, 2}) {
        TTextLine* spot = page.AddLine();
        spot->Flags = lfSpecial;
        spot->Special = skHotSpot;
        spot->Param1 = action;
        spot->Text = "spot" + IntToStr(action) + ".mvq";
    }
    TTextLine* group = page.AddLine();
    group->Flags = lfSpecial;
    group->Special = skHotSpot;
    // With action 1 the spot takes its files from the group entries, so its own text is passed
    // over.
    group->Param1 = 1;
    group->Text = "ignored.mvq";
    // The names are out of order, and "b.gif" repeats the picture above. The expected list has it
    // once and sorted.
    for (const char* name : {"g2.mvq", "g1.mvq", "b.gif"}) {
        auto* entry = new TGroupEntry();
        entry->Name = name;
        group->GroupEntries ? group->GroupEntries->Append(entry) : void(group->GroupEntries = entry);
    }
    page.AddLine()->Text = "plain text line";
    page.NextPage = "next.mvq";
    page.Sound = "a.wav";
    page.AsciiImport = std::make_unique<TAsciiImport>();
    // The import source is absent from the first list and appears once aiAutoRefresh is set.
    page.AsciiImport->SourceFile = "news.txt";

    std::unique_ptr<TStringList> files = page.GetFileList();
    EXPECT_EQ(files->CommaText(), "a.wav,b.gif,g1.mvq,g2.mvq,m.avi,next.mvq,spot0.mvq,spot5.mvq,spot6.mvq");
    page.AsciiImport->Flags = aiAutoRefresh;
    EXPECT_GE(page.GetFileList()->IndexOf("news.txt"), 0);
}

// The weather formatter of the effects library, standing in for it.
int gResets = 0;
AnsiString gLastToken;
void CountReset()
{
    ++gResets;
}
void FormatToken(const AnsiString& token, int32_t selector, int32_t a, int32_t b, const AnsiString& options,
                 int32_t picture, AnsiString& out)
{
    gLastToken = token;
    // These two arguments are the same in each call the tests cause, so they are checked here and
    // not recorded.
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, 0);
    // With picture set, the answer is a picture to show: selector 2 gives the form with a tab and
    // a number, others a plain file name. For text the arguments are strung together, so the
    // phrase itself shows what was passed.
    if (picture)
        out = selector == 2 ? AnsiString("sun\t7") : AnsiString("rain.gif");
    else
        out = token + ":" + IntToStr(selector) + ":" + options;
}

TEST_F(PageTest, SpecialPhrasesShowTodayAndKeepTheirFormat)
{
    TTextPage page;
    TTextLine* line = page.AddLine();
    // The word "Date" is not a pattern but stands for the default form, which the test expects as
    // "ddddd". The next phrase holds a real pattern, "yyyy", which is used as it is.
    TTextPhrase* date = AddTextPhrase(page, *line, "Date");
    date->Flags = pfSpecial;
    date->Special = skDate;
    TTextPhrase* custom = AddTextPhrase(page, *line, "yyyy");
    custom->Flags = pfSpecial;
    custom->Special = skDate;
    TTextPhrase* plain = AddTextPhrase(page, *line, "plain");

    page.UpdateSpecialLine(line);
    EXPECT_EQ(date->Text, FormatDateTime("ddddd", Date()));
    EXPECT_EQ(date->Format, "Date");
    EXPECT_EQ(custom->Text, FormatDateTime("yyyy", Date()));
    EXPECT_EQ(plain->Text, "plain");
    EXPECT_TRUE(line->Flags & lfPrepared);
    // Ordinary phrases are marked as prepared too, although their text stays the same.
    EXPECT_TRUE(plain->Flags & pfPrepared);
    // A second update reads the saved format, not the date text.
    page.UpdateSpecialLine(line);
    EXPECT_EQ(date->Text, FormatDateTime("ddddd", Date()));
    EXPECT_EQ(date->Format, "Date");
    page.UpdateSpecialLine(nullptr);

    TTextPhrase time;
    time.Special = skTime;
    time.Text = "Time";
    page.UpdateSpecialPhrase(time);
    EXPECT_EQ(time.Format, "Time");
    // The clock moves on between the call and the check, so no exact text is compared.
    EXPECT_FALSE(time.Text.empty());
}

TEST_F(PageTest, WeatherReadsNotAvailableUntilTheFormatterIsInstalled)
{
    TTextPage page;
    TTextLine* line = page.AddLine();
    TTextPhrase* weather = AddTextPhrase(page, *line, "Temperature");
    weather->Flags = pfSpecial;
    weather->Special = skWeather;
    weather->Parm = 0x13;
    weather->Options = "WEATHER=(UNIT=2)";
    page.PrepareWeather();
    // The token is saved in Format even when no value can be had. The phrase can therefore be
    // filled in later, after its text has been replaced by "N/A".
    EXPECT_EQ(weather->Text, "N/A");
    EXPECT_EQ(weather->Format, "Temperature");

    const TWeatherHooks kept = WeatherHooks;
    WeatherHooks = TWeatherHooks{&CountReset, &FormatToken};
    gResets = 0;
    TTextPage shown;
    for (int selector : {2, 3}) {
        TTextLine* condition = shown.AddLine();
        condition->Flags = lfSpecial;
        condition->Special = skWeather;
        condition->Param1 = selector;
        condition->Text = "<CONDITION>";
    }
    TTextLine* phraseLine = shown.AddLine();
    TTextPhrase* phrase = AddTextPhrase(shown, *phraseLine, "Humidity");
    phrase->Flags = pfSpecial;
    phrase->Special = skWeather;
    phrase->Parm = 4;
    phrase->Options = "WEATHER=(UNIT=1)";
    shown.PrepareWeather();
    // Put back before the expectations, which read only the finished page.
    WeatherHooks = kept;

    EXPECT_EQ(gResets, 1) << "the weather is reset once per preparation";
    TTextLine* resource = shown.FirstLine;
    EXPECT_EQ(resource->Text, "sun\t7");
    // The weather line has become a picture line: lfSpecial and the special kind are gone, and
    // lfPicture and lfPrepared are set. Param1 then tells the two sources apart, 5 for the form
    // with a tab and 1 for a file.
    EXPECT_EQ(resource->Flags, lfPicture | lfPrepared);
    EXPECT_EQ(resource->Special, 0);
    EXPECT_EQ(resource->Param1, 5);
    EXPECT_EQ(resource->Next->Text, "rain.gif");
    EXPECT_EQ(resource->Next->Param1, 1);
    // Parm 4 arrives as the selector, and of the options just the inside of the WEATHER group is
    // handed on.
    EXPECT_EQ(phrase->Text, "Humidity:4:UNIT=1");
}

TEST_F(PageTest, FontRecordsAndFontsConvertBothWays)
{
    TFont font;
    font.SetName("Times New Roman");
    font.SetSize(9);
    font.SetStyle(fsBold | fsUnderline);
    font.SetPitch(fpFixed);
    TPageFontRecord record;
    FontToFontRecord(font, record);
    EXPECT_EQ(record.GetName(), "Times New Roman");
    // Positive heights are pixels: 9 points at 96 pixels per inch are 9 * 96 / 72 = 12.
    EXPECT_EQ(record.Height, 12);
    EXPECT_EQ(record.Style, fsBold | fsUnderline);
    EXPECT_EQ(record.Pitch, 2);

    TFont back;
    FontRecordToFont(record, back);
    EXPECT_EQ(back.Size(), 9);
    EXPECT_EQ(back.Name(), "Times New Roman");
    EXPECT_EQ(back.Style(), fsBold | fsUnderline);
    EXPECT_EQ(back.Pitch(), fpFixed);

    record.Height = -14; // points
    FontRecordToFont(record, back);
    EXPECT_EQ(back.Size(), 14);

    record.SetName(std::string(90, 'x'));
    // The name field holds 77 characters, and a longer name is cut to that.
    EXPECT_EQ(record.GetName().size(), 77u);
    // The first byte of Name is its length. A value of 200 must be limited on reading, or GetName
    // would run past the field.
    record.Name[0] = 200; // a damaged length byte
    EXPECT_EQ(record.GetName().size(), 77u);
}

TEST_F(PageTest, CustomColorsKeepSixteenEntries)
{
    TTextPage page;
    // Numbers 1 to 16 stand for the letters A to P. Setting 1 again replaces its entry, while 0
    // and 17 are ignored. The value is written with eight hex digits, so the top byte of entry 16
    // is kept.
    page.SetCustomColor(1, 0x123456);
    page.SetCustomColor(16, 0xFF000000 | 0xABCDEF);
    page.SetCustomColor(1, 0x000001);
    page.SetCustomColor(0, 0x111111);
    page.SetCustomColor(17, 0x111111);
    EXPECT_EQ(page.CustomColors, "ColorA=00000001,ColorP=FFABCDEF");
}

TEST_F(PageTest, StylePhrasesAreFoundByKey)
{
    TTextPage page;
    TTextLine* line = page.AddLine();
    TTextPhrase* visible = AddTextPhrase(page, *line, "a");
    // Same kind and same field as the style phrase below, and first in the line, but without
    // pfHidden. The search must pass over it.
    visible->Flags = pfSpecial;
    visible->Special = skStylePhrase;
    visible->Field = 2;
    TTextPhrase* style = AddTextPhrase(page, *line, "b");
    style->Flags = pfSpecial | pfHidden;
    // The bit above the low byte does not belong to the kind, so the phrase must still be
    // recognised.
    style->Special = 0x200 | skStylePhrase;
    style->Field = 2;
    EXPECT_EQ(line->FindStylePhrase(2), style);
    EXPECT_EQ(line->FindStylePhrase(3), nullptr);
}

// --- Phrase text and registry forms

TEST(PhraseTextTest, TextFormHasTheStoredLayout)
{
    TTextPhrase phrase;
    phrase.Flags = 0x108;
    phrase.Color = clNone;
    phrase.BkColor = 0xFF;
    phrase.Special = 1;
    phrase.ShadowDepth = -2;
    phrase.Font.Set("Courier New", -9, 3, 2);
    // The text has a space and brackets to show that quotes protect it, while the options carry a
    // nested group that must come back whole.
    phrase.Text = "Hi (there)";
    phrase.Options = "A=1 B=(x y)";
    EXPECT_EQ(phrase.GetText(),
              "FLAGS=264 COLOR=536870911 BKCOLOR=255 BKCOLOR2=0 BKPATTERN=0 BKPATTERN2=0 OUTLINECOLOR=0 SPECIAL=1 "
              "FIELD=0 PARM=0 LANGUAGE=0 BLINKCOLOR=0 BLINKRATE=0 SHADOWCOLOR=0 SHADOWDIR=0 SHADOWDEPTH=-2\r\n"
              "FONT=(NAME=\"Courier New\" HEIGHT=-9 STYLE=3 PITCH=2)\r\n"
              "TEXT=\"Hi (there)\"\r\n"
              "OPTIONS=(A=1 B=(x y))");
    // The same text as inside the FONT group above, without the brackets.
    EXPECT_EQ(FontRecordToText(phrase.Font), "NAME=\"Courier New\" HEIGHT=-9 STYLE=3 PITCH=2");

    TTextPhrase back;
    back.SetText(phrase.GetText());
    // Comparing the text forms covers each stored field at once; the checks after it name those
    // that are easiest to lose.
    EXPECT_EQ(back.GetText(), phrase.GetText());
    EXPECT_EQ(back.Color, clNone);
    EXPECT_EQ(back.Text, "Hi (there)");
    EXPECT_EQ(back.Options, "A=1 B=(x y)");
    EXPECT_EQ(back.Font, phrase.Font);
}

TEST(PhraseTextTest, AbsentKeysGiveZeroAndAnEmptyTwelvePixelFont)
{
    TTextPhrase phrase;
    phrase.Flags = 5;
    phrase.Text = "x";
    phrase.Options = "y";
    // An empty text is not ignored. It resets the phrase, and the font ends up with no name,
    // whereas a newly built phrase has Arial.
    phrase.SetText("");
    EXPECT_EQ(phrase.Flags, 0);
    EXPECT_EQ(phrase.Color, 0u);
    EXPECT_EQ(phrase.Text, "");
    EXPECT_EQ(phrase.Options, "");
    EXPECT_EQ(phrase.Font.GetName(), "");
    EXPECT_EQ(phrase.Font.Height, 12);
    // Values that are not numbers fall back to the default of their key, 0 for the flags and 12
    // for the height. STYLE keeps its low byte: 257 is 0x101 and gives 1.
    phrase.SetText("FLAGS=x COLOR=7 FONT=(HEIGHT=bad STYLE=257)");
    EXPECT_EQ(phrase.Flags, 0);
    EXPECT_EQ(phrase.Color, 7u);
    EXPECT_EQ(phrase.Font.Height, 12);
    EXPECT_EQ(phrase.Font.Style, 1);
}

// Gives each test an empty registry in a new temporary directory, so nothing is left over from
// another test or taken from the user's settings.
class PhraseRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-preset-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs the writable buffer, and the finished
        // name is then read from the same string.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
        setenv("KYM_REGISTRY_DIR", Dir.c_str(), 1);
    }
    void TearDown() override
    {
        // Runs after the test body has ended, so its local TRegistry objects are gone before the
        // directory is removed.
        unsetenv("KYM_REGISTRY_DIR");
        std::filesystem::remove_all(Dir);
    }
    std::string Dir;
    const AnsiString Key = "\\Software\\Halvane\\Vorta\\TextEditor\\QuickFont1";
};

TEST_F(PhraseRegistryTest, PresetsReplaceTheKeyAndReadBack)
{
    TTextPhrase phrase;
    phrase.Flags = pfShadow | pfBackground;
    phrase.Color = clNone;
    phrase.ShadowDir = 4;
    phrase.Font.Set("Arial", 24, fsBold);
    phrase.Text = "two words";
    phrase.Options = "K=(1 2)";
    {
        // The inner block closes this registry object before a new one reads the key, so the
        // values come from the store and not from the object that wrote them.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(Key, true));
        // One string and one number that no phrase uses. Both must disappear, which shows that
        // saving clears the key before it writes.
        reg.WriteString("Unrelated", "x");
        reg.WriteInteger("Number", 3);
        SavePhraseToRegistry(phrase, reg);
        EXPECT_FALSE(reg.ValueExists("Unrelated"));
        EXPECT_FALSE(reg.ValueExists("Number"));
        EXPECT_EQ(reg.ReadString("COLOR"), "536870911");
        EXPECT_EQ(reg.ReadString("FONT"), "NAME=Arial HEIGHT=24 STYLE=1 PITCH=0");
        EXPECT_EQ(reg.ReadString("TEXT"), "two words");
        EXPECT_EQ(reg.ReadString("OPTIONS"), "K=(1 2)");
        TStringList names;
        reg.GetValueNames(names);
        // The 16 number fields of the text form, stored as strings, and FONT, TEXT and OPTIONS.
        EXPECT_EQ(names.Count(), 19);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(Key, false));
    TTextPhrase back;
    back.LoadFromRegistry(reg);
    EXPECT_EQ(back.GetText(), phrase.GetText());
}

TEST_F(PhraseRegistryTest, EmptyKeysChangeNothingAndAMissingFontIsEmpty)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(Key, true));
    TTextPhrase phrase;
    phrase.Text = "kept";
    // A key without values leaves the phrase alone, down to its font.
    phrase.LoadFromRegistry(reg);
    EXPECT_EQ(phrase.Text, "kept");
    EXPECT_EQ(phrase.Font.GetName(), "Arial");

    // A single value is enough to make the key count. Whatever is absent then gets its default, so
    // the font loses the name Arial.
    reg.WriteString("TEXT", "new text");
    reg.WriteInteger("COLOR", 5); // not a string: passed over
    phrase.LoadFromRegistry(reg);
    EXPECT_EQ(phrase.Text, "new text");
    EXPECT_EQ(phrase.Color, 0u);
    EXPECT_EQ(phrase.Font.GetName(), "");
    EXPECT_EQ(phrase.Font.Height, 12);
}

} // namespace
} // namespace kym
