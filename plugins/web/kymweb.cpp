// The web view module: Qt WebEngine behind the program's TWebView, loaded by the program the
// first time it shows a web page.
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "display/uWebView.h"

namespace kym {
namespace {

class TEngineView final : public QWebEngineView, public TWebView {
public:
    explicit TEngineView(QWidget* parent) : QWebEngineView(parent)
    {
        // The view passes on the signals of whichever page it shows.
        QObject::connect(this, &QWebEngineView::loadStarted, this, [this] {
            if (OnLoadStarted)
                OnLoadStarted();
        });
        QObject::connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
            if (OnLoadFinished)
                OnLoadFinished(ok);
        });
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
    }

private:
    QWebEngineProfile* FPrivateProfile = nullptr;
};

} // namespace
} // namespace kym

extern "C" __attribute__((visibility("default"))) kym::TWebView* KymMakeWebView(QWidget* parent, int interfaceVersion)
{
    if (interfaceVersion != kym::kWebViewInterface)
        return nullptr;
    return new kym::TEngineView(parent);
}
