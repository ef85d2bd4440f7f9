// The splash window of start-up: the "SPLASH" picture over the whole display area, shown
// while the main window gets ready, then wiped away to the main menu.
#pragma once

#include <QWidget>

#include "platform/rtl/types.h"

namespace kym {

class TCanvas;
class TImage;

class TfrmSplash : public QWidget {
public:
    explicit TfrmSplash(QWidget* owner = nullptr);

    // Holds the picture; hidden while there is none.
    TImage* Image1;

    // True when the picture was found and is shown.
    bool HasPicture() const;
    // What the window shows: the picture's canvas, which the closing wipe draws on.
    TCanvas& Canvas();
    TRect ClientRect() const;

    void FormCreate();

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kym
