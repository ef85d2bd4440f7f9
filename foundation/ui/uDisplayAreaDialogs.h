// The standard message dialogs placed on the display area, and centring on it.
#pragma once

#include <cstdint>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h" // the modal results

class QObject;

namespace kym {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
// A set of buttons: bit (1 << TMsgDlgBtn) for each.
using TMsgDlgButtons = uint32_t;
constexpr TMsgDlgButtons MsgDlgButton(TMsgDlgBtn button) { return TMsgDlgButtons(1) << button; }

// A widget is moved to the middle of a rectangle of the display area's size at the desktop
// origin; other objects are left alone.
void CenterOnDisplay(QObject* component);

// Shows the standard message dialog modally at (x, y), or centred on a rectangle of the
// display area's size at the desktop origin where x or y is negative; returns the modal
// result. The help context and file are kept on the dialog as the properties "HelpContext"
// and "HelpFile".
int32_t DisplayMessageDlg(const AnsiString& msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int32_t helpCtx,
                          int32_t x, int32_t y, const AnsiString& helpFileName);
int32_t DisplayMessageDlgAt(const AnsiString& msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int32_t helpCtx,
                            int32_t x, int32_t y);
int32_t DisplayMessageDlgCentred(const AnsiString& msg, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                                 int32_t helpCtx);
void DisplayShowMessageAt(const AnsiString& msg, int32_t x, int32_t y);
void DisplayShowMessage(const AnsiString& msg);

} // namespace kym
