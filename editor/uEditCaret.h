// The caret and the text operations of the page edit window, free of widgets: a caret is a
// phrase of a text line and the 1-based position in its text before which it stands. Every
// operation keeps the caret inside its phrase (1..length + 1; a field phrase counts as one
// character, 1..2) and never leaves it on a phrase that has left the line.
#pragma once

#include <cstdint>
#include <memory>

#include "model/uBasicTextPage.h"

namespace kym {

struct TEditCaret {
    TTextPhrase* Phrase = nullptr;
    int32_t Pos = 1;
};

// A date, time, weather or database field: one character to the caret.
bool IsFieldPhrase(const TTextPhrase* phrase);
int32_t PhraseLength(const TTextPhrase* phrase);
// Sum of the text lengths of the whole line.
int32_t LineTextLength(const TTextLine& line);
bool PhraseInLine(const TTextLine& line, const TTextPhrase* phrase);
// Neighbouring phrases with this style merge when the current item is tidied.
bool SameStyle(const TTextPhrase& a, const TTextPhrase& b);

class TTextEditModel {
public:
    // Crawls: every text background is opaque.
    bool TransparencyAllowed = true;

    std::unique_ptr<TTextPhrase> NewPhrase() const;
    // The style of from, without its field bits.
    static void CopyPhraseStyle(const TTextPhrase& from, TTextPhrase& to);

    // The phrase that starts at pos (the phrase itself for a box, no phrase or pos <= 1).
    TTextPhrase* SplitAt(TTextLine& line, TTextPhrase* phrase, int32_t pos);
    // An empty phrase standing at pos.
    TTextPhrase* SplitBefore(TTextLine& line, TTextPhrase* phrase, int32_t pos);
    // The phrase holding just the character at pos (for a one-character format change).
    TTextPhrase* IsolateAtCaret(TTextLine& line, TTextPhrase* phrase, int32_t pos);
    // The phrase whose style IsolateAtCaret gives that character, found without splitting.
    static const TTextPhrase* PhraseAtCaret(const TTextLine& line, const TTextPhrase* phrase, int32_t pos);
    // Unlinks and frees a phrase; the only phrase of a line stays, emptied. A caret on it moves.
    void RemovePhrase(TTextLine& line, TTextPhrase* phrase, TEditCaret& caret);

    static int32_t PhraseOffset(const TTextLine& line, const TTextPhrase* phrase);
    static int32_t CaretIndex(const TTextLine& line, const TEditCaret& caret);
    // Makes a phrase boundary at a line index and returns the phrase starting there.
    TTextPhrase* PhraseAtIndex(TTextLine& line, int32_t index);
    static TEditCaret CaretAtIndex(const TTextLine& line, int32_t index);

    // Drops a caret phrase not in the line and clamps the position into its phrase, walking
    // to neighbours for positions outside it.
    static void NormaliseCaret(const TTextLine& line, TEditCaret& caret);

    // Types one character at the caret. Before a field it lands in a plain phrase in front of
    // the field; after a field in a plain phrase behind it.
    void InsertChar(TTextLine& line, TEditCaret& caret, char ch);
    // False when nothing was deleted (start of the line; lines never join).
    bool Backspace(TTextLine& line, TEditCaret& caret);
    // Deletes count characters at the caret (a field whole); the caret does not move. False
    // when there is no caret phrase: the caller deletes the item.
    bool DeleteChars(TTextLine& line, TEditCaret& caret, int32_t count);
    // Moves the caret phrase and everything after it to a new line of the page placed below;
    // returns the new line (the caret at its start).
    TTextLine* BreakLine(TTextPage& page, TTextLine& line, TEditCaret& caret, int32_t lineBottom);
    // Merges equal neighbours (caret follows); returns the number of characters left.
    int32_t MergePhrases(TTextLine& line, TEditCaret& caret);
    // Word wrap at the last blank before the last character of the caret phrase: the tail
    // moves to a new line at (left, top). Returns the new line or none when no break is found.
    TTextLine* WrapTail(TTextPage& page, TTextLine& line, TEditCaret& caret, int32_t left, int32_t top);

    // Caret keys over the phrase chain.
    static void CaretLeft(const TTextLine& line, TEditCaret& caret);
    static void CaretRight(const TTextLine& line, TEditCaret& caret);
    static void CaretHome(const TTextLine& line, TEditCaret& caret);
    static void CaretEnd(const TTextLine& line, TEditCaret& caret);
    // Blank-delimited word around a line index: [start, end) as line indices.
    static void WordAt(const TTextLine& line, int32_t index, int32_t& start, int32_t& end);
};

} // namespace kym
