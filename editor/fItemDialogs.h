// Small modal dialogs the page edit window opens: the bullet picker (fBullets), the item
// effect chooser (fEditEffect), grid sizes (fEditGrid), layers (fEditLayers) and the printer
// choice (fPrinterSelection). Each is created by its caller, run once and freed.
#pragma once

#include <QStyledItemDelegate>

#include <functional>

#include <cstdint>
#include <vector>

#include "platform/rtl/object.h"
#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kym {

class TfrmEditWindow;
class TTextLine;
class TTextPage;

// --- Bullets

struct TBulletEntry {
    uint16_t Code = 0;     // character + 0x100 Wingdings, + 0x200 Symbol, + 0x300 a chosen font
    AnsiString FontName;
    uint8_t Char = 0;
};
// The default list: Wingdings 33..255, then the Symbol bullets.
std::vector<TBulletEntry> DefaultBulletList();
// The list of one font: its characters 33..255, then 1..32.
std::vector<TBulletEntry> FontBulletList(const AnsiString& fontName);
// Forgets the picker's memory (tests).
void ResetBulletMemory();

class TfrmBullets : public TModalForm {
public:
    explicit TfrmBullets(QWidget* parent = nullptr);

    // The chosen code (0 when cancelled or nothing chosen), its font name and its text.
    uint16_t PickBullet(AnsiString& fontName, AnsiString& text);

    QListWidget* lstBullets;
    QComboBox* cbSelectedFont;
    QDialogButtonBox* frameOKCancel1;
    const std::vector<TBulletEntry>& Entries() const { return FEntries; }
    void cbSelectedFontChange();

private:
    std::vector<TBulletEntry> FEntries;
};

// Draws a bullet entry centred in its own font (32 pixels high).
class TBulletDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The Qt font that draws a face (symbol faces: the stand-in) and the text of a code in it.
QFont BulletFont(const AnsiString& fontName, int pixelHeight);
QString BulletText(const AnsiString& fontName, const AnsiString& text);

// --- Item effect

class TfrmEditEffect : public TModalForm {
public:
    explicit TfrmEditEffect(QWidget* parent = nullptr);
    // The modal result (mrOk, mrCancel); silent runs without showing the list.
    int32_t EditItemEffect(TfrmEditWindow& window, TTextLine* item, bool silent);
    // The same on an item whose change the caller has begun (the window's Effects command).
    int32_t EditEffectOf(TTextPage& page, TTextLine& item);
    // The effect's own dialog (tests replace it); default: the effect's Configure.
    std::function<bool(QWidget* owner, TObject* effect, int32_t& p1, int32_t& p2, int32_t& p3, int32_t& p4,
                       AnsiString& settings)>
        Configure;
    QComboBox* cbEffect;
    // Filled for the item (also used before showing).
    void FillList(const TTextLine& item);

private:
    int32_t Run(TTextPage* page, TTextLine* item, bool silent, TfrmEditWindow* window);
};

// --- Grid and layers

class TfrmEditGrid : public TModalForm {
public:
    explicit TfrmEditGrid(QWidget* parent = nullptr);
    int32_t EditGrid(TTextPage& page);
    QSpinBox* spnGridX;
    QSpinBox* spnGridY;
};

class TfrmEditLayers : public TModalForm {
public:
    explicit TfrmEditLayers(QWidget* parent = nullptr);
    int32_t EditLayers(TTextPage& page);
    QSpinBox* spnEditLayer;
    QSpinBox* spnBackLayer;
    QCheckBox* chkHideLayers;
};

// --- Printer

class TfrmPrinterSelection : public TModalForm {
public:
    explicit TfrmPrinterSelection(QWidget* parent = nullptr);
    bool Execute();
    bool WantsColor() const;
    void ApplyChoice();
    QComboBox* cbPrinter;
    QRadioButton* rbPortrait;
    QRadioButton* rbLandscape;
    QRadioButton* rbGrayscale;
    QRadioButton* rbColor;
    QPushButton* btnSetup;

private:
    // The printer current when the dialog opened (its name, listed or not).
    QString FCurrentPrinter;
};

} // namespace kym
