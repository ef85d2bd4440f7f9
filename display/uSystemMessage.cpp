/*
 * Serves numbered requests to the running program and brings work from other threads to the GUI
 * thread. Plug-ins enter through KymSendSystemMessage, which switches to the GUI thread and waits,
 * and the text channel through AnswerSystemRequest; both lead to HandleSystemRequest. Status text
 * goes from PostThreadStatus through ServeSetRemoteStatus to SetRemoteStatus, which stores a
 * change and queues WMRemoteStatus to paint it. A separate event filter passes newly shown windows
 * to KeepWindowOnScreen. InstallCommandChannel has to run before the channel word and the shell
 * hooks lead here.
 */
#include "display/uSystemMessage.h"

#include <atomic>
#include <cstring>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include "display/fMain.h"
#include "display/uDisplay.h"
#include "display/uMain.h"
#include "display/uShellHooks.h"
#include "display/uToolHooks.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/uBaseWindows.h"
#include "foundation/ui/uImageButton.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// The low 16 bits of request 102's argument number the message schedule.
constexpr intptr_t kMessageNumberMask = 0xFFFF;
// A window caption is read up to this many characters.
constexpr int kMaxCaptionLength = 128;
// Display windows keep their own place.
constexpr const char* kDisplayWindowCaption = "frmView";

// Counts the calls of WMRemoteStatus, including those that find no picture to paint on.
std::atomic<int32_t> gRemoteStatusRepaints{0};

// False while there is no application object; the instance is tested first because qApp->thread()
// needs one.
bool OnGuiThread()
{
    return QCoreApplication::instance() != nullptr && QThread::currentThread() == qApp->thread();
}

// Runs work on the GUI thread and waits for it (at once when this is the GUI thread).
template <class F> void RunOnGuiThread(F&& work)
{
    // The direct call is required: a blocking queued call to the thread it is made from would wait
    // for itself forever. Without an application object the work is skipped, and a result set by
    // the caller beforehand stays as it was.
    if (OnGuiThread())
        work();
    else if (QCoreApplication::instance() != nullptr)
        QMetaObject::invokeMethod(qApp, std::forward<F>(work), Qt::BlockingQueuedConnection);
}

// There is room for one text, not a list: a command stored before the previous one was picked up
// replaces it. The 0 says nothing about whether the command ran.
intptr_t QueueCommand(const AnsiString& text)
{
    if (TfrmMain* main = MainForm())
        main->FHeartbeat.FPendingCommand = text;
    return 0;
}

intptr_t RunMessageSchedule(intptr_t argument)
{
    TfrmMain* main = MainForm();
    if (main == nullptr)
        return 0;
    const intptr_t number = argument & kMessageNumberMask;
    main->PostRunSchedule(ExpandDataPath(".\\Message" + IntToStr(int64_t(number)) + ".scd"));
    return 0;
}

// The argument is the address of a KymRect in this process, which is why AnswerSystemRequest
// refuses this code.
intptr_t FillDisplayRect(intptr_t argument)
{
    auto* rect = reinterpret_cast<KymRect*>(argument);
    if (rect == nullptr)
        return 0;
    *rect = KymRect{DisplayAreaRect.Left, DisplayAreaRect.Top, DisplayAreaRect.Right, DisplayAreaRect.Bottom};
    return 0;
}

// The X11 connection of the desktop, when the program runs on one.
xcb_connection_t* X11Connection()
{
    // The interface is null when Qt runs on another platform such as Wayland. The connection
    // belongs to Qt and must not be closed here.
    auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// True also when the window already fits and nothing is sent; false when the server gives no reply
// for it, for example because it is gone.
bool KeepForeignWindowOnScreen(xcb_connection_t* connection, uint32_t window)
{
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (geometry == nullptr)
        return false;
    // The geometry reply gives a position relative to the parent window; translating the point 0,0
    // to the root gives the place on the screen.
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, geometry->root, 0, 0), nullptr);
    if (origin == nullptr) {
        std::free(geometry);
        return false;
    }
    const TRect before{origin->dst_x, origin->dst_y, origin->dst_x + geometry->width,
                       origin->dst_y + geometry->height};
    // xcb allocates replies with malloc and leaves them to the caller. Both are freed here, after
    // their numbers have been copied into the rectangle.
    std::free(origin);
    std::free(geometry);
    TRect after = FitRectToDisplay(before, DisplayWidth(), DisplayHeight());
    if (after == before)
        return true;
    // The values must stand in the order of the mask bits: x, y, width, height. X11 refuses a
    // width or height of 0, hence the minimum of 1.
    const uint32_t values[] = {uint32_t(after.Left), uint32_t(after.Top), uint32_t(std::max(1, after.Width())),
                               uint32_t(std::max(1, after.Height()))};
    xcb_configure_window(connection, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // xcb buffers requests; without the flush the move could stay unsent until something else is
    // written.
    xcb_flush(connection);
    return true;
}

// The video wall's hook: sees every top-level window after it was shown.
class TWndHook : public QObject {
public:
    // The result is false on every path, so the event still reaches its window.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // FRunning is above 0 while a window is being placed, so a Show event raised by the
        // placing itself is not handled again.
        if (event->type() != QEvent::Show || FRunning > 0)
            return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (window == nullptr || !window->isWindow())
            return false;
        ++FRunning;
        const AnsiString caption = QStringToAnsi(window->windowTitle().left(kMaxCaptionLength));
        if (caption != kDisplayWindowCaption)
            KeepWindowOnScreen(window);
        --FRunning;
        return false;
    }

private:
    int FRunning = 0;
};

TWndHook*& WndHookObject()
{
    // Holds the one hook, null while none is installed. The reference lets InstallWndHook and
    // RemoveWndHook replace the pointer.
    static TWndHook* hook = nullptr;
    return hook;
}

// Looks up the main window when the queued call runs, not when it was posted; text that arrives
// without a main window is dropped.
void ServeSetRemoteStatus(const AnsiString& text)
{
    if (TfrmMain* main = MainForm())
        SetRemoteStatus(*main, text);
}

} // namespace

// Works on the calling thread and does not switch by itself. A 0 can be a real result, an unknown
// code, a missing main window or an unset tool hook; callers cannot tell these apart.
intptr_t HandleSystemRequest(uintptr_t code, intptr_t argument)
{
    switch (code) {
    case KYM_REQUEST_COMMAND: {
        const char* text = reinterpret_cast<const char*>(argument);
        return text != nullptr ? QueueCommand(text) : 0;
    }
    case KYM_REQUEST_PLAYING:
        return PlayingCount.load();
    case KYM_REQUEST_MESSAGE_SCHEDULE:
        return RunMessageSchedule(argument);
    case KYM_REQUEST_KEEP_ON_SCREEN:
        // Whether the window was found or moved is not reported to the caller.
        KeepWindowIdOnScreen(uintptr_t(argument));
        return 0;
    case KYM_REQUEST_DISPLAY_RECT:
        return FillDisplayRect(argument);
    case KYM_REQUEST_STOP_PENDING:
        ControllerStopPending();
        return 0;
    case KYM_REQUEST_SELECT_CONTACT:
        if (argument != 0 && ToolHooks().SelectContact)
            ToolHooks().SelectContact(reinterpret_cast<void*>(argument));
        return 0;
    case KYM_REQUEST_CONTACT_TEST:
        if (argument != 0 && ToolHooks().ContactTestRecord)
            return ToolHooks().ContactTestRecord(reinterpret_cast<void*>(argument)) ? 1 : 0;
        return 0;
    default:
        return 0;
    }
}

// "103 4194307" is split at the first blank into code 103 and value 4194307. Without a blank the
// whole text is the code and the value stays 0.
AnsiString AnswerSystemRequest(const AnsiString& argument)
{
    const AnsiString text = Trim(argument);
    const size_t blank = text.find(' ');
    int64_t code = 0;
    int64_t value = 0;
    if (!TryStrToInt64(text.substr(0, blank), code))
        return "?";
    if (blank != AnsiString::npos && !TryStrToInt64(Trim(text.substr(blank + 1)), value))
        return "?";
    switch (code) {
    case KYM_REQUEST_PLAYING:
    case KYM_REQUEST_MESSAGE_SCHEDULE:
    case KYM_REQUEST_KEEP_ON_SCREEN:
    case KYM_REQUEST_STOP_PENDING:
        return IntToStr(int64_t(HandleSystemRequest(uintptr_t(code), intptr_t(value))));
    // The arguments of these codes are pointers, and a number from another process would not point
    // at anything meaningful here.
    case KYM_REQUEST_COMMAND:
    case KYM_REQUEST_DISPLAY_RECT:
    case KYM_REQUEST_SELECT_CONTACT:
    case KYM_REQUEST_CONTACT_TEST:
        return "?";
    default:
        // An unknown code answers "0", as HandleSystemRequest would; a negative one cannot be a
        // code.
        return code < 0 ? "?" : "0";
    }
}

// The text is stored at once but painted later, so after several quick changes each queued repaint
// draws the newest text. With main as the receiver, Qt discards a queued repaint when the window
// is destroyed.
void SetRemoteStatus(TfrmMain& main, const AnsiString& text)
{
    if (text == main.FRemoteStatus)
        return;
    main.FRemoteStatus = text;
    QMetaObject::invokeMethod(&main, [&main] { WMRemoteStatus(main); }, Qt::QueuedConnection);
}

// Draws into the menu picture itself, so the old text has to be covered first: with the matching
// piece of the FButtonsUp picture, or with black when there is none.
void WMRemoteStatus(TfrmMain& main)
{
    ++gRemoteStatusRepaints;
    TGraphic* menu = main.Image1->Picture().Graphic();
    if (menu == nullptr || menu->Empty())
        return;
    TBitmap& target = main.Image1->Picture().Bitmap();
    const QRect box = main.pbRemoteStatus->geometry();
    TFont font;
    font.SetName(QStringToAnsi(main.pbRemoteStatus->font().family()));
    // Qt reports a pixel size of -1 for a font sized in points; the maximum keeps the height
    // negative in that case too.
    font.SetHeight(-std::max(1, main.pbRemoteStatus->font().pixelSize()));
    font.SetColor(clWhite);
    target.Canvas().Font().Assign(font);
    const int32_t textHeight = target.Canvas().TextHeight("Mj");
    // Right and bottom come from width and height because QRect::right() is one less than left
    // plus width, while this rectangle excludes its edge.
    const TRect rect{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};

    TGraphic* up = main.FButtonsUp->Picture().Graphic();
    // MulDiv divides by these sizes, so they must not be 0.
    const int32_t imageWidth = std::max(1, main.Image1->width());
    const int32_t imageHeight = std::max(1, main.Image1->height());
    if (up != nullptr && !up->Empty()) {
        TBitmap& upBitmap = main.FButtonsUp->Picture().Bitmap();
        // Scales from widget to bitmap coordinates: a top of 50 in an image 600 high becomes 100
        // in a bitmap 1200 high.
        const int32_t top = MulDiv(rect.Top, upBitmap.Height(), imageHeight);
        const TRect source{MulDiv(rect.Left, upBitmap.Width(), imageWidth), top,
                           MulDiv(rect.Right, upBitmap.Width(), imageWidth), top + textHeight};
        target.Canvas().CopyRect(rect, upBitmap.Canvas(), source);
    } else {
        target.Canvas().Brush().SetColor(clBlack);
        target.Canvas().FillRect(rect);
    }
    // A clear brush lets the background just restored show between the letters. The brush is set
    // back to solid afterwards because the bitmap keeps its canvas.
    target.Canvas().Brush().SetStyle(bsClear);
    target.Canvas().TextRect(rect, rect.Left, rect.Top, main.FRemoteStatus);
    target.Canvas().Brush().SetStyle(bsSolid);
    main.update(box);
}

int32_t RemoteStatusRepaints()
{
    return gRemoteStatusRepaints.load();
}

// Without an application object there is no event loop to queue on, and the text is dropped.
void PostThreadStatus(const AnsiString& text)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QMetaObject::invokeMethod(app, [copy = text] { ServeSetRemoteStatus(copy); }, Qt::QueuedConnection);
}

void PostRecreateComm()
{
    TfrmMain* main = MainForm();
    if (main == nullptr)
        return;
    // The hook is tested when the call runs, so one set or removed in the meantime counts.
    QMetaObject::invokeMethod(main, [main] {
        if (ShellHooks().RecreateComm)
            ShellHooks().RecreateComm(*main);
    }, Qt::QueuedConnection);
}

void ControllerStopPending()
{
    if (!ToolHooks().TakePendingStops || !ToolHooks().TakePendingStops())
        return;
    // Slots without a window are null and skipped.
    for (TfrmView* view : ViewSlots)
        if (view != nullptr)
            view->ResetWait();
}

bool KeepWindowIdOnScreen(uintptr_t window)
{
    if (window == 0)
        return false;
    // The created state is tested before winId(), because winId() would create a native window for
    // a widget that has none yet.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->testAttribute(Qt::WA_WState_Created) && uintptr_t(widget->winId()) == window) {
            KeepWindowOnScreen(widget);
            return true;
        }
    xcb_connection_t* connection = X11Connection();
    // X11 window ids have 32 bits; a larger number would be cut down to the id of some other
    // window.
    return connection != nullptr && window <= UINT32_MAX && KeepForeignWindowOnScreen(connection, uint32_t(window));
}

// A second call changes nothing, so there is a single filter and a window is not placed twice for
// one Show event.
void InstallWndHook()
{
    if (WndHookObject() != nullptr || qApp == nullptr)
        return;
    WndHookObject() = new TWndHook;
    qApp->installEventFilter(WndHookObject());
}

void RemoveWndHook()
{
    if (WndHookObject() == nullptr)
        return;
    // The filter is taken off before its object is deleted; once the application object is gone
    // only the deletion remains.
    if (qApp != nullptr)
        qApp->removeEventFilter(WndHookObject());
    delete WndHookObject();
    WndHookObject() = nullptr;
}

bool WndHookInstalled()
{
    return WndHookObject() != nullptr;
}

void InstallCommandChannel()
{
    TShellHooks& hooks = ShellHooks();
    hooks.SetRemoteStatus = &ServeSetRemoteStatus;
    hooks.InstallWndHook = &InstallWndHook;
    hooks.RemoveWndHook = &RemoveWndHook;
    RegisterChannelRequest(kSystemRequest, &AnswerSystemRequest);
}

} // namespace kym

// The one function the program exports to its plug-in modules.
extern "C" __attribute__((visibility("default"))) intptr_t KymSendSystemMessage(uintptr_t window, uint32_t message,
                                                                                uintptr_t wparam, intptr_t lparam)
{
    using namespace kym;
    // Exceptions caught here become result 0, because a plug-in calling through the C interface
    // cannot be expected to handle them.
    try {
        // Message 0 is refused by itself, since it would match a KymSystemMessage that still held
        // 0.
        if (message == 0 || message != KymSystemMessage || window != MainWindowHandle)
            return 0;
        intptr_t result = 0;
        if (wparam == KYM_REQUEST_COMMAND) {
            const char* text = reinterpret_cast<const char*>(lparam);
            if (text == nullptr)
                return 0;
            // The text is copied before the request is handed over.
            const AnsiString copy(text);
            // Capturing the copy and the result by reference works because RunOnGuiThread returns
            // after the work has finished.
            RunOnGuiThread([&] { result = HandleSystemRequest(wparam, intptr_t(copy.c_str())); });
            return result;
        }
        RunOnGuiThread([&] { result = HandleSystemRequest(wparam, lparam); });
        return result;
    } catch (...) {
        return 0;
    }
}
