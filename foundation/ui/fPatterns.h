// The "Select Pattern" dialog: the 25 fill patterns of text backgrounds as swatches, one of
// which the operator picks (the page editor's font properties and edit window use it).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QWidget>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QPushButton;

namespace kym {

// Where the swatches go on a panel of the given width: from (8, 8) in steps of 32, a new row
// when the next swatch would not leave 32 pixels to the panel's right edge.
std::vector<TPoint> PatternSwatchPositions(int32_t panelWidth, int32_t count);

// A 24 x 24 shape control showing a brush inside a one-pixel outline of the pen colour.
class TPatternSwatch : public QWidget {
public:
    explicit TPatternSwatch(QWidget* parent);
    TBrush& Brush() { return FBrush; }
    TColor PenColor() const { return FPenColor; }
    void SetPenColor(TColor c) { FPenColor = c; }
    std::function<void(QObject* sender)> OnMouseDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TBrush FBrush;
    TColor FPenColor = clWhite;
};

class TfrmPatterns : public TModalForm {
public:
    explicit TfrmPatterns(QWidget* owner = nullptr);

    QWidget* pnlPatterns;
    QWidget* pnlButtons;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    // Shows the dialog with `pattern` selected; on OK gives the picked number in `pattern`
    // and returns true, otherwise leaves it unchanged and returns false.
    bool Execute(int32_t& pattern);

    void FormCreate();
    void Shape1MouseDown(QObject* sender);

    // The swatches in pattern order, and the selection (a number no swatch has is allowed).
    const std::vector<TPatternSwatch*>& Swatches() const { return FSwatches; }
    int32_t Selected() const { return FPattern; }

private:
    void Select(int32_t pattern);

    std::vector<TPatternSwatch*> FSwatches;
    int32_t FPattern = 0;
    TPatternSwatch* FSelectedShape = nullptr;
};

} // namespace kym
