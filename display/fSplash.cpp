/*
 * Puts a frameless, cursorless window over the display area with one resource picture in it. The
 * constructor calls FormCreate, which either shows Image1 or leaves it hidden, and that visibility
 * is the state the rest relies on: HasPicture reads it, and paintEvent paints black only while it
 * is false.
 */
#include "display/fSplash.h"

#include <QPainter>

#include "foundation/uDisplayArea.h"
#include "foundation/ui/uOEMPictures.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/controls.h"
#include "platform/ui/forms.h"

namespace kym {

TfrmSplash::TfrmSplash(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint), Image1(Named(new TImage(this), "Image1"))
{
    setObjectName(QStringLiteral("frmSplash"));
    // The picture covers every pixel; nothing is erased under it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    Image1->setAttribute(Qt::WA_OpaquePaintEvent);
    Image1->hide();
    FormCreate();
}

void TfrmSplash::FormCreate()
{
    setCursor(Qt::BlankCursor);
    std::unique_ptr<TPicture> picture = LoadResourcePicture("SPLASH", true);
    // No picture, no graphic in it and an empty graphic all end the same way: a small centred
    // window with Image1 still hidden.
    if (!picture || picture->Graphic() == nullptr || picture->Graphic()->Empty()) {
        resize(320, 200);
        CenterOnScreen(this);
        return;
    }
    const TRect area = DisplayAreaRect;
    setGeometry(area.Left, area.Top, area.Width(), area.Height());
    Image1->Picture().Assign(*picture);
    Image1->setGeometry(0, 0, area.Width(), area.Height());
    Image1->show();
}

bool TfrmSplash::HasPicture() const
{
    return Image1->isVisibleTo(this);
}

TCanvas& TfrmSplash::Canvas()
{
    return Image1->Canvas();
}

TRect TfrmSplash::ClientRect() const
{
    return TRect{0, 0, width(), height()};
}

void TfrmSplash::paintEvent(QPaintEvent*)
{
    if (HasPicture())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

} // namespace kym
