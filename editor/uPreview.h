// The full-size previews: "Preview Form" shows a page file or picture, an analog clock or a
// weather gauge over the display area, and the page preview window runs a page with its live
// components and animations. Both end on a key or a click.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QDialog>

#include "platform/rtl/types.h"

class QAudioOutput;
class QMediaPlayer;
class QTimer;

namespace kym {

class TImage;
class TPicture;
class TTextPage;

class TImagePreviewForm : public QDialog {
public:
    explicit TImagePreviewForm(QWidget* owner = nullptr);
    ~TImagePreviewForm() override;

    // The page whose display runs while the window shows (not owned); none for a picture.
    TTextPage* Page = nullptr;
    bool SoundReady = false;
    // Shows the window modally; the page's display runs meanwhile.
    void ShowPage();
    // Ends the window as a key press or a release on the image does.
    void EndPreview();

    // Opens the page's sound (a stored path); false, silently, when it cannot be played.
    bool OpenSound(const AnsiString& sound);

    QWidget* pnlMain;
    TImage* Image1;
    QTimer* Timer1;
    QMediaPlayer* mp;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool FFirstShow = true;
    QAudioOutput* FAudio;
};

class TfrmPreview : public QDialog {
public:
    explicit TfrmPreview(QWidget* owner = nullptr);
    ~TfrmPreview() override;

    AnsiString PluginFolder;

    void PreviewFile(const AnsiString& path);
    void PreviewClock(int32_t face, int32_t flags);
    void PreviewGauge(int32_t parameter, const AnsiString& gaugeText);
    void PreviewPage(TTextPage& page);
    void PreviewGraphic(TPicture& picture);

    // Empty by design: a notice that a wait began (the window shown), for a watcher that ends
    // the wait; the program itself lets the operator end it.
    std::function<void(QDialog& window)> OnWaiting;
    // Messages to the operator (a message box).
    std::function<void(const AnsiString& message)> ShowMessage;
    // The image of the last picture preview (where it was placed).
    QRect LastImageRect() const { return FImageRect; }
    bool Waiting() const { return FWaiting; }
    void EndPreview() { FEnded = true; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows the window and handles events until a key or click ends it.
    void WaitForEnd(const std::function<void()>& tick = nullptr);
    // The picture placed in the window, as the window's child.
    QWidget* PlaceGraphic(TPicture& picture);
    // A page or picture on a server, shown when a worker has fetched it.
    void PreviewAddress(const AnsiString& address);

    bool FEnded = false;
    bool FWaiting = false;
    QRect FImageRect;
};

// The page preview window on a page already drawn into image (the edit window's Preview):
// its display runs until a key or a click; sound is a stored or full path, silent when unplayable.
class TBitmap;
void PreviewBuiltPage(QWidget* owner, TTextPage& page, TBitmap& image, const AnsiString& sound);

} // namespace kym
