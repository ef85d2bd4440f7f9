/*
 * Supplies pictures by name from a table of maker functions, two of which draw the built-in icon
 * and logo in code. A lookup puts the name in upper case, takes the maker from the table under its
 * lock and calls it once the lock is released. The loaders then copy the result into a bitmap or
 * wrap it in a picture, stretched to the display size if asked. Registering a name again replaces
 * its maker, built-in ones included.
 */
#include "foundation/ui/uOEMPictures.h"

#include <map>
#include <mutex>

#include "foundation/uDisplayArea.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

constexpr TColor kNavy = 0x603010;   // 0x00BBGGRR
constexpr TColor kScreen = 0xF0E8E0;
constexpr TColor kAmber = 0x10A0F0;
constexpr TColor kTeal = 0xA0A020;
constexpr TColor kRose = 0x5030D0;

// A display screen on a stand, with three bars of content: the product's mark.
void DrawMark(TCanvas& canvas, const TRect& r)
{
    // All parts are fractions of the rectangle in whole numbers. For {1, 2, 31, 30}, w is 30 and h
    // is 28: the body spans y 2 to 23, the stand x 12 to 19 down to 27, and the foot x 8 to 24
    // down to 30.
    const int32_t w = r.Width();
    const int32_t h = r.Height();
    canvas.Pen().SetColor(kNavy);
    canvas.Brush().SetColor(kNavy);
    canvas.Rectangle(r.Left, r.Top, r.Right, r.Top + h * 3 / 4);
    canvas.Rectangle(r.Left + w * 3 / 8, r.Top + h * 3 / 4, r.Left + w * 5 / 8, r.Bottom - h / 8);
    canvas.Rectangle(r.Left + w / 4, r.Bottom - h / 8, r.Right - w / 4, r.Bottom);
    const TRect screen{r.Left + w / 10, r.Top + h / 10, r.Right - w / 10, r.Top + h * 3 / 4 - h / 10};
    canvas.Brush().SetColor(kScreen);
    canvas.FillRect(screen);
    const TColor bars[] = {kAmber, kTeal, kRose};
    const int32_t step = screen.Height() / 4;
    for (int i = 0; i < 3; ++i) {
        canvas.Brush().SetColor(bars[i]);
        // In the same example the screen is 17 high and step is 4, so the bars start at y 6, 10
        // and 14, each 3 high and 3 narrower than the one before.
        const int32_t top = screen.Top + step / 2 + i * step;
        canvas.FillRect(TRect{screen.Left + w / 12, top, screen.Right - w / 12 - i * w / 10, top + step / 2 + 1});
    }
}

std::unique_ptr<TGraphic> MakeMainIcon()
{
    auto icon = std::make_unique<TBitmap>(32, 32, pf32bit);
    TCanvas& canvas = icon->Canvas();
    canvas.Brush().SetColor(clWhite);
    canvas.FillRect(TRect{0, 0, 32, 32});
    DrawMark(canvas, TRect{1, 2, 31, 30});
    // The background around the mark is see-through.
    icon->SetAlphaFormat(afDefined);
    for (int32_t y = 0; y < 32; ++y) {
        uint8_t* row = icon->ScanLine(y);
        for (int32_t x = 0; x < 32; ++x) {
            uint8_t* px = row + x * 4;
            // Byte 3 is the alpha. Only pure white becomes transparent, so the mark must not use
            // it; kScreen is off-white and stays opaque.
            px[3] = px[0] == 0xFF && px[1] == 0xFF && px[2] == 0xFF ? 0 : 0xFF;
        }
    }
    return icon;
}

std::unique_ptr<TGraphic> MakeMainLogo()
{
    auto logo = std::make_unique<TBitmap>(192, 64, pf24bit);
    TCanvas& canvas = logo->Canvas();
    canvas.Brush().SetColor(clWhite);
    canvas.FillRect(TRect{0, 0, 192, 64});
    DrawMark(canvas, TRect{8, 6, 60, 58});
    // Three bands beside the mark, in its colours.
    const TColor bands[] = {kNavy, kAmber, kTeal};
    for (int i = 0; i < 3; ++i) {
        canvas.Brush().SetColor(bands[i]);
        // Each band is 10 high, starts 16 lower and ends 24 further left: the right edges are 184,
        // 160 and 136.
        canvas.FillRect(TRect{72, 12 + i * 16, 184 - i * 24, 22 + i * 16});
    }
    return logo;
}

struct TResourceTable {
    std::mutex Lock;
    std::map<AnsiString, TResourcePictureMaker> Makers{
        {"MAINICON", &MakeMainIcon},
        {"MAINLOGO", &MakeMainLogo},
    };
};

TResourceTable& Resources()
{
    // Built on first use, so a registration made during static initialisation elsewhere finds the
    // table ready.
    static TResourceTable table;
    return table;
}

std::unique_ptr<TPicture> PictureOf(std::unique_ptr<TGraphic> graphic)
{
    auto picture = std::make_unique<TPicture>();
    picture->SetGraphicOwned(std::move(graphic));
    return picture;
}

} // namespace

void RegisterResourcePicture(const AnsiString& name, TResourcePictureMaker maker)
{
    TResourceTable& table = Resources();
    std::lock_guard lock(table.Lock);
    // A null maker removes the name, after which lookups for it give null.
    if (maker)
        table.Makers[UpperCase(name)] = maker;
    else
        table.Makers.erase(UpperCase(name));
}

std::unique_ptr<TGraphic> LoadResourceGraphic(const AnsiString& name)
{
    TResourcePictureMaker maker = nullptr;
    {
        TResourceTable& table = Resources();
        std::lock_guard lock(table.Lock);
        auto it = table.Makers.find(UpperCase(name));
        if (it != table.Makers.end())
            maker = it->second;
    }
    // Called outside the lock, so a maker may itself load or register pictures without a deadlock.
    return maker ? maker() : nullptr;
}

std::unique_ptr<TBitmap> LoadMainIcon()
{
    std::unique_ptr<TGraphic> graphic = LoadResourceGraphic("MAINICON");
    auto icon = std::make_unique<TBitmap>();
    // Without a graphic the caller gets an empty bitmap, not null.
    if (graphic)
        icon->Assign(*graphic);
    return icon;
}

std::unique_ptr<TBitmap> LoadMainLogo()
{
    std::unique_ptr<TGraphic> graphic = LoadResourceGraphic("MAINLOGO");
    auto logo = std::make_unique<TBitmap>();
    if (graphic)
        logo->Assign(*graphic);
    return logo;
}

std::unique_ptr<TPicture> LoadBigLogo()
{
    // The table has no such name to begin with, so the main logo is used until one is registered,
    // and also when the registered one comes out empty.
    if (std::unique_ptr<TGraphic> big = LoadResourceGraphic("BIGLOGO"); big && !big->Empty())
        return PictureOf(std::move(big));
    return PictureOf(LoadMainLogo());
}

// Unlike the logo loaders, this returns null for an unknown name.
std::unique_ptr<TPicture> LoadResourcePicture(const AnsiString& name, bool stretch)
{
    std::unique_ptr<TGraphic> graphic = LoadResourceGraphic(name);
    if (!graphic)
        return nullptr;
    // An unstretched bitmap is passed on as it is; other kinds of graphic are drawn into a new
    // bitmap of their own size.
    if (!stretch && dynamic_cast<TBitmap*>(graphic.get()))
        return PictureOf(std::move(graphic));
    const int32_t width = stretch ? DisplayWidth() : graphic->Width();
    const int32_t height = stretch ? DisplayHeight() : graphic->Height();
    auto bitmap = std::make_unique<TBitmap>(width, height);
    TCanvas& canvas = bitmap->Canvas();
    if (stretch) {
        canvas.SetStretchBltMode(HALFTONE);
        canvas.StretchDraw(TRect{0, 0, width, height}, *graphic);
    } else {
        canvas.Draw(0, 0, *graphic);
    }
    return PictureOf(std::move(bitmap));
}

} // namespace kym
