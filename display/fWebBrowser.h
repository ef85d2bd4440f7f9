// The web window: a borderless form that shows a web page in Qt WebEngine. The runner uses
// it for internet-page entries and adds the page's loading time to the entry's time.
#pragma once

#include <cstdint>
#include <functional>

#include <QWidget>

#include "platform/rtl/types.h"

class QWebEngineProfile;
class QWebEngineView;

namespace kym {

// Navigation flags of NavigateFlags.
enum : int32_t {
    nfNoHistory = 2,
    nfNoReadFromCache = 4,
    nfNoWriteToCache = 8,
};

class TfrmWebBrowser : public QWidget {
public:
    explicit TfrmWebBrowser(QWidget* owner = nullptr);
    ~TfrmWebBrowser() override;

    QWebEngineView* web = nullptr;
    // Empty by design: told when a page starts loading; the web entries wait for completion only.
    std::function<void(TfrmWebBrowser*)> FOnBegin;
    std::function<void(TfrmWebBrowser*)> FOnComplete;
    uint32_t FBeginTick = 0;
    bool FComplete = false;

    void Navigate(const AnsiString& address);
    // Flags 14 (no history, no cache read or write) load the page in an off-the-record
    // profile of its own.
    void NavigateFlags(const AnsiString& address, int32_t flags);
    uint32_t ElapsedSinceBegin() const;

private:
    void FormCreate();
    void webDownloadBegin();
    void webDownloadComplete(bool ok);

    QWebEngineProfile* FPrivateProfile = nullptr; // owned by this window
};

} // namespace kym
