// The edit window's commands that run the editor's dialogs: spelling check, text animation,
// layers, grid, item effect, hot spots and bullets; and the start-up that hands the dialogs to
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

struct TEditorCommandHooks {
    // The correction dialog for an unknown word: mrYes (word replaced), mrIgnore, mrRetry
    // (add), mrCancel. Default: TfrmCorrect.
    std::function<int32_t(QWidget* owner, AnsiString& word)> CorrectWord;
    // An information message (default: a message box).
    std::function<void(const AnsiString& message)> Inform;
    // The bullet picker (default: TfrmBullets); 0 when cancelled.
    std::function<uint16_t(QWidget* owner, AnsiString& fontName, AnsiString& text)> PickBullet;
    // Runs a dialog whose Execute the caller prepared (tests answer it).
    std::function<bool(QWidget* dialog)> RunModal;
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

// Writable pages only. Returns the number of words checked, or -1 when stopped, -2 when the
// dictionary is missing.
int32_t SpellCheckPage(TfrmEditWindow& window);
void EditTextAnimation(TfrmEditWindow& window);
void EditPageLayers(TfrmEditWindow& window);
void EditPageGrid(TfrmEditWindow& window);
void EditItemEffect(TfrmEditWindow& window, TTextLine* item);
// A new hot spot (150 x 150, centred) with the dialog; removed again on Cancel.
void InsertHotSpot(TfrmEditWindow& window);
bool EditHotSpot(TfrmEditWindow& window, TTextLine* item);
void InsertBullet(TfrmEditWindow& window);
void InsertBulletText(TfrmEditWindow& window, const AnsiString& fontName, const AnsiString& text);
// The bullet history menu at a screen point; choosing an entry inserts it.
void ShowRecentBullets(TfrmEditWindow& window, const QPoint& screen);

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
