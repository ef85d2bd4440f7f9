// The program's own page classes. Every page the program reads, edits or shows is a
// TKymTextPage: a page that carries database definitions (page chunk 22, or the registry
// under the product key), fills database-field phrases, repeats database rows across one or
// several page images, and turns weather, clock and video lines into live components.
// InstallKymPageClasses points the page model's class variables at these classes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "model/uBasicTextPage.h"
#include "platform/rtl/lists.h"

class QObject;

namespace kym {

class TDatabaseDefinition;
class TDbSession;
class TExtractedData;

// Page chunk kind of the database definitions.
inline constexpr int32_t kDatabaseChunk = 22;

// The components of weather and clock lines belong to the effects library, which installs
// this at start-up. The factory makes and sets up the component for the line (a gauge or a
// forecast for a weather line, a clock for a clock line) placed at bounds; nullptr when it
// makes none, and then the line is drawn as a line.
using TLiveLineComponentFactory = std::unique_ptr<QObject> (*)(TTextPage& page, TTextLine& line, const TRect& bounds);
extern TLiveLineComponentFactory CreateLiveLineComponentHook;

// The product registry key remembered at start-up; when it is not empty, database
// definitions live in the registry under HKEY_LOCAL_MACHINE instead of in page files.
void SetDatabaseRegKey(const AnsiString& key);
AnsiString DatabaseRegKey();
// The unit's end, run when the program shuts down: forgets the remembered product key, so
// that pages freed or saved afterwards no longer touch the registry.
void FinalizeKymPageUnit();

// Registry form of a definition list under the product key: "Database Count" and the keys
// "<key>\Database1".."<key>\Databasen". Load also reads the older single "Databases" text.
// True when a stored form was found.
bool LoadDatabaseDefinitions(TObjectList& list);
void SaveDatabaseDefinitions(const TObjectList& list);

class TKymTextPhrase : public TTextPhrase {
public:
    TKymTextPhrase() { ++FLiveCount; }
    ~TKymTextPhrase() override { --FLiveCount; }
    static int LiveCount() { return FLiveCount.load(); }
    std::unique_ptr<TTextBase> NewInstance() const override;

private:
    static inline std::atomic<int> FLiveCount{0};
};

class TKymTextLine : public TTextLine {
public:
    TKymTextLine();
    ~TKymTextLine() override;
    static int LiveCount() { return FLiveCount.load(); }

    TDatabaseDefinition* Definition = nullptr; // not owned; set while the records are open
    TObjectList LineFields;                    // TDatabaseField, references held
    std::unique_ptr<TExtractedData> Layout;
    AnsiString DatabaseName;
    uint8_t Bound = 0;

    std::unique_ptr<TTextBase> NewInstance() const override;
    bool DrawRepeatRow(TCanvas& canvas, const TRect& row, TTextPage& page, int32_t record, int32_t repeatCount,
                       int32_t rowSpan) override;
    int32_t GetRowSpan(TCanvas& canvas, const TRect& row, TTextPage& page, int32_t record,
                       int32_t repeatCount) override;
    int32_t GetFirstRecord(TCanvas& canvas, const TRect& rect, TTextPage& page, int32_t pageNumber,
                           int32_t repeatCount) override;
    int32_t GetRepeatCount() override;
    bool OpenRecords(TTextPage& page, int32_t firstRecord, int32_t repeatCount) override;
    bool HasRecords(TTextPage& page) override;
    void CloseRecords(TTextPage& page) override;

    // A special line of kind 10: rows from database records.
    bool IsRepeatLine() const { return IsSpecial(skDatabaseRepeat); }

private:
    static inline std::atomic<int> FLiveCount{0};
};

class TKymTextPage : public TTextPage {
public:
    TKymTextPage();
    ~TKymTextPage() override;
    static int LiveCount() { return FLiveCount.load(); }

    // Shared by the pages of the creating thread; closed when the last of them goes.
    std::shared_ptr<TDbSession> Session;
    TObjectList Definitions;   // TDatabaseDefinition, references held
    uint8_t EndReached = 0;

    std::unique_ptr<TTextBase> NewInstance() const override;
    bool ReadCustomChunk(int32_t kind, TMemoryStream& payload) override;
    void WriteHeader(TStream& stream) override;
    bool CreateLineComponent(TCanvas& canvas, const TRect& rect, int32_t flags, TTextLine& line) override;
    void Clear() override;
    void UpdateSpecialPhrase(TTextPhrase& phrase) override;
    bool SetRecordIndex(int32_t index) override;

    bool DrawRecordRow(TCanvas& canvas, const TRect& rect, int32_t record, TKymTextLine& line);
    int32_t RowsForRecord(TCanvas& canvas, const TRect& rect, int32_t record, TKymTextLine& line);
    int32_t FirstRecordOfPage(TCanvas& canvas, const TRect& rect, TKymTextLine& line, int32_t pageNumber,
                              int32_t repeatCount);
    AnsiString PageToken(const AnsiString& name) const;
    // The style phrase of a line for key, made at the head of its chain when asked to.
    TTextPhrase* GetStylePhrase(TTextLine& line, int32_t key, bool create);

    // Whether the page holds its definitions (loaded or given to it), so that writing them
    // back cannot replace the stored ones by an empty list.
    bool DefinitionsHeld() const { return FDefinitionsHeld; }
    void SetDefinitionsHeld(bool held) { FDefinitionsHeld = held; }

private:
    void LoadDefinitions();
    void FreeDefinitions();

    bool FDefinitionsHeld = false;
    static inline std::atomic<int> FLiveCount{0};
};

// The whole text of a chunk payload.
AnsiString ReadChunkText(TStream& stream, int64_t count);

// Points the page, line and phrase class variables at the program's classes; the
// animation class is left alone.
void InstallKymPageClasses();

} // namespace kym
