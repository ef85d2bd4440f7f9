// The editor frame the program shows: text pages (mode 0) or horizontal crawls (mode 1), with
// a main menu, the switches between the scheduler and the two editors, database, forecast and
// condition commands, a beginner/advanced view, the docked font settings form and the
// reopening of the last page. Its modal result tells the main window where to go next.
#pragma once

#include "editor/uTextEditor.h"

class QMenuBar;

namespace kym {

// Modal results of the switches.
inline constexpr int32_t kSwitchToCrawlEditor = 4;
inline constexpr int32_t kSwitchToTextEditor = 6;
inline constexpr int32_t kSwitchToScheduler = 8;

class TKymTextEditor : public TfrmTextEditor {
public:
    TKymTextEditor(QWidget* owner, bool reopen, int32_t mode);
    ~TKymTextEditor() override;

    int32_t Mode() const { return FMode; }
    AnsiString LastFileValue() const { return FLastFileValue; }

    TfrmEditWindow* CreateEditWindow() override;
    void AttachEditWindow(TfrmEditWindow* window) override;
    int32_t AddWeatherStyleCommands() override;
    AnsiString GetPageFilter() const override;
    AnsiString GetPageExtension() const override;
    AnsiString GetHistoryKey() const override;
    void UpdateCommands() override;
    void HidePanels(int32_t& flags) override;
    void RestorePanels(int32_t flags) override;
    void ToggleFontPanel() override;
    void ShowFormat(const TTextLine* line, const TTextPhrase* phrase, int32_t command, bool refresh) override;
    bool IsFontPanelVisible() const override;
    void SetFontPanelVisible(bool visible) override;
    void CollapseFontPanel() override {}
    void ShowFontPanel() override;
    void SetCurrentEditWindow(TfrmEditWindow* window) override;
    // With the font panel docked, the quick fonts are the panel's list (one copy, one store).
    TTextPhrase* QuickFont(int32_t index) override;
    void SaveQuickFonts() override;
    // Binds the docked font panel to the current window and shows its format.
    void AttachFontSettings(TfrmEditWindow* window);
    void SetPageMode() override;
    void SetCrawlMode() override;

    // The beginner/advanced view: the "Advanced (all buttons)" entry decides.
    void changeMenuView(QAction* sender);
    bool AdvancedView() const;
    // Lists the open windows at the end of the Window menu (run as the menu opens).
    void RefreshWindowMenu();
    void actForecastExecute();
    void actConditionExecute();

    QMenuBar* MainMenu1 = nullptr;
    QAction* BeginnerView = nullptr;
    QAction* AdvancedViewItem = nullptr;
    QMenu* WeatherMenu = nullptr;
    QMenu* WindowMenu = nullptr;
    QWidget* FontSettings = nullptr;

private:
    void BuildKymCommands();
    void BuildMainMenu();
    QMenu* AddMenu(const char* title, std::initializer_list<const char*> actions);

    int32_t FMode = 0;
    AnsiString FLastFileValue;
};

// Fills the main menu's editor entry: "Create Pages" and "Create Crawls" open the frame.
void InstallTextEditor();

} // namespace kym
