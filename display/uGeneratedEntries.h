// Generated entries: a slideshow entry (kind 514) becomes a page entry per picture
// of a folder or per line of a playlist, a templated-text entry (515) a text-page entry (9)
// per text file, and a text-page entry either shows its text in a template page or becomes a
// rendered crawl item (516) per screen page. Generated entries are linked behind their maker
// with OwnerEntry pointing at it, and are removed again before the maker makes them anew.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

class TSched;
class TSchedRunner;
class TfrmView;

// Kinds made at run time.
enum : int32_t {
    skTextPageKind = 9,
    skQuoteKind = 11,
    skSlideshowKind = 514,
    skRenderedTextKind = 516,
    skVideoStreamKind = 517,
    skStockTickerKind = 518,
};

// Kind-9 flags: HTML text, no word wrap, expand into rendered items.
enum : int32_t { tpHTML = 0x02, tpNoWrap = 0x04, tpExpand = 0x10000 };

// What a playlist's lines are read against.
struct TPlaylistContext {
    AnsiString PlaylistFolder;              // native, with a trailing "/"
    AnsiString GraphicsFolder;              // stored form, with a trailing "\"
    std::vector<AnsiString> WipeNames;      // registered wipes in registration order
    int32_t WipeSpeed = 4;
    std::vector<AnsiString> VideoExtensions; // ".AVI" (upper case, with the dot)
    int32_t DefaultSeconds = 0;             // the slideshow's Parm
    int32_t Alignment = 0;                  // ALIGN shifted left by 12
    AnsiString Config;                      // the slideshow's settings
    // Whether a file of the fixed or tab form exists (native path).
    std::function<bool(const AnsiString&)> Exists;
    // Expands a stored name (ExpandDataPath).
    std::function<AnsiString(const AnsiString&)> Expand;
};

// A playlist never makes more entries than this, however long the file.
constexpr size_t kMaxPlaylistEntries = 100000;

// The entries of a playlist text (bar, fixed-column or tab form), in order.
std::vector<std::unique_ptr<TSched>> ParsePlaylist(std::string_view text, const TPlaylistContext& context);
// The slideshow context of a playlist file from the program's settings.
TPlaylistContext PlaylistContextFor(const TSched& slideshow, const AnsiString& playlistFile);

// Alignment codes of the bar form ("D", "A", "TL", ...); def for anything else.
int32_t PlaylistAlignment(const AnsiString& code, int32_t def);

// Unlinks and frees every entry generated (directly or through others) from maker that
// follows it, first moving the runner's positions, loop marks, saved position and blocks off
// them. Answers how many went.
int RemoveGeneratedEntries(TSchedRunner& runner, TSched& maker);
// Links entry (taking it over, OwnerEntry := maker) behind after.
void InsertGeneratedEntry(TSched& after, TSched* entry, TSched& maker);

// Drops every character 241 and every "<" followed by a carriage return; trims.
AnsiString StripTemplateText(const AnsiString& text);
// The files (native paths) the templated-text groups name, in the order their entries stand
// behind the 515 entry (the last group first).
std::vector<AnsiString> TemplatedTextFiles(const AnsiString& config);

// Draws a text page into the template page (or a black screen) and starts its change.
bool ShowTextPage(TfrmView& view, const AnsiString& fileName, int32_t flags, const AnsiString& config);
// Replaces the text page's rendered items by one per screen page of its text.
void ExpandTemplate(TSchedRunner& runner, TSched& entry, const AnsiString& fileName, const AnsiString& config);

void InstallGeneratedEntries();

} // namespace kym
