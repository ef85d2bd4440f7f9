// The page file: byte-exact chunks built from the record tables, the reader's dispatch, the
// writer's rules, compressed chunks, damaged and truncated files, and the file entry points.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "model/uAsciiImport.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uPhraseText.h"
#include "pagetest_helpers.h"
#include "platform/media/mediaprobe.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

// The record builders below name only the fields a case sets; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kym {
namespace {

using pagetest::Bytes;
using pagetest::Chunk;
using pagetest::FontBytes;
using pagetest::LoadBytes;
using pagetest::PageEnvironment;
using pagetest::PageFromBytes;
using pagetest::SavedBytes;
using pagetest::Signature;
using pagetest::StreamBytes;
using pagetest::TextChunk;

// --- Records laid out from the tables

struct LineRec {
    // The fields stand in file order, and LineRecordBytes writes them in that same order. There
    // are 38 values of four bytes each, the four rectangles counting as four apiece, which gives
    // the 152 bytes checked there.
    int32_t Flags = 0, TextLength = 0, Special = 0, Reserved1 = 0, Param1 = 0, BorderStyle = 0, BorderWidth = 0;
    uint32_t FillColor = 0, BorderColor = 0, TextColor = 0;
    TRect Rect, Rect2, Rect3, TextRect;
    int32_t Reserved2 = 0, Layer = 0, BkMode = 0;
    uint32_t BkColor2 = 0;
    int32_t BkPattern = 0, BkPattern2 = 0, Param2 = 0, Param3 = 0, ShadowDir = 0, ShadowDepth = 0;
    uint32_t ShadowColor = 0;
    int32_t Angle = 0;
};

Bytes RectBytes(const TRect& r)
{
    Bytes b;
    b.I32(r.Left).I32(r.Top).I32(r.Right).I32(r.Bottom);
    return b;
}

// Lays out the payload of a line chunk by hand instead of through the writer, so that a changed
// field order or width in the program shows up as a byte difference. The size check guards this
// helper itself: a field added or left out here fails at once, not as a puzzling mismatch in some
// later test.
Bytes LineRecordBytes(const LineRec& r)
{
    Bytes b;
    b.I32(r.Flags).I32(r.TextLength).I32(r.Special).I32(r.Reserved1).I32(r.Param1).I32(r.BorderStyle);
    b.I32(r.BorderWidth).U32(r.FillColor).U32(r.BorderColor).U32(r.TextColor);
    b.Add(RectBytes(r.Rect)).Add(RectBytes(r.Rect2)).Add(RectBytes(r.Rect3)).Add(RectBytes(r.TextRect));
    b.I32(r.Reserved2).I32(r.Layer).I32(r.BkMode).U32(r.BkColor2).I32(r.BkPattern).I32(r.BkPattern2);
    b.I32(r.Param2).I32(r.Param3).I32(r.ShadowDir).I32(r.ShadowDepth).U32(r.ShadowColor).I32(r.Angle);
    EXPECT_EQ(b.Size(), 152u);
    return b;
}

// A phrase as stored, with its font in the middle of the record. The defaults here are those of a
// bare record, not of a new page; DefaultPhraseRec supplies the latter.
struct PhraseRec {
    int32_t Flags = 0, TextLength = 0;
    uint32_t Color = 0, BkColor = 0, ShadowColor = 0, OutlineColor = 0;
    std::string FontName = "Arial";
    int32_t FontHeight = 12;
    uint8_t FontStyle = 0, FontPitch = 0;
    int32_t Special = 0, Field = 0, Parm = 0;
    uint32_t BkColor2 = 0, BlinkColor = 0;
    int32_t BkPattern = 0, BkPattern2 = 0, BlinkRate = 0, ShadowDir = 0, ShadowDepth = 0, Language = 0;
};

// Same idea as LineRecordBytes. The 6 values before the font take 24 bytes and the 11 after it
// take 44, so the font has to fill the remaining 88 of the 156.
Bytes PhraseRecordBytes(const PhraseRec& r)
{
    Bytes b;
    b.I32(r.Flags).I32(r.TextLength).U32(r.Color).U32(r.BkColor).U32(r.ShadowColor).U32(r.OutlineColor);
    b.Add(FontBytes(r.FontName, r.FontHeight, r.FontStyle, r.FontPitch));
    b.I32(r.Special).I32(r.Field).I32(r.Parm).U32(r.BkColor2).U32(r.BlinkColor).I32(r.BkPattern);
    b.I32(r.BkPattern2).I32(r.BlinkRate).I32(r.ShadowDir).I32(r.ShadowDepth).I32(r.Language);
    EXPECT_EQ(b.Size(), 156u);
    return b;
}

// The default phrase of a new page.
PhraseRec DefaultPhraseRec()
{
    // These three values must match what a newly built TTextPage puts into its DefaultPhrase. The
    // byte-exact tests compare against them through Defaults(), so a change to the program's
    // default font or color has to be made here too.
    PhraseRec r;
    r.Color = 0xFFFFFF;
    r.FontHeight = 24;
    r.FontStyle = 1;
    return r;
}

struct AnimRec {
    int32_t Flags = 0, Kind = 0;
    std::string Name;
    int32_t StartTime = 0, EndTime = 0, StartSize = 0, EndSize = 0;
    TRect Bounds;
    std::string Options;
};

// The leading 88 is fixed and does not grow with the options. The length of the options is the
// four bytes directly before their text; the test of size fields relies on that position when it
// overwrites the length in place.
Bytes AnimationBytes(const AnimRec& r)
{
    Bytes b;
    b.I32(88).I32(r.Flags).I32(r.Kind).ShortString(r.Name, 20).Zeros(16);
    b.I32(r.StartTime).I32(r.EndTime).I32(r.StartSize).I32(r.EndSize).Add(RectBytes(r.Bounds));
    b.I32(int32_t(r.Options.size())).Text(r.Options);
    return b;
}

// Chunk 20: its size word is the record's own Size, 52 plus the settings.
Bytes EffectChunk(int32_t active, const std::string& name, int32_t p1, const std::string& settings)
{
    Bytes b;
    b.I32(20).I32(52 + int32_t(settings.size())).I32(active).ShortString(name, 20);
    // After the four parameters comes the fixed size again, then the settings length. The size
    // word counts itself: 4 for it, 4 for active, 20 for the name, 16 for the parameters, 4 for
    // the fixed size and 4 for the length make 52. With settings "abc" it becomes 55.
    b.I32(p1).I32(0).I32(0).I32(0).I32(52).I32(int32_t(settings.size())).Text(settings);
    return b;
}

// The entry supplies its own size word, so only the kind is put in front and no Chunk frame is
// used. Since the bytes come from the program's own SaveToStream, comparing with them checks where
// the writer places entries, not how one is laid out; the size-field test spells that layout out
// by hand.
Bytes GroupEntryChunk(int32_t id, const std::string& name)
{
    TGroupEntry entry;
    entry.Id = id;
    entry.Name = name;
    TMemoryStream stream;
    stream.WriteValue<int32_t>(pcGroupEntry);
    entry.SaveToStream(stream);
    return Bytes().Text(StreamBytes(stream));
}

Bytes End()
{
    // The end chunk is a bare kind word of 0 with no size word after it, which is why a parser
    // must test the kind before it reads a size.
    return Bytes().I32(0);
}

// The top-level chunks of a chunk sequence (no signature), kind and payload.
std::vector<std::pair<int32_t, std::string>> Chunks(const std::string& bytes)
{
    // Walks the writer's output by its size words and expects it to be well formed. A size word
    // counts its own four bytes but not the kind: a size of 9 means 5 bytes of payload, and the
    // next chunk starts 13 bytes after this one's kind. The end chunk is kept as an entry with an
    // empty payload, so tests can check that it is there.
    std::vector<std::pair<int32_t, std::string>> chunks;
    size_t p = 0;
    while (p + 4 <= bytes.size()) {
        int32_t kind = 0;
        std::memcpy(&kind, bytes.data() + p, 4);
        p += 4;
        if (kind == 0) {
            chunks.emplace_back(0, "");
            break;
        }
        int32_t size = 0;
        std::memcpy(&size, bytes.data() + p, 4);
        p += 4;
        chunks.emplace_back(kind, bytes.substr(p, size_t(size - 4)));
        p += size_t(size - 4);
    }
    return chunks;
}

std::vector<int32_t> Kinds(const std::string& bytes)
{
    std::vector<int32_t> kinds;
    for (const auto& chunk : Chunks(bytes))
        kinds.push_back(chunk.first);
    return kinds;
}

// PageEnvironment provides the scratch directory Root, which the writer also stores as the data
// root, and the list of reported errors read through Reported(). Tests that expect an exact number
// of reports depend on that list being empty beforehand.
class PageFileTest : public PageEnvironment {
protected:
    // The header chunks every page starts with (data root, size, layers).
    Bytes HeaderStart(int32_t w = 640, int32_t h = 480, int32_t sizeFlags = 0, int32_t edit = 1, int32_t back = 0)
    {
        // The order is part of what is tested, because the result is compared byte for byte with a
        // saved page. The default arguments are the values of a new page, and 96 is its pixels per
        // inch.
        Bytes b;
        b.Add(TextChunk(pcDataRoot, Root));
        b.Add(Chunk(pcPageSize, Bytes().I32(w).I32(h).I32(96).I32(sizeFlags)));
        b.Add(Chunk(pcLayers, Bytes().I32(edit).I32(back)));
        return b;
    }
    // The default line and default phrase, which the writer puts after the page's own settings and
    // before the first line. They are written even when they hold nothing but the initial values.
    Bytes Defaults()
    {
        Bytes b;
        b.Add(Chunk(pcDefaultLine, LineRecordBytes({})));
        b.Add(Chunk(pcDefaultPhrase, PhraseRecordBytes(DefaultPhraseRec())));
        return b;
    }
};

// Fixes the minimum output: no comment, play length, page flags or line chunk appears for a page
// that has none. Saving the page read back must give the same bytes, which shows that reading
// neither loses nor invents anything. SavedBytes yields the chunks alone, so the signature is
// added before they are read as a file.
TEST_F(PageFileTest, SmallestPageIsItsHeaderAndTheEndChunk)
{
    TTextPage page;
    const std::string expected = Bytes().Add(HeaderStart()).Add(Defaults()).Add(End()).Str();
    EXPECT_EQ(SavedBytes(page), expected);

    std::unique_ptr<TTextPage> back = PageFromBytes(Signature() + expected);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->Loaded);
    EXPECT_EQ(back->FirstLine, nullptr);
    EXPECT_EQ(back->EditLayer, 1);
    EXPECT_EQ(back->DefaultPhrase->Font, page.DefaultPhrase->Font);
    EXPECT_EQ(back->DefaultPhrase->Color, clWhite);
    EXPECT_EQ(SavedBytes(*back), expected);
    EXPECT_TRUE(Reported().empty());
}

// Sets nearly everything a page and a line can carry and compares the whole output, so it pins the
// order of the chunks as well as their content. A new chunk or a moved one fails here first.
TEST_F(PageFileTest, WriterLaysOutEveryChunkOfALine)
{
    TTextPage page;
    page.Width = 800;
    page.Height = 600;
    page.SizeFlags = 3;
    page.EditLayer = 2;
    page.BackLayer = 1;
    page.Comment = "c";
    page.NextPage = "n.mvq";
    page.Sound = "s.wav";
    // Two flags are set but the expected chunk holds pgProtected alone: pgHideOtherLayers is
    // masked out on writing.
    page.Flags = pgProtected | pgHideOtherLayers;
    page.CustomColors = "ColorA=1";
    TTextLine* line = page.AddLine();
    // The stored flags differ from these. The expected record below has lost lfPrepared and
    // lfAnimatedPicture and has gained lfAnimated, which this test never sets. lfOwnFont stays,
    // and the line's font chunk is written with it.
    line->Flags = lfBox | lfOwnFont | lfPrepared | lfAnimatedPicture;
    line->Rect = TRect{1, 2, 3, 4};
    line->Layer = 7;
    line->Angle = -90;
    line->Text = "t";
    line->Options = "o";
    line->Options2 = "o2";
    line->Font.Set("Tahoma", -8, 2, 1);
    line->Effect.Active = 1;
    line->Effect.SetName("Blur");
    line->Effect.Param1 = 3;
    line->Effect.Settings = "xy";
    line->EntryAnimation->Flags = afEnabled;
    line->EntryAnimation->SetName("Wipe");
    line->EntryAnimation->EndTime = 6;
    line->EntryAnimation->Options = "A=1";
    line->ExitAnimation->EndTime = 99; // not enabled: neither written nor counted
    line->LoopAnimation->Flags = afEnabled | afBounded;
    line->LoopAnimation->EndTime = 2;
    line->LoopAnimation->Bounds = TRect{5, 6, 7, 8};
    line->GroupEntries = new TGroupEntry();
    line->GroupEntries->Id = 4;
    line->GroupEntries->Name = "g.mvq";
    TTextPhrase* first = page.AddPhrase(*line);
    first->Text = "abc";
    first->Options = "po";
    first->Special = 2;
    first->Effect.Active = 1;
    first->Effect.SetName("3D Text");
    page.AddPhrase(*line); // an empty phrase is still written

    Bytes expected;
    expected.Add(HeaderStart(800, 600, 3, 2, 1));
    expected.Add(TextChunk(pcComment, "c")).Add(TextChunk(pcNextPage, "n.mvq")).Add(TextChunk(pcSound, "s.wav"));
    // The length is 6, the end time of the entry animation, against 2 for the loop animation. The
    // 99 of the exit animation would win if animations that are not enabled were counted.
    expected.Add(Chunk(pcPlayLength, Bytes().I32(6)));
    expected.Add(Chunk(pcPageFlags, Bytes().I32(pgProtected)));
    expected.Add(Defaults());
    // The next page and the sound are named a second time as file chunks, ahead of the lines. The
    // group entry's "g.mvq" gets no such chunk.
    expected.Add(TextChunk(pcFile, "n.mvq")).Add(TextChunk(pcFile, "s.wav"));
    expected.Add(Chunk(pcLine, LineRecordBytes({.Flags = lfBox | lfOwnFont | lfAnimated,
                                                .TextLength = 1,
                                                .Rect = {1, 2, 3, 4},
                                                .Layer = 7,
                                                .Angle = -90})));
    expected.Add(TextChunk(pcText, "t")).Add(TextChunk(pcOptions, "o")).Add(TextChunk(pcOptions2, "o2"));
    expected.Add(EffectChunk(1, "Blur", 3, "xy"));
    // The kind number tells the reader which animation of the line a chunk belongs to: 1 is the
    // entry, 2 the exit and 4 the loop animation. The record is therefore not identified by its
    // position.
    expected.Add(Chunk(pcAnimation, AnimationBytes({.Flags = 1, .Kind = 1, .Name = "Wipe", .EndTime = 6, .Options = "A=1"})));
    expected.Add(Chunk(pcAnimation, AnimationBytes({.Flags = 3, .Kind = 4, .EndTime = 2, .Bounds = {5, 6, 7, 8}})));
    expected.Add(Chunk(pcLineFont, FontBytes("Tahoma", -8, 2, 1)));
    expected.Add(GroupEntryChunk(4, "g.mvq"));
    // The phrases start from the page's default phrase, so the expected records do too. The writer
    // fills in the text length and sets pfMore on the first of the two phrases; the last one
    // carries neither.
    PhraseRec phrase = DefaultPhraseRec();
    phrase.Flags = pfMore;
    phrase.TextLength = 3;
    phrase.Special = 2;
    expected.Add(Chunk(pcPhrase, PhraseRecordBytes(phrase)));
    expected.Add(TextChunk(pcText, "abc")).Add(TextChunk(pcOptions, "po"));
    expected.Add(EffectChunk(1, "3D Text", 0, ""));
    expected.Add(Chunk(pcPhrase, PhraseRecordBytes(DefaultPhraseRec())));
    expected.Add(TextChunk(pcCustomColors, "ColorA=1"));
    expected.Add(End());
    EXPECT_EQ(SavedBytes(page), expected.Str());
}

// Feeds one stream with known, unknown, misplaced, short and overlong chunks, then checks each
// field they should have reached. None of these oddities counts as an error: the page must load
// completely and report nothing.
TEST_F(PageFileTest, ReaderStoresEveryChunkKind)
{
    // The listener hears page-level strings with their kind, in file order. The comparison below
    // also shows what it does not hear: the data root, the file names, the unknown kind 77 and the
    // texts of lines and phrases. Kind 1500 has no field on the page here and is still passed on.
    struct Listener : IPageStringListener {
        std::vector<std::pair<int32_t, std::string>> Heard;
        void PageStringRead(const AnsiString& text, int32_t kind) override { Heard.emplace_back(kind, text); }
    } listener;

    TAsciiImport import;
    import.Flags = aiAutoRefresh;
    import.SourceFile = "src.txt";
    // The import settings write their own size word, as a group entry does, so further down only
    // the kind is put before these bytes.
    TMemoryStream importBytes;
    import.SaveToStream(importBytes);

    Bytes file;
    // These kinds leave no trace in the fields checked below. The stored write error in particular
    // is plain data to the reader: it neither reports it nor marks the page as incomplete.
    file.Add(TextChunk(pcDataRoot, "C:\\data")).Add(TextChunk(pcWriteError, "boom")).Add(TextChunk(pcMarkedFile, "m"));
    file.Add(Chunk(pcPlayLength, Bytes().I32(5))).Add(TextChunk(pcPreview, "preview")).Add(TextChunk(pcFile, "f"));
    file.Add(TextChunk(77, "unknown kind"));
    // Line-bound chunks before any line are skipped.
    file.Add(TextChunk(pcText, "orphan")).Add(Chunk(pcLineFont, FontBytes("X", 1, 0, 0)));
    file.Add(EffectChunk(1, "Y", 1, "s")).Add(GroupEntryChunk(1, "o.mvq")).Add(TextChunk(pcOptions, "o"));
    file.Add(Chunk(pcAnimation, AnimationBytes({.Flags = 1, .Kind = 1})));
    file.Add(Chunk(pcPageSize, Bytes().I32(320).I32(200).I32(120))); // three fields: no SizeFlags
    file.Add(Chunk(pcLayers, Bytes().I32(5).I32(2)));
    file.Add(Chunk(pcPageFlags, Bytes().I32(0x4001)));
    file.Add(Bytes().I32(pcAsciiImport).Text(StreamBytes(importBytes)));
    file.Add(TextChunk(pcComment, "comment")).Add(TextChunk(pcCustomColors, "ColorB=2"));
    file.Add(TextChunk(pcNextPage, "next.mvq")).Add(TextChunk(pcSound, "s.wav")).Add(TextChunk(1500, "named"));
    // Eight bytes reach Flags and TextLength. The rest of the default line must keep its earlier
    // values instead of being read from whatever follows the chunk.
    file.Add(Chunk(pcDefaultLine, Bytes().I32(lfFilled).I32(99))); // short: only two fields
    file.Add(Chunk(pcDefaultPhrase, PhraseRecordBytes({.Color = 0x11, .FontName = "Verdana", .FontHeight = 30})));
    file.Add(Chunk(pcMarker33, Bytes()));
    // lfMore belongs to the file format and is cleared on reading, so the loaded line shows lfBox.
    // The animation chunk further down then adds lfAnimated.
    file.Add(Chunk(pcLine, LineRecordBytes({.Flags = lfBox | lfMore, .Special = 6, .Param1 = 9, .Rect = {1, 2, 3, 4},
                                           .Layer = 8, .Angle = 30})));
    file.Add(TextChunk(pcText, "line text")).Add(TextChunk(pcOptions, "LO")).Add(TextChunk(pcOptions2, "LO2"));
    file.Add(Chunk(pcLineFont, FontBytes("Tahoma", -7, 4, 2)));
    file.Add(GroupEntryChunk(11, "a.mvq")).Add(GroupEntryChunk(12, "b.mvq"));
    file.Add(EffectChunk(1, "Blur", 4, "abc"));
    file.Add(Chunk(pcAnimation, AnimationBytes({.Flags = 1, .Kind = 2, .Name = "Spell", .EndTime = 7, .Options = "P=1"})));
    // Kind 9 matches none of the three animations, so the record is dropped. It must not end up in
    // the entry or loop animation, whose flags are checked to be 0.
    file.Add(Chunk(pcAnimation, AnimationBytes({.Flags = 1, .Kind = 9, .Name = "Dropped"})));
    file.Add(Chunk(pcPhrase, PhraseRecordBytes({.Flags = pfMore | pfShadow, .Color = 0x22, .Special = 3, .Parm = 5})));
    // Text, options and effect chunks go to the phrase once one has been read, and to the line
    // before that. The same three kinds were used for the line a few chunks earlier, so a mistake
    // in this switch would overwrite "line text".
    file.Add(TextChunk(pcText, "first")).Add(TextChunk(pcOptions, "PO"));
    file.Add(EffectChunk(1, "3D Text", 2, "q"));
    // The reader takes the 156 bytes it knows and must still step over the tail by the chunk's
    // size, or the next line chunk would be looked for in the middle of this text.
    file.Add(Chunk(pcPhrase, Bytes().Add(PhraseRecordBytes({.Language = 3})).Text("ignored tail")));
    // Five fields of four bytes, so the last one reached is Param1, which reads 42. Layer lies far
    // beyond the 20 bytes.
    file.Add(Chunk(pcLine, Bytes().I32(lfPicture).I32(0).I32(0).I32(0).I32(42))); // short line record
    file.Add(End());
    // Reading stops at the end chunk; if it went on, the page's comment would no longer be
    // "comment".
    file.Add(TextChunk(pcComment, "after the end"));

    TMemoryStream stream;
    // The stream holds chunks without a signature, because LoadFromStreamEx starts at the first
    // chunk.
    LoadBytes(stream, file.Str());
    TTextPage page;
    page.LoadFromStreamEx(stream, &listener);
    EXPECT_TRUE(Reported().empty());
    EXPECT_TRUE(page.Loaded);
    EXPECT_FALSE(page.Loading);
    EXPECT_EQ(page.Width, 320);
    EXPECT_EQ(page.Height, 200);
    EXPECT_EQ(page.PixelsPerInch, 120);
    EXPECT_EQ(page.SizeFlags, 0);
    EXPECT_EQ(page.EditLayer, 5);
    EXPECT_EQ(page.BackLayer, 2);
    EXPECT_EQ(page.Flags, 0x4001);
    ASSERT_NE(page.AsciiImport, nullptr);
    EXPECT_EQ(page.AsciiImport->SourceFile, "src.txt");
    EXPECT_EQ(page.Comment, "comment");
    EXPECT_EQ(page.CustomColors, "ColorB=2");
    EXPECT_EQ(page.NextPage, "next.mvq");
    EXPECT_EQ(page.Sound, "s.wav");
    EXPECT_TRUE(page.Marker33);
    EXPECT_EQ(page.DefaultLine->Flags, lfFilled);
    EXPECT_EQ(page.DefaultLine->TextLength, 99);
    EXPECT_EQ(page.DefaultPhrase->Font.GetName(), "Verdana");
    EXPECT_EQ(page.DefaultPhrase->Color, 0x11u);
    const std::vector<std::pair<int32_t, std::string>> heard = {
        {pcComment, "comment"}, {pcCustomColors, "ColorB=2"}, {pcNextPage, "next.mvq"}, {pcSound, "s.wav"}, {1500, "named"}};
    EXPECT_EQ(listener.Heard, heard);

    ASSERT_EQ(page.LineCount(), 2);
    TTextLine* line = page.FirstLine;
    EXPECT_EQ(line->Flags, lfBox | lfAnimated) << "0x10 is cleared, chunk 21 sets 0x20000";
    EXPECT_EQ(line->Special, 6);
    EXPECT_EQ(line->Param1, 9);
    EXPECT_EQ(line->Rect, (TRect{1, 2, 3, 4}));
    EXPECT_EQ(line->Layer, 8);
    EXPECT_EQ(line->Angle, 30);
    EXPECT_EQ(line->Text, "line text");
    EXPECT_EQ(line->Options, "LO");
    EXPECT_EQ(line->Options2, "LO2");
    EXPECT_EQ(line->Font.GetName(), "Tahoma");
    EXPECT_EQ(line->Font.Height, -7);
    EXPECT_EQ(line->Font.Style, 4);
    ASSERT_NE(line->GroupEntries, nullptr);
    EXPECT_EQ(line->GroupEntries->Id, 11);
    ASSERT_NE(line->GroupEntries->Next, nullptr);
    EXPECT_EQ(line->GroupEntries->Next->Name, "b.mvq");
    EXPECT_EQ(line->Effect.GetName(), "Blur");
    EXPECT_EQ(line->Effect.Settings, "abc");
    // The 52 fixed bytes plus the three of "abc".
    EXPECT_EQ(line->Effect.Size, 55);
    EXPECT_EQ(line->Effect.FixedSize, 52);
    EXPECT_EQ(line->ExitAnimation->GetName(), "Spell");
    EXPECT_EQ(line->ExitAnimation->Options, "P=1");
    EXPECT_EQ(line->EntryAnimation->Flags, 0);
    EXPECT_EQ(line->LoopAnimation->Flags, 0);

    ASSERT_EQ(line->PhraseCount(), 2);
    TTextPhrase* phrase = line->FirstPhrase;
    EXPECT_EQ(phrase->Flags, pfShadow);
    EXPECT_EQ(phrase->Color, 0x22u);
    EXPECT_EQ(phrase->Special, 3);
    EXPECT_EQ(phrase->Parm, 5);
    EXPECT_EQ(phrase->Text, "first");
    EXPECT_EQ(phrase->Options, "PO");
    EXPECT_EQ(phrase->Effect.Settings, "q");
    EXPECT_EQ(phrase->Next->Language, 3);
    EXPECT_EQ(phrase->Next->Text, "");

    // A short record fills what it reaches; the rest keeps the default line's style.
    TTextLine* shortLine = line->Next;
    EXPECT_EQ(shortLine->Flags, lfPicture);
    EXPECT_EQ(shortLine->Param1, 42);
    EXPECT_EQ(shortLine->Layer, 0);
}

TEST_F(PageFileTest, WriterRules)
{
    // Saves the page anew on each call and returns the payload of the first chunk of the given
    // kind, or null if there is none. The string is static so that the pointer outlives the call,
    // which also means that the next successful call overwrites it: compare the result before
    // asking again.
    auto chunkOf = [](TTextPage& page, int32_t kind) -> const std::string* {
        static std::string payload;
        for (const auto& chunk : Chunks(SavedBytes(page)))
            if (chunk.first == kind)
                return &(payload = chunk.second);
        return nullptr;
    };
    TTextPage page;
    EXPECT_EQ(chunkOf(page, pcPlayLength), nullptr) << "no animation, no movie";
    EXPECT_EQ(chunkOf(page, pcPageFlags), nullptr);
    page.Flags = pgHideOtherLayers;
    ASSERT_NE(chunkOf(page, pcPageFlags), nullptr);
    // Whether to write the chunk is decided by the page's flags before masking, and its content by
    // what is left afterwards. With pgHideOtherLayers alone the chunk is therefore present and
    // holds 0.
    EXPECT_EQ(*chunkOf(page, pcPageFlags), Bytes().I32(0).Str());

    TTextLine* line = page.AddLine();
    line->LoopAnimation->Flags = afEnabled;
    ASSERT_NE(chunkOf(page, pcPlayLength), nullptr);
    // An enabled animation brings in the play length chunk even if it ends at 0; having no
    // animation and having one of length 0 are different cases.
    EXPECT_EQ(*chunkOf(page, pcPlayLength), Bytes().I32(0).Str());

    TTextPage bare;
    TTextLine* plain = bare.AddLine();
    bare.AddPhrase(*plain)->Text = "x";
    TMemoryStream stream;
    // A plain line needs three chunks. Options, effect, font, animations and group entries are
    // left out when unused, and WriteLine adds no end chunk, so its output can be placed inside a
    // larger sequence.
    bare.WriteLine(stream, *plain);
    EXPECT_EQ(Kinds(StreamBytes(stream)), (std::vector<int32_t>{pcLine, pcPhrase, pcText}));
}

TEST_F(PageFileTest, RangesWriteOnlyTheCharactersInside)
{
    TTextPage page;
    TTextLine* line = page.AddLine();
    page.AddPhrase(*line)->Text = "abcdef";
    page.AddPhrase(*line); // empty: skipped inside a range
    page.AddPhrase(*line)->Text = "ghijk";
    struct Case {
        int32_t start, end;
        std::vector<std::string> texts; // texts of the phrase chunks
        size_t phrases;
    };
    // Positions count characters from 1 across the line's phrases, and the end is exclusive.
    // "abcdef" covers 1 to 6 and "ghijk" 7 to 11, so 3..9 gives "cdef" and "gh". Reversed bounds
    // mean the same range, equal bounds give nothing, and -1, -1 stands for the whole line, where
    // the empty phrase is written as well: 3 phrase chunks but 2 texts.
    const Case cases[] = {
        {3, 9, {"cdef", "gh"}, 2},
        {9, 3, {"cdef", "gh"}, 2},
        {1, 7, {"abcdef"}, 1},
        {7, 7, {}, 0},
        {-1, -1, {"abcdef", "ghijk"}, 3},
    };
    for (const Case& c : cases) {
        TMemoryStream stream;
        page.WriteLineRange(stream, *line, c.start, c.end);
        std::vector<std::string> texts;
        size_t phrases = 0;
        for (const auto& chunk : Chunks(StreamBytes(stream))) {
            phrases += chunk.first == pcPhrase;
            if (chunk.first == pcText)
                texts.push_back(chunk.second);
        }
        EXPECT_EQ(texts, c.texts) << c.start << ".." << c.end;
        EXPECT_EQ(phrases, c.phrases) << c.start << ".." << c.end;
    }
    EXPECT_EQ(line->FirstPhrase->Text, "abcdef") << "the phrases themselves are untouched";
}

TEST_F(PageFileTest, EffectSettingsOfAnyLengthReadBack)
{
    // The lengths 0, 1, 2, 3 and 22 cover each remainder of a division by four. Settings follow
    // the fixed record at their exact length, so any rounding on one side would cut them or add to
    // them. The phrase has an effect without a name, to show that a name is not needed for the
    // settings to survive.
    for (const char* settings : {"", "a", "ab", "abc", "a longer settings text"}) {
        TTextPage page;
        TTextLine* line = page.AddLine();
        line->Effect.Active = 1;
        line->Effect.SetName("Blend");
        line->Effect.Param4 = -3;
        line->Effect.Settings = settings;
        TTextPhrase* phrase = page.AddPhrase(*line);
        phrase->Effect.Active = 2;
        phrase->Effect.Settings = settings;
        std::unique_ptr<TTextPage> back = ClonePage(page);
        EXPECT_EQ(back->FirstLine->Effect.Settings, settings);
        EXPECT_EQ(back->FirstLine->Effect.Param4, -3);
        EXPECT_EQ(back->FirstLine->Effect.GetName(), "Blend");
        EXPECT_EQ(back->FirstLine->FirstPhrase->Effect.Settings, settings);
        EXPECT_EQ(back->FirstLine->FirstPhrase->Effect.Active, 2);
    }
}

TEST_F(PageFileTest, CompressedChunksHoldOneChunk)
{
    const std::string line = Chunk(pcLine, LineRecordBytes({.Param1 = 77})).Str();
    const std::string text = TextChunk(pcText, "inflated text").Str();
    std::string zLine, zText;
    // The tail behind the first inner chunk must be ignored: a compressed block supplies a single
    // chunk, however much more it inflates to.
    if (!pagetest::PythonZlibCompress(Root, line + "data after the inner chunk", zLine) ||
        !pagetest::PythonZlibCompress(Root, text, zText))
        FAIL() << "python3 is not available (scripts/install-deps.sh installs it)";
    // The size word counts itself and the four-byte word after it, hence 8 more than the
    // compressed data. The reader takes the block with 12345 in that word here and with 0 in other
    // tests, so its value does not decide whether a block is accepted.
    auto frame = [](const std::string& z) {
        return Bytes().I32(pcCompressed).I32(int32_t(z.size() + 8)).I32(12345).Text(z);
    };
    // The line and its text come from two separate blocks. The text must still find the line, so
    // an unpacked chunk has to go through the same dispatch, with the same current line, as a
    // plain one.
    std::unique_ptr<TTextPage> page = PageFromBytes(Signature() + frame(zLine).Add(frame(zText)).Add(End()).Str());
    EXPECT_TRUE(Reported().empty());
    ASSERT_EQ(page->LineCount(), 1);
    EXPECT_EQ(page->FirstLine->Param1, 77);
    EXPECT_EQ(page->FirstLine->Text, "inflated text");
    EXPECT_TRUE(page->Loaded);

    // An inner chunk that claims far more than its compressed data could hold is refused.
    std::string zLying;
    ASSERT_TRUE(pagetest::PythonZlibCompress(Root, Bytes().I32(pcText).I32(0x7FFFFFF0).Text("x").Str(), zLying));
    page = PageFromBytes(Signature() + frame(zLying).Add(End()).Str());
    // Counts on the first load having reported nothing, since the list is not cleared in between.
    ASSERT_EQ(Reported().size(), 1u);
    EXPECT_NE(Reported()[0].find("claims more data"), std::string::npos) << Reported()[0];
    EXPECT_FALSE(page->Loaded);
}

// Each kind of damage must give one report with a telling message and a page that is neither
// Loaded nor still Loading. Loading the same bytes with the second argument set must give no page
// at all.
TEST_F(PageFileTest, DamagedChunksGiveAClearError)
{
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    const std::string line = Chunk(pcLine, LineRecordBytes({})).Str();
    // In the effect case the chunk itself is consistent, with 54 being 52 plus the two bytes of
    // "ab", but its settings length claims 10. This must be caught by comparing the two, as the
    // chunk's size alone looks right. The compressed frame with size 4 is too short in another
    // way: it leaves no room for the word that precedes the data.
    const Case cases[] = {
        {"a size beyond the data", Bytes().I32(pcLine).I32(0x7FFFFFFF).Zeros(20).Add(End()).Str(), "runs past the end"},
        {"effect settings beyond the chunk",
         line + Bytes().I32(pcEffect).I32(54).I32(1).Zeros(20 + 16).I32(52).I32(10).Text("ab").Add(End()).Str(),
         "shorter than its settings"},
        {"a damaged compressed block", Bytes().I32(pcCompressed).I32(16).I32(0).Text("notzlib!").Add(End()).Str(),
         "compressed page chunk"},
        {"a compressed frame too short", Bytes().I32(pcCompressed).I32(4).I32(0).Add(End()).Str(), "too short"},
        {"a kind word cut short", line + "\x01\x00", "ends inside"},
        {"a size word cut short", line + Bytes().I32(pcText).I16(9).Str(), "ends before its size"},
    };
    for (const Case& c : cases) {
        // The strict load at the end of the previous round may have added a report of its own, and
        // the count below has to be exact.
        Reported().clear();
        std::unique_ptr<TTextPage> page = PageFromBytes(Signature() + c.bytes);
        ASSERT_NE(page, nullptr) << c.what;
        EXPECT_FALSE(page->Loaded) << c.what;
        EXPECT_FALSE(page->Loading) << c.what;
        ASSERT_EQ(Reported().size(), 1u) << c.what;
        EXPECT_NE(Reported()[0].find(c.message), std::string::npos) << c.what << ": " << Reported()[0];
        EXPECT_EQ(PageFromBytes(Signature() + c.bytes, true), nullptr) << c.what;
    }
}

// Every size field the page reader checks, at exactly what remains (read whole) and one byte
// more (refused with the reader's error). Animation options keep what their record holds.
TEST_F(PageFileTest, SizeFieldsAtExactlyWhatRemainsAndOneByteMore)
{
    // compressBound gives the largest size the result can need. compress then sets size to what it
    // really used, and the string is cut to that; leftover zeros would count as part of the chunk
    // and blur the exact limits tested here.
    auto deflated = [](const std::string& bytes) {
        uLongf size = compressBound(uLong(bytes.size()));
        std::string out(size, '\0');
        compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                 uLong(bytes.size()));
        out.resize(size);
        return out;
    };
    auto compressedFrame = [](const std::string& z, int32_t extra) {
        return Bytes().I32(pcCompressed).I32(int32_t(z.size()) + 8 + extra).I32(0).Text(z).Str();
    };
    auto text = [](const TTextPage& page) { return std::string(page.FirstLine->Text); };
    struct Case {
        const char* What;
        std::function<std::string(int32_t extra)> Tail;
        const char* Refusal; // nullptr: the field is cut to what remains, without a report
        std::function<std::string(const TTextPage&)> Read;
    };
    // The first two cases leave out the end chunk on purpose. With one behind it, a size that is
    // one too large would take the first byte of the end chunk and stay within the data. In the
    // others the field is limited by its own chunk or block, so an end chunk may follow.
    const Case cases[] = {
        {"chunk", [](int32_t e) { return Bytes().I32(pcText).I32(4 + 5 + e).Text("hello").Str(); },
         "runs past the end", text},
        {"compressed chunk", [&](int32_t e) { return compressedFrame(deflated(TextChunk(pcText, "hello").Str()), e); },
         "runs past the end", text},
        {"chunk inside a compressed chunk",
         [&](int32_t e) {
             // The outer frame is exact, with extra 0, and the inner size alone is off: 4 for the
             // size word plus 5 for "hello", plus e. The limit is thus the inflated data and not
             // the stream around it.
             return compressedFrame(deflated(Bytes().I32(pcText).I32(4 + 5 + e).Text("hello").Str()), 0) + End().Str();
         },
         "runs past the end", text},
        {"effect settings",
         [](int32_t e) {
             // The chunk size stays at 55 while the settings length goes from 3 to 4, so the extra
             // byte would have to come from the end chunk.
             return Bytes().I32(pcEffect).I32(52 + 3).I32(1).ShortString("Blend", 20).I32(0).I32(0).I32(0).I32(0)
                        .I32(52).I32(3 + e).Text("abc").Add(End()).Str();
         },
         "shorter than its settings", [](const TTextPage& page) { return page.FirstLine->Effect.Settings; }},
        {"group entry name",
         [](int32_t e) { return Chunk(pcGroupEntry, Bytes().I32(12).I32(7).I32(3 + e).Text("abc")).Add(End()).Str(); },
         "Group entry name",
         [](const TTextPage& page) {
             // A missing entry turns into the text "none", so a failure appears as a mismatch
             // instead of a null access.
             return page.FirstLine->GroupEntries ? std::string(page.FirstLine->GroupEntries->Name) : std::string("none");
         }},
        {"animation options",
         [](int32_t e) {
             Bytes record = AnimationBytes({.Flags = 1, .Kind = 2, .Name = "Spell", .Options = "abc"});
             std::string bytes = record.Str();
             const int32_t length = 3 + e;
             // The options are the last 3 bytes and their length the 4 before them, so the length
             // is overwritten where it stands. With 4 stored and 3 present, the options still read
             // as "abc".
             std::memcpy(bytes.data() + bytes.size() - 3 - 4, &length, 4);
             return Chunk(pcAnimation, Bytes().Text(bytes)).Add(End()).Str();
         },
         nullptr, [](const TTextPage& page) { return page.FirstLine->ExitAnimation->Options; }},
    };
    const std::string line = Chunk(pcLine, LineRecordBytes({.Param1 = 5})).Str();
    // Runs parallel to cases by index: a case added above needs its expected value at the same
    // place here.
    const std::string wanted[] = {"hello", "hello", "hello", "abc", "abc", "abc"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        for (int32_t extra : {0, 1}) {
            Reported().clear();
            std::unique_ptr<TTextPage> page = PageFromBytes(Signature() + line + c.Tail(extra));
            ASSERT_NE(page, nullptr) << c.What;
            ASSERT_EQ(page->LineCount(), 1) << c.What;
            // Checked for both sizes, because a refused chunk must not cost the line that was read
            // before it.
            EXPECT_EQ(page->FirstLine->Param1, 5) << c.What;
            const std::string report = Reported().empty() ? std::string() : Reported()[0];
            if (extra == 0 || !c.Refusal) {
                EXPECT_TRUE(Reported().empty()) << c.What << " " << extra << ": " << report;
                EXPECT_EQ(c.Read(*page), wanted[i]) << c.What << " " << extra;
            } else {
                ASSERT_EQ(Reported().size(), 1u) << c.What << " one byte more";
                EXPECT_NE(report.find(c.Refusal), std::string::npos) << c.What << ": " << report;
                EXPECT_FALSE(page->Loaded) << c.What;
            }
        }
    }
}

TEST_F(PageFileTest, SizesOfFourOrLessAreEmptyChunks)
{
    Bytes file;
    file.Add(Chunk(pcLine, LineRecordBytes({.Param1 = 3})));
    // A size word of 4 covers just itself, and smaller values are treated alike. The next chunk is
    // then expected directly after the size word. Using INT32_MIN or -5 as a distance would send
    // the reader backwards or overflow, and the end chunk would never be found.
    file.I32(pcEffect).I32(INT32_MIN);
    file.I32(pcText).I32(-5);
    file.I32(pcOptions).I32(4);
    file.Add(End());
    std::unique_ptr<TTextPage> page = PageFromBytes(Signature() + file.Str());
    EXPECT_TRUE(Reported().empty());
    EXPECT_TRUE(page->Loaded);
    ASSERT_EQ(page->LineCount(), 1);
    EXPECT_EQ(page->FirstLine->Param1, 3);
    EXPECT_EQ(page->FirstLine->Effect.Active, 0);
    EXPECT_EQ(page->FirstLine->Text, "");
}

// A page using lines, phrases, group entries and animations in many combinations.
void FillBigPage(TTextPage& page, int lines)
{
    for (int i = 0; i < lines; ++i) {
        TTextLine* line = page.AddLine();
        line->Flags = (i % 3 == 0 ? lfBox : 0) | (i % 5 == 0 ? lfOwnFont : 0);
        line->Rect = TRect{i, 2 * i, 100 + i, 50 + 2 * i};
        line->Layer = i % 100;
        line->Text = i % 4 == 0 ? "" : "line " + IntToStr(i);
        line->Options = i % 7 == 0 ? "volume=" + IntToStr(i) : "";
        line->Font.Set("Face" + IntToStr(i % 9), -(i % 30), uint8_t(i % 16), uint8_t(i % 3));
        line->Effect.Active = i % 6 == 0;
        line->Effect.Settings = std::string(size_t(i % 5), 's');
        // Gives line i between 0 and 3 entries. BigPagesSurviveWriteAndRead adds up the same i % 4
        // for its expected count, so the two must be changed together.
        for (int k = 0; k < i % 4; ++k) {
            auto* entry = new TGroupEntry();
            entry->Id = i * 10 + k;
            entry->Name = "page" + IntToStr(k) + ".mvq";
            // The first entry becomes the head and later ones go to the end of its chain, which
            // keeps them in order. The cast is needed because both branches of the conditional
            // must have type void.
            line->GroupEntries ? line->GroupEntries->Append(entry) : void(line->GroupEntries = entry);
        }
        if (i % 2 == 0) {
            line->EntryAnimation->Flags = afEnabled;
            line->EntryAnimation->EndTime = i;
            line->EntryAnimation->Options = "PATH=(COUNT=0)";
        }
        if (i % 3 == 1)
            line->ExitAnimation->Flags = afEnabled | afBounded;
        // From 1 to 12 phrases a line. For 150 lines that makes 957, which is where the limit of
        // 900 in the test below comes from. Each fifth phrase of a line is left empty.
        for (int p = 0; p < 1 + i % 12; ++p) {
            TTextPhrase* phrase = page.AddPhrase(*line);
            phrase->Text = p % 5 == 4 ? "" : "phrase " + IntToStr(p) + " of " + IntToStr(i);
            phrase->Color = TColor(i * 1000 + p);
            phrase->Flags = p % 3 == 0 ? pfShadow | pfSpecial : pfBlink;
            phrase->Options = p % 4 == 0 ? "K=" + IntToStr(p) : "";
            phrase->Effect.Active = p % 7 == 0;
        }
    }
}

TEST_F(PageFileTest, BigPagesSurviveWriteAndRead)
{
    TTextPage page;
    FillBigPage(page, 150);
    const std::string saved = SavedBytes(page);
    std::unique_ptr<TTextPage> back = PageFromBytes(Signature() + saved);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->Loaded);
    EXPECT_EQ(back->LineCount(), 150);
    // The strongest check here: if the reader dropped or altered something the writer stores, the
    // second save would differ. The loop after it makes sure that the page has real content,
    // because two equally empty pages would pass as well.
    EXPECT_EQ(SavedBytes(*back), saved);
    int phrases = 0, entries = 0;
    for (TTextLine *a = page.FirstLine, *b = back->FirstLine; a && b; a = a->Next, b = b->Next) {
        phrases += b->PhraseCount();
        EXPECT_EQ(a->GetText(), b->GetText());
        EXPECT_EQ(a->EntryAnimation->EndTime, b->EntryAnimation->EndTime);
        for (TGroupEntry* e = b->GroupEntries; e; e = e->Next)
            ++entries;
    }
    EXPECT_GT(phrases, 900);
    int expectedEntries = 0;
    for (int i = 0; i < 150; ++i)
        expectedEntries += i % 4;
    EXPECT_EQ(entries, expectedEntries);
}

// A line's rectangles from a damaged or hostile page are pinned to 16 million pixels either
// side of the corner, and its frame width to the 16-bit range of the older formats, so that
// widths and margins the drawing adds stay inside int; values of any real page read as they are.
TEST_F(PageFileTest, LineCoordinatesAndFrameWidthsBeyondAnyPageArePinned)
{
    // That is 16,777,216. The cases take a rectangle well inside the limit, one exactly on it, one
    // a single pixel outside and one near the ends of int, which shows that the limit itself is
    // still accepted.
    constexpr int32_t kLimit = 1 << 24;
    struct Case {
        TRect stored, read;
    } const cases[] = {
        {{-5000, -300, 20000, 9000}, {-5000, -300, 20000, 9000}},
        {{-kLimit, -kLimit, kLimit, kLimit}, {-kLimit, -kLimit, kLimit, kLimit}},
        {{-kLimit - 1, -kLimit - 1, kLimit + 1, kLimit + 1}, {-kLimit, -kLimit, kLimit, kLimit}},
        {{INT32_MIN, -2000000000, INT32_MAX, 2000000000}, {-kLimit, -kLimit, kLimit, kLimit}},
    };
    for (const Case& c : cases) {
        LineRec line;
        line.Flags = lfBox;
        // The record has four rectangles and each must be pinned, so they all get the same values
        // and are all compared with the same result.
        line.Rect = line.Rect2 = line.Rect3 = line.TextRect = c.stored;
        const std::string bytes = Signature() + Bytes().Add(HeaderStart()).Add(Defaults())
            .Add(Chunk(pcLine, LineRecordBytes(line))).Add(End()).Str();
        std::unique_ptr<TTextPage> page = PageFromBytes(bytes);
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->FirstLine, nullptr);
        const TTextLine& read = *page->FirstLine;
        for (const TRect& r : {read.Rect, read.Rect2, read.Rect3, read.TextRect})
            EXPECT_EQ(r, c.read) << c.stored.Left << "," << c.stored.Top << "," << c.stored.Right << "," << c.stored.Bottom;
    }
    // The range is the same on both sides, so -32768 becomes -32767 although it would fit in 16
    // bits. A pinned width can therefore change its sign without leaving the range.
    const std::pair<int32_t, int32_t> widths[] = {
        {25, 25}, {32767, 32767}, {32768, 32767}, {INT32_MAX, 32767}, {-32767, -32767}, {-32768, -32767}, {INT32_MIN, -32767}};
    for (const auto& [stored, read] : widths) {
        LineRec line;
        line.Flags = lfBox | lfBorder;
        line.BorderWidth = stored;
        std::unique_ptr<TTextPage> page = PageFromBytes(Signature() + Bytes().Add(HeaderStart()).Add(Defaults())
            .Add(Chunk(pcLine, LineRecordBytes(line))).Add(End()).Str());
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->FirstLine, nullptr);
        EXPECT_EQ(page->FirstLine->BorderWidth, read) << stored;
    }
}

// A font height from a damaged or hostile page (INT32_MIN, whose negation overflows, among
// them) is pinned to the 16-bit range of the older formats, sign kept, in the default phrase,
// a line's own font, a phrase and a phrase's text; real heights read as they are.
TEST_F(PageFileTest, FontHeightsBeyondTheOlderFormatsArePinned)
{
    const std::pair<int32_t, int32_t> heights[] = {{-12, -12},    {30, 30},          {32767, 32767},
                                                   {32768, 32767}, {-32767, -32767}, {-32768, -32767},
                                                   {INT32_MAX, 32767}, {INT32_MIN, -32767}};
    // The same height goes through four stored places: the default phrase, the line's own font,
    // the phrase and a font given as text. Each has its own way into a font record, so each is
    // checked on its own.
    for (const auto& [stored, read] : heights) {
        SCOPED_TRACE(stored);
        Bytes file;
        file.Add(HeaderStart());
        file.Add(Chunk(pcDefaultLine, LineRecordBytes({})));
        file.Add(Chunk(pcDefaultPhrase, PhraseRecordBytes({.FontHeight = stored})));
        file.Add(Chunk(pcLine, LineRecordBytes({.Flags = lfBox | lfOwnFont})));
        file.Add(Chunk(pcLineFont, FontBytes("Tahoma", stored, 0, 0)));
        file.Add(Chunk(pcPhrase, PhraseRecordBytes({.TextLength = 1, .FontHeight = stored})));
        file.Add(TextChunk(pcText, "A"));
        file.Add(End());
        std::unique_ptr<TTextPage> page = PageFromBytes(Signature() + file.Str());
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->FirstLine, nullptr);
        ASSERT_NE(page->FirstLine->FirstPhrase, nullptr);
        EXPECT_EQ(page->DefaultPhrase->Font.Height, read);
        EXPECT_EQ(page->FirstLine->Font.Height, read);
        EXPECT_EQ(page->FirstLine->FirstPhrase->Font.Height, read);
        TPageFontRecord fromText;
        TextToFontRecord(fromText, "NAME=Arial HEIGHT=" + std::to_string(stored));
        EXPECT_EQ(fromText.Height, read);

        // A record set otherwise goes through the font conversions pinned as well.
        TPageFontRecord record;
        record.Set("Arial", stored);
        TFont font;
        FontRecordToFont(record, font);
        TPageFontRecord back;
        FontToFontRecord(font, back);
        // The factor 96 / 72 turns points into pixels, and the 1 leaves room for rounding: a
        // height of 32767 comes to 43689 and may reach 43690. The 64-bit types keep both the
        // absolute value and the product from overflowing.
        EXPECT_LE(std::abs(int64_t(font.Height())), int64_t(kMaxFontHeight) * 96 / 72 + 1);
        // Going through TFont does not keep the sign: a record set to -12 comes back with a
        // positive height too.
        EXPECT_GT(back.Height, 0);
    }
}

TEST_F(PageFileTest, TruncatedFilesKeepTheLinesReadSoFar)
{
    TTextPage page;
    FillBigPage(page, 6);
    const std::string full = Signature() + SavedBytes(page);
    std::vector<size_t> lineEnds; // where each line's last chunk ends
    size_t previousLines = 0;
    // Tries each possible length short of the whole file. Even the longest lacks the last byte of
    // the end chunk, so none may count as Loaded. A longer piece must never give fewer lines than
    // a shorter one, which is what previousLines tracks, and the strict load must refuse them all.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        Reported().clear();
        std::unique_ptr<TTextPage> part = PageFromBytes(full.substr(0, cut));
        ASSERT_NE(part, nullptr);
        EXPECT_FALSE(part->Loaded) << cut;
        EXPECT_FALSE(part->Loading) << cut;
        const auto lines = size_t(part->LineCount());
        EXPECT_GE(lines, previousLines) << cut;
        EXPECT_LE(lines, 6u);
        previousLines = lines;
        EXPECT_EQ(PageFromBytes(full.substr(0, cut), true), nullptr);
    }
    // A cut inside a chunk is a read error; one between chunks is not.
    const std::string header = Signature() + Bytes().Add(HeaderStart()).Str();
    // The pieces above are not checked for reports; this part does that with one cut of each sort.
    // Without an end chunk the header is incomplete but stops at a chunk border, so nothing is
    // reported.
    Reported().clear();
    PageFromBytes(header);
    EXPECT_TRUE(Reported().empty());
    // Three bytes less leave the layers chunk with 5 of its 8 payload bytes, so its size points
    // beyond the data.
    PageFromBytes(header.substr(0, header.size() - 3));
    ASSERT_EQ(Reported().size(), 1u);
    EXPECT_NE(Reported()[0].find("runs past the end"), std::string::npos);
}

// A missing signature is not treated as damage: the normal load gives an empty page that is not
// Loaded, the strict load gives none, and neither reports anything. An empty stream behaves the
// same way in the strict load.
TEST_F(PageFileTest, ForeignStreamsGiveEmptyPages)
{
    std::unique_ptr<TTextPage> page = PageFromBytes("not a page file at all");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->Loaded);
    EXPECT_EQ(page->FirstLine, nullptr);
    EXPECT_EQ(PageFromBytes("not a page file", true), nullptr);
    EXPECT_EQ(PageFromBytes("", true), nullptr);
    EXPECT_TRUE(Reported().empty());
}

// A page class of the program's kind: its own chunk, and a writer that fails.
class TChunkPage : public TTextPage {
public:
    std::string Custom;
    bool FailTrailer = false;
    // Lets code that knows just the base class create a further page of this class, with its own
    // chunk handling.
    std::unique_ptr<TTextBase> NewInstance() const override { return std::make_unique<TChunkPage>(); }
    // The payload arrives without the kind and size words. Returning false says that the kind is
    // not handled here.
    bool ReadCustomChunk(int32_t kind, TMemoryStream& payload) override
    {
        if (kind != pcDatabase)
            return false;
        Custom = StreamBytes(payload);
        return true;
    }
    // The base trailer is written first, so the failure comes late, when the lines are already in
    // the stream. That is the state from which the writer has to finish the file properly.
    void WriteTrailer(TStream& stream) override
    {
        TTextPage::WriteTrailer(stream);
        if (FailTrailer)
            throw EWriteError("disk full");
    }
};

TEST_F(PageFileTest, DerivedPagesReadTheirOwnChunksAndFailedWritersEndProperly)
{
    TChunkPage reader;
    TMemoryStream stream;
    LoadBytes(stream, Bytes().Add(TextChunk(pcDatabase, "db defs")).Add(End()).Str());
    reader.LoadFromStream(stream);
    EXPECT_EQ(reader.Custom, "db defs");

    TChunkPage writer;
    writer.FailTrailer = true;
    writer.AddLine()->Text = "kept";
    // The exception does not reach the caller. The writer stores its message as a write error
    // chunk and then adds the end chunk, which makes "disk full" the payload of the last chunk but
    // one.
    const std::string saved = SavedBytes(writer);
    const auto chunks = Chunks(saved);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[chunks.size() - 2], std::make_pair(int32_t(pcWriteError), std::string("disk full")));
    EXPECT_EQ(chunks.back().first, 0);
    std::unique_ptr<TTextPage> back = PageFromBytes(Signature() + saved);
    // Since the end chunk is there, the file counts as complete, and the line written before the
    // failure is kept.
    EXPECT_TRUE(back->Loaded);
    EXPECT_EQ(back->FirstLine->Text, "kept");
}

// --- Files

// A WAV file of the given length: 8-bit mono at 8000 samples a second.
std::string WavBytes(int seconds)
{
    // One byte a sample and one channel, so the data size is also the number of samples: 75
    // seconds make 600,000 bytes, and dividing by the byte rate of 8000 gives the seconds back.
    const int32_t samples = 8000 * seconds;
    Bytes b;
    // The RIFF size leaves out its first 8 bytes: 4 for "WAVE", 24 for the whole format chunk and
    // 8 for the data chunk's header make 36 before the samples. The samples are 0x80, the middle
    // of the unsigned 8-bit range, so the file is silent.
    b.Text("RIFF").I32(36 + samples).Text("WAVE").Text("fmt ").I32(16).I16(1).I16(1).I32(8000).I32(8000);
    b.I16(1).I16(8).Text("data").I32(samples);
    b.Text(std::string(size_t(samples), '\x80'));
    return b.Str();
}

TEST_F(PageFileTest, FileEntryPoints)
{
    TTextPage page;
    page.Comment = "shown in file dialogs";
    page.AddLine()->Text = "x";
    WriteFile("good.mvq", Signature() + SavedBytes(page));
    // The older formats have no signature and are recognized by their first number. For 6672 the
    // two bytes are enough; the file starting with 288 has a second number behind it.
    WriteFile("old.pge", Bytes().U16(6672).Str());
    WriteFile("old288.pge", Bytes().U16(288).U16(0).Str());
    WriteFile("text.txt", "hello there");
    WriteFile("empty.mvq", "");
    // Thirty bytes do not reach the comment: the page size and layers chunks alone take 40, and
    // the data root stands before them. Looking for the comment must then give an empty string
    // instead of an error.
    WriteFile("cut.mvq", (Signature() + SavedBytes(page)).substr(0, 30));

    EXPECT_TRUE(IsPageFile(Root + "good.mvq"));
    EXPECT_TRUE(IsPageFile(Root + "old.pge"));
    EXPECT_TRUE(IsPageFile(Root + "old288.pge"));
    EXPECT_FALSE(IsPageFile(Root + "text.txt"));
    EXPECT_FALSE(IsPageFile(Root + "empty.mvq"));
    EXPECT_FALSE(IsPageFile(Root + "missing.mvq"));
    // A directory and an empty name are answered with false like any other file that is no page.
    EXPECT_FALSE(IsPageFile(Root));
    EXPECT_FALSE(IsPageFile(""));

    EXPECT_EQ(ReadPageChunkString(Root + "good.mvq", pcComment), "shown in file dialogs");
    EXPECT_EQ(ReadPageChunkString(Root + "good.mvq", pcSound), "");
    EXPECT_EQ(ReadPageChunkString(Root + "good.mvq", pcDataRoot), Root);
    EXPECT_EQ(ReadPageChunkString(Root + "old.pge", pcComment), "");
    EXPECT_EQ(ReadPageChunkString(Root + "cut.mvq", pcComment), "");
    EXPECT_EQ(ReadPageChunkString(Root + "missing.mvq", pcComment), "");

    std::unique_ptr<TTextPage> loaded = LoadPageFile(Root + "good.mvq");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->FirstLine->Text, "x");
    // The same cut file with and without lpDropIncomplete: the flag decides between no page and
    // the part that could be read. lpQuiet has no influence on that result, it just keeps the
    // error from being reported.
    EXPECT_EQ(LoadPageFileEx(Root + "cut.mvq", lpDropIncomplete | lpQuiet), nullptr);
    EXPECT_NE(LoadPageFileEx(Root + "cut.mvq", lpQuiet), nullptr);
    EXPECT_TRUE(Reported().empty()) << "quiet loads report nothing";
    EXPECT_EQ(LoadPageFileEx(Root + "missing.mvq", lpDropIncomplete | lpQuiet), nullptr);
    EXPECT_TRUE(Reported().empty());
    EXPECT_EQ(LoadPageFileEx(Root + "missing.mvq", 0), nullptr);
    // Exactly one report, from the load without lpQuiet. The quiet attempts before it must have
    // left the list empty for this count to hold.
    EXPECT_EQ(Reported().size(), 1u);
    std::unique_ptr<TTextPage> old = LoadPageFile(Root + "old.pge");
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(old->Loaded);
}

TEST_F(PageFileTest, MoviesGiveThePlayLengthAndAreMeasuredOnce)
{
    WriteFile("movie.wav", WavBytes(75));
    // The cache and the probe counter are shared by the whole process, so an earlier test could
    // have measured files already. Clearing the one and taking the difference of the other makes
    // the count below independent of test order.
    ClearMediaDurationCache();
    const size_t probes = MediaProbeCount();
    TTextPage page;
    TTextLine* movie = page.AddLine();
    movie->Flags = lfSpecial;
    movie->Special = skMovie;
    // The name differs from the file on disk in case and uses a backslash and a relative path. It
    // must still be found in the data root, or the play length would come from the animation and
    // be 0.
    movie->Text = ".\\MOVIE.WAV";
    page.AddLine()->EntryAnimation->Flags = afEnabled; // ends at 0: the movie is longer
    WriteFile("movie.mvq", Signature() + SavedBytes(page));
    // The result is the raw payload, so the number comes back as its four bytes and is compared in
    // that form.
    EXPECT_EQ(ReadPageChunkString(Root + "movie.mvq", pcPlayLength), Bytes().I32(75).Str());

    // The first save above has done the measuring. Six more operations on the same page must take
    // the length from the cache, or saving would open the movie each time.
    for (int i = 0; i < 3; ++i) {
        SavedBytes(page);
        ClonePage(page);
    }
    EXPECT_EQ(MediaProbeCount() - probes, 1u) << "one measurement per file and modification time";
    // A missing file and one that is not a movie both have length 0, with no exception. They are
    // tried after the probe count has been checked, so they cannot disturb it.
    EXPECT_EQ(MeasureMediaLength(Root + "missing.avi"), 0);
    EXPECT_EQ(MeasureMediaLength(Root + "movie.mvq"), 0);
}

} // namespace
} // namespace kym
