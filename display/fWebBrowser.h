// The web window: a borderless form that shows a web page in Qt WebEngine, through the web view
// module loaded when the first window is made. The runner uses it for internet-page entries
// and adds the page's loading time to the entry's time.
#pragma once

#include <cstdint>
#include <functional>

#include <QWidget>

#include "platform/rtl/types.h"

namespace kym {

// Navigation flags of NavigateFlags.
enum : int32_t {
    nfNoHistory = 2,
    nfNoReadFromCache = 4,
    nfNoWriteToCache = 8,
};

class TWebView;

class TfrmWebBrowser : public QWidget {
public:
    explicit TfrmWebBrowser(QWidget* owner = nullptr);
    ~TfrmWebBrowser() override;

    // The view, or null when the web view module could not be loaded (LoadError says why);
    // the window then shows nothing and navigates nowhere.
    QWidget* web = nullptr;
    TWebView* View() const { return FView; }
    const AnsiString& LoadError() const { return FLoadError; }
    // Empty by design: told when a page starts loading; the web entries wait for completion only.
    std::function<void(TfrmWebBrowser*)> FOnBegin;
    std::function<void(TfrmWebBrowser*)> FOnComplete;
    // Told when the page can't be shown (Failure says why); without it the status log is.
    std::function<void(TfrmWebBrowser*)> FOnFailed;
    // When the last download began; the first after a navigation began when it was asked for.
    uint32_t FBeginTick = 0;
    bool FComplete = false;

    void Navigate(const AnsiString& address);
    // Flags 14 (no history, no cache read or write) load the page in an off-the-record
    // profile of its own.
    void NavigateFlags(const AnsiString& address, int32_t flags);
    uint32_t ElapsedSinceBegin() const;

    // A page made ready before its time: it loads and draws out of sight, what stands on the
    // screen stays, and its completion is told only once it is brought into view, with the
    // time it takes from then as its loading time.
    void HoldOutOfView();
    void BringIntoView();
    bool Held() const { return FHeld; }

    // The address last navigated to, and why its page can't be shown (empty while it can).
    const AnsiString& Address() const { return FAddress; }
    bool Failed() const { return FFailed; }
    const AnsiString& Failure() const { return FFailure; }

private:
    void NavigationBegins();
    void FormCreate();
    void webDownloadBegin();
    void webDownloadComplete(bool ok);
    void webLoadFailed(const QString& why);

    TWebView* FView = nullptr; // owned by web
    AnsiString FLoadError;
    bool FNavigating = false; // a navigation was asked for and its download has not begun
    AnsiString FAddress;
    bool FFailed = false;
    AnsiString FFailure;
    bool FHeld = false;
    bool FCompleteHeld = false; // the page completed while held
};

} // namespace kym
