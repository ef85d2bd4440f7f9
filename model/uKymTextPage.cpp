/*
 * Fills text pages with database records and creates the live components that some special lines
 * need. A page loads its database definitions from the registry or from a chunk of its own file;
 * repeat lines and special phrases then look them up by name. OpenRecords binds a repeat line to a
 * definition, DrawRepeatRow draws the record the definition stands on, HasRecords moves to the
 * next one, and CloseRecords unbinds the line. Rows differ in height, so the first record of a
 * later page is found by laying out the pages before it. InstallKymPageClasses makes these classes
 * the ones that the page, line and phrase factories create.
 */
#include "model/uKymTextPage.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include <QObject>

#include "foundation/dutils_keyvalue.h"
#include "foundation/uAsStrings.h"
#include "foundation/uDebug.h"
#include "model/uDatabase.h"
#include "model/uDisplayComponent.h"
#include "platform/db/table.h"
#include "platform/rtl/exceptions.h"
#include "platform/gfx/textlayout.h"
#include "platform/rtl/format.h"
#include "platform/rtl/rects.h"
#include "platform/rtl/strings.h"
#include "platform/sys/process.h"
#include "platform/sys/registry.h"
#include "platform/ui/forms.h"

namespace kym {

// While this is null, prepared weather and clock lines get no component from CreateLineComponent.
TLiveLineComponentFactory CreateLiveLineComponentHook = nullptr;

namespace {

constexpr int32_t kNoComponents = 0x20; // draw flag: special lines are drawn in place

// Guards RegKeyValue. Readers take a copy through DatabaseRegKey, so the lock is not held during
// registry work.
std::mutex RegKeyLock;
AnsiString RegKeyValue;

// The cast is unchecked: the list may hold nothing but TSmartInterface objects. They are released
// before Clear, since afterwards the list no longer knows them.
void ReleaseItems(TObjectList& list)
{
    for (int i = 0; i < list.Count(); ++i)
        ReleaseSmartInterface(static_cast<TSmartInterface*>(list.Items(i)));
    list.Clear();
}

// Numbers start at 1, so the list item at index 0 is stored under "Database1".
AnsiString DatabaseKey(const AnsiString& key, int32_t n)
{
    return key + "\\Database" + IntToStr(n);
}

// Pages of one thread share the session named after it; it is closed with the last page.
std::shared_ptr<TDbSession> AcquireThreadSession()
{
    static std::mutex lock;
    // Weak pointers keep the map from holding a session open; the pages own it through their
    // shared pointers.
    static std::map<std::thread::id, std::weak_ptr<TDbSession>> sessions;
    std::lock_guard guard(lock);
    std::weak_ptr<TDbSession>& slot = sessions[std::this_thread::get_id()];
    std::shared_ptr<TDbSession> session = slot.lock();
    if (!session) {
        session = std::make_shared<TDbSession>();
        slot = session;
    }
    // Slots of ended sessions are dropped here, or the map would keep one for every thread that
    // once had a page. The current thread's slot stays, because session keeps it from expiring.
    for (auto it = sessions.begin(); it != sessions.end();)
        it = it->second.expired() && it->second.lock() != session ? sessions.erase(it) : std::next(it);
    return session;
}

// Makes definitions from their text form on a given session.
class TSessionDefinitionProto : public TDatabaseDefinition {
public:
    explicit TSessionDefinitionProto(const TDbSession* session) : TDatabaseDefinition(session), FOn(session) {}
    TObject* CreateFromText(const AnsiString& text) const override
    {
        auto* definition = new TDatabaseDefinition(FOn);
        definition->SetText(text);
        return definition;
    }

private:
    // Borrowed: the session has to outlive this object.
    const TDbSession* FOn;
};

TDatabaseDefinition* DefinitionAt(const TObjectList& list, int i)
{
    return static_cast<TDatabaseDefinition*>(list.Items(i));
}

// The placement of one column of a repeat row.
struct TColumn {
    TRect Rect;
    uint32_t Format = 0;
};

// x carries the running left edge from column to column. In a row from 0 to 100, a first column
// with Space 5 and Width 40 takes 5 to 45 and leaves x at 45; a last column with Space 5 then
// starts at 50 and runs to 100, whatever its own width.
TColumn PlaceColumn(const TExtractedData& layout, int32_t& x, const TRect& row, bool last)
{
    TColumn column;
    const int32_t left = x + layout.Space;
    int32_t right = std::min(left + layout.Width, row.Right);
    if (last)
        right = row.Right;
    column.Rect = TRect{left, row.Top, right, row.Bottom};
    x = left + layout.Width;
    // DT_NOPREFIX keeps an ampersand in the data from being taken as an underline mark.
    column.Format = DT_NOPREFIX | (layout.Align == TExtractedData::alRight    ? DT_RIGHT
                                   : layout.Align == TExtractedData::alCenter ? DT_CENTER
                                                                              : DT_LEFT);
    if (layout.WordWrap())
        column.Format |= DT_WORDBREAK;
    return column;
}

AnsiString ColumnValue(TDatabaseDefinition* definition, const TDatabaseField& field, bool prepared)
{
    // Without a prepared line or a definition there is no record to read, so the field name is
    // shown in place of its value.
    if (!prepared || definition == nullptr)
        return field.Name;
    return definition->GetFieldText(field.Name);
}

int32_t MeasuredHeight(TCanvas& canvas, const AnsiString& text, const TColumn& column)
{
    TRect r = column.Rect;
    // The bottom is moved far down to leave room for wrapped text; DT_CALCRECT then shrinks the
    // rectangle to the text without drawing.
    r.Bottom = r.Top + 0x7FFFFFF;
    DrawText(canvas, text, r, column.Format | DT_CALCRECT);
    return r.Height();
}

// The rows the current record needs: the tallest column, in row heights, at least 1.
int32_t RecordRowCount(TCanvas& canvas, const TRect& row, TDatabaseDefinition* definition, const TObjectList& fields,
                       TExtractedData& layout, bool prepared)
{
    // A row rectangle of no height would otherwise lead to a division by zero below.
    const int32_t height = std::max(1, row.Height());
    int32_t rows = 1;
    int32_t x = row.Left;
    for (int i = 0; i < fields.Count(); ++i) {
        const auto& field = *static_cast<const TDatabaseField*>(fields.Items(i));
        // One layout object serves all columns in turn, so it has to be loaded before the column
        // is placed.
        layout.LoadLayout(field);
        const TColumn column = PlaceColumn(layout, x, row, i == fields.Count() - 1);
        const int32_t t = MeasuredHeight(canvas, ColumnValue(definition, field, prepared), column);
        // Rounds up to whole rows: with a row height of 20, a text 40 high needs 39 / 20 + 1 = 2
        // rows and one 41 high needs 3.
        rows = std::max(rows, (t - 1) / height + 1);
    }
    return rows;
}

} // namespace

void SetDatabaseRegKey(const AnsiString& key)
{
    std::lock_guard guard(RegKeyLock);
    RegKeyValue = key;
}

void FinalizeKymPageUnit()
{
    SetDatabaseRegKey("");
}

AnsiString DatabaseRegKey()
{
    std::lock_guard guard(RegKeyLock);
    return RegKeyValue;
}

AnsiString ReadChunkText(TStream& stream, int64_t count)
{
    // A negative count is treated as 0 and gives an empty text without touching the stream.
    AnsiString text(size_t(std::max<int64_t>(0, count)), '\0');
    if (!text.empty())
        stream.ReadBuffer(text.data(), int64_t(text.size()));
    return text;
}

// Reads the numbered subkeys if "Database Count" exists, else the single text value "Databases".
// False means that no stored list could be reached, which differs from a stored list of no
// entries; the page remembers this to decide whether it may save. The list is emptied first in
// either case.
bool LoadDatabaseDefinitions(TObjectList& list)
{
    ReleaseItems(list);
    const AnsiString key = DatabaseRegKey();
    if (key.empty())
        return false;
    TRegistry registry(HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(key, false))
        return false;
    if (registry.ValueExists("Database Count")) {
        const int32_t count = registry.ReadInteger("Database Count");
        for (int32_t i = 1; i <= count; ++i) {
            const AnsiString sub = DatabaseKey(key, i);
            // A number without a key is skipped and the rest still load. With a count of 3 and
            // keys 1 and 3, the list gets two items, and a later save stores the second as
            // "Database2".
            if (!registry.OpenKey(sub, false))
                continue;
            auto* definition = new TDatabaseDefinition(&DefaultSession());
            definition->LoadFromRegistry(registry, sub);
            list.Add(definition);
        }
        return true;
    }
    if (!registry.ValueExists("Databases"))
        return false;
    const TDatabaseDefinition proto(&DefaultSession());
    TextToListByFactory(list, registry.ReadString("Databases"), proto);
    return true;
}

// Nothing is changed when the key can be neither opened nor created. Otherwise the list replaces
// the stored one in full, including the removal of surplus entries.
void SaveDatabaseDefinitions(const TObjectList& list)
{
    const AnsiString key = DatabaseRegKey();
    TRegistry registry(HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(key, true))
        return;
    // The numbered subkeys written below take the place of the single text value, so the
    // definitions are not kept in two forms.
    if (registry.ValueExists("Databases"))
        registry.DeleteValue("Databases");
    registry.WriteInteger("Database Count", list.Count());
    for (int i = 1; i <= list.Count(); ++i) {
        const AnsiString sub = DatabaseKey(key, i);
        if (registry.OpenKey(sub, true))
            DefinitionAt(list, i - 1)->SaveToRegistry(registry, sub);
    }
    // Removes what a longer list left behind: saving 2 definitions over 5 deletes numbers 3, 4 and
    // 5. The loop ends at the first number without a key.
    for (int i = list.Count() + 1; registry.KeyExists(DatabaseKey(key, i)); ++i)
        registry.DeleteKey(DatabaseKey(key, i));
}

// --- TKymTextPhrase

std::unique_ptr<TTextBase> TKymTextPhrase::NewInstance() const
{
    return std::make_unique<TKymTextPhrase>();
}

// --- TKymTextLine

TKymTextLine::TKymTextLine()
{
    ++FLiveCount;
}

TKymTextLine::~TKymTextLine()
{
    // A line can be destroyed without a CloseRecords call, so its column fields are released here
    // as well.
    ReleaseItems(LineFields);
    --FLiveCount;
}

std::unique_ptr<TTextBase> TKymTextLine::NewInstance() const
{
    return std::make_unique<TKymTextLine>();
}

int32_t TKymTextLine::GetRepeatCount()
{
    if (!IsRepeatLine())
        return TTextLine::GetRepeatCount();
    return ReadKeyInt(Text, "REPEAT", 1);
}

int32_t TKymTextLine::GetFirstRecord(TCanvas& canvas, const TRect& rect, TTextPage& page, int32_t pageNumber,
                                     int32_t repeatCount)
{
    auto* kymPage = dynamic_cast<TKymTextPage*>(&page);
    if (!IsRepeatLine() || !(Flags & lfPrepared) || kymPage == nullptr)
        return TTextLine::GetFirstRecord(canvas, rect, page, pageNumber, repeatCount);
    // Records count from 1: with OFFSET=10 the first page starts at record 11. Later pages depend
    // on how many rows the earlier records take, which has to be measured.
    if (pageNumber < 2)
        return ReadKeyInt(Text, "OFFSET", 0) + 1;
    return kymPage->FirstRecordOfPage(canvas, rect, *this, pageNumber, repeatCount);
}

// Binds the line to the first definition of the given name that it finds. True is also returned
// when there is no such definition; LineFields and Layout then stay unset, and DrawRecordRow draws
// a warning in the row.
bool TKymTextLine::OpenRecords(TTextPage& page, int32_t firstRecord, int32_t repeatCount)
{
    auto* kymPage = dynamic_cast<TKymTextPage*>(&page);
    if (!IsRepeatLine() || kymPage == nullptr)
        return TTextLine::OpenRecords(page, firstRecord, repeatCount);
    if (Bound)
        return true;
    // Set before the search, so a name without a definition counts as bound too and is not looked
    // up again until CloseRecords.
    Bound = 1;
    DatabaseName = ReadKeyValue(Text, "DATABASE", "");
    for (int i = 0; i < kymPage->Definitions.Count(); ++i) {
        TDatabaseDefinition* definition = DefinitionAt(kymPage->Definitions, i);
        if (!SameText(definition->Name, DatabaseName))
            continue;
        Definition = definition;
        try {
            definition->Open();
            // The filter is set before the record is sought, as in FirstRecordOfPage, so both
            // count records under the same filter.
            definition->SetFilter(ReadKeyValue(Options, "DBCOMPARE", ""));
            if ((Flags & lfPrepared) && !definition->GoToRecord(firstRecord)) {
                definition->Close();
                Definition = nullptr;
                return false;
            }
        } catch (const Exception& e) {
            // A database failure ends in the log and a false result, so it does not break off the
            // drawing of the page.
            Debug->Log("Database line: " + AnsiString(e.what()));
            definition->Close();
            Definition = nullptr;
            return false;
        }
        // Made last, after opening and positioning have worked: DrawRecordRow takes a layout and
        // fields as the sign of a usable binding.
        Layout = std::make_unique<TExtractedData>();
        ReadColumnFields(LineFields, ReadKeyValue(Text, "FIELDS", ""));
        return true;
    }
    return true;
}

int32_t TKymTextLine::GetRowSpan(TCanvas& canvas, const TRect& row, TTextPage& page, int32_t record,
                                 int32_t repeatCount)
{
    auto* kymPage = dynamic_cast<TKymTextPage*>(&page);
    if (!IsRepeatLine() || !(Flags & lfPrepared) || kymPage == nullptr)
        return TTextLine::GetRowSpan(canvas, row, page, record, repeatCount);
    return kymPage->RowsForRecord(canvas, row, record, *this);
}

bool TKymTextLine::DrawRepeatRow(TCanvas& canvas, const TRect& row, TTextPage& page, int32_t record,
                                 int32_t repeatCount, int32_t rowSpan)
{
    auto* kymPage = dynamic_cast<TKymTextPage*>(&page);
    // An unprepared line shows its field names once, in the row of record 1; its other rows go to
    // the base class.
    if (!IsRepeatLine() || kymPage == nullptr || (record != 1 && !(Flags & lfPrepared)))
        return TTextLine::DrawRepeatRow(canvas, row, page, record, repeatCount, rowSpan);
    const bool drawn = kymPage->DrawRecordRow(canvas, row, record, *this);
    const int32_t pages = ReadKeyInt(Text, "PAGES", 0);
    // PAGES limits the run, and 0 means no limit. PageIndex counts from 0, so with PAGES=3 the
    // second page (3 > 2) still sets NextPage and the third (3 > 3) clears it.
    if (drawn && (pages == 0 || pages > page.PageIndex + 1) && !kymPage->EndReached)
        page.NextPage = "*";
    else
        page.NextPage.clear();
    return true;
}

// This is more than a query: on a bound line it moves the definition to its next record, so
// calling it twice for one row skips a record. A database error counts as the end of the records.
bool TKymTextLine::HasRecords(TTextPage& page)
{
    if (!IsRepeatLine())
        return TTextLine::HasRecords(page);
    if (!Bound || Definition == nullptr)
        return false;
    try {
        return Definition->Next();
    } catch (const Exception&) {
        return false;
    }
}

void TKymTextLine::CloseRecords(TTextPage& page)
{
    if (!IsRepeatLine()) {
        TTextLine::CloseRecords(page);
        return;
    }
    if (Definition)
        Definition->Close();
    // The definition belongs to the page's list, so the line just forgets it. Clearing Bound lets
    // the next OpenRecords bind afresh.
    Definition = nullptr;
    ReleaseItems(LineFields);
    Layout.reset();
    Bound = 0;
}

// --- TKymTextPage

TKymTextPage::TKymTextPage()
{
    ++FLiveCount;
    Debug->Log("TKymTextPage.Create");
    try {
        Session = AcquireThreadSession();
    } catch (const std::exception&) {
        // The page goes on without a session; ReadCustomChunk then declines the database chunk.
        Session.reset();
    }
    // The base constructor ran its own Clear: the definitions are loaded here.
    if (!TApplication::Terminated())
        LoadDefinitions();
}

TKymTextPage::~TKymTextPage()
{
    ReleaseDisplayState();
    // The base version is called by name because this class's own Clear would load the definitions
    // again. Definitions are freed after the lines that borrow them and before the session some of
    // them were made on.
    TTextPage::Clear();
    FreeDefinitions();
    Session.reset();
    --FLiveCount;
}

std::unique_ptr<TTextBase> TKymTextPage::NewInstance() const
{
    return std::make_unique<TKymTextPage>();
}

void TKymTextPage::FreeDefinitions()
{
    ReleaseItems(Definitions);
}

void TKymTextPage::LoadDefinitions()
{
    // The result is kept for WriteHeader, which must not save a list that could not be read.
    FDefinitionsHeld = LoadDatabaseDefinitions(Definitions);
}

void TKymTextPage::Clear()
{
    Debug->Log("TKymTextPage.Clear");
    TTextPage::Clear();
    if (!TApplication::Terminated())
        LoadDefinitions();
}

// With a registry key set, the definitions go to the registry and no chunk is written. Without one
// they travel in the page file itself, unless there are none.
void TKymTextPage::WriteHeader(TStream& stream)
{
    TTextPage::WriteHeader(stream);
    if (!DatabaseRegKey().empty()) {
        // Only a page that holds the definitions writes them: an empty list from a page that
        // could not read them would delete every stored one.
        if (FDefinitionsHeld)
            SaveDatabaseDefinitions(Definitions);
        return;
    }
    if (Definitions.Count() == 0)
        return;
    const AnsiString text = ObjectListToText(&Definitions);
    // The size counts its own 4 bytes: a text of 100 bytes is stored with size 104.
    const int32_t header[2] = {kDatabaseChunk, int32_t(text.size() + 4)};
    stream.WriteBuffer(header, sizeof(header));
    stream.WriteBuffer(text.data(), int64_t(text.size()));
}

bool TKymTextPage::ReadCustomChunk(int32_t kind, TMemoryStream& payload)
{
    if (kind != kDatabaseChunk || !Session)
        return false;
    const AnsiString text = ReadChunkText(payload, payload.Size() - payload.Position());
    // Definitions already loaded take precedence: the chunk's text is read and then dropped, and
    // the chunk still counts as handled.
    if (Definitions.Count() == 0) {
        const TSessionDefinitionProto proto(Session.get());
        TextToListByFactory(Definitions, text, proto);
        FDefinitionsHeld = true;
    }
    return true;
}

AnsiString TKymTextPage::PageToken(const AnsiString& name) const
{
    // PageIndex counts from 0, the number shown from 1. Other names are returned unchanged and so
    // appear as text.
    if (SameText(name, "Page Number"))
        return IntToStr(PageIndex + 1);
    return name;
}

// A database phrase holds "database<tab>field". An empty database part asks for a page token, so
// "<tab>Page Number" on PageIndex 2 shows 3. Text without a tab stays as it is, and a field that
// cannot be read shows the specification itself.
void TKymTextPage::UpdateSpecialPhrase(TTextPhrase& phrase)
{
    if (phrase.SpecialKind() != skDatabase) {
        TTextPage::UpdateSpecialPhrase(phrase);
        return;
    }
    AnsiString spec;
    if (phrase.Flags & pfPrepared) {
        spec = phrase.Format;
    } else {
        spec = phrase.Text;
        // The value will overwrite Text, so the specification is kept in Format. A prepared phrase
        // is read from there, which lets it be updated again for another record.
        phrase.Format = spec;
    }
    const size_t tab = spec.find('\t');
    if (tab == AnsiString::npos)
        return;
    const AnsiString database = spec.substr(0, tab);
    const AnsiString field = spec.substr(tab + 1);
    if (database.empty()) {
        phrase.Text = PageToken(field);
        return;
    }
    for (int i = 0; i < Definitions.Count(); ++i) {
        TDatabaseDefinition* definition = DefinitionAt(Definitions, i);
        if (!SameText(definition->Name, database))
            continue;
        try {
            phrase.Text = definition->GetFieldText(field);
            return;
        } catch (const Exception&) {
        }
    }
    phrase.Text = spec;
}

// Applies to pages of exactly one line. Every database named by its special phrases is moved to
// the same record, and false is returned as soon as one of them has no such record. The names come
// from Format, so phrases that UpdateSpecialPhrase has not yet seen may be passed over.
bool TKymTextPage::SetRecordIndex(int32_t index)
{
    bool result = TTextPage::SetRecordIndex(index);
    if (FirstLine == nullptr || FirstLine->Next != nullptr)
        return result;
    for (TTextPhrase* phrase = FirstLine->FirstPhrase; phrase; phrase = phrase->Next) {
        if (!(phrase->Flags & pfSpecial) || phrase->SpecialKind() != skDatabase)
            continue;
        const size_t tab = phrase->Format.find('\t');
        // A tab at position 0 marks a page token, which has no database to move.
        if (tab == AnsiString::npos || tab == 0)
            continue;
        const AnsiString database = phrase->Format.substr(0, tab);
        for (int i = 0; i < Definitions.Count(); ++i) {
            TDatabaseDefinition* definition = DefinitionAt(Definitions, i);
            if (!SameText(definition->Name, database))
                continue;
            try {
                if (!definition->GoToRecord(index))
                    return false;
                break;
            } catch (const Exception&) {
            }
        }
    }
    return result;
}

int32_t TKymTextPage::RowsForRecord(TCanvas& canvas, const TRect& rect, int32_t record, TKymTextLine& line)
{
    EndReached = 0;
    const bool prepared = (line.Flags & lfPrepared) != 0;
    // A bound line's definition already stands on the record being drawn, so that one is measured
    // and the record number is not used.
    if (line.Bound) {
        if (line.LineFields.Count() == 0 || !line.Layout)
            return 1;
        return RecordRowCount(canvas, rect, line.Definition, line.LineFields, *line.Layout, prepared);
    }
    const AnsiString name = ReadKeyValue(line.Text, "DATABASE", "");
    for (int i = 0; i < Definitions.Count(); ++i) {
        TDatabaseDefinition* definition = DefinitionAt(Definitions, i);
        if (!SameText(definition->Name, name))
            continue;
        try {
            if (prepared)
                definition->GoToRecord(record);
            TObjectList fields;
            ReadColumnFields(fields, ReadKeyValue(line.Text, "FIELDS", ""));
            TExtractedData layout;
            const int32_t rows = RecordRowCount(canvas, rect, definition, fields, layout, prepared);
            ReleaseItems(fields);
            // Looking for the following record tells whether this was the last one. It moves the
            // definition off the measured record, so the rows have to be counted before it.
            if (!definition->GoToRecord(record + 1))
                EndReached = 1;
            return rows;
        } catch (const Exception&) {
        }
    }
    return 1;
}

// Walks the records from the first page on and fills pages of repeatCount rows until the wanted
// one begins. With 5 rows a page and records of 2 rows each, records 1 and 2 use 4 rows, record 3
// would make 6, so page 2 starts at record 3. The result is 0 when the records run out first.
int32_t TKymTextPage::FirstRecordOfPage(TCanvas& canvas, const TRect& rect, TKymTextLine& line, int32_t pageNumber,
                                        int32_t repeatCount)
{
    int32_t r = 1 + ReadKeyInt(line.Text, "OFFSET", 0);
    const AnsiString name = ReadKeyValue(line.Text, "DATABASE", "");
    for (int i = 0; i < Definitions.Count(); ++i) {
        TDatabaseDefinition* definition = DefinitionAt(Definitions, i);
        if (!SameText(definition->Name, name))
            continue;
        try {
            definition->Open();
            definition->SetFilter(ReadKeyValue(line.Options, "DBCOMPARE", ""));
            // The records before OFFSET are skipped before the images are laid out.
            if (!definition->GoToRecord(r)) {
                definition->Close();
                return r;
            }
            TObjectList fields;
            ReadColumnFields(fields, ReadKeyValue(line.Text, "FIELDS", ""));
            TExtractedData layout;
            int32_t n = pageNumber;
            int32_t used = 0;
            bool firstOfImage = true;
            while (n > 1) {
                const int32_t k = RecordRowCount(canvas, rect, definition, fields, layout, true);
                // The first record of a page is taken whatever its height. Otherwise one taller
                // than repeatCount would use up page after page while r stood still.
                if (firstOfImage || used + k <= repeatCount) {
                    used += k;
                    ++r;
                    firstOfImage = false;
                    if (!definition->Next()) {
                        ReleaseItems(fields);
                        definition->Close();
                        return 0;
                    }
                } else {
                    // The record that did not fit is not passed over: it is measured again as the
                    // first of the next page.
                    used = 0;
                    --n;
                    firstOfImage = true;
                }
            }
            ReleaseItems(fields);
            // Closed again because OpenRecords opens and positions the definition itself when the
            // line is bound.
            definition->Close();
            return r;
        } catch (const Exception&) {
        }
    }
    return r;
}

// Draws the record the definition currently stands on; the record number is not used. False means
// that no record was drawn, and DrawRepeatRow then clears NextPage.
bool TKymTextPage::DrawRecordRow(TCanvas& canvas, const TRect& rect, int32_t, TKymTextLine& line)
{
    EndReached = 0;
    if (!line.Bound)
        return false;
    TCanvasLock lock(canvas);
    // With a clear brush the text does not paint over the background behind it.
    canvas.Brush().SetStyle(bsClear);
    if (line.LineFields.Count() == 0 || !line.Layout) {
        TRect r = rect;
        DrawText(canvas, Format("WARNING: Database %s is not defined.", line.DatabaseName.c_str()), r,
                 DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        return false;
    }
    const bool prepared = (line.Flags & lfPrepared) != 0;
    int32_t x = rect.Left;
    for (int i = 0; i < line.LineFields.Count(); ++i) {
        const auto& field = *static_cast<const TDatabaseField*>(line.LineFields.Items(i));
        line.Layout->LoadLayout(field);
        TColumn column = PlaceColumn(*line.Layout, x, rect, i == line.LineFields.Count() - 1);
        AnsiString value;
        try {
            // A field that cannot be read leaves its column blank, and the remaining columns are
            // still drawn.
            value = ColumnValue(line.Definition, field, prepared);
        } catch (const Exception&) {
        }
        // DT_VCENTER works for single lines alone, so wrapped text is centred by hand: a text 16
        // high in a row of 40 moves down by 12. Text at least as high as the row starts at its
        // top.
        const int32_t height = MeasuredHeight(canvas, value, column);
        if (height < column.Rect.Height())
            column.Rect.Top += (column.Rect.Height() - height) / 2;
        DrawText(canvas, value, column.Rect, column.Format);
    }
    return true;
}

// Style phrases live in the line's own phrase chain, told apart by key. A new one is hidden,
// starts with the default style and goes to the front. With create false, an unknown key gives
// null.
TTextPhrase* TKymTextPage::GetStylePhrase(TTextLine& line, int32_t key, bool create)
{
    if (TTextPhrase* found = line.FindStylePhrase(key))
        return found;
    if (!create)
        return nullptr;
    std::unique_ptr<TTextPhrase> phrase = PhraseClass();
    phrase->AssignStyle(DefaultPhrase.get());
    phrase->Flags = pfSpecial | pfHidden;
    phrase->Special = skStylePhrase;
    phrase->Field = key;
    phrase->Next = line.FirstPhrase;
    // The chain takes over the phrase here; Next was set first so that the phrases already in the
    // line stay linked.
    line.FirstPhrase = phrase.release();
    return line.FirstPhrase;
}

// Returns false once a component has been added to the page here. True is returned when none could
// be made, for instance because the hook is not set; lines handled by the base class return its
// answer.
bool TKymTextPage::CreateLineComponent(TCanvas& canvas, const TRect& rect, int32_t flags, TTextLine& line)
{
    if (!(line.Flags & lfPrepared) || (flags & kNoComponents))
        return TTextPage::CreateLineComponent(canvas, rect, flags, line);
    const int32_t kind = line.SpecialKind();
    if (kind != skWeather && kind != skAnalogClock && kind != skVideoWindow)
        return TTextPage::CreateLineComponent(canvas, rect, flags, line);
    // An empty rectangle stands for the whole display: a clock of no size would be stretched
    // over everything the page shows.
    if (kind == skAnalogClock && IsEmptyRect(rect)) {
        Debug->Log("A clock line without a size is not shown", true);
        return true;
    }

    const TRect mapped = MapToDisplay(rect, false);
    std::unique_ptr<QObject> made;
    if (kind == skVideoWindow) {
        if (CreateOverlayComponentHook) {
            TOverlaySettings settings;
            settings.Input = line.Param1;
            settings.RegKey = RegKey;
            settings.PluginFolder = PluginFolder;
            settings.MessageHandler = MessageHandler;
            settings.MainForm = MainForm;
            std::unique_ptr<TDisplayComponent> overlay = CreateOverlayComponentHook(*this, nullptr, settings);
            if (overlay)
                overlay->SetBoundsRect(mapped);
            made = std::move(overlay);
        }
    } else if (CreateLiveLineComponentHook) {
        // The clock gets the rectangle in page coordinates, while weather lines get the one mapped
        // to the display.
        made = CreateLiveLineComponentHook(*this, line, kind == skAnalogClock ? rect : mapped);
    }
    TPageComponent* component = made ? AsPageComponent(made.get()) : nullptr;
    // An object without a page component side is destroyed with the unique pointer on return.
    if (component == nullptr)
        return true;
    // The component is tied to its page and rectangles before it is added, so the page does not
    // receive a half-filled one.
    component->Page = this;
    component->PageRect = line.Rect;
    component->DrawRect = rect;
    AddComponent(made.release());
    return false;
}

// Has to run before pages are created through the factories. Lines of this kind on another page
// class find no TKymTextPage by their casts and fall back to the base behaviour when opening,
// measuring or drawing records.
void InstallKymPageClasses()
{
    PageClass = &ClassFactory<TKymTextPage, TTextPage>;
    LineClass = &ClassFactory<TKymTextLine, TTextLine>;
    PhraseClass = &ClassFactory<TKymTextPhrase, TTextPhrase>;
}

} // namespace kym
