// The edit window's spelling check (its SpellCheckPage command runs it), the format panel's
// binding to a window, and the start-up that hands the dialogs to
// the units below the editor (configuration's rectangle picker, the scheduler's history).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/types.h"

class QPoint;
class QWidget;

namespace kym {

class TfrmEditWindow;
class TTextLine;

// The real dialogs of the hooks below.
int32_t CorrectWordDialog(QWidget* owner, AnsiString& word);
void InformationBox(const AnsiString& message);

struct TEditorCommandHooks {
    // The correction dialog for an unknown word: mrYes (word replaced), mrIgnore, mrRetry
    // (add), mrCancel.
    std::function<int32_t(QWidget* owner, AnsiString& word)> CorrectWord = &CorrectWordDialog;
    // An information message box.
    std::function<void(const AnsiString& message)> Inform = &InformationBox;
};
TEditorCommandHooks& EditorCommandHooks();

// The plain text the check scans: the phrases' texts, a special phrase as blanks.
AnsiString PlainTextOf(const TTextLine& line);
// Words of a text: runs of A-Z, a-z and "-" ([start, end) from 0).
struct TWordSpan {
    size_t Start;
    size_t End;
};
std::vector<TWordSpan> SpellWords(const AnsiString& text);

// The check the window's SpellCheckPage command runs. Writable pages only. Returns the number of words checked, or -1 when stopped, -2 when the
// dictionary is missing.
int32_t SpellCheckPage(TfrmEditWindow& window);
// The format panel and an edit window: the context the panel shows, and the panel's hooks
// set to the window's change protocol, colour chooser and commands (the frame calls
// AttachFontPanel when a window becomes current and ShowFontPanel from its ShowFormat).
struct TFormatContext;
class TfrmNewFontSettings;
TFormatContext FormatContextOf(TfrmEditWindow& window);
void AttachFontPanel(TfrmNewFontSettings& panel, TfrmEditWindow& window);
void ShowFontPanel(TfrmNewFontSettings& panel, TfrmEditWindow& window);

// Fills the hooks of configuration and scheduler with the editor's dialogs.
void InstallEditorCommands();

} // namespace kym
