#include "display/fWebBrowser.h"

#include <QUrl>
#include <QVBoxLayout>

#include "display/uWebView.h"
#include "platform/sys/clock.h"
#include "platform/ui/qtstrings.h"

namespace kym {

TfrmWebBrowser::TfrmWebBrowser(QWidget* owner)
    : QWidget(owner, owner ? Qt::Widget : Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName("frmWebBrowser");
    setWindowTitle("Web Browser");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FView = MakeWebView(this, FLoadError);
    if (FView) {
        web = FView->Widget();
        web->setObjectName("web");
        layout->addWidget(web);
        FView->OnLoadStarted = [this] { webDownloadBegin(); };
        FView->OnLoadFinished = [this](bool ok) { webDownloadComplete(ok); };
    }
    FormCreate();
}

TfrmWebBrowser::~TfrmWebBrowser()
{
    delete web;
    web = nullptr;
    FView = nullptr;
}

void TfrmWebBrowser::FormCreate()
{
    setCursor(Qt::BlankCursor);
    if (web)
        web->setCursor(Qt::BlankCursor);
}

void TfrmWebBrowser::Navigate(const AnsiString& address)
{
    if (!FView)
        return;
    NavigationBegins();
    FView->SetUrl(QUrl::fromUserInput(AnsiToQString(address)));
}

// The download a navigation asks for begins when it is asked for: the engine's own start (the
// web host's, seconds on a loaded machine) is part of the page's loading time.
void TfrmWebBrowser::NavigationBegins()
{
    FBeginTick = GetTickCount();
    FNavigating = true;
}

void TfrmWebBrowser::NavigateFlags(const AnsiString& address, int32_t flags)
{
    if (!FView)
        return;
    if ((flags & (nfNoHistory | nfNoReadFromCache | nfNoWriteToCache)) == 0) {
        Navigate(address);
        return;
    }
    FView->UsePrivateProfile();
    NavigationBegins();
    FView->SetUrl(QUrl::fromUserInput(AnsiToQString(address)));
    if (flags & nfNoHistory)
        FView->ClearHistory();
}

uint32_t TfrmWebBrowser::ElapsedSinceBegin() const
{
    return GetTickCount() - FBeginTick;
}

void TfrmWebBrowser::webDownloadBegin()
{
    if (!FNavigating)
        FBeginTick = GetTickCount();
    FNavigating = false;
    FComplete = false;
    if (FOnBegin)
        FOnBegin(this);
}

void TfrmWebBrowser::webDownloadComplete(bool)
{
    FComplete = true;
    if (FOnComplete)
        FOnComplete(this);
}

} // namespace kym
