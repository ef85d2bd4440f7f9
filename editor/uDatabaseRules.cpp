/*
 * Holds the data rules for database definitions, repeated blocks, record filters and column boxes,
 * without touching any widget. Most settings live in key=value texts: the reading functions turn
 * them into structures with their numbers clamped, and the writing functions build the text again.
 * Field texts nested in a repeated block go through StableFieldText, so that reading and writing
 * them again does not keep changing them. Merging works in place on the field list, so fields that
 * survive keep their other settings.
 */
#include "editor/uDatabaseRules.h"

#include <algorithm>

#include "foundation/dutils_keyvalue.h"
#include "foundation/uExcelImport.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// The position in this table is the entry number given to FieldTypeCode, so the order matters.
constexpr int32_t kStoredCodes[] = {ftString, ftInteger, ftFloat, ftDate, ftTime, ftDateTime, ftBytes, ftBoolean, 0};

// The cast is unchecked: the list may hold nothing but TDatabaseField objects.
TDatabaseField* FieldOf(const TObjectList& fields, int index)
{
    return static_cast<TDatabaseField*>(fields.Items(index));
}

// Moves or makes the field named name at position i; the fields before i are the ones seen.
TDatabaseField* PlaceField(TObjectList& fields, int i, const AnsiString& name)
{
    // Starting at i keeps fields already placed from being matched again. If a name occurs twice,
    // the second occurrence takes another field of that name or a new one. The comparison is
    // case-sensitive.
    for (int k = i; k < fields.Count(); ++k) {
        if (FieldOf(fields, k)->Name != name)
            continue;
        if (k != i)
            fields.Move(k, i);
        return FieldOf(fields, i);
    }
    auto* field = new TDatabaseField();
    field->Name = name;
    fields.Insert(i, field);
    return field;
}

void DropFieldsFrom(TObjectList& fields, int count)
{
    // Fields are taken from the end, so the positions of those that stay do not shift.
    while (fields.Count() > count) {
        auto* field = static_cast<TDatabaseField*>(fields.Extract(fields.Count() - 1));
        ReleaseSmartInterface(field);
    }
}

// A field's text form that reads back as itself. Nested option and layout texts arrive from
// other units and may not nest (a stray ")" or quote); such a text is read again until it is
// stable, and when it does not settle the two nested texts are dropped.
// Whether a text can stand in brackets inside another: its brackets pair up outside quotes and
// its quotes close.
bool Nestable(const AnsiString& text)
{
    // "a(b)" passes and so does "(\")\")", where the quoted bracket is not counted. ")(" fails at
    // its first character because the depth drops below zero, although its brackets balance in
    // number.
    int depth = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '(')
            ++depth;
        else if (!quoted && c == ')' && --depth < 0)
            return false;
    }
    return depth == 0 && !quoted;
}

AnsiString StableFieldText(const AnsiString& text)
{
    constexpr int kPasses = 4;
    TDatabaseField field;
    field.SetText(text);
    // Done before the first write, as a text with an open bracket or quote would upset the items
    // around it.
    if (!Nestable(field.Options))
        field.Options.clear();
    if (!Nestable(field.Display))
        field.Display.clear();
    for (int pass = 0; pass < kPasses; ++pass) {
        const AnsiString written = field.GetText();
        TDatabaseField back;
        back.SetText(written);
        // Equal texts mean another round of reading and writing changes nothing. Otherwise the
        // text just written becomes the input of the next pass, up to kPasses times.
        if (back.GetText() == written)
            return written;
        field.SetText(written);
    }
    field.Options.clear();
    field.Display.clear();
    return field.GetText();
}

AnsiString ValueCells(const std::vector<AnsiString>& values)
{
    AnsiString line;
    // Each value is followed by a tab, the last one too: {"a", "b"} gives "a\tb\t".
    for (const AnsiString& v : values)
        (line += v) += '\t';
    return line;
}

} // namespace

// --- Definitions

int FieldTypeEntry(int32_t code)
{
    // Several codes share an entry, so the exact code cannot be recovered from the entry. Codes 2,
    // 3, 4 and 14, for example, all become feInteger.
    switch (code) {
    case 1:
    case 24:
        return feString;
    case 2:
    case 3:
    case 4:
    case 14:
        return feInteger;
    case 6:
        return feFloat;
    case 9:
        return feDate;
    case 10:
        return feTime;
    case 11:
        return feDateTime;
    case 12:
        return feBytes;
    case 5:
        return feBoolean;
    default:
        return feUnknown;
    }
}

int32_t FieldTypeCode(int entry)
{
    // An entry outside the table, such as the -1 of an empty selection, gives code 0.
    return entry >= 0 && entry < int(std::size(kStoredCodes)) ? kStoredCodes[entry] : 0;
}

int DatabaseKindIndex(const AnsiString& kind)
{
    for (int i = 0; i < int(std::size(kDatabaseKinds)); ++i)
        if (SameText(kind, kDatabaseKinds[i]))
            return i;
    return -1;
}

bool IsSpreadsheetKind(const AnsiString& kind)
{
    return SameText(kind, "EXCEL") || SameText(kind, "EXCEL-NATIVE");
}

bool KindHasEditableFields(const AnsiString& kind)
{
    return SameText(kind, "COLUMNAR-TABLE") || IsSpreadsheetKind(kind);
}

bool KindCanRebuildFields(const AnsiString& kind)
{
    // Just the one kind is refused. Spreadsheet kinds can therefore be both edited and rebuilt,
    // and an unknown or empty kind also gives true.
    return !SameText(kind, "COLUMNAR-TABLE");
}

AnsiString FirstFreeName(const AnsiString& prefix, const std::vector<AnsiString>& names)
{
    // Takes the lowest free number, ignoring case. With prefix "Field", the names "Field1" and
    // "field3" give "Field2". The loop ends because the list of names is finite.
    for (int n = 1;; ++n) {
        const AnsiString name = prefix + IntToStr(n);
        if (std::none_of(names.begin(), names.end(), [&](const AnsiString& s) { return SameText(s, name); }))
            return name;
    }
}

// Each setting is replaced by deleting its item and appending a new one, which leaves the
// unrelated options in front. TRANSLATE is left out when there are no translations, but the other
// three items are written even for empty masks.
AnsiString WriteFieldOptions(const AnsiString& options, const std::vector<AnsiString>& translations,
                             int32_t decimals, const AnsiString& inputMask, const AnsiString& outputMask)
{
    AnsiString text = Trim(DeleteKeyValue(options, "TRANSLATE"));
    if (!translations.empty()) {
        AnsiString lines;
        // The line break goes between translations and not after the last, and ReadTranslations
        // splits the value at these breaks again.
        for (size_t i = 0; i < translations.size(); ++i)
            lines += (i ? "\r\n" : "") + translations[i];
        text = Trim(text + " TRANSLATE=" + QuoteValue(lines));
    }
    text = Trim(Trim(DeleteKeyValue(text, "DECIMALS")) + " DECIMALS=" + IntToStr(decimals));
    text = Trim(Trim(DeleteKeyValue(text, "INPUTDATE")) + " INPUTDATE=" + QuoteValue(inputMask));
    return Trim(Trim(DeleteKeyValue(text, "OUTPUTDATE")) + " OUTPUTDATE=" + QuoteValue(outputMask));
}

std::vector<AnsiString> ReadTranslations(const AnsiString& options)
{
    TStringList lines;
    lines.SetText(GetKeyValue(options, "TRANSLATE"));
    std::vector<AnsiString> out;
    for (int i = 0; i < lines.Count(); ++i)
        out.push_back(lines[i]);
    return out;
}

void SplitTranslation(const AnsiString& line, AnsiString& from, AnsiString& to)
{
    // The first tab divides the line: "1\tOne\tx" gives "1" and "One\tx". Without a tab the whole
    // line is from, and to is empty.
    const size_t tab = line.find('\t');
    from = line.substr(0, tab);
    to = tab == AnsiString::npos ? AnsiString() : line.substr(tab + 1);
}

// Brings the list into the order of defs. With fields A, B, C and defs C, A, D, the steps give C A
// B, again C A B, then C A D B; the final drop removes B. Only type and size are overwritten, so C
// and A keep their other settings.
void MergeFieldDefs(TObjectList& fields, const std::vector<TFieldDef>& defs)
{
    for (size_t i = 0; i < defs.size(); ++i) {
        TDatabaseField* field = PlaceField(fields, int(i), defs[i].Name);
        field->Type = uint8_t(defs[i].Type);
        field->Size = defs[i].Size;
    }
    DropFieldsFrom(fields, int(defs.size()));
}

void MergeColumnNames(TObjectList& fields, const std::vector<AnsiString>& names)
{
    for (size_t i = 0; i < names.size(); ++i) {
        TDatabaseField* field = PlaceField(fields, int(i), names[i]);
        // Names carry no type, so each column becomes a text field of size 255, even where an
        // existing field had another type.
        field->Type = ftString;
        field->Size = 255;
    }
    DropFieldsFrom(fields, int(names.size()));
}

std::vector<AnsiString> DefinitionViewLines(TDatabaseDefinition& definition)
{
    // Opening comes first, since the reader, the data set and the refusal text are asked for
    // afterwards, in that order of preference.
    definition.Open();
    std::vector<AnsiString> lines;
    if (TExcelImport* reader = definition.SpreadsheetReader()) {
        std::vector<AnsiString> names;
        for (int32_t i = 0; i < reader->GetFieldCount(); ++i)
            names.push_back(reader->GetFieldName(i));
        lines.push_back(ValueCells(names));
        // The header already counts as one line, so the <= admits up to kViewRows rows of values.
        for (bool more = reader->First(); more && int(lines.size()) <= kViewRows; more = reader->Next()) {
            std::vector<AnsiString> values;
            for (int32_t i = 0; i < reader->GetFieldCount(); ++i)
                values.push_back(DbValueText(reader->GetFieldValue(i), ftString));
            lines.push_back(ValueCells(values));
        }
        return lines;
    }
    if (TDataSet* table = definition.DataSet()) {
        std::vector<AnsiString> names;
        for (const TFieldDef& def : table->FieldDefs())
            names.push_back(def.Name);
        lines.push_back(ValueCells(names));
        for (bool more = table->First(); more && int(lines.size()) <= kViewRows; more = table->Next()) {
            std::vector<AnsiString> values;
            for (int i = 0; i < table->FieldCount(); ++i)
                values.push_back(table->FieldText(i));
            lines.push_back(ValueCells(values));
        }
        return lines;
    }
    if (!definition.Refusal().empty())
        return {definition.Refusal()};
    return {"No data access method available"};
}

// --- Repeated block

std::vector<TRepeatColumn> ReadRepeatColumns(const AnsiString& text)
{
    // The clamp bounds the loop and both reads, whatever number the text claims.
    const int count = std::clamp(GetKeyInt(text, "COUNT", 0), 0, kMaxRepeatItems);
    std::vector<bool> hasText, hasItem;
    const std::vector<AnsiString> names = ReadNumberedKeyValues(text, "TEXT", count, &hasText);
    const std::vector<AnsiString> items = ReadNumberedKeyValues(text, "ITEM", count, &hasItem);
    std::vector<TRepeatColumn> columns;
    for (int i = 0; i < count; ++i) {
        // Numbers with neither item are skipped and later columns close up. COUNT=3 with just
        // TEXT1 and TEXT3 gives two columns, which RepeatColumnsText then numbers 1 and 2.
        if (!hasText[size_t(i)] && !hasItem[size_t(i)])
            continue;
        TRepeatColumn column;
        column.Name = names[size_t(i)];
        if (hasItem[size_t(i)]) {
            column.FieldText = StableFieldText(items[size_t(i)]);
            column.HasField = true;
            // TEXT takes precedence as the column's name; the field's own name is used when there
            // is no TEXT item.
            if (!hasText[size_t(i)]) {
                TDatabaseField field;
                field.SetText(column.FieldText);
                column.Name = field.Name;
            }
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

AnsiString RepeatColumnsText(const std::vector<TRepeatColumn>& columns)
{
    AnsiString out = "COUNT=" + IntToStr(int(columns.size()));
    for (size_t k = 1; k <= columns.size(); ++k) {
        const TRepeatColumn& column = columns[k - 1];
        out += " TEXT" + IntToStr(int(k)) + "=" + QuoteKeyValue(column.Name, true);
        // The field text stands in bare brackets and so must nest. That is why the functions here
        // that set FieldText pass it through StableFieldText.
        if (column.HasField)
            out += " ITEM" + IntToStr(int(k)) + "=(" + column.FieldText + ")";
    }
    return out;
}

TRepeatBlock ReadRepeatBlock(const AnsiString& text)
{
    TRepeatBlock block;
    // A block repeats at least once, so REPEAT=0 is read as 1, while pages and offset may be 0.
    block.Repeats = std::clamp(GetKeyInt(text, "REPEAT", 1), 1, kMaxRepeatSpin);
    block.Pages = std::clamp(GetKeyInt(text, "PAGES", 0), 0, kMaxRepeatSpin);
    block.Offset = std::clamp(GetKeyInt(text, "OFFSET", 0), 0, kMaxRepeatSpin);
    block.Database = GetKeyValue(text, "DATABASE");
    block.Columns = ReadRepeatColumns(GetKeyValue(text, "FIELDS"));
    return block;
}

AnsiString NewRepeatBlockText(int32_t repeats, int32_t pages, int32_t offset)
{
    return "REPEAT=" + IntToStr(repeats) + " PAGES=" + IntToStr(pages) + " OFFSET=" + IntToStr(offset);
}

AnsiString RepeatBlockText(const TRepeatBlock& block)
{
    return NewRepeatBlockText(block.Repeats, block.Pages, block.Offset) + " DATABASE=" + QuoteValue(block.Database) +
           " FIELDS=(" + RepeatColumnsText(block.Columns) + ")";
}

TRepeatColumn MakeRepeatColumn(const TDatabaseField& source)
{
    TRepeatColumn column;
    column.Name = source.Name;
    column.HasField = true;
    // The column holds the field as text, so later changes to source do not reach it.
    column.FieldText = StableFieldText(source.GetText());
    return column;
}

TExtractedData ReadColumnLayout(const TRepeatColumn& column)
{
    TDatabaseField field;
    field.SetText(column.FieldText);
    TExtractedData layout;
    layout.LoadLayout(field);
    layout.Width = std::clamp(layout.Width, 0, kMaxRepeatSpin);
    layout.Space = std::clamp(layout.Space, 0, kMaxRepeatSpin);
    // Only the lowest flag bit is kept: 3 becomes 1 and 2 becomes 0.
    layout.Flags &= 1;
    return layout;
}

void WriteColumnLayout(TRepeatColumn& column, const TExtractedData& layout)
{
    TDatabaseField field;
    // The full field is loaded first so that saving the layout keeps its other settings.
    field.SetText(column.FieldText);
    layout.SaveLayout(field);
    column.FieldText = StableFieldText(field.GetText());
}

// --- Record filter

void ReadBlockFilter(const AnsiString& options, TDatabaseComparisons& set)
{
    set.SetText(GetKeyValue(options, "DBCOMPARE"));
}

AnsiString WriteBlockFilter(const AnsiString& options, const TDatabaseComparisons& set)
{
    // Trimming can bare a DBCOMPARE item that a control character hid ("\0DBCOMPARE"): delete
    // until none is left, or a second write would differ from the first.
    AnsiString rest = Trim(DeleteKeyValue(options, "DBCOMPARE"));
    // Each pass that changes the text makes it shorter, so the loop ends.
    for (AnsiString again; (again = Trim(DeleteKeyValue(rest, "DBCOMPARE"))) != rest;)
        rest = again;
    // An empty filter is stored as no item at all.
    if (set.List.Count() == 0)
        return rest;
    const AnsiString item = "DBCOMPARE=(" + set.GetText() + ")";
    const AnsiString appended = Trim(rest + " " + item);
    // Other items that do not nest (a stray quote or bracket from another unit's page) would
    // swallow an item written after them; the filter then goes first.
    TDatabaseComparisons back;
    ReadBlockFilter(appended, back);
    // The appended form is accepted only if reading it back yields the same filter text.
    if (back.GetText() == set.GetText())
        return appended;
    return Trim(item + " " + rest);
}

std::vector<AnsiString> ComparisonNote(int32_t type)
{
    // The groups differ from those of FieldTypeEntry: 7, 8 and 25 have a note here but are
    // feUnknown there. Types such as 1 and 12 have no note and give an empty list.
    switch (type) {
    case 2:
    case 3:
    case 4:
    case 14:
    case 25:
        return {"Integer Field"};
    case 5:
        return {"Boolean Field", "", "Use either True or False"};
    case 6:
    case 7:
    case 8:
        return {"Floating Point Field"};
    case 9:
        return {"Date Field", "", "Use format: yyyy/mm/dd"};
    case 10:
        return {"Time Field", "", "Use format: hh:nn:ss"};
    case 11:
        return {"Date/Time Field", "", "Use format: yyyy/mm/dd hh:nn:ss"};
    default:
        return {};
    }
}

// --- Column box

TColumnHit ColumnHitAt(const std::vector<TExtractedData>& layouts, int32_t x)
{
    // Columns lie side by side, each with its Space first and its Width after it; a is the
    // column's start and c its right edge. The third value returned is where the width begins. For
    // Space 2 and Width 10 in the first column, c is 12: x 5 gives {0, 2, 2}, and x 11 or 12 gives
    // {0, 1, 2}.
    int32_t a = 0;
    for (size_t i = 0; i < layouts.size(); ++i) {
        const int32_t c = a + layouts[i].Space + layouts[i].Width;
        // Tested before the body, which would otherwise claim c - 1. The position c already
        // belongs to the next column, but this edge wins it.
        if (x >= c - 1 && x < c + 1)
            return {int(i), 1, c - layouts[i].Width};
        if (x >= a + layouts[i].Space && x < c)
            return {int(i), 2, c - layouts[i].Width};
        a = c;
    }
    return {};
}

// Unlike ColumnHitAt, the space before a column counts as part of it. With two columns of Space 2
// and Width 10, x 13 gives column 1 here and no hit there. Positions left of the first or past the
// last column give -1.
int ColumnAt(const std::vector<TExtractedData>& layouts, int32_t x)
{
    int32_t a = 0;
    for (size_t i = 0; i < layouts.size(); ++i) {
        const int32_t end = a + layouts[i].Space + layouts[i].Width;
        if (x >= a && x < end)
            return int(i);
        a = end;
    }
    return -1;
}

int DropPosition(int dragged, int target)
{
    // The target is counted with the dragged column still in place; taking that column out moves
    // those behind it down by one. Dragging 1 to target 3 gives 2, while target 0 stays 0.
    return target > dragged ? target - 1 : target;
}

} // namespace kym
