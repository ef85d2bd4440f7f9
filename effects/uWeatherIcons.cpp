// The program's condition icons (64 x 64 with alpha) and the style pictures (32 x 32), drawn
// from a few shapes: sun, moon, clouds, drops, flakes, bolts and bands.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstring>
#include <utility>

#include "effects/uWeatherText.h"
#include "foundation/ui/uOEMPictures.h"
#include "model/uExtGraphic.h"
#include "platform/rtl/streams.h"

namespace kym {

// Draws the weather pictures and offers them to the resource picture registry under fixed names.
// RegisterWeatherPictures pairs each name with a small template function, and painting happens
// only when such a function is called. An icon goes from its bit set in kIconParts through
// DrawIcon, which layers the shape helpers on a transparent canvas, to ToPng. The style pictures
// reuse several of those helpers at half scale and end as 24-bit bitmaps. Position alone links
// this table to kIconParts, so entries must be added, removed or moved in both.
const char* const WeatherIconNames[37] = {
    "WICONBLIZZARD", "WICONCLOUDY", "WICONCOLD", "WICONDRIVINGRAIN", "WICONDRIZZLE",
    "WICONDUST", "WICONFEWCLOUDS", "WICONFEWCLOUDSNIGHT", "WICONFLAKES", "WICONFLURRIES",
    "WICONFLURRIESNIGHT", "WICONFOG", "WICONFREEZINGDRIZZLE", "WICONFREEZINGRAIN", "WICONHAZE",
    "WICONHEAVYSNOW", "WICONLOOSESNOW", "WICONMIST", "WICONMOSTLYCLOUDY", "WICONMOSTLYCLOUDYNIGHT",
    "WICONPARTLYCLOUDY", "WICONPARTLYCLOUDYNIGHT", "WICONRAIN", "WICONSHOWERS", "WICONSLEET",
    "WICONSMOKE", "WICONSNOW", "WICONSUNNY", "WICONSUNNYHOT", "WICONSUNNYNIGHT",
    "WICONSUNSHOWERS", "WICONSUNSHOWERSNIGHT", "WICONSUNTHUNDER", "WICONSUNTHUNDERNIGHT", "WICONTHUNDER",
    "WICONTHUNDERSTORMS", "WICONWINDY",
};

namespace {

// Each part is one bit, so an icon is an OR of parts. Some bits only modify others: pHot recolours
// pSun, pSlanted tilts pRain, and pIce recolours pRain and pDrizzle but draws bands when neither
// is set.
enum TPart : uint32_t {
    pSun = 1u << 0,
    pMoon = 1u << 1,
    pSmallSun = 1u << 2,   // behind a cloud, upper left
    pSmallMoon = 1u << 3,
    pCloud = 1u << 4,      // a full cloud
    pSmallCloud = 1u << 5, // a cloud in front of a sun or moon
    pDarkCloud = 1u << 6,
    pRain = 1u << 7,
    pDrizzle = 1u << 8,
    pSlanted = 1u << 9,
    pSnow = 1u << 10,
    pFewFlakes = 1u << 11,
    pIce = 1u << 12,
    pBolt = 1u << 13,
    pFog = 1u << 14,
    pHaze = 1u << 15,
    pDust = 1u << 16,
    pSmoke = 1u << 17,
    pWind = 1u << 18,
    pHot = 1u << 19,
    pCold = 1u << 20,
    pTinyCloud = 1u << 21,
};

// Entry N describes WeatherIconNames[N]: index 10 is WICONFLURRIESNIGHT, a small moon, a small
// cloud and two flakes. The order of bits within an entry has no effect, because DrawIcon fixes
// the layering.
constexpr uint32_t kIconParts[37] = {
    pDarkCloud | pSnow | pWind,            // BLIZZARD
    pCloud,                                // CLOUDY
    pCold,                                 // COLD
    pDarkCloud | pRain | pSlanted,         // DRIVINGRAIN
    pCloud | pDrizzle,                     // DRIZZLE
    pDust,                                 // DUST
    pSun | pTinyCloud,                     // FEWCLOUDS
    pMoon | pTinyCloud,                    // FEWCLOUDSNIGHT
    pCloud | pFewFlakes,                   // FLAKES
    pSmallSun | pSmallCloud | pFewFlakes,  // FLURRIES
    pSmallMoon | pSmallCloud | pFewFlakes, // FLURRIESNIGHT
    pFog,                                  // FOG
    pCloud | pDrizzle | pIce,              // FREEZINGDRIZZLE
    pCloud | pRain | pIce,                 // FREEZINGRAIN
    pSun | pHaze,                          // HAZE
    pDarkCloud | pSnow,                    // HEAVYSNOW
    pFewFlakes | pIce,                     // LOOSESNOW
    pCloud | pFog,                         // MIST
    pSmallSun | pCloud,                    // MOSTLYCLOUDY
    pSmallMoon | pCloud,                   // MOSTLYCLOUDYNIGHT
    pSmallSun | pSmallCloud,               // PARTLYCLOUDY
    pSmallMoon | pSmallCloud,              // PARTLYCLOUDYNIGHT
    pCloud | pRain,                        // RAIN
    pDarkCloud | pDrizzle | pRain,         // SHOWERS
    pCloud | pRain | pFewFlakes,           // SLEET
    pSmoke,                                // SMOKE
    pCloud | pSnow,                        // SNOW
    pSun,                                  // SUNNY
    pSun | pHot,                           // SUNNYHOT
    pMoon,                                 // SUNNYNIGHT
    pSmallSun | pSmallCloud | pRain,       // SUNSHOWERS
    pSmallMoon | pSmallCloud | pRain,      // SUNSHOWERSNIGHT
    pSmallSun | pSmallCloud | pBolt,       // SUNTHUNDER
    pSmallMoon | pSmallCloud | pBolt,      // SUNTHUNDERNIGHT
    pDarkCloud | pBolt,                    // THUNDER
    pDarkCloud | pRain | pBolt,            // THUNDERSTORMS
    pWind,                                 // WINDY
};

const QColor kSunColor(0xFF, 0xC8, 0x20);
const QColor kHotColor(0xF0, 0x50, 0x20);
const QColor kMoonColor(0xE8, 0xE4, 0xB0);
const QColor kCloudColor(0xF2, 0xF4, 0xF8);
const QColor kDarkCloudColor(0x80, 0x88, 0x96);
const QColor kRainColor(0x30, 0x70, 0xE0);
const QColor kIceColor(0x90, 0xE0, 0xFF);
const QColor kBoltColor(0xFF, 0xE0, 0x30);

// Eight rays, 45 degrees apart, run from 1.3 r to 1.75 r and leave a gap round the disc. With r =
// 13 they reach 22.75 from the centre plus half the 2.6 pen width, so a sun centred at (32, 30)
// stays on the canvas.
void Sun(QPainter& p, QPointF c, double r, const QColor& color)
{
    p.setPen(QPen(color, r / 5, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * r * 1.3, c + QPointF(std::cos(a), std::sin(a)) * r * 1.75);
    }
    // With the ray pen still set, the disc would get an outline and grow by r / 10.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c, r, r);
}

// The crescent is a disc minus a slightly smaller one shifted right and up, so the lit side faces
// lower left. For r = 18 the bite has radius 15.3 and is shifted by (9.9, -6.3).
void Moon(QPainter& p, QPointF c, double r)
{
    QPainterPath disc;
    disc.addEllipse(c, r, r);
    QPainterPath bite;
    bite.addEllipse(c + QPointF(r * 0.55, -r * 0.35), r * 0.85, r * 0.85);
    p.setPen(Qt::NoPen);
    p.setBrush(kMoonColor);
    p.drawPath(disc.subtracted(bite));
}

void Cloud(QPainter& p, QRectF r, const QColor& color)
{
    // All shapes are fractions of r. The outer two ellipses and the rectangle end exactly at its
    // bottom edge, which gives the cloud a flat base at any size.
    QPainterPath path;
    const double w = r.width(), h = r.height();
    path.addEllipse(QRectF(r.left(), r.top() + h * 0.35, w * 0.45, h * 0.65));
    path.addEllipse(QRectF(r.left() + w * 0.2, r.top(), w * 0.5, h * 0.8));
    path.addEllipse(QRectF(r.left() + w * 0.5, r.top() + h * 0.2, w * 0.5, h * 0.8));
    path.addRect(QRectF(r.left() + w * 0.2, r.top() + h * 0.6, w * 0.6, h * 0.4));
    // The shapes overlap, and the default odd-even rule would turn the overlaps into holes. The
    // rule must be set before simplified(), which merges the shapes into one outline so the pen
    // draws no inner arcs.
    path.setFillRule(Qt::WindingFill);
    p.setPen(QPen(QColor(0x60, 0x68, 0x78), 1.5));
    p.setBrush(color);
    p.drawPath(path.simplified());
}

void Drops(QPainter& p, const QColor& color, int count, double length, bool slanted)
{
    p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < count; ++i) {
        // Spreads the drops from x = 14 to x = 54: four drops are 13.3 apart, six are 8 apart. The
        // max keeps a single drop from dividing by zero.
        const double x = 14 + i * (40.0 / std::max(count - 1, 1));
        const double y = 46 + (i % 2) * 5;
        // Drops fall to the left. A length of 10 moves the lower end 3 sideways, or 8 when
        // slanted.
        p.drawLine(QPointF(x, y), QPointF(x - (slanted ? length * 0.8 : length * 0.3), y + length));
    }
}

// Three full-length strokes through the centre, 60 degrees apart, make the six arms; the bluish
// dot marks the middle.
void Flake(QPainter& p, QPointF c, double r)
{
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        const double a = i * M_PI / 3;
        const QPointF d(std::cos(a) * r, std::sin(a) * r);
        p.drawLine(c - d, c + d);
    }
    p.setPen(QPen(QColor(0x70, 0x90, 0xC0), 0.8));
    p.drawPoint(c);
}

// Rows are 7 apart and alternate sideways: even ones run from x = 8 to 50, odd ones from 14 to 56.
void Bands(QPainter& p, const QColor& color, int top, int count, double width)
{
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < count; ++i) {
        const double y = top + i * 7;
        p.drawLine(QPointF(8 + (i % 2) * 6, y), QPointF(56 - ((i + 1) % 2) * 6, y));
    }
}

void Wind(QPainter& p)
{
    p.setPen(QPen(QColor(0x50, 0x90, 0xB0), 3, Qt::SolidLine, Qt::RoundCap));
    // An icon with a cloud has left its brush set, which would fill the open curls.
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        const double y = 20 + i * 12;
        QPainterPath path(QPointF(6, y));
        path.lineTo(44 - i * 6, y);
        // Angle -90 is the lowest point of the circle, which is just where the line ends, so no
        // extra segment joins them. The 200 degree sweep runs counterclockwise, up the right side
        // and a little past the top.
        path.arcTo(QRectF(38 - i * 6, y - 12, 12, 12), -90, 200);
        p.drawPath(path);
    }
}

void Thermometer(QPainter& p, const QColor& fill)
{
    p.setPen(QPen(QColor(0x40, 0x40, 0x50), 2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(26, 6, 12, 40), 6, 6);
    p.setBrush(fill);
    p.drawEllipse(QPointF(32, 50), 9, 9);
    // The column is drawn last and without a pen, so it covers the bulb outline at y = 41 and
    // joins the bulb in one colour.
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(29, 30, 6, 16));
}

// Fixed canvas coordinates: the top edge at y = 36 lies inside the dark cloud (8 to 44) and the
// small cloud (24 to 50), so the bolt seems to come out of either.
void Bolt(QPainter& p)
{
    QPolygonF bolt;
    bolt << QPointF(34, 36) << QPointF(24, 50) << QPointF(31, 50) << QPointF(26, 62) << QPointF(42, 45)
         << QPointF(34, 45) << QPointF(40, 36);
    p.setPen(QPen(QColor(0xA0, 0x70, 0x00), 1));
    p.setBrush(kBoltColor);
    p.drawPolygon(bolt);
}

// The tests run from back to front, so their order is the stacking order: sun or moon, haze,
// clouds, then whatever falls from them. Moving a cloud above the sun tests would put the sun in
// front of it.
QImage DrawIcon(uint32_t parts)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it must be cleared before anything is blended onto it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (parts & pSun)
        Sun(p, QPointF(32, 30), 13, (parts & pHot) ? kHotColor : kSunColor);
    if (parts & pMoon)
        Moon(p, QPointF(30, 30), 18);
    if (parts & pSmallSun)
        Sun(p, QPointF(22, 20), 10, kSunColor);
    if (parts & pSmallMoon)
        Moon(p, QPointF(22, 20), 13);
    if (parts & pHaze)
        Bands(p, QColor(0xD0, 0xB0, 0x80, 0xC0), 40, 3, 4);
    if (parts & pCloud)
        Cloud(p, QRectF(4, 10, 56, 36), kCloudColor);
    if (parts & pDarkCloud)
        Cloud(p, QRectF(4, 8, 56, 36), kDarkCloudColor);
    // Smaller and lower than the full cloud, so more of the sun or moon at (22, 20) shows. This is
    // what separates the partly cloudy icons from the mostly cloudy ones.
    if (parts & pSmallCloud)
        Cloud(p, QRectF(18, 24, 42, 26), kCloudColor);
    if (parts & pTinyCloud)
        Cloud(p, QRectF(30, 34, 30, 18), kCloudColor);
    if (parts & pRain)
        Drops(p, (parts & pIce) ? kIceColor : kRainColor, 4, 10, (parts & pSlanted) != 0);
    if (parts & pDrizzle)
        Drops(p, (parts & pIce) ? kIceColor : kRainColor, 6, 4, false);
    if (parts & pSnow)
        for (int i = 0; i < 4; ++i)
            Flake(p, QPointF(14 + i * 12, 52 + (i % 2) * 6), 5);
    if (parts & pFewFlakes)
        for (int i = 0; i < 2; ++i)
            Flake(p, QPointF(24 + i * 18, 54 - (i % 2) * 4), 5);
    // Ice with rain or drizzle has already shown as the drop colour. Only without drops, as in
    // WICONLOOSESNOW, does it need bands of its own.
    if ((parts & pIce) && !(parts & (pRain | pDrizzle)))
        Bands(p, kIceColor, 18, 2, 2);
    if (parts & pBolt)
        Bolt(p);
    // Under a cloud, three bands at y = 44, 51 and 58 fit below it; alone, six bands from 16 to 51
    // fill the canvas.
    if (parts & pFog)
        Bands(p, QColor(0xB8, 0xBC, 0xC4), (parts & pCloud) ? 44 : 16, (parts & pCloud) ? 3 : 6, 4);
    if (parts & pDust)
        Bands(p, QColor(0xC0, 0x98, 0x60), 16, 6, 3);
    // Four puffs climb from (22, 50) to (40, 17), each larger and more opaque than the one before.
    if (parts & pSmoke) {
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 4; ++i) {
            p.setBrush(QColor(0x70, 0x70, 0x70, 0xA0 + i * 0x10));
            p.drawEllipse(QPointF(22 + i * 6, 50 - i * 11), 9 + i * 2, 7 + i);
        }
    }
    if (parts & pWind)
        Wind(p);
    if (parts & pCold)
        Thermometer(p, QColor(0x30, 0x60, 0xE0));
    return image;
}

// The icon as the PNG picture it stands for, so that pages draw it with its alpha.
std::unique_ptr<TGraphic> ToPng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    TMemoryStream stream;
    stream.WriteBuffer(bytes.constData(), bytes.size());
    // The write leaves the position at the end, so it is set back for the loader to start at the
    // first PNG byte.
    stream.SetPosition(0);
    auto png = std::make_unique<TPngImage>();
    png->LoadFromStream(stream);
    return png;
}

// The index is a template argument, so every icon gets its own function without parameters, whose
// address can be registered. Each call draws and encodes afresh, and the caller owns the result.
template <size_t N> std::unique_ptr<TGraphic> MakeIcon()
{
    return ToPng(DrawIcon(kIconParts[N]));
}

QImage DrawStylePicture(int kind)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor(0xC0, 0xC0, 0xC0));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The helpers use 64-unit coordinates. Halving them fits the 32-pixel image: the thermometer
    // bulb at (32, 50) lands at (16, 25).
    p.scale(0.5, 0.5);
    switch (kind) {
    case 0: { // humidity: a drop
        // The two curves mirror each other about x = 32, with control points at 44 and 20, then 52
        // and 12.
        QPainterPath drop(QPointF(32, 6));
        drop.cubicTo(QPointF(44, 26), QPointF(52, 36), QPointF(32, 58));
        drop.cubicTo(QPointF(12, 36), QPointF(20, 26), QPointF(32, 6));
        p.setPen(QPen(QColor(0x10, 0x30, 0x80), 2));
        p.setBrush(kRainColor);
        p.drawPath(drop);
        break;
    }
    case 1: // pressure: a dial with a needle
        p.setPen(QPen(Qt::black, 3));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(32, 32), 26, 26);
        p.setPen(QPen(QColor(0xC0, 0x20, 0x20), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(32, 32), QPointF(46, 16));
        break;
    case 2: // rain
        Cloud(p, QRectF(4, 6, 56, 36), kCloudColor);
        Drops(p, kRainColor, 4, 12, false);
        break;
    case 3: // temperature
        Thermometer(p, QColor(0xE0, 0x30, 0x30));
        break;
    default:
        Wind(p);
        break;
    }
    p.end();
    return image;
}

template <int Kind> std::unique_ptr<TGraphic> MakeStylePicture()
{
    // RGB32 has four bytes per pixel, matching the pf32bit bitmap that receives the rows.
    const QImage image = DrawStylePicture(Kind).convertToFormat(QImage::Format_RGB32);
    auto bitmap = std::make_unique<TBitmap>(32, 32, pf32bit);
    // Copies row by row through ScanLine, so the two images need not store their rows in the same
    // order or with the same spacing.
    for (int y = 0; y < 32; ++y)
        std::memcpy(bitmap->ScanLine(y), image.constScanLine(y), 32 * 4);
    // Must follow the copy, since the rows above are written as 32 * 4 bytes.
    bitmap->SetPixelFormat(pf24bit);
    return bitmap;
}

template <size_t... I> void RegisterIcons(std::index_sequence<I...>)
{
    (RegisterResourcePicture(WeatherIconNames[I], &MakeIcon<I>), ...);
}

} // namespace

// The count 37 must equal the length of both icon tables. The style numbers select the cases of
// DrawStylePicture, where 4 reaches the default branch and draws the wind.
void RegisterWeatherPictures()
{
    RegisterIcons(std::make_index_sequence<37>());
    RegisterResourcePicture("WEATHERHUMIDITY", &MakeStylePicture<0>);
    RegisterResourcePicture("WEATHERPRESSURE", &MakeStylePicture<1>);
    RegisterResourcePicture("WEATHERRAIN", &MakeStylePicture<2>);
    RegisterResourcePicture("WEATHERTEMPERATURE", &MakeStylePicture<3>);
    RegisterResourcePicture("WEATHERWIND", &MakeStylePicture<4>);
}

} // namespace kym
