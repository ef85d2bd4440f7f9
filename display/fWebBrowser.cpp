#include "display/fWebBrowser.h"

#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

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
    web = new QWebEngineView(this);
    web->setObjectName("web");
    layout->addWidget(web);
    QObject::connect(web, &QWebEngineView::loadStarted, this, [this] { webDownloadBegin(); });
    QObject::connect(web, &QWebEngineView::loadFinished, this, [this](bool ok) { webDownloadComplete(ok); });
    FormCreate();
}

TfrmWebBrowser::~TfrmWebBrowser()
{
    // The page goes before the profile it was made in.
    delete web;
    web = nullptr;
}

void TfrmWebBrowser::FormCreate()
{
    setCursor(Qt::BlankCursor);
    web->setCursor(Qt::BlankCursor);
}

void TfrmWebBrowser::Navigate(const AnsiString& address)
{
    web->setUrl(QUrl::fromUserInput(AnsiToQString(address)));
}

void TfrmWebBrowser::NavigateFlags(const AnsiString& address, int32_t flags)
{
    if ((flags & (nfNoHistory | nfNoReadFromCache | nfNoWriteToCache)) == 0) {
        Navigate(address);
        return;
    }
    if (!FPrivateProfile) {
        FPrivateProfile = new QWebEngineProfile(this); // no storage name: off the record
        FPrivateProfile->setHttpCacheType(QWebEngineProfile::NoCache);
        FPrivateProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        auto* page = new QWebEnginePage(FPrivateProfile, web);
        QObject::connect(page, &QWebEnginePage::loadStarted, this, [this] { webDownloadBegin(); });
        QObject::connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) { webDownloadComplete(ok); });
        web->setPage(page);
    }
    web->setUrl(QUrl::fromUserInput(AnsiToQString(address)));
    if (flags & nfNoHistory)
        web->history()->clear();
}

uint32_t TfrmWebBrowser::ElapsedSinceBegin() const
{
    return GetTickCount() - FBeginTick;
}

void TfrmWebBrowser::webDownloadBegin()
{
    FBeginTick = GetTickCount();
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
