/*
 * Lets a page file be loaded as a picture. ReadImage tells a chunked file from an older one by its
 * first word, then either walks the chunks for a stored preview or has the page loaded and drawn;
 * both ways end with a bitmap handle given to Bitmap. Remaining is set there and counted down by
 * the chunk walk, so the bounded reads can refuse what lies past the picture's end. The hook
 * functions keep the class registered while their count is above 0, under one lock.
 */
#include "model/uMVQ.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "model/uBasicTextPage.h"
#include "model/uOldPageFormats.h"
#include "model/uPageFile.h"
#include "model/uPagePreview.h"
#include "platform/rtl/exceptions.h"

namespace kym {

namespace {

constexpr const char* kInvalidGraphic = "Invalid graphic";
constexpr const char* kOutOfData = "Out of data reading graphic";
constexpr const char* kReadError = "Error reading graphic";
constexpr const char* kCannotSave = "Cannot save to specified graphic format";
constexpr const char* kAborted = "Operation aborted";

constexpr const char* kTemplatePages = "Template Pages";
constexpr const char* kTextPages = "Text Pages";

// A chunk's size word counts itself.
constexpr int32_t kChunkSizeWord = 4;

// The count and the registration change together.
std::mutex HookLock;
int HookCount = 0;

} // namespace

TMVQ::TMVQ()
{
    HasSignature = true;
}

// The four bytes read are not put back, so rewinding is left to the caller. A stream with fewer
// than four gives false.
bool TMVQ::CanLoad(TStream& stream)
{
    uint32_t word = 0;
    return stream.Read(&word, 4) == 4 && word == kPageSignature;
}

void TMVQ::SaveToStream(TStream& /*stream*/)
{
    throw EInvalidGraphicOperation(kCannotSave);
}

// With 10 bytes remaining, a count of 12 moves the stream on by 10 and raises; a negative count,
// from a size smaller than its own word, raises before anything moves.
void TMVQ::CheckRemaining(TStream& stream, int64_t count)
{
    if (count < 0)
        throw EInvalidGraphic(kInvalidGraphic);
    if (Remaining < count) {
        if (Remaining > 0)
            stream.Seek(Remaining, soCurrent);
        throw EInvalidGraphic(kOutOfData);
    }
}

void TMVQ::BoundedRead(TStream& stream, void* buffer, int64_t count)
{
    CheckRemaining(stream, count);
    const int64_t got = count > 0 ? stream.Read(buffer, count) : 0;
    // Counted before the test for a short read, so Remaining still matches the stream when the
    // error is raised.
    Remaining -= got;
    if (got < count)
        throw EInvalidGraphic(kReadError);
}

int32_t TMVQ::BoundedInt32(TStream& stream)
{
    int32_t value = 0;
    BoundedRead(stream, &value, sizeof value);
    return value;
}

AnsiString TMVQ::BoundedText(TStream& stream, int64_t count)
{
    // Checked before the text is allocated: the count comes from the file.
    CheckRemaining(stream, count);
    AnsiString text(size_t(count), '\0');
    BoundedRead(stream, text.data(), count);
    return text;
}

void TMVQ::ReadImage(TStream& stream, int64_t size)
{
    if (size < 4)
        throw EInvalidGraphic(kInvalidGraphic);
    Remaining = size;
    uint32_t word = 0;
    BoundedRead(stream, &word, sizeof word);
    const bool chunked = word == kPageSignature;
    // Older files start with a 16-bit version, which is the low half of the word just read.
    const auto version = int32_t(word & 0xFFFF);
    if (!chunked && !IsOldPageVersion(version))
        throw EInvalidGraphic(kInvalidGraphic);
    Description.clear();
    IsPreview = false;
    // An older file is drawn in full even in preview mode, since only chunked files are walked.
    const bool loaded =
        GraphicPreviewMode && chunked ? ReadStoredPreview(stream) : RenderPage(stream, chunked, version);
    if (!loaded)
        throw EAbort(kAborted);
}

// Only the chunk frame is walked, so that choosers can list many page files quickly. The walk
// goes on after a preview to the end chunk, collecting the title on the way.
bool TMVQ::ReadStoredPreview(TStream& stream)
{
    bool found = false;
    for (;;) {
        const int32_t kind = BoundedInt32(stream);
        if (kind == pcEnd)
            return found;
        if (kind == pcComment) {
            // A size word of 20 means 16 characters; one below 4 gives a negative count, which
            // CheckRemaining refuses.
            Description = BoundedText(stream, int64_t(BoundedInt32(stream)) - kChunkSizeWord);
        } else if (kind == pcPreview) {
            // The call stands first so that a later preview chunk is still read when one was
            // already found.
            found = ReadPreviewChunk(stream) || found;
        } else {
            int32_t chunkSize = 0;
            stream.Read(&chunkSize, sizeof chunkSize);
            // A size below its own word would walk backwards, or stand still, for ever.
            if (chunkSize < kChunkSizeWord)
                throw EInvalidGraphic(kInvalidGraphic);
            stream.Seek(chunkSize - kChunkSizeWord, soCurrent);
            // The size word was read past the bounded calls, so the whole chunk is taken off here.
            // If this goes below zero, the next BoundedInt32 raises.
            Remaining -= chunkSize;
        }
    }
}

bool TMVQ::ReadPreviewChunk(TStream& stream)
{
    const int64_t sizeAt = stream.Position();
    // Size, width, height and format.
    int32_t fields[4] = {};
    stream.Read(fields, sizeof fields);
    const int32_t size = fields[0];
    if (size < kPreviewChunkFrame)
        throw EInvalidGraphic(kInvalidGraphic);
    // The pixels are read from inside the chunk and the picture's bytes only.
    const int64_t available = std::min<int64_t>(size, Remaining) - kPreviewChunkFrame;
    std::unique_ptr<TDibImage> preview = ReadPreviewChunkPixels(stream, available, fields[1], fields[2], fields[3]);
    // Set from the chunk's start, so the walk goes on correctly however many bytes the pixel
    // reader took.
    stream.SetPosition(sizeAt + size);
    Remaining -= size;
    if (!preview)
        return false;
    Bitmap.SetHandle(preview.release());
    IsPreview = true;
    return true;
}

bool TMVQ::RenderPage(TStream& stream, bool chunked, int32_t version)
{
    std::unique_ptr<TTextPage> page = PageClass();
    try {
        if (chunked) {
            page->LoadFromStream(stream);
        } else {
            // Four bytes were read but the version has two; the other two already belong to the
            // page's data.
            stream.Seek(-2, soCurrent);
            page->LoadOldFormatStream(stream, version, AnsiString());
        }
    } catch (const EStreamError&) {
        throw EInvalidGraphic(kReadError);
    }
    Description = page->Comment;
    std::unique_ptr<TPageBitmap> image = BuildPageBitmap(page.get(), true, nullptr, 0);
    if (!image || image->Empty())
        return false;
    Bitmap.SetHandle(image->ReleaseHandle());
    return true;
}

void HookMVQ()
{
    std::lock_guard guard(HookLock);
    if (HookCount == 0) {
        RegisterGraphicFormat("tpl", kTemplatePages, GraphicClassOf<TMVQ>(), false);
        RegisterGraphicFormat("pge", kTextPages, GraphicClassOf<TMVQ>(), false);
        RegisterGraphicFormat("mvq", kTextPages, GraphicClassOf<TMVQ>(), false);
    }
    // Counted after the registrations, so if one raises the count stays 0 and the next call tries
    // again.
    ++HookCount;
}

void UnhookMVQ()
{
    std::lock_guard guard(HookLock);
    if (HookCount == 0)
        throw Exception("Extra call to UnhookMVQ");
    if (--HookCount == 0)
        UnregisterGraphicFormat(GraphicClassOf<TMVQ>());
}

int MVQHookCount()
{
    std::lock_guard guard(HookLock);
    return HookCount;
}

} // namespace kym
