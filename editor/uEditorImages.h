// The page editor's command pictures: small pictograms the program draws itself, one per
// command, kept in the frame's image list (32 x 32 on the button face, for the command bar)
// and given to the actions as icons (16 and 32 pixels, transparent, for the menus).
#pragma once

#include <cstdint>
#include <memory>

#include <QIcon>
#include <QImage>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"

class QObject;

namespace kym {

class TImageList;
class TWeatherStyle;

// The pictures in image-list order. The page-protection command shows image 32 for an
// unprotected page and 33 for a protected one.
enum TEditorImage : int32_t {
    eiMainMenu, eiNewPage, eiLoadPage, eiSavePage, eiErasePage, eiFont, eiColor, eiDate, eiTime, eiImage,
    eiUndo, eiRedo, eiView, eiScreen, eiEffect, eiLayers, eiComment, eiClock, eiLiveVideo, eiSpell,
    eiPrint, eiGrid, eiAdjustView, eiTemplate, eiAnimation, eiImport, eiBullets, eiHotspot, eiClone,
    eiSound, eiTextAnimation, eiBlend,
    eiUnprotected = 32, eiProtected = 33,
    eiGauges, eiClipboard, eiScheduler, eiTextEditor, eiCrawlEditor, eiLoadCrawl, eiSaveCrawl, eiEraseCrawl,
    eiDatabase, eiDatabaseRepeat, eiOpenNewPage, eiFlashVideo, eiNewCrawl, eiForecast, eiCondition,
    eiSoundAttached,
    eiImageCount
};
static_assert(eiUnprotected == 32 && eiProtected == 33 && eiBlend == 31);

// The side of the image list's pictures and of the command bar's glyphs.
inline constexpr int32_t kEditorImageSize = 32;

// The picture of an action of either action list; -1 for a name without one.
int32_t EditorImageOf(const AnsiString& actionName);
// Picture `index` drawn at size x size on a transparent ground; a null image outside the list.
QImage EditorImage(int32_t index, int32_t size = kEditorImageSize);
// The picture for a menu: 16 and 32 pixels; an empty icon outside the list.
QIcon EditorIcon(int32_t index);
// Picture `index` as a 32 x 32 glyph on the button face (its lower-left pixel is the ground);
// an empty bitmap outside the list.
TBitmap EditorGlyph(int32_t index);

// A new 32 x 32 image list holding every picture in index order.
TImageList* CreateEditorImageList(QObject* owner);
// A picture stretched to width x height on the button face, 24 bits; an empty bitmap for an
// empty picture.
TBitmap StretchPicture(TGraphic& picture, int32_t width, int32_t height);
// Adds a picture stretched to the list's size; -1 (nothing added) for an empty picture.
int32_t AddStretchedImage(TImageList& list, TGraphic& picture);
// A menu icon of a list image: its lower-left colour is the transparent ground; empty for an
// index outside the list.
QIcon ListImageIcon(const TImageList& list, int32_t index);

// A weather style's picture: the resource named after the style ("Weather" + name); null when
// there is none or it cannot be read.
std::unique_ptr<TGraphic> WeatherStylePicture(const TWeatherStyle& style);

} // namespace kym
