// The frame of the page editor: a borderless modal window hosting any number of page edit
// windows in its MDI area, with the editor's command bar, a window list, the quick fonts and
// the template page. Almost every command goes to the active edit window; the windows reach
// the frame through the services of IEditFrame.
#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "editor/uEditFrame.h"
#include "model/uBasicTextPage.h"
#include "platform/rtl/types.h"

class QAction;
class QComboBox;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace kym {

class TImageList;
class TClock;
class TCommandBar;
class TCommandItem;
class TDragPanel;
class TfrmEditWindow;
class TExtOpenPictureDialog;

// The Tag bits of the editor's actions.
enum : int32_t {
    atBeginnerHidden = 0x100,  // hidden by the beginner view
    atAvailable = 0x200,
    atHiddenForGood = 0x400,
    atNoWindow = 0xFF,         // low byte of an item that works without an edit window
};
// Messages the edit windows post to the frame.
inline constexpr int32_t kEditWindowActivated = 1124;
inline constexpr int32_t kEditWindowDeactivated = 1125;

// The template page path: one value for the whole program.
AnsiString& TemplatePage();

class TfrmTextEditor : public QDialog, public IEditFrame {
public:
    // deferCreate: the derived frame finishes its own controls first and then runs FrameCreate.
    explicit TfrmTextEditor(QWidget* owner, bool deferCreate = false);
    ~TfrmTextEditor() override;

    // --- Hooks
    virtual TfrmEditWindow* CreateEditWindow();
    virtual void AttachEditWindow(TfrmEditWindow* window);
    virtual void ActivateEditWindow(TfrmEditWindow* window);
    virtual int32_t AddWeatherStyleCommands();
    void PrepareEditPage(TTextPage& page) override;
    AnsiString GetPageFilter() const override;
    AnsiString GetPageExtension() const override;
    AnsiString GetHistoryKey() const override;
    virtual void UpdateCommands();
    virtual void HidePanels(int32_t& flags);
    virtual void RestorePanels(int32_t flags);
    void ToggleFontPanel() override;
    void ShowFormat(const TTextLine* line, const TTextPhrase* phrase, int32_t command, bool refresh) override;
    virtual bool IsFontPanelVisible() const;
    virtual void SetFontPanelVisible(bool visible);
    virtual void CollapseFontPanel();
    virtual void ShowFontPanel();
    virtual void SetPageMode();
    virtual void SetCrawlMode();
    void BeginLineChange(TTextLine* line);
    void EndLineChange(TTextLine* line);

    // --- Services
    // Opens a window on the page; true when the window has the page (or, with
    // createIfMissing, a new page of that name).
    bool EditPage(const AnsiString& path, bool createIfMissing, bool readOnly);
    bool HasActiveEditWindow() const;
    TfrmEditWindow* ActiveEditWindow() const;
    // The window the frame's commands and panels follow (the last made current).
    TfrmEditWindow* CurrentEditWindow() const;
    std::vector<TfrmEditWindow*> EditWindows() const;
    void SetActionAvailable(const AnsiString& name, bool available) override { SetActionAvailable(name, available, false); }
    void SetActionAvailable(const AnsiString& name, bool available, bool permanent);
    void SetActionEnabled(const AnsiString& name, bool enabled) override;
    void SetCurrentEditWindow(TfrmEditWindow* window) override;
    void ToggleCommandPanel() override;
    void ShowPageProtected() override;
    void ShowPageUnprotected() override;
    void HidePanelsForView() override;
    void RestorePanelsAfterView() override;
    void CollapsePanels() override;
    bool RequestWeatherPlugin() override;
    void ReleaseWeatherPlugin() override;
    void SaveQuickFonts() override;
    TTextPhrase* QuickFont(int32_t index) override;
    bool RectangleSelect() const override { return FRectangleSelect; }
    AnsiString TemplatePagePath() const override;
    void WindowActivation(TfrmEditWindow* window, int32_t message) override;
    void InsertWeatherStyle(int32_t index);
    // Auto-hide: the panels float over the windows and shrink to their titles until the mouse
    // comes over them; their titles drag them.
    void SetAutoHide(bool on);
    bool AutoHide() const { return FAutoHide; }
    // Shift held while a hidden panel is shown again makes it float, its title dragging it.
    void ToggleCommandPanel(bool floating);
    void ToggleFontPanel(bool floating);
    bool CommandPanelFloating() const { return FCmdFloating; }
    bool FontPanelFloating() const { return FFontFloating; }
    // The weather plug-in references the frame holds now.
    int32_t WeatherRequests() const { return FWeatherRequests; }

    // The action of that name (of any of the frame's lists), or none.
    QAction* Action(const AnsiString& name) const;
    TCommandItem* CommandItem(const AnsiString& name) const;
    // Runs ConfirmClose on every modified window; false when one answered Cancel.
    bool CloseEditWindows();
    void RefreshWindowList();
    AnsiString RegistryBase() const { return FRegistryBase; }
    bool CrawlFrame() const { return FCrawlMode; }

    // The frame's own commands.
    void MainMenuBtnClick();
    void btnNewClick();
    void LoadPageBtnClick();
    void ErasePageBtnClick();
    void btnDefaultPageClick();
    void btnLoadMouseDown(QPoint screen);

    // Dialog seams, holding the real dialogs from creation on: file choices (OpenDialog1;
    // EraseDialog1 with several names, both run as the command prepared them, the page class
    // registered meanwhile) and questions.
    std::function<bool(const AnsiString& title, AnsiString& name, bool& readOnly)> ChooseOpenName;
    std::function<bool(const AnsiString& title, std::vector<AnsiString>& names)> ChooseEraseNames;
    std::function<int32_t(const AnsiString& question, int32_t buttons)> AskQuestion;

    // The page dialogs: open (Load and Template commands) and erase (several files). Page files
    // preview as pictures, labelled with the page's title when it has one.
    TExtOpenPictureDialog* OpenDialog1 = NewPageDialog(this, "Open Text Page", false);
    TExtOpenPictureDialog* EraseDialog1 = NewPageDialog(this, "Erase Text Page", true);

protected:
    static TExtOpenPictureDialog* NewPageDialog(QWidget* owner, const char* title, bool erase);
    // Runs a file choice with the page picture class registered.
    bool RunPageDialog(const std::function<bool()>& choose);
    void InstallDialogSeams();

public:

    QMdiArea* MDIClient = nullptr;
    QWidget* CmdPanel = nullptr;
    TDragPanel* CmdTitlePanel = nullptr;
    TCommandBar* CommandBar1 = nullptr;
    QComboBox* cbWindows = nullptr;
    TClock* Clock1 = nullptr;   // the time of day, in the title area
    QWidget* pnlMDI = nullptr;
    QWidget* FontPanel = nullptr;
    TDragPanel* FontCaption = nullptr;
    QLabel* FontImage = nullptr;
    QTimer* Timer1 = nullptr;
    // The command pictures of both action lists, the command bar and the menus.
    TImageList* ImageList1 = nullptr;

protected:
    // Adds an action and, unless it stays off the bar, its command item; tag: the action's Tag.
    QAction* AddCommand(const char* name, const char* caption, const char* hint, const char* shortcut, bool advanced,
                        int32_t tag, std::function<void()> run, bool onBar = true);
    // Runs a command of the active edit window; nothing without one.
    void WithWindow(const std::function<void(TfrmEditWindow&)>& run);
    int32_t Ask(const AnsiString& question, int32_t buttons);
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void BindItem(TCommandItem* item, QAction* action);
    void FrameCreate();
    // Takes a panel out of the frame's layout (floating over the windows) or puts it back at
    // its edge; a floating panel's title drags it.
    void FloatCommandPanel(bool floating);
    void FloatFontPanel(bool floating);
    // Full height, or shrunk to the title in auto-hide mode.
    void ShowCommandPanelFull(bool full);
    void ShowFontPanelFull(bool full);
    void mouseMoveEvent(QMouseEvent* event) override;

    AnsiString FRegistryBase;
    AnsiString FPluginFolder;
    bool FCrawlMode = false;
    bool FCaretFormatMode = false;
    bool FAutoHide = false;
    bool FCmdFloating = false;
    bool FFontFloating = false;
    int32_t FFontPanelHeight = 0;
    bool FRectangleSelect = false;
    bool FCrawlFlag = false;
    int32_t FCommandSet = 0;
    AnsiString FTitleText = "Editor Commands";
    int32_t FHideFlags = 0;
    QPointer<TfrmEditWindow> FCurrentWindow;
    std::unique_ptr<TTextPhrase> FQuickFonts[4];
    int32_t FWeatherRequests = 0;
    std::vector<QAction*> FActions;
    // The commands by name (the first of a name), for the lookups every window change makes.
    std::map<AnsiString, QAction*> FActionsByName;
    std::map<AnsiString, TCommandItem*> FItems;
    QVBoxLayout* FLayout = nullptr;
    QMenu* FHistoryMenu = nullptr;
    bool FClosing = false;
};

} // namespace kym
