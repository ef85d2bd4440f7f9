// A running animated picture on a shown page: its own frame reader over the picture, the
// rectangle it plays in and a copy of the page pixels under it. The line drawing makes the
// item when it first draws the picture for showing; the page timer steps every due item.
#pragma once

#include <cstdint>
#include <memory>

#include "model/uBasicTextPage.h"
#include "model/uExtGraphic.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/object.h"

namespace kym {

class TAnimatedItem : public TObject {
public:
    // Takes a frame reader of its own (the picture's Clone), at the picture's current frame;
    // the item starts disabled and due.
    explicit TAnimatedItem(TAnimatedGraphic& picture);
    ~TAnimatedItem() override;

    // The page pixels under the picture, made by the line drawing; frames with a mask are
    // composed over it so that a transparent picture does not smear over the page.
    std::unique_ptr<TPageBitmap> Backdrop;
    std::unique_ptr<TAnimatedGraphic> Frames;
    TRect Rect;
    int32_t Delay = 0;       // display time of the current frame, milliseconds
    uint32_t LastStep = 0;   // monotonic tick of the last step; 0 = never stepped
    bool Enabled = false;

    // True when never stepped, or when the current frame's delay has run out.
    bool IsDue();
    // Advances one frame (back to the first after the last) and draws it; nothing while
    // disabled.
    void Step(TCanvas& canvas);
    // Draws the current frame into Rect.
    void Draw(TCanvas& canvas);
};

} // namespace kym
