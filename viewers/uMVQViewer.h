// The page viewer control: shows one page file, fetched from a web address or a local path,
// with its live components running, or only its stored thumbnail, which opens a full-screen
// preview when clicked. The shared object MVQView hands it to host programs; the stand-alone
// viewer shares its page loading.
#pragma once

#include <cstdint>
#include <memory>

#include <QDialog>
#include <QTimer>
#include <QWidget>

#include "platform/gfx/graphics.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"
#include "platform/ui/controls.h"

class QListWidget;
class QPushButton;

namespace kym {

class TTextPage;

// Largest page file a viewer copies from its source.
inline constexpr int64_t kMaxViewerPageSize = 64ll * 1024 * 1024;

// The address of a page: base joined to the file name with one "/" unless base already ends
// in "/" or "\"; the file name alone without a base.
AnsiString ViewerPageAddress(const AnsiString& base, const AnsiString& fileName);
// Copies the source whole into copy; raises when it holds more than the limit.
void CopyPageSource(TStream& source, TMemoryStream& copy, int64_t limit = kMaxViewerPageSize);
// The page of a fetched copy by the name's extension; null for no page.
std::unique_ptr<TTextPage> PageFromCopy(TMemoryStream& copy, const AnsiString& name);
// Renders the page fitted (never enlarged, centred on black) into area's size, shows it in
// image, parents its components to parent and starts its display on the image's canvas.
void BuildAndStartPage(TTextPage& page, TImage& image, QWidget* parent, const TRect& area, int32_t startFlags);
// Stops the page's display and detaches its components.
void StopPage(TTextPage& page);
// The file names the page's lines refer to, in line order.
std::vector<AnsiString> PageDependants(TTextPage& page);
// The size of the screen the widget is on (the primary one without a widget).
TRect ViewerDisplayArea(QWidget* widget);

class TfrmSimpleList : public QDialog {
public:
    explicit TfrmSimpleList(QWidget* parent = nullptr);

    QWidget* pnlMain;
    QListWidget* lb;
    QWidget* pnlBottom;
    QPushButton* btnClose;

    void btnCloseClick() { accept(); }
};

class TActiveMVQViewer : public QWidget {
public:
    explicit TActiveMVQViewer(QWidget* parent = nullptr);
    ~TActiveMVQViewer() override;
    static int LiveCount();

    TImage* Image1;
    QTimer* Timer1;

    // The page parameters.
    const AnsiString& Base() const { return FBase; }
    void SetBase(const AnsiString& base) { FBase = base; }
    const AnsiString& FileName() const { return FFileName; }
    // Loads the page the name gives (joined to the base).
    void SetFileName(const AnsiString& fileName);
    bool Thumbnail() const { return FThumbnail; }
    void SetThumbnail(bool thumbnail) { FThumbnail = thumbnail; }
    bool Stretch() const { return Image1->Stretch(); }
    void SetStretch(bool stretch) { Image1->SetStretch(stretch); }
    bool DebugOn() const;
    void SetDebugOn(bool on);

    TTextPage* Page() const { return FPage.get(); }
    bool Displaying() const { return FDisplaying; }
    // Where pages are fitted; the screen's size unless set (tests, hosts of another size).
    TRect DisplayArea;

    // Modal windows the control opens are told here before they run, so that tests and hosts
    // can answer them.
    std::function<void(QDialog&)> BeforeModal;

    void UnloadPage();
    void Timer1Timer();
    // The full-screen preview of the page (thumbnail mode), until a key or a click.
    void PreviewPage();
    // The list of the page's dependant files.
    void ShowDependants();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadPage();

    AnsiString FBase;
    AnsiString FFileName;
    bool FThumbnail = false;
    bool FDisplaying = false;
    std::unique_ptr<TTextPage> FPage;
    std::unique_ptr<TMemoryStream> FCopy;
};

} // namespace kym
