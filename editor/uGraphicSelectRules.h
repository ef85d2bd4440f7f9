// The rules behind the Select Graphic dialog and the picture previews, apart from widgets:
// the filter mask's extensions, listing a folder with the entries of picture packs, pack entry
// names, new folder names, renames, the default extension and scaling pictures into a panel.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

// The extensions of a mask such as "*.bmp;*.ico": ";.BMP;.ICO;"; All when a part is "*.*".
struct TExtensionFilter {
    AnsiString List;
    bool All = false;
    bool Accepts(const AnsiString& fileName) const;
};
TExtensionFilter MaskExtensions(const AnsiString& mask);

// One item of the file list: a plain file (Number 0) or a pack entry (Number from 1).
struct TGraphicItem {
    AnsiString Name;       // the file name, or the entry's name
    AnsiString PackPath;   // the pack's full path (native); empty for a plain file
    int32_t Number = 0;
};
using TGraphicFileFilter = std::function<bool(const AnsiString& fullPath)>;
// The files of a native folder (ending in "/") the mask lets through and the filter accepts,
// each pack file as its entries; a pack that cannot be read adds nothing. Sorted by name as
// the list shows them.
std::vector<TGraphicItem> ListGraphicFolder(const AnsiString& folder, const AnsiString& mask,
                                            const TGraphicFileFilter& filter);

// "path<TAB>-n".
AnsiString PackEntryText(const AnsiString& packPath, int32_t number);
// The chosen file of an item: folder + name, or the pack entry.
AnsiString GraphicItemFile(const AnsiString& folder, const TGraphicItem& item);

// New folder names: the base for n = 1, then the numbered forms.
enum TNewFolderStyle { nfShortNames, nfCasePreserving, nfUpperCase };
AnsiString NewFolderName(TNewFolderStyle style, int n);
// "&New Folder" gives up after this many names.
inline constexpr int kMaxNewFolderNumber = 99;
// Creates the first free new folder in a native folder; its name, or empty when none could be
// made within kMaxNewFolderNumber tries.
AnsiString CreateNewFolder(const AnsiString& folder, TNewFolderStyle style);

// A new name for a file or folder stays in its folder: no "/" or "\", not "." or "..", not empty.
bool RenameNameAllowed(const AnsiString& name);
inline constexpr const char* kRenameFileError = "Error renaming file. There may already be a file with that name.";

// A typed name without extension gets the mask's first extension when the mask begins "*.".
AnsiString ApplyMaskExtension(const AnsiString& name, const AnsiString& mask);

// A picture scaled down (never up) into a panel and centred in it.
TRect FitPictureRect(int32_t width, int32_t height, int32_t panelWidth, int32_t panelHeight);
// The full-screen preview: unscaled and centred when it fits, else scaled to fit (nearest) and
// centred.
TRect PreviewPictureRect(int32_t width, int32_t height, int32_t windowWidth, int32_t windowHeight);

// The picture dialogs' paint box: a picture that fits at its own size, centred; a larger one
// stretched into the top-left keeping its aspect (full width when wider than high, else full
// height).
TRect PictureBoxRect(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight);
// Pictures larger than this are previewed on selection only by the preview button.
inline constexpr int64_t kMaxAutoPreviewBytes = 2097152;

} // namespace kym
