// Small windows of the shell: the "Product Information" box, the full-display colour bar test
// pattern, and the folder of the companion Pellorin program's ini files.
#pragma once

#include <cstdint>
#include <vector>

#include <QWidget>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QLabel;
class QPushButton;
class QTextEdit;

namespace kym {

class TCanvas;

// "Version: ...", "Serial # ..." and the screen and memory line, CR LF between them.
AnsiString ProductVersionText(int32_t unitNumber, int32_t width, int32_t height, int32_t bitsPerPixel);

class TfrmProductInfo : public TModalForm {
public:
    explicit TfrmProductInfo(QWidget* owner = nullptr);

    QTextEdit* memoCopyright;
    QTextEdit* memoVersion;
    QTextEdit* memoSupport;
    QLabel* MainIcon;
    QPushButton* btnClose;

    void FormCreate();
    void btnCloseClick();
};

// One bar of the test pattern.
struct TColorBar {
    TRect Rect;
    TColor Color;
};
// `count` bars of equal width (width div count; the last reaches the right edge) between
// top and bottom.
std::vector<TColorBar> ColorBarRow(const TColor* colors, int count, int32_t width, int32_t top, int32_t bottom);
// The whole pattern of a client area: seven bars over the top three quarters, three below.
std::vector<TColorBar> ColorBarPattern(int32_t width, int32_t height);

class TfrmColorBars : public QWidget {
public:
    explicit TfrmColorBars(QWidget* owner = nullptr);

    void FormCreate();
    void FormClick();
    void FormKeyDown();
    // Draws one row of bars onto the canvas.
    static void DrawColorBars(TCanvas& canvas, const TColor* colors, int count, int32_t width, int32_t top,
                              int32_t bottom);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The folder of the Pellorin ini files, in and out: the folder named by "IniPath" under
// "\Software\Halvane\Pellorin" of HKEY_CURRENT_USER; else the Windows folder while the
// program lives inside it; else the program folder's "IniFiles" folder when it holds (or
// could be given copies of) the "pellorin*.ini" files, which is then recorded. Any failure
// leaves the folder as it is.
void PellorinIniFolder(AnsiString& folder);
// The same with the two folders given (native paths).
void PellorinIniFolderIn(AnsiString& folder, const AnsiString& windowsFolder, const AnsiString& programFolder);

} // namespace kym
