/*
 * Edits a text line held as a singly linked chain of phrases, and keeps a caret (phrase plus
 * 1-based position) usable while phrases are split, joined, moved and freed. Editing calls first
 * pass the caret through NormaliseCaret, then split the chain with SplitAt or SplitBefore, or
 * change a phrase's text directly. The end of one phrase and the start of the next are the same
 * place on the line, which the walking code has to allow for. Caret positions count a field as one
 * character, while line indices count its whole text; CaretIndex and CaretAtIndex convert between
 * the two.
 */
#include "editor/uEditCaret.h"

#include <algorithm>

namespace kym {

namespace {

// The chain has no back links, so this walks from the head. Null means either that the phrase is
// first or that it is not in the line; callers that take null as "first" must pass a phrase of
// this line.
TTextPhrase* PreviousPhrase(const TTextLine& line, const TTextPhrase* phrase)
{
    TTextPhrase* prev = nullptr;
    for (TTextPhrase* p = line.FirstPhrase; p; p = p->Next) {
        if (p == phrase)
            return prev;
        prev = p;
    }
    return nullptr;
}

// TextLength mirrors Text.size(), so this must follow each direct change to Text.
void SyncLength(TTextPhrase& phrase)
{
    phrase.TextLength = int32_t(phrase.Text.size());
}

// The caret positions of a phrase: 1 .. this.
int32_t EndPos(const TTextPhrase* phrase)
{
    return IsFieldPhrase(phrase) ? 2 : int32_t(phrase->Text.size()) + 1;
}

} // namespace

// Either of the two bits makes a field. Null gives false, which lets loops test a pointer that has
// run off the chain.
bool IsFieldPhrase(const TTextPhrase* phrase)
{
    return phrase && (phrase->Flags & 0x60) != 0;
}

int32_t PhraseLength(const TTextPhrase* phrase)
{
    return phrase ? int32_t(phrase->Text.size()) : 0;
}

int32_t LineTextLength(const TTextLine& line)
{
    int64_t total = 0;
    for (TTextPhrase* p = line.FirstPhrase; p; p = p->Next)
        total += int64_t(p->Text.size());
    return int32_t(std::min<int64_t>(total, INT32_MAX - 2));
}

bool PhraseInLine(const TTextLine& line, const TTextPhrase* phrase)
{
    if (!phrase)
        return false;
    for (TTextPhrase* p = line.FirstPhrase; p; p = p->Next)
        if (p == phrase)
            return true;
    return false;
}

// Fields never match, even with themselves, so MergePhrases cannot join them. The flags are equal
// once the first comparison passes, so testing a's bits is enough, and a colour whose feature is
// switched off does not keep two phrases apart.
bool SameStyle(const TTextPhrase& a, const TTextPhrase& b)
{
    if (IsFieldPhrase(&a) || IsFieldPhrase(&b))
        return false;
    if (a.Flags != b.Flags || !(a.Font == b.Font) || a.Color != b.Color)
        return false;
    const int32_t f = a.Flags;
    if ((f & 0x8) && (a.BkColor != b.BkColor || a.BkPattern != b.BkPattern))
        return false;
    if ((f & 0x800) && (a.BkColor2 != b.BkColor2 || a.BkPattern2 != b.BkPattern2))
        return false;
    if ((f & 0x3) && a.ShadowColor != b.ShadowColor)
        return false;
    if ((f & 0x4) && a.OutlineColor != b.OutlineColor)
        return false;
    if ((f & 0x100) && (a.BlinkRate != b.BlinkRate || a.BlinkColor != b.BlinkColor))
        return false;
    return true;
}

std::unique_ptr<TTextPhrase> TTextEditModel::NewPhrase() const
{
    auto phrase = PhraseClass();
    if (!TransparencyAllowed) {
        phrase->Flags |= 0x8;
        phrase->BkColor = 0;
        phrase->BkColor2 = 0;
    }
    return phrase;
}

// Clearing the field bits makes the target plain text, even when the style comes from a field.
void TTextEditModel::CopyPhraseStyle(const TTextPhrase& from, TTextPhrase& to)
{
    to.AssignStyle(&from);
    to.Flags &= ~0x60;
}

// Cuts so that the returned phrase starts at pos: "HELLO" at 3 becomes "HE" and "LLO", and "LLO"
// is returned. A field is never cut; a position behind it, or past the end of plain text, gives
// the next phrase, or a new empty one when the chain ends there.
TTextPhrase* TTextEditModel::SplitAt(TTextLine& line, TTextPhrase* phrase, int32_t pos)
{
    if (!phrase || (line.Flags & lfBox) || pos <= 1)
        return phrase;
    if (IsFieldPhrase(phrase) || pos > int32_t(phrase->Text.size())) {
        if (phrase->Next)
            return phrase->Next;
        auto next = NewPhrase();
        CopyPhraseStyle(*phrase, *next);
        TTextPhrase* raw = next.release();
        phrase->Next = raw;
        return raw;
    }
    auto next = NewPhrase();
    CopyPhraseStyle(*phrase, *next);
    next->Flags = phrase->Flags;
    next->Text = phrase->Text.substr(size_t(pos - 1));
    phrase->Text.resize(size_t(pos - 1));
    SyncLength(*phrase);
    SyncLength(*next);
    TTextPhrase* raw = next.release();
    // The new phrase must take over the old successor before phrase->Next is overwritten, or the
    // rest of the line would be lost.
    raw->Next = phrase->Next;
    phrase->Next = raw;
    return raw;
}

// An already empty phrase at the split point is reused, so repeated calls do not pile up empties.
// The phrase must belong to the line, because a missing predecessor is read as "at is first" and
// changes the head.
TTextPhrase* TTextEditModel::SplitBefore(TTextLine& line, TTextPhrase* phrase, int32_t pos)
{
    if (!phrase || (line.Flags & lfBox))
        return phrase;
    TTextPhrase* at = SplitAt(line, phrase, pos);
    if (!at->Text.empty() || IsFieldPhrase(at)) {
        // The empty phrase goes in front of at, which keeps its text (and a field its kind).
        auto empty = NewPhrase();
        CopyPhraseStyle(*at, *empty);
        TTextPhrase* raw = empty.release();
        if (TTextPhrase* prev = PreviousPhrase(line, at))
            prev->Next = raw;
        else
            line.FirstPhrase = raw;
        raw->Next = at;
        return raw;
    }
    return at;
}

namespace {

// The phrase the character at pos stands in, and its position there: a caret after a phrase's
// last character stands before the next phrase's first (fields are never entered).
template <class Phrase>
Phrase* WalkToCaretChar(Phrase* phrase, int32_t& pos)
{
    while (phrase->Next && pos > int32_t(phrase->Text.size()) && !IsFieldPhrase(phrase)) {
        pos -= int32_t(phrase->Text.size());
        phrase = phrase->Next;
    }
    return phrase;
}

} // namespace

const TTextPhrase* TTextEditModel::PhraseAtCaret(const TTextLine& line, const TTextPhrase* phrase, int32_t pos)
{
    if (!phrase || (line.Flags & lfBox))
        return phrase;
    return WalkToCaretChar(phrase, pos);
}

// Splits in front of the character, then moves that character into the empty phrase: "HELLO" at 3
// ends as "HE", "L", "LO", and "L" is returned. At the end of the line's last phrase the result
// stays empty. Callers must go on with the returned phrase, since a one-character phrase with a
// successor is itself replaced and freed.
TTextPhrase* TTextEditModel::IsolateAtCaret(TTextLine& line, TTextPhrase* phrase, int32_t pos)
{
    if (!phrase || (line.Flags & lfBox))
        return phrase;
    phrase = WalkToCaretChar(phrase, pos);
    if (IsFieldPhrase(phrase) || (!phrase->Next && phrase->Text.size() <= 1))
        return phrase;
    TTextPhrase* empty = SplitBefore(line, phrase, pos);
    if (empty->Text.empty() && empty->Next && !IsFieldPhrase(empty->Next) && !empty->Next->Text.empty()) {
        TTextPhrase* next = empty->Next;
        // Takes the full style from the phrase the character came from, so the split alone does
        // not change how it looks.
        empty->AssignStyle(next);
        empty->Text = next->Text.substr(0, 1);
        next->Text.erase(0, 1);
        SyncLength(*empty);
        SyncLength(*next);
        if (next->Text.empty()) {
            empty->Next = next->Next;
            next->Next = nullptr;
            delete next;
        }
    }
    return empty;
}

void TTextEditModel::RemovePhrase(TTextLine& line, TTextPhrase* phrase, TEditCaret& caret)
{
    if (!phrase || !PhraseInLine(line, phrase))
        return;
    // A line keeps at least one phrase so that the caret has somewhere to stand; a lone field
    // turns into empty plain text.
    if (line.FirstPhrase == phrase && !phrase->Next) {
        phrase->Text.clear();
        phrase->Flags &= ~0x60;
        SyncLength(*phrase);
        if (caret.Phrase == phrase)
            caret.Pos = 1;
        return;
    }
    TTextPhrase* prev = PreviousPhrase(line, phrase);
    if (prev)
        prev->Next = phrase->Next;
    else
        line.FirstPhrase = phrase->Next;
    // The caret has to leave before the phrase is freed. Without a successor prev cannot be null,
    // since the lone phrase was handled above.
    if (caret.Phrase == phrase) {
        if (phrase->Next) {
            caret = {phrase->Next, 1};
        } else {
            caret = {prev, EndPos(prev)};
        }
    }
    phrase->Next = nullptr;
    delete phrase;
}

int32_t TTextEditModel::PhraseOffset(const TTextLine& line, const TTextPhrase* phrase)
{
    int64_t offset = 0;
    for (TTextPhrase* p = line.FirstPhrase; p; p = p->Next) {
        // The cap at half the range leaves room for CaretIndex to add a position.
        if (p == phrase)
            return int32_t(std::min<int64_t>(offset, INT32_MAX / 2));
        offset += int64_t(p->Text.size());
    }
    return 0;
}

int32_t TTextEditModel::CaretIndex(const TTextLine& line, const TEditCaret& caret)
{
    if (!caret.Phrase)
        return 1;
    // Behind a field the caret says 2, but the index must pass the whole text: after "AB", a field
    // holding "12:30" gives 2 + 6 = 8.
    int32_t pos = caret.Pos;
    if (IsFieldPhrase(caret.Phrase) && pos >= 2)
        pos = int32_t(caret.Phrase->Text.size()) + 1;
    return PhraseOffset(line, caret.Phrase) + pos;
}

TTextPhrase* TTextEditModel::PhraseAtIndex(TTextLine& line, int32_t index)
{
    int64_t offset = 0;
    for (TTextPhrase* p = line.FirstPhrase; p; p = p->Next) {
        const int64_t end = offset + int64_t(p->Text.size());
        // An index on a boundary goes to the later phrase: with "AB" and "CD", index 3 returns
        // "CD" uncut, while index 2 cuts "AB". The last phrase takes any index beyond the text.
        if (end >= index || !p->Next)
            return SplitAt(line, p, int32_t(std::clamp<int64_t>(index - offset, INT32_MIN / 2, INT32_MAX / 2)));
        offset = end;
    }
    return nullptr;
}

TEditCaret TTextEditModel::CaretAtIndex(const TTextLine& line, int32_t index)
{
    int64_t offset = 0;
    for (TTextPhrase* p = line.FirstPhrase; p; p = p->Next) {
        const int64_t end = offset + int64_t(p->Text.size());
        // The extra 1 keeps a boundary index at the end of the earlier phrase: with "AB" and "CD",
        // index 3 gives "AB" at 3, where PhraseAtIndex picks "CD". An index inside a field's text
        // ends up behind the field.
        if (end + 1 >= index || !p->Next) {
            TEditCaret caret{p, int32_t(std::max<int64_t>(1, index - offset))};
            NormaliseCaret(line, caret);
            return caret;
        }
        offset = end;
    }
    return {};
}

void TTextEditModel::NormaliseCaret(const TTextLine& line, TEditCaret& caret)
{
    if (!caret.Phrase)
        return;
    // This only compares addresses, so it has to come before the field test, which reads the
    // phrase.
    if (!PhraseInLine(line, caret.Phrase)) {
        caret = {};
        return;
    }
    if (IsFieldPhrase(caret.Phrase) && caret.Pos >= 2) {
        caret.Pos = 2;
        return;
    }
    while (caret.Pos <= 0) {
        TTextPhrase* prev = PreviousPhrase(line, caret.Phrase);
        if (!prev) {
            caret.Pos = 1;
            break;
        }
        caret.Phrase = prev;
        // Position 1 here equals EndPos(prev) there, hence the minus 1: with "AB" and "CD",
        // position 0 on "CD" becomes 0 + 3 - 1 = 2 on "AB". The forward loop below reverses this,
        // so "AB" at 4 becomes "CD" at 2.
        caret.Pos += EndPos(prev) - 1;
    }
    while (caret.Pos > EndPos(caret.Phrase)) {
        if (!caret.Phrase->Next) {
            caret.Pos = EndPos(caret.Phrase);
            break;
        }
        caret.Pos -= EndPos(caret.Phrase) - 1;
        caret.Phrase = caret.Phrase->Next;
    }
}

void TTextEditModel::InsertChar(TTextLine& line, TEditCaret& caret, char ch)
{
    if (!caret.Phrase)
        return;
    NormaliseCaret(line, caret);
    // Typed text must not go into a field's own text, so the caret first moves to a plain
    // neighbour, or to a new empty phrase in the field's style when there is none.
    if (IsFieldPhrase(caret.Phrase)) {
        TTextPhrase* field = caret.Phrase;
        TTextPhrase* target = nullptr;
        if (caret.Pos <= 1) {
            // A plain phrase in front of the field takes the character.
            TTextPhrase* prev = PreviousPhrase(line, field);
            if (prev && !IsFieldPhrase(prev)) {
                target = prev;
                caret = {prev, int32_t(prev->Text.size()) + 1};
            } else {
                target = SplitBefore(line, field, 1);
                caret = {target, 1};
            }
        } else {
            TTextPhrase* next = field->Next;
            if (next && !IsFieldPhrase(next)) {
                caret = {next, 1};
            } else {
                auto fresh = NewPhrase();
                CopyPhraseStyle(*field, *fresh);
                TTextPhrase* raw = fresh.release();
                raw->Next = field->Next;
                field->Next = raw;
                caret = {raw, 1};
            }
        }
    }
    caret.Phrase->Text.insert(size_t(caret.Pos - 1), 1, ch);
    SyncLength(*caret.Phrase);
    ++caret.Pos;
}

bool TTextEditModel::Backspace(TTextLine& line, TEditCaret& caret)
{
    if (!caret.Phrase || (line.Flags & lfBox))
        return false;
    NormaliseCaret(line, caret);
    if (!caret.Phrase)
        return false;
    // Position 1 has nothing before it in its own phrase, so step to the end of the previous one.
    // Empty phrases also end at 1 and are passed over in the same way.
    while (caret.Pos <= 1) {
        TTextPhrase* prev = PreviousPhrase(line, caret.Phrase);
        if (!prev)
            return false;
        caret = {prev, EndPos(prev)};
    }
    TTextPhrase* p = caret.Phrase;
    // A field goes in one keystroke. Its phrase stays in the chain as empty plain text, so the
    // caret remains on it.
    if (IsFieldPhrase(p)) {
        p->Flags &= ~0x60;
        p->Text.clear();
        caret.Pos = 1;
    } else {
        --caret.Pos;
        p->Text.erase(size_t(caret.Pos - 1), 1);
        if (p->Text.empty())
            p->Flags &= ~0x60;
    }
    SyncLength(*p);
    return true;
}

bool TTextEditModel::DeleteChars(TTextLine& line, TEditCaret& caret, int32_t count)
{
    if (!caret.Phrase)
        return false;
    NormaliseCaret(line, caret);
    if (!caret.Phrase)
        return false;
    // Each round searches again from the caret, as text closes up behind it. With "AB" and "CD",
    // the caret at 2 and a count of 2, first "B" goes, then "C". Reaching the end of the line
    // stops early and still returns true.
    for (int32_t n = 0; n < count; ++n) {
        TTextPhrase* p = caret.Phrase;
        int32_t pos = caret.Pos;
        while (p && !IsFieldPhrase(p) && pos > int32_t(p->Text.size())) {
            p = p->Next;
            pos = 1;
        }
        // A caret behind a field must not delete that field, so the search starts with the phrase
        // after it.
        if (IsFieldPhrase(p) && caret.Phrase == p && caret.Pos >= 2) {
            p = p->Next;
            pos = 1;
            while (p && !IsFieldPhrase(p) && pos > int32_t(p->Text.size()))
                p = p->Next;
        }
        if (!p)
            break;
        if (IsFieldPhrase(p)) {
            RemovePhrase(line, p, caret);
        } else {
            p->Text.erase(size_t(pos - 1), 1);
            SyncLength(*p);
        }
    }
    NormaliseCaret(line, caret);
    return true;
}

TTextLine* TTextEditModel::BreakLine(TTextPage& page, TTextLine& line, TEditCaret& caret, int32_t lineBottom)
{
    if (!caret.Phrase)
        return nullptr;
    NormaliseCaret(line, caret);
    TTextPhrase* first = caret.Phrase;
    if (caret.Pos > 1) {
        // The split must come before the chain is cut below. The new line then starts with an
        // empty phrase unless the line is a box, which is not split and moves its caret phrase
        // whole.
        first = SplitBefore(line, caret.Phrase, caret.Pos);
    }
    TTextLine* fresh = page.AddLine();
    fresh->AssignStyle(line);
    fresh->Layer = line.Layer;
    const int32_t w = line.Rect.Right - line.Rect.Left;
    fresh->Rect = TRect{line.Rect.Left, lineBottom, line.Rect.Left + std::max(0, w), lineBottom};
    // Unlink first .. end and hand the chain to the new line.
    if (TTextPhrase* prev = PreviousPhrase(line, first))
        prev->Next = nullptr;
    else
        line.FirstPhrase = nullptr;
    fresh->FirstPhrase = first;
    // With the caret at the very start everything moves down, and the old line gets an empty
    // phrase in the same style.
    if (!line.FirstPhrase) {
        auto empty = NewPhrase();
        CopyPhraseStyle(*first, *empty);
        line.FirstPhrase = empty.release();
    }
    caret = {first, 1};
    return fresh;
}

int32_t TTextEditModel::MergePhrases(TTextLine& line, TEditCaret& caret)
{
    int64_t count = 0;
    TTextPhrase* p = line.FirstPhrase;
    while (p) {
        TTextPhrase* next = p->Next;
        if (next && SameStyle(*p, *next)) {
            // Must run before the text is appended, because it needs the old length of p: with
            // "AB" and "CD", position 2 on "CD" becomes 2 + 2 = 4.
            if (caret.Phrase == next)
                caret = {p, int32_t(p->Text.size()) + caret.Pos};
            p->Text += next->Text;
            SyncLength(*p);
            p->Next = next->Next;
            next->Next = nullptr;
            delete next;
            // Stays on p, so a run of several equal phrases collapses into one.
            continue;
        }
        count += IsFieldPhrase(p) ? 1 : int64_t(p->Text.size());
        p = next;
    }
    NormaliseCaret(line, caret);
    return int32_t(std::min<int64_t>(count, INT32_MAX));
}

TTextLine* TTextEditModel::WrapTail(TTextPage& page, TTextLine& line, TEditCaret& caret, int32_t left, int32_t top)
{
    TTextPhrase* p = caret.Phrase;
    if (!p || IsFieldPhrase(p) || p->Text.size() < 2)
        return nullptr;
    const auto len = int32_t(p->Text.size());
    int32_t i = -1;
    // Starts at the second-last character, because a break after a final blank would leave nothing
    // to move. "AB CD" becomes "AB " and "CD"; "ABCD" has no blank and becomes "ABC" and "D".
    // Phrases behind the caret phrase stay on the old line.
    for (int32_t k = len - 2; k >= 0; --k)
        if (p->Text[size_t(k)] == ' ') {
            i = k + 1;   // keep the blank on the first line
            break;
        }
    if (i < 0)
        i = len - 1;     // no blank: break before the last character
    if (i < 1)
        return nullptr;
    TTextLine* fresh = page.AddLine();
    fresh->AssignStyle(line);
    fresh->Layer = line.Layer;
    fresh->Rect = TRect{left, top, left, top};
    auto phrase = NewPhrase();
    CopyPhraseStyle(*p, *phrase);
    phrase->Flags = p->Flags;
    phrase->Text = p->Text.substr(size_t(i));
    p->Text.resize(size_t(i));
    SyncLength(*p);
    SyncLength(*phrase);
    TTextPhrase* raw = phrase.release();
    fresh->FirstPhrase = raw;
    caret = {raw, int32_t(raw->Text.size()) + 1};
    return fresh;
}

void TTextEditModel::CaretLeft(const TTextLine& line, TEditCaret& caret)
{
    NormaliseCaret(line, caret);
    if (!caret.Phrase)
        return;
    if (IsFieldPhrase(caret.Phrase)) {
        if (caret.Pos >= 2) {
            caret.Pos = 1;
            return;
        }
        TTextPhrase* prev = PreviousPhrase(line, caret.Phrase);
        // The end of prev is where the caret already stands, so go one further: "AB" gives 2, in
        // front of "B". An empty prev gives 0, which NormaliseCaret carries further back.
        if (prev)
            caret = {prev, EndPos(prev) - 1};
        NormaliseCaret(line, caret);
        return;
    }
    --caret.Pos;
    NormaliseCaret(line, caret);
}

void TTextEditModel::CaretRight(const TTextLine& line, TEditCaret& caret)
{
    NormaliseCaret(line, caret);
    if (!caret.Phrase)
        return;
    if (IsFieldPhrase(caret.Phrase)) {
        if (caret.Pos <= 1) {
            if (caret.Phrase->Next)
                caret = {caret.Phrase->Next, 1};
            else
                caret.Pos = 2;
        } else if (caret.Phrase->Next) {
            // Position 1 of the next phrase is the same place as behind this field, so a visible
            // step needs 2. If the next phrase is empty, NormaliseCaret moves the caret on.
            caret = {caret.Phrase->Next, 2};
        }
        NormaliseCaret(line, caret);
        return;
    }
    ++caret.Pos;
    if (caret.Pos > EndPos(caret.Phrase) && caret.Phrase->Next) {
        caret = {caret.Phrase->Next, 2};
        if (IsFieldPhrase(caret.Phrase))
            caret.Pos = 2;
    }
    NormaliseCaret(line, caret);
}

void TTextEditModel::CaretHome(const TTextLine& line, TEditCaret& caret)
{
    caret = {line.FirstPhrase, 1};
}

void TTextEditModel::CaretEnd(const TTextLine& line, TEditCaret& caret)
{
    TTextPhrase* last = line.LastPhrase();
    caret = last ? TEditCaret{last, EndPos(last)} : TEditCaret{};
}

// In "AB CD" index 4 gives [4, 6), and index 3, on the blank, still gives "AB" as [1, 3). When no
// word touches the index, as between two blanks or in an empty line, the range covers the whole
// text.
void TTextEditModel::WordAt(const TTextLine& line, int32_t index, int32_t& start, int32_t& end)
{
    const AnsiString text = line.GetText();
    const int32_t n = int32_t(text.size());
    int32_t i = std::clamp(index, 1, n + 1);
    start = i;
    while (start > 1 && text[size_t(start - 2)] != ' ')
        --start;
    end = i;
    while (end <= n && text[size_t(end - 1)] != ' ')
        ++end;
    if (start == end) {
        start = 1;
        end = n + 1;
    }
}

} // namespace kym
