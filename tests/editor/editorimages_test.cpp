// The editor's command pictures: every command of both action lists has one on its bar item
// and in the menus, the protection command switches padlocks, and the weather styles' items
// carry their style's picture when it has one.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <set>
#include <stdexcept>

#include "editor/fEditWindow.h"
#include "editor/uEditorImages.h"
#include "editor/uKymTextEditor.h"
#include "effects/uWeatherStyle.h"
#include "effects/uWeatherText.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/CommandBar.h"
#include "foundation/ui/uOEMPictures.h"
#include "model/uPageFile.h"
#include "platform/gfx/colors.h"
#include "platform/ui/controls.h"
#include "platform/ui/qtstrings.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using namespace edittest;

// Pictures are compared as QImage because its equality looks at size and pixel content, not at the
// object.
QImage Pixels(const TBitmap& bitmap)
{
    return BitmapToQImage(bitmap);
}

QImage ListImage(const TImageList& list, int index)
{
    TBitmap bitmap;
    // The list copies its entry into a local bitmap, so the returned image does not depend on the
    // list afterwards.
    list.GetBitmap(index, bitmap);
    return Pixels(bitmap);
}

// Pixels of an icon's 16 x 16 picture that are not transparent.
int DrawnPixels(const QIcon& icon)
{
    // Converting to ARGB32 first gives each pixel an alpha value to test, whatever format the icon
    // was stored in.
    const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    // A null icon yields an empty pixmap and so counts as zero drawn pixels, with no pixel read
    // out of range.
    if (image.size() != QSize(16, 16))
        return 0;
    int drawn = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            drawn += qAlpha(image.pixel(x, y)) > 0;
    return drawn;
}

struct EditorImagesTest : TFrameTest {};

TEST_F(EditorImagesTest, EveryCommandOfBothListsHasItsOwnPictureInEveryModeAndView)
{
    // The button face colour is the expected ground of each picture. The comparison below masks
    // with 0xFFFFFF, so alpha plays no part.
    const QRgb face = ToQColor(clBtnFace).rgb();
    for (int32_t mode : {0, 1}) {
        TKymTextEditor frame(nullptr, false, mode);
        ASSERT_TRUE(frame.ImageList1);
        ASSERT_EQ(frame.ImageList1->Width(), 32);
        ASSERT_EQ(frame.ImageList1->Height(), 32);
        // Advanced comes twice, so the pictures are also checked after returning from the beginner
        // view.
        for (QAction* view : {frame.AdvancedViewItem, frame.BeginnerView, frame.AdvancedViewItem}) {
            frame.changeMenuView(view);
            std::set<int> seen;
            int commands = 0;
            for (QAction* a : frame.actions()) {
                // The Tag property marks an action as a command; actions without it are not
                // counted and need no picture.
                if (!a->property("Tag").isValid())
                    continue;
                ++commands;
                const std::string name = a->objectName().toStdString();
                const int index = a->property("ImageIndex").toInt();
                // insert reports false for an index already seen, which means two commands share a
                // picture. The set starts empty for each view because the same indexes come back.
                EXPECT_TRUE(seen.insert(index).second) << name << " shares picture " << index;
                const QImage picture = ListImage(*frame.ImageList1, index);
                // The size must hold before pixel 0,31 is read.
                ASSERT_EQ(picture.size(), QSize(32, 32)) << name;
                // The lower-left pixel is the ground the command bar leaves transparent.
                EXPECT_EQ(picture.pixel(0, 31) & 0xFFFFFF, face & 0xFFFFFF) << name;
                EXPECT_TRUE(a->isIconVisibleInMenu()) << name;
                // More than 20 of the 256 pixels must show, which rules out an icon that exists
                // but is practically blank.
                EXPECT_GT(DrawnPixels(a->icon()), 20) << name;
                // A command may have no item on the bar; then only its action is checked.
                if (TCommandItem* item = frame.CommandItem(name)) {
                    EXPECT_EQ(item->Layout(), blGlyphTop) << name;
                    EXPECT_EQ(Pixels(item->Glyph()), picture) << name;
                }
            }
            // Guards the loop itself: without the count, a frame with no tagged actions would
            // pass. Adding or removing a command means changing this number.
            EXPECT_EQ(commands, 48);
            // Keeping up with its action leaves the forecast item its own short caption.
            EXPECT_EQ(frame.CommandItem("actForecast")->Caption(), "Forecast Grp");
        }
    }
}

TEST_F(EditorImagesTest, ANewPageShowsThePadlockAndTheMovieGlyphAndProtectingSwitchesThePadlock)
{
    TKymTextEditor frame(nullptr, false, 0);
    frame.changeMenuView(frame.AdvancedViewItem);
    // The new page opens the edit window that is fetched next; index 0 relies on it.
    frame.btnNewClick();
    TfrmEditWindow* w = frame.EditWindows().at(0);
    QAction* protect = frame.Action("actPageProtect");
    TCommandItem* item = frame.CommandItem("actPageProtect");
    ASSERT_TRUE(protect && item);
    // Index 32 holds the open padlock and 33 the closed one.
    const QImage open = ListImage(*frame.ImageList1, 32);
    const QImage closed = ListImage(*frame.ImageList1, 33);
    // If the two pictures were equal, the comparisons below could not tell a switch from no
    // switch.
    ASSERT_NE(open, closed);
    const QImage openIcon = protect->icon().pixmap(16, 16).toImage();
    EXPECT_EQ(protect->property("ImageIndex").toInt(), 32);
    EXPECT_EQ(Pixels(item->Glyph()), open);

    // Its movie items show the movie command's glyph.
    EXPECT_EQ(w->Page()->MovieIcon, &frame.CommandItem("btnMovie")->Glyph());

    // Toggling has to reach the action's index, the bar item's index, its glyph and the menu icon,
    // so each is checked separately.
    w->TogglePageProtect();
    EXPECT_EQ(protect->property("ImageIndex").toInt(), 33);
    EXPECT_EQ(item->ImageIndex(), 33);
    EXPECT_EQ(Pixels(item->Glyph()), closed);
    EXPECT_NE(protect->icon().pixmap(16, 16).toImage(), openIcon);
    frame.UpdateCommands();   // the window's own state refresh keeps it
    EXPECT_EQ(Pixels(item->Glyph()), closed);

    w->TogglePageProtect();
    EXPECT_EQ(protect->property("ImageIndex").toInt(), 32);
    EXPECT_EQ(Pixels(item->Glyph()), open);
    EXPECT_EQ(protect->icon().pixmap(16, 16).toImage(), openIcon);
}

// Returns a new bitmap that the caller owns; the callers put it straight into a unique_ptr.
TBitmap* Filled(int32_t width, int32_t height, TColor colour)
{
    auto* bitmap = new TBitmap(width, height, pf24bit);
    bitmap->Canvas().Brush().SetColor(colour);
    bitmap->Canvas().FillRect(TRect{0, 0, width, height});
    return bitmap;
}
// A wide red picture with a blue middle.
std::unique_ptr<TGraphic> WidePicture()
{
    std::unique_ptr<TBitmap> bitmap(Filled(64, 48, clRed));
    bitmap->Canvas().Brush().SetColor(clBlue);
    // The blue part is 32 x 24, half the picture in each direction and centred, so it stays a
    // centred half at whatever size the picture is stretched to.
    bitmap->Canvas().FillRect(TRect{16, 12, 48, 36});
    return bitmap;
}
std::unique_ptr<TGraphic> SolidPicture() { return std::unique_ptr<TGraphic>(Filled(8, 8, clGreen)); }
// A bitmap without a size, which must be treated like a missing picture.
std::unique_ptr<TGraphic> EmptyPicture() { return std::make_unique<TBitmap>(); }
// Throws while the picture is being made. Building the frame has to survive that and leave the
// style without a picture.
std::unique_ptr<TGraphic> DamagedPicture() { throw std::runtime_error("damaged picture"); }

TEST_F(EditorImagesTest, WeatherStylesCarryTheirPicturesStretchedToTheListsSize)
{
    RegisterWeatherStyles();
    struct Case {
        const char* Style;
        TResourcePictureMaker Maker; // null: the style's own resource
        bool Picture;
    };
    // The second round shows that replacements do not linger: Wind, empty in the first, has its
    // own picture again, and Rain, green before, now has none.
    const std::vector<std::vector<Case>> rounds = {
        {{"Humidity", nullptr, true},
         {"Pressure", &WidePicture, true},
         {"Wind", &EmptyPicture, false},
         {"Rain", &SolidPicture, true},
         {"Temperature", &DamagedPicture, false}},
        {{"Wind", nullptr, true}, {"Rain", nullptr, false}},
    };
    for (size_t round = 0; round < rounds.size(); ++round) {
        // Puts the styles' own pictures back, so each round starts from the same state before its
        // replacements go in.
        RegisterWeatherPictures();
        for (const Case& c : rounds[round])
            if (c.Maker || !c.Picture)
                RegisterResourcePicture(AnsiString("Weather") + c.Style, c.Maker);
        // The frame is built after the registrations, so it meets the pictures of this round.
        TKymTextEditor frame(nullptr, false, 0);
        frame.changeMenuView(frame.AdvancedViewItem);
        for (const Case& c : rounds[round]) {
            const AnsiString name = c.Style;
            TCommandItem* item = frame.CommandItem("wtr" + name);
            QAction* menuItem = frame.WeatherMenu->findChild<QAction*>(AnsiToQString("wtrMenu" + name));
            ASSERT_TRUE(item && menuItem) << c.Style;
            // The bar item keeps no list index even when it has a picture; it holds the glyph
            // itself. The index is on the menu action.
            EXPECT_EQ(item->ImageIndex(), -1) << c.Style;
            const int index = menuItem->property("ImageIndex").toInt();
            // An empty, a damaged and an unregistered picture all end alike: no glyph, no icon and
            // index -1.
            if (!c.Picture) {
                EXPECT_TRUE(item->Glyph().Empty()) << c.Style;
                EXPECT_TRUE(menuItem->icon().isNull()) << c.Style;
                EXPECT_EQ(index, -1) << c.Style;
                continue;
            }
            // Sources of 8 x 8 and 64 x 48 both come out as 32 x 32.
            ASSERT_EQ(item->Glyph().Width(), 32) << c.Style;
            ASSERT_EQ(item->Glyph().Height(), 32) << c.Style;
            const QImage listed = ListImage(*frame.ImageList1, index);
            EXPECT_EQ(listed.size(), QSize(32, 32)) << c.Style;
            EXPECT_EQ(Pixels(item->Glyph()), listed) << c.Style;
            EXPECT_GT(DrawnPixels(menuItem->icon()), 20) << c.Style;
            EXPECT_TRUE(menuItem->isIconVisibleInMenu()) << c.Style;
        }
        if (round == 0) {
            // The wide picture fills the whole square; in the menu its red ground is clear.
            const QImage pressure = Pixels(frame.CommandItem("wtrPressure")->Glyph());
            // Red in opposite corners shows that the 4:3 picture was stretched without bands at
            // the edges. The blue covers 8 to 24 in both directions, so 16,16 lies inside it.
            EXPECT_EQ(pressure.pixel(31, 0) & 0xFFFFFF, 0xFF0000u);
            EXPECT_EQ(pressure.pixel(0, 31) & 0xFFFFFF, 0xFF0000u);
            EXPECT_EQ(pressure.pixel(16, 16) & 0xFFFFFF, 0x0000FFu);
            const QIcon icon = frame.WeatherMenu->findChild<QAction*>("wtrMenuPressure")->icon();
            // At 16 x 16 the blue half measures 8 x 8. Those 64 pixels are all that remains once
            // the red ground is transparent.
            EXPECT_EQ(DrawnPixels(icon), 8 * 8);
        }
    }
    // The registrations outlast a frame, so the styles' own pictures are restored for the tests
    // that follow.
    RegisterWeatherPictures();
}

// Looks through the top level of the menu bar for an exact caption; null if there is none.
QMenu* MenuTitled(TKymTextEditor& frame, const char* title)
{
    for (QAction* a : frame.MainMenu1->actions())
        if (a->menu() && a->text() == title)
            return a->menu();
    return nullptr;
}

// The text must match in full, including the tab and the shortcut that some entries carry after
// it.
QAction* EntryNamed(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

TEST_F(EditorImagesTest, MenuEntriesUnderTheirOwnCaptionsShowAndRunTheirCommands)
{
    struct Case {
        int32_t Mode;
        const char* Menu;
        const char* Entry;
        const char* Command;
    } cases[] = {
        {0, "File", "Go To Scheduler\tAlt+D", "actScheduler"},
        {0, "File", "Open Page\tAlt+L", "actLoadPage"},
        {0, "Insert", "Graphic\tAlt+G", "actInsertImage"},
        {1, "File", "Go To Text Editor", "actTextEditor"},
        {1, "File", "Open Crawl", "actLoadCrawl"},
        {1, "File", "Save Crawl", "actSaveCrawl"},
        {1, "Page", "Erase Crawl", "actEraseCrawl"},
    };
    for (const Case& c : cases) {
        TKymTextEditor frame(nullptr, false, c.Mode);
        QMenu* menu = MenuTitled(frame, c.Menu);
        ASSERT_TRUE(menu) << c.Menu;
        QAction* entry = EntryNamed(menu, c.Entry);
        QAction* command = frame.Action(c.Command);
        ASSERT_TRUE(entry && command) << c.Entry;
        // The entry is a separate action with its own caption. Picture, enabled state and
        // triggering therefore have to be passed between the two, which the following checks
        // cover.
        EXPECT_FALSE(menu->actions().contains(command)) << c.Entry;
        EXPECT_TRUE(entry->isVisible()) << c.Entry;
        EXPECT_EQ(entry->icon().pixmap(16, 16).toImage(), command->icon().pixmap(16, 16).toImage()) << c.Entry;
        int runs = 0;
        QObject::connect(command, &QAction::triggered, [&] { ++runs; });
        // Both choosers answer false, as if the user had cancelled, so a triggered command neither
        // waits for a dialog nor goes on to load or erase.
        frame.ChooseOpenName = [](const AnsiString&, AnsiString&, bool&) { return false; };
        frame.ChooseEraseNames = [](const AnsiString&, std::vector<AnsiString>&) { return false; };
        // A disabled QAction does not emit triggered, so the command is enabled first, whatever
        // state the new frame gave it.
        command->setEnabled(true);
        entry->trigger();
        // Exactly one run: zero would mean the entry is not connected, two that it is connected
        // twice.
        EXPECT_EQ(runs, 1) << c.Entry;
        // The entry follows its command's state.
        command->setEnabled(false);
        EXPECT_FALSE(entry->isEnabled()) << c.Entry;
    }
}

TEST_F(EditorImagesTest, AltLOpensAPageOrACrawlThroughItsOneBinding)
{
    for (int32_t mode : {0, 1}) {
        TKymTextEditor frame(nullptr, false, mode);
        AnsiString asked;
        // The title passed to the chooser tells which command ran; answering false stops it there.
        frame.ChooseOpenName = [&](const AnsiString& title, AnsiString&, bool&) {
            asked = title;
            return false;
        };
        frame.show();
        frame.activateWindow();
        // Qt delivers shortcuts only to the active window, so the key has to wait for activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
        QTest::keyClick(&frame, Qt::Key_L, Qt::AltModifier);
        // If two enabled actions claimed Alt+L, Qt would treat the key as ambiguous and trigger
        // neither, and the title would stay empty.
        EXPECT_EQ(asked, mode == 1 ? "Open Crawl" : "Open Text Page");
    }
}

} // namespace
} // namespace kym
