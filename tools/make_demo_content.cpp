// Writes a small set of demo content into a data root through the page and schedule model:
// three pages (a welcome page with shadowed and outlined text and a framed box, a picture
// page, a page of patterned two-tone boxes), the picture the second page shows, and the master
// schedule ".\Schedule.scd" that plays them in a loop with wipes of the first family between
// them.
//
//   make_demo_content <data root> [--size <width>x<height>]
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <QApplication>

#include "foundation/dutils_paths.h"
#include "foundation/uDisplayArea.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uPagePreview.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

using namespace kym;

namespace {

// The default size is also the size of the design: X and Y divide by these two constants, so
// another default would move and rescale everything on the pages, not just change the size they
// get without --size.
constexpr int32_t kDefaultWidth = 1920;
constexpr int32_t kDefaultHeight = 1080;
// Seconds each page stays once its wipe has ended.
constexpr int32_t kPageSeconds = 8;
// The configured wipe speed: the wipe runs at 17 minus this, 250 ms per unit.
constexpr int32_t kWipeSetting = 11;

// Red goes in the low byte and blue in the third: Rgb(16, 32, 64) is 0x402010. The parts aren't
// masked, so each must be 0 to 255 or it spills into its neighbour.
constexpr TColor Rgb(int r, int g, int b)
{
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}

struct TPageSize {
    int32_t Width = kDefaultWidth;
    int32_t Height = kDefaultHeight;
    // A coordinate of the 1920 x 1080 design, scaled to the page.
    int32_t X(int32_t x) const { return int32_t(int64_t(x) * Width / kDefaultWidth); }
    // Scales heights as well as positions: fonts, borders and shadow depths go through it too, so
    // they follow the page's height and not its width. The division drops the fraction: Y(90) on a
    // page 720 high is 60, and Y(6) at 240, the least ParseSize takes, is still 1.
    int32_t Y(int32_t y) const { return int32_t(int64_t(y) * Height / kDefaultHeight); }
    // Scales the four edges, not a width and a height, so boxes that share an edge in the design
    // still share it after rounding.
    TRect R(int32_t l, int32_t t, int32_t r, int32_t b) const { return TRect{X(l), Y(t), X(r), Y(b)}; }
};

// Starts each page with one filled box over its whole area, which is its background. The caller
// owns the page; the line pointers got from it are only used to fill in fields and are not freed
// here.
std::unique_ptr<TTextPage> NewPage(const TPageSize& size, TColor background)
{
    std::unique_ptr<TTextPage> page = PageClass();
    page->Width = size.Width;
    page->Height = size.Height;
    TTextLine* fill = page->AddLine();
    fill->BkMode = TRANSPARENT; // as the page editor makes its lines
    fill->Flags = lfBox | lfFilled;
    // The background alone is on layer 0; the lines the page functions add are on layer 1.
    fill->Layer = 0;
    fill->Rect = TRect{0, 0, size.Width, size.Height};
    fill->FillColor = background;
    return page;
}

// A line placed by its top-left corner; placement 0x600 centres it across the page.
TTextLine* TextLine(TTextPage& page, int32_t left, int32_t top, int32_t placement = 0)
{
    TTextLine* line = page.AddLine();
    line->BkMode = TRANSPARENT; // as the page editor makes its lines
    line->Flags = placement;
    line->Layer = 1;
    // The corner is given twice, so the rectangle has no extent: without lfBox among its flags the
    // line has only a position.
    line->Rect = TRect{left, top, left, top};
    return line;
}

// Makes a plain phrase; callers add shadow or outline afterwards by assigning Flags, which
// replaces the 0 set here. The height is taken as it is, so a caller scales it first.
TTextPhrase* Phrase(TTextPage& page, TTextLine& line, const char* text, const char* face, int32_t height,
                    uint8_t style, TColor color)
{
    TTextPhrase* phrase = page.AddPhrase(line);
    phrase->Flags = 0;
    phrase->Text = text;
    phrase->Font.Set(face, height, style, 0);
    phrase->Color = color;
    return phrase;
}

void Footer(TTextPage& page, const TPageSize& size, const char* text)
{
    TTextLine* footer = TextLine(page, 0, size.Y(990), 0x600);
    Phrase(page, *footer, text, "Verdana", size.Y(30), 0, Rgb(200, 200, 210));
}

std::unique_ptr<TTextPage> WelcomePage(const TPageSize& size)
{
    std::unique_ptr<TTextPage> page = NewPage(size, Rgb(16, 32, 64));
    TTextLine* title = TextLine(*page, 0, size.Y(90), 0x600);
    TTextPhrase* big = Phrase(*page, *title, "Welcome", "Arial", size.Y(150), fsBold, Rgb(255, 255, 255));
    big->Flags = pfShadow | pfOutline;
    big->ShadowColor = Rgb(0, 0, 0);
    big->ShadowDir = 4;
    big->ShadowDepth = 8;
    big->OutlineColor = Rgb(40, 150, 230);

    TTextLine* subtitle = TextLine(*page, 0, size.Y(300), 0x600);
    Phrase(*page, *subtitle, "Information for the lobby, all day long", "Verdana", size.Y(56), fsItalic,
           Rgb(170, 220, 255));

    TTextLine* box = page->AddLine();

    box->BkMode = TRANSPARENT; // as the page editor makes its lines
    box->Flags = lfBox | lfBorder | lfFilled | lfBoxShadow;
    box->Layer = 1;
    // Centred in the design: 300 is left free on the left and 1920 - 1620 = 300 on the right.
    box->Rect = size.R(300, 460, 1620, 880);
    box->FillColor = Rgb(24, 60, 110);
    box->BorderStyle = 2;
    box->BorderWidth = size.Y(8);
    box->BorderColor = Rgb(110, 170, 220);
    box->ShadowDir = 4;
    box->ShadowDepth = size.Y(14);
    box->ShadowColor = Rgb(4, 8, 16);
    TTextPhrase* text = Phrase(*page, *box,
                               "Pages, pictures and patterns are shown one after the other on a schedule, "
                               "with a transition between each page and the next.",
                               "Arial", size.Y(52), 0, Rgb(240, 240, 240));
    // The placement bits go on the phrase here, as the line's own flags are taken up by the box.
    text->Flags = 0x600;
    Footer(*page, size, "Demo page 1 of 3");
    return page;
}

// A landscape: a sky, a sun and two rows of hills.
std::unique_ptr<TBitmap> LandscapePicture()
{
    constexpr int32_t w = 640, h = 400;
    auto bitmap = std::make_unique<TBitmap>(w, h, pf24bit);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            // The sky as a whole-number gradient, from (90, 150, 230) in the top row to (209, 219,
            // 211) in the last, so the casts to a byte below never wrap.
            int r = 90 + 120 * y / h, g = 150 + 70 * y / h, b = 230 - 20 * y / h;
            const int dx = x - 470, dy = y - 110;
            // Compares squares, which needs no root. The sun's disc spans rows 56 to 164, above
            // the highest hill top at 210, so no hill cuts into it.
            if (dx * dx + dy * dy < 55 * 55) {
                r = 255;
                g = 220;
                b = 90;
            }
            // The far ridge runs between rows 210 and 290, the near one between 280 and 340. They
            // can cross, so the near one is tested first and hides the far one there.
            const double far = 250 + 40 * std::sin(x / 70.0);
            const double near = 310 + 30 * std::sin(x / 45.0 + 1.5);
            if (y > near) {
                r = 40;
                // The green deepens down the slope: from 116 just under the highest crest, at row
                // 281, to 144 in row 399.
                g = 120 + (y - 300) / 4;
                b = 50;
            } else if (y > far) {
                r = 70;
                g = 140;
                b = 90;
            }
            // A 24-bit row holds blue first, then green, then red.
            row[3 * x + 0] = uint8_t(b);
            row[3 * x + 1] = uint8_t(g);
            row[3 * x + 2] = uint8_t(r);
        }
    }
    return bitmap;
}

// pictureEntry is the picture's path as it is stored in the page, relative to the data root, not
// the full name of the file.
std::unique_ptr<TTextPage> PicturePage(const TPageSize& size, const AnsiString& pictureEntry)
{
    std::unique_ptr<TTextPage> page = NewPage(size, Rgb(16, 64, 40));
    TTextLine* title = TextLine(*page, 0, size.Y(60), 0x600);
    TTextPhrase* caption = Phrase(*page, *title, "Pictures", "Verdana", size.Y(96), fsBold, Rgb(255, 250, 220));
    caption->Flags = pfDroppedShadow;
    caption->ShadowColor = Rgb(0, 30, 10);
    caption->ShadowDir = 4;
    caption->ShadowDepth = size.Y(6);

    TTextLine* note = TextLine(*page, 0, size.Y(870), 0x600);
    Phrase(*page, *note, "from the Graphics folder, fitted into their box", "Arial", size.Y(44), 0,
           Rgb(210, 240, 220));
    Footer(*page, size, "Demo page 2 of 3");
    TTextLine* picture = page->AddLine();
    picture->BkMode = TRANSPARENT; // as the page editor makes its lines
    picture->Flags = lfBox | lfPicture | lfBorder;
    picture->Layer = 1;
    // The box is 960 by 600 in the design, the same 16:10 shape as the 640 by 400 picture, which
    // fills it at 1.5 times its size.
    picture->Rect = size.R(480, 220, 1440, 820);
    picture->BorderStyle = 1;
    picture->BorderWidth = size.Y(6);
    picture->BorderColor = Rgb(255, 255, 255);
    // For a picture line, Text carries the path of the picture and not words to show.
    picture->Text = pictureEntry;

    return page;
}

// The rectangle comes already scaled, and the caption takes its height from it: a box 300 high
// gets letters of 75.
TTextLine* PatternBox(TTextPage& page, const TRect& rect, TColor color1, int32_t pattern1, TColor color2,
                      int32_t pattern2, const char* caption)
{
    TTextLine* box = page.AddLine();
    box->BkMode = TRANSPARENT; // as the page editor makes its lines
    box->Flags = lfBox | lfFilled | lfTwoTone | lfBorder;
    box->Layer = 1;
    box->Rect = rect;
    box->FillColor = color1;
    box->BkPattern = pattern1;
    box->BkColor2 = color2;
    box->BkPattern2 = pattern2;
    box->BorderStyle = 1;
    box->BorderWidth = 4;
    box->BorderColor = Rgb(255, 255, 255);
    TTextPhrase* text = Phrase(page, *box, caption, "Arial", rect.Height() / 4, fsBold, Rgb(255, 255, 255));
    text->Flags = pfOutline | 0x600;
    text->OutlineColor = Rgb(0, 0, 0);
    return box;
}

std::unique_ptr<TTextPage> PatternPage(const TPageSize& size)
{
    std::unique_ptr<TTextPage> page = NewPage(size, Rgb(72, 16, 24));
    TTextLine* title = TextLine(*page, 0, size.Y(60), 0x600);
    TTextPhrase* big = Phrase(*page, *title, "Patterns and fills", "Verdana", size.Y(96), fsBold, Rgb(255, 230, 200));
    big->Flags = pfShadow;
    big->ShadowColor = Rgb(20, 0, 0);
    big->ShadowDir = 4;
    big->ShadowDepth = size.Y(6);
    // Three boxes of 740 by 300: two side by side with 160 free at the edges and 120 between them,
    // the third centred below with 590 on each side.
    PatternBox(*page, size.R(160, 260, 900, 560), Rgb(160, 40, 40), 5, Rgb(200, 120, 40), 9, "Two-tone");
    PatternBox(*page, size.R(1020, 260, 1760, 560), Rgb(40, 80, 160), 3, Rgb(60, 160, 200), 12, "Hatched");
    PatternBox(*page, size.R(590, 620, 1330, 920), Rgb(60, 120, 60), 7, Rgb(160, 200, 80), 2, "Checked");
    Footer(*page, size, "Demo page 3 of 3");
    return page;
}

// The order in the file is fixed: the 4-byte signature, the preview if one could be built, then
// the page itself. With no preview the page follows the signature directly.
void SavePage(TTextPage& page, const AnsiString& fileName)
{
    TFileStream stream(fileName, fmCreate);
    const uint32_t signature = kPageSignature;
    stream.WriteBuffer(&signature, 4);
    // The small picture of the page, as the page editor stores it: the scheduler's grids and
    // the picture choosers show it.
    if (std::unique_ptr<TMemoryStream> preview = BuildPreviewChunk(page))
        stream.WriteBuffer(preview->Memory(), preview->Size());
    page.SaveToStream(stream);
}

// The entry is made with new and not freed here; the caller must pass it on, as main does to
// AppendSched. Parm depends on the mode: seconds for a page, the speed setting for a wipe.
TSched* NewEntry(int32_t mode, const AnsiString& name, int32_t parm)
{
    auto* entry = new TSched();
    entry->Mode = mode;
    if (mode == smFile)
        entry->SetFileName(name);
    else
        entry->Name = name;
    entry->Parm = parm;
    return entry;
}

// Takes 320x240 up to 16384x16384 and changes size only when both numbers are good; "1280x" yields
// one number and is refused.
bool ParseSize(const char* text, TPageSize& size)
{
    int w = 0, h = 0;
    if (std::sscanf(text, "%dx%d", &w, &h) != 2 || w < 320 || h < 240 || w > 16384 || h > 16384)
        return false;
    size.Width = w;
    size.Height = h;
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: make_demo_content <data root> [--size <width>x<height>]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    TPageSize size;
    // Each argument after the root must be a --size with a valid value, else the usage is shown
    // before anything is written. A second --size overrides the first.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc && ParseSize(argv[i + 1], size))
            ++i;
        else
            return Usage();
    }
    // Every stored path of the content is relative to this root.
    setenv("KYM_DATA_ROOT", argv[1], 1);
    // The last 0 keeps a platform the user has already set; otherwise no display is needed. It
    // must come before QApplication, which reads the variable as it is made.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The pages' previews are drawn on a display of the pages' size.
    DisplayAreaRect = TRect{0, 0, size.Width, size.Height};
    DisplayAreaSet = true;
    try {
        const AnsiString pages = ExpandDataPath(".\\Pages\\");
        const AnsiString graphics = ExpandDataPath(".\\Graphics\\");
        CreateFolderPath(pages);
        CreateFolderPath(graphics);

        const AnsiString pictureFile = graphics + "DemoPicture.bmp";
        // Written before the pages, so that the picture is there when the preview of the second
        // page is built.
        LandscapePicture()->SaveToFile(pictureFile);
        const AnsiString files[] = {pages + "Demo1-Welcome.mvq", pages + "Demo2-Picture.mvq", pages + "Demo3-Patterns.mvq"};
        SavePage(*WelcomePage(size), files[0]);
        SavePage(*PicturePage(size, CompactDataPath(pictureFile)), files[1]);
        SavePage(*PatternPage(size), files[2]);

        const char* wipes[] = {"Wipe Left", "Blind Down", "Cross Fade"};
        TSchedChain schedule;
        for (int i = 0; i < 3; ++i) {
            // Each wipe stands before the page it brings in, so the first also leads from the last
            // page back to the welcome page when the schedule loops. Setting 11 gives 17 - 11 = 6
            // units, 1500 ms; with 8 seconds a page, one round takes 28.5 seconds.
            AppendSched(schedule, NewEntry(smWipe, wipes[i], kWipeSetting));
            AppendSched(schedule, NewEntry(smFile, files[i], kPageSeconds));
        }
        const AnsiString master = ExpandDataPath(".\\Schedule.scd");
        TFileStream stream(master, fmCreate);
        WriteSchedule(stream, schedule.get());
        std::printf("Demo content written to %s: 3 pages, 1 picture, master schedule %s\n", argv[1], master.c_str());
    } catch (const std::exception& e) {
        // Files written before the failure stay on the disk. The exit code 1 tells this from a
        // wrong command line, which gives 2.
        std::fprintf(stderr, "make_demo_content: %s\n", e.what());
        return 1;
    }
    return 0;
}
