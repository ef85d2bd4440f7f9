// The rules behind the database dialogs, kept apart from their widgets: the kinds and field
// types they offer, first free names, field options, merging a source's fields into a
// definition, the View listing, the repeated block's component text and its record filter.
#pragma once

#include <cstdint>
#include <vector>

#include "model/uDatabase.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/types.h"

namespace kym {

// --- Definitions

// Kinds in the order the definitions dialog offers them.
inline constexpr const char* kDatabaseKinds[] = {"ASCII",   "DBASE", "PARADOX",     "COLUMNAR-TABLE",
                                                 "DEFAULT", "EXCEL", "EXCEL-NATIVE"};
inline constexpr int kMaxDefinitions = 20;
// Field type entries in the order the definitions dialog offers them.
inline constexpr const char* kFieldTypeEntries[] = {
    "String", "Integer", "Floating-Point Number", "Date", "Time", "Date + Time", "Bytes (Filler)", "Boolean", "Unknown"};
enum : int { feString, feInteger, feFloat, feDate, feTime, feDateTime, feBytes, feBoolean, feUnknown };

// The entry that shows a stored type code.
int FieldTypeEntry(int32_t code);
// The code stored when an entry is chosen (0 for "Unknown" and out-of-range entries).
int32_t FieldTypeCode(int entry);
// The kind's index in kDatabaseKinds, -1 when it is none of them (letter case ignored).
int DatabaseKindIndex(const AnsiString& kind);
// Spreadsheets and columnar text have fields the operator edits; tables define their own.
bool KindHasEditableFields(const AnsiString& kind);
bool KindCanRebuildFields(const AnsiString& kind);
bool IsSpreadsheetKind(const AnsiString& kind);

// prefix + the smallest n from 1 upwards not among names (compared without case).
AnsiString FirstFreeName(const AnsiString& prefix, const std::vector<AnsiString>& names);

// The field's option text with TRANSLATE, DECIMALS, INPUTDATE and OUTPUTDATE written anew from
// the dialog's three option pages (TRANSLATE only while there are translations).
AnsiString WriteFieldOptions(const AnsiString& options, const std::vector<AnsiString>& translations,
                             int32_t decimals, const AnsiString& inputMask, const AnsiString& outputMask);
// The TRANSLATE lines of an option text ("from<TAB>to").
std::vector<AnsiString> ReadTranslations(const AnsiString& options);
// A translation line split at its first TAB; without one all of it is "from".
void SplitTranslation(const AnsiString& line, AnsiString& from, AnsiString& to);

// Brings the definition's field list in line with the source's columns, in their order: a
// field of the same name (exact comparison) is kept with its options and moved into place,
// a missing one is made; type and size come from the source; fields the source no longer has
// are released.
void MergeFieldDefs(TObjectList& fields, const std::vector<TFieldDef>& defs);
// The same for a sheet that only names its columns: every field becomes text of 255.
void MergeColumnNames(TObjectList& fields, const std::vector<AnsiString>& names);

// View's lines of an open definition: the column names, then up to kViewRows records, each
// value followed by a TAB; without data the reason its file was refused, else "No data access
// method available".
inline constexpr int kViewRows = 20;
std::vector<AnsiString> DefinitionViewLines(TDatabaseDefinition& definition);

// --- Repeated block

inline constexpr int32_t kMaxRepeatSpin = 999;
// Columns and comparisons read from outside text are capped at this many.
inline constexpr int kMaxRepeatItems = 1024;

struct TRepeatColumn {
    AnsiString Name;
    bool HasField = false;   // an ITEM text came with it
    AnsiString FieldText;    // the column's own field copy in text form (name, options, layout)
};

struct TRepeatBlock {
    int32_t Repeats = 1;    // 1..999
    int32_t Pages = 0;      // 0..999, 0 = no limit
    int32_t Offset = 0;     // 0..999
    AnsiString Database;
    std::vector<TRepeatColumn> Columns;
};

// Reads a block's component text; values are clamped into their spin ranges and only the
// columns the text holds are listed.
TRepeatBlock ReadRepeatBlock(const AnsiString& text);
// "REPEAT=n PAGES=n OFFSET=n DATABASE=<quoted> FIELDS=(<columns>)".
AnsiString RepeatBlockText(const TRepeatBlock& block);
// What a new block starts with: "REPEAT=n PAGES=n OFFSET=n".
AnsiString NewRepeatBlockText(int32_t repeats, int32_t pages, int32_t offset);
// The column list as the block stores it: COUNT, then TEXTi and ITEMi per column.
AnsiString RepeatColumnsText(const std::vector<TRepeatColumn>& columns);
std::vector<TRepeatColumn> ReadRepeatColumns(const AnsiString& text);
TRepeatColumn MakeRepeatColumn(const TDatabaseField& source);

// A column's layout with every value clamped (width and space 0..999).
TExtractedData ReadColumnLayout(const TRepeatColumn& column);
void WriteColumnLayout(TRepeatColumn& column, const TExtractedData& layout);

// --- Record filter

// The DBCOMPARE set of a block's option text; only the comparisons it holds.
void ReadBlockFilter(const AnsiString& options, TDatabaseComparisons& set);
// The option text with DBCOMPARE replaced by the set (removed when it holds none).
AnsiString WriteBlockFilter(const AnsiString& options, const TDatabaseComparisons& set);
inline constexpr const char* kComparisonEntries[] = {
    "= (equals)",          "<> (not equal)", "<= (less than or equal)", "< (less than)",
    ">= (greater than or equal)", "> (greater than)", "contains (strings)", "does not contain (strings)"};
// The note the filter dialog shows for a field type (lines).
std::vector<AnsiString> ComparisonNote(int32_t type);

// --- Column box

struct TColumnHit {
    int Column = -1;   // -1 none
    int Mode = 0;      // 1 resize, 2 move
    int32_t Anchor = 0;
};
// What the pointer at x (inside the box) is over, for columns laid out from 0.
TColumnHit ColumnHitAt(const std::vector<TExtractedData>& layouts, int32_t x);
// The column whose span (space and width) holds x; -1 when none.
int ColumnAt(const std::vector<TExtractedData>& layouts, int32_t x);
// Where a column dropped on target lands: before the target.
int DropPosition(int dragged, int target);

} // namespace kym
