// GIF pictures (GIF87a and GIF89a), still and animated. Frames are composed on one canvas of
// the logical screen in colour, so that local colour tables, transparency and the disposal
// methods behave as GIF89a describes; each frame becomes a 32-bit bitmap with a mask where
// the canvas is transparent. There is no writer: saving writes back the bytes that were read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/uExtGraphic.h"

namespace kym {

// The largest logical screen accepted, in pixels: the canvas and the frame bitmap are made at
// this size before any image data is read.
constexpr int64_t kMaxGifScreenPixels = int64_t(1) << 26;

class TGifInput;
class TGifImageDecoder;
struct TGifFrame;

class TGif : public TAnimatedGraphic {
public:
    TGif();
    ~TGif() override;
    TGraphicClass ClassType() const override { return GraphicClassOf<TGif>(); }

    void Assign(const TGraphic& source) override;
    // True when the stream starts with "GIF"; the position is not restored.
    bool CanLoad(TStream& stream) override;
    // The header and the first frame. Header errors raise; an error inside the first frame
    // leaves the picture with what was decoded before it.
    void ReadImage(TStream& stream, int64_t size) override;
    // The frame at NextFramePos composed onto the canvas. A file that breaks off inside a frame
    // shows what was decoded of it and has no further frames.
    bool ReadFrame(TStream& stream) override;
    bool HasFrames() const override { return Animated; }
    int32_t FrameDelay() const override { return DelayMs; }

    // Display time of the current frame in milliseconds.
    int32_t DelayMs = 0;
    // Colour resolution of the logical screen descriptor, 1 to 8 (informational: colours are
    // taken whole from the tables).
    int32_t ColorBits = 0;
    // A further frame follows the first.
    bool Animated = false;
    int32_t ScreenWidth = 0;
    int32_t ScreenHeight = 0;
    // The background colour index.
    uint8_t BackgroundFill = 0;
    // The GIF header and logical screen descriptor as read.
    std::array<uint8_t, 13> Header{};

private:
    friend class TGifImageDecoder;

    void ReadBlocks(TGifInput& in, TGifFrame& frame, bool first);
    void DecodeImage(TGifInput& in, TGifFrame& frame, bool first);
    void PrepareCanvas(bool first);
    void ApplyPendingDisposal();
    void FinishFrame(const TGifFrame& frame);
    void BuildFrameBitmap();
    void CopyCanvasRow(int32_t y);
    uint32_t PaletteColor(int index) const;

    bool FIncremental = false;
    // What the previous frame asks to be done with its area before the next one is drawn.
    int FPendingDisposal = 0;
    TRect FPendingRect;
    // The canvas as it was before a frame that restores the previous picture was drawn.
    std::shared_ptr<const std::vector<uint32_t>> FSavedCanvas;
};

} // namespace kym
