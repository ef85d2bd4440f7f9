#include "display/fWebBrowser.h"

#include <QUrl>
#include <QVBoxLayout>

#include "display/uWebView.h"
#include "foundation/uBase.h"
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
        FView->OnFailed = [this](const QString& why) { webLoadFailed(why); };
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
    FAddress = address;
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
    FAddress = address;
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
    if (FHeld) {
        FCompleteHeld = true;
        return;
    }
    if (FOnComplete)
        FOnComplete(this);
}

void TfrmWebBrowser::webLoadFailed(const QString& why)
{
    if (FFailed)
        return;
    FFailed = true;
    FFailure = QStringToAnsi(why);
    if (FOnFailed)
        FOnFailed(this);
    else
        LogStatus("Error displaying web page " + FAddress + ": " + FFailure);
}

void TfrmWebBrowser::HoldOutOfView()
{
    FHeld = true;
    // Hidden until brought into view, the view takes the window's size at once: the page is
    // drawn at it.
    if (web)
        web->setGeometry(rect());
    if (FView)
        FView->SetHeld(true);
}

// The page's time starts when it is wanted on the screen: what it still takes to load or to
// come into view from here counts as its loading time.
void TfrmWebBrowser::BringIntoView()
{
    if (!FHeld)
        return;
    FHeld = false;
    FBeginTick = GetTickCount();
    show();
    if (FView)
        FView->SetHeld(false);
    if (FCompleteHeld) {
        FCompleteHeld = false;
        if (FOnComplete)
            FOnComplete(this);
    }
}

} // namespace kym
