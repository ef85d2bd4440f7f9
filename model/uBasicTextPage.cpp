/*
 * Keeps a text page in memory as a linked chain of lines, each holding a chain of phrases, and
 * creates, styles, copies, clears and edits these objects. The page owns its lines and a line owns
 * its phrases through raw Next pointers, so chains are freed by explicit walks. Copies take two
 * routes: Assign goes field by field, while ClonePage, CloneLineRange and the animations write a
 * stored record to memory and read it back. PrepareWeather turns date, time and weather formats
 * into current text, keeping a phrase's format for the next pass. Weather and text measuring are
 * reached through hook tables that may be empty.
 */
#include "model/uBasicTextPage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_routines.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "model/uAsciiImport.h"
#include "model/uEffects.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"

namespace kym {

// Factories through which pages, lines, phrases and animations are created here. NewInstance is
// the exception: it names the concrete type, so a derived class must override it or its Clone
// yields the base type.
TTextPageClass PageClass = &ClassFactory<TTextPage, TTextPage>;
TTextLineClass LineClass = &ClassFactory<TTextLine, TTextLine>;
TTextPhraseClass PhraseClass = &ClassFactory<TTextPhrase, TTextPhrase>;
TTextAnimationClass AnimationClass = &ClassFactory<TTextAnimation, TTextAnimation>;

// Function tables filled from elsewhere. An entry may be null, so each use tests it first and has
// a fallback.
TWeatherHooks WeatherHooks;
TLineMeasureHooks LineMeasureHooks;

// --- Stored records

AnsiString GetShortString(const uint8_t* buffer, size_t capacity)
{
    // The first byte is the length. It is capped at capacity - 1, so a damaged length byte cannot
    // read past the buffer; capacity must be at least 1.
    const size_t length = std::min<size_t>(buffer[0], capacity - 1);
    return AnsiString(reinterpret_cast<const char*>(buffer + 1), length);
}

void SetShortString(uint8_t* buffer, size_t capacity, std::string_view text)
{
    // Longer text is cut: a capacity of 32 keeps 31 characters. The length must fit one byte, so
    // capacity must lie between 1 and 256.
    const size_t length = std::min(text.size(), capacity - 1);
    // Clearing the whole buffer first leaves no old bytes behind the text in a stored record. It
    // also means that text must not point into this buffer.
    std::memset(buffer, 0, capacity);
    buffer[0] = uint8_t(length);
    std::memcpy(buffer + 1, text.data(), length);
}

void TPageFontRecord::Set(std::string_view name, int32_t height, uint8_t style, uint8_t pitch)
{
    SetName(name);
    Height = height;
    Style = style;
    Pitch = pitch;
}

bool operator==(const TPageFontRecord& a, const TPageFontRecord& b)
{
    // Heights are compared as stored, sign included, so two records that lead to the same point
    // size can still differ.
    return a.GetName() == b.GetName() && a.Height == b.Height && a.Style == b.Style && a.Pitch == b.Pitch;
}

int32_t PinnedFontHeight(int32_t height) { return std::clamp(height, -kMaxFontHeight, kMaxFontHeight); }

void FontRecordToFont(const TPageFontRecord& record, TFont& font)
{
    font.SetName(record.GetName());
    font.SetPitch(TFontPitch(record.Pitch));
    const int32_t height = PinnedFontHeight(record.Height);
    // A negative height is a size in points, taken as it is (-12 gives 12). A positive one is in
    // pixels at kLogicalDpi and is converted; at 96 dpi, 16 would give 12.
    if (height < 0)
        font.SetSize(-height);
    else if (height > 0)
        font.SetSize(MulDiv(height, 72, kLogicalDpi));
    else
        font.SetSize(0);
    font.SetStyle(record.Style);
}

void FontToFontRecord(const TFont& font, TPageFontRecord& record)
{
    record.SetName(font.Name());
    record.Style = font.Style();
    record.Pitch = uint8_t(font.Pitch());
    // The record receives the height without its sign, so FontRecordToFont reads it back as
    // pixels, never as points. Pinning comes before the negation, which would overflow for
    // INT32_MIN.
    const int32_t height = PinnedFontHeight(font.Height());
    record.Height = height < 0 ? -height : height;
}

// --- Services of other libraries

void ResetWeatherForPage()
{
    if (WeatherHooks.ResetWeatherForPage)
        WeatherHooks.ResetWeatherForPage();
}

AnsiString FormatWeatherToken(const AnsiString& token, int32_t selector, const AnsiString& options,
                              int32_t pictureWanted)
{
    // The result when no hook is installed, or when the hook leaves the text alone.
    AnsiString out = "N/A";
    if (WeatherHooks.FormatWeatherToken)
        WeatherHooks.FormatWeatherToken(token, selector, -1, 0, options, pictureWanted, out);
    return out;
}

void LogMemoryLine(const AnsiString& text)
{
    Debug->Log("Mem=" + MemoryUsageText() + " " + text);
}

// --- Chains

void AppendLine(TTextLine* first, TTextLine* line)
{
    // With an empty chain nothing is linked or freed and the line stays with the caller, who must
    // set the head itself, as AddLine does.
    if (first == nullptr)
        return;
    while (first->Next)
        first = first->Next;
    first->Next = line;
}

void AppendPhrase(TTextPhrase* first, TTextPhrase* phrase)
{
    if (first == nullptr)
        return;
    while (first->Next)
        first = first->Next;
    first->Next = phrase;
}

void FreeLineChain(TTextLine* first)
{
    while (first) {
        // Next is read before the delete, because a line's destructor does not free its followers.
        // The caller's head pointer still has to be reset afterwards.
        TTextLine* next = first->Next;
        delete first;
        first = next;
    }
}

void FreePhraseChain(TTextPhrase* first)
{
    while (first) {
        TTextPhrase* next = first->Next;
        delete first;
        first = next;
    }
}

// --- TTextBase

void TTextBase::Assign(const TTextBase& source)
{
    // Reached from the derived Assign methods when the source is of another type; the target has
    // not been changed at that point.
    throw EConvertError("Cannot assign " + source.ClassName() + " to " + ClassName());
}

std::unique_ptr<TTextBase> TTextBase::Clone() const
{
    // NewInstance creates the object's own type, so the type test inside Assign accepts the
    // source.
    std::unique_ptr<TTextBase> copy = NewInstance();
    copy->Assign(*this);
    return copy;
}

// --- TTextAnimation

TTextAnimation::~TTextAnimation() = default;

std::unique_ptr<TTextBase> TTextAnimation::NewInstance() const
{
    return std::make_unique<TTextAnimation>();
}

void TTextAnimation::Assign(const TTextBase& source)
{
    const auto* other = dynamic_cast<const TTextAnimation*>(&source);
    if (other == nullptr) {
        TTextBase::Assign(source);
        return;
    }
    // Through the stored record, so that exactly the stored fields travel.
    TMemoryStream record;
    const_cast<TTextAnimation*>(other)->SaveToStream(record);
    // Writing leaves the position at the end, so the record is rewound before it is read.
    record.SetPosition(0);
    LoadFromStream(record);
    // A path that is already built is cloned. If the source has none, the target's becomes null
    // and EnsurePath can build it later. The animator is dropped, not copied.
    Path = other->Path ? other->Path->Clone() : nullptr;
    Animator.reset();
}

void TTextAnimation::Clear()
{
    Path.reset();
    Animator.reset();
    Options.clear();
}

void TTextAnimation::EnsurePath()
{
    // Built on first need and then kept: a later change to PATH in Options has no effect until
    // Path is reset.
    if (Path)
        return;
    const AnsiString text = ReadKeyValue(Options, "PATH", "");
    if (text.empty())
        return;
    auto path = std::make_unique<TPath>();
    path->SetText(text);
    path->Flatten();
    // Stored only after parsing and flattening, so an exception in either leaves Path null instead
    // of half built.
    Path = std::move(path);
}

// --- TTextPhrase

TTextPhrase::TTextPhrase()
{
    Font.Set("Arial", 12);
}

TTextPhrase::~TTextPhrase() = default;

std::unique_ptr<TTextBase> TTextPhrase::NewInstance() const
{
    return std::make_unique<TTextPhrase>();
}

void TTextPhrase::Assign(const TTextBase& source)
{
    const auto* other = dynamic_cast<const TTextPhrase*>(&source);
    if (other == nullptr) {
        TTextBase::Assign(source);
        return;
    }
    // Style and text are copied, but Next is not, so the target keeps its place in its own chain.
    AssignStyle(other);
    Text = other->Text;
}

void TTextPhrase::AssignStyle(const TTextPhrase* source)
{
    if (source == nullptr)
        return;
    // Only the style bits come from the source. With a mask of 0x0F, target 0x31 and source 0x42
    // would give 0x32.
    Flags = (Flags & ~pfStyleMask) | (source->Flags & pfStyleMask);
    Color = source->Color;
    BkColor = source->BkColor;
    ShadowColor = source->ShadowColor;
    OutlineColor = source->OutlineColor;
    BkColor2 = source->BkColor2;
    BlinkColor = source->BlinkColor;
    BlinkRate = source->BlinkRate;
    ShadowDir = source->ShadowDir;
    ShadowDepth = source->ShadowDepth;
    BkPattern = source->BkPattern;
    BkPattern2 = source->BkPattern2;
    Font = source->Font;
}

// --- TTextLine

TTextLine::TTextLine()
    : EntryAnimation(AnimationClass()), ExitAnimation(AnimationClass()), LoopAnimation(AnimationClass())
{
}

TTextLine::~TTextLine()
{
    // Next is left alone: the followers belong to whoever holds the chain. All three animations
    // exist from construction on, which is why other methods use them without a null test.
    FreePhrases();
    TGroupEntry::FreeChain(GroupEntries);
}

std::unique_ptr<TTextBase> TTextLine::NewInstance() const
{
    return std::make_unique<TTextLine>();
}

bool TTextLine::AnyAnimationEnabled() const
{
    return EntryAnimation->Enabled() || ExitAnimation->Enabled() || LoopAnimation->Enabled();
}

TTextAnimation* TTextLine::AnimationOfKind(int32_t kind) const
{
    // The pointer stays owned by the line. An unknown kind gives null, so callers must test the
    // result.
    switch (kind) {
    case akEntry:
        return EntryAnimation.get();
    case akExit:
        return ExitAnimation.get();
    case akLoop:
        return LoopAnimation.get();
    default:
        return nullptr;
    }
}

TTextPhrase* TTextLine::LastPhrase() const
{
    TTextPhrase* phrase = FirstPhrase;
    while (phrase && phrase->Next)
        phrase = phrase->Next;
    return phrase;
}

int TTextLine::PhraseCount() const
{
    int count = 0;
    for (TTextPhrase* phrase = FirstPhrase; phrase; phrase = phrase->Next)
        ++count;
    return count;
}

void TTextLine::Assign(const TTextBase& source)
{
    const auto* other = dynamic_cast<const TTextLine*>(&source);
    if (other == nullptr) {
        TTextBase::Assign(source);
        return;
    }
    // Clear below would destroy the very content that is to be copied.
    if (other == this)
        return;
    Clear();
    AssignStyle(*other);
    EntryAnimation->Assign(*other->EntryAnimation);
    ExitAnimation->Assign(*other->ExitAnimation);
    LoopAnimation->Assign(*other->LoopAnimation);
    EffectApplied = other->EffectApplied;
    Effect = other->Effect;
    Text = other->Text;
    Baseline = other->Baseline;
    Font = other->Font;
    DrawnRect = other->DrawnRect;
    PrevDrawnRect = other->PrevDrawnRect;
    FreePicture();
    if (other->Picture) {
        Picture = std::make_unique<TPagePicture>();
        Picture->Assign(*other->Picture);
    }
    // Remembering the last copy keeps the order and avoids walking the chain for each phrase, as
    // AddPhrase would. The copies belong to this line from here on.
    TTextPhrase* last = nullptr;
    for (TTextPhrase* phrase = other->FirstPhrase; phrase; phrase = phrase->Next) {
        auto copy = phrase->Clone();
        auto* raw = static_cast<TTextPhrase*>(copy.release());
        (last ? last->Next : FirstPhrase) = raw;
        last = raw;
    }
    TGroupEntry* lastEntry = nullptr;
    for (TGroupEntry* entry = other->GroupEntries; entry; entry = entry->Next) {
        TGroupEntry* raw = entry->Clone().release();
        (lastEntry ? lastEntry->Next : GroupEntries) = raw;
        lastEntry = raw;
    }
}

bool TTextLine::DrawRepeatRow(TCanvas&, const TRect&, TTextPage&, int32_t, int32_t, int32_t)
{
    return false;
}

int32_t TTextLine::GetRowSpan(TCanvas&, const TRect&, TTextPage&, int32_t, int32_t)
{
    return 1;
}

int32_t TTextLine::GetFirstRecord(TCanvas&, const TRect&, TTextPage&, int32_t pageNumber, int32_t repeatCount)
{
    // Records and pages both count from 1: with 10 records per page, page 3 starts at record 21.
    return repeatCount * (pageNumber - 1) + 1;
}

AnsiString TTextLine::GetText() const
{
    AnsiString text;
    for (TTextPhrase* phrase = FirstPhrase; phrase; phrase = phrase->Next)
        text += phrase->Text;
    return text;
}

void TTextLine::FreePicture()
{
    Picture.reset();
}

void TTextLine::AssignStyle(const TTextLine& source)
{
    int32_t mask = lfTextStyleMask;
    // A box passes on its border and the box set of flag bits. For other sources the target's
    // border fields stay as they are and the text set of bits is used.
    if (source.Flags & lfBox) {
        BorderStyle = source.BorderStyle;
        BorderWidth = source.BorderWidth;
        BorderColor = source.BorderColor;
        mask = lfBoxStyleMask;
    }
    Flags = (Flags & ~mask) | (source.Flags & mask);
    FillColor = source.FillColor;
    TextColor = source.TextColor;
    BkMode = source.BkMode;
    BkColor2 = source.BkColor2;
    BkPattern = source.BkPattern;
    BkPattern2 = source.BkPattern2;
    Effect = source.Effect;
    Font = source.Font;
    Angle = source.Angle;
    Layer = source.Layer;
}

int32_t TTextLine::GetRepeatCount()
{
    return 1;
}

bool TTextLine::OpenRecords(TTextPage&, int32_t, int32_t)
{
    return true;
}

bool TTextLine::HasRecords(TTextPage&)
{
    return true;
}

void TTextLine::CloseRecords(TTextPage&) {}

void TTextLine::AddPhrase(TTextPhrase* phrase)
{
    // The line takes ownership of the phrase. Its Next is cut here, so a phrase that still heads a
    // chain would lose its followers.
    phrase->Next = nullptr;
    if (FirstPhrase == nullptr)
        FirstPhrase = phrase;
    else
        AppendPhrase(FirstPhrase, phrase);
}

void TTextLine::FreePhrases()
{
    FreePhraseChain(FirstPhrase);
    FirstPhrase = nullptr;
}

void TTextLine::Clear()
{
    // Removes content but not style: flags, colours and font stay, and the animations are emptied,
    // not deleted.
    FreePicture();
    FreePhrases();
    Text.clear();
    EntryAnimation->Clear();
    ExitAnimation->Clear();
    LoopAnimation->Clear();
    TGroupEntry::FreeChain(GroupEntries);
    // Without this the destructor would free the same entries a second time.
    GroupEntries = nullptr;
}

TTextPhrase* TTextLine::FindStylePhrase(int32_t key) const
{
    for (TTextPhrase* phrase = FirstPhrase; phrase; phrase = phrase->Next) {
        // Both bits must be set, hence the comparison with the full mask and not with zero. The
        // first phrase with a matching key wins.
        const bool style = (phrase->Flags & (pfSpecial | pfHidden)) == (pfSpecial | pfHidden);
        if (style && phrase->SpecialKind() == skStylePhrase && phrase->Field == key)
            return phrase;
    }
    return nullptr;
}

// --- TTextPage

TTextPage::TTextPage()
{
    Debug->Log("TTextPage.Create");
    // The default objects must exist before Clear runs, since it writes to DefaultPhrase. Its
    // 12-point font set here is replaced there by bold 24, while DefaultLine keeps its own.
    DefaultLine = LineClass();
    DefaultLine->Font.Set("Arial", 12);
    DefaultPhrase = PhraseClass();
    DefaultPhrase->Font.Set("Arial", 12);
    DefaultPhrase->Color = clWhite;
    // Must come before the call to Clear, which returns at once while this is 0.
    Created = 1;
    KeepAspect = 1;
    Clear();
}

TTextPage::~TTextPage()
{
    ReleaseDisplayState();
    // Not the virtual Clear: a derived page's part is already gone here.
    TTextPage::Clear();
}

std::unique_ptr<TTextBase> TTextPage::NewInstance() const
{
    return std::make_unique<TTextPage>();
}

void TTextPage::AfterClear() {}

void TTextPage::FreeLines()
{
    FreeLineChain(FirstLine);
    FirstLine = nullptr;
    // The load position is dropped along with the lines so that it does not outlive them;
    // DeleteLine does the same.
    FLoadTail = {};
}

void TTextPage::Clear()
{
    Debug->Log("TTextPage.Clear");
    if (!Created) {
        Debug->Log("Not Created?");
        return;
    }
    AnimatedItems.Clear();
    FreeLines();
    Comment.clear();
    CustomColors.clear();
    NextPage.clear();
    Sound.clear();
    // An empty page takes the size of the display. DefaultLine, PageNumber, RecordIndex and
    // KeepAspect are not reset in this method.
    Width = DisplayWidth();
    Height = DisplayHeight();
    PixelsPerInch = kLogicalDpi;
    Marker33 = 0;
    SizeFlags = 0;
    EditLayer = 1;
    BackLayer = 0;
    OffsetX = 0;
    OffsetY = 0;
    ScaleX = 1.0;
    ScaleY = 1.0;
    GridX = 1;
    GridY = 1;
    Flags = 0;
    DefaultPhrase->Font.Set("Arial", 24, fsBold, 0);
    DefaultPhrase->Color = clWhite;
    AsciiImport.reset();
    AfterClear();
}

TTextLine* TTextPage::LastLine() const
{
    TTextLine* line = FirstLine;
    while (line && line->Next)
        line = line->Next;
    return line;
}

int TTextPage::LineCount() const
{
    int count = 0;
    for (TTextLine* line = FirstLine; line; line = line->Next)
        ++count;
    return count;
}

TTextLine* TTextPage::AddLine()
{
    // The page owns the new line and the returned pointer is for use only. It starts with
    // DefaultLine's style and goes to the end of the chain.
    TTextLine* line = LineClass().release();
    line->AssignStyle(*DefaultLine);
    if (FirstLine == nullptr)
        FirstLine = line;
    else
        AppendLine(FirstLine, line);
    return line;
}

TTextPhrase* TTextPage::AddPhrase(TTextLine& line)
{
    TTextPhrase* phrase = PhraseClass().release();
    phrase->AssignStyle(DefaultPhrase.get());
    line.AddPhrase(phrase);
    return phrase;
}

void TTextPage::DeleteLine(TTextLine* line)
{
    if (line == nullptr)
        return;
    // Walking the links instead of the lines treats the first line like the others. A line that is
    // not on this page is neither unlinked nor deleted.
    TTextLine** link = &FirstLine;
    while (*link && *link != line)
        link = &(*link)->Next;
    if (*link == nullptr)
        return;
    *link = line->Next;
    line->Next = nullptr;
    FLoadTail = {};
    delete line;
}

std::unique_ptr<TTextLine> TTextPage::CloneLine(TTextLine* line)
{
    return CloneLineRange(line, nullptr);
}

std::unique_ptr<TTextLine> TTextPage::CloneLineRange(TTextLine* line, const TRect* rect)
{
    if (line == nullptr)
        return nullptr;
    // The copy is made by writing the line's record and loading it into a scratch page. Without a
    // rectangle or a measuring hook, the whole line is taken.
    TMemoryStream stream;
    if (rect && LineMeasureHooks.LineCharIndexAt) {
        // Never shown; it only supplies a canvas to measure the text on.
        TBitmap scratch(8, 8);
        TCanvas& canvas = scratch.Canvas();
        // Distances from the line's left edge; a stored rectangle may lie anywhere.
        auto distance = [&](int32_t x) {
            // The subtraction is done in 64 bits and clamped: an x of 2147483647 and a line at -10
            // give 2147483657, which becomes 2147483647 instead of wrapping to a negative
            // distance.
            return int32_t(std::clamp<int64_t>(int64_t(x) - line->Rect.Left, INT32_MIN, INT32_MAX));
        };
        const int32_t left = distance(rect->Left);
        // Characters count from 1, so a rectangle that begins left of the line starts at its first
        // character.
        const int32_t start = left < 0 ? 1 : LineMeasureHooks.LineCharIndexAt(*line, canvas, left, 0);
        const int32_t end = LineMeasureHooks.LineCharIndexAt(*line, canvas, distance(rect->Right), 1);
        WriteLineRange(stream, *line, start, end);
    } else {
        WriteLine(stream, *line);
    }
    // A zero follows the line record, as the scratch page is to read a stream with just this line.
    // Unlike in ClonePage, a read error here goes on to the caller.
    stream.WriteValue<int32_t>(0);
    stream.SetPosition(0);
    std::unique_ptr<TTextPage> scratchPage = PageClass();
    scratchPage->LoadFromStream(stream);
    TTextLine* clone = scratchPage->FirstLine;
    if (clone == nullptr)
        return nullptr;
    // If the loaded copy has no picture, it takes over the graphic that the original already
    // holds.
    if (line->Picture && !clone->Picture) {
        clone->Picture = std::make_unique<TPagePicture>();
        clone->Picture->SetGraphic(line->Picture->Graphic());
    }
    // Detaches the line from the scratch page, whose destructor would otherwise free it on return.
    scratchPage->FirstLine = clone->Next;
    clone->Next = nullptr;
    return std::unique_ptr<TTextLine>(clone);
}

void TTextPage::SetCustomColor(int32_t index, TColor color)
{
    constexpr int32_t kCustomColors = 16;
    if (index < 1 || index > kCustomColors)
        return;
    TStringList colors;
    colors.SetCommaText(CustomColors);
    // Index 1 to 16 becomes the key ColorA to ColorP, so 3 sets ColorC. Other indexes are ignored
    // above, and the other entries in the list are kept.
    colors.SetValue("Color" + AnsiString(1, char('A' + index - 1)), IntToHex(color, 8));
    CustomColors = colors.CommaText();
}

bool TTextPage::SetRecordIndex(int32_t index)
{
    RecordIndex = index;
    return true;
}

std::unique_ptr<TMemoryStream> TTextPage::SaveToMemoryStream()
{
    // The stream is returned as the writing left it, so a reader must set the position to 0 first,
    // as ClonePage does.
    auto stream = std::make_unique<TMemoryStream>();
    SaveToStream(*stream);
    return stream;
}

std::unique_ptr<TStringList> TTextPage::GetFileList()
{
    auto list = std::make_unique<TStringList>();
    // Duplicates are ignored only in a sorted list, so both settings are needed for a file used by
    // several lines to appear once.
    list->SetSorted(true);
    list->SetDuplicates(TDuplicates::dupIgnore);
    for (TTextLine* line = FirstLine; line; line = line->Next) {
        // The file name ends at the first tab. Without a tab, find returns npos and substr gives
        // the whole text.
        if ((line->Flags & lfPicture) || line->IsSpecial(skMovie))
            list->Add(line->Text.substr(0, line->Text.find('\t')));
        if (line->IsSpecial(skHotSpot)) {
            // Param1 decides where a hot spot's names are: in the line's text for 0, 5 and 6, in
            // its group entries for 1. Other values add nothing.
            if (line->Param1 == 0 || line->Param1 == 5 || line->Param1 == 6)
                list->Add(line->Text);
            else if (line->Param1 == 1)
                for (TGroupEntry* entry = line->GroupEntries; entry; entry = entry->Next)
                    list->Add(entry->Name);
        }
    }
    if (!NextPage.empty())
        list->Add(NextPage);
    if (!Sound.empty())
        list->Add(Sound);
    // The source text is listed only with automatic refresh, since only then is it imported again
    // from the page.
    if (AsciiImport && (AsciiImport->Flags & aiAutoRefresh))
        list->Add(AsciiImport->SourceFile);
    return list;
}

// --- Special content

void TTextPage::UpdateSpecialPhrase(TTextPhrase& phrase)
{
    AnsiString format;
    // On the first pass Text still holds the format and is saved; later passes start from Format
    // because Text then holds a result. At 14:05 the text "hh:nn" becomes "14:05", while Format
    // stays "hh:nn".
    if (phrase.Flags & pfPrepared) {
        format = phrase.Format;
    } else {
        format = phrase.Text;
        phrase.Format = format;
    }
    switch (phrase.SpecialKind()) {
    case skDate:
        // The bare word Date, in upper or lower case, stands for the short date format; Time below
        // likewise for the short time format.
        phrase.Text = FormatDateTime(SameText(format, "Date") ? "ddddd" : format, Date());
        break;
    case skTime:
        phrase.Text = FormatDateTime(SameText(format, "Time") ? "t" : format, Now());
        break;
    case skWeather:
        phrase.Text = FormatWeatherToken(format, phrase.Parm, ReadKeyValue(phrase.Options, "WEATHER", ""), 0);
        break;
    default:
        break;
    }
}

void TTextPage::UpdateSpecialLine(TTextLine* line)
{
    if (line == nullptr)
        return;
    // Turns the line into a picture line for good: lfSpecial is cleared and the token overwritten,
    // so a later call does not come here again. Param1 is still the weather selector in the next
    // statement and gets its new meaning only after that.
    if (line->IsSpecial(skWeather) && line->Text == "<CONDITION>") {
        line->Text = FormatWeatherToken(line->Text, line->Param1, ReadKeyValue(line->Options, "WEATHER", ""), 1);
        line->Flags = (line->Flags & ~lfSpecial) | lfPicture;
        line->Special = 0;
        line->Param1 = 1;
        // A tab in the resulting text adds bit 4, which makes Param1 5 instead of 1.
        if (line->Text.find('\t') != AnsiString::npos)
            line->Param1 |= 4;
    }
    line->Flags |= lfPrepared;
    for (TTextPhrase* phrase = line->FirstPhrase; phrase; phrase = phrase->Next) {
        if (phrase->Flags & pfSpecial)
            UpdateSpecialPhrase(*phrase);
        // Set after the update, because UpdateSpecialPhrase uses this bit to tell whether Text is
        // still the format.
        phrase->Flags |= pfPrepared;
    }
}

namespace {

bool HasWeather(const TTextLine& line)
{
    if (line.IsSpecial(skWeather))
        return true;
    for (TTextPhrase* phrase = line.FirstPhrase; phrase; phrase = phrase->Next)
        if ((phrase->Flags & pfSpecial) && phrase->SpecialKind() == skWeather)
            return true;
    return false;
}

} // namespace

void TTextPage::PrepareWeather()
{
    bool reset = false;
    for (TTextLine* line = FirstLine; line; line = line->Next) {
        // The reset happens at most once per pass, before the first weather line is formatted. The
        // test has to precede UpdateSpecialLine, which can clear the special flag it looks at.
        if (!reset && HasWeather(*line)) {
            ResetWeatherForPage();
            reset = true;
        }
        UpdateSpecialLine(line);
    }
}

// --- Copies and edits

std::unique_ptr<TTextPage> ClonePage(TTextPage& page)
{
    // The copy goes through the page's stored form, so it shares no lines or phrases with the
    // original.
    std::unique_ptr<TTextPage> clone = PageClass();
    std::unique_ptr<TMemoryStream> stream = page.SaveToMemoryStream();
    stream->SetPosition(0);
    try {
        clone->LoadFromStream(*stream);
    } catch (const Exception& e) {
        // The clone keeps what could be read; a copy is never refused.
        Debug->Log("ClonePage: " + e.Message());
    }
    // Set by hand, so that the clone has the same number even when loading stopped early.
    clone->PageNumber = page.PageNumber;
    return clone;
}

bool DeleteLineChars(TTextLine& line, int32_t a, int32_t b)
{
    // Deletes positions from the smaller bound up to, but not including, the larger, counted from
    // 1 across all phrases. Equal bounds delete nothing, and bounds below 1 are raised to 1.
    const int64_t lo = std::max<int64_t>(std::min(a, b), 1);
    int64_t count = int64_t(std::max(a, b)) - lo;
    int64_t offset = 0;
    bool changed = false;
    TTextPhrase** link = &line.FirstPhrase;
    while (*link && count > 0) {
        TTextPhrase* phrase = *link;
        const auto length = int64_t(phrase->Text.size());
        if (offset + length >= lo) {
            // For "abc" and "def" with bounds 3 and 5, the first phrase loses one character from
            // index 2 and the second one from index 0, leaving "ab" and "ef".
            const int64_t first = lo - offset - 1; // 0-based index of the first deleted character
            const int64_t n = std::min(count, length - first);
            if (n > 0) {
                phrase->Text.erase(size_t(first), size_t(n));
                count -= n;
                changed = true;
            }
        }
        // Adds the length after deletion, so once deleting has begun the offset stays at lo - 1
        // and the next phrase is cut from its start.
        offset += int64_t(phrase->Text.size());
        // Empty phrases met on the way are unlinked and freed, including ones that were empty
        // before; that too counts as a change. The link stays where it is, as it now points to the
        // follower.
        if (phrase->Text.empty()) {
            *link = phrase->Next;
            delete phrase;
            changed = true;
        } else {
            link = &phrase->Next;
        }
    }
    return changed;
}

} // namespace kym
