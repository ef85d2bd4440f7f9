/*
 * Describes a data source by its fields, file and type, then opens it and hands out the current
 * record's values as formatted text. A definition comes from key=value text or from the registry;
 * Open turns its File and Type into either a table (FTable) or a spreadsheet reader (FReader), and
 * First, Next and GoToRecord move through whichever is there while RecordNo keeps the 1-based
 * position. GetFieldText reads a raw value and shapes it by the TDatabaseField of the same name. A
 * table passes its records through the comparisons when it is opened with some in the list, so
 * SetFilter closes the source and the next Open picks up the new set.
 */
#include "model/uDatabase.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/dutils_routines.h"
#include "foundation/uBase.h"
#include "foundation/uDate.h"
#include "foundation/uDebug.h"
#include "foundation/uExcelImport.h"
#include "platform/rtl/format.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"

namespace kym {

namespace {

struct TTypeName {
    uint8_t Number;
    const char* Name;
};
// Used in both directions, by FieldTypeName and FieldTypeFromName. A type missing here is written
// as "ftUnknown" and read back as 0, so a type that must survive the text form needs a row.
constexpr TTypeName kTypeNames[] = {
    {ftString, "ftString"}, {ftSmallint, "ftSmallint"}, {ftInteger, "ftInteger"}, {ftWord, "ftWord"},
    {ftBoolean, "ftBoolean"}, {ftFloat, "ftFloat"}, {ftCurrency, "ftCurrency"}, {ftDate, "ftDate"},
    {ftTime, "ftTime"}, {ftDateTime, "ftDateTime"}, {ftBytes, "ftBytes"},
};

// Indexed by TDatabaseComparison::Compare, so the order must stay that of the co... constants.
const char* const kOperators[] = {"=", "<>", "<=", "<", ">=", ">", "contains", "excludes"};

// The formats in which comparison values name dates and times.
constexpr std::string_view kCompareDate = "yyyy/mm/dd";
constexpr std::string_view kCompareTime = "hh:nn:ss";
constexpr std::string_view kCompareDateTime = "yyyy/mm/dd hh:nn:ss";

// Brings any ordering down to -1, 0 or 1, so that Matches can test numbers, dates and CompareText
// results with one switch.
template <class T> int Sign(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Drops the list's references and empties it.
void ReleaseAll(TObjectList& list)
{
    FreeListObjects(&list);
}

// The registry path of the n-th field, counted from 1: key "Tables\Orders" and n 3 give
// "Tables\Orders\Field3".
AnsiString FieldKey(const AnsiString& key, int n)
{
    return key + "\\Field" + IntToStr(n);
}

// Definitions arrive with pages from other units: a list of more fields or comparisons than
// any table holds is cut to this many before its objects are made.
constexpr int32_t kMaxListItems = kMaxTableFields;

// TextToListByFactory gets its number of items from the text itself, so the limit has to be
// written into COUNT beforehand. Text within the limit, or without a COUNT, comes back unchanged.
AnsiString CappedListText(const AnsiString& text)
{
    if (GetKeyInt(text, "COUNT", 0) <= kMaxListItems)
        return text;
    return SetKeyValue(text, "COUNT", IntToStr(kMaxListItems));
}

// Both types are read through FReader instead of FTable; OpenSpreadsheet picks the access mode
// between them.
bool IsSpreadsheetType(const AnsiString& type)
{
    return SameText(type, "EXCEL") || SameText(type, "EXCEL-NATIVE");
}

} // namespace

// --- Field types

AnsiString FieldTypeName(int32_t type)
{
    // Bit 7 is masked off before the lookup, so 0x80 + ftInteger is also named "ftInteger". The
    // bit does not survive a trip through GetText and SetText, while SaveToRegistry stores the
    // number whole.
    const int32_t number = type & 0x7F;
    for (const TTypeName& t : kTypeNames)
        if (t.Number == number)
            return t.Name;
    return "ftUnknown";
}

uint8_t FieldTypeFromName(const AnsiString& name)
{
    for (const TTypeName& t : kTypeNames)
        if (SameText(name, t.Name))
            return t.Number;
    return 0;
}

// --- TDatabaseField

AnsiString TDatabaseField::GetText() const
{
    // Options and Display are themselves key=value texts; the parentheses keep their keys apart
    // from the field's own, and SetText gets each back as one value.
    return "NAME=" + QuoteValue(Name) + " OPTIONS=(" + Options + ") SIZE=" + IntToStr(Size) +
           " TYPE=" + FieldTypeName(Type) + " DISPLAY=(" + Display + ")";
}

void TDatabaseField::SetText(const AnsiString& text)
{
    Name = GetKeyValue(text, "NAME");
    Options = GetKeyValue(text, "OPTIONS");
    Display = GetKeyValue(text, "DISPLAY");
    Size = GetKeyInt(text, "SIZE", 0);
    Type = FieldTypeFromName(GetKeyValue(text, "TYPE"));
}

// The prototype's factory method: it uses nothing of this object, and the result is a
// TDatabaseFieldFromString whatever the class of the field it is called on.
TObject* TDatabaseField::CreateFromText(const AnsiString& text) const
{
    auto* field = new TDatabaseFieldFromString();
    field->SetText(text);
    return field;
}

TObject* TDatabaseField::Clone() const
{
    // The copy goes through the text form, so a member added to the class is cloned only once
    // GetText and SetText carry it.
    return CreateFromText(GetText());
}

// The registry must already stand at the field's own key. A value that is absent there leaves the
// member as it was.
void TDatabaseField::LoadFromRegistry(TRegistry& registry)
{
    if (registry.ValueExists("Name"))
        Name = registry.ReadString("Name");
    if (registry.ValueExists("Options"))
        Options = registry.ReadString("Options");
    if (registry.ValueExists("Display"))
        Display = registry.ReadString("Display");
    if (registry.ValueExists("Size"))
        Size = registry.ReadInteger("Size");
    if (registry.ValueExists("Type"))
        Type = uint8_t(registry.ReadInteger("Type"));
}

void TDatabaseField::SaveToRegistry(TRegistry& registry) const
{
    registry.WriteString("Name", Name);
    registry.WriteString("Options", Options);
    registry.WriteString("Display", Display);
    registry.WriteInteger("Size", Size);
    registry.WriteInteger("Type", Type);
}

AnsiString TDatabaseField::FormatBoolean(const AnsiString& text) const
{
    // Case and surrounding blanks do not count: " yes " gives "True". Whatever is not in the list,
    // empty text included, gives "False".
    const AnsiString t = AnsiUpperCase(Trim(text));
    for (const char* word : {"ON", "1", "YES", "Y", "TRUE", "T"})
        if (t == word)
            return "True";
    return "False";
}

// TRANSLATE holds one "value, tab, replacement" per line. With the line "M<tab>Male" the value "m"
// becomes "Male"; the first matching line wins, and a value without a line is returned as it is.
AnsiString TDatabaseField::Translate(const AnsiString& value) const
{
    if (!HasKey(Options, "TRANSLATE"))
        return value;
    TStringList lines;
    lines.SetText(GetKeyValue(Options, "TRANSLATE"));
    // The tab belongs to the key, so the whole value has to match: "1" does not pick up a line
    // that starts with "10".
    const AnsiString key = value + "\t";
    for (int i = 0; i < lines.Count(); ++i) {
        const AnsiString& line = lines[i];
        if (line.size() >= key.size() && SameText(std::string_view(line).substr(0, key.size()), key))
            return line.substr(key.size());
    }
    return value;
}

AnsiString TDatabaseField::FormatDate(TDateTime value) const
{
    // Without OUTPUTDATE the format follows the type: the system's short date for ftDate, its
    // short time for ftTime, and both together for the rest.
    AnsiString format = GetKeyValue(Options, "OUTPUTDATE");
    if (format.empty())
        format = Type == ftDate ? "ddddd" : (Type == ftTime ? "t" : "c");
    return FormatDateTime(format, value);
}

int32_t TDatabaseField::Decimals() const
{
    // Two decimals when DECIMALS is missing; the clamp turns a negative number into 0 and keeps
    // the precision handed to Format bounded.
    return std::clamp(GetKeyInt(Options, "DECIMALS", 2), 0, kMaxDecimals);
}

AnsiString TDatabaseField::FormatFloat(double value) const
{
    return Format("%0.*f", int(Decimals()), value);
}

// One field's entry in the schema of a fixed-width text table: name, type, length, decimals,
// offset. A ftFloat field Price of size 8 with DECIMALS=2 at offset 12 gives
// "Price",Float,08,02,12. Types other than ftInteger, ftFloat and ftCurrency are declared as Char,
// so their text arrives unconverted.
AnsiString TDatabaseField::SchemaText(int32_t offset) const
{
    const char* type = Type == ftInteger ? "Longint" : (Type == ftFloat || Type == ftCurrency ? "Float" : "Char");
    const int32_t decimals = (Type == ftFloat || Type == ftCurrency) ? Decimals() : 0;
    return Format("%s,%s,%2.2d,%2.2d,%2.2d", QuotedStr(Name, '"').c_str(), type, int(Size), int(decimals),
                  int(offset));
}

// Adds to the list without emptying it first. COUNT only says how many ITEM numbers to look for:
// those the text lacks are skipped, so a large COUNT alone makes no fields.
void ReadColumnFields(TObjectList& list, const AnsiString& text)
{
    std::vector<bool> present;
    const std::vector<AnsiString> items =
        ReadNumberedKeyValues(text, "ITEM", std::clamp(GetKeyInt(text, "COUNT", 0), 0, kMaxListItems), &present);
    for (size_t i = 0; i < items.size(); ++i) {
        if (!present[i])
            continue;
        auto* field = new TDatabaseFieldFromString();
        field->SetText(items[i]);
        list.Add(field);
    }
}

// --- TExtractedData

void TExtractedData::LoadLayout(const TDatabaseField& field)
{
    Width = GetKeyInt(field.Display, "WIDTH", 50);
    Space = GetKeyInt(field.Display, "SPACE", 0);
    Flags = GetKeyInt(field.Display, "FLAGS", 0);
    // Compared exactly, in capitals; any other spelling, or no ALIGN at all, means left.
    const AnsiString align = GetKeyValue(field.Display, "ALIGN");
    Align = align == "CENTER" ? alCenter : (align == "RIGHT" ? alRight : alLeft);
}

void TExtractedData::SaveLayout(TDatabaseField& field) const
{
    const char* align = Align == alCenter ? "CENTER" : (Align == alRight ? "RIGHT" : "LEFT");
    // Replaces the whole Display text, so keys other than these four are not kept.
    field.Display = Format("WIDTH=%d SPACE=%d ALIGN=%s FLAGS=%d", int(Width), int(Space), align, int(Flags));
}

// --- TDatabaseComparison

AnsiString TDatabaseComparison::GetText() const
{
    return Format("FLAGS=%d COMPARE=%d FIELD=%s VALUE=%s", int(Flags), int(Compare), QuoteValue(Field).c_str(),
                  QuoteValue(Value).c_str());
}

void TDatabaseComparison::SetText(const AnsiString& text)
{
    Flags = GetKeyInt(text, "FLAGS", 0);
    Compare = uint8_t(GetKeyInt(text, "COMPARE", 0));
    Field = GetKeyValue(text, "FIELD");
    Value = GetKeyValue(text, "VALUE");
}

TObject* TDatabaseComparison::CreateFromText(const AnsiString& text) const
{
    auto* comparison = new TDatabaseComparison();
    comparison->SetText(text);
    return comparison;
}

TObject* TDatabaseComparison::Clone() const
{
    return CreateFromText(GetText());
}

AnsiString TDatabaseComparison::GetDisplayText() const
{
    // Compare is read from text and may lie beyond the table; such a comparison shows "?" and
    // Matches accepts every record for it.
    const char* op = Compare < std::size(kOperators) ? kOperators[Compare] : "?";
    return Field + " " + op + " " + Value;
}

// Compares the record's value with Value by the field's type, bringing the result to r = -1, 0 or
// 1, which Compare then judges. Doubt counts in the record's favour: an unknown field, an unknown
// operator or an exception while converting all return true, so a faulty comparison hides no
// records.
bool TDatabaseComparison::Matches(const TDataSet& dataset) const
{
    const int index = dataset.FindField(Field);
    if (index < 0)
        return true;
    try {
        const TDbValue& value = dataset.Value(index);
        const TFieldType type = dataset.FieldDef(index).Type;
        int r = 0;
        // These cases have no typed ordering. A null value is compared as empty text, so it equals
        // an empty Value and sorts before any other; contains and excludes search the text even of
        // a number.
        bool asText = value.IsNull() || Value.empty() || Compare == coContains || Compare == coExcludes;
        if (!asText) {
            switch (type) {
            case ftSmallint:
            case ftInteger:
            case ftWord:
            case ftAutoInc:
            case ftLargeint:
                // Whole numbers are compared as 64-bit integers because a double cannot hold all
                // of them exactly. A Value that is not a number counts as 0.
                r = Sign<int64_t>(value.Kind == TDbValue::vInteger ? value.Integer : int64_t(value.AsFloat()),
                                  StrToInt64Def(Value, 0));
                break;
            case ftFloat:
            case ftCurrency:
            case ftBCD:
                r = Sign(value.AsFloat(), TextToFloatDef(Value, 0));
                break;
            case ftDate:
                // The time of day is dropped from the record's value, so 2024/05/01 14:30 equals
                // the Value "2024/05/01". The ftTime case below drops the date in the same way.
                r = Sign(double(DateOf(value.Float)), double(StrToDateTimeFmt(kCompareDate, Value)));
                break;
            case ftTime:
                r = Sign(double(TimeOf(value.Float)), double(TimeOf(StrToDateTimeFmt(kCompareTime, Value))));
                break;
            case ftDateTime:
                r = Sign(value.Float, double(StrToDateTimeFmt(kCompareDateTime, Value)));
                break;
            default:
                asText = true;
                break;
            }
        }
        AnsiString text;
        if (asText) {
            // Dates are written in the same fixed formats that Value uses, not in the system's, so
            // a search such as contains "2024/05" works under any regional settings.
            if (!value.IsNull())
                text = type == ftDate       ? FormatDateTime(kCompareDate, value.Float)
                       : type == ftTime     ? FormatDateTime(kCompareTime, value.Float)
                       : type == ftDateTime ? FormatDateTime(kCompareDateTime, value.Float)
                                            : dataset.FieldText(index);
            r = Sign(CompareText(text, Value), 0);
        }
        switch (Compare) {
        case coEqual:
            return r == 0;
        case coNotEqual:
            return r != 0;
        case coLessEqual:
            return r <= 0;
        case coLess:
            return r < 0;
        case coGreaterEqual:
            return r >= 0;
        case coGreater:
            return r > 0;
        case coContains:
            // Both sides are put in capitals because CompareText ignores case too; contains and
            // excludes thus stay exact opposites.
            return r == 0 || AnsiUpperCase(text).find(AnsiUpperCase(Value)) != AnsiString::npos;
        case coExcludes:
            return r != 0 && AnsiUpperCase(text).find(AnsiUpperCase(Value)) == AnsiString::npos;
        default:
            return true;
        }
    } catch (...) {
        return true;
    }
}

// --- TDatabaseComparisons

TDatabaseComparisons::~TDatabaseComparisons()
{
    ReleaseAll(List);
}

AnsiString TDatabaseComparisons::GetText() const
{
    return ObjectListToText(&List) + Format(" FLAGS=%d DATABASE=%s", int(Flags), QuoteValue(Database).c_str());
}

void TDatabaseComparisons::SetText(const AnsiString& text)
{
    Flags = GetKeyInt(text, "FLAGS", 0);
    Database = GetKeyValue(text, "DATABASE");
    // The old comparisons go before the new ones are read, so this replaces the set. It changes
    // nothing in an open table by itself; TDatabaseDefinition::SetFilter closes the source first.
    ReleaseAll(List);
    // Only the comparisons the text holds: a bare COUNT makes no empty comparisons.
    std::vector<bool> present;
    const std::vector<AnsiString> items =
        ReadNumberedKeyValues(text, "ITEM", std::clamp(GetKeyInt(text, "COUNT", 0), 0, kMaxListItems), &present);
    for (size_t i = 0; i < items.size(); ++i) {
        if (!present[i])
            continue;
        auto* comparison = new TDatabaseComparison();
        comparison->SetText(items[i]);
        List.Add(comparison);
    }
}

TObject* TDatabaseComparisons::CreateFromText(const AnsiString& text) const
{
    auto* set = new TDatabaseComparisons();
    set->SetText(text);
    return set;
}

TObject* TDatabaseComparisons::Clone() const
{
    return CreateFromText(GetText());
}

// --- TDatabaseDefinition

TDatabaseDefinition::TDatabaseDefinition(const TDbSession* session)
    : Comparisons(new TDatabaseComparisons()), FSession(session ? session : &DefaultSession()),
      FTable(std::make_unique<TTable>(FSession))
{
    Debug->Log("TDatabaseDefinition.Create");
}

TDatabaseDefinition::~TDatabaseDefinition()
{
    Clear();
    Debug->Log("TDatabaseDefinition.Destroy");
    // The table goes first: its filter refers to this object and reads Comparisons, and it may
    // still hold the temporary text copy open, which DeleteTextCopy then removes.
    FTable.reset();
    FReader.reset();
    ReleaseSmartInterface(Comparisons);
    DeleteTextCopy();
}

void TDatabaseDefinition::Clear()
{
    ReleaseAll(Fields);
    if (FTable)
        FTable->Close();
}

AnsiString TDatabaseDefinition::GetText() const
{
    return ObjectListToText(&Fields) + " NAME=" + QuoteValue(Name) + " TYPE=" + QuoteValue(Type) +
           " FILE=" + QuoteValue(File);
}

void TDatabaseDefinition::SetText(const AnsiString& text)
{
    Clear();
    Name = GetKeyValue(text, "NAME");
    Type = GetKeyValue(text, "TYPE");
    File = GetKeyValue(text, "FILE");
    // The prototype only supplies CreateFromText, which makes each field of the list.
    const TDatabaseFieldProto proto;
    TextToListByFactory(Fields, CappedListText(text), proto);
}

TObject* TDatabaseDefinition::CreateFromText(const AnsiString& text) const
{
    // The new definition uses the default session, and a Clone does too, whatever session the
    // source has. The filter is not part of the text, so a clone starts without comparisons.
    auto* definition = new TDatabaseDefinition(nullptr);
    definition->SetText(text);
    return definition;
}

TObject* TDatabaseDefinition::Clone() const
{
    return CreateFromText(GetText());
}

// Expects the registry to stand at `key` already, since the first values are read before any
// OpenKey. Fields are added after those already in the list, and a FieldN key that cannot be
// opened is passed over.
void TDatabaseDefinition::LoadFromRegistry(TRegistry& registry, const AnsiString& key)
{
    if (registry.ValueExists("Name"))
        Name = registry.ReadString("Name");
    if (registry.ValueExists("Type"))
        Type = registry.ReadString("Type");
    if (registry.ValueExists("File"))
        File = registry.ReadString("File");
    const int32_t count = registry.ValueExists("Count") ? registry.ReadInteger("Count") : 0;
    for (int32_t n = 1; n <= count; ++n) {
        if (!registry.OpenKey(FieldKey(key, n), false))
            continue;
        auto* field = new TDatabaseFieldReg();
        field->LoadFromRegistry(registry);
        Fields.Add(field);
    }
    // The loop has moved the registry into the field keys; this brings it back to where the caller
    // had it.
    registry.OpenKey(key, false);
}

void TDatabaseDefinition::SaveToRegistry(TRegistry& registry, const AnsiString& key) const
{
    registry.WriteString("Name", Name);
    registry.WriteString("Type", Type);
    registry.WriteString("File", File);
    registry.WriteInteger("Count", Fields.Count());
    for (int n = 1; n <= Fields.Count(); ++n) {
        if (registry.OpenKey(FieldKey(key, n), true))
            FieldAt(n - 1)->SaveToRegistry(registry);
    }
    registry.OpenKey(key, false);
    // Removes the fields of a longer list saved before: with 3 fields now and 5 earlier, Field4
    // and Field5 are deleted. The search stops at the first number that has no key.
    for (int n = Fields.Count() + 1; registry.KeyExists(FieldKey(key, n)); ++n)
        registry.DeleteKey(FieldKey(key, n));
}

namespace {

// A page shown again and again refuses its file each time: the status log is told once for
// each file (a bounded number of them).
bool FirstRefusalOf(const AnsiString& file)
{
    constexpr size_t kMaxRemembered = 256;
    static std::mutex lock;
    static std::set<AnsiString> told;
    std::lock_guard guard(lock);
    // The set starts over when it is full, so a file told of earlier may then be told once more.
    // Names are kept in capitals, so spellings that differ only in case count as one file.
    if (told.size() >= kMaxRemembered)
        told.clear();
    return told.insert(AnsiUpperCase(file)).second;
}

} // namespace

bool TDatabaseDefinition::ExpandBaseFile(AnsiString& path)
{
    // Definitions arrive with pages from other units: their files stay inside the data root.
    if (ExpandConfinedDataPath(File, path)) {
        FRefusal.clear();
        return true;
    }
    FRefusal.clear();
    // FRefusal is filled only for a file that exists but lies outside the data folder; an empty or
    // missing file also fails, but leaves it empty.
    if (File.empty() || !FileExists(ExpandDataPath(File)))
        return false;   // nothing there to refuse
    FRefusal = "The file " + File + " lies outside the data folder " + DataRoot() +
               " and is not read: database files must be kept inside it";
    if (FirstRefusalOf(File))
        LogStatus(FRefusal);
    return false;
}

// Starts from a fresh TTable each time, so no database name, type or filter of an earlier File
// stays behind. A File of the form ":Sales:Orders" names a database and a table in it:
// DatabaseName becomes "Sales" and TableName "Orders". With ":Sales" alone TableName stays empty,
// and Open stops there.
void TDatabaseDefinition::CreateTable()
{
    Close();
    FTable = std::make_unique<TTable>(FSession);
    if (!File.empty() && File[0] == ':') {
        const size_t colon = File.find(':', 1);
        FTable->DatabaseName = File.substr(1, colon == AnsiString::npos ? AnsiString::npos : colon - 1);
        FTable->TableName = colon == AnsiString::npos ? AnsiString() : File.substr(colon + 1);
        return;
    }
    AnsiString path;
    ExpandBaseFile(path);
    FTable->TableName = path;
    if (SameText(Type, "PARADOX"))
        FTable->TableType = ttParadox;
    else if (SameText(Type, "DBASE"))
        FTable->TableType = ttDBase;
    else if (SameText(Type, "ASCII") || SameText(Type, "COLUMNAR-TABLE"))
        FTable->TableType = ttASCII;
}

void TDatabaseDefinition::OpenSpreadsheet()
{
    try {
        AnsiString path;
        if (!ExpandBaseFile(path))
            return;
        // The reader is kept locally until the file is open and its first sheet chosen. If a step
        // throws, FReader stays empty and the source counts as closed.
        auto reader = std::make_unique<TExcelImport>();
        reader->SetAccessMode(SameText(Type, "EXCEL") ? amWorkbook : amWorkbookCells);
        reader->SetFileName(path);
        reader->Open();
        if (reader->SheetNames.Count() > 0)
            reader->SetSheetName(reader->SheetNames[0]);
        FReader = std::move(reader);
    } catch (const std::exception& e) {
        Debug->Log("Spreadsheet not opened: " + AnsiString(e.what()));
        FReader.reset();
    }
}

void TDatabaseDefinition::DeleteTextCopy()
{
    if (TempTable.empty())
        return;
    DeleteFile(TempTable);
    // The schema file was written beside the copy under the same name, so it has to go with it.
    DeleteFile(ChangeFileExt(TempTable, ".SCH"));
    TempTable.clear();
}

void TDatabaseDefinition::WriteSchema(const AnsiString& fileName) const
{
    AnsiString text;
    const auto line = [&text](const AnsiString& s) { text += s + "\r\n"; };
    AnsiString base = ExtractFileName(fileName);
    base = base.substr(0, base.rfind('.'));
    // The section carries the file's name without its extension: TBL1.SCH holds [TBL1], the name
    // of the TBL1.TXT it describes.
    line("[" + base + "]");
    line("Filetype=Fixed");
    line(";Filetype=Varying");
    line(";Delimiter=\"");
    line(";Separator=,");
    line(";Charset=ASCII");
    line(";NOTE: FieldType may be CHAR,FLOAT,NUMBER,BOOL,LONGINT,DATE,TIME,TIMESTAMP");
    line(";Field#=FieldName,FieldType,DataLength,Decimals,Offset");
    int32_t offset = 0;
    for (int n = 1; n <= Fields.Count(); ++n) {
        const TDatabaseField* field = FieldAt(n - 1);
        line(Format("Field%d=%s", n, field->SchemaText(offset).c_str()));
        // Each field starts where the one before it ends: sizes 10, 5 and 8 give the offsets 0, 10
        // and 15. A negative size takes no room.
        offset += std::max(field->Size, 0);
    }
    TMemoryStream stream;
    stream.WriteBuffer(text.data(), int64_t(text.size()));
    stream.SaveToFile(fileName);
}

// Gives the fixed-width table a temporary copy with a schema beside it, and reuses that copy while
// the source's file time stays the same. Success shows in TableName: only then does it name
// TempTable, which is what Open checks.
void TDatabaseDefinition::PrepareTextCopy(const AnsiString& source)
{
    try {
        if (source.empty() || !FileExists(source))
            return;
        const int32_t age = FileAge(source);
        if (TempTable.empty() || age != CopyAge) {
            // The table may have the old copy open, so it is closed before the file is deleted.
            FTable->Close();
            DeleteTextCopy();
            const AnsiString copy = CreateUniqueFile(TempFolder(), "TBL", ".TXT", true);
            if (copy.empty())
                return;
            TempTable = copy;
            WriteSchema(ChangeFileExt(copy, ".SCH"));
            AnsiString contents;
            if (!ReadFileToString(source, contents))
                return;
            AnsiString lines;
            size_t start = 0;
            while (start < contents.size()) {
                size_t end = contents.find('\n', start);
                if (end == AnsiString::npos)
                    end = contents.size();
                std::string_view line(contents.data() + start, end - start);
                start = end + 1;
                if (!line.empty() && line.back() == '\r')
                    line.remove_suffix(1);
                // Blank lines are left out, as each would otherwise stand as a record, and line
                // ends are made uniform: "a\n\nb" becomes "a\r\nb\r\n".
                if (!line.empty())
                    (lines += line) += "\r\n";
            }
            TMemoryStream stream;
            stream.WriteBuffer(lines.data(), int64_t(lines.size()));
            stream.SaveToFile(copy);
            // Set only after the copy is complete, so a failure on the way does not pass for a
            // finished copy of this age.
            CopyAge = age;
        }
        // Open passes TableName itself as `source`, so it may be overwritten only here, after the
        // last use of `source`.
        FTable->TableName = TempTable;
    } catch (const std::exception& e) {
        Debug->Log("Text table copy failed: " + AnsiString(e.what()));
    }
}

// Does nothing when the source is already open, which lets First and GetFieldText call it freely.
// It reports no failure: a source that could not be prepared simply leaves both the reader and the
// table inactive.
void TDatabaseDefinition::Open()
{
    if (FReader || (FTable && FTable->Active()))
        return;
    Close();
    CreateTable();
    if (IsSpreadsheetType(Type)) {
        OpenSpreadsheet();
        return;
    }
    if (FTable->TableName.empty())
        return;   // a refused file: no data
    if (SameText(Type, "COLUMNAR-TABLE")) {
        FTable->TableType = ttASCII;
        PrepareTextCopy(FTable->TableName);
        // Without a copy TableName still names the source file, which has no schema made for it;
        // the table stays closed.
        if (FTable->TableName != TempTable)
            return;
    }
    FTable->Filtered = false;
    FTable->Filter = nullptr;
    // Whether to filter is settled here, at opening; the comparisons themselves are read for each
    // record.
    if (Comparisons->List.Count() > 0) {
        FTable->Filter = [this](const TDataSet& dataset) { return FilterRecord(dataset); };
        FTable->Filtered = true;
    }
    FTable->Open();
}

void TDatabaseDefinition::Close()
{
    // A closed source has no current record: the next GoToRecord starts from the first.
    RecordNo = 0;
    if (FTable)
        FTable->Close();
    FReader.reset();
}

// Null when nothing is open, and also possible with an open reader that offers no dataset;
// GetFieldText then reads through the reader's own field methods.
TDataSet* TDatabaseDefinition::DataSet() const
{
    if (FReader)
        return FReader->DataSet();
    return FTable && FTable->Active() ? FTable.get() : nullptr;
}

bool TDatabaseDefinition::First()
{
    RecordNo = 0;
    Open();
    bool found = false;
    if (FReader)
        found = FReader->First();
    else if (FTable && FTable->Active())
        found = FTable->First();
    else
        return false;
    RecordNo = 1;
    return found;
}

// Does not open the source. At the end, or when closed, RecordNo goes back to 0, so that the next
// GoToRecord begins again from the first record.
bool TDatabaseDefinition::Next()
{
    bool found = false;
    if (FReader)
        found = FReader->Next();
    else if (FTable && FTable->Active())
        found = FTable->Next();
    if (found) {
        ++RecordNo;
        return true;
    }
    RecordNo = 0;
    return false;
}

// Records count from 1 and movement is forward only. From record 5, going to 7 takes two Next
// calls, while going to 3 takes First and then two.
bool TDatabaseDefinition::GoToRecord(int32_t n)
{
    if (n <= 0)
        return false;
    if ((RecordNo == 0 || RecordNo > n) && !First())
        return false;
    while (RecordNo < n)
        if (!Next())
            return false;
    return true;
}

void TDatabaseDefinition::SetFilter(const AnsiString& text)
{
    // The same text again leaves the source open at its current record; a changed one closes it,
    // since Open applies the comparisons.
    if (text == FFilterText)
        return;
    Close();
    FFilterText = text;
    Comparisons->SetText(text);
}

bool TDatabaseDefinition::FilterRecord(const TDataSet& dataset) const
{
    // All comparisons must hold; an empty list accepts every record.
    for (int i = 0; i < Comparisons->List.Count(); ++i)
        if (!Comparisons->Items(i)->Matches(dataset))
            return false;
    return true;
}

TDatabaseField* TDatabaseDefinition::FindField(const AnsiString& name) const
{
    for (int i = 0; i < Fields.Count(); ++i)
        if (SameText(FieldAt(i)->Name, name))
            return FieldAt(i);
    return nullptr;
}

AnsiString TDatabaseDefinition::GetFieldText(const AnsiString& name)
{
    Open();
    if (FReader && !FReader->DataSet()) {
        for (int32_t i = 0; i < FReader->GetFieldCount(); ++i)
            if (SameText(FReader->GetFieldName(i), name))
                return DbValueText(FReader->GetFieldValue(i), ftString);
        return AnsiString();
    }
    const TDataSet* dataset = DataSet();
    if (!dataset)
        return AnsiString();
    const int index = dataset->FindField(name);
    if (index < 0)
        return AnsiString();
    // A column the definition does not describe is still readable, as the dataset's own text.
    const TDatabaseField* field = FindField(name);
    if (!field)
        return dataset->FieldText(index);
    const TDbValue& value = dataset->Value(index);
    switch (field->Type) {
    case ftBoolean:
        return value.IsNull() ? AnsiString() : field->FormatBoolean(dataset->FieldText(index));
    case ftFloat:
        return value.IsNull() ? AnsiString() : field->FormatFloat(value.AsFloat());
    case ftDate:
    case ftTime:
    case ftDateTime: {
        if (value.IsNull())
            return AnsiString();
        const AnsiString input = GetKeyValue(field->Options, "INPUTDATE");
        // INPUTDATE says how the stored text is to be read and takes precedence: with dd.mm.yyyy,
        // "05.03.2024" is 5 March, which OUTPUTDATE=yyyy-mm-dd then writes as "2024-03-05".
        // Without it, text is expected as yyyy/mm/dd hh:nn:ss, and other values are used directly
        // as date numbers.
        const TDateTime when = !input.empty() ? StrToDateTimeFmt(input, dataset->FieldText(index))
                               : value.Kind == TDbValue::vText ? StrToDateTimeFmt(kCompareDateTime, value.Text)
                                                               : value.AsFloat();
        return field->FormatDate(when);
    }
    default:
        return field->Translate(dataset->FieldText(index));
    }
}

} // namespace kym
