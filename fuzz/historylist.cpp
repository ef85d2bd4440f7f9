// History lists from a registry another program (or a damaged file) wrote: the first four
// bytes are the stored Count, the rest Item values separated by newlines. The list is read,
// an entry moved to the front, written back; each entry is read as a font and as a bullet and
// the three menus are built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QMenu>

#include "editor/uHistoryList.h"
#include "platform/gfx/graphics.h"
#include "platform/sys/registry.h"
#include "fuzz/common/no_fsync.h"
#include "fuzz/common/scratch_file.h"

using namespace kym;

namespace {

void Init()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    setenv("KYM_REGISTRY_DIR", (kym::fuzz::ScratchFolder() + "/").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_historylist";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Init();
    if (size < 4)
        return 0;
    int32_t count = int32_t(uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) |
                            (uint32_t(data[3]) << 24));
    const std::string rest(reinterpret_cast<const char*>(data + 4), size - 4);
    const AnsiString key = HistoryKey("hlFuzz");
    {
        // The stored list is laid down with one rewrite of the registry file.
        TRegistryUpdate update(HKEY_CURRENT_USER);
        TRegistry reg(HKEY_CURRENT_USER);
        reg.DeleteKey(key);
        if (!reg.OpenKey(key, true))
            return 0;
        reg.WriteInteger("Count", count);
        size_t start = 0;
        for (int i = 0; start <= rest.size() && i < 64; ++i) {
            size_t end = rest.find('\n', start);
            if (end == std::string::npos)
                end = rest.size();
            if (!(i % 7 == 3)) // leave gaps
                reg.WriteString("Item" + std::to_string(i), rest.substr(start, end - start));
            start = end + 1;
        }
        if (!update.Commit())
            abort();
    }
    auto list = ReadHistory(key);
    if (!list || list->Count() > MaxHistoryCount)
        abort();
    for (int i = 0; i < list->Count(); ++i) {
        TFont font;
        TextToFont((*list)[i], font);
        if (font.Size() < 1 || font.Size() > 999)
            abort();
        AnsiString face, bullet;
        TextToBullet((*list)[i], face, bullet);
    }
    MoveToFront(list.get(), list->Count() ? (*list)[list->Count() - 1] : AnsiString("x"), 10);
    WriteHistory(key, list.get());
    auto again = ReadHistory(key);
    if (!again || again->Count() != list->Count())
        abort();
    for (auto* make : {&HistoryPopupMenu, &FontHistoryPopupMenu, &BulletHistoryPopupMenu}) {
        std::unique_ptr<QMenu> menu(make(key, nullptr, {}));
        if (menu && menu->actions().size() > MaxHistoryMenuItems)
            abort();
    }
    return 0;
}
