// The picture classes the system reads itself and the registry of their file formats: the
// extended graphic base (decoded bitmap plus the file's bytes, shared between copies), the
// animated base with its frame canvas, the content sniffer, picture entries ("file<TAB>index")
// naming one picture of a multi-picture pack, the file-dialog filter, the hook through which a
// picture name may be a URL, and the PNG and JPEG picture classes over the platform codecs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gfx/graphics.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

namespace kym {

// The bitmap class of extended graphics. Readers that build a palette and pixel block set
// them through the bitmap's public palette and handle operations.
class TPaletteBitmap : public TBitmap {
public:
    using TBitmap::TBitmap;
    TGraphicClass ClassType() const override { return GraphicClassOf<TPaletteBitmap>(); }
};

// The bytes of a picture's file, shared by the graphics copied from the one that read them.
// Made with one holder; AddRef adds one, Release drops one and frees the object with the
// last. The count is atomic: copies of a picture live on the display and the GUI threads.
class TExtGraphicData {
public:
    TExtGraphicData() = default;
    TExtGraphicData(const TExtGraphicData&) = delete;
    TExtGraphicData& operator=(const TExtGraphicData&) = delete;

    void AddRef() { FHolders.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    // Holders beyond the first (0 while one graphic holds the bytes).
    int32_t RefCount() const { return FHolders.load(std::memory_order_relaxed) - 1; }

    TMemoryStream Stream;

private:
    ~TExtGraphicData() = default;
    std::atomic<int32_t> FHolders{1};
};

// One entry of a multi-picture file, as FirstEntry/NextEntry describe it.
struct TGraphicInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Format = 0;
    int32_t Offset = 0; // byte offset of the entry in the file; identifies the entry
    int32_t Number = 0; // 1-based position in the file
    AnsiString Name;
};

// Stages of a progress report while a picture decodes.
enum TProgressStage : uint8_t { psStarting, psRunning, psEnding };
// Stage, percent done, whether the picture should be redrawn, the rectangle that changed and
// a message.
using TProgressEvent =
    std::function<void(TProgressStage stage, int percent, bool redraw, const TRect& rect, const AnsiString& message)>;

// The base of every picture class the system reads itself. The decoded picture is Bitmap; the
// file's bytes stay in FileBytes so that saving writes exactly what was read.
class TExtendedGraphic : public TGraphic {
public:
    TExtendedGraphic() = default;
    ~TExtendedGraphic() override;
    TExtendedGraphic(const TExtendedGraphic&) = delete;
    TExtendedGraphic& operator=(const TExtendedGraphic&) = delete;

    // Decodes the picture from a stream holding exactly its bytes, from position 0.
    virtual void ReadImage(TStream& stream, int64_t size) = 0;
    // Replaces the bitmap's mask (set bit = transparent); nullptr removes it. Takes ownership.
    virtual void SetMask(HBITMAP maskHandle);
    // A new instance of the same class assigned from this one.
    virtual std::unique_ptr<TExtendedGraphic> Duplicate() const;
    // One entry of a multi-picture file; negIndex is the picture entry's index negated (see
    // PictureEntryIndex). The base loads the whole stream.
    virtual void LoadEntry(TStream& stream, int32_t negIndex);
    // The entry's stored 96x96 thumbnail (owned by the caller), or nullptr.
    virtual HBITMAP GetEntryThumbnail(TStream& stream, int32_t negIndex);
    // Signature test; may move the stream position. The base accepts everything.
    virtual bool CanLoad(TStream& stream);
    // Walking the entries of a multi-picture file; true while Info describes an entry.
    virtual bool FirstEntry(TStream& stream, TGraphicInfo& info);
    virtual bool NextEntry(TStream& stream, TGraphicInfo& info);

    void Assign(const TGraphic& source) override;
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool GetEmpty() const override { return Bitmap.Empty(); }
    int32_t GetWidth() const override { return Bitmap.Width(); }
    int32_t GetHeight() const override { return Bitmap.Height(); }
    void SetWidth(int32_t w) override { Bitmap.SetWidth(w); }
    void SetHeight(int32_t h) override { Bitmap.SetHeight(h); }
    bool GetTransparent() const override { return Bitmap.Transparent() || HasMask; }
    // Keeps a copy of the stream from its position to its end as FileBytes, then ReadImage.
    // When ReadImage raises, FileBytes is dropped and the error passes on.
    void LoadFromStream(TStream& stream) override;
    // Writes FileBytes; raises "Cannot save data" when there are none.
    void SaveToStream(TStream& stream) override;
    // The persisted form: an int32 length and that many bytes of the file.
    void ReadData(TStream& stream) override;
    void WriteData(TStream& stream) override;

    TCanvas& Canvas() { return Bitmap.Canvas(); }
    TExtGraphicData* FileBytes() const { return FFileBytes; }

    bool HasMask = false;
    TPaletteBitmap Bitmap;
    // The bitmap is a reduced preview of the file, not the full picture.
    bool IsPreview = false;
    // The class has a real signature test; set by the constructors of such classes.
    bool HasSignature = false;
    // Shown in the picture-selection dialog (a page's title; empty for most classes).
    AnsiString Description;
    // Assigned by a viewer that wants to see a picture while it decodes.
    TProgressEvent OnProgress;

protected:
    void ReleaseFileBytes();

private:
    void ReadFileBytes();
    // Reads count bytes of the stream into FFileBytes.
    void ReadWhole(TStream& stream, int64_t count);

    TExtGraphicData* FFileBytes = nullptr;
};

// A block shared by copies of an animated picture (a copy made by Assign shares it; a Clone
// gets one of its own). The count of std::shared_ptr is atomic.
using TFrameBlock = std::shared_ptr<std::vector<uint32_t>>;

// Pictures with several frames, composed on a frame canvas and read one frame at a time from
// the file bytes.
class TAnimatedGraphic : public TExtendedGraphic {
public:
    ~TAnimatedGraphic() override;

    // Decodes the frame that starts at NextFramePos of the stream into Bitmap and moves
    // NextFramePos on; true when a frame was decoded.
    virtual bool ReadFrame(TStream& stream) = 0;
    // An independent frame iterator: a copy with its own frame canvas.
    virtual std::unique_ptr<TAnimatedGraphic> Clone() const;
    // ReadFrame over FileBytes.
    virtual bool ReadNextFrame();
    // Back to the first frame, decoded again.
    virtual bool Rewind();
    virtual bool HasFrames() const = 0;
    // Display time of the current frame in milliseconds.
    virtual int32_t FrameDelay() const { return 0; }

    // Shares the source's frame blocks and frame positions.
    void Assign(const TGraphic& source) override;
    // With a mask, pixel by pixel where the mask says opaque.
    void Draw(TCanvas& canvas, const TRect& rect) override;

    // The frame canvas: the whole logical picture on which frames are composed.
    TFrameBlock FrameData;
    // The logical palette.
    TFrameBlock PaletteData;
    // Offset in the file bytes where the next frame starts; -1 when there is none.
    int32_t NextFramePos = -1;
    int32_t FirstFramePos = 0;

protected:
    // Gives this copy blocks of its own (Clone).
    virtual void DetachFrames();
};

// The PNG picture class. Loading and saving are its own (through the platform codec), so a
// PNG picture holds no FileBytes.
class TPngImage : public TExtendedGraphic {
public:
    TPngImage();
    TGraphicClass ClassType() const override { return GraphicClassOf<TPngImage>(); }
    // True when bytes 1 to 3 are "PNG"; the position is restored.
    bool CanLoad(TStream& stream) override;
    // Reads at most size bytes of the stream.
    void ReadImage(TStream& stream, int64_t size) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

private:
    void TakeImage(TDibImage image);
};

// The JPEG picture class: decoded by libjpeg-turbo, saved as the bytes that were read. It
// stands in the class library's registry for "jpg" and "jpeg" and is the sniffer's JPEG reader.
class TJpegGraphic : public TExtendedGraphic {
public:
    TJpegGraphic();
    TGraphicClass ClassType() const override { return GraphicClassOf<TJpegGraphic>(); }
    // The JPEG start-of-image marker.
    bool CanLoad(TStream& stream) override;
    void ReadImage(TStream& stream, int64_t size) override;
};

// ---------------------------------------------------------------------------------------------
// The graphic-format registry

// One registered format: a node of the list headed by GraphicFormats, newest first.
class TExtFileFormat {
public:
    TExtFileFormat(const AnsiString& extension, const AnsiString& description, TGraphicClass graphicClass, bool isPack,
                   int startupOrder);
    ~TExtFileFormat();
    TExtFileFormat(const TExtFileFormat&) = delete;
    TExtFileFormat& operator=(const TExtFileFormat&) = delete;

    TExtFileFormat* Next = nullptr; // older
    TExtFileFormat* Prev = nullptr; // newer
    AnsiString Extension;           // without the dot
    AnsiString Description;
    TGraphicClass GraphicClass = nullptr;
    bool IsPack = false;
    // Where start-up registrations stand (kRuntimeRegistration for everything else).
    int StartupOrder = 0;
};

extern TExtFileFormat* GraphicFormats;

// Start-up order of the built-in formats. Units initialise in no fixed order, so each start-up
// registration carries its place: a later place is searched first, and formats registered
// while the program runs stand in front of all of them.
enum : int {
    gsoPNG = 1,
    gsoQVR = 2,
    gsoPCX = 3,
    gsoGIF = 4,
    gsoGBP = 5,
    kRuntimeRegistration = 1 << 30,
};

// Creates a node at the head of GraphicFormats (or at its start-up place) and registers the
// class with the class library's picture loader under the same extension and description.
void RegisterGraphicFormat(const AnsiString& extension, const AnsiString& description, TGraphicClass graphicClass,
                           bool isPack, int startupOrder = kRuntimeRegistration);
// Frees every node of the class and unregisters it from the class library.
void UnregisterGraphicFormat(TGraphicClass graphicClass);
// Newest first, ignoring case and a leading "."; nullptr when none.
TGraphicClass FindGraphicClassByExtension(const AnsiString& extension);
// The pack flag of the first node of the class; false when it is not registered.
bool IsPackGraphicClass(TGraphicClass graphicClass);
bool AnyPackFormatRegistered();
// The file-dialog filter: an entry for all formats except the packs, then the class library's
// filter of all formats.
AnsiString BuildGraphicFileFilter();

// Registers a format when the program starts and unregisters it when the program ends.
class TGraphicFormatRegistration {
public:
    TGraphicFormatRegistration(const char* extension, const char* description, TGraphicClass graphicClass, bool isPack,
                               int startupOrder);
    ~TGraphicFormatRegistration();
    TGraphicFormatRegistration(const TGraphicFormatRegistration&) = delete;
    TGraphicFormatRegistration& operator=(const TGraphicFormatRegistration&) = delete;

private:
    TGraphicClass FClass;
};

// ---------------------------------------------------------------------------------------------
// Loading

// Opens a named picture source as a readable stream positioned at 0 that the caller owns, or
// nullptr. The URL stream of the internet subsystem replaces the default, which opens files
// only: an existing file as a file stream, anything else as an empty stream.
using TOpenPictureStreamFunc = std::unique_ptr<TStream> (*)(const AnsiString& name);
extern TOpenPictureStreamFunc OpenPictureStreamHook;
std::unique_ptr<TStream> OpenPictureFileStream(const AnsiString& name);

// While set, classes that can give a reduced preview load only that.
extern bool GraphicPreviewMode;

// Picks a reader by the stream's content (PNG signature, then the registry newest first, then
// JPEG, bitmap, metafile and icon) and loads Picture; false when nothing could read it.
bool LoadPictureFromStream(TPicture& picture, TStream& stream);
// A file name or URL, optionally followed by a TAB and an index.
void LoadPictureEntry(TPicture& picture, const AnsiString& entry);
// One entry of a file through the class registered for the file's extension.
void LoadPictureByExtension(TPicture& picture, const AnsiString& fileName, int32_t negIndex);
// Draws the graphic over what the canvas shows inside rect (picture previews).
void DrawExtendedGraphic(TExtendedGraphic& graphic, TCanvas& canvas, const TRect& rect);
// The mask of the graphic's bitmap when it has one; nullptr otherwise. Still the bitmap's.
HBITMAP MaskHandleOf(TExtendedGraphic& graphic);

// ---------------------------------------------------------------------------------------------
// Picture entries: "file<TAB>k". k > 0 is the byte offset of the entry in the file, k < 0 the
// (-k)-th entry counted from 1, 0 or no index the first entry.

// The most characters of an index read after the TAB.
constexpr size_t kMaxPictureIndexChars = 99;

AnsiString PictureEntryFile(const AnsiString& entry);
// The TAB and everything after it; empty when there is no TAB.
AnsiString PictureEntryIndexPart(const AnsiString& entry);
// The index negated (-k); 0 without a TAB. Raises EConvertError when it is not a number.
int32_t PictureEntryIndex(const AnsiString& entry);
// The file part made a full path, the index part unchanged; an address (IsAddressName) unchanged.
AnsiString ExpandPictureEntry(const AnsiString& entry);
// The name of the entry inside its multi-picture file; the entry itself when it names no such
// entry or the file cannot be read.
AnsiString GetPictureEntryName(const AnsiString& entry);

// ---------------------------------------------------------------------------------------------
// Cached graphics

// A list of cached graphic objects (the list owns them).
class TGraphicCacheList : public TStringList {};
extern TGraphicCacheList* GraphicCache;
// Switched on, creates the cache when there is none; switched off, frees it with its objects.
void SetGraphicCaching(bool enabled);

} // namespace kym
