/*
 * Paints a face for the kind of message, builds a form over it and runs that form modally.
 * PrettyMessageDlg sets the order: the picture first, since without one there is no box, then the
 * help context, Build, the centring and ShowModal. Build takes the form's size from the picture,
 * so it must come before the centring. The help hook is shared by all boxes and is read at the
 * moment of the click.
 */
#include "foundation/ui/uPrettyMessageDlg.h"

#include <array>

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "foundation/ui/ClearButton.h"
#include "platform/gfx/colors.h"
#include "platform/gfx/fonts.h"
#include "platform/ui/controls.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int32_t kPictureWidth = 400;
constexpr int32_t kPictureHeight = 200;
// Lies outside the uint8_t range that SetTint is given, so it cannot clash with a real hue; Tint
// is an int to hold it.
constexpr int kNoTint = -1;
constexpr int kMessageTextPadding = 6;

THelpContextHook gHelpContextHook = nullptr;

// Build walks the table twice, to count the buttons and then to place them, so a set bit without a
// row here gives no button.
struct TMessageButtonInfo {
    TMsgDlgBtn Button;
    const char* Name;
    const char* Caption;
    int32_t Result;
    int Tint;
};

// The fixed order of the buttons in the row; tints are hues of the faces' scale.
constexpr std::array<TMessageButtonInfo, 11> kMessageButtons = {{
    {mbYes, "Yes", "&Yes", mrYes, 60},
    {mbNo, "No", "&No", mrNo, 160},
    {mbOK, "OK", "OK", mrOk, 60},
    {mbCancel, "Cancel", "Cancel", mrCancel, 220},
    {mbAbort, "Abort", "&Abort", mrAbort, kNoTint},
    {mbRetry, "Retry", "&Retry", mrRetry, kNoTint},
    {mbIgnore, "Ignore", "&Ignore", mrIgnore, kNoTint},
    {mbAll, "All", "&All", mrAll, kNoTint},
    {mbNoToAll, "NoToAll", "N&o to All", mrNoToAll, kNoTint},
    {mbYesToAll, "YesToAll", "Yes to &All", mrYesToAll, kNoTint},
    {mbHelp, "Help", "&Help", mrNone, kNoTint},
}};

// The colours of one kind's picture: the emblem's and the background's two ends. The
// background keeps some colour (the tinted bevels need saturation to show their hue) and is
// light enough for black text.
struct TPictureColours {
    QColor Emblem;
    QColor Top;
    QColor Bottom;
};

// Kinds without a case of their own take the green set, to go with the question mark DrawEmblem
// gives them.
TPictureColours ColoursOf(TMsgDlgType kind)
{
    switch (kind) {
    case mtWarning: return {QColor(224, 150, 0), QColor(255, 248, 222), QColor(240, 208, 130)};
    case mtError: return {QColor(200, 36, 36), QColor(255, 240, 236), QColor(236, 170, 160)};
    case mtInformation: return {QColor(30, 100, 200), QColor(240, 246, 255), QColor(160, 190, 235)};
    default: return {QColor(20, 140, 110), QColor(238, 252, 246), QColor(150, 215, 195)};
    }
}

void DrawEmblem(QPainter& painter, TMsgDlgType kind, const QColor& colour)
{
    const QRectF box(12, 24, 48, 48);
    painter.setPen(QPen(colour.darker(130), 2));
    painter.setBrush(colour);
    if (kind == mtWarning) {
        QPainterPath triangle;
        // The base sits 4 pixels above the box's bottom: with the box from y 24 to 72, the corners
        // are (36, 24), (60, 68) and (12, 68).
        triangle.moveTo(box.center().x(), box.top());
        triangle.lineTo(box.right(), box.bottom() - 4);
        triangle.lineTo(box.left(), box.bottom() - 4);
        triangle.closeSubpath();
        painter.drawPath(triangle);
    } else {
        painter.drawEllipse(box);
    }
    // Replaces the outline pen for the white mark; the round cap is what turns drawPoint into a
    // round 5-pixel dot.
    painter.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = box.center();
    switch (kind) {
    case mtWarning:
        painter.drawLine(QPointF(c.x(), box.top() + 16), QPointF(c.x(), box.top() + 30));
        painter.drawPoint(QPointF(c.x(), box.top() + 37));
        break;
    case mtError:
        painter.drawLine(c + QPointF(-10, -10), c + QPointF(10, 10));
        painter.drawLine(c + QPointF(10, -10), c + QPointF(-10, 10));
        break;
    case mtInformation:
        painter.drawPoint(QPointF(c.x(), box.top() + 12));
        painter.drawLine(QPointF(c.x(), box.top() + 21), QPointF(c.x(), box.top() + 37));
        break;
    default: {
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(36);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    }
}

} // namespace

void SetHelpContextHook(THelpContextHook hook)
{
    gHelpContextHook = hook;
}

std::unique_ptr<TBitmap> MessagePicture(TMsgDlgType kind)
{
    if (kind == mtCustom)
        return nullptr;
    auto picture = std::make_unique<TBitmap>(kPictureWidth, kPictureHeight, pf32bit);
    // Painting on the view fills the bitmap that is returned. The view is declared before the
    // painter because locals are destroyed in reverse order, and a QPainter must end before its
    // device goes.
    QImage view = picture->Image().PaintView();
    QPainter painter(&view);
    const TPictureColours colours = ColoursOf(kind);
    QLinearGradient back(0, 0, 0, kPictureHeight);
    back.setColorAt(0, colours.Top);
    back.setColorAt(1, colours.Bottom);
    painter.fillRect(QRect(0, 0, kPictureWidth, kPictureHeight), back);
    // A band behind the emblem sets the left margin off from the text.
    QColor band = colours.Emblem;
    band.setAlpha(40);
    // The band ends at x = 68 and the emblem's box spans 12 to 60, so the emblem stays inside it.
    painter.fillRect(QRect(0, 0, kMessageLeftMargin - 4, kPictureHeight), band);
    painter.setRenderHint(QPainter::Antialiasing, true);
    DrawEmblem(painter, kind, colours.Emblem);
    return picture;
}

TMessageForm::TMessageForm(QWidget* owner) : TBorderForm(owner, Qt::Dialog)
{
    setObjectName(QStringLiteral("MessageForm"));
}

void TMessageForm::HelpButtonClick(QObject*)
{
    if (gHelpContextHook != nullptr)
        gHelpContextHook(FHelpContext);
}

void TMessageForm::reject()
{
    // Escape acts only through the box's cancel button.
}

bool TMessageForm::Build(const AnsiString& message, TBitmap& picture, TMsgDlgButtons buttons)
{
    if (picture.Empty())
        return false;
    TFont font;
    font.SetName("Arial");
    font.SetHeight(15);
    font.SetStyle(fsBold);
    const int32_t width = picture.Width(), height = picture.Height();
    SetClientSize(width, height);
    QWidget* client = ClientArea();
    client->resize(width, height);

    // Made first because later siblings stack above it in Qt, so the text and buttons show over
    // the picture; the buttons are also handed this pointer below.
    Image = Named(new TImage(client), "Image");
    Image->setGeometry(0, 0, width, height);
    Image->SetCenter(true);
    Image->Picture().SetGraphic(&picture);

    // For a picture 200 pixels high this is 200 - 30 - 10 = 160, which leaves the label 150 pixels
    // of height from y 10.
    const int32_t buttonTop = height - kMessageButtonHeight - kMessageBottomMargin;
    Message = Named(new QLabel(client), "Message");
    Message->setGeometry(kMessageLeftMargin, kMessageLabelTop, width - kMessageLeftMargin, buttonTop - kMessageLabelTop);
    Message->setWordWrap(true);
    // Keeps wrapped lines off the box's right edge.
    Message->setMargin(kMessageTextPadding);
    Message->setAlignment(Qt::AlignCenter);
    Message->setTextFormat(Qt::PlainText);
    Message->setFont(MakeQFont(font));
    QPalette palette = Message->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    Message->setPalette(palette);
    Message->setText(AnsiToQString(message));

    // Must precede the lambda, which copies buttons when it is created.
    if (buttons == 0)
        buttons = MsgDlgButton(mbOK);
    auto has = [buttons](TMsgDlgBtn b) { return (buttons & MsgDlgButton(b)) != 0; };
    // The first match wins: Yes, No and Cancel together give Yes as the default and Cancel as the
    // cancel button, while OK alone serves as both. When the fallback is not in the set, no button
    // takes the role.
    const TMsgDlgBtn defaultButton = has(mbOK) ? mbOK : has(mbYes) ? mbYes : mbRetry;
    const TMsgDlgBtn cancelButton = has(mbCancel) ? mbCancel : has(mbNo) ? mbNo : mbOK;

    int32_t count = 0;
    for (const TMessageButtonInfo& info : kMessageButtons)
        count += has(info.Button) ? 1 : 0;
    // Centres the row in the space right of the margin. With Yes and No on a 400-pixel picture the
    // row is 72 * 2 + 10 = 154 wide, so left is 72 + (328 - 154) / 2 = 159. Four buttons (318)
    // still fit beside the margin.
    int32_t left = kMessageLeftMargin +
                   (width - kMessageLeftMargin - kMessageButtonWidth * count - kMessageButtonGap * (count - 1)) / 2;
    for (const TMessageButtonInfo& info : kMessageButtons) {
        if (!has(info.Button))
            continue;
        auto* button = Named(new TClearButton(client), info.Name);
        button->SetCaption(info.Caption);
        button->SetModalResult(info.Result);
        button->Font().Assign(font);
        button->SetImage(Image);
        button->SetDefault(info.Button == defaultButton);
        button->SetCancel(info.Button == cancelButton);
        if (info.Tint != kNoTint) {
            button->SetTint(uint8_t(info.Tint));
            button->SetTintEnabled(true);
        }
        if (info.Button == mbHelp)
            button->OnClick = [this](QObject* sender) { HelpButtonClick(sender); };
        button->setGeometry(left, buttonTop, kMessageButtonWidth, kMessageButtonHeight);
        button->Loaded();
        left += kMessageButtonWidth + kMessageButtonGap;
    }
    return true;
}

void TMessageForm::CenterOnMainFormScreen()
{
    QWidget* main = Application.MainForm();
    QScreen* screen = main != nullptr && main->screen() != nullptr ? main->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect g = screen->geometry();
    // The right and bottom edges are exclusive here: QRect::right() would be one less, 1919 for a
    // screen 1920 wide at 0.
    CenterInRect(this, TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
}

int32_t PrettyMessageDlg(const AnsiString& message, TMsgDlgType kind, TMsgDlgButtons buttons, int32_t helpContext)
{
    // Declared before the form, so the bitmap outlives the image control that is given it.
    std::unique_ptr<TBitmap> picture = MessagePicture(kind);
    if (!picture || picture->Empty())
        return 0;
    TMessageForm form(Application.MainForm());
    form.SetHelpContext(helpContext);
    if (!form.Build(message, *picture, buttons))
        return 0;
    form.CenterOnMainFormScreen();
    return int16_t(form.ShowModal());
}

} // namespace kym
