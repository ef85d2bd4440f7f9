// Pictures for the picture dialogs' previews: loading a file or a pack entry (in the readers'
// preview mode when asked), drawing any picture into an image of a given size, stepping
// animations, and the "Preview" window that shows a picture at its own size.
#pragma once

#include <cstdint>
#include <memory>

#include <QDialog>
#include <QImage>

#include "platform/rtl/types.h"

class QLabel;

namespace kym {

class TGraphic;
class TPicture;
class TStream;

// Loads a picture entry ("file", or "file<TAB>-n" for the n-th entry of a pack). With
// previewMode the readers that can give a reduced preview (pages) give only that. Returns
// false (and an empty picture) when nothing could read it.
bool LoadPreviewPicture(TPicture& picture, const AnsiString& entry, bool previewMode);
// The same for bytes already read (a picture fetched from a server); a page among them fetches
// no picture of its own from a server.
bool LoadPreviewPicture(TPicture& picture, TStream& stream, bool previewMode);
// The picture drawn into a width x height image over the colour (the program's own classes
// through their preview drawing, the others stretched).
QImage RenderPicture(TGraphic& graphic, int32_t width, int32_t height, TColor background);
// True when the picture is an animation with frames.
bool IsAnimatedPicture(const TGraphic* graphic);
// Steps an animation when its frame's delay has passed since lastStep (milliseconds of the
// tick clock); true when it stepped.
bool StepAnimation(TGraphic& graphic, uint32_t now, uint32_t& lastStep);
// True when the picture is only a stored preview of its file.
bool IsStoredPreview(const TGraphic* graphic);
// The description the program's own classes carry (a page's title); empty for others.
AnsiString PictureDescription(const TGraphic* graphic);

// "Preview": a sizeable tool window holding the picture stretched in a bordered panel, its
// client area the picture's size plus 10 pixels (shrunk in proportion where the window, frame
// included, would not fit the screen's free area), centred; Escape closes it.
class TPicturePreviewWindow : public QDialog {
public:
    TPicturePreviewWindow(QWidget* owner, TGraphic& graphic, const QString& caption);
    QLabel* Image;
};

} // namespace kym
