// The web view module: Qt WebEngine behind the program's TWebView, loaded by the program the
// first time it shows a web page.
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "display/uWebView.h"

namespace kym {
namespace {

// Why a load failed, in the words of the status log.
QString FailureText(const QWebEngineLoadingInfo& info)
{
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        return QStringLiteral("the server answered HTTP %1").arg(info.errorCode());
    QString why = info.errorString();
    if (why.isEmpty())
        why = QStringLiteral("error %1").arg(info.errorCode());
    return QStringLiteral("the page could not be loaded (%1)").arg(why);
}

// The engine's net::ERR_ABORTED.
constexpr int kAborted = -3;

bool Aborted(const QWebEngineLoadingInfo& info)
{
    return info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() == kAborted;
}

class TEngineView final : public QWebEngineView, public TWebView {
public:
    explicit TEngineView(QWidget* parent) : QWebEngineView(parent)
    {
        // The view passes on the signals of whichever page it shows.
        QObject::connect(this, &QWebEngineView::loadStarted, this, [this] {
            if (OnLoadStarted)
                OnLoadStarted();
        });
        // The page says why a load failed only after the view has said that it did: the failure
        // is told with the reason, before the load's end.
        QObject::connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
            if (ok) {
                Finished(true);
                return;
            }
            FFailurePending = true;
            QTimer::singleShot(0, this, [this] {
                if (FFailurePending)
                    Finished(false);
            });
        });
        WatchPage();
    }
    ~TEngineView() override
    {
        // A page goes before the profile it was made in: the private page is one of this
        // view's children, gone when the view is; the profile goes after, from the event loop.
        if (FPrivateProfile)
            FPrivateProfile->deleteLater();
    }

    QWidget* Widget() override { return this; }
    void SetUrl(const QUrl& url) override { setUrl(url); }
    QUrl Url() const override { return url(); }
    void ClearHistory() override { history()->clear(); }
    void UsePrivateProfile() override
    {
        if (FPrivateProfile)
            return;
        FPrivateProfile = new QWebEngineProfile; // no storage name: off the record
        FPrivateProfile->setHttpCacheType(QWebEngineProfile::NoCache);
        FPrivateProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        setPage(new QWebEnginePage(FPrivateProfile, this));
        WatchPage();
    }
    // In this process the view is a widget like any other: held, it is not shown.
    void SetHeld(bool held) override { setVisible(!held); }

private:
    // The page's loading says why a load failed; the view's own signal only that it did.
    void WatchPage()
    {
        QObject::connect(page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || !FFailurePending)
                return;
            // A load that another took the place of (a redirect by script, a stop) was
            // aborted, not failed: what follows it is the page.
            if (!Aborted(info) && OnFailed)
                OnFailed(FailureText(info));
            Finished(false);
        });
    }

    void Finished(bool ok)
    {
        FFailurePending = false;
        if (OnLoadFinished)
            OnLoadFinished(ok);
    }

    QWebEngineProfile* FPrivateProfile = nullptr;
    bool FFailurePending = false; // a load failed, and why is still to come
};

} // namespace
} // namespace kym

extern "C" __attribute__((visibility("default"))) kym::TWebView* KymMakeWebView(QWidget* parent, int interfaceVersion)
{
    if (interfaceVersion != kym::kWebViewInterface)
        return nullptr;
    return new kym::TEngineView(parent);
}
