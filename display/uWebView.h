// The web view, kept out of the program: Qt WebEngine lives in the module kymweb.so, loaded
// the first time a page or a dialog shows a web page. A program merely linked with the web
// engine has Qt make a shared OpenGL context and start the engine as the application starts
// (Mesa's renderer, the engine's core and a score of threads, about 90 MB) on a display that
// may never show a web page.
//
// This header is all the module and the program share: the module links Qt and nothing of the
// program's own libraries.
#pragma once

#include <functional>

#include <QString>
#include <QUrl>

#include "platform/rtl/types.h"

class QWidget;

namespace kym {

// One web view. Its widget is a child of the parent it was made for and owns this object:
// deleting the widget (or its parent) deletes both.
class TWebView {
public:
    virtual ~TWebView() = default;
    virtual QWidget* Widget() = 0;
    virtual void SetUrl(const QUrl& url) = 0;
    virtual QUrl Url() const = 0;
    // Pages from now on load in a profile of the view's own: no cache, no stored cookies.
    virtual void UsePrivateProfile() = 0;
    virtual void ClearHistory() = 0;
    // While held the page loads and draws out of sight, and what stood before stays in view;
    // let go, it comes into view (at once when it has drawn).
    virtual void SetHeld(bool held) = 0;

    std::function<void()> OnLoadStarted;
    std::function<void(bool ok)> OnLoadFinished;
    // The page can't be shown, and why: its address did not load (the engine's own error page
    // is not shown), or the engine behind the view ended. Told before OnLoadFinished(false).
    std::function<void(const QString& why)> OnFailed;
};

// The module's one export: a view made for parent, or null when the module was built for
// another version of this interface.
inline constexpr int kWebViewInterface = 2;
// Not "Kym_...": every Kym_*.so in the plug-in folders is loaded at start as an external module.
inline constexpr const char* kWebModuleFile = "kymweb.so";
inline constexpr const char* kMakeWebViewExport = "KymMakeWebView";
using TMakeWebView = TWebView* (*)(QWidget* parent, int interfaceVersion);

// The web host, a program of its own that shows a page through the module.
inline constexpr const char* kWebHostProgram = "kymwebhost";

// A view in the web host where it is installed (the host a view before it let go when there is
// one, else a host started for it; one host is kept when the view goes, ended when unused for
// a while); else loads the module on the first call (from the plug-in folders installed with the program)
// and makes a view; null when the module can't be found or loaded, with the reason in error.
// The module stays loaded for the life of the program.
TWebView* MakeWebView(QWidget* parent, AnsiString& error);
bool WebViewModuleLoaded();
// No more web pages are wanted for now (the display ends, its schedule has none): the host kept
// for the next page ends, and so does one let go from now until a view is made again.
void EndSpareWebHost();
// Web pages are wanted (a schedule with web pages was loaded): where the web host is installed
// and none is kept or at work, one starts now and is kept for the first page, which then does not
// wait for the engine's start.
void StartSpareWebHost();

} // namespace kym
