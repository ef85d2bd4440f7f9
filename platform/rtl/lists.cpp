/*
 * Keeps ordered lists in vectors: one of bare object pointers, one of strings that each carry an
 * optional object. A list that owns its objects deletes them when they are deleted, replaced or
 * cleared, and takes them out of the vector before a delete or clear destroys them. In a sorted
 * string list, additions are placed by the binary search in Find, which works only while the items
 * follow the order given by Compare. The text, delimited and stream forms all load by clearing the
 * list and calling Add, so sorting and the duplicates setting apply to loaded items too.
 */
#include "platform/rtl/lists.h"

#include <algorithm>
#include <utility>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

[[noreturn]] void IndexError(int index)
{
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

[[noreturn]] void SortedListError()
{
    throw EListError("Operation not allowed on sorted list");
}

inline bool IsBlank(char c)
{
    // A NUL is not a blank and so does not split an item, although NeedsQuotes does ask for quotes
    // around it.
    return c > '\0' && (unsigned char)c <= ' ';
}

// Reads a quoted item starting at the opening quote: doubled quotes stand for one, the item
// ends after the closing quote (or at the end of the text when it has none).
AnsiString ExtractQuoted(std::string_view text, size_t& pos, char quote)
{
    AnsiString item;
    // Reading "a""b",c from its first quote gives the item a"b and leaves pos on the comma.
    ++pos;
    while (pos < text.size()) {
        char c = text[pos++];
        if (c != quote) {
            item += c;
        } else if (pos < text.size() && text[pos] == quote) {
            item += quote;
            ++pos;
        } else {
            break;
        }
    }
    return item;
}

bool NeedsQuotes(std::string_view s, char delimiter, char quote)
{
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // would count as control characters.
    for (char c : s)
        if ((unsigned char)c <= ' ' || c == quote || c == delimiter)
            return true;
    return false;
}

} // namespace

// --- TObjectList -------------------------------------------------------------------------------

TObjectList::~TObjectList()
{
    // The vector alone would drop just the pointers; Clear also deletes the objects when the list
    // owns them.
    Clear();
}

TObject* TObjectList::Items(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return FItems[size_t(index)];
}

void TObjectList::SetItem(int index, TObject* item)
{
    if (index < 0 || index >= Count())
        IndexError(index);
    TObject*& slot = FItems[size_t(index)];
    // Storing the pointer that is already there must not delete it, or the slot would be left
    // dangling.
    if (FOwnsObjects && slot != item)
        delete slot;
    slot = item;
}

int TObjectList::Add(TObject* item)
{
    FItems.push_back(item);
    return Count() - 1;
}

void TObjectList::Insert(int index, TObject* item)
{
    // An index equal to Count() is valid here and appends.
    if (index < 0 || index > Count())
        IndexError(index);
    FItems.insert(FItems.begin() + index, item);
}

void TObjectList::Delete(int index)
{
    // The item leaves the list before it is deleted, so its destructor no longer finds it there.
    TObject* item = Extract(index);
    if (FOwnsObjects)
        delete item;
}

TObject* TObjectList::Extract(int index)
{
    if (index < 0 || index >= Count())
        IndexError(index);
    TObject* item = FItems[size_t(index)];
    FItems.erase(FItems.begin() + index);
    return item;
}

int TObjectList::IndexOf(const TObject* item) const
{
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : int(it - FItems.begin());
}

int TObjectList::Remove(TObject* item)
{
    // Takes out the first match only; further entries with the same pointer stay.
    int index = IndexOf(item);
    if (index >= 0)
        Delete(index);
    return index;
}

void TObjectList::Clear()
{
    // Taken out first so that a destructor that looks at the list sees it consistent.
    std::vector<TObject*> items;
    items.swap(FItems);
    if (FOwnsObjects)
        for (TObject* item : items)
            delete item;
}

void TObjectList::Move(int from, int to)
{
    if (from == to)
        return;
    // The target index counts in the list without the item: moving 0 to 2 in A B C first leaves B
    // C, then gives B C A. Extract is used because Delete would free an owned object.
    TObject* item = Extract(from);
    Insert(to, item);
}

void TObjectList::Exchange(int a, int b)
{
    if (a < 0 || a >= Count())
        IndexError(a);
    if (b < 0 || b >= Count())
        IndexError(b);
    std::swap(FItems[size_t(a)], FItems[size_t(b)]);
}

// --- TStringList: items ------------------------------------------------------------------------

TStringList::~TStringList()
{
    Clear();
}

void TStringList::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
}

int TStringList::Compare(std::string_view a, std::string_view b) const
{
    // Sort, Find, IndexOf and IndexOfName share this one comparison, so the binary search agrees
    // with the order that Sort produced.
    return FCaseSensitive ? CompareStr(a, b) : CompareText(a, b);
}

const AnsiString& TStringList::Strings(int index) const
{
    CheckIndex(index);
    return FItems[size_t(index)].Text;
}

void TStringList::SetString(int index, const AnsiString& s)
{
    // A new text could belong at another place in the order, so a sorted list refuses it before
    // the index is even checked.
    if (FSorted)
        SortedListError();
    CheckIndex(index);
    FItems[size_t(index)].Text = s;
}

TObject* TStringList::Objects(int index) const
{
    CheckIndex(index);
    return FItems[size_t(index)].Object;
}

void TStringList::SetObject(int index, TObject* obj)
{
    CheckIndex(index);
    TObject*& slot = FItems[size_t(index)].Object;
    if (FOwnsObjects && slot != obj)
        delete slot;
    slot = obj;
}

int TStringList::Add(const AnsiString& s)
{
    return AddObject(s, nullptr);
}

int TStringList::AddObject(const AnsiString& s, TObject* obj)
{
    // An unsorted list appends. In a sorted one Find overwrites index with the insertion point
    // whether or not it finds a match: adding b to a, c gives 1. With dupAccept a match falls
    // through, and the new item goes in ahead of its equals.
    int index = Count();
    if (FSorted && Find(s, index)) {
        // The existing item keeps its own object, and obj is not stored.
        if (FDuplicates == TDuplicates::dupIgnore)
            return index;
        if (FDuplicates == TDuplicates::dupError)
            throw EListError("String list does not allow duplicates");
    }
    FItems.insert(FItems.begin() + index, Item{s, obj});
    return index;
}

void TStringList::Insert(int index, const AnsiString& s)
{
    InsertObject(index, s, nullptr);
}

void TStringList::InsertObject(int index, const AnsiString& s, TObject* obj)
{
    // In a sorted list the text decides the position, so the caller cannot choose one.
    if (FSorted)
        SortedListError();
    if (index < 0 || index > Count())
        IndexError(index);
    FItems.insert(FItems.begin() + index, Item{s, obj});
}

void TStringList::Delete(int index)
{
    CheckIndex(index);
    // Saved first because erase destroys the item that holds the pointer; the object is deleted
    // last, when the list no longer refers to it.
    TObject* obj = FItems[size_t(index)].Object;
    FItems.erase(FItems.begin() + index);
    if (FOwnsObjects)
        delete obj;
}

void TStringList::Clear()
{
    // Emptied before the objects are deleted, for the same reason as in TObjectList::Clear.
    std::vector<Item> items;
    items.swap(FItems);
    if (FOwnsObjects)
        for (Item& item : items)
            delete item.Object;
}

void TStringList::Move(int from, int to)
{
    if (FSorted)
        SortedListError();
    CheckIndex(from);
    // Both indexes are checked before anything changes. As the item is erased before it is
    // inserted, Count() - 1 is the highest target and puts it at the end.
    CheckIndex(to);
    if (from == to)
        return;
    Item item = std::move(FItems[size_t(from)]);
    FItems.erase(FItems.begin() + from);
    FItems.insert(FItems.begin() + to, std::move(item));
}

void TStringList::Exchange(int a, int b)
{
    CheckIndex(a);
    CheckIndex(b);
    std::swap(FItems[size_t(a)], FItems[size_t(b)]);
}

void TStringList::Assign(const TStringList& other)
{
    if (&other == this)
        return;
    // Must come after the self check, since clearing would empty the source as well. This list
    // keeps its own sorting, duplicates and case settings, and they govern how the incoming items
    // are added.
    Clear();
    AddStrings(other);
}

void TStringList::AddStrings(const TStringList& other)
{
    if (&other == this) {
        // Appending a list to itself: work from a snapshot of what it holds now.
        std::vector<Item> snapshot = FItems;
        // AddObject can reallocate FItems, which would invalidate a loop running over it directly.
        for (const Item& item : snapshot)
            AddObject(item.Text, item.Object);
        return;
    }
    // Pointers are copied, not the objects behind them, so no more than one of the two lists may
    // own them.
    for (const Item& item : other.FItems)
        AddObject(item.Text, item.Object);
}

// --- TStringList: searching --------------------------------------------------------------------

int TStringList::IndexOf(std::string_view s) const
{
    if (FSorted) {
        int index = 0;
        // Find sets index on failure too, so it counts as a hit only when Find returns true.
        return Find(s, index) ? index : -1;
    }
    for (size_t i = 0; i < FItems.size(); ++i)
        if (Compare(FItems[i].Text, s) == 0)
            return int(i);
    return -1;
}

int TStringList::IndexOfObject(const TObject* obj) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].Object == obj)
            return int(i);
    return -1;
}

int TStringList::IndexOfName(std::string_view name) const
{
    // Searched from the front even when sorted, because the order is that of whole lines and not
    // of names.
    for (size_t i = 0; i < FItems.size(); ++i) {
        std::string_view line = FItems[i].Text;
        size_t eq = line.find('=');
        // A line without '=' has no name and is passed over, even when its whole text equals name.
        if (eq != std::string_view::npos && Compare(line.substr(0, eq), name) == 0)
            return int(i);
    }
    return -1;
}

bool TStringList::Find(std::string_view s, int& index) const
{
    // The first item not ordered before s: with duplicates, the first of them.
    int lo = 0, hi = Count();
    // Items before lo are ordered before s, and items from hi on are not. For a, c, c and s = c,
    // mid 1 sets hi to 1, then mid 0 sets lo to 1, the first c.
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (Compare(FItems[size_t(mid)].Text, s) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Equals Count() when s belongs after the last item, which is why the range is tested before
    // the final comparison.
    index = lo;
    return lo < Count() && Compare(FItems[size_t(lo)].Text, s) == 0;
}

// --- TStringList: name=value lines -------------------------------------------------------------

AnsiString TStringList::Names(int index) const
{
    const AnsiString& line = Strings(index);
    size_t eq = line.find('=');
    return eq == AnsiString::npos ? AnsiString() : line.substr(0, eq);
}

AnsiString TStringList::ValueFromIndex(int index) const
{
    const AnsiString& line = Strings(index);
    size_t eq = line.find('=');
    // Splits at the first '=' only: a=b=c has the name a and the value b=c.
    return eq == AnsiString::npos ? AnsiString() : line.substr(eq + 1);
}

AnsiString TStringList::Values(std::string_view name) const
{
    int index = IndexOfName(name);
    // A missing name and an empty value both read as an empty string; IndexOfName tells them
    // apart.
    return index < 0 ? AnsiString() : ValueFromIndex(index);
}

void TStringList::SetValue(std::string_view name, std::string_view value)
{
    // When several lines share the name, the first one alone is changed or deleted.
    int index = IndexOfName(name);
    if (value.empty()) {
        if (index >= 0)
            Delete(index);
        return;
    }
    AnsiString line = AnsiString(name) + '=' + AnsiString(value);
    if (index < 0) {
        Add(line);
    } else if (FSorted) {
        // A sorted list keeps its order: the line leaves and comes back where it belongs.
        TObject* obj = FItems[size_t(index)].Object;
        // Erased directly because Delete would free an owned object that is about to be added
        // back.
        FItems.erase(FItems.begin() + index);
        AddObject(line, obj);
    } else {
        FItems[size_t(index)].Text = line;
    }
}

// --- TStringList: whole-list texts -------------------------------------------------------------

AnsiString TStringList::Text() const
{
    // Counts two extra characters per line for CR LF, so the appends below do not reallocate.
    size_t total = 0;
    for (const Item& item : FItems)
        total += item.Text.size() + 2;
    AnsiString out;
    out.reserve(total);
    for (const Item& item : FItems) {
        out += item.Text;
        out += "\r\n";
    }
    return out;
}

void TStringList::SetText(std::string_view text)
{
    // The argument must not be a view into one of this list's own strings: Clear destroys them
    // before the text is read. The same holds for SetDelimitedText.
    Clear();
    size_t pos = 0;
    // A break ends a line and does not start another, so a CR LF b CR LF gives a and b with no
    // empty item at the end, while a LF LF b gives a, an empty item and b.
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            Add(AnsiString(text.substr(pos)));
            break;
        }
        Add(AnsiString(text.substr(pos, end - pos)));
        pos = end + 1;
        // CR LF is one break, but LF CR is two and leaves an empty item between them.
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n')
            ++pos;
    }
}

AnsiString TStringList::CommaText() const
{
    return DelimitedText(',', '"');
}

void TStringList::SetCommaText(std::string_view text)
{
    SetDelimitedText(text, ',', '"', false);
}

AnsiString TStringList::DelimitedText(char delimiter, char quote) const
{
    // A single empty line must stay distinguishable from an empty list.
    if (FItems.size() == 1 && FItems[0].Text.empty())
        return AnsiString(2, quote);
    AnsiString out;
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (i > 0)
            out += delimiter;
        const AnsiString& s = FItems[i].Text;
        // An empty item among others is written as nothing between two delimiters, which
        // SetDelimitedText reads back as an empty item.
        if (NeedsQuotes(s, delimiter, quote))
            out += QuotedStr(s, quote);
        else
            out += s;
    }
    return out;
}

void TStringList::SetDelimitedText(std::string_view text, char delimiter, char quote, bool strictDelimiter)
{
    Clear();
    size_t pos = 0;
    // Does nothing with strictDelimiter, where blanks are part of the items.
    auto skipBlanks = [&] {
        if (!strictDelimiter)
            while (pos < text.size() && IsBlank(text[pos]))
                ++pos;
    };
    skipBlanks();
    // Without strictDelimiter a run of blanks separates items as a delimiter does: a "b c",,d
    // gives a, then b c, then an empty item, then d.
    while (pos < text.size()) {
        if (text[pos] == quote) {
            Add(ExtractQuoted(text, pos, quote));
        } else {
            size_t start = pos;
            while (pos < text.size() && text[pos] != delimiter && (strictDelimiter || !IsBlank(text[pos])))
                ++pos;
            Add(AnsiString(text.substr(start, pos - start)));
        }
        // Blanks next to a delimiter are swallowed with it, so a , b gives two items and not
        // three.
        skipBlanks();
        if (pos < text.size() && text[pos] == delimiter) {
            ++pos;
            if (pos == text.size())
                Add(AnsiString()); // a trailing delimiter ends with an empty item
            skipBlanks();
        }
    }
}

// --- TStringList: streams and files ------------------------------------------------------------

void TStringList::LoadFromStream(TStream& stream)
{
    int64_t size = stream.Remaining();
    AnsiString text(size_t(size > 0 ? size : 0), '\0');
    if (!text.empty())
        stream.ReadBuffer(text.data(), int64_t(text.size()));
    // Comes last, so a failed read throws while the list still holds its old items.
    SetText(text);
}

void TStringList::SaveToStream(TStream& stream) const
{
    AnsiString text = Text();
    if (!text.empty())
        stream.WriteBuffer(text.data(), int64_t(text.size()));
}

void TStringList::LoadFromFile(const AnsiString& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TStringList::SaveToFile(const AnsiString& fileName) const
{
    // Creating the file empties an existing one before the text is written.
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

// --- TStringList: order ------------------------------------------------------------------------

void TStringList::SetSorted(bool sorted)
{
    // Sorts only on the change to sorted; from then on AddObject places new items through Find.
    // Switching sorting off leaves the items where they are.
    if (sorted && !FSorted)
        Sort();
    FSorted = sorted;
}

void TStringList::Sort()
{
    // Stable, so items that compare equal keep their relative order: b, B, a without case
    // sensitivity becomes a, b, B.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const Item& a, const Item& b) { return Compare(a.Text, b.Text) < 0; });
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare)
{
    // A sorted list keeps the order its searches rely on.
    if (FSorted)
        return;
    // The comparison sees items by their current index, so the sort works in place and keeps
    // track of where the pivot moves.
    auto sortRange = [&](auto& self, int lo, int hi) -> void {
        while (lo < hi) {
            int i = lo, j = hi, pivot = lo + (hi - lo) / 2;
            // When this loop ends, lo..j holds items not after the pivot and i..hi items not
            // before it, so the two parts can be sorted separately.
            do {
                // The limits on i and j keep the scans inside the range even if compare gives
                // inconsistent answers.
                while (i < hi && compare(*this, i, pivot) < 0)
                    ++i;
                while (j > lo && compare(*this, j, pivot) > 0)
                    --j;
                if (i <= j) {
                    if (i != j) {
                        std::swap(FItems[size_t(i)], FItems[size_t(j)]);
                        // Sorting 3 1 2 starts with the pivot 1 at index 1; swapping indexes 0 and
                        // 1 gives 1 3 2, so the pivot index becomes 0.
                        if (pivot == i)
                            pivot = j;
                        else if (pivot == j)
                            pivot = i;
                    }
                    // Both indexes step even when i equals j, or the loop would never end.
                    ++i;
                    --j;
                }
            } while (i <= j);
            // Recursing into the smaller part bounds the depth.
            if (j - lo < hi - i) {
                self(self, lo, j);
                lo = i;
            } else {
                self(self, i, hi);
                hi = j;
            }
        }
    };
    // An empty list passes hi = -1, and the loop does not run.
    sortRange(sortRange, 0, Count() - 1);
}

void TStringList::SetCaseSensitive(bool cs)
{
    if (cs == FCaseSensitive)
        return;
    // Set before sorting because Sort compares through this field. The new rule can order the
    // items differently, and Find would miss entries left in the old order.
    FCaseSensitive = cs;
    if (FSorted)
        Sort();
}

} // namespace kym
