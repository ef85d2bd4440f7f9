// The services an editor frame gives its page edit windows. The frame (the program's editor
// frame) implements this; an edit window refuses any other owner.
#pragma once

#include <cstdint>

#include "platform/rtl/types.h"

namespace kym {

class TfrmEditWindow;
class TTextLine;
class TTextPage;
class TTextPhrase;

class IEditFrame {
public:
    virtual ~IEditFrame() = default;
    virtual void SetCurrentEditWindow(TfrmEditWindow* window) = 0;
    // Unknown action names are ignored.
    virtual void SetActionEnabled(const AnsiString& name, bool enabled) = 0;
    virtual void SetActionAvailable(const AnsiString& name, bool available) = 0;
    // The format of the caret phrase and current line, and the command to highlight.
    virtual void ShowFormat(const TTextLine* line, const TTextPhrase* phrase, int32_t command, bool refresh) = 0;
    virtual void ShowPageProtected() = 0;
    virtual void ShowPageUnprotected() = 0;
    virtual void CollapsePanels() {}
    virtual void ToggleCommandPanel() {}
    virtual void ToggleFontPanel() {}
    virtual void SaveQuickFonts() {}
    virtual TTextPhrase* QuickFont(int32_t /*index 1..4*/) { return nullptr; }
    // Hands a page the window starts to show to the frame.
    virtual void PrepareEditPage(TTextPage& /*page*/) {}
    // The frame's "rectangle select" setting: a rubber band selects instead of making a box.
    virtual bool RectangleSelect() const { return false; }
    virtual AnsiString GetPageFilter() const { return "Text Pages|*.mvq"; }
    virtual AnsiString GetPageExtension() const { return "mvq"; }
    virtual AnsiString TemplatePagePath() const { return AnsiString(); }
    // The registry key of the frame's list of recent pages; empty: none.
    virtual AnsiString GetHistoryKey() const { return AnsiString(); }
    // Activation notices of the window (1124 activated, 1125 deactivated), delivered queued.
    virtual void WindowActivation(TfrmEditWindow* /*window*/, int32_t /*message*/) {}
    // True when a weather plug-in is bound; each true answer is given back once.
    virtual bool RequestWeatherPlugin() { return false; }
    virtual void ReleaseWeatherPlugin() {}
    // The frame's panels out of the way of a full-size view, and back.
    virtual void HidePanelsForView() {}
    virtual void RestorePanelsAfterView() {}
};

} // namespace kym
