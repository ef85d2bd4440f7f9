// The caret model and text operations, without windows.
#include <gtest/gtest.h>

#include "editor/uEditCaret.h"

namespace kym {
namespace {

// Checks how TTextEditModel edits a line made of linked phrases. Tests build a line from short
// texts with TLineFixture, place a TEditCaret in it, run operations and compare Texts(), which
// joins the phrases with '|' and marks fields with '#'. A caret is a phrase plus a position
// counted from 1, so position 1 stands before the first character and position 3 after the second
// one of "ab". The editing operations take the caret by reference and may move it to another
// phrase, so it is checked along with the text.
struct TLineFixture {
    TTextPage page;
    TTextLine* line = nullptr;
    TTextEditModel model;

    // Phrases given as texts; a text starting with '#' is a field showing the rest.
    explicit TLineFixture(std::initializer_list<const char*> texts)
    {
        line = page.AddLine();
        for (const char* t : texts) {
            TTextPhrase* p = page.AddPhrase(*line);
            p->Font.Set("Arial", 12);
            if (t[0] == '#') {
                // The '#' is only a marker for the fixture and is not stored: "#12:00" becomes a
                // field whose text is 12:00, and Texts() puts the '#' back.
                p->Flags |= 0x20;
                p->Special = skDate;
                p->Text = t + 1;
            } else {
                p->Text = t;
            }
        }
    }
    // Follows i links from the first phrase and gives null when the line has fewer phrases.
    // Operations can add or remove phrases, so an index may name a different phrase after an edit.
    TTextPhrase* Phrase(int i) const
    {
        TTextPhrase* p = line->FirstPhrase;
        while (i-- > 0 && p)
            p = p->Next;
        return p;
    }
    // Empty phrases stay visible as adjacent bars: "ab||cd" is three phrases with an empty one in
    // the middle. A line with a single empty phrase gives "".
    std::string Texts() const
    {
        std::string out;
        for (TTextPhrase* p = line->FirstPhrase; p; p = p->Next)
            out += (p == line->FirstPhrase ? "" : "|") + std::string(IsFieldPhrase(p) ? "#" : "") + p->Text;
        return out;
    }
};

TEST(EditTextTest, TypingAtPositionsAndAroundFields)
{
    struct Case {
        std::initializer_list<const char*> phrases;
        int phrase, pos;
        const char* expect;
        int caretIndexAfter;
    };
    const Case cases[] = {
        {{"abc"}, 0, 1, "Xabc", 2},
        {{"abc"}, 0, 4, "abcX", 5},
        {{"abc"}, 0, 99, "abcX", 5},          // past the end: clamped to the end
        {{"abc"}, 0, -5, "Xabc", 2},          // before the start: clamped to the start
        {{"ab", "#12:00"}, 1, 1, "abX|#12:00", 4},   // before a field: in the plain phrase before it
        {{"#12:00"}, 0, 1, "X|#12:00", 2},           // field first: a new plain phrase in front
        {{"#12:00"}, 0, 2, "#12:00|X", 7},           // after a field: a plain phrase behind it
        {{"#12:00", "z"}, 0, 5, "#12:00|Xz", 7},     // positions past 2 in a field are its end
    };
    for (const Case& c : cases) {
        TLineFixture f(c.phrases);
        TEditCaret caret{f.Phrase(c.phrase), c.pos};
        f.model.InsertChar(*f.line, caret, 'X');
        EXPECT_EQ(f.Texts(), c.expect) << c.expect;
        // The caret index counts from 1 over the whole line and includes a field's full text: in
        // "#12:00|X" the five field characters plus position 2 behind the X give 7.
        EXPECT_EQ(TTextEditModel::CaretIndex(*f.line, caret), c.caretIndexAfter) << c.expect;
        // An insertion beside a field can create a phrase, so the caret must end up on one that is
        // linked into this line.
        EXPECT_TRUE(PhraseInLine(*f.line, caret.Phrase));
    }
}

TEST(EditTextTest, BackspaceDeletesCharactersFieldsAndNeverJoinsLines)
{
    TLineFixture f({"ab", "#12:00", "cd"});
    TEditCaret caret{f.Phrase(2), 1};
    // At the start of "cd": the caret walks into the field and deletes it whole.
    EXPECT_TRUE(f.model.Backspace(*f.line, caret));
    // The field's phrase stays in the line, emptied and no longer a field.
    EXPECT_EQ(f.Texts(), "ab||cd");
    // The empty phrase is passed over, so this removes the 'b' of the first phrase.
    EXPECT_TRUE(f.model.Backspace(*f.line, caret));
    EXPECT_EQ(f.Texts(), "a||cd");
    EXPECT_TRUE(f.model.Backspace(*f.line, caret));
    EXPECT_FALSE(f.model.Backspace(*f.line, caret));   // start of the line: nothing
    EXPECT_EQ(f.Texts(), "||cd");

    TLineFixture box({"x"});
    // A box line refuses Backspace: the call returns false and the text is unchanged.
    box.line->Flags |= lfBox;
    TEditCaret c2{box.Phrase(0), 2};
    EXPECT_FALSE(box.model.Backspace(*box.line, c2));
    EXPECT_EQ(box.Texts(), "x");
}

TEST(EditTextTest, DeleteCharsRemovesFieldWholeAndKeepsCaret)
{
    TLineFixture f({"ab", "#12:00", "cd"});
    TEditCaret caret{f.Phrase(0), 3};
    // Position 3 is the end of "ab", so deleting forward meets the field. A count of 1 removes the
    // whole field together with its phrase, where Backspace leaves an empty phrase behind.
    EXPECT_TRUE(f.model.DeleteChars(*f.line, caret, 1));
    EXPECT_EQ(f.Texts(), "ab|cd");
    // Only two characters follow the caret. Asking for five still succeeds and leaves the last
    // phrase empty.
    EXPECT_TRUE(f.model.DeleteChars(*f.line, caret, 5));   // more than remains
    EXPECT_EQ(f.Texts(), "ab|");
    EXPECT_EQ(TTextEditModel::CaretIndex(*f.line, caret), 3);
    // A caret without a phrase makes DeleteChars return false and leave the text alone.
    TEditCaret none;
    EXPECT_FALSE(f.model.DeleteChars(*f.line, none, 1));   // the caller deletes the item
}

TEST(EditTextTest, SplitsMakeBoundariesAndKeepStyle)
{
    TLineFixture f({"hello"});
    f.Phrase(0)->Flags |= pfShadow;
    f.Phrase(0)->Color = 0x123456;
    // Position 3 lies before the third character, so "he" stays on the left and "llo" starts the
    // next phrase.
    TTextPhrase* at = f.model.SplitAt(*f.line, f.Phrase(0), 3);
    EXPECT_EQ(f.Texts(), "he|llo");
    EXPECT_EQ(at->Color, 0x123456);
    EXPECT_TRUE(at->Flags & pfShadow);
    // Unlike SplitAt this also puts an empty phrase at the boundary and returns it: "llo" at
    // position 2 becomes "l", "" and "lo".
    TTextPhrase* empty = f.model.SplitBefore(*f.line, f.Phrase(1), 2);
    EXPECT_EQ(f.Texts(), "he|l||lo");
    EXPECT_TRUE(empty->Text.empty());
    TLineFixture g({"abcdef"});
    // Takes the character after the caret: position 3 in "abcdef" isolates the 'c' and leaves "ab"
    // and "def" around it.
    TTextPhrase* one = g.model.IsolateAtCaret(*g.line, g.Phrase(0), 3);
    EXPECT_EQ(one->Text, "c");
    EXPECT_EQ(g.Texts(), "ab|c|def");
    // The phrase at an index past the text is made as a following empty phrase.
    TLineFixture h({"ab"});
    EXPECT_EQ(h.model.PhraseAtIndex(*h.line, 3)->Text, "");
    EXPECT_EQ(h.Texts(), "ab|");
}

TEST(EditTextTest, MergingEqualNeighboursKeepsCaretAndCountsFieldsAsOne)
{
    TLineFixture f({"ty", "pi", "ng", "#12:00"});
    TEditCaret caret{f.Phrase(2), 2};
    // The result counts the six letters plus one for the field, which makes 7. The caret was at
    // position 2 behind "ty" and "pi", so it lands at 4 + 2 = 6 in the merged phrase.
    EXPECT_EQ(f.model.MergePhrases(*f.line, caret), 7);
    EXPECT_EQ(f.Texts(), "typing|#12:00");
    EXPECT_EQ(caret.Phrase, f.Phrase(0));
    EXPECT_EQ(caret.Pos, 6);
    TLineFixture g({"a", "b"});
    g.Phrase(1)->Color = 0xFF;
    TEditCaret c2{g.Phrase(1), 1};
    g.model.MergePhrases(*g.line, c2);
    EXPECT_EQ(g.Texts(), "a|b");   // different colours stay apart
}

TEST(EditTextTest, BreakLineMovesTailToNewLineBelow)
{
    TLineFixture f({"hello", "world"});
    f.line->Rect = TRect{10, 20, 200, 40};
    f.line->Layer = 3;
    TEditCaret caret{f.Phrase(0), 3};
    // The break falls before the third character, so "llo" moves down and the following phrase
    // "world" goes with it. The new line takes its left edge and layer from the old one.
    TTextLine* fresh = f.model.BreakLine(f.page, *f.line, caret, 40);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(f.line->GetText(), "he");
    EXPECT_EQ(fresh->GetText(), "lloworld");
    EXPECT_EQ(fresh->Rect.Top, 40);
    EXPECT_EQ(fresh->Rect.Left, 10);
    EXPECT_EQ(fresh->Layer, 3);
    // The caret follows the moved text to the first position of the new line.
    EXPECT_EQ(caret.Phrase, fresh->FirstPhrase);
    EXPECT_EQ(caret.Pos, 1);
    EXPECT_EQ(f.page.LineCount(), 2);
}

TEST(EditTextTest, WrapMovesLastWordOrLastCharacter)
{
    TLineFixture f({"one two three"});
    // The text has 13 characters, so 14 is the position behind the last one.
    TEditCaret caret{f.Phrase(0), 14};
    TTextLine* fresh = f.model.WrapTail(f.page, *f.line, caret, 0, 30);
    ASSERT_NE(fresh, nullptr);
    // The space before the moved word stays on the old line. The caret therefore goes from 14 to
    // 14 - 8 = 6, the end of "three".
    EXPECT_EQ(f.line->GetText(), "one two ");
    EXPECT_EQ(fresh->GetText(), "three");
    EXPECT_EQ(caret.Pos, 6);
    TLineFixture g({"abcdef"});
    TEditCaret c2{g.Phrase(0), 7};
    // Without a space there is no word to move, so just the last character goes to the new line.
    ASSERT_NE(g.model.WrapTail(g.page, *g.line, c2, 0, 30), nullptr);
    EXPECT_EQ(g.line->GetText(), "abcde");
    TLineFixture h({"a"});
    TEditCaret c3{h.Phrase(0), 2};
    // Moving the only character would leave nothing behind, so no line is made and the result is
    // null.
    EXPECT_EQ(h.model.WrapTail(h.page, *h.line, c3, 0, 30), nullptr);
}

TEST(EditTextTest, CaretKeysStepOverFieldsAndStayInTheLine)
{
    TLineFixture f({"ab", "#12:00", "c"});
    TEditCaret caret;
    TTextEditModel::CaretHome(*f.line, caret);
    std::vector<int> indices;
    for (int i = 0; i < 6; ++i) {
        // The index is recorded before each move, so the first entry is the home position. The
        // step over the field goes from 3 to 2 + 5 + 1 = 8.
        indices.push_back(TTextEditModel::CaretIndex(*f.line, caret));
        TTextEditModel::CaretRight(*f.line, caret);
    }
    // The field is one step: 1, 2, 3 (before it), 8 (after it), 9 (end), then clamped.
    EXPECT_EQ(indices, (std::vector<int>{1, 2, 3, 8, 9, 9}));
    EXPECT_EQ(TTextEditModel::CaretIndex(*f.line, caret), 9);   // end of the line
    // Ten steps are more than the line has, which shows that the caret stops at the start.
    for (int i = 0; i < 10; ++i)
        TTextEditModel::CaretLeft(*f.line, caret);
    EXPECT_EQ(TTextEditModel::CaretIndex(*f.line, caret), 1);
    TTextEditModel::CaretEnd(*f.line, caret);
    EXPECT_EQ(caret.Phrase, f.Phrase(2));
    EXPECT_EQ(caret.Pos, 2);
}

TEST(EditTextTest, CaretOnPhraseNoLongerInLineIsDropped)
{
    TLineFixture f({"ab"});
    // This phrase is never linked into the line, so a caret on it has to lose its phrase.
    TTextPhrase stranger;
    TEditCaret caret{&stranger, 1};
    TTextEditModel::NormaliseCaret(*f.line, caret);
    EXPECT_EQ(caret.Phrase, nullptr);
    TLineFixture g({"ab", "cd"});
    TEditCaret c2{g.Phrase(1), 2};
    // Removing the phrase under the caret moves the caret to the end of the previous phrase, here
    // position 3 behind "ab".
    g.model.RemovePhrase(*g.line, g.Phrase(1), c2);
    EXPECT_EQ(c2.Phrase, g.Phrase(0));
    EXPECT_EQ(c2.Pos, 3);
    g.model.RemovePhrase(*g.line, g.Phrase(0), c2);   // the only phrase stays, emptied
    EXPECT_EQ(g.Texts(), "");
    EXPECT_EQ(c2.Pos, 1);
}

TEST(EditTextTest, IndicesAndWords)
{
    TLineFixture f({"one ", "two", " three"});
    // The offset is the number of characters before the phrase: 4 for "one " plus 3 for "two".
    EXPECT_EQ(TTextEditModel::PhraseOffset(*f.line, f.Phrase(2)), 7);
    // Index 6 lies past the four characters of "one ", so it is position 2 in the second phrase.
    TEditCaret c = TTextEditModel::CaretAtIndex(*f.line, 6);
    EXPECT_EQ(c.Phrase, f.Phrase(1));
    EXPECT_EQ(c.Pos, 2);
    int32_t s = 0, e = 0;
    // Word bounds are caret indices: 5 stands before the 't' of "two" and 8 behind its 'o'.
    TTextEditModel::WordAt(*f.line, 6, s, e);
    EXPECT_EQ(s, 5);
    EXPECT_EQ(e, 8);
}

TEST(EditTextTest, CrawlPhrasesAreOpaque)
{
    TTextEditModel model;
    // Set before NewPhrase, which is expected to give the phrase its background flag and colour
    // when transparency is off.
    model.TransparencyAllowed = false;
    auto p = model.NewPhrase();
    EXPECT_TRUE(p->Flags & 0x8);
    EXPECT_EQ(p->BkColor, 0);
}

} // namespace
} // namespace kym
