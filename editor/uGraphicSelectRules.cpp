/*
 * Turns a folder and a mask into a sorted list of pictures, and a listed item back into the text
 * that identifies its file. The mask is parsed once into an extension set, each directory entry is
 * tested against it, and pack files are opened and replaced by their numbered entries. Name
 * helpers build, check or complete file and folder names, and rectangle helpers place a picture in
 * a given area. The functions keep no state between calls; folder arguments are joined to names
 * directly, so they must already end in a separator.
 */
#include "editor/uGraphicSelectRules.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "model/uExtGraphic.h"
#include "platform/rtl/format.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// The entries of a pack file through its class; nothing when it cannot be read.
void AddPackEntries(TGraphicClass graphicClass, const AnsiString& path, std::vector<TGraphicItem>& items)
{
    try {
        std::unique_ptr<TGraphic> graphic = graphicClass->Create();
        auto* pack = dynamic_cast<TExtendedGraphic*>(graphic.get());
        if (!pack)
            return;
        TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
        TGraphicInfo info;
        // Entries gather in a local list first, so an exception halfway through the pack leaves
        // the caller's items untouched.
        std::vector<TGraphicItem> entries;
        int32_t number = 0;
        for (bool more = pack->FirstEntry(stream, info); more; more = pack->NextEntry(stream, info))
            entries.push_back({info.Name, path, ++number});
        items.insert(items.end(), entries.begin(), entries.end());
    } catch (const std::exception&) {
    }
}

} // namespace

bool TExtensionFilter::Accepts(const AnsiString& fileName) const
{
    if (All)
        return true;
    const size_t dot = fileName.rfind('.');
    if (dot == AnsiString::npos)
        return false;
    // The semicolons on both sides force a whole-extension match: ".BM" is not found in ";.BMP;".
    return List.find(";" + AnsiUpperCase(fileName.substr(dot)) + ";") != AnsiString::npos;
}

TExtensionFilter MaskExtensions(const AnsiString& mask)
{
    TExtensionFilter filter;
    filter.List = ";";
    size_t start = 0;
    // An empty mask still makes one pass; its part is too short to count, leaving List as ";",
    // which accepts no file.
    while (start <= mask.size()) {
        size_t end = mask.find(';', start);
        if (end == AnsiString::npos)
            end = mask.size();
        const AnsiString part = Trim(mask.substr(start, end - start));
        if (part.size() > 1) {
            // Drops the first character, normally the star, so "*.bmp" is stored as ".BMP".
            const AnsiString ext = AnsiUpperCase(part.substr(1));
            if (ext == ".*")
                filter.All = true;
            else
                filter.List += ext + ";";
        }
        start = end + 1;
    }
    return filter;
}

std::vector<TGraphicItem> ListGraphicFolder(const AnsiString& folder, const AnsiString& mask,
                                            const TGraphicFileFilter& accept)
{
    const TExtensionFilter filter = MaskExtensions(mask);
    std::vector<TGraphicItem> items;
    std::error_code error;
    // A folder that can't be opened gives an empty list; an error while advancing ends the loop
    // but keeps what was already gathered.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error))
            continue;
        const AnsiString name = it->path().filename().string();
        if (!filter.Accepts(name))
            continue;
        const AnsiString path = folder + name;
        // The callback sees the pack file's own path once, before it is expanded, so refusing it
        // drops all its entries.
        if (accept && !accept(path))
            continue;
        const size_t dot = name.rfind('.');
        const TGraphicClass graphicClass =
            dot == AnsiString::npos ? nullptr : FindGraphicClassByExtension(name.substr(dot + 1));
        if (graphicClass && IsPackGraphicClass(graphicClass))
            AddPackEntries(graphicClass, path, items);
        else
            items.push_back({name, AnsiString(), 0});
    }
    // Stability keeps entries with equal names in their order within the pack.
    std::stable_sort(items.begin(), items.end(),
                     [](const TGraphicItem& a, const TGraphicItem& b) { return CompareText(a.Name, b.Name) < 0; });
    return items;
}

AnsiString PackEntryText(const AnsiString& packPath, int32_t number)
{
    return packPath + "\t-" + IntToStr(number);
}

AnsiString GraphicItemFile(const AnsiString& folder, const TGraphicItem& item)
{
    return item.PackPath.empty() ? folder + item.Name : PackEntryText(item.PackPath, item.Number);
}

AnsiString NewFolderName(TNewFolderStyle style, int n)
{
    switch (style) {
    case nfShortNames:
        // The number is padded to two digits, so n = 2 gives "NEWFLD02".
        return n <= 1 ? AnsiString("NEWFLD") : "NEWFLD" + Format("%2.2d", n);
    case nfCasePreserving:
        return n <= 1 ? AnsiString("New Folder") : "New Folder " + IntToStr(n);
    default:
        return n <= 1 ? AnsiString("NEW FOLDER") : "NEW FOLDER " + IntToStr(n);
    }
}

AnsiString CreateNewFolder(const AnsiString& folder, TNewFolderStyle style)
{
    for (int n = 1; n <= kMaxNewFolderNumber; ++n) {
        const AnsiString name = NewFolderName(style, n);
        std::error_code error;
        // An existing name returns false without an error, so the next number is tried; real
        // failures also move on until the tries run out.
        if (std::filesystem::create_directory(folder + name, error) && !error)
            return name;
    }
    return AnsiString();
}

bool RenameNameAllowed(const AnsiString& name)
{
    // The NUL test matters because system calls end a path at the first NUL, which would shorten
    // the name.
    return !name.empty() && name != "." && name != ".." && name.find('/') == AnsiString::npos &&
           name.find('\\') == AnsiString::npos && name.find('\0') == AnsiString::npos;
}

AnsiString ApplyMaskExtension(const AnsiString& name, const AnsiString& mask)
{
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a folder: "my.dir/pic" still gets an extension.
    if (dot != AnsiString::npos && (slash == AnsiString::npos || dot > slash))
        return name;
    if (mask.size() < 3 || mask.compare(0, 2, "*.") != 0)
        return name;
    // For "*.bmp;*.ico" the semicolon is at 5, so four characters from index 1 give ".bmp".
    const AnsiString ext = mask.substr(1, mask.find(';') == AnsiString::npos ? AnsiString::npos : mask.find(';') - 1);
    return ext == ".*" ? name : name + ext;
}

TRect FitPictureRect(int32_t width, int32_t height, int32_t panelWidth, int32_t panelHeight)
{
    if (width <= 0 || height <= 0 || panelWidth <= 0 || panelHeight <= 0)
        return {};
    // The floor of 1.0 prevents enlarging. An 800x600 picture in a 400x400 panel has scale 2,
    // becomes 400x300 and lands at {0, 50, 400, 350}.
    const double scale = std::max({double(width) / panelWidth, double(height) / panelHeight, 1.0});
    const auto w = int32_t(Round(width / scale));
    const auto h = int32_t(Round(height / scale));
    const int32_t left = (panelWidth - w) / 2;
    const int32_t top = (panelHeight - h) / 2;
    return {left, top, left + w, top + h};
}

TRect PreviewPictureRect(int32_t width, int32_t height, int32_t windowWidth, int32_t windowHeight)
{
    return FitPictureRect(width, height, windowWidth, windowHeight);
}

TRect PictureBoxRect(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight)
{
    if (width <= 0 || height <= 0)
        return {};
    if (width <= boxWidth && height <= boxHeight) {
        const int32_t left = (boxWidth - width) / 2;
        const int32_t top = (boxHeight - height) / 2;
        return {left, top, left + width, top + height};
    }
    // A 300x200 picture in a 150x150 box takes the full width and gets height 200 * 150 / 300 =
    // 100.
    if (width > height)
        return {0, 0, boxWidth, int32_t(MulDiv(height, boxWidth, width))};
    return {0, 0, int32_t(MulDiv(width, boxHeight, height)), boxHeight};
}

} // namespace kym
