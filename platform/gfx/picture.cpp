/*
 * Holds one graphic at a time and finds the class for a file by its extension. A process-wide
 * registry, guarded by a mutex, starts with the built-in formats and can be extended or reduced at
 * run time. Loading looks up the class, creates an empty graphic and lets it read the file; the
 * file dialog filter is built from the same list.
 */
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/gfx/graphics.h"
#include "platform/gfx/jpegimage.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

struct FileFormat {
    AnsiString Extension;
    AnsiString Description;
    TGraphicClass Class;
};

struct FormatRegistry {
    std::mutex Lock;
    std::vector<FileFormat> Formats; // registration order; lookups go newest first
};

FormatRegistry& Registry()
{
    // Initialised once, even when threads race here, and never deleted, so it stays usable while
    // other static objects are being destroyed.
    static FormatRegistry* registry = [] {
        auto* r = new FormatRegistry;
        r->Formats = {
            {"wmf", "Metafiles", GraphicClassOf<TMetafile>()},
            {"emf", "Enhanced Metafiles", GraphicClassOf<TMetafile>()},
            {"ico", "Icons", GraphicClassOf<TIcon>()},
            {"bmp", "Bitmaps", GraphicClassOf<TBitmap>()},
            {"jpg", "JPEG Image File", GraphicClassOf<TJPEGImage>()},
            {"jpeg", "JPEG Image File", GraphicClassOf<TJPEGImage>()},
        };
        return r;
    }();
    return *registry;
}

AnsiString BareExtension(const AnsiString& ext) { return !ext.empty() && ext[0] == '.' ? ext.substr(1) : ext; }

} // namespace

void TPicture::SetGraphic(const TGraphic* graphic)
{
    if (!graphic) {
        FGraphic.reset();
        return;
    }
    // The copy is finished before the old graphic is released. If Assign throws, the picture is
    // unchanged, and passing the picture's own graphic works too.
    std::unique_ptr<TGraphic> copy = graphic->ClassType()->Create();
    copy->Assign(*graphic);
    FGraphic = std::move(copy);
}

// A graphic of another class is discarded and replaced by an empty bitmap. The reference lasts
// only until the picture's graphic is next replaced.
TBitmap& TPicture::Bitmap()
{
    auto* bmp = dynamic_cast<TBitmap*>(FGraphic.get());
    if (!bmp) {
        auto fresh = std::make_unique<TBitmap>();
        bmp = fresh.get();
        FGraphic = std::move(fresh);
    }
    return *bmp;
}

void TPicture::LoadFromFile(const AnsiString& fileName)
{
    AnsiString ext = BareExtension(ExtractFileExt(fileName));
    TGraphicClass cls = FindGraphicClass(ext);
    if (!cls)
        throw EInvalidGraphic("Unknown picture file extension (." + ext + ")");
    // Loaded aside and moved in only on success, so a failed load keeps the current graphic.
    std::unique_ptr<TGraphic> graphic = cls->Create();
    graphic->LoadFromFile(fileName);
    FGraphic = std::move(graphic);
}

void TPicture::SaveToFile(const AnsiString& fileName)
{
    // An empty picture writes no file and raises no error.
    if (FGraphic)
        FGraphic->SaveToFile(fileName);
}

void TPicture::RegisterFileFormat(const AnsiString& extension, const AnsiString& description, TGraphicClass cls)
{
    FormatRegistry& r = Registry();
    std::lock_guard guard(r.Lock);
    // ".PNG" is stored as "png". An extension already present is not replaced; the newer entry
    // simply wins in FindGraphicClass.
    r.Formats.push_back({LowerCase(BareExtension(extension)), description, cls});
}

void TPicture::UnregisterGraphicClass(TGraphicClass cls)
{
    FormatRegistry& r = Registry();
    std::lock_guard guard(r.Lock);
    // Removes each extension registered for the class, built-in ones included.
    std::erase_if(r.Formats, [cls](const FileFormat& f) { return f.Class == cls; });
}

TGraphicClass TPicture::FindGraphicClass(const AnsiString& extension)
{
    AnsiString ext = BareExtension(extension);
    FormatRegistry& r = Registry();
    std::lock_guard guard(r.Lock);
    for (auto it = r.Formats.rbegin(); it != r.Formats.rend(); ++it)
        if (SameText(it->Extension, ext))
            return it->Class;
    return nullptr;
}

// Builds "description|pattern" pairs. With ico and bmp alone the result would be "All
// (*.ico;*.bmp)|*.ico;*.bmp|Icons (*.ico)|*.ico|Bitmaps (*.bmp)|*.bmp".
AnsiString TPicture::GraphicFilter()
{
    FormatRegistry& r = Registry();
    std::lock_guard guard(r.Lock);
    AnsiString patterns, entries;
    size_t offered = 0;
    for (const FileFormat& f : r.Formats) {
        // Metafiles stay registered, so that one given by name is refused as a metafile, but
        // no picture filter offers a kind of file that never loads.
        if (f.Class == GraphicClassOf<TMetafile>())
            continue;
        AnsiString pattern = "*." + f.Extension;
        if (!patterns.empty())
            patterns += ';';
        patterns += pattern;
        entries += '|' + f.Description + " (" + pattern + ")|" + pattern;
        ++offered;
    }
    if (offered > 1)
        return "All (" + patterns + ")|" + patterns + entries;
    // A single format needs no "All" entry, so only the leading '|' is cut off.
    return entries.empty() ? AnsiString() : entries.substr(1);
}

} // namespace kym
