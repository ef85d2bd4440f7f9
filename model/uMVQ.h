// Page files as pictures: wherever the program expects a picture (picture choosers, the
// scheduler's thumbnails, previews, a page used as a picture line of another page), a page
// file may stand in its place. TMVQ shows either the preview stored in the file (while
// GraphicPreviewMode is set) or the whole page rendered at the display size. The class is in
// the graphic-format registry only while some window needs it (HookMVQ/UnhookMVQ).
#pragma once

#include <cstdint>

#include "model/uExtGraphic.h"

namespace kym {

class TMVQ : public TExtendedGraphic {
public:
    // The registry runs CanLoad before trying the class.
    TMVQ();
    TGraphicClass ClassType() const override { return GraphicClassOf<TMVQ>(); }

    // Raises EInvalidGraphic for bytes that are no page file ("Invalid graphic"), for reads
    // beyond the picture's bytes ("Out of data reading graphic") and for a stream that gives
    // fewer bytes than asked ("Error reading graphic"). When nothing could be shown (no usable
    // preview in preview mode, no page image) it ends in a silent EAbort.
    void ReadImage(TStream& stream, int64_t size) override;
    // A page is not written as a picture: EInvalidGraphicOperation.
    void SaveToStream(TStream& stream) override;
    // Chunked page files only (the signature); older page files are not recognised by content.
    bool CanLoad(TStream& stream) override;

    // The bytes the picture may still read from its stream.
    int64_t Remaining = 0;

private:
    // "Out of data reading graphic" when count bytes are more than remain (the stream then
    // stands at the picture's end).
    void CheckRemaining(TStream& stream, int64_t count);
    void BoundedRead(TStream& stream, void* buffer, int64_t count);
    int32_t BoundedInt32(TStream& stream);
    AnsiString BoundedText(TStream& stream, int64_t count);
    bool ReadStoredPreview(TStream& stream);
    bool ReadPreviewChunk(TStream& stream);
    bool RenderPage(TStream& stream, bool chunked, int32_t version);
};

// Reference-counted registration of TMVQ: the first HookMVQ registers it for "tpl" ("Template
// Pages"), "pge" and "mvq" ("Text Pages"); the UnhookMVQ matching the first unregisters it.
// An UnhookMVQ without a HookMVQ raises "Extra call to UnhookMVQ" and leaves the count at 0.
void HookMVQ();
void UnhookMVQ();
// The number of HookMVQ calls not yet matched.
int MVQHookCount();

} // namespace kym
