// The program's picture message box: a borderless box whose face is a picture chosen by the
// kind of message, the text centred on the picture's right part and a row of see-through
// bevelled buttons that show the picture behind them. The window of a live connection to a
// remote unit reports its failures with it.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/ui/uAddCtrls.h"
#include "foundation/ui/uDisplayAreaDialogs.h" // TMsgDlgType, TMsgDlgBtn
#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"

class QLabel;

namespace kym {

class TClearButton;
class TImage;

// Shows the help topic of a help context; unset, help buttons do nothing.
// Empty by design: the program ships no help file.
using THelpContextHook = void (*)(int32_t helpContext);
void SetHelpContextHook(THelpContextHook hook);

// Layout of the box, in pixels of its client area.
constexpr int32_t kMessageLeftMargin = 72;
constexpr int32_t kMessageButtonWidth = 72;
constexpr int32_t kMessageButtonHeight = 30;
constexpr int32_t kMessageButtonGap = 10;
constexpr int32_t kMessageBottomMargin = 10;
constexpr int32_t kMessageLabelTop = 10;

// The box's picture of a kind (400 x 200, drawn by the program); none for mtCustom.
std::unique_ptr<TBitmap> MessagePicture(TMsgDlgType kind);

// The box itself: built by PrettyMessageDlg, shown modally, freed after.
class TMessageForm : public TBorderForm {
public:
    explicit TMessageForm(QWidget* owner = nullptr);
    int32_t HelpContext() const { return FHelpContext; }
    void SetHelpContext(int32_t context) { FHelpContext = context; }
    void HelpButtonClick(QObject* sender);

    TImage* Image = nullptr;
    QLabel* Message = nullptr;

    // Builds the face, text and buttons for a picture; false when the picture is empty.
    bool Build(const AnsiString& message, TBitmap& picture, TMsgDlgButtons buttons);
    // Centres the box on the screen of the main form (the primary screen without one).
    void CenterOnMainFormScreen();

    void reject() override;

private:
    int32_t FHelpContext = 0;
};

// Shows the box and gives the modal result of the button pressed; 0 when no box was shown
// (mtCustom has no picture). An empty button set shows OK alone.
int32_t PrettyMessageDlg(const AnsiString& message, TMsgDlgType kind, TMsgDlgButtons buttons, int32_t helpContext);

} // namespace kym
