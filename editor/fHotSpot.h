// The hot-spot dialog: type, linked file or group of pages, cut-paper flag, hot key, the text
// inside and its appearance. Works on copies and stores into the line only on OK.
#pragma once

#include <QLineEdit>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kym {

class TfrmEditWindow;
class TGroupEntry;
class TTextLine;
class TTextPage;
class TTextPhrase;

// Hot key values: a virtual key code with scShift, scCtrl, scAlt.
enum : uint16_t { scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000 };
uint16_t HotKeyFromQt(int key, Qt::KeyboardModifiers modifiers);
AnsiString HotKeyText(uint16_t hotKey);

// The "HotKey" box: takes the next key pressed with its modifiers (Backspace clears).
class THotKeyEdit : public QLineEdit {
public:
    explicit THotKeyEdit(QWidget* parent = nullptr);
    uint16_t HotKey() const { return FHotKey; }
    void SetHotKey(uint16_t key);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    uint16_t FHotKey = 0;
};

class TfrmHotSpot : public TModalForm {
public:
    explicit TfrmHotSpot(QWidget* parent = nullptr);
    ~TfrmHotSpot() override;

    // The page the edited line belongs to (set by the caller) and the window items are picked
    // in for "Copy Appearance From..." (optional).
    TTextPage* Page = nullptr;
    TfrmEditWindow* Window = nullptr;

    bool Execute(TTextLine& line);

    QButtonGroup* grpHotSpotType;
    QGroupBox* grpLinkedFile;
    QGroupBox* grpGroup;
    QCheckBox* chkCutPaper;
    THotKeyEdit* HotKey;
    QLineEdit* Edit1;
    QPushButton* btnSingleBrowse;
    QListWidget* grpList;
    QPushButton *btnGrpAdd, *btnGrpDelete, *btnGrpExpiry;
    QPlainTextEdit* memoText;
    QPushButton* btnCopyFont;
    QPushButton* btnAppearance;
    QWidget* pbSample;

    void UpdateEnabling();
    void btnSingleBrowseClick();
    void btnGrpAddClick();
    void btnGrpDeleteClick();
    void btnGrpExpiryClick();
    void btnAppearanceClick();
    void btnCopyFontClick();
    void PaintSample(QWidget* target);
    // The sound-file chooser (tests replace it).
    std::function<bool(QWidget* owner, const AnsiString& filter, AnsiString& fileName)> OpenFile;

    std::vector<std::unique_ptr<TGroupEntry>>& Entries() { return FEntries; }
    TTextLine* SampleLine() const { return FSampleLine.get(); }
    TTextPhrase* SamplePhrase() const { return FSamplePhrase.get(); }

private:
    std::vector<std::unique_ptr<TGroupEntry>> FEntries;
    std::unique_ptr<TTextLine> FSampleLine;
    std::unique_ptr<TTextPhrase> FSamplePhrase;
    AnsiString FCustomColours;
};

} // namespace kym
