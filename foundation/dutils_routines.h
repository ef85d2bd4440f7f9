// The small shared routines: hexadecimal and byte-size texts, token splitting, tab expansion,
// number and sign routines, size-prefixed records and length-prefixed strings in streams, raw
// byte moves for pixel loops, and the freeing of lists whose objects may be reference-counted.
//
// Two routines of this family are not here: freeing an owned component and copying a bitmap
// handle belong with the controls and the bitmaps, which this Qt-free library cannot use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"

namespace kym {

class TObjectList;
class TStream;
class TStringList;

// --- Hexadecimal and size texts (upper-case digits)

AnsiString ByteToHex(uint8_t value);
AnsiString WordToHex(int32_t value);   // its low 16 bits
AnsiString IntToHex8(uint32_t value);
// The address with at least eight digits: addresses above 32 bits keep their high digits
// instead of being cut to eight, so two objects never show the same text.
AnsiString PointerToHex(const void* pointer);
// Two digits per byte, each followed by a blank when `blank` is set (also after the last).
AnsiString BytesToHex(const AnsiString& bytes, bool blank);
bool IsHexDigit(char c);

// "2047b", "2Kb", "2.5Kb", "3.0Mb", ... up to "Tb"; a negative size gets a "-". With 0 or fewer
// decimals the number is truncated, otherwise printed with that many decimals.
AnsiString FormatByteSize(int64_t size, int decimals);

// The memory manager's state for debug lines: "<small>", then " L<large>" and " M<medium>" when
// not zero. glibc keeps no count of chunks in use, so "small" is the number of bytes its arenas
// have handed out (mallinfo2 uordblks) and "large" the number of live allocations served by
// their own mapping (hblks); glibc has no medium class, so " M" never appears.
AnsiString MemoryUsageText();

// --- Text

AnsiString RepeatText(const AnsiString& text, int count);
// Tabs become blanks up to the next multiple of tabWidth; CR restarts the column, LF keeps it.
// A width below 1 counts as 1.
AnsiString ExpandTabs(const AnsiString& text, int tabWidth);

// Takes the first token off `text`: the text before the first character of `delimiters`. With
// `skip`, delimiters before and after the token are removed too. `delimiterMet` (optional)
// receives the delimiter that ended the token, or 0 when the token ran to the end or the
// delimiter was the text's last character.
void SplitToken(AnsiString& text, const AnsiString& delimiters, bool skip, AnsiString& token,
    char* delimiterMet = nullptr);
// SplitToken at blanks, tabs, CR and LF, skipping runs of them.
void SplitWord(AnsiString& text, AnsiString& token);
// Takes one token that may be quoted (with '"' or '\'', chosen by the first character) off
// `text`. Inside the quotes a doubled quote gives one; outside them, in a quoted token, "^X"
// gives the control character of X and "#nn" the character of code nn (mod 256).
void SplitQuotedToken(AnsiString& text, const AnsiString& delimiters, AnsiString& token);
// The integer before the first "," (the whole text when there is none), or `def` when that part
// is not an integer; the part and its comma are removed from `text`.
int32_t TakeCommaInt(AnsiString& text, int32_t def);
// The number in the text, or `def` when it is empty or not a number.
double TextToFloatDef(const AnsiString& text, double def);

// --- Numbers and memory

int IntSign(int64_t value);
int FloatSign(double value); // 0 also for NaN
int64_t MakeInt64(uint32_t low, uint32_t high);
// Seconds since 1970-01-01 as a date-time (no time-zone shift).
TDateTime UnixTimeToDateTime(int64_t seconds);

// Per-pixel and per-row helpers: no checks, no allocation.
inline bool SameBytes(const void* a, const void* b, size_t count)
{
    return count == 0 || std::memcmp(a, b, count) == 0;
}

// Copies count bytes forward, one by one from the lowest address (so an overlapping
// destination just above the source repeats a pattern), and advances both pointers by count.
template <class S, class D> inline void MoveAndAdvance(S*& source, D*& dest, size_t count)
{
    static_assert(sizeof(S) == 1 && sizeof(D) == 1, "MoveAndAdvance moves bytes");
    S* s = source;
    D* d = dest;
    for (size_t i = 0; i < count; ++i)
        d[i] = static_cast<D>(s[i]);
    source = s + count;
    dest = d + count;
}

inline uintptr_t AddressOf(const void* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}

// --- Streams (the stream's own errors pass through)

// Reads the smaller of storedSize and knownSize bytes into buffer and skips the rest of a longer
// stored record; the rest of a longer buffer keeps its contents. Returns the bytes read. A
// negative size raises EReadError.
int32_t ReadSizedRecord(TStream& stream, void* buffer, int32_t storedSize, int32_t knownSize);
// A 32-bit little-endian length, then that many bytes (0 or less: the empty string). A length
// beyond what remains in the stream raises EReadError before anything is allocated.
AnsiString ReadStreamString(TStream& stream);
void WriteStreamString(TStream& stream, const AnsiString& s);
void WriteStreamText(TStream& stream, const AnsiString& s);
void WriteStreamLine(TStream& stream, const AnsiString& s); // s and CR LF

// --- Lists whose objects may be reference-counted (absent lists are ignored)
//
// Every object is given up and the list is cleared: a reference-counted object that holds a
// reference (a TSmartInterface always does) is released once, so one still held elsewhere lives
// on with its other holders; any other object is deleted. Destructors cannot raise here (they
// are noexcept), so one object can never keep the others from being freed. An owning list does
// not free the objects a second time.
void FreeListObjects(TObjectList* list);
void ClearStringsObjects(TStringList* list);
void FreeStringsObjects(TStringList* list);

} // namespace kym
