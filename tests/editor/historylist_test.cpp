// Registry history lists: store, order, font and bullet text forms, menus.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "editor/uHistoryList.h"
#include "platform/gfx/graphics.h"
#include "platform/sys/registry.h"
#include "tests/common/qt_app.h"

namespace kym {
namespace {

// Checks the history lists kept in the registry: reading, writing, reordering, the text forms of
// fonts and bullets, and the menus built from them. SetUp points KYM_REGISTRY_DIR at a new scratch
// folder, so a test starts with an empty registry and leaves nothing behind. Store writes raw
// values without going through WriteHistory, which makes gaps and impossible counts possible, and
// Read flattens what ReadHistory returns. The menu tests follow the whole path: an entry is added,
// a menu is built from the list, and an action is turned back into the entry.
class HistoryListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-history-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
        setenv("KYM_REGISTRY_DIR", Dir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KYM_REGISTRY_DIR");
        std::filesystem::remove_all(Dir);
    }
    // Writes raw values the way another program (or a damaged file) might have left them.
    void Store(int count, std::initializer_list<std::pair<int, const char*>> items)
    {
        TRegistry reg(HKEY_CURRENT_USER);
        // A failed ASSERT returns from this helper only, so the calling test carries on with the
        // failure recorded.
        ASSERT_TRUE(reg.OpenKey(Key, true));
        // The count is written as given and need not agree with the items that follow.
        reg.WriteInteger("Count", count);
        for (const auto& [i, text] : items)
            reg.WriteString("Item" + std::to_string(i), text);
    }
    std::vector<AnsiString> Read()
    {
        std::vector<AnsiString> out;
        auto list = ReadHistory(Key);
        // A null list gives an empty vector, so Read() does not tell a null result from an empty
        // list.
        for (int i = 0; list && i < list->Count(); ++i)
            out.push_back((*list)[i]);
        return out;
    }
    std::string Dir;
    const AnsiString Key = HistoryKey(hlTextEditor);
};

TEST_F(HistoryListTest, ReadsExistingItemsAndSkipsGaps)
{
    EXPECT_EQ(ReadHistory(""), nullptr);
    EXPECT_TRUE(Read().empty()); // no key at all
    // Item1 is missing although Count covers it. Reading skips the gap and keeps the order of the
    // others.
    Store(3, {{0, "a"}, {2, "c"}});
    EXPECT_EQ(Read(), (std::vector<AnsiString>{"a", "c"}));
}

TEST_F(HistoryListTest, CountIsHeldToItsRange)
{
    // A negative count reads as an empty list, even though Item0 exists.
    Store(-5, {{0, "a"}});
    EXPECT_TRUE(Read().empty());
    // The count is cut down to a limit, so the loop does not run two billion times. Item1000 lies
    // beyond that limit and is not read.
    Store(2000000000, {{0, "a"}, {1000, "past the limit"}});
    EXPECT_EQ(Read(), (std::vector<AnsiString>{"a"}));
}

TEST_F(HistoryListTest, WritingShorterListDeletesLeftovers)
{
    Store(5, {{0, "1"}, {1, "2"}, {2, "3"}, {3, "4"}, {4, "5"}});
    TStringList two;
    two.Add("x");
    two.Add("y");
    WriteHistory(Key, &two);
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(Key, false));
    EXPECT_EQ(reg.ReadInteger("Count"), 2);
    // Items beyond the new count have to be deleted and not merely hidden, or they would show up
    // again once the count grows.
    for (int i = 2; i <= 4; ++i)
        EXPECT_FALSE(reg.ValueExists("Item" + std::to_string(i))) << i;
    EXPECT_EQ(Read(), (std::vector<AnsiString>{"x", "y"}));
    // A null list clears the history.
    WriteHistory(Key, nullptr);
    EXPECT_TRUE(Read().empty());
}

// A list is written whole or not at all: one rename of the registry file, never a new Count
// beside old entries (and not one rewrite of the file per entry).
TEST_F(HistoryListTest, WritingAListReplacesTheFileOnce)
{
    // Written before the watch is set up, so these rewrites are not counted.
    Store(3, {{0, "1"}, {1, "2"}, {2, "3"}});
    // Non-blocking, so the read loop below ends when no events are left instead of waiting for
    // more.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Each rewrite makes a new temporary file beside the registry file (names never repeat, so
    // the kernel cannot merge their events as it does repeated renames to one name).
    ASSERT_GE(inotify_add_watch(watch, Dir.c_str(), IN_CREATE), 0);
    TStringList list;
    for (const char* s : {"a", "b", "c", "d", "e"})
        list.Add(s);
    WriteHistory(Key, &list);
    int replaced = 0;
    // The bytes are read as inotify_event structures, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const std::string name = event->len ? event->name : "";
            // Counts the temporary files only. The lock file has the same prefix and is left out
            // by name.
            replaced += name.starts_with("HKCU.reg.") && name != "HKCU.reg.lock";
            // Events vary in length: a fixed header followed by len bytes of name, so the step has
            // to include both.
            at += sizeof(inotify_event) + event->len;
        }
    close(watch);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(Read(), (std::vector<AnsiString>{"a", "b", "c", "d", "e"}));
}

TEST_F(HistoryListTest, MoveToFrontMatchesFileNamesWithoutCase)
{
    TStringList list;
    for (const char* s : {"one", "two", "three", "c:\\pages\\a.MVQ", "five"})
        list.Add(s);
    // The path differs from the stored one only in case, so entry 3 moves to the front instead of
    // being added. The three before it move down by one and "five" keeps its place.
    MoveToFront(&list, "C:\\Pages\\A.mvq", 10);
    ASSERT_EQ(list.Count(), 5);
    EXPECT_EQ(list[0], "c:\\pages\\a.MVQ"); // the stored spelling is kept
    EXPECT_EQ(list[1], "one");
    EXPECT_EQ(list[4], "five");
    // An empty text is ignored and does not become an entry.
    MoveToFront(&list, "", 10);
    EXPECT_EQ(list.Count(), 5);
}

TEST_F(HistoryListTest, EleventhEntryDropsTheOldest)
{
    // With a limit of 10 the eleventh entry pushes out file0, so the list runs from file10 down to
    // file1.
    for (int i = 0; i < 11; ++i)
        AddToHistory(Key, "file" + std::to_string(i), 10);
    auto list = Read();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "file10");
    EXPECT_EQ(list.back(), "file1");
    TStringList unlimited;
    // A limit of -1 means that nothing is dropped.
    for (int i = 0; i < 50; ++i)
        MoveToFront(&unlimited, std::to_string(i), -1);
    EXPECT_EQ(unlimited.Count(), 50);
}

TEST_F(HistoryListTest, FontTextForm)
{
    TFont f;
    f.SetName("Arial");
    f.SetSize(10);
    f.SetColor(0);
    f.SetCharset(0);
    f.SetStyle(fsBold | fsItalic);
    f.SetPitch(fpDefault);
    // A name without spaces is not quoted, the colour is written as eight hex digits, and the
    // default pitch is left out.
    EXPECT_EQ(FontToText(f), "FONT=Arial SIZE=10 CHARSET=0 COLOR=00000000 STYLE=BOLD,ITALIC");
    f.SetName("Courier New");
    f.SetStyle(fsUnderline | fsStrikeOut);
    f.SetPitch(fpFixed);
    f.SetColor(0x00FF8000);
    const AnsiString text = FontToText(f);
    EXPECT_EQ(text, "FONT=\"Courier New\" SIZE=10 CHARSET=0 COLOR=00FF8000 STYLE=UNDERLINE,STRIKEOUT PITCH=FIXED");
    TFont back;
    // The round trip is compared as text, which covers the fields that the text form holds.
    TextToFont(text, back);
    EXPECT_EQ(FontToText(back), text);
}

TEST_F(HistoryListTest, TextToFontDefaultsAndBounds)
{
    // A value out of range falls back to its default and is not moved to the nearest bound: sizes
    // 0 and 1000 both give 10, while 1 and 999 are kept. Charsets run from 0 to 255 with 1 as the
    // default. Unknown style words are skipped without losing the known ones beside them, and case
    // does not matter.
    struct Case {
        const char* text;
        int size, charset;
        TColor color;
        TFontStyles style;
        TFontPitch pitch;
    } cases[] = {
        {"FONT=X", 10, 1, 0, 0, fpDefault},
        {"FONT=X SIZE=0 CHARSET=256 COLOR=zz", 10, 1, 0, 0, fpDefault},
        {"FONT=X SIZE=1000 CHARSET=-1", 10, 1, 0, 0, fpDefault},
        {"FONT=X SIZE=999 CHARSET=255 COLOR=FF", 999, 255, 0xFF, 0, fpDefault},
        {"FONT=X SIZE=1 CHARSET=0 STYLE=bold,WAVY,strikeout PITCH=variable", 1, 0, 0, fsBold | fsStrikeOut, fpVariable},
        {"FONT=X PITCH=ODD STYLE=", 10, 1, 0, 0, fpDefault},
    };
    for (const auto& c : cases) {
        TFont f;
        // Starting with italic shows that TextToFont resets the style even when the text has no
        // STYLE part.
        f.SetStyle(fsItalic);
        TextToFont(c.text, f);
        EXPECT_EQ(f.Name(), "X") << c.text;
        EXPECT_EQ(f.Size(), c.size) << c.text;
        EXPECT_EQ(f.Charset(), c.charset) << c.text;
        EXPECT_EQ(f.Color(), c.color) << c.text;
        EXPECT_EQ(f.Style(), c.style) << c.text;
        EXPECT_EQ(f.Pitch(), c.pitch) << c.text;
    }
}

TEST_F(HistoryListTest, MenusNumberEntriesAndGiveThemBack)
{
    // An empty history gives null and not an empty menu, so callers have to check before showing
    // it.
    EXPECT_EQ(HistoryPopupMenu(Key, nullptr, {}), nullptr); // empty list
    TStringList many;
    for (int i = 0; i < 40; ++i)
        many.Add("page" + std::to_string(i) + ".mvq");
    WriteHistory(Key, &many);
    QAction* clicked = nullptr;
    // The caller owns the returned menu, since it is given no parent here.
    std::unique_ptr<QMenu> menu(HistoryPopupMenu(Key, nullptr, [&](QAction* a) { clicked = a; }));
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    // The list holds 40 entries, but the menu stops at its own limit.
    ASSERT_EQ(actions.size(), MaxHistoryMenuItems);
    EXPECT_EQ(actions[0]->text(), "&0 page0.mvq");
    // The access keys are 0 to 9 and then A to Z, so index 10 gets A and index 35 gets Z. Index 36
    // has no key left and its prefix is empty.
    EXPECT_EQ(actions[10]->text(), "&A page10.mvq");
    EXPECT_EQ(actions[35]->text(), "&Z page35.mvq");
    EXPECT_EQ(actions[35]->property("Tag").toInt(), 3);
    actions[10]->trigger();
    EXPECT_EQ(clicked, actions[10]);
    // The entry comes back without the access key that stands before it in the menu.
    EXPECT_EQ(HistoryItemText(clicked), "page10.mvq");
    EXPECT_EQ(HistoryItemText(nullptr), "");
    EXPECT_EQ(HistoryMenuPrefix(36), "");
}

TEST_F(HistoryListTest, FontAndBulletMenusRestoreEntries)
{
    const AnsiString fonts = HistoryKey(hlTextEditorFonts), bullets = HistoryKey(hlBullets);
    TFont f;
    f.SetName("DejaVu Sans");
    f.SetSize(24);
    f.SetStyle(fsBold);
    AddFontToHistory(fonts, f);
    // The space and the quotes check that a bullet's text is quoted and unquoted correctly on its
    // way through the list.
    AddBulletToHistory(bullets, "Wingdings", "l \"x\"");
    std::unique_ptr<QMenu> fm(FontHistoryPopupMenu(fonts, nullptr, {}));
    ASSERT_NE(fm, nullptr);
    // The label shows only name and size, yet the bold style has to come back below, so the label
    // alone is not enough to restore the font.
    EXPECT_EQ(fm->actions()[0]->text(), "&0 DejaVu Sans, 24pt");
    TFont back;
    FontFromHistoryItem(back, fm->actions()[0]);
    EXPECT_EQ(FontToText(back), FontToText(f));
    std::unique_ptr<QMenu> bm(BulletHistoryPopupMenu(bullets, nullptr, {}));
    ASSERT_NE(bm, nullptr);
    AnsiString face, bullet;
    BulletFromHistoryItem(bm->actions()[0], face, bullet);
    EXPECT_EQ(face, "Wingdings");
    EXPECT_EQ(bullet, "l \"x\"");
}

TEST_F(HistoryListTest, OwnerDrawnMenusKeepSymbolBytesAndDrawTheirEntries)
{
    const AnsiString bullets = HistoryKey(hlBullets), fonts = HistoryKey(hlTextEditorFonts);
    // Symbol is added first and so ends up second in the menu, as the newest entry goes to the
    // front.
    AddBulletToHistory(bullets, "Symbol", "\xB7");
    // These bytes are not valid UTF-8, so they would be damaged if the menu took them for ordinary
    // text.
    AddBulletToHistory(bullets, "Wingdings", "\x9F\xE0");
    TFont f;
    f.SetName("Liberation Mono");
    f.SetSize(30);
    AddFontToHistory(fonts, f);
    std::unique_ptr<QMenu> bm(BulletHistoryPopupMenu(bullets, nullptr, {}));
    ASSERT_NE(bm, nullptr);
    AnsiString face, bullet;
    BulletFromHistoryItem(bm->actions()[0], face, bullet);
    EXPECT_EQ(face, "Wingdings");
    EXPECT_EQ(bullet, "\x9F\xE0") << "Windows-1252 bytes come back unchanged";
    EXPECT_EQ(HistoryItemText(bm->actions()[1]), BulletToText("Symbol", "\xB7"));
    // The items are measured in their own fonts: a 30-point font entry is taller than the
    // plain menu's items, and painting draws something on every item.
    std::unique_ptr<QMenu> fm(FontHistoryPopupMenu(fonts, nullptr, {}));
    ASSERT_NE(fm, nullptr);
    // Makes the menus lay out their items, so that actionGeometry has sizes to report.
    fm->adjustSize();
    bm->adjustSize();
    EXPECT_GT(fm->actionGeometry(fm->actions()[0]).height(), 16);
    const QImage shot = bm->grab().toImage();
    const QRect item = bm->actionGeometry(bm->actions()[0]);
    int dark = 0;
    // bottom() and right() of a QRect are the last pixels inside it, hence the "<=" in both loops.
    for (int y = item.top(); y <= item.bottom(); ++y)
        for (int x = item.left(); x <= item.right(); ++x)
            dark += qGray(shot.pixel(x, y)) < 128;
    // A small threshold is enough to show that something was drawn, without depending on the exact
    // glyph shapes.
    EXPECT_GT(dark, 20);
}

} // namespace
} // namespace kym
