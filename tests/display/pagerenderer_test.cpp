// The page renderer: documents split into pages (golden text), news conversion with its
// options, wire text, entities, linked stories kept inside the data root, and drawing that
// stops at a word and always moves on.
#include "tests/display/display_helpers.h"
#include "display/uPageRenderer.h"
#include "model/uBasicTextPage.h"
#include "platform/gfx/textlayout.h"
#include "platform/rtl/strings.h"

namespace kym {
namespace {

using displaytest::DisplayTest;

// These text tests build each renderer with a null canvas, so page splitting and conversion are
// checked without a drawing surface. The helpers are static because they need nothing from the
// fixture instance.
class PageRendererTest : public DisplayTest {
protected:
    // Every page of the document as "text|flags", pages joined by " / ".
    static AnsiString Pages(TPageRenderer& renderer)
    {
        // The guard is raised only after a page has been returned, so at most 99 pages are joined
        // and a renderer that never runs out fails the comparison instead of hanging. A document
        // without pages gives an empty string.
        AnsiString out, page;
        int32_t flags = 0;
        int guard = 0;
        while (renderer.GetNextPage(page, flags) && ++guard < 100) {
            // Testing the text instead of a counter is enough: each page adds at least its "|" and
            // flags, so the separator appears even after a page with empty text.
            if (!out.empty())
                out += " / ";
            out += page + "|" + IntToStr(flags);
        }
        return out;
    }

    static AnsiString Convert(const AnsiString& text, int32_t type, const AnsiString& options = AnsiString())
    {
        TPageRenderer renderer(nullptr);
        renderer.SetOptions(options);
        renderer.SetText(text, type);
        return Pages(renderer);
    }
};

// The stories have three paragraphs and one, so a limit per story gives a different result from a
// limit on the whole feed. The escaped b tag must come out as literal text, and the dropped &nbsp;
// leaves one space before the x.
const char* const kNews = R"(<?xml version="1.0"?>
<NewsML><NewsComponent>
 <ContentItem><CPIndexStoryHead>First head</CPIndexStoryHead>
  <CPStory><CPStoryPara>One a</CPStoryPara><CPStoryPara>One &lt;b&gt; &nbsp;x</CPStoryPara>
  <CPStoryPara>One c</CPStoryPara></CPStory></ContentItem>
 <ContentItem><CPIndexStoryHead>Second head</CPIndexStoryHead>
  <CPStory><CPStoryPara>Two a</CPStoryPara></CPStory></ContentItem>
</NewsComponent></NewsML>)";

TEST_F(PageRendererTest, DocumentsSplitIntoPagesAsGoldenText)
{
    // In the first row the literal is split after \x10 because B is a hex digit and would
    // otherwise become part of the escape. CUTOFF=2 counts paragraphs in each story: the first
    // loses "One c" while the second keeps "Two a". CUTOFF=0 leaves no page at all, not an empty
    // one. Form feeds at the start or end add no blank pages.
    const struct {
        const char* Name;
        AnsiString Text;
        int32_t Type;
        const char* Options;
        const char* Pages;
    } cases[] = {
        {"form feed and story end", AnsiString("A\f\x10" "B"), dtPlain, "", "A|1 / B|0"},
        {"leading form feed", AnsiString("\fA\fB\f"), dtPlain, "", "A|0 / B|0"},
        {"wire text", "LOCAL NEWS\r\nThe council met ...\r\non Monday.\r\n", dtWire, "",
         "LOCAL NEWS|0 / The council met on Monday.|1"},
        {"wire text found by itself", "SPORT TODAY\nThe team won ...\nagain.", dtAutomatic, "",
         "SPORT TODAY|0 / The team won again.|1"},
        {"headlines", kNews, dtAutomatic, "MODE=0", "First head\r\nSecond head|0"},
        {"stories", kNews, dtNews, "MODE=1", "One a\r\nOne <b> x\r\nOne c\r\nTwo a|0"},
        {"cut off at two", kNews, dtNews, "MODE=1 FLAGS=2 CUTOFF=2", "One a\r\nOne <b> x\r\nTwo a|0"},
        {"cut off at none", kNews, dtNews, "MODE=1 FLAGS=2 CUTOFF=0", ""},
        {"own pages with heads", kNews, dtNews, "MODE=1 FLAGS=12 PARASPACE=1",
         "First head\r\n\r\nOne a\r\n\r\nOne <b> x\r\n\r\nOne c\r\n|1 / Second head\r\n\r\nTwo a|0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert(c.Text, c.Type, c.Options), c.Pages) << c.Name;
}

TEST_F(PageRendererTest, EntitiesKeepABareAmpersandAndTheRestOfTheStory)
{
    // Both spellings of the non-breaking space vanish instead of turning into a space. A short
    // unknown name closed by a semicolon is dropped, while an ampersand without one, or with a
    // very long name, stays as plain text.
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"&lt;a b&gt; &amp; &quot;q&quot;", "<a b> & \"q\""},
        {"x&nbsp;y&#160;z", "xyz"},
        {"Fish & chips, salt & vinegar", "Fish & chips, salt & vinegar"},
        {"AT&T;", "AT"}, // "&T;" has the form of an entity
        {"tail &", "tail &"},
        {"&averyveryverylongname; stays", "&averyveryverylongname; stays"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeStoryEntities(c.In), c.Out) << c.In;
}

TEST_F(PageRendererTest, LinkedStoriesComeOnlyFromInsideTheDataRoot)
{
    ForceDirectories(Root + "news");
    ASSERT_TRUE(WriteFileAtomic(Root + "news/linked.xml", "<x><CPStory><CPStoryPara>Linked</CPStoryPara></CPStory></x>"));
    // This file really exists and holds a valid story, so getting "Own" shows that the link was
    // refused, not merely that nothing was found there.
    const AnsiString outside = TempFolder() + "kym-outside-story.xml";
    ASSERT_TRUE(WriteFileAtomic(outside, "<x><CPStory><CPStoryPara>Secret</CPStoryPara></CPStory></x>"));
    // The item carries both a link and a paragraph of its own, so the resulting page tells which
    // of the two was used.
    auto doc = [](const AnsiString& link) {
        return "<?xml?><NewsComponent><ContentItem><CPLink SourceFilePath=\"" + link +
               "\"/><CPStory><CPStoryPara>Own</CPStoryPara></CPStory></ContentItem></NewsComponent>";
    };
    const struct {
        AnsiString Link;
        const char* Pages;
    } cases[] = {
        {"linked.xml", "Linked|0"},
        {"..\\..\\..\\..\\..\\.." + outside, "Own|0"},
        {outside, "Own|0"},
        {"missing.xml", "Own|0"},
    };
    for (const auto& c : cases) {
        TPageRenderer renderer(nullptr);
        // Only the folder of this name matters: feed.xml is never written here, yet "linked.xml"
        // has to be found beside it in news.
        renderer.SetFileName(Root + "news/feed.xml");
        renderer.SetOptions("MODE=2");
        renderer.SetText(doc(c.Link), dtNews);
        EXPECT_EQ(Pages(renderer), c.Pages) << c.Link;
    }
    // The file lies outside the data root, so the test removes it itself. The EXPECT checks above
    // don't return early, so a failed row still reaches this line.
    DeleteFile(outside);
}

class PageRendererDrawTest : public PageRendererTest {
protected:
    void SetUp() override
    {
        PageRendererTest::SetUp();
        Canvas.Font().SetName("Arial");
        // By the GDI convention a negative height sets the character height, not the line height,
        // which is why LineHeight measures the font instead of assuming 20.
        Canvas.Font().SetHeight(-20);
        Canvas.Font().SetColor(clWhite);
        Canvas.Brush().SetColor(clBlack);
        // The black ground gives untouched pixels a known value, which the end marker test relies
        // on when it expects 0.
        Canvas.FillRect(TRect{0, 0, 400, 300});
    }
    int32_t LineHeight()
    {
        TTextMetric metric;
        GetTextMetrics(Canvas, metric);
        return metric.tmHeight;
    }
    // Must stay declared before Canvas, which binds to it, since members are initialised in
    // declaration order.
    TBitmap Bitmap{400, 300, pf32bit};
    TCanvas& Canvas = Bitmap.Canvas();
};

TEST_F(PageRendererDrawTest, ABlockStopsAtTheLastWholeWordAndTheNextRenderGoesOn)
{
    TPageRenderer renderer(&Canvas);
    AnsiString text;
    for (int i = 0; i < 60; ++i)
        text += "word" + IntToStr(i) + " ";
    renderer.SetText(text, dtPlain);
    // Room for two lines only, so the 60 words cannot fit and the first render has to stop part
    // way.
    const TRect rect{0, 0, 200, 2 * LineHeight()};
    renderer.Render(rect);
    EXPECT_FALSE(renderer.FDone);
    const int32_t first = renderer.Position();
    ASSERT_GT(first, 0);
    EXPECT_EQ(text[size_t(first) - 1], ' ') << "cut after a whole word";
    EXPECT_EQ(text.substr(size_t(first), 4), "word");
    TRect measured = rect;
    // DT_CALCRECT only measures: it draws nothing and changes the rectangle's bottom to fit the
    // consumed text wrapped at the same width.
    DrawText(Canvas, text.substr(0, size_t(first)), measured, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    EXPECT_LE(measured.Bottom, rect.Bottom);
    int guard = 0;
    // If a render stopped advancing, the loop would end with guard at 100 and the check below
    // would fail.
    while (!renderer.FDone && ++guard < 100)
        renderer.Render(rect);
    EXPECT_TRUE(renderer.FDone);
    EXPECT_LT(guard, 100);
}

TEST_F(PageRendererDrawTest, ARectangleTooSmallForALineStillMovesOn)
{
    TPageRenderer renderer(&Canvas);
    renderer.SetText("alpha beta gamma", dtPlain);
    const TRect tiny{0, 0, 200, 3};
    renderer.Render(tiny);
    // "alpha" has five letters, so one whole word is consumed although no line fits in three
    // pixels. Three renders then use up the three words.
    EXPECT_EQ(renderer.Position(), 5);
    renderer.Render(tiny);
    renderer.Render(tiny);
    EXPECT_TRUE(renderer.FDone);
}

TEST_F(PageRendererDrawTest, TheEndMarkerSitsAtTheBottomRightOfAStoryEnd)
{
    // Declared before the renderer, which gets only the raw pointer, so the bitmap outlives it.
    auto marker = std::make_unique<TBitmap>(10, 10, pf32bit);
    marker->Image().Fill(0xFFFF0000u);
    TPageRenderer renderer(&Canvas);
    renderer.SetEndMarker(marker.get());
    renderer.SetText(AnsiString("Short\f\x10" "Next"), dtPlain);
    renderer.Render(TRect{0, 0, 300, 200});
    // A 10 by 10 marker in the corner of a 300 by 200 rectangle covers x 290 to 299 and y 190 to
    // 199. This point is inside it, and the next one lies five pixels to its left.
    EXPECT_EQ(displaytest::Rgb(Bitmap, 295, 195), 0xFF0000u);
    EXPECT_EQ(displaytest::Rgb(Bitmap, 285, 195), 0u);
    EXPECT_FALSE(renderer.FDone);
}

TEST_F(PageRendererDrawTest, HtmlIsDrawnWithItsColoursAndDeepNestingIsBounded)
{
    TPageRenderer renderer(&Canvas);
    renderer.SetText("<HTML><BODY BGCOLOR=\"#00FF00\" TEXT=\"#FF0000\">Hi</BODY></HTML>", dtHTML);
    EXPECT_EQ(renderer.FMode, dtHTML);
    renderer.Render(TRect{0, 0, 400, 300});
    // The far corner is well away from the text, so its colour shows that the background fills the
    // whole rectangle.
    EXPECT_EQ(displaytest::Rgb(Bitmap, 399, 299), 0x00FF00u);
    // Glyph shapes depend on the font, so the test looks for any pure red pixel near the top left
    // instead of a fixed one.
    bool red = false;
    for (int y = 0; y < 30 && !red; ++y)
        for (int x = 0; x < 40 && !red; ++x)
            red = displaytest::Rgb(Bitmap, x, y) == 0xFF0000u;
    EXPECT_TRUE(red);

    AnsiString deep = "<HTML>";
    for (int i = 0; i < 20000; ++i)
        deep += "<DIV>";
    deep += "deep";
    renderer.SetText(deep, dtHTML);
    renderer.Render(TRect{0, 0, 400, 300}); // no stack overflow
    EXPECT_TRUE(renderer.FDone);
}

TEST_F(PageRendererDrawTest, AMissingPictureEndsTheHtmlAndPathsStayInTheRoot)
{
    MakePictureFile("pic.bmp", 8, 8, 0x0000FF);
    TPageRenderer renderer(&Canvas);
    renderer.SetFileName(Root + "doc.html");
    renderer.SetText("<HTML><BODY><IMG SRC=\"pic.bmp\"><IMG SRC=\"../../etc/x.bmp\"><IMG SRC=\"pic.bmp\"></BODY></HTML>",
                     dtHTML);
    renderer.Render(TRect{0, 0, 400, 300});
    EXPECT_EQ(displaytest::Rgb(Bitmap, 1, 1), 0x0000FFu);
    // The third picture is valid and 8 pixels wide, so it would cover x 8 to 15 beside the first
    // if layout had gone on past the refused one.
    EXPECT_NE(displaytest::Rgb(Bitmap, 9, 1), 0x0000FFu) << "nothing after the refused picture";
}

} // namespace
} // namespace kym
