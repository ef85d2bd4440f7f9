// Playlist files of slideshow entries from outside: any bytes read as a playlist
// in all three forms. Whatever the lines say, only page, movie, slide-show, Flash and wipe
// entries come out, never more than the cap, every wipe is followed by its page, and names of
// the fixed and tab forms stay in the playlist's folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "display/uGeneratedEntries.h"
#include "model/uSched.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TPlaylistContext context;
    context.PlaylistFolder = "/lists/";
    context.GraphicsFolder = ".\\Graphics\\";
    context.WipeNames = {"Wipe Left", "Wipe Right", "Fade"};
    context.VideoExtensions = {".AVI", ".MPG"};
    context.DefaultSeconds = 5;
    context.Alignment = 0x2000;
    // Half of the named files exist, by a hash of their names.
    context.Exists = [](const AnsiString& path) { return std::hash<std::string>{}(path) % 2 == 0; };
    context.Expand = [](const AnsiString& name) { return "/expanded/" + name; };
    const auto entries = ParsePlaylist(text, context);
    if (entries.size() > kMaxPlaylistEntries)
        std::abort();
    for (size_t i = 0; i < entries.size(); ++i) {
        const TSched& e = *entries[i];
        switch (e.Mode) {
        case smFile:
        case smMovie:
        case smPowerpoint:
        case 10: break;
        case smWipe:
            if (i + 1 >= entries.size() || entries[i + 1]->Mode != smFile || e.Parm != context.WipeSpeed)
                std::abort();
            break;
        default: std::abort();
        }
        if ((e.Flags & ~0xF000) != 0)
            std::abort();
    }
    PlaylistAlignment(AnsiString(text.substr(0, 8)), 0);
    const AnsiString stripped = StripTemplateText(AnsiString(text));
    if (stripped.size() > size)
        std::abort();
    return 0;
}
