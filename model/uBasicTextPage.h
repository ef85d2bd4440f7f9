// The page document: a page holds a chain of lines, a line a chain of phrases, three
// animation records and its group entries. Every page, line, phrase and animation record is
// made through the class-reference variables, so that the program's own page classes take
// over everywhere once they are installed.
//
// Chains are singly linked through Next. The head's holder owns the whole chain and frees it
// iteratively (a page of a million lines must not recurse a million deep); unlinking an
// object from its chain hands it to the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "model/uEffects.h"
#include "model/uHotSpots.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

class QObject;
class QScreen;
class QWidget;

namespace kym {

class TAnimatedItem;
class TAsciiImport;
class TRegistry;
class TTextLine;
class TTextPage;
class TTextPhrase;

// --- Stored records

// Writes a length byte and up to capacity - 1 characters; reads back at most that many.
AnsiString GetShortString(const uint8_t* buffer, size_t capacity);
void SetShortString(uint8_t* buffer, size_t capacity, std::string_view text);

// The font of lines and phrases, stored byte for byte in page files.
struct TPageFontRecord {
    static constexpr size_t kNameCapacity = 78; // length byte and up to 77 characters

    uint8_t Name[kNameCapacity] = {};
    uint8_t Padding1[2] = {};
    int32_t Height = 0;   // negative: points; positive: pixels; 0: the canvas default
    uint8_t Style = 0;    // fsBold | fsItalic | fsUnderline | fsStrikeOut
    uint8_t Pitch = 0;    // 0 default, 1 variable, 2 fixed
    uint8_t Padding2[2] = {};

    AnsiString GetName() const { return GetShortString(Name, kNameCapacity); }
    void SetName(std::string_view name) { SetShortString(Name, kNameCapacity, name); }
    void Set(std::string_view name, int32_t height, uint8_t style = 0, uint8_t pitch = 0);
    friend bool operator==(const TPageFontRecord& a, const TPageFontRecord& b);
};
static_assert(sizeof(TPageFontRecord) == 88);

// Font heights of the older page formats are 16-bit; a larger one (INT32_MIN among them, whose
// negation overflows) comes only from a damaged or hostile file. Readers pin a stored height
// into that range, keeping its sign (points or pixels), and so do the conversions below.
constexpr int32_t kMaxFontHeight = 32767;
int32_t PinnedFontHeight(int32_t height);

void FontRecordToFont(const TPageFontRecord& record, TFont& font);
void FontToFontRecord(const TFont& font, TPageFontRecord& record);

// The saved effect of a line or phrase. Its first 52 bytes and the settings text are stored.
struct TSavedEffect {
    static constexpr int32_t kFixedSize = 52;
    static constexpr size_t kNameCapacity = 20; // length byte and up to 19 characters

    int32_t Size = 0;            // 52 + the settings' length, set when stored
    int32_t Active = 0;
    uint8_t Name[kNameCapacity] = {};
    int32_t Param1 = 0;
    int32_t Param2 = 0;
    int32_t Param3 = 0;
    int32_t Param4 = 0;
    int32_t FixedSize = 0;       // 52, set when stored or read
    int32_t SettingsLength = 0;  // set when stored
    AnsiString Settings;

    AnsiString GetName() const { return GetShortString(Name, kNameCapacity); }
    void SetName(std::string_view name) { SetShortString(Name, kNameCapacity, name); }
    // Zeroes the fixed part and empties the settings.
    void Clear() { *this = TSavedEffect(); }
};

// --- Services of other libraries

// The weather formatter of the effects library, installed at its start-up. Until it is,
// nothing is reset and every weather token reads "N/A".
struct TWeatherHooks {
    void (*ResetWeatherForPage)() = nullptr;
    // token, selector, -1, 0, the "WEATHER" option text, picture wanted (0 or 1), out text.
    void (*FormatWeatherToken)(const AnsiString& token, int32_t selector, int32_t a, int32_t b,
                               const AnsiString& options, int32_t pictureWanted, AnsiString& out) = nullptr;
};
extern TWeatherHooks WeatherHooks;
void ResetWeatherForPage();
AnsiString FormatWeatherToken(const AnsiString& token, int32_t selector, const AnsiString& options,
                              int32_t pictureWanted);

// Measuring a line's characters belongs to phrase drawing, which installs these at start-up.
// Without them ranges of a line are written without moving its rectangle, and a rectangle
// given to CloneLineRange selects the whole line.
struct TLineMeasureHooks {
    // Width of the line's first count characters.
    int32_t (*MeasureLineChars)(TTextLine& line, TCanvas& canvas, int32_t count) = nullptr;
    // Character position (from 1) at distance x from the line's left edge; direction > 0
    // rounds to the right.
    int32_t (*LineCharIndexAt)(TTextLine& line, TCanvas& canvas, int32_t x, int32_t direction) = nullptr;
};
extern TLineMeasureHooks LineMeasureHooks;

// A line's loaded picture. Counted, so that the display can show how many are alive.
class TPagePicture : public TPicture {
public:
    TPagePicture() { ++FLiveCount; }
    ~TPagePicture() { --FLiveCount; }
    static int LiveCount() { return FLiveCount.load(); }

private:
    static inline std::atomic<int> FLiveCount{0};
};

// Every page image, background and work bitmap of the page drawing. Counted like
// TPagePicture ("PBMP=" in the display's status line).
class TPageBitmap : public TBitmap {
public:
    TPageBitmap() { ++FLiveCount; }
    TPageBitmap(const TPageBitmap& other) : TBitmap(other) { ++FLiveCount; }
    ~TPageBitmap() override { --FLiveCount; }
    static int LiveCount() { return FLiveCount.load(); }

private:
    static inline std::atomic<int> FLiveCount{0};
};

// What selecting a phrase's font changed on the system: the font-smoothing setting
// remembered when it was switched off; 0 when nothing was changed.
class TSelectData {
public:
    int32_t Smoothing = 0;
};

// The unit step of shadow direction 0..7 (shared by line and phrase drawing and the layout).
struct TShadowStep {
    int32_t dx;
    int32_t dy;
};
TShadowStep ShadowStep(int32_t direction);

// Each of red, green and blue becomes MulDiv(component, percent, 100), at most 255.
TColor ScaleColorPercent(TColor color, int32_t percent);

// --- The document classes

class TTextBase : public TObject {
public:
    // Free for the object's owner; neither stored nor copied.
    void* Tag = nullptr;

    // The virtual constructor: a new, plain object of this object's own class. Every class
    // derived from a document class overrides it.
    virtual std::unique_ptr<TTextBase> NewInstance() const = 0;
    // Raises EConvertError "Cannot assign <source class> to <own class>".
    virtual void Assign(const TTextBase& source);
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;

    // A new object of this object's class, assigned from it.
    std::unique_ptr<TTextBase> Clone() const;
};

// Bits of TTextAnimation::Flags and values of Kind.
enum : int32_t { afEnabled = 0x1, afBounded = 0x2 };
enum : int32_t { akEntry = 1, akExit = 2, akLoop = 4 };

class TTextAnimation : public TTextBase {
public:
    static constexpr int32_t kStoredRecordSize = 88;
    static constexpr size_t kNameCapacity = 20;

    TTextAnimation() = default;
    ~TTextAnimation() override;

    int32_t RecordSize = 0;
    int32_t Flags = 0;
    int32_t Kind = 0;
    uint8_t Name[kNameCapacity] = {};
    uint8_t Reserved[16] = {};
    int32_t StartTime = 0;   // seconds after the page starts
    int32_t EndTime = 0;
    int32_t StartSize = 0;   // percent
    int32_t EndSize = 0;
    TRect Bounds;
    AnsiString Options;      // key=value; "PATH" holds the motion path
    std::unique_ptr<TPath> Path;
    std::unique_ptr<TTextAnimate> Animator; // the live text animation, made when it first runs

    AnsiString GetName() const { return GetShortString(Name, kNameCapacity); }
    void SetName(std::string_view name) { SetShortString(Name, kNameCapacity, name); }
    bool Enabled() const { return (Flags & afEnabled) != 0; }

    std::unique_ptr<TTextBase> NewInstance() const override;
    void Assign(const TTextBase& source) override;
    // The stored record: 84 bytes and the options text. A short record fills what it reaches.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    // Frees Path and Animator and empties Options; other fields stay.
    virtual void Clear();

    // Builds Path from the "PATH" option, flattened, when there is none yet.
    void EnsurePath();
};

// Bits of TTextPhrase::Flags.
enum : int32_t {
    pfShadow = 0x1,
    pfDroppedShadow = 0x2,
    pfOutline = 0x4,
    pfBackground = 0x8,
    pfMore = 0x10,
    pfSpecial = 0x20,
    pfFramed = 0x40,
    pfPrepared = 0x80,
    pfBlink = 0x100,
    pfAlignMask = 0x600,
    pfTwoTone = 0x800,
    pfHidden = 0x1000,
    pfProtected = 0x4000,
    pfMargin = 0x8000,
    pfStyleMask = 0x0F0F,
};

// Special content kinds of phrases and lines (the low byte of Special).
enum : int32_t {
    skDate = 1,
    skTime = 2,
    skWeather = 3,
    skAnalogClock = 4,
    skVideoWindow = 5,
    skMovie = 6,
    skHotSpot = 7,
    skDatabase = 9,
    skDatabaseRepeat = 10,
    skStylePhrase = 15,
};

class TTextPhrase : public TTextBase {
public:
    // A phrase starts in "Arial" of height 12, everything else zero (black text).
    TTextPhrase();
    ~TTextPhrase() override;

    int32_t Flags = 0;
    int32_t TextLength = 0;
    TColor Color = 0;
    TColor BkColor = 0;
    TColor ShadowColor = 0;
    TColor OutlineColor = 0;
    TPageFontRecord Font;
    int32_t Special = 0;
    int32_t Field = 0;
    int32_t Parm = 0;
    TColor BkColor2 = 0;
    TColor BlinkColor = 0;
    int32_t BkPattern = 0;
    int32_t BkPattern2 = 0;
    int32_t BlinkRate = 0;
    int32_t ShadowDir = 0;
    int32_t ShadowDepth = 0;
    int32_t Language = 0;
    TTextPhrase* Next = nullptr;
    AnsiString Text;
    AnsiString Format;   // the format of a date, time or weather phrase before its first update
    AnsiString Options;
    uint32_t BlinkTick = 0;
    uint8_t BlinkOn = 0;
    TRect WrapRect;
    TSavedEffect Effect;
    std::unique_ptr<TBitmap> Background;

    int32_t SpecialKind() const { return Special & 0xFF; }

    std::unique_ptr<TTextBase> NewInstance() const override;
    // From another phrase: its style and text; Special, Field, Parm, Language, Options and
    // Effect stay.
    void Assign(const TTextBase& source) override;
    // The 156-byte phrase record; a short record fills the fields it reaches.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    // Style flag bits, colours, blinking, shadow, patterns and font; nullptr does nothing.
    virtual void AssignStyle(const TTextPhrase* source);

    // The key=value text form and the registry form (the phrase text unit).
    AnsiString GetText() const;
    void SetText(const AnsiString& text);
    void LoadFromRegistry(TRegistry& registry);

    // --- Drawing and measuring (uPhraseDraw.cpp)
    // The canvas font takes the phrase's font; smoothing is switched off system-wide for a
    // blinking or colourless phrase or in mask mode when that is allowed.
    std::unique_ptr<TSelectData> SelectFont(TCanvas& canvas, bool maskMode, bool mayChangeSmoothing);
    void DeselectFont(TCanvas& canvas, std::unique_ptr<TSelectData> data);
    void SaveBackground(TCanvas& canvas, const TRect& r);
    // One phrase on its own (font samples); returns the text width.
    int32_t Draw(TCanvas& canvas, int32_t x, int32_t y, int32_t options, const TRect& r);
    void DrawTextAt(TCanvas& canvas, int32_t x, int32_t y, int32_t dx, int32_t dy, const TRect& r);
    void DrawWrapped(TCanvas& canvas, const TRect& r, bool keepColor);
};

// Bits of TTextLine::Flags.
enum : int32_t {
    lfBox = 0x1,
    lfBoxShadow = 0x2,
    lfBorder = 0x4,
    lfFilled = 0x8,
    lfMore = 0x10,
    lfSpecial = 0x20,
    lfPrepared = 0x80,
    lfPlacementMask = 0x600,
    lfTwoTone = 0x800,
    lfHidden = 0x1000,
    lfPicture = 0x2000,
    lfProtected = 0x4000,
    lfNoPlaceholder = 0x8000,
    lfOwnFont = 0x10000,
    lfAnimated = 0x20000,
    lfAnimatedPicture = 0x40000,
    lfTiled = 0x80000,
    lfBoxStyleMask = 0x8E0C,
    lfTextStyleMask = 0x8808,
};

class TTextLine : public TTextBase {
public:
    // A line starts with its three animation records (made through AnimationClass) and
    // nothing else.
    TTextLine();
    ~TTextLine() override;

    int32_t Flags = 0;
    int32_t TextLength = 0;
    int32_t Special = 0;
    int32_t Reserved1 = 0;
    int32_t Param1 = 0;
    int32_t BorderStyle = 0;
    int32_t BorderWidth = 0;
    TColor FillColor = 0;
    TColor BorderColor = 0;
    TColor TextColor = 0;
    TRect Rect;
    TRect Rect2;
    TRect Rect3;
    TRect TextRect;
    int32_t Reserved2 = 0;
    int32_t Layer = 0;
    int32_t BkMode = 0;
    // The mode the text is drawn in: opaque only when the line asks for it. A line that never
    // set one (0, as new lines have) draws transparent, as the editor shows it, whatever mode
    // the canvas was left in.
    int TextBkMode() const { return BkMode == OPAQUE ? OPAQUE : TRANSPARENT; }
    TColor BkColor2 = 0;
    int32_t BkPattern = 0;
    int32_t BkPattern2 = 0;
    int32_t Param2 = 0;
    int32_t Param3 = 0;
    int32_t ShadowDir = 0;
    int32_t ShadowDepth = 0;
    TColor ShadowColor = 0;
    int32_t Angle = 0;
    TSavedEffect Effect;
    TTextPhrase* FirstPhrase = nullptr;   // owned chain
    TTextLine* Next = nullptr;
    AnsiString Text;
    AnsiString Options;
    AnsiString Options2;
    std::unique_ptr<TPagePicture> Picture;
    int32_t Baseline = 0;
    TPageFontRecord Font;
    TGroupEntry* GroupEntries = nullptr;  // owned chain
    std::unique_ptr<TTextAnimation> EntryAnimation;
    std::unique_ptr<TTextAnimation> ExitAnimation;
    std::unique_ptr<TTextAnimation> LoopAnimation;
    TRect DrawnRect;
    TRect PrevDrawnRect;
    uint8_t DrawState = 0;
    int32_t EffectApplied = 0;
    int32_t Selected = 0;

    int32_t SpecialKind() const { return Special & 0xFF; }
    // A special line (flag 0x20) of that kind.
    bool IsSpecial(int32_t kind) const { return (Flags & lfSpecial) != 0 && SpecialKind() == kind; }
    bool AnyAnimationEnabled() const;
    // The record for a kind (1 entry, 2 exit, 4 loop); nullptr for any other.
    TTextAnimation* AnimationOfKind(int32_t kind) const;
    TTextPhrase* LastPhrase() const;
    int PhraseCount() const;

    std::unique_ptr<TTextBase> NewInstance() const override;
    void Assign(const TTextBase& source) override;
    // The 152-byte line record; a short record fills the fields it reaches.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    TAnimatedItem* AnimatedItem = nullptr;  // the running animated picture (owned by the page)

    // --- Line drawing (uLineDraw.cpp)
    // Draws the line; returns the x where its text ended.
    virtual int32_t Draw(TCanvas& canvas, TTextPage& page, int32_t options, int32_t dx, int32_t dy);
    int32_t GetFrameMargin(bool noPlaceholder) const;
    void DrawFrame(TCanvas& canvas, const TRect& rect);
    void DrawSelectionFrame(TCanvas& canvas, const TRect& rect);
    void DrawCaption(TCanvas& canvas, TTextPage& page, const AnsiString& text, const TRect& rect, uint32_t format);
    void FitPictureRect(TGraphic* graphic);
    void DrawPicture(TCanvas& canvas, const TRect& rect, TGraphic* graphic);

    // --- Phrase drawing (uPhraseDraw.cpp)
    // Width of the line; out arguments may be null.
    int32_t MeasureExtent(TCanvas& canvas, int32_t x, int32_t y, bool maskMode, TRect* rect, int32_t* ascent,
                          int32_t* descent);
    // Draws the phrases; returns the x after the last one.
    int32_t DrawPhrases(TCanvas& canvas, int32_t dx, int32_t dy, int32_t options);
    void DrawPhraseText(int32_t x, int32_t y, const TRect& wrap, TCanvas& canvas, TTextPhrase& phrase, int32_t ascent,
                        int32_t dx, int32_t dy, bool maskMode);
    void DrawWrappedText(TCanvas& canvas, const TRect& rect, TTextPhrase& phrase);
    // True when any phrase changed its blink phase.
    bool BlinkStep(uint32_t tick);

    // Hooks of repeating lines (the program's database lines override them).
    virtual bool DrawRepeatRow(TCanvas& canvas, const TRect& row, TTextPage& page, int32_t record,
                               int32_t repeatCount, int32_t rowSpan);
    virtual int32_t GetRowSpan(TCanvas& canvas, const TRect& row, TTextPage& page, int32_t record,
                               int32_t repeatCount);
    virtual int32_t GetFirstRecord(TCanvas& canvas, const TRect& rect, TTextPage& page, int32_t pageNumber,
                                   int32_t repeatCount);
    // The texts of all phrases, joined.
    virtual AnsiString GetText() const;
    virtual void FreePicture();
    virtual void AssignStyle(const TTextLine& source);
    virtual int32_t GetRepeatCount();
    virtual bool OpenRecords(TTextPage& page, int32_t firstRecord, int32_t repeatCount);
    virtual bool HasRecords(TTextPage& page);
    virtual void CloseRecords(TTextPage& page);

    // Appends an existing phrase (taking it over) at the end of the chain.
    void AddPhrase(TTextPhrase* phrase);
    // Frees the picture, the phrases, the text, the group entries; clears the animations.
    void Clear();
    // The first hidden style phrase (flags 0x20 and 0x1000, kind 15) whose Field is key.
    TTextPhrase* FindStylePhrase(int32_t key) const;

private:
    void FreePhrases();
};

// Reader of the page strings a page file carries (comment, colours, next page, sound and the
// named strings 1024..2047), told of each before the page stores it.
class IPageStringListener {
public:
    virtual ~IPageStringListener() = default;
    virtual void PageStringRead(const AnsiString& text, int32_t kind) = 0;
};

// Bits of TTextPage::Flags.
enum : int32_t { pgHideOtherLayers = 0x1, pgProtected = 0x4000 };

class TTextPage : public TTextBase {
public:
    // Runs Clear once. C++ runs the base's AfterClear here: a derived page whose AfterClear
    // matters calls it from its own constructor.
    TTextPage();
    ~TTextPage() override;

    uint8_t Created = 0;
    TTextLine* FirstLine = nullptr;   // owned chain
    uint8_t Loaded = 0;
    uint8_t Loading = 0;
    AnsiString CustomColors;
    AnsiString Comment;
    AnsiString NextPage;
    AnsiString Sound;
    int32_t Flags = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t PixelsPerInch = 0;
    int32_t SizeFlags = 0;
    int32_t EditLayer = 0;
    int32_t BackLayer = 0;
    int32_t GridX = 0;
    int32_t GridY = 0;
    std::unique_ptr<TAsciiImport> AsciiImport;
    std::unique_ptr<TTextLine> DefaultLine;
    std::unique_ptr<TTextPhrase> DefaultPhrase;
    uint8_t Marker33 = 0;
    int32_t PageNumber = 0;
    int32_t RecordIndex = 0;
    AnsiString RegKey;
    AnsiString PluginFolder;
    std::function<void(const AnsiString&)> MessageHandler;
    QWidget* MainForm = nullptr;     // not owned
    TGraphic* MovieIcon = nullptr;   // not owned
    double ScaleX = 1.0;
    double ScaleY = 1.0;
    int32_t OffsetX = 0;
    int32_t OffsetY = 0;
    uint8_t KeepAspect = 0;
    TObjectList AnimatedItems{true};

    // --- Display state (page rendering)
    uint8_t Editing = 0;
    int32_t PageIndex = 0;
    TRect DisplayRect;
    TCanvas* DisplayCanvas = nullptr;  // not owned
    int32_t DisplayMode = 0;
    uint8_t AllowEnlarge = 0;
    QWidget* OwnerWindow = nullptr;    // not owned

    // --- Live state of a shown page (page components and timer)
    std::vector<QObject*> Components;  // owned
    TCanvas* Canvas = nullptr;         // not owned
    QObject* TimerWindow = nullptr;    // the page timer while it runs
    double StartTime = 0;              // date-time the page was started
    uint32_t StartTick = 0;            // monotonic tick of the start; animations measure from it
    std::unique_ptr<TPageBitmap> BackgroundImage;
    uint8_t InTimer = 0;
    uint8_t ManualAnimation = 0;
    uint8_t BackgroundKept = 0;
    int32_t MovieCount = 0;
    int32_t MoviesDone = 0;
    QObject* View = nullptr;           // the display view showing the page; not owned
    // The animation steps' work buffer, kept between steps so that a step restores only what
    // the last one drew over (WorkStale, page coordinates) instead of copying the whole page.
    std::unique_ptr<TPageBitmap> WorkImage;
    QRegion WorkStale;

    std::unique_ptr<TTextBase> NewInstance() const override;
    // LoadFromStreamEx without a listener; the stream stands after the signature.
    void LoadFromStream(TStream& stream) override;
    // The page's chunks and the end chunk, without the signature.
    void SaveToStream(TStream& stream) override;

    // A derived page takes chunks of its own here; true when it consumed the chunk.
    virtual bool ReadCustomChunk(int32_t kind, TMemoryStream& payload);
    virtual void WriteHeader(TStream& stream);
    virtual void WriteTrailer(TStream& stream);
    virtual void WriteFileList(TStream& stream);
    // Characters from position start up to, not including, end (from 1 across the phrases);
    // -1 and -1 write the whole line.
    virtual void WriteLineRange(TStream& stream, TTextLine& line, int32_t start, int32_t end);
    virtual void WriteLine(TStream& stream, TTextLine& line);
    virtual void WritePhraseRange(TStream& stream, TTextPhrase& phrase, int32_t start, int32_t end, int32_t offset);
    virtual void WritePhrase(TStream& stream, TTextPhrase& phrase);
    virtual void WriteStringChunk(TStream& stream, const AnsiString& text, int32_t kind);
    virtual void AfterClear();
    virtual void Clear();
    virtual void LoadFromStreamEx(TStream& stream, IPageStringListener* listener);
    // Reads a page of an older format (the stream stands after its version word). Returns
    // the stored preview when one is wanted and present.
    virtual std::unique_ptr<TBitmap> LoadOldFormat(TStream& stream, int32_t version, const AnsiString& extension,
                                                   bool wantPreview);
    void LoadOldFormatStream(TStream& stream, int32_t version, const AnsiString& extension);
    // Reads one chunk whose kind word was already read.
    virtual void ReadChunk(TStream& stream, int32_t kind, IPageStringListener* listener);
    virtual void PrepareWeather();
    virtual void UpdateSpecialPhrase(TTextPhrase& phrase);
    virtual void UpdateSpecialLine(TTextLine* line);
    virtual bool SetRecordIndex(int32_t index);
    // A new memory stream holding SaveToStream's output, positioned at its end.
    std::unique_ptr<TMemoryStream> SaveToMemoryStream();
    // The files the page uses, sorted, without duplicates.
    virtual std::unique_ptr<TStringList> GetFileList();

    // --- Page rendering (uPageRender.cpp)
    virtual std::unique_ptr<TBitmap> CreateBitmap();
    void TakePageIndex();
    void MarkLinesShown();
    void DrawLayers(TBitmap& bitmap, int32_t flags);
    void DrawLineToBitmap(TTextLine* line, TBitmap& bitmap, int32_t flags);
    // The line draw's result; -1 when the line is not drawable.
    int32_t DrawLineWithEffect(TTextLine* line, TCanvas& canvas, int32_t flags);
    bool CanDrawLine(TTextLine* line) const;
    void TileLines(TTextLine* first, TCanvas& canvas);
    void CalcLineRect(TCanvas& canvas, TTextLine& line, TRect* outer);
    int32_t MonitorWidth() const;
    int32_t MonitorHeight() const;
    void ComputeFit(double& scaleX, double& scaleY, int32_t& offsetX, int32_t& offsetY) const;
    TRect MapToDisplay(const TRect& rect, bool addPageOffsets) const;
    TRect PageToTarget(const TRect& rect) const;
    virtual void Resize(int32_t width, int32_t height, int32_t sizeFlags);
    TPoint GetLineCenter(TCanvas& canvas, TTextLine& line);
    void CenterLineAt(TCanvas& canvas, TTextLine& line, TPoint point);
    virtual void RelocateFiles(const AnsiString& folder);
    int32_t LineFrameMargin(TTextLine* line) const;
    virtual void BeforeDrawLayers();
    virtual void AfterDrawLayers();

    // --- Page components and the page timer (uPageComponents.cpp)
    QObject* GetComponent(int32_t index) const;
    void AddComponent(QObject* control);
    void RemoveComponent(QObject* control);
    void SetComponentsParent(QWidget* parent);
    void SetScreenArea(QScreen* monitor, int32_t value, const TRect& rect);
    void SetDisplayArea(TCanvas* canvas, int32_t mode, bool addPageOffsets, const TRect& rect);
    void ShowComponents();
    void StartDisplay(TCanvas* canvas, int32_t flags);
    void StopDisplay();
    void PauseDisplay();
    void ResumeDisplay();
    void HideComponents();
    void PaintComponents(TCanvas& canvas);
    void UpdateAnimation(bool forced);
    void TimerTick();
    void MigrateComponents(TTextPage* next);
    bool HasHotSpots() const;
    bool HasLiveContent() const;
    virtual bool AcceptsSpecialLine(TTextLine& line);
    // True: the line draws itself; false: a component now shows it.
    virtual bool CreateLineComponent(TCanvas& canvas, const TRect& rect, int32_t flags, TTextLine& line);
    void MovieDone(QObject* sender);
    // Stops the display and frees components, timer and background (the destructor's part).
    void ReleaseDisplayState();

    // --- Animated lines (uAnimatedLines.cpp)
    virtual void DrawAnimatedLine(TTextLine& clone, TCanvas& canvas, TRect& previous, TTextLine& pageLine, int32_t t);
    void DrawAnimatedLines(TCanvas& canvas, bool atElapsed);
    // Usable text area in page coordinates (uPageRender.cpp).
    virtual int32_t GetMarginLeft();
    virtual int32_t GetMarginRight();
    virtual int32_t GetUsableWidth();

    TTextLine* AddLine();
    TTextPhrase* AddPhrase(TTextLine& line);
    // Unlinks and frees a line of this page; a line not in the chain is left alone.
    void DeleteLine(TTextLine* line);
    std::unique_ptr<TTextLine> CloneLine(TTextLine* line);
    // A copy of the line, or of the characters a rectangle covers; nullptr for no line.
    std::unique_ptr<TTextLine> CloneLineRange(TTextLine* line, const TRect* rect);
    TTextLine* LastLine() const;
    int LineCount() const;
    // Sets custom colour 1..16 ("ColorA".."ColorP" = the colour in eight hex digits) in CustomColors;
    // other numbers change nothing.
    void SetCustomColor(int32_t index, TColor color);

protected:
    // Where the reader appends: the last line and its last phrase and group entry, kept
    // while a load runs so that long chains are not walked again for every chunk.
    struct TLoadTail {
        TTextLine* Line = nullptr;
        TTextPhrase* Phrase = nullptr;
        TGroupEntry* Entry = nullptr;
    };
    TTextLine* LoadLastLine();
    TTextPhrase* LoadLastPhrase(TTextLine& line);
    TTextLine* LoadAddLine();
    TTextPhrase* LoadAddPhrase(TTextLine& line);
    void LoadAddGroupEntry(TTextLine& line, std::unique_ptr<TGroupEntry> entry);

private:
    void FreeLines();
    void ReadCompressedChunk(TStream& stream, IPageStringListener* listener);
    void StoreChunk(int32_t kind, int32_t size, TMemoryStream& payload, IPageStringListener* listener);
    int32_t PlayLength();

    TLoadTail FLoadTail;
    // One payload buffer serves every chunk of a load, so that chunks cost no allocation each.
    TMemoryStream* FChunkBuffer = nullptr;
    bool FChunkBufferBusy = false;
};

// The class-reference variables: every page, line, phrase and animation record is made
// through these. They are set at start-up, before any page exists, and only read afterwards.
using TTextPageClass = std::unique_ptr<TTextPage> (*)();
using TTextLineClass = std::unique_ptr<TTextLine> (*)();
using TTextPhraseClass = std::unique_ptr<TTextPhrase> (*)();
using TTextAnimationClass = std::unique_ptr<TTextAnimation> (*)();
extern TTextPageClass PageClass;
extern TTextLineClass LineClass;
extern TTextPhraseClass PhraseClass;
extern TTextAnimationClass AnimationClass;

// A factory for a class reference: ClassFactory<TKymTextPage, TTextPage>.
template <class T, class Base> std::unique_ptr<Base> ClassFactory()
{
    return std::make_unique<T>();
}

// Appends at the end of a chain that starts at the given object (nullptr: nothing).
void AppendLine(TTextLine* first, TTextLine* line);
void AppendPhrase(TTextPhrase* first, TTextPhrase* phrase);
// Frees a whole chain.
void FreeLineChain(TTextLine* first);
void FreePhraseChain(TTextPhrase* first);

// A new page of the current page class with the same content and page number.
std::unique_ptr<TTextPage> ClonePage(TTextPage& page);

// Deletes the characters at positions min(a, b) up to, not including, max(a, b); phrases left
// empty leave the chain. True when anything changed.
bool DeleteLineChars(TTextLine& line, int32_t a, int32_t b);

// --- Page rendering (uPageRender.cpp)
// A new page image (fitted into target when fit is set); nullptr for no page or on failure.
std::unique_ptr<TPageBitmap> BuildPageBitmap(TTextPage* page, bool fit, const TRect* target, int32_t flags);
TRect MapRect(const TRect& rect, int32_t offsetX, int32_t offsetY, double scaleY, double scaleX);
TRect ScaleRect(const TRect& rect, double scaleX, double scaleY);
void DrawGraphicInRect(TCanvas& canvas, const TRect& rect, TGraphic* graphic);
void ScaleLine(TTextPage& page, TTextLine& line, int32_t percent);
int32_t CallLineRepeatCount(TTextPage* page, TTextLine* line);

// --- Phrase measuring and fills (uPhraseDraw.cpp)
// Width of the whole text (count -1) or of its first count characters; the canvas font is
// the phrase's (the caller selects it). Out arguments may be null.
int32_t MeasurePhrase(TTextPhrase& phrase, TCanvas& canvas, int32_t x, int32_t y, TRect* rect, int32_t* ascent,
                      int32_t* descent, int32_t count = -1);
int32_t MeasureLineChars(TTextLine& line, TCanvas& canvas, int32_t count);
int32_t LineCharIndexAt(TTextLine& line, TCanvas& canvas, int32_t x, int32_t direction);
void FillTwoToneBackground(TCanvas& canvas, const TRect& r, int32_t flags, TColor color1, int32_t pattern1,
                           TColor color2, int32_t pattern2);
// Installs MeasureLineChars and LineCharIndexAt in LineMeasureHooks (idempotent).
void InstallLineMeasureHooks();

// "Mem=<memory usage> <text>" through the log.
void LogMemoryLine(const AnsiString& text);

} // namespace kym
