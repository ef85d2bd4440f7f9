/*
 * Lays out one swatch per fill pattern on a panel and lets the operator press one, with a red
 * outline marking the choice. The constructor builds the swatches through FormCreate and tags each
 * with its pattern number; Select and Shape1MouseDown then work from those tags. Execute selects
 * the caller's number, runs the dialog and hands back the current choice on OK only.
 */
#include "foundation/ui/fPatterns.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "foundation/uPatterns.h"
#include "foundation/ui/uPatternBrush.h"
#include "platform/ui/controls.h"

namespace kym {

namespace {

constexpr int kClientWidth = 411;
constexpr int kClientHeight = 162;
constexpr int kButtonPanelHeight = 41;
constexpr int kSwatchSize = 24;
constexpr int kSwatchStep = 32;
constexpr int kSwatchOrigin = 8;

} // namespace

std::vector<TPoint> PatternSwatchPositions(int32_t panelWidth, int32_t count)
{
    std::vector<TPoint> positions;
    TPoint at{kSwatchOrigin, kSwatchOrigin};
    for (int32_t i = 0; i < count; ++i) {
        positions.push_back(at);
        // The test asks for room for the next swatch's whole 32-pixel step. On the 411-pixel panel
        // 328 + 64 = 392 fits, so the next swatch goes to 360; from there 360 + 64 = 424 does not,
        // so a row holds 12 and the next starts at x = 8, 32 pixels lower. Since the position is
        // stored before the test, even a very narrow panel gets one swatch a row.
        if (panelWidth >= at.X + kSwatchStep + kSwatchStep) {
            at.X += kSwatchStep;
        } else {
            at.X = kSwatchOrigin;
            at.Y += kSwatchStep;
        }
    }
    return positions;
}

TPatternSwatch::TPatternSwatch(QWidget* parent) : QWidget(parent) { setFixedSize(kSwatchSize, kSwatchSize); }

void TPatternSwatch::paintEvent(QPaintEvent*)
{
    TBitmap image(width(), height(), pf24bit);
    TCanvas& canvas = image.Canvas();
    canvas.Brush().Assign(FBrush);
    // A pattern's set bits show white and its clear bits black.
    canvas.SetBkColor(clWhite);
    canvas.SetTextColor(clBlack);
    canvas.Pen().SetColor(FPenColor);
    canvas.Rectangle(0, 0, width(), height());
    QPainter(this).drawImage(0, 0, BitmapToQImage(image));
}

void TPatternSwatch::mousePressEvent(QMouseEvent* event)
{
    if (OnMouseDown)
        OnMouseDown(this);
    // Accepting the event keeps Qt from passing the press on to the panel behind.
    event->accept();
}

TfrmPatterns::TfrmPatterns(QWidget* owner)
    : TModalForm(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                            Qt::MSWindowsFixedSizeDialogHint),
      pnlPatterns(Named(new QWidget(this), "pnlPatterns")), pnlButtons(Named(new QWidget(this), "pnlButtons")),
      btnOk(Named(new QPushButton(QStringLiteral("OK"), pnlButtons), "btnOk")),
      btnCancel(Named(new QPushButton(QStringLiteral("Cancel"), pnlButtons), "btnCancel"))
{
    setObjectName(QStringLiteral("frmPatterns"));
    setWindowTitle(QStringLiteral("Select Pattern"));
    setFont(FormFont());
    setFixedSize(kClientWidth, kClientHeight);
    pnlPatterns->setGeometry(0, 0, kClientWidth, kClientHeight - kButtonPanelHeight);
    pnlButtons->setGeometry(0, kClientHeight - kButtonPanelHeight, kClientWidth, kButtonPanelHeight);
    btnOk->setGeometry(kClientWidth / 2 - 80, 8, 75, 25);
    btnCancel->setGeometry(kClientWidth / 2 + 5, 8, 75, 25);
    btnOk->setDefault(true);
    SetButtonModalResult(btnOk, mrOk);
    SetButtonModalResult(btnCancel, mrCancel);
    // Must follow the geometry calls, because FormCreate lays the swatches out from the panel's
    // width.
    FormCreate();
    CenterOnScreen(this);
}

void TfrmPatterns::FormCreate()
{
    const std::vector<TPoint> positions = PatternSwatchPositions(pnlPatterns->width(), kPatternCount);
    for (int32_t n = 0; n < kPatternCount; ++n) {
        auto* swatch = new TPatternSwatch(pnlPatterns);
        swatch->move(positions[size_t(n)].X, positions[size_t(n)].Y);
        SetComponentTag(swatch, n);
        // Pattern 0 is all set bits, which would show white: its swatch shows solid black.
        if (n == 0)
            swatch->Brush().SetColor(clBlack);
        else
            CreatePatternBrushByIndex(swatch->Brush(), n);
        swatch->OnMouseDown = [this](QObject* sender) { Shape1MouseDown(sender); };
        FSwatches.push_back(swatch);
    }
}

void TfrmPatterns::Select(int32_t pattern)
{
    FPattern = pattern;
    // Stays null when no swatch carries the number: every outline is then white, yet FPattern
    // keeps the number and OK returns it as it came.
    FSelectedShape = nullptr;
    for (TPatternSwatch* swatch : FSwatches) {
        bool selected = ComponentTag(swatch) == pattern;
        swatch->SetPenColor(selected ? clRed : clWhite);
        // SetPenColor only stores the colour, so each change needs an update to become visible.
        swatch->update();
        if (selected)
            FSelectedShape = swatch;
    }
}

bool TfrmPatterns::Execute(int32_t& pattern)
{
    Select(pattern);
    if (ShowModal() != mrOk)
        return false;
    pattern = FPattern;
    return true;
}

void TfrmPatterns::Shape1MouseDown(QObject* sender)
{
    auto* pressed = dynamic_cast<TPatternSwatch*>(sender);
    // FSelectedShape and FPattern change together below, so a press on the selected swatch has
    // nothing to do.
    if (pressed == nullptr || pressed == FSelectedShape)
        return;
    if (FSelectedShape != nullptr) {
        FSelectedShape->SetPenColor(clWhite);
        FSelectedShape->update();
    }
    pressed->SetPenColor(clRed);
    pressed->update();
    FSelectedShape = pressed;
    FPattern = ComponentTag(pressed);
}

} // namespace kym
