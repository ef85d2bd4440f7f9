// Pictures of the Graphic Scheduler's boxes: the sidecar thumbnail files (".thn") of files
// without a stored preview, the wipes' icons and the glyphs of the entry kinds.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>

#include "platform/rtl/types.h"

namespace kym {

class TBitmap;
class TWipe;

constexpr int kThumbnailFileSize = 9480;
constexpr int kWipeIconWidth = 66;
constexpr int kWipeIconHeight = 42;

QImage ImageOfBitmap(const TBitmap& bitmap);

// The picture scaled to fit 96 x 96 (never enlarged).
QImage ThumbnailOf(const QImage& picture);
// Writes the sidecar of `source` (the name ThumbnailFileName finds, else ".thn"): "THNL",
// zeros to 264 bytes, 96 rows of RGB332 from the bottom row up; its time is the source's.
// Written to a temporary file and renamed, so no truncated sidecar ever looks current.
// The error text, or empty.
AnsiString WriteThumbnailFile(const AnsiString& source, const QImage& thumbnail);
// The sidecar's path for a source file.
AnsiString SidecarName(const AnsiString& source);
// True when the file and its sidecar both exist and their times differ.
bool SidecarOutdated(const AnsiString& source);

// The wipe's 66 x 42 icon: the wipe run half-way between two marked pictures.
QImage DrawWipeIcon(TWipe& wipe);
// The glyph of an entry kind in the size given; a comment gets its note with the text.
QImage KindGlyph(int32_t kind, const AnsiString& text, QSize size);
// A coloured tile with a short white label: the command glyphs.
QImage TileGlyph(const char* label, const QColor& colour, QSize size);
// The marker of a page with a background sound (a note on a white disc, 14 x 14).
const QImage& SoundMarker();

} // namespace kym
