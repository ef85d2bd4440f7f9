// Object lists and string lists with the named-value behaviour the stored forms rely on.
#pragma once

#include <functional>
#include <vector>

#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class TStream;

// An ordered list of object pointers. With OwnsObjects set it frees what it removes.
class TObjectList : public TObject {
public:
    explicit TObjectList(bool ownsObjects = false) : FOwnsObjects(ownsObjects) {}
    ~TObjectList() override;
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;

    int Count() const { return int(FItems.size()); }
    TObject* Items(int index) const;              // raises EListError out of range
    void SetItem(int index, TObject* item);       // frees the old one when owning
    TObject*& operator[](int index) { return FItems.at(size_t(index)); }
    int Add(TObject* item);
    void Insert(int index, TObject* item);
    void Delete(int index);                       // frees when owning
    TObject* Extract(int index);                  // removes without freeing
    int IndexOf(const TObject* item) const;
    int Remove(TObject* item);                    // Delete(IndexOf(item)); returns the index or -1
    void Clear();                                 // frees when owning
    void Move(int from, int to);
    void Exchange(int a, int b);
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool owns) { FOwnsObjects = owns; }
    std::vector<TObject*>& List() { return FItems; }

private:
    std::vector<TObject*> FItems;
    bool FOwnsObjects;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// Lines with optional objects. Name=value lines answer Names/Values; comparisons ignore case
// unless CaseSensitive is set. With OwnsObjects set the list frees the objects it drops.
class TStringList : public TObject {
public:
    TStringList() = default;
    ~TStringList() override;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    int Count() const { return int(FItems.size()); }
    const AnsiString& Strings(int index) const;    // raises EListError out of range
    void SetString(int index, const AnsiString& s);
    const AnsiString& operator[](int index) const { return Strings(index); }
    TObject* Objects(int index) const;
    void SetObject(int index, TObject* obj);

    int Add(const AnsiString& s);                  // sorted lists insert in order
    int AddObject(const AnsiString& s, TObject* obj);
    void Insert(int index, const AnsiString& s);
    void InsertObject(int index, const AnsiString& s, TObject* obj);
    void Delete(int index);
    void Clear();
    void Move(int from, int to);
    void Exchange(int a, int b);
    void Assign(const TStringList& other);         // strings and object pointers
    void AddStrings(const TStringList& other);

    int IndexOf(std::string_view s) const;
    int IndexOfObject(const TObject* obj) const;
    int IndexOfName(std::string_view name) const;
    // Binary search in a sorted list; index is where it is or would be inserted.
    bool Find(std::string_view s, int& index) const;

    // Name=value lines.
    AnsiString Names(int index) const;             // text before the first '=' ("" without '=')
    AnsiString ValueFromIndex(int index) const;
    AnsiString Values(std::string_view name) const;
    // Sets or adds name=value; an empty value deletes the line.
    void SetValue(std::string_view name, std::string_view value);

    // Lines joined by CR LF (each line followed by one); setting splits at CR LF, LF or CR.
    AnsiString Text() const;
    void SetText(std::string_view text);
    // Comma text: items separated by commas, quoted with '"' when they hold blanks, commas,
    // quotes or control characters; setting also splits at blanks outside quotes.
    AnsiString CommaText() const;
    void SetCommaText(std::string_view text);
    // Delimited text with the given delimiter and quote character.
    AnsiString DelimitedText(char delimiter = ',', char quote = '"') const;
    void SetDelimitedText(std::string_view text, char delimiter = ',', char quote = '"', bool strictDelimiter = false);

    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    void LoadFromFile(const AnsiString& fileName); // native path
    void SaveToFile(const AnsiString& fileName) const;

    bool Sorted() const { return FSorted; }
    void SetSorted(bool sorted);
    void Sort();
    // Orders an unsorted list by compare(list, index1, index2); a sorted list stays as it is.
    void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates d) { FDuplicates = d; }
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool cs);
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool owns) { FOwnsObjects = owns; }

private:
    struct Item {
        AnsiString Text;
        TObject* Object = nullptr;
    };
    int Compare(std::string_view a, std::string_view b) const;
    void CheckIndex(int index) const;

    std::vector<Item> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
    bool FOwnsObjects = false;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

} // namespace kym
