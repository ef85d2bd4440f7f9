/*
 * Reads picture files into graphics and keeps the list of formats that decides which reader gets a
 * file. A stream goes through LoadPictureFromStream, which judges by content, while an entry with
 * a TAB and a number goes by extension to LoadEntry. Extended graphics hold a decoded bitmap,
 * often with the original file bytes behind it; copies share those bytes through a holder count.
 * Registrations go both to the linked list GraphicFormats and to the class library's own list in
 * TPicture, and the two must be changed together. Picture entries, off-screen drawing with masks
 * and the switch for the graphic cache complete it.
 */
#include "model/uExtGraphic.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "foundation/dutils_paths.h"
#include "foundation/dutils_routines.h"
#include "model/gUtils.h"
#include "platform/gfx/codecs.h"
#include "platform/gfx/jpegimage.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

// Head of the format list. It is constant-initialised, so static registration objects in other
// units can link themselves in before this unit's own dynamic initialisation has run.
TExtFileFormat* GraphicFormats = nullptr;
// May be set to nullptr, and may itself return nullptr: callers test for both and then open the
// file another way.
TOpenPictureStreamFunc OpenPictureStreamHook = OpenPictureFileStream;
bool GraphicPreviewMode = false;
// nullptr while caching is off; created and deleted by SetGraphicCaching.
TGraphicCacheList* GraphicCache = nullptr;

namespace {

constexpr char kTab = '\t';

// Frees a mask handle when the bitmap does not take it back (an exception on the way).
struct TBorrowedMask {
    TBitmap& Owner;
    TBitmap Wrapper;
    // While this object lives the owner has no mask, so its HasMask() must be tested before the
    // borrowing, not during it.
    explicit TBorrowedMask(TBitmap& owner) : Owner(owner) { Wrapper.SetHandle(owner.ReleaseMaskHandle()); }
    // Runs on normal exit and on an exception alike, so a drawing call that raises does not cost
    // the picture its mask.
    ~TBorrowedMask() { Owner.SetMaskHandle(Wrapper.ReleaseHandle()); }
    TBorrowedMask(const TBorrowedMask&) = delete;
    TBorrowedMask& operator=(const TBorrowedMask&) = delete;
};

TExtendedGraphic* AsExtended(TGraphic* graphic) { return dynamic_cast<TExtendedGraphic*>(graphic); }

// Gives nullptr when the class is not an extended graphic; the instance made for the test is then
// freed by its unique_ptr. Ownership is released only after the type is known, which is what makes
// the static_cast valid.
std::unique_ptr<TExtendedGraphic> CreateExtended(TGraphicClass cls)
{
    std::unique_ptr<TGraphic> graphic = cls->Create();
    if (!AsExtended(graphic.get()))
        return nullptr;
    return std::unique_ptr<TExtendedGraphic>(static_cast<TExtendedGraphic*>(graphic.release()));
}

// Takes the extension with or without its dot, by value because the dot is cut off here. Letter
// case is ignored, and with several formats for one extension the one nearest the head of the list
// wins.
TExtFileFormat* FindFormatByExtension(AnsiString extension)
{
    if (!extension.empty() && extension[0] == '.')
        extension.erase(0, 1);
    for (TExtFileFormat* f = GraphicFormats; f; f = f->Next)
        if (SameText(f->Extension, extension))
            return f;
    return nullptr;
}

// The number after the TAB as LoadPictureEntry and GetPictureEntryName read it: 0 when it is
// not a number.
int32_t EntryNumber(const AnsiString& entry, size_t tab)
{
    // An entry that ends with the TAB is fine: substr may start at the very end and gives an empty
    // view, which is not a number and so yields 0.
    return StrToIntDef(std::string_view(entry).substr(tab + 1, kMaxPictureIndexChars), 0);
}

std::unique_ptr<TStream> OpenPictureSource(const AnsiString& fileName)
{
    // With the default hook a missing file comes back as an empty stream, not nullptr, so the
    // direct open below is reached only without a hook or when a hook declines.
    if (OpenPictureStreamHook)
        if (std::unique_ptr<TStream> stream = OpenPictureStreamHook(fileName))
            return stream;
    return std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
}

int CountBars(const AnsiString& s) { return int(std::count(s.begin(), s.end(), '|')); }

} // namespace

// --- file bytes and the extended graphic ---------------------------------------------------------

void TExtGraphicData::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last holder. The
    // acquire-release order makes the other holders' work on the bytes visible before the delete.
    if (FHolders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

TExtendedGraphic::~TExtendedGraphic() { ReleaseFileBytes(); }

// Gives up this graphic's hold; the bytes themselves live on while a copy made by Assign still
// holds them. Clearing the pointer makes a second call harmless.
void TExtendedGraphic::ReleaseFileBytes()
{
    if (FFileBytes) {
        FFileBytes->Release();
        FFileBytes = nullptr;
    }
}

// Takes ownership of the handle and deletes the previous mask. HasMask is kept beside the bitmap's
// own state, and the drawing code requires both, so masks should be changed through here to keep
// the two in step.
void TExtendedGraphic::SetMask(HBITMAP maskHandle)
{
    if (Bitmap.HasMask())
        DeleteObject(Bitmap.ReleaseMaskHandle());
    if (maskHandle) {
        Bitmap.SetMaskHandle(maskHandle);
        HasMask = true;
    } else {
        HasMask = false;
    }
}

// Creates the copy from the run-time class and fills it through Assign, so a subclass with more
// fields must override Assign to have them duplicated.
std::unique_ptr<TExtendedGraphic> TExtendedGraphic::Duplicate() const
{
    std::unique_ptr<TExtendedGraphic> copy = CreateExtended(ClassType());
    if (!copy)
        throw EInvalidGraphicOperation("Cannot duplicate a " + ClassName());
    copy->Assign(*this);
    return copy;
}

void TExtendedGraphic::LoadEntry(TStream& stream, int32_t /*negIndex*/) { LoadFromStream(stream); }

HBITMAP TExtendedGraphic::GetEntryThumbnail(TStream& /*stream*/, int32_t /*negIndex*/) { return nullptr; }

bool TExtendedGraphic::CanLoad(TStream& /*stream*/) { return true; }

// Describes a file with a single picture: false tells the caller's loop that there are no entries
// to walk. A pack format overrides this together with NextEntry and LoadEntry.
bool TExtendedGraphic::FirstEntry(TStream& /*stream*/, TGraphicInfo& info)
{
    info.Offset = 0;
    info.Number = 1;
    return false;
}

bool TExtendedGraphic::NextEntry(TStream& /*stream*/, TGraphicInfo& info)
{
    ++info.Number;
    return false;
}

void TExtendedGraphic::Assign(const TGraphic& source)
{
    if (&source == this)
        return;
    // Dropping the old bytes before taking the new ones is fine even if both graphics share one
    // block: the source's own hold keeps it alive, the count going from 2 to 1 and back to 2.
    ReleaseFileBytes();
    auto* ext = dynamic_cast<const TExtendedGraphic*>(&source);
    if (!ext) {
        Bitmap.Assign(source);
        HasMask = false;
        return;
    }
    // The bitmap's copy brings an independent copy of the source's mask with it.
    Bitmap.Assign(ext->Bitmap);
    HasMask = ext->HasMask;
    // Shared, not copied: a change to these bytes would show in every graphic that holds them.
    FFileBytes = ext->FFileBytes;
    if (FFileBytes)
        FFileBytes->AddRef();
}

void TExtendedGraphic::Draw(TCanvas& canvas, const TRect& rect) { canvas.StretchDraw(rect, Bitmap); }

// FFileBytes must already be a fresh block of this graphic's own, as both callers arrange; on a
// shared one this would overwrite the bytes of the copies.
void TExtendedGraphic::ReadWhole(TStream& stream, int64_t count)
{
    // Sized once and read straight in: copied in pieces, a frame-sized file would be moved
    // again each time the block grows.
    TMemoryStream& bytes = FFileBytes->Stream;
    bytes.SetSize(count);
    stream.ReadBuffer(bytes.Memory(), count);
}

// Takes everything from the current position to the end of the stream as the picture file. The
// size limit is tested before any memory is set aside for it.
void TExtendedGraphic::LoadFromStream(TStream& stream)
{
    ReleaseFileBytes();
    int64_t remaining = stream.Remaining();
    if (remaining > kMaxPictureFileBytes)
        throw EInvalidGraphic("Picture file is too large");
    FFileBytes = new TExtGraphicData;
    if (remaining > 0)
        ReadWhole(stream, remaining);
    ReadFileBytes();
}

// Reads what WriteData writes: a 32-bit length and then that many file bytes, so further data may
// follow in the stream. A negative length or one beyond the end is refused before the old bytes
// are dropped.
void TExtendedGraphic::ReadData(TStream& stream)
{
    int32_t length = stream.ReadValue<int32_t>();
    if (length < 0 || length > stream.Remaining())
        throw EReadError("Stream read error");
    ReleaseFileBytes();
    FFileBytes = new TExtGraphicData;
    if (length > 0)
        ReadWhole(stream, length);
    ReadFileBytes();
}

// Decodes the stored bytes from their start. ReadImage may itself drop FFileBytes, as the PNG
// reader does, so nothing here may use them after a successful call; on failure they are released
// so that no undecoded bytes stay behind.
void TExtendedGraphic::ReadFileBytes()
{
    try {
        FFileBytes->Stream.SetPosition(0);
        ReadImage(FFileBytes->Stream, FFileBytes->Stream.Size());
    } catch (...) {
        ReleaseFileBytes();
        throw;
    }
}

void TExtendedGraphic::SaveToStream(TStream& stream)
{
    if (!FFileBytes)
        throw Exception("Cannot save data");
    TMemoryStream& bytes = FFileBytes->Stream;
    stream.WriteBuffer(bytes.Memory(), bytes.Size());
}

// Without file bytes the graphic is first saved to memory, since the length has to be written
// ahead of the data. That works for a class whose SaveToStream can encode its bitmap, such as PNG;
// the base version raises.
void TExtendedGraphic::WriteData(TStream& stream)
{
    TMemoryStream saved;
    if (!FFileBytes)
        SaveToStream(saved);
    TMemoryStream& bytes = FFileBytes ? FFileBytes->Stream : saved;
    int32_t length = int32_t(bytes.Size());
    stream.WriteValue(length);
    stream.WriteBuffer(bytes.Memory(), length);
}

// --- animated graphics ---------------------------------------------------------------------------

TAnimatedGraphic::~TAnimatedGraphic() { SetMask(nullptr); }

// Unlike Duplicate, gives the copy its own frame and palette buffers, so playing one does not draw
// into the other. The file bytes stay shared through their holder count.
std::unique_ptr<TAnimatedGraphic> TAnimatedGraphic::Clone() const
{
    std::unique_ptr<TExtendedGraphic> copy = Duplicate();
    auto* animated = dynamic_cast<TAnimatedGraphic*>(copy.get());
    if (!animated)
        throw EInvalidGraphicOperation("Cannot clone a " + ClassName());
    // The cast is checked before the release: had it failed, the first unique_ptr would still free
    // the copy.
    copy.release();
    std::unique_ptr<TAnimatedGraphic> clone(animated);
    clone->DetachFrames();
    return clone;
}

void TAnimatedGraphic::DetachFrames()
{
    if (FrameData)
        FrameData = std::make_shared<std::vector<uint32_t>>(*FrameData);
    if (PaletteData)
        PaletteData = std::make_shared<std::vector<uint32_t>>(*PaletteData);
}

bool TAnimatedGraphic::ReadNextFrame()
{
    if (!FileBytes())
        return false;
    return ReadFrame(FileBytes()->Stream);
}

// Shows the first frame again. The position is reset even when there are no file bytes, in which
// case the result is false.
bool TAnimatedGraphic::Rewind()
{
    NextFramePos = FirstFramePos;
    return ReadNextFrame();
}

void TAnimatedGraphic::Assign(const TGraphic& source)
{
    TExtendedGraphic::Assign(source);
    if (auto* animated = dynamic_cast<const TAnimatedGraphic*>(&source); animated && animated != this) {
        // Frame and palette buffers are shared at this point; Clone separates them afterwards. The
        // positions are copied too, so the copy goes on from the source's current frame.
        FrameData = animated->FrameData;
        PaletteData = animated->PaletteData;
        NextFramePos = animated->NextFramePos;
        FirstFramePos = animated->FirstFramePos;
    }
}

void TAnimatedGraphic::Draw(TCanvas& canvas, const TRect& rect)
{
    if (!HasMask || !Bitmap.HasMask()) {
        TExtendedGraphic::Draw(canvas, rect);
        return;
    }
    TBorrowedMask mask(Bitmap);
    DrawMaskedPixels(canvas, rect, Bitmap, mask.Wrapper, TRect{0, 0, Bitmap.Width(), Bitmap.Height()});
}

// --- PNG and JPEG --------------------------------------------------------------------------------

TPngImage::TPngImage() { HasSignature = true; }

// Compares bytes 1 to 3 with "PNG" and leaves byte 0 untested. The stream is put back where it
// was, whatever the answer.
bool TPngImage::CanLoad(TStream& stream)
{
    int64_t start = stream.Position();
    uint8_t head[4] = {};
    int64_t got = stream.Read(head, sizeof head);
    stream.SetPosition(start);
    return got == 4 && std::memcmp(head + 1, "PNG", 3) == 0;
}

// Drops the file bytes, so a PNG graphic is saved by encoding its bitmap anew. The stream the
// image was decoded from may belong to those bytes, hence decoding must be finished before this is
// called.
void TPngImage::TakeImage(TDibImage image)
{
    ReleaseFileBytes();
    SetMask(nullptr);
    Bitmap.SetHandle(new TDibImage(std::move(image)));
}

// Decodes from a private copy cut to the given size, which keeps the decoder from running into
// data behind the picture. A negative size, or one larger than what is left, means the whole rest
// of the stream.
void TPngImage::ReadImage(TStream& stream, int64_t size)
{
    int64_t available = stream.Remaining();
    if (size < 0 || size > available)
        size = available;
    TMemoryStream limited;
    if (size > 0)
        limited.CopyFrom(stream, size);
    limited.SetPosition(0);
    TakeImage(ReadPng(limited));
}

// Skips the base's step of storing the file bytes, since TakeImage would drop them at once.
void TPngImage::LoadFromStream(TStream& stream) { TakeImage(ReadPng(stream)); }

void TPngImage::SaveToStream(TStream& stream)
{
    if (Bitmap.Empty())
        throw EInvalidGraphic("PNG image is empty");
    WritePng(stream, Bitmap.Image());
}

TJpegGraphic::TJpegGraphic() { HasSignature = true; }

// Does not put the stream back: after a test it stands up to three bytes further on, so the caller
// has to seek before loading.
bool TJpegGraphic::CanLoad(TStream& stream)
{
    uint8_t head[3] = {};
    return stream.Read(head, sizeof head) == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

void TJpegGraphic::ReadImage(TStream& stream, int64_t /*size*/)
{
    SetMask(nullptr);
    Bitmap.SetHandle(new TDibImage(ReadJpeg(stream)));
}

// --- the registry --------------------------------------------------------------------------------

TExtFileFormat::TExtFileFormat(const AnsiString& extension, const AnsiString& description,
                               TGraphicClass graphicClass, bool isPack, int startupOrder)
    : Extension(extension), Description(description), GraphicClass(graphicClass), IsPack(isPack),
      StartupOrder(startupOrder)
{
    // The list is ordered by place, newest first among equals: a run-time registration goes to
    // the head, a start-up one in front of the start-up formats registered before it.
    TExtFileFormat* after = nullptr;
    // The list runs from the highest StartupOrder to the lowest. With 5, 3, 3 in it, a new 3
    // passes the 5, stops at the first 3 and gives 5, new 3, 3, 3.
    TExtFileFormat* before = GraphicFormats;
    while (before && before->StartupOrder > startupOrder) {
        after = before;
        before = before->Next;
    }
    Prev = after;
    Next = before;
    if (before)
        before->Prev = this;
    if (after)
        after->Next = this;
    else
        GraphicFormats = this;
}

// Unlinks the node from both neighbours, and moves the head when the node was first.
TExtFileFormat::~TExtFileFormat()
{
    if (Prev)
        Prev->Next = Next;
    else if (GraphicFormats == this)
        GraphicFormats = Next;
    if (Next)
        Next->Prev = Prev;
}

void RegisterGraphicFormat(const AnsiString& extension, const AnsiString& description, TGraphicClass graphicClass,
                           bool isPack, int startupOrder)
{
    // The constructor links the node into GraphicFormats, which from then on holds the sole
    // pointer to it; UnregisterGraphicFormat deletes it.
    new TExtFileFormat(extension, description, graphicClass, isPack, startupOrder);
    TPicture::RegisterFileFormat(extension, description, graphicClass);
}

// Removes every extension registered for the class, not just one. The next pointer is fetched
// before the delete because the node is gone afterwards.
void UnregisterGraphicFormat(TGraphicClass graphicClass)
{
    TExtFileFormat* node = GraphicFormats;
    while (node) {
        TExtFileFormat* next = node->Next;
        if (node->GraphicClass == graphicClass)
            delete node;
        node = next;
    }
    TPicture::UnregisterGraphicClass(graphicClass);
}

TGraphicClass FindGraphicClassByExtension(const AnsiString& extension)
{
    TExtFileFormat* format = FindFormatByExtension(extension);
    return format ? format->GraphicClass : nullptr;
}

bool IsPackGraphicClass(TGraphicClass graphicClass)
{
    for (TExtFileFormat* f = GraphicFormats; f; f = f->Next)
        if (f->GraphicClass == graphicClass)
            return f->IsPack;
    return false;
}

bool AnyPackFormatRegistered()
{
    for (TExtFileFormat* f = GraphicFormats; f; f = f->Next)
        if (f->IsPack)
            return true;
    return false;
}

// Builds the open dialog's filter with a leading entry that leaves out the packs. They are taken
// out of the class library's list for one call of GraphicFilter and then put back, so the list is
// briefly incomplete.
AnsiString BuildGraphicFileFilter()
{
    std::vector<const TExtFileFormat*> packs;
    for (const TExtFileFormat* f = GraphicFormats; f; f = f->Next)
        if (f->IsPack)
            packs.push_back(f);
    for (const TExtFileFormat* f : packs)
        TPicture::UnregisterGraphicClass(f->GraphicClass);
    AnsiString withoutPacks = TPicture::GraphicFilter();
    // Oldest first, so that the class library's list keeps the registry's order.
    for (auto it = packs.rbegin(); it != packs.rend(); ++it)
        TPicture::RegisterFileFormat((*it)->Extension, (*it)->Description, (*it)->GraphicClass);
    AnsiString filter = TPicture::GraphicFilter();
    if (CountBars(withoutPacks) < 2 || CountBars(filter) < 2)
        return filter;
    size_t open = withoutPacks.find('(');
    size_t second = withoutPacks.find('|', withoutPacks.find('|') + 1);
    if (open == AnsiString::npos || open > second)
        return filter;
    // The part taken runs from behind the first '(' up to and including the second bar. From "All
    // (*.png;*.bmp)|*.png;*.bmp|..." that is "*.png;*.bmp)|*.png;*.bmp|", which gives a complete
    // entry in front of the full filter.
    return "Graphic Files (" + withoutPacks.substr(open + 1, second - open) + filter;
}

TGraphicFormatRegistration::TGraphicFormatRegistration(const char* extension, const char* description,
                                                       TGraphicClass graphicClass, bool isPack, int startupOrder)
    : FClass(graphicClass)
{
    RegisterGraphicFormat(extension, description, graphicClass, isPack, startupOrder);
}

// Unregisters by class: of several registration objects for one class, the first to go removes
// them all, and the others then find nothing.
TGraphicFormatRegistration::~TGraphicFormatRegistration() { UnregisterGraphicFormat(FClass); }

namespace {

const TGraphicFormatRegistration PngFormat("PNG", "Portable Network Graphics", GraphicClassOf<TPngImage>(), false,
                                           gsoPNG);

// JPEG pictures by extension are read as extended graphics too.
const struct TJpegFormat {
    // Registers with the class library only. GraphicFormats gets no JPEG node here, so content
    // loading reaches JPEG through the fallbacks instead.
    TJpegFormat()
    {
        TPicture::UnregisterGraphicClass(GraphicClassOf<TJPEGImage>());
        TPicture::RegisterFileFormat("jpg", "JPEG Image File", GraphicClassOf<TJpegGraphic>());
        TPicture::RegisterFileFormat("jpeg", "JPEG Image File", GraphicClassOf<TJpegGraphic>());
    }
} JpegFormat;

// Defined last in this unit and therefore destroyed first, so the cache is emptied before the PNG
// registration above goes away.
const struct TGraphicCacheFinaliser {
    ~TGraphicCacheFinaliser() { SetGraphicCaching(false); }
} GraphicCacheFinaliser;

} // namespace

// --- loading -------------------------------------------------------------------------------------

std::unique_ptr<TStream> OpenPictureFileStream(const AnsiString& name)
{
    if (FileExists(name)) {
        try {
            return std::make_unique<TFileStream>(name, fmOpenRead | fmShareDenyWrite);
        } catch (const EStreamError&) {
        }
    }
    // A missing or unopenable file gives an empty stream, so the failure shows up in the reader
    // rather than here.
    return std::make_unique<TMemoryStream>();
}

// Tries readers by content: PNG by its mark, then the registered formats in list order, then the
// class library's own. False means that none could read the stream, and the picture is then empty.
bool LoadPictureFromStream(TPicture& picture, TStream& stream)
{
    const int64_t start = stream.Position();
    uint8_t head[4] = {};
    int64_t got = stream.Read(head, sizeof head);
    stream.SetPosition(start);
    if (got == 4 && std::memcmp(head + 1, "PNG", 3) == 0) {
        auto png = std::make_unique<TPngImage>();
        // Not guarded like the attempts below: an error in data that carries the PNG mark goes
        // straight to the caller, and the picture keeps its old graphic.
        png->LoadFromStream(stream);
        picture.SetGraphicOwned(std::move(png));
        return true;
    }

    for (TExtFileFormat* f = GraphicFormats; f; f = f->Next) {
        std::unique_ptr<TGraphic> probe = f->GraphicClass->Create();
        TExtendedGraphic* ext = AsExtended(probe.get());
        stream.SetPosition(start);
        bool accepted = false;
        try {
            // A class without a signature cannot be tested, so it counts as accepted and its load
            // decides. An exception from CanLoad counts as a refusal.
            accepted = !ext || !ext->HasSignature || ext->CanLoad(stream);
        } catch (const std::exception&) {
        }
        if (!accepted)
            continue;
        picture.SetGraphic(nullptr);
        // A new instance, so nothing CanLoad left in the probe reaches the load; the seek below
        // undoes whatever it read.
        std::unique_ptr<TGraphic> graphic = f->GraphicClass->Create();
        stream.SetPosition(start);
        try {
            graphic->LoadFromStream(stream);
            picture.SetGraphicOwned(std::move(graphic));
            return true;
        } catch (const std::exception&) {
            // The next reader may know these bytes.
        }
    }

    const TGraphicClass fallbacks[] = {GraphicClassOf<TJpegGraphic>(), GraphicClassOf<TBitmap>(),
                                       GraphicClassOf<TMetafile>(), GraphicClassOf<TIcon>()};
    // The JPEG reader refuses whatever does not start with its start-of-image marker; tried on
    // other bytes it would only read the whole file into memory twice to say so.
    const bool jpegStart = got >= 2 && head[0] == 0xFF && head[1] == 0xD8;
    for (TGraphicClass cls : fallbacks) {
        if (cls == GraphicClassOf<TJpegGraphic>() && !jpegStart)
            continue;
        std::unique_ptr<TGraphic> graphic = cls->Create();
        stream.SetPosition(start);
        try {
            graphic->LoadFromStream(stream);
            picture.SetGraphicOwned(std::move(graphic));
            return true;
        } catch (const std::exception&) {
            picture.SetGraphic(nullptr);
        }
    }
    return false;
}

void LoadPictureEntry(TPicture& picture, const AnsiString& entry)
{
    size_t tab = entry.find(kTab);
    if (tab != AnsiString::npos) {
        // The sign is turned: an entry ending in -3 asks LoadEntry for 3, the third entry, while
        // 120, an offset, arrives as -120.
        LoadPictureByExtension(picture, entry.substr(0, tab), -EntryNumber(entry, tab));
        return;
    }
    if (OpenPictureStreamHook) {
        if (std::unique_ptr<TStream> stream = OpenPictureStreamHook(entry)) {
            LoadPictureFromStream(picture, *stream);
            return;
        }
    }
    picture.LoadFromFile(entry);
}

// Chooses the reader by extension alone, without looking at the content. An unregistered extension
// is left to the class library.
void LoadPictureByExtension(TPicture& picture, const AnsiString& fileName, int32_t negIndex)
{
    AnsiString ext = ExtractFileExt(fileName);
    TExtFileFormat* format = FindFormatByExtension(ext.empty() ? ext : ext.substr(1));
    if (!format) {
        picture.LoadFromFile(fileName);
        return;
    }
    std::unique_ptr<TGraphic> graphic = format->GraphicClass->Create();
    std::unique_ptr<TStream> stream = OpenPictureSource(fileName);
    if (TExtendedGraphic* ext = AsExtended(graphic.get()))
        ext->LoadEntry(*stream, negIndex);
    else
        graphic->LoadFromStream(*stream);
    // Handed over only after loading succeeded, so an exception leaves the picture with its
    // previous graphic.
    picture.SetGraphicOwned(std::move(graphic));
}

void DrawExtendedGraphic(TExtendedGraphic& graphic, TCanvas& canvas, const TRect& rect)
{
    const int32_t w = rect.Width(), h = rect.Height();
    if (w <= 0 || h <= 0)
        return;
    TBitmap work(w, h);
    const TRect whole{0, 0, w, h};
    // The work bitmap starts as a copy of what is on the canvas, so masked and transparent parts
    // show the background. The canvas itself is changed once, by the final copy.
    work.Canvas().CopyRect(whole, canvas, rect);
    TPaletteBitmap& picture = graphic.Bitmap;
    const TRect pictureRect{0, 0, picture.Width(), picture.Height()};
    if (graphic.HasMask && picture.HasMask()) {
        TBorrowedMask mask(picture);
        DrawMaskedPixels(work.Canvas(), whole, picture, mask.Wrapper, pictureRect);
    } else if (w == picture.Width() && h == picture.Height()) {
        graphic.Draw(work.Canvas(), whole);
    } else {
        // Stretching works on a plain copy that is given the picture's transparency settings. The
        // mode is set after the colour, so the picture's own mode stands whatever setting the
        // colour did to it.
        TBitmap copy;
        copy.Assign(picture);
        copy.SetTransparentColor(picture.TransparentColor());
        copy.SetTransparentMode(picture.TransparentMode());
        copy.SetTransparent(picture.Transparent());
        work.Canvas().StretchDraw(whole, copy);
    }
    canvas.StretchDraw(rect, work);
}

HBITMAP MaskHandleOf(TExtendedGraphic& graphic)
{
    // The handle is lent, not released: it stays the bitmap's property and is valid only until the
    // mask is replaced.
    return graphic.HasMask && graphic.Bitmap.HasMask() ? graphic.Bitmap.MaskHandle() : nullptr;
}

// --- picture entries -----------------------------------------------------------------------------

AnsiString PictureEntryFile(const AnsiString& entry) { return entry.substr(0, entry.find(kTab)); }

AnsiString PictureEntryIndexPart(const AnsiString& entry)
{
    size_t tab = entry.find(kTab);
    // The TAB is part of the result, so file and index part joined give the entry back: "a.mvq",
    // then TAB and "-3".
    return tab == AnsiString::npos ? AnsiString() : entry.substr(tab);
}

int32_t PictureEntryIndex(const AnsiString& entry)
{
    size_t tab = entry.find(kTab);
    if (tab == AnsiString::npos)
        return 0;
    // Negated as in LoadPictureEntry, so -3 in the entry returns 3. Unlike EntryNumber, the
    // conversion is given no default for text that is not a number.
    return -StrToInt(std::string_view(entry).substr(tab + 1, kMaxPictureIndexChars));
}

AnsiString ExpandPictureEntry(const AnsiString& entry)
{
    AnsiString file = PictureEntryFile(entry);
    // An address is no path: it is kept as it stands and fetched when the picture is loaded.
    if (IsAddressName(file))
        return entry;
    // A name in stored form (".\Pages\a.mvq", backslashes) is relative to the data root, as
    // every stored path is, whatever the working folder; a native name is taken as it stands.
    if (file.find('\\') != AnsiString::npos)
        file = ExpandDataPath(file);
    if (!file.empty()) {
        std::error_code error;
        // Made absolute against the working folder, then "." and ".." are folded in the text
        // alone: "/data/a/../b.mvq" becomes "/data/b.mvq". If the absolute path cannot be formed,
        // the name stays as it is.
        std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(file), error);
        if (!error)
            file = full.lexically_normal().string();
    }
    return file + PictureEntryIndexPart(entry);
}

// Looks up the display name of a numbered entry by walking the file's directory. Whatever goes
// wrong, from an unknown extension to an unreadable file, the entry text itself is the answer.
AnsiString GetPictureEntryName(const AnsiString& entry)
{
    size_t tab = entry.find(kTab);
    if (tab == AnsiString::npos)
        return entry;
    try {
        int32_t k = EntryNumber(entry, tab);
        AnsiString file = entry.substr(0, tab);
        AnsiString ext = ExtractFileExt(file);
        TExtFileFormat* format = FindFormatByExtension(ext.empty() ? ext : ext.substr(1));
        if (!format)
            return entry;
        std::unique_ptr<TExtendedGraphic> graphic = CreateExtended(format->GraphicClass);
        if (!graphic)
            return entry;
        TFileStream stream(file, fmOpenRead | fmShareDenyWrite);
        TGraphicInfo info;
        // A number in the entry matches in two ways: 120 is compared with the offsets, and -3
        // finds the entry whose Number is 3.
        for (bool more = graphic->FirstEntry(stream, info); more; more = graphic->NextEntry(stream, info))
            if (info.Offset == k || info.Number == -k)
                return info.Name;
    } catch (const std::exception&) {
    }
    return entry;
}

// --- the graphic cache ---------------------------------------------------------------------------

void SetGraphicCaching(bool enabled)
{
    // Switching on twice keeps the existing cache, and switching off twice does nothing.
    if (enabled) {
        if (!GraphicCache)
            GraphicCache = new TGraphicCacheList;
        return;
    }
    if (GraphicCache) {
        // The objects attached to the lines are dealt with while the list still exists; once it is
        // deleted they could no longer be reached through it.
        ClearStringsObjects(GraphicCache);
        delete GraphicCache;
        GraphicCache = nullptr;
    }
}

} // namespace kym
