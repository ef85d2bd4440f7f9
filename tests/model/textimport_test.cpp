// Text import into page series: the series and its links read back through the page model,
// joined lines, tabs, page breaks, Windows-1252 text, the automatic refresh, and names that
// would lead out of the data root.
#include <gtest/gtest.h>

#include <filesystem>

#include "model/uAsciiImport.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "tests/common/qt_app.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym {
namespace {

using dbtest::WriteBytes;

class TextImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        SetDataRoot(Dir.Path());
        std::filesystem::create_directories(Dir + "Pages");
        Template = PageClass();
        Template->Width = 640;
        Template->Height = 480;
        Settings.SourceFile = ".\\news.txt";
        Settings.NamePattern = ".\\Pages\\News";
        Settings.Area = TRect{20, 10, 620, 470};
    }
    void TearDown() override { SetDataRoot(""); }

    int32_t Import(const std::string& text)
    {
        WriteBytes(Dir + "news.txt", text);
        return ImportAsciiToPages(Settings, Template.get(), true);
    }
    std::unique_ptr<TTextPage> Page(int n) { return LoadPageFile(Dir + "Pages/News" + std::to_string(n) + ".mvq"); }

    // The imported text lines of a page: (left, top, text), boxes left out.
    struct Placed {
        int32_t Left, Top;
        AnsiString Text;
        bool operator==(const Placed&) const = default;
        friend void PrintTo(const Placed& p, std::ostream* os) { *os << "{" << p.Left << "," << p.Top << ",\"" << p.Text << "\"}"; }
    };
    static std::vector<Placed> Lines(const TTextPage& page)
    {
        std::vector<Placed> lines;
        for (TTextLine* line = page.FirstLine; line; line = line->Next)
            if ((line->Flags & lfImported) && line->FirstPhrase)
                lines.push_back({line->Rect.Left, line->Rect.Top, line->FirstPhrase->Text});
        return lines;
    }
    // The line height and text widths of the default phrase, as the import measures them.
    int32_t LineHeight()
    {
        TBitmap scratch;
        scratch.SetSize(16, 16);
        Template->DefaultPhrase->SelectFont(scratch.Canvas(), false, false);
        return scratch.Canvas().TextHeight("Mj");
    }
    int32_t Width(const AnsiString& text)
    {
        TBitmap scratch;
        scratch.SetSize(16, 16);
        Template->DefaultPhrase->SelectFont(scratch.Canvas(), false, false);
        return scratch.Canvas().TextWidth(text);
    }

    dbtest::ScratchDir Dir;
    std::unique_ptr<TTextPage> Template;
    TAsciiImport Settings;
};

TEST_F(TextImport, SeriesOfLinkedPagesReplacesALongerOne)
{
    WriteBytes(Dir + "Pages/News4.mvq", "old");
    WriteBytes(Dir + "Pages/News5.mvq", "old");
    WriteBytes(Dir + "Pages/News7.mvq", "not of the series: after a gap");
    WriteBytes(Dir + "Pages/Newsletter1.mvq", "another pattern");
    Settings.Flags = aiJoinLines | aiAutoRefresh;
    Template->NextPage = ".\\Pages\\After.mvq";
    EXPECT_EQ(Import("One~~Two~~Three"), 3);
    for (int n = 1; n <= 3; ++n) {
        std::unique_ptr<TTextPage> page = Page(n);
        ASSERT_TRUE(page) << n;
        ASSERT_TRUE(page->AsciiImport);
        EXPECT_EQ(page->AsciiImport->Flags, aiJoinLines | aiAutoRefresh | aiSeriesPage);
        EXPECT_EQ(page->AsciiImport->PageNo, n);
        EXPECT_EQ(page->AsciiImport->SourceFile, ".\\news.txt");
        EXPECT_EQ(page->NextPage, n < 3 ? ".\\Pages\\News" + std::to_string(n + 1) + ".mvq" : ".\\Pages\\After.mvq")
            << "each page links to the next; the last keeps the template's link";
        const std::vector<Placed> lines = Lines(*page);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Text, n == 1 ? "One" : (n == 2 ? "Two" : "Three"));
        EXPECT_EQ(lines[0].Left, 20);
        EXPECT_EQ(lines[0].Top, 10);
    }
    EXPECT_FALSE(FileExists(Dir + "Pages/News4.mvq"));
    EXPECT_FALSE(FileExists(Dir + "Pages/News5.mvq"));
    EXPECT_TRUE(FileExists(Dir + "Pages/News7.mvq"));
    EXPECT_TRUE(FileExists(Dir + "Pages/Newsletter1.mvq"));
    EXPECT_EQ(Settings.Flags, aiJoinLines | aiAutoRefresh) << "the settings keep their own flags";
    EXPECT_EQ(Settings.PageNo, 0);
    for (const auto& entry : std::filesystem::directory_iterator(Dir + "Pages"))
        EXPECT_NE(entry.path().extension(), ".tmp") << "no temporary page is left behind";

    // A folder in the way of page 2: page 1 is still written whole, no temporary file stays.
    std::filesystem::remove(Dir + "Pages/News2.mvq");
    std::filesystem::create_directories(Dir + "Pages/News2.mvq");
    EXPECT_EQ(Import("One~~Two"), 2);
    EXPECT_EQ(Lines(*Page(1))[0].Text, "One");
    EXPECT_TRUE(std::filesystem::is_directory(Dir + "Pages/News2.mvq"));
    for (const auto& entry : std::filesystem::directory_iterator(Dir + "Pages"))
        EXPECT_NE(entry.path().extension(), ".tmp");
    std::filesystem::remove(Dir + "Pages/News2.mvq");

    EXPECT_EQ(Import(""), 0) << "an empty text writes no page";
    for (int n = 1; n <= 3; ++n)
        EXPECT_FALSE(FileExists(Dir + "Pages/News" + std::to_string(n) + ".mvq")) << n;
}

TEST_F(TextImport, JoinedLinesAndParagraphs)
{
    const int32_t h = LineHeight();
    Settings.Flags = aiJoinLines;
    ASSERT_EQ(Import("two words\r\nthird\r\n\r\nnext\r\n indented\r\n\tafter tab\r\nx~y~\r\nz"), 1);
    const std::vector<Placed> lines = Lines(*Page(1));
    const std::vector<Placed> expected = {
        {20, 10, "two words third "},
        {20, 10 + 2 * h, "next "},   // an empty line stays between paragraphs
        {20, 10 + 3 * h, " indented "},
        {20 + 72, 10 + 4 * h, "after tab x"},
        {20, 10 + 5 * h, "y"},
        {20, 10 + 6 * h, "z"},
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(TextImport, WithoutJoiningReturnsAndLineFeedsMoveThePen)
{
    const int32_t h = LineHeight();
    ASSERT_EQ(Import("ab\rc\n\nd\r\ne~f~~g"), 2);
    const std::vector<Placed> lines = Lines(*Page(1));
    const int32_t afterC = 20 + Width("c");
    const std::vector<Placed> expected = {
        {20, 10, "ab"},
        {20, 10, "c"},
        {afterC, 10 + 2 * h, "d"},
        {20, 10 + 3 * h, "e~f"},
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(Lines(*Page(2)), (std::vector<Placed>{{20, 10, "g"}}));
}

TEST_F(TextImport, TabStopsEvery72PixelsFromTheLeftEdge)
{
    Settings.Area = TRect{20, 10, 1000000, 470};
    ASSERT_EQ(Import("i\tA\tB\r\n\t\tC\r\n" + std::string(200000, '\t') + "Z"), 1);
    const std::vector<Placed> lines = Lines(*Page(1));
    ASSERT_EQ(lines.size(), 5u);
    ASSERT_LT(Width("i"), 72);
    EXPECT_EQ(lines[1].Left, 20 + 72) << "a tab after a narrow text goes to the first stop";
    EXPECT_EQ(lines[2].Left, 20 + 144) << "a tab at a stop goes to the next";
    EXPECT_EQ(lines[3].Left, 20 + 144);
    EXPECT_LE(lines[4].Left, kMaxImportPen) << "long runs of tabs cannot overflow the pen";
    EXPECT_GT(lines[4].Left, 0);
}

TEST_F(TextImport, WrappingAtBlanksAndInsideLongWords)
{
    // Room for "word word wo": the cut goes back to the last blank.
    Settings.Area = TRect{0, 0, Width("word word wo"), 470};
    const int32_t h = LineHeight();
    ASSERT_EQ(Import("word word word " + std::string(40, 'W')), 1);
    const std::vector<Placed> lines = Lines(*Page(1));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].Text, "word word ");
    EXPECT_EQ(lines[1].Text, "word ");
    EXPECT_EQ(lines[1].Top, h);
    size_t ws = 0;
    for (size_t i = 2; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].Text.find_first_not_of('W'), AnsiString::npos);
        EXPECT_LE(Width(lines[i].Text), Settings.Area.Right) << "cut inside the word";
        ws += lines[i].Text.size();
    }
    EXPECT_EQ(ws, 40u);
}

TEST_F(TextImport, PagesBreakWhenTheAreaIsFullAndGridSnapsLineHeight)
{
    Template->GridY = 0;   // counts as 1
    const int32_t h = LineHeight();
    Settings.Area = TRect{0, 0, 600, 3 * h};
    ASSERT_EQ(Import("1\n2\n3\n4\n5\n6\n7"), 3);
    EXPECT_EQ(Lines(*Page(1)).size(), 3u);
    EXPECT_EQ(Lines(*Page(3)), (std::vector<Placed>{{0, 0, "7"}}));

    Template->GridY = 50;
    Settings.Area = TRect{0, 0, 600, 400};
    ASSERT_EQ(Import("a\nb"), 1);
    const std::vector<Placed> lines = Lines(*Page(1));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].Top, (h + 49) / 50 * 50) << "the line height rounds up to the grid";
}

TEST_F(TextImport, WindowsTextIsMeasuredAndDrawn)
{
    Settings.Flags = aiFillBox;
    Template->DefaultPhrase->BkColor = 0x0000FF;
    Template->DefaultPhrase->Flags |= pfBackground;
    Template->DefaultPhrase->Color = 0xFFFFFF;
    ASSERT_EQ(Import("Caf\xE9 \x80"), 1);
    std::unique_ptr<TTextPage> page = Page(1);
    TTextLine* box = page->FirstLine;
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->Flags & lfBox);
    EXPECT_TRUE(box->Flags & lfFilled);
    EXPECT_EQ(box->FillColor, 0x0000FFu);
    EXPECT_EQ(box->Rect, Settings.Area);
    TTextLine* text = box->Next;
    ASSERT_TRUE(text);
    EXPECT_EQ(text->FirstPhrase->Text, "Caf\xE9 \x80");
    EXPECT_EQ(text->FirstPhrase->BkColor, clNone) << "the box carries the background";
    EXPECT_EQ(text->Rect.Right - text->Rect.Left, Width("Caf\xE9 \x80"));
    EXPECT_GT(Width("Caf\xE9 \x80"), Width("Caf"));

    std::unique_ptr<TPageBitmap> image = BuildPageBitmap(page.get(), false, nullptr, 0);
    ASSERT_TRUE(image);
    // The euro sign's place holds white text pixels on the red box.
    const int32_t euroLeft = text->Rect.Left + Width("Caf\xE9 ");
    int white = 0;
    for (int32_t y = text->Rect.Top; y < text->Rect.Bottom; ++y)
        for (int32_t x = euroLeft; x < text->Rect.Right; ++x)
            white += image->Canvas().Pixel(x, y) == 0xFFFFFF;
    EXPECT_GT(white, 5);
}

TEST_F(TextImport, AutomaticRefreshFollowsTheSourceText)
{
    Settings.Flags = aiAutoRefresh;
    ASSERT_EQ(Import("first"), 1);
    const AnsiString page1 = Dir + "Pages/News1.mvq";
    auto shown = [&]() { return LoadPageFile(page1); };

    std::unique_ptr<TTextPage> page = shown();
    ASSERT_TRUE(page->AsciiImport);
    // The first showing after an import made outside the display takes the source's age.
    const bool first = page->AsciiImport->RefreshPages(page1);
    page = shown();
    EXPECT_FALSE(page->AsciiImport->RefreshPages(page1)) << "no change, no import";
    page = shown();
    EXPECT_FALSE(page->AsciiImport->RefreshPages(page1)) << "writing the pages does not count as a change";
    (void)first;

    WriteBytes(Dir + "news.txt", "second~~third");
    SetFileDateTime(Dir + "news.txt", FileDateTime(Dir + "news.txt") + 10.0 / 86400);
    EXPECT_TRUE(page->AsciiImport->RefreshPages(page1));
    EXPECT_EQ(Lines(*shown())[0].Text, "second");
    EXPECT_EQ(Lines(*Page(2))[0].Text, "third");
    EXPECT_EQ(shown()->NextPage, ".\\Pages\\News2.mvq");
    EXPECT_EQ(Page(2)->AsciiImport->PageNo, 2);
    EXPECT_FALSE(Page(2)->AsciiImport->RefreshPages(Dir + "Pages/News2.mvq")) << "only the first page refreshes";
    EXPECT_FALSE(shown()->AsciiImport->RefreshPages(page1));
}

TEST_F(TextImport, HostileNamesAreRefused)
{
    std::filesystem::create_directories(Dir + "outside");
    std::filesystem::create_directories(Dir + "root/Pages");
    WriteBytes(Dir + "outside/secret.txt", "secret");
    WriteBytes(Dir + "root/news.txt", "text");
    std::filesystem::create_symlink(Dir + "outside", Dir + "root/link");
    SetDataRoot(Dir + "root/");
    const std::pair<const char*, const char*> cases[] = {
        {"..\\outside\\secret.txt", ".\\Pages\\News"},
        {"link\\secret.txt", ".\\Pages\\News"},
        {"/etc/hostname", ".\\Pages\\News"},
        {".\\news.txt", "..\\outside\\News"},
        {".\\news.txt", "link\\News"},
        {".\\news.txt", "\\\\server\\share\\News"},
        {".\\news.txt", ""},
    };
    for (const auto& [source, pattern] : cases) {
        Settings.SourceFile = source;
        Settings.NamePattern = pattern;
        EXPECT_EQ(ImportAsciiToPages(Settings, Template.get(), true), 0) << source << " | " << pattern;
    }
    EXPECT_FALSE(FileExists(Dir + "outside/News1.mvq"));
    EXPECT_FALSE(FileExists(Dir + "root/Pages/News1.mvq"));
    Settings.SourceFile = ".\\news.txt";
    Settings.NamePattern = ".\\Pages\\News";
    EXPECT_EQ(ImportAsciiToPages(Settings, Template.get(), true), 1);
    EXPECT_TRUE(FileExists(Dir + "root/Pages/News1.mvq"));
}

} // namespace
} // namespace kym
