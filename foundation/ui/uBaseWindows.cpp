/*
 * Fits top-level windows to a display area and bridges the GUI layer to folder checks and screen
 * facts. Geometry is worked out on the outer rectangle, frame included, and then turned into the
 * client rectangle that Qt's setGeometry expects. The two FitWindowFrame routines wrap their
 * placing step in a closure that runs at once and a second time from a polling timer when the
 * frame turns up. The folder routines expand a stored path before testing it, and the pixel format
 * text feeds the screen facts written to the configuration profile.
 */
#include "foundation/ui/uBaseWindows.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <bit>
#include <functional>

#include "foundation/dutils_paths.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"

namespace kym {

namespace {

QString QStr(const AnsiString& text)
{
    return QString::fromUtf8(AnsiToUtf8(text));
}

// The left shift that takes an 8-bit channel value to the field (negative: a right shift),
// as the pixel routines describe a layout.
int32_t FieldShift(uint32_t mask)
{
    // The highest set bit of the mask decides the shift: 0x00FF0000 has 8 leading zeros and gives
    // 16, 0x0000F800 has 16 and gives 8, 0x0000001F has 27 and gives -3. An absent field gives 0.
    return mask ? 24 - std::countl_zero(mask) : 0;
}

AnsiString FieldText(char name, uint32_t mask)
{
    // A red mask of 0x00FF0000 gives "R=00FF0000>16".
    return Format("%c=%s>%d", name, IntToHex(mask, 8).c_str(), FieldShift(mask));
}

} // namespace

void KeepWindowOnScreen(QWidget* window)
{
    if (window == nullptr)
        return;
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    // QRect::right() is left + width - 1, while TRect's right and bottom edges are exclusive, so
    // they are built from the width and height.
    const TRect before = Rect(frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height());
    const TRect after = FitRectToDisplay(before, DisplayWidth(), DisplayHeight());
    if (after == before)
        return;
    // The rule works on the outer rectangle; Qt places the client area inside the frame.
    const int left = client.left() - frame.left();
    const int top = client.top() - frame.top();
    const int extraWidth = frame.width() - client.width();
    const int extraHeight = frame.height() - client.height();
    // The frame's share is taken off again because setGeometry sets the client area. With a frame
    // adding 16 by 38 pixels, an outer size of 800 by 600 leaves a client area of 784 by 562.
    window->setGeometry(after.Left + left, after.Top + top, after.Width() - extraWidth, after.Height() - extraHeight);
}

namespace {

void PlaceFrame(QWidget* window, const TRect& area)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const int left = client.left() - frame.left();
    const int top = client.top() - frame.top();
    const int extraWidth = frame.width() - client.width();
    const int extraHeight = frame.height() - client.height();
    // The lower bound of 1 keeps the size positive when the area is smaller than the frame itself.
    const QRect wanted(area.Left + left, area.Top + top, std::max(1, area.Width() - extraWidth),
                       std::max(1, area.Height() - extraHeight));
    // Placing can run twice for one request, so an unchanged rectangle is not set again.
    if (client != wanted)
        window->setGeometry(wanted);
}

bool Framed(const QWidget* window)
{
    // Until the frame is known Qt reports the same rectangle for both, so a difference means its
    // sizes can be used.
    return window->frameGeometry() != window->geometry();
}

// Calls place now, and again once the window manager has framed the shown window: the frame
// comes some time after the window is shown; without one (no window manager) the first
// placing stands.
void PlaceNowAndWhenFramed(QWidget* window, const std::function<void()>& place)
{
    place();
    if (Framed(window))
        return;
    // Being a child of the window, the timer goes away with it, so the callback cannot run on a
    // destroyed window.
    auto* watch = new QTimer(window);
    auto* waited = new QElapsedTimer;
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, window, [window, watch, waited, place] {
        // A window still hidden keeps the timer polling without starting the clock, so the 5
        // seconds count from the first tick that finds it visible.
        if (!window->isVisible())
            return;
        if (!waited->isValid())
            waited->start();
        if (Framed(window) || waited->elapsed() > 5000) {
            // On a plain timeout there is no new frame size to account for, and the second placing
            // is skipped.
            if (Framed(window))
                place();
            watch->stop();
            watch->deleteLater();
        }
    });
    // Both endings, deleteLater and the window's destruction, pass through this signal, so the
    // elapsed timer is freed once in either case.
    QObject::connect(watch, &QObject::destroyed, [waited] { delete waited; });
    watch->start();
}

// The client area of the wanted size, shrunk in proportion until the window's frame fits the
// area, and the frame centred in it.
void CentreFrameWithin(QWidget* window, const TRect& area, QSize wanted)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const int extraWidth = frame.width() - client.width();
    const int extraHeight = frame.height() - client.height();
    // The cap of 1.0 prevents enlarging. For an 800 by 600 area, a 16 by 38 frame and a wanted
    // 1568 by 800, the ratios are 784/1568 = 0.5 and 562/800 = 0.7025, so the client area becomes
    // 784 by 400 and the outer top lies (600 - 400 - 38) / 2 = 81 below the area's top.
    const double room = std::min({1.0, double(area.Width() - extraWidth) / std::max(1, wanted.width()),
                                  double(area.Height() - extraHeight) / std::max(1, wanted.height())});
    const QSize size(std::max(1, int(wanted.width() * room)), std::max(1, int(wanted.height() * room)));
    const int left = area.Left + (area.Width() - size.width() - extraWidth) / 2;
    const int top = area.Top + (area.Height() - size.height() - extraHeight) / 2;
    const QRect placed(left + client.left() - frame.left(), top + client.top() - frame.top(), size.width(),
                       size.height());
    if (client != placed)
        window->setGeometry(placed);
}

} // namespace

void FitWindowFrameTo(QWidget* window, const TRect& area)
{
    if (window == nullptr || area.Right <= area.Left || area.Bottom <= area.Top)
        return;
    // The closure copies the area because the timer may call it long after the caller's rectangle
    // is gone.
    PlaceNowAndWhenFramed(window, [window, area] { PlaceFrame(window, area); });
}

void FitWindowFrameWithin(QWidget* window, const TRect& area, int clientWidth, int clientHeight)
{
    if (window == nullptr || area.Right <= area.Left || area.Bottom <= area.Top || clientWidth <= 0 ||
        clientHeight <= 0)
        return;
    const QSize wanted(clientWidth, clientHeight);
    PlaceNowAndWhenFramed(window, [window, area, wanted] { CentreFrameWithin(window, area, wanted); });
}

void CheckDataFolder(AnsiString& folder)
{
    // Expansion and stripping serve the test alone; a folder that passes keeps its stored
    // spelling.
    if (FolderExists(StripTrailingBackslash(ExpandDataPath(folder))))
        return;
    DisplayMessageDlgCentred("The directory: " + folder + " does not exist.\nUsing application root directory instead.",
        mtWarning, MsgDlgButton(mbOK), 0);
    // Written after the message, which still quotes the missing folder.
    folder = ".\\";
}

void SetDialogInitialDir(QFileDialog* dialog, const AnsiString& folder)
{
    if (dialog == nullptr)
        return;
    AnsiString expanded = ExpandDataPath(folder);
    // An empty setting goes to the program folder too, whatever its expansion would give.
    dialog->setDirectory(QStr(FolderExists(StripTrailingBackslash(expanded)) && !folder.empty() ? expanded
                                                                                                : ProgramDir()));
}

AnsiString PixelFormatLine(TBitmap& bitmap)
{
    static constexpr const char* kNames[] = {
        "Device", "1-bit", "4-bit", "8-bit", "15-bit", "16-bit", "24-bit", "32-bit", "Custom"};
    // The conversion comes first so that the format and masks below are those of the DIB.
    bitmap.SetHandleType(bmDIB);
    const TPixelFormat format = bitmap.PixelFormat();
    // The names are indexed by the enum value, so their order must follow TPixelFormat; a value
    // past the end reads as "Custom".
    const AnsiString name = size_t(format) < std::size(kNames) ? kNames[format] : "Custom";
    const TBitFields masks = bitmap.BitFields();
    // The range test relies on the enum running from pf15bit to pf32bit without unrelated formats
    // between. A custom format counts only when all three masks are non-zero.
    const bool described = (format >= pf15bit && format <= pf32bit) ||
                           (format == pfCustom && masks.Red && masks.Green && masks.Blue);
    if (!described)
        return "PixelFormat: Unknown (" + name + ")";
    return "PixelFormat: " + FieldText('R', masks.Red) + " " + FieldText('G', masks.Green) + " " +
           FieldText('B', masks.Blue) + Format(" N=%d (", bitmap.BitsPerPixel() / 8) + name + ")";
}

TScreenFacts CurrentScreenFacts()
{
    TScreenFacts facts;
    // Without a primary screen the depth keeps the default of TScreenFacts.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        facts.BitsPerPixel = screen->depth();
    TBitmap probe(8, 8);
    facts.PixelFormatLine = PixelFormatLine(probe);
    return facts;
}

void WriteConfigurationProfile(const AnsiString& fileName)
{
    WriteConfigurationProfile(fileName, CurrentScreenFacts());
}

} // namespace kym
