// Page files of earlier releases, from fixtures laid out by hand for each version.
#include <gtest/gtest.h>

#include <cstring>

#include "model/uBasicTextPage.h"
#include "model/uOldPageFormats.h"
#include "model/uPageFile.h"
#include "pagetest_helpers.h"
#include "platform/rtl/streams.h"

namespace kym {
namespace {

using pagetest::Bytes;
using pagetest::LoadBytes;
using pagetest::PageEnvironment;
using pagetest::PageFromBytes;
using pagetest::SavedBytes;

// An old phrase record: 103 bytes, the video input at 98 set to "none".
class OldRecord {
public:
    // Offsets in this class count from the record's length word. Bytes 0 and 1 belong to that word
    // and stay zero here, because the line builders write the length themselves and Data() starts
    // at 2.
    OldRecord() { FBytes[98] = 0xFF; }
    OldRecord& Flags(uint32_t v) { return Put(2, v); }
    OldRecord& TextLength(uint16_t v) { return Put(94, v); }
    OldRecord& At(int16_t x, int16_t y) { return Put(90, x).Put(92, y); }
    // Copies the terminating zero as well, so a shorter name can replace a longer one: "Verdana"
    // over "Times New Roman" leaves "w Roman" behind the zero, where it no longer counts. A name
    // of up to 31 characters stays clear of the x position at 90.
    OldRecord& Face(const std::string& name)
    {
        std::memcpy(FBytes + 58, name.c_str(), name.size() + 1);
        return *this;
    }
    // The type argument decides how many bytes are written. Callers name it for plain literals,
    // since an int would write four bytes and run over the neighbouring fields. The last usable
    // offset is 103 less the size of T, so a 16-bit value at 101 just fits.
    template <class T> OldRecord& Put(size_t offset, T v)
    {
        std::memcpy(FBytes + offset, &v, sizeof(T));
        return *this;
    }
    // The stored bytes: offsets 2 onwards, `length` of them.
    std::string Data(size_t length = 101) const { return std::string(reinterpret_cast<const char*>(FBytes + 2), length); }

private:
    uint8_t FBytes[103] = {};
};

// Flag bits as they stand in the stored record at offset 2. They are numbered differently from the
// pf and lf flags of the loaded model, so the two sets must not be mixed.
constexpr uint32_t kMore = 0x400;
constexpr uint32_t kBox = 0x800;
constexpr uint32_t kBackground = 0x1;

uint32_t Special(uint32_t kind)
{
    // The kind takes bits 12 to 15: Special(14) is 0xE000 and the largest, Special(15), is 0xF000.
    // The selector bits that the weather records add start right above, at 0x10000.
    return kind << 12;
}

// A text phrase record with a face, a height and a weight.
OldRecord Phrase(uint16_t textLength, uint32_t flags = 0, int16_t weight = 400)
{
    OldRecord r;
    // The type is spelled out for the height at 40 and the weight at 48, which are two bytes wide.
    // A weight of 400 loads as plain text, while the tests expect bold for 600 and 700.
    r.Flags(flags).TextLength(textLength).Face("Times New Roman").Put<int16_t>(40, 18).Put<int16_t>(48, weight);
    r.Put<uint32_t>(6, 0x0000FF);
    return r;
}

// A 544 line of kind 3: each record behind its own 16-bit length, then the text.
Bytes Line544(const std::vector<OldRecord>& records, const std::string& text)
{
    Bytes b;
    b.U16(3);
    // The length 101 counts just the bytes after it, which is what Data() returns by default.
    // Line6672 stores the same 101 bytes under 103, because there the length includes its own two
    // bytes.
    for (const OldRecord& r : records)
        b.U16(101).Text(r.Data());
    return b.Text(text);
}

// A 6672 line: an unused word, records with self-counting lengths, then the text.
Bytes Line6672(const std::vector<OldRecord>& records, const std::string& text)
{
    Bytes b;
    b.U16(3).U16(0);
    for (const OldRecord& r : records)
        b.U16(103).Text(r.Data());
    return b.Text(text);
}

class OldPageTest : public PageEnvironment {
protected:
    // Empty phrases are kept in the result, so a comparison also checks how many phrases a chain
    // has and in which order.
    static std::vector<std::string> PhraseTexts(const TTextLine& line)
    {
        std::vector<std::string> texts;
        for (TTextPhrase* p = line.FirstPhrase; p; p = p->Next)
            texts.push_back(p->Text);
        return texts;
    }
    // The index starts at 0 and a line past the end gives nullptr. Callers use the result without
    // a test, so they first assert the number of lines.
    static TTextLine* LineAt(TTextPage& page, int index)
    {
        TTextLine* line = page.FirstLine;
        while (line && index-- > 0)
            line = line->Next;
        return line;
    }
};

TEST_F(OldPageTest, VersionWordsAreKnown)
{
    for (int32_t v : {288, 304, 320, 336, 544, 6672})
        EXPECT_TRUE(IsOldPageVersion(v)) << v;
    for (int32_t v : {0, 287, 337, 6673, 0x2030})
        EXPECT_FALSE(IsOldPageVersion(v)) << v;
    // The word 320 is refused here, yet a crawl stream headed 320 is expected to load as the same
    // page as one headed 336.
    EXPECT_TRUE(IsOldCrawlVersion(336));
    EXPECT_FALSE(IsOldCrawlVersion(320));
}

TEST_F(OldPageTest, Version288ChainsShareTheirText)
{
    Bytes file;
    file.U16(288).U16(5).Text("Arial");
    // In this version records have no length word. The 94 bytes run from offset 2 to 95 and so end
    // with the text length at 94. The chain goes on while kMore is set, and the text of its
    // phrases follows the last record.
    file.Text(Phrase(5, kMore).At(15, 25).Data(94));
    // A text length of 0 in the middle of the chain must give an empty phrase and take nothing
    // from the shared text: lengths 5, 0 and 3 cut "HelloBye" into "Hello", "" and "Bye".
    file.Text(Phrase(0, kMore | kBackground).Put<uint32_t>(22, 0x445566).Put<uint8_t>(38, 4).Data(94));
    // The offsets 2 and -2 at 32 and 33 become depth 2 and direction 2. The 3 at 36 comes back as
    // a blink rate of 8, so that value is translated and not copied.
    file.Text(Phrase(3, 0x10 | 0x4 | 0x80000000).Put<int8_t>(32, 2).Put<int8_t>(33, -2).Put<int8_t>(36, 3).Data(94));
    file.Text("HelloBye");
    file.Text(Phrase(2).Data(94)).Text("ok");

    std::unique_ptr<TTextPage> page = PageFromBytes(file.Str());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->Loaded);
    EXPECT_TRUE(Reported().empty());
    // A new page edits layer 1. Loading this version moves the page to layer 2, where its lines
    // are put as well.
    EXPECT_EQ(page->EditLayer, 2);
    EXPECT_EQ(page->Width, 640);
    EXPECT_EQ(page->CustomColors.substr(0, 31), "\"ColorA=000000\",\"ColorB=000000\"");
    ASSERT_EQ(page->LineCount(), 2);
    TTextLine* line = page->FirstLine;
    EXPECT_EQ(line->Rect.Left, 15);
    EXPECT_EQ(line->Rect.Top, 25);
    EXPECT_EQ(line->Layer, 2);
    EXPECT_EQ(PhraseTexts(*line), (std::vector<std::string>{"Hello", "", "Bye"}));
    TTextPhrase* first = line->FirstPhrase;
    EXPECT_EQ(first->Font.GetName(), "Times New Roman");
    EXPECT_EQ(first->Font.Height, 18);
    EXPECT_EQ(first->Font.Style, 0) << "weight 400 is not bold, whatever the default phrase is";
    EXPECT_EQ(first->Color, 0x0000FFu);
    // The record holds 0 as its background colour, but without kBackground that must not turn into
    // black.
    EXPECT_EQ(first->BkColor, clNone);
    TTextPhrase* second = first->Next;
    EXPECT_EQ(second->Flags & (pfBackground | pfTwoTone), pfBackground | pfTwoTone);
    EXPECT_EQ(second->BkColor, 0x445566u);
    EXPECT_EQ(second->BkPattern, 4);
    EXPECT_EQ(second->BkColor2, clNone);
    TTextPhrase* third = second->Next;
    EXPECT_EQ(third->Flags, pfShadow | pfProtected | 0x200 | pfBlink);
    EXPECT_EQ(third->ShadowDepth, 2);
    EXPECT_EQ(third->ShadowDir, 2) << "offset (2, -2) points up and right";
    EXPECT_EQ(third->BlinkRate, 8);
    EXPECT_EQ(PhraseTexts(*line->Next), (std::vector<std::string>{"ok"}));
}

TEST_F(OldPageTest, Version304SkipsItsHeaderTemplateAndFont)
{
    Bytes file;
    // The 6 matches the size of the three words it opens (6, 3 and 0), the 3 is the length of
    // "xyz" and the 2 that of "Ab". The reader has to step over exactly these bytes, or the record
    // fields would be taken from the wrong places.
    file.U16(304).U16(6).U16(3).U16(0).Text("xyz").U16(2).Text("Ab");
    file.Text(Phrase(4).Data(94)).Text("text");
    std::unique_ptr<TTextPage> page = PageFromBytes(file.Str());
    ASSERT_EQ(page->LineCount(), 1);
    EXPECT_EQ(PhraseTexts(*page->FirstLine), (std::vector<std::string>{"text"}));
}

TEST_F(OldPageTest, CrawlFilesShareTheFirstBackgroundAnd320ReadsAs336)
{
    // One builder serves both versions, so the two streams differ in their first word alone and
    // any difference between the loaded pages must come from that word.
    auto crawl = [](uint16_t version) {
        Bytes file;
        file.U16(version);
        OldRecord first = Phrase(0, kBackground | 0x2);
        first.Put<uint32_t>(22, 0x123456).Put<uint32_t>(26, 0x654321).Put<uint8_t>(38, 3).Put<uint8_t>(39, 5);
        // The size 92 covers the two words after it and 88 record bytes. Those bytes stop at
        // offset 89, before the position and the text length, so the length of 4 for "News"
        // travels in the word ahead of the record.
        file.U16(92).U16(0).U16(4).Text(first.Data(88));
        file.U16(92).U16(0).U16(7).Text(Phrase(0).Data(88));
        file.U16(0).U16(0); // the end of the chain and the word after it
        file.Text("News: crawl");
        return file.Str();
    };
    std::unique_ptr<TTextPage> page = PageFromBytes(crawl(336));
    ASSERT_EQ(page->LineCount(), 1);
    TTextLine* line = page->FirstLine;
    EXPECT_EQ(PhraseTexts(*line), (std::vector<std::string>{"News", ": crawl"}));
    TTextPhrase* second = line->FirstPhrase->Next;
    EXPECT_EQ(second->BkColor, 0x123456u);
    EXPECT_EQ(second->BkColor2, 0x654321u);
    EXPECT_EQ(second->BkPattern2, 5);
    // The second record has flags 0, so these bits, like the colours and the pattern above, have
    // to come from the first record.
    EXPECT_EQ(second->Flags & 0x808, 0x808);
    EXPECT_EQ(page->CustomColors, "") << "crawl files have no colours";
    // Comparing the saved bytes covers whatever a page file stores, without naming the fields one
    // by one.
    std::unique_ptr<TTextPage> as320 = PageFromBytes(crawl(320));
    EXPECT_EQ(SavedBytes(*as320), SavedBytes(*page));
}

// The 544 header: its size word and 194 bytes.
Bytes Header544(uint8_t flags)
{
    Bytes h;
    // The size word counts itself: 2 bytes, the flag byte and 193 zeros make 196. The offsets
    // below are counted from the start of that word.
    h.U16(196).U8(flags).Zeros(193);
    h.Put<int16_t>(90, 800).Put<int16_t>(92, 600);
    h.Put<uint32_t>(94, 0x0000FF).Put<uint32_t>(98, 0xFF0000).Put<int16_t>(102, 0).Put<uint16_t>(104, 7);
    // The colour table starts at 118 with four bytes to an entry, red first. The bytes 11, 22 and
    // 33 therefore read back as 332211, with red in the lowest byte.
    h.Put<uint8_t>(118, 0x11).Put<uint8_t>(119, 0x22).Put<uint8_t>(120, 0x33);
    // Entry 17 counted from 0 is the letter R, so this red byte at 186 must appear as
    // ColorR=0000AB.
    h.Put<uint8_t>(118 + 17 * 4, 0xAB);
    return h;
}

TEST_F(OldPageTest, Version544HeaderBoxesAndSpecialPhrases)
{
    Bytes file;
    // The flag 0x2 asks for a page blend. It has no record of its own, but the loader puts a line
    // of page size in front of the others, which moves the stored lines one index up.
    file.U16(544).Add(Header544(0x2));
    // A box keeps its size as text: "200,100" from position (10, 20) gives a right edge of 210 and
    // a bottom of 120. kMore is set although no second record follows, so for a box the bit must
    // not start a chain.
    file.Add(Line544({OldRecord().Flags(kBox | kMore).At(10, 20).TextLength(7)}, "200,100"));
    file.Add(Line544({OldRecord().Flags(kBox).Put<uint8_t>(98, 2).Put<uint8_t>(99, 2).Put<uint8_t>(100, 3).Put<int16_t>(101, 9)},
                     ""));
    file.Add(Line544({OldRecord().Flags(kBox | 0x4).At(0, 0).TextLength(5).Put<uint8_t>(50, 129).Put<int16_t>(30, 40)
                          .Put<int16_t>(44, 2).Put<uint8_t>(51, 1).Put<int8_t>(32, -3).Put<int8_t>(33, 0)},
                     "50,60"));
    file.Add(Line544({OldRecord().Flags(kBox).TextLength(3).Put<uint8_t>(50, 131).Put<uint32_t>(22, 5)}, "1,1"));
    // The third number, 258, is 0x0102 and is expected as 0x0201, so the loader swaps its two
    // bytes. Width and height come first, as for a box.
    file.Add(Line544({OldRecord().Flags(Special(14)).At(5, 5).TextLength(10)}, "100,50,258"));
    file.Add(Line544({OldRecord().Flags(Special(15) | kBackground).Put<uint32_t>(22, 0x00FF00).TextLength(17)},
                     "320,240,movie.avi"));
    const uint32_t order1 = 0x10000;
    // These records have no text of their own, since the loader supplies it from the kind and the
    // selector bits. Kind 7 shows why both matter: with 0x30000 it becomes "Temperature", with
    // 0x10000 it becomes "Wind". The last record does own the text "xx" and must still end up
    // empty.
    file.Add(Line544({Phrase(0, kMore | Special(1) | order1 | 0x40000 | 0x80000 | 0x100000 | 0x200000),
                      Phrase(0, kMore | Special(2) | order1 | 0x40000),
                      Phrase(0, kMore | Special(3) | 0x10000 | 0x200000),
                      Phrase(0, kMore | Special(4) | 0x20000 | 0x80000),
                      Phrase(0, kMore | Special(6) | 0x50000 | 0x100000),
                      Phrase(0, kMore | Special(7) | 0x30000 | 0x80000),
                      Phrase(0, kMore | Special(7) | 0x10000 | 0x80000),
                      Phrase(2, Special(9))},
                     "xx"));
    file.U16(1); // a text line of kind 1 carries no record data
    file.U16(77).U16(6).U32(0xDEADBEEF); // unknown kind, skipped by its size
    // The 3 counts just the letters, whereas the 6 in the record above includes its own two bytes.
    // A reader that treated both alike would lose its place for the records that follow.
    file.U16(9).U16(3).Text("abc");
    file.U16(5).U16(4).U16(0);
    // The 9 is the seven letters of the text and the two bytes of the length word itself.
    file.U16(128).U16(0).U16(10).U16(9).Text("comment");
    // Kind 0 ends the page. If reading went on, the first two letters of the text below would be
    // taken as another kind.
    file.U16(0);
    file.Text("whatever follows the end record");

    std::unique_ptr<TTextPage> page = PageFromBytes(file.Str());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->Loaded);
    EXPECT_EQ(page->Width, 800);
    EXPECT_EQ(page->Height, 600);
    EXPECT_EQ(page->Comment, "comment");
    EXPECT_EQ(page->CustomColors.substr(0, 16), "\"ColorA=332211\",");
    EXPECT_NE(page->CustomColors.find("\"ColorR=0000AB\""), std::string::npos);
    ASSERT_EQ(page->LineCount(), 9);

    TTextLine* blend = LineAt(*page, 0);
    EXPECT_EQ(blend->Rect, (TRect{0, 0, 800, 600}));
    EXPECT_EQ(blend->Flags, 0x21);
    EXPECT_EQ(blend->Effect.GetName(), "Blend");
    EXPECT_EQ(blend->Effect.Active, 1);
    EXPECT_EQ(blend->Effect.Param1, 1) << "a blend kind of 0 becomes 1";
    EXPECT_EQ(blend->Effect.Param2, 0x0000FF);
    EXPECT_EQ(blend->Effect.Param3, 0xFF0000);
    EXPECT_EQ(blend->Effect.Param4, 7);

    TTextLine* box = LineAt(*page, 1);
    EXPECT_EQ(box->Rect, (TRect{10, 20, 210, 120}));
    EXPECT_EQ(box->Flags & lfBox, lfBox);
    EXPECT_EQ(box->FirstPhrase, nullptr);
    EXPECT_EQ(box->FillColor, clNone);

    TTextLine* video = LineAt(*page, 2);
    // This is the lower left quarter of 640 by 480 drawn in by 3: 0 + 3, 240 + 3, 320 - 3 and 480
    // - 3. The 800 by 600 of the header plays no part in it.
    EXPECT_EQ(video->Rect, (TRect{3, 243, 317, 477}));
    EXPECT_EQ(video->Special, skVideoWindow);
    EXPECT_EQ(video->Text, "Video-Window");
    EXPECT_EQ(video->Param1, 2);
    EXPECT_EQ(video->Param2, 9);
    EXPECT_EQ(video->Param3, 0xFFFFFF);
    EXPECT_EQ(video->FillColor, clWhite);

    TTextLine* effects = LineAt(*page, 3);
    EXPECT_EQ(effects->Rect, (TRect{0, 0, 50, 60}));
    EXPECT_EQ(effects->Effect.GetName(), "Brightness");
    // The stored 40 is expected with its sign reversed.
    EXPECT_EQ(effects->Effect.Param1, -40);
    EXPECT_EQ(effects->Effect.Active, 1);
    EXPECT_EQ(effects->Layer, 1);
    EXPECT_EQ(effects->BorderStyle, 2);
    EXPECT_EQ(effects->Flags & (lfBoxShadow | lfBorder), lfBoxShadow | lfBorder);
    EXPECT_EQ(effects->ShadowDir, 7);
    EXPECT_EQ(effects->ShadowDepth, 3);

    TTextLine* blendBox = LineAt(*page, 4);
    EXPECT_EQ(blendBox->Effect.GetName(), "Blend");
    EXPECT_EQ(blendBox->Effect.Param1, 1);
    EXPECT_EQ(blendBox->Effect.Param2, 5);
    EXPECT_EQ(blendBox->Rect, (TRect{0, 0, 1, 1}));

    TTextLine* clock = LineAt(*page, 5);
    EXPECT_EQ(clock->Special, skAnalogClock);
    EXPECT_EQ(clock->Param1, 0x0201);
    EXPECT_EQ(clock->Rect, (TRect{5, 5, 105, 55}));

    TTextLine* movie = LineAt(*page, 6);
    EXPECT_EQ(movie->Special, skMovie);
    EXPECT_EQ(movie->Text, "movie.avi");
    EXPECT_EQ(movie->FillColor, 0x00FF00u);
    EXPECT_EQ(movie->Flags & (lfSpecial | lfFilled | lfTwoTone), lfSpecial | lfFilled | lfTwoTone);

    TTextLine* specials = LineAt(*page, 7);
    std::vector<std::string> texts = PhraseTexts(*specials);
    const std::vector<std::string> expected = {"d mmm yyyy", "hh:nn AMPM", "Pressure", "Humidity", "Temperature",
                                               "Temperature", "Wind", ""};
    EXPECT_EQ(texts, expected);
    std::vector<int32_t> parms, kinds;
    for (TTextPhrase* p = specials->FirstPhrase; p; p = p->Next) {
        parms.push_back(p->Parm);
        kinds.push_back(p->Special);
        EXPECT_TRUE(p->Flags & pfSpecial);
    }
    // Kinds 3, 4, 6, 7 and 9 of the old format share the one weather kind 3 of the model. What
    // tells them apart afterwards is the phrase text and Parm.
    EXPECT_EQ(kinds, (std::vector<int32_t>{1, 2, 3, 3, 3, 3, 3, 3}));
    EXPECT_EQ(parms, (std::vector<int32_t>{0, 0, 0x210, 0x21, 0x102, 4, 0x11, 0}));

    // The line of kind 1 still gives a line with one empty phrase. The records after it add none,
    // which the count of nine above confirms.
    EXPECT_EQ(PhraseTexts(*LineAt(*page, 8)), (std::vector<std::string>{""}));
}

// The 6672 header: size word and 186 bytes; the blend and colour fields 88 bytes earlier.
Bytes Header6672()
{
    Bytes h;
    h.U16(188).Zeros(186);
    h.Put<uint8_t>(30, 0x01).Put<uint8_t>(31, 0x02).Put<uint8_t>(32, 0x03);
    // The sound name is written letter by letter over zeros, and the zero after it ends the name.
    h.Put<char>(108, 's').Put<char>(109, '.').Put<char>(110, 'w').Put<char>(111, 'a').Put<char>(112, 'v');
    return h;
}

// A 6672 hot spot: unused word, fixed part with its own size, caption, group-entry block.
Bytes HotSpot(uint16_t action, const std::string& caption, const std::string& block, uint16_t storedSize = 124)
{
    Bytes spot;
    // The scratch block is larger than the 124 bytes that are sent, and the surplus is cut off
    // below.
    spot.Zeros(140);
    // Byte 2 holds 5 for both spots of the test file, yet the second loads with Param1 0, so the
    // action does not come from this byte.
    spot.Put<uint16_t>(0, storedSize).Put<uint8_t>(2, 5);
    // A length byte stands in front of the text, so this 8 must match the letters of "dest.mvq".
    spot.Put<uint8_t>(6, 8);
    spot.PutText(7, "dest.mvq");
    spot.Put<int16_t>(86, 10).Put<int16_t>(88, 20).Put<int16_t>(90, 110).Put<int16_t>(92, 70);
    spot.Put<uint8_t>(96, 0x11).Put<uint8_t>(97, 1 | 4 | 8);
    spot.Put<uint32_t>(100, 0x0000FF).Put<uint32_t>(104, 0x00FF00).Put<int16_t>(112, 2);
    // Caption and block lie behind the fixed part without lengths of their own. These two sizes
    // are what the reader has to divide them by.
    spot.Put<uint16_t>(116, uint16_t(caption.size())).Put<uint16_t>(118, uint16_t(block.size()));
    spot.Put<uint16_t>(120, action).Put<uint16_t>(122, 30);
    Bytes b;
    b.U16(10).U16(0).Text(spot.Str().substr(0, 124));
    b.Zeros(size_t(storedSize) > 124 ? storedSize - 124 : 0); // an oversized fixed part
    return b.Text(caption).Text(block);
}

Bytes GroupEntry(uint32_t first, uint32_t last, uint8_t valid, uint16_t id, const std::string& name)
{
    Bytes e;
    // The size counts the whole entry: 2 for itself, 4 and 4 for the days, 1 and 2 for the next
    // fields, then the name and its zero. "p1.mvq" gives 20.
    e.U16(uint16_t(13 + name.size() + 1)).U32(first).U32(last).U8(valid).U16(id).Text(name).U8(0);
    return e;
}

Bytes Version6672(bool withPreview)
{
    Bytes file;
    file.U16(6672).Add(Header6672());
    file.Add(Line6672({Phrase(5)}, "first"));
    OldRecord caption = Phrase(0, 0, 700);
    caption.Face("Verdana");
    // This record of kind 8 makes no line. It sets the caption style for the hot spots after it,
    // so it must come before them. Unlike a text line it has no unused word behind the kind.
    file.U16(8).U16(103).Text(caption.Data());
    const std::string block = GroupEntry(45000, 45009, 1, 5, "p1.mvq").Add(GroupEntry(0, 0, 0, 6, "p2.mvq")).Str() +
                              Bytes().U16(0).Text("after a zero-sized entry").Str();
    file.Add(HotSpot(106, "Go", block));
    file.Add(HotSpot(0, "", "", 300));
    Bytes box;
    box.Zeros(120);
    box.Put<uint8_t>(2, 7);
    box.PutText(3, "pic.gif");
    box.Put<int16_t>(90, 1).Put<int16_t>(92, 2).Put<int16_t>(94, 301).Put<int16_t>(96, 202);
    box.Put<uint16_t>(100, 3 | 0x8).Put<uint32_t>(102, 0x0000FF).Put<int16_t>(110, 0);
    box.Put<int16_t>(112, 5).Put<int16_t>(114, 6).Put<int16_t>(116, 7).Put<int16_t>(118, 8);
    // The size word itself, 118 bytes of the box and 80 zeros make up 200.
    file.U16(4).U16(200).Text(box.Str().substr(2, 118)).Zeros(200 - 2 - 118); // oversized: cut and skipped
    // The preview has 96 * 96 = 9216 pixels of one byte, and its size adds 4 for the size word and
    // the format word. The value 0xE0 is expected to show as pure red.
    if (withPreview)
        file.U16(130).U16(4 + 9216).U16(0).Text(std::string(9216, '\xE0'));
    file.Add(Line6672({Phrase(4)}, "last"));
    return file;
}

TEST_F(OldPageTest, Version6672HotSpotsPicturesAndSound)
{
    std::unique_ptr<TTextPage> page = PageFromBytes(Version6672(true).Str());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->Loaded);
    EXPECT_EQ(page->Sound, "s.wav");
    EXPECT_EQ(page->Width, 640) << "the 6672 header holds no size";
    EXPECT_EQ(page->CustomColors.substr(0, 15), "\"ColorA=030201\"");
    ASSERT_EQ(page->LineCount(), 5);
    EXPECT_EQ(PhraseTexts(*LineAt(*page, 0)), (std::vector<std::string>{"first"}));

    TTextLine* spot = LineAt(*page, 1);
    EXPECT_EQ(spot->Flags, 0x21 | lfBorder | lfFilled | lfNoPlaceholder);
    EXPECT_EQ(spot->Special, skHotSpot);
    EXPECT_EQ(spot->Text, "dest.mvq");
    EXPECT_EQ(spot->Rect, (TRect{10, 20, 110, 70}));
    EXPECT_EQ(spot->Param1, 5);
    EXPECT_EQ(spot->Param2, 61);
    EXPECT_EQ(spot->Param3, 5 + 0x8000 + 0x2000);
    EXPECT_EQ(spot->BorderStyle, 2);
    EXPECT_EQ(spot->BorderWidth, 2);
    EXPECT_EQ(spot->BorderColor, 0x0000FFu);
    EXPECT_EQ(spot->FillColor, 0x00FF00u);
    ASSERT_NE(spot->GroupEntries, nullptr);
    TGroupEntry* entry = spot->GroupEntries;
    EXPECT_EQ(entry->Id, 5);
    EXPECT_EQ(entry->Name, "p1.mvq");
    EXPECT_EQ(entry->Expiry.Flags, efDateRange);
    EXPECT_EQ(entry->Expiry.FromDate, 45000.0);
    EXPECT_EQ(entry->Expiry.ToDate, 45010.0) << "the last valid day is still valid";
    ASSERT_NE(entry->Next, nullptr);
    EXPECT_EQ(entry->Next->Name, "p2.mvq");
    EXPECT_EQ(entry->Next->Expiry.Flags, 0);
    EXPECT_EQ(entry->Next->Next, nullptr) << "a zero-sized entry ends the group";
    ASSERT_NE(spot->FirstPhrase, nullptr);
    EXPECT_EQ(spot->FirstPhrase->Text, "Go");
    EXPECT_EQ(spot->FirstPhrase->Flags & pfAlignMask, pfAlignMask);
    EXPECT_EQ(spot->FirstPhrase->Font.GetName(), "Verdana");
    EXPECT_EQ(spot->FirstPhrase->Font.Style, fsBold);

    TTextLine* second = LineAt(*page, 2);
    EXPECT_EQ(second->Param1, 0) << "action word 0 leaves the action";
    EXPECT_EQ(second->Text, "dest.mvq") << "an oversized fixed part is cut and the texts still found";

    TTextLine* picture = LineAt(*page, 3);
    EXPECT_EQ(picture->Flags, lfBox | lfPicture | lfFilled);
    EXPECT_EQ(picture->Text, "pic.gif");
    EXPECT_EQ(picture->Param1, 1);
    EXPECT_EQ(picture->Rect, (TRect{1, 2, 301, 202}));
    EXPECT_EQ(picture->TextRect, (TRect{5, 6, 7, 8}));
    EXPECT_EQ(picture->BorderStyle, 4);
    EXPECT_EQ(picture->FillColor, clBlack);
    EXPECT_EQ(PhraseTexts(*LineAt(*page, 4)), (std::vector<std::string>{"last"}));
}

TEST_F(OldPageTest, PreviewsStopTheReadWhenWanted)
{
    const std::string bytes = Version6672(true).Str();
    TMemoryStream stream;
    LoadBytes(stream, bytes);
    // The version is passed as an argument, so reading starts behind the version word.
    stream.SetPosition(2);
    TTextPage page;
    std::unique_ptr<TBitmap> preview = page.LoadOldFormat(stream, 6672, ".pge", true);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->Width(), 96);
    EXPECT_EQ(preview->Height(), 96);
    EXPECT_EQ(preview->Canvas().Pixel(10, 10), 0x0000FFu);
    EXPECT_EQ(page.LineCount(), 3) << "the picture box is skipped and nothing after the preview is read";
    EXPECT_TRUE(page.Loaded);

    LoadBytes(stream, Version6672(false).Str());
    stream.SetPosition(2);
    EXPECT_EQ(page.LoadOldFormat(stream, 6672, ".pge", true), nullptr);
    // The same page object is loaded again. Four lines, and not seven, show that the earlier three
    // were dropped; the picture box is still left out although no preview was found.
    EXPECT_EQ(page.LineCount(), 4);

    // A preview coded with the rectangle codec always decodes to a thumbnail, even from
    // damaged codes; an unknown format gives none.
    for (uint16_t format : {4, 9}) {
        Bytes file;
        // This stream begins at the header with no version word, so no position has to be set.
        file.Add(Header544(0)).U16(130).U16(4 + 50).U16(format).Text(std::string(50, '\x5A'));
        LoadBytes(stream, file.Str());
        std::unique_ptr<TBitmap> coded = page.LoadOldFormat(stream, 544, ".pge", true);
        if (format == 4) {
            ASSERT_NE(coded, nullptr);
            EXPECT_EQ(coded->Width(), 96);
        } else {
            EXPECT_EQ(coded, nullptr);
        }
    }
}

TEST_F(OldPageTest, TruncatedOldFilesKeepWhatWasThere)
{
    const std::string full = Version6672(true).Str();
    // Cutting starts behind the version word. The headers and records lie well below 2000 bytes
    // and are cut at each byte; from there on the cuts fall mainly in the preview pixels, where
    // steps of 97 keep the test short.
    for (size_t cut = 2; cut < full.size(); cut += (cut < 2000 ? 1 : 97)) {
        std::unique_ptr<TTextPage> page = PageFromBytes(full.substr(0, cut));
        ASSERT_NE(page, nullptr) << cut;
        EXPECT_TRUE(page->Loaded) << cut;
    }
    EXPECT_TRUE(Reported().empty());
    Bytes file544;
    file544.U16(544).Add(Header544(0));
    const std::string bytes = file544.Str();
    for (size_t cut = 2; cut <= bytes.size(); ++cut)
        EXPECT_NE(PageFromBytes(bytes.substr(0, cut)), nullptr);
}

TEST_F(OldPageTest, OldRecordHelpers)
{
    OldRecord stored = Phrase(0, 0x100 | 0x4 | 0x30, 600);
    // In a text record the bytes 50 and 52 switch on italic and strikeout. In a box record byte 50
    // picks the effect instead, as the values 129 and 131 do above.
    stored.Put<int8_t>(32, 0).Put<int8_t>(33, 4).Put<uint8_t>(50, 1).Put<uint8_t>(52, 1);
    TOldPhraseRecord record;
    const std::string data = stored.Data();
    std::memcpy(record.Bytes + 2, data.data(), data.size());
    TPageFontRecord font;
    EXPECT_EQ(OldFontToFontRecord(font, record), 0x0000FFu);
    EXPECT_EQ(font.Style, fsBold | fsItalic | fsStrikeOut);
    // Both variables are read as well as written. The offset (0, 4) replaces the 6 by 5, and the
    // later call with no offset must leave that 5 in place.
    int32_t depth = 0, direction = 6;
    OldShadowToDirection(record, depth, direction);
    EXPECT_EQ(depth, 4);
    EXPECT_EQ(direction, 5);
    record.Bytes[33] = 0;
    OldShadowToDirection(record, depth, direction);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(direction, 5) << "no offset keeps the direction";
    TTextPhrase phrase;
    OldPhraseToPhrase(phrase, record);
    EXPECT_EQ(phrase.Flags & (pfShadow | pfDroppedShadow | pfAlignMask), pfShadow | pfDroppedShadow | pfAlignMask);

    TMemoryStream stream;
    LoadBytes(stream, "0123456789");
    uint8_t buffer[4] = {};
    // The record claims 6 bytes but the buffer holds 4: four are copied and the stream still moves
    // on by 6. The second call asks for 20 with 4 left, and gets 4 without an error.
    EXPECT_EQ(ReadOldRecord(stream, buffer, 6, 4), 4);
    EXPECT_EQ(stream.Position(), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
    EXPECT_EQ(ReadOldRecord(stream, buffer, 20, 4), 4);
    EXPECT_EQ(stream.Position(), 10);
}

} // namespace
} // namespace kym
