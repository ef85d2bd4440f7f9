// A page that stands for what the display usually shows: a filled background, titles and
// text in several faces and sizes, a shadowed and outlined phrase, a framed box with wrapped
// text, a patterned two-tone box and a picture. Built in code so that the page-rendering test
// (against its stored image) and the rendering benchmark draw exactly the same thing.
//
// Faces are the Liberation families by name, so that the picture does not depend on which
// substitutes the machine's font configuration would pick.
#pragma once

#include <cstdint>
#include <memory>

#include "model/uBasicTextPage.h"

namespace kym::representative {

constexpr int32_t kPageWidth = 1920;
constexpr int32_t kPageHeight = 1080;

// The picture of the page: a 320 x 240 colour ramp with a white ring, made pixel by pixel.
inline std::unique_ptr<TBitmap> MakePicture()
{
    constexpr int32_t w = 320, h = 240;
    auto bitmap = std::make_unique<TBitmap>(w, h, pf24bit);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t dx = x - w / 2, dy = y - h / 2;
            const int32_t d2 = dx * dx + dy * dy;
            const bool ring = d2 >= 80 * 80 && d2 <= 92 * 92;
            row[3 * x + 0] = ring ? 255 : uint8_t(255 * y / (h - 1));        // blue
            row[3 * x + 1] = ring ? 255 : uint8_t(255 * (x + y) / (w + h));  // green
            row[3 * x + 2] = ring ? 255 : uint8_t(255 * x / (w - 1));        // red
        }
    }
    return bitmap;
}

// Where the page's boxes and picture are, for the reference drawing of the benchmark.
struct TLayout {
    TRect Background{0, 0, kPageWidth, kPageHeight};
    TRect FramedBox{120, 420, 820, 820};
    TRect PatternBox{1000, 420, 1800, 620};
    TRect PictureBox{1160, 660, 1640, 1020};
};

inline TTextLine* AddTextLine(TTextPage& page, int32_t layer, int32_t left, int32_t top, int32_t placement = 0)
{
    TTextLine* line = page.AddLine();
    line->Flags = placement;
    line->Layer = layer;
    line->Rect = TRect{left, top, left, top};
    return line;
}

inline TTextPhrase* AddPhrase(TTextPage& page, TTextLine& line, const char* text, const char* face, int32_t height,
                              uint8_t style, TColor color)
{
    TTextPhrase* phrase = page.AddPhrase(line);
    phrase->Flags = 0;
    phrase->Text = text;
    phrase->Font.Set(face, height, style, 0);
    phrase->Color = color;
    return phrase;
}

inline std::unique_ptr<TTextPage> BuildRepresentativePage()
{
    const TLayout layout;
    auto page = std::make_unique<TTextPage>();
    page->Width = kPageWidth;
    page->Height = kPageHeight;

    // Background: the whole page filled.
    TTextLine* background = page->AddLine();
    background->Flags = lfBox | lfFilled;
    background->Layer = 0;
    background->Rect = layout.Background;
    background->FillColor = 0x402010;

    // Title, centred, shadowed and outlined.
    TTextLine* title = AddTextLine(*page, 1, 0, 40, 0x600);
    TTextPhrase* big = AddPhrase(*page, *title, "Weekend Market", "Liberation Sans", 110, fsBold, 0xFFFFFF);
    big->Flags = pfShadow | pfOutline;
    big->ShadowColor = 0x000000;
    big->ShadowDir = 4;
    big->ShadowDepth = 6;
    big->OutlineColor = 0x0080FF;

    // A line of phrases in several faces, sizes and styles.
    TTextLine* mixed = AddTextLine(*page, 1, 120, 220);
    AddPhrase(*page, *mixed, "Fresh bread ", "Liberation Serif", 56, fsItalic, 0x80FFFF);
    AddPhrase(*page, *mixed, "08:00-13:00 ", "Liberation Mono", 44, fsBold, 0x80FF80);
    AddPhrase(*page, *mixed, "every Saturday", "Liberation Sans", 36, fsUnderline, 0xFFC080);

    // A small line on a filled phrase background, placed at the right.
    TTextLine* note = AddTextLine(*page, 1, 0, 320, 0x400);
    TTextPhrase* label = AddPhrase(*page, *note, " Free parking ", "Liberation Sans", 40, fsBold, 0x202020);
    label->Flags = pfBackground;
    label->BkColor = 0x40C0FF;

    // A framed box with a box shadow and word-wrapped text.
    TTextLine* framed = page->AddLine();
    framed->Flags = lfBox | lfBorder | lfFilled | lfBoxShadow;
    framed->Layer = 1;
    framed->Rect = layout.FramedBox;
    framed->FillColor = 0x603018;
    framed->BorderStyle = 2;
    framed->BorderWidth = 8;
    framed->BorderColor = 0xC0A060;
    framed->ShadowDir = 4;
    framed->ShadowDepth = 12;
    framed->ShadowColor = 0x100804;
    TTextPhrase* wrapped = AddPhrase(*page, *framed,
                                     "Stalls open from eight in the morning. Local cheese, vegetables, "
                                     "flowers and honey from the valley farms.",
                                     "Liberation Serif", 40, 0, 0xF0F0F0);
    wrapped->Flags = 0x600; // centred in the box

    // A patterned two-tone box with a caption.
    TTextLine* pattern = page->AddLine();
    pattern->Flags = lfBox | lfFilled | lfTwoTone | lfBorder;
    pattern->Layer = 1;
    pattern->Rect = layout.PatternBox;
    pattern->FillColor = 0x2060A0;
    pattern->BkPattern = 5;
    pattern->BkColor2 = 0x206020;
    pattern->BkPattern2 = 9;
    pattern->BorderStyle = 1;
    pattern->BorderWidth = 3;
    pattern->BorderColor = 0xFFFFFF;
    TTextPhrase* caption = AddPhrase(*page, *pattern, "Music on the square", "Liberation Sans", 48, fsBold, 0xFFFFFF);
    caption->Flags = pfOutline | 0x600;
    caption->OutlineColor = 0x000000;

    // The picture, fitted into its box (not stretched).
    TTextLine* picture = page->AddLine();
    picture->Flags = lfBox | lfPicture;
    picture->Layer = 2;
    picture->Rect = layout.PictureBox;
    picture->Text = "market.bmp";
    picture->Picture = std::make_unique<TPagePicture>();
    picture->Picture->SetGraphicOwned(MakePicture());

    // A footer in a small monospaced face.
    TTextLine* footer = AddTextLine(*page, 1, 120, 1000);
    AddPhrase(*page, *footer, "www.example.org/market  -  Tel. 555 0100", "Liberation Mono", 28, 0, 0xC0C0C0);
    return page;
}

} // namespace kym::representative
