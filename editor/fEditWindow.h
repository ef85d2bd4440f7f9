// One document window of the page editor: shows a page (or a one-line crawl) as the display
// shows it and edits it with the mouse, the keyboard and the frame's commands. The window
// owns the page; the page model measures and draws, the window adds the selection, the caret,
// layers as the editor sees them, undo and the commands.
#pragma once

#include <QPointer>
#include <functional>
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "editor/fMDIChild.h"
#include "editor/uEditCaret.h"
#include "editor/uEditFrame.h"
#include "model/uBasicTextPage.h"

class QEventLoop;
class QMenu;
class QAction;
class QPainter;

namespace kym {

class TExtSavePictureDialog;
class TKeyScrollBox;
class TfrmEditWindow;

// The drawing surface inside the scroll box.
class TEditSurface : public QWidget {
public:
    explicit TEditSurface(TfrmEditWindow& window);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }   // Tab stays with the window
    bool event(QEvent* event) override;

private:
    TfrmEditWindow& FWindow;
};

// The private clipboard block: a 32-bit little-endian count, then the page stream.
constexpr const char* kEditorMimeType = "application/x-kym-texteditor";
// Copy's picture is left out above this size.
constexpr int32_t kMaxClipboardPicture = 8192;

// Mouse buttons and modifiers as the handlers take them.
enum TEditButton { ebLeft = 0, ebRight = 1, ebMiddle = 2 };
enum : int32_t { ssShift = 0x1, ssCtrl = 0x2, ssAlt = 0x4, ssLeftHeld = 0x8 };

// A text cut into printed lines: each line as long as fits (at least one character), broken
// before its last blank past the first character; the blanks after a break are dropped.
std::vector<AnsiString> WrapTextForPrinting(AnsiString text, const std::function<bool(const AnsiString&)>& fits);
// Where the printed bands of a crawl line start: one band per bandWidth pixels (at least one
// pixel wide), at least one band.
std::vector<int32_t> CrawlBandStarts(int32_t lineWidth, int32_t bandWidth);
// A time format without seconds: the first ":s" goes, then every other "s".
AnsiString StripSeconds(AnsiString format);

class TfrmEditWindow : public TMDIChildForm {
public:
    // frame: the owner; it must implement IEditFrame (Editor() raises otherwise).
    TfrmEditWindow(QWidget* frame, int32_t context = 0, bool crawl = false);
    ~TfrmEditWindow() override;

    // --- Virtual operations
    virtual void AttachPage(TTextPage& page);
    virtual TPoint GetOrigin() const { return TPoint{0, 0}; }
    virtual void AfterSave() {}
    virtual AnsiString GetPageExtension() const;
    virtual bool HasProperties(TTextLine* line) const;
    virtual void UpdateActions();
    IEditFrame& Editor() const;
    virtual AnsiString GetPictureFilter() const;
    virtual AnsiString GetPageFilter() const;
    virtual AnsiString GetSoundFilter() const;
    virtual AnsiString GetMovieFilter() const;
    // Whether a video window or a weather field may be inserted (the program's window asks).
    virtual bool ConfirmVideoWindow() { return true; }
    virtual bool ConfirmWeather() { return true; }
    virtual void EditItemProperties(TTextLine* line);
    // Around the page preview.
    virtual void BeforePreview() {}
    virtual void AfterPreview() {}
    // One animation step of the page (the frame's timer).
    virtual void AnimationTick();
    virtual void AttachSound();
    // The item menu for an item under the mouse (at a screen point); none: the paste menu.
    virtual void ShowItemMenu(TTextLine* item, QPoint screen);
    // A box made from a dragged rectangle.
    virtual TTextLine* NewBoxItem(const TRect& rect);
    virtual void FunctionKey12() { InsertPicture(); }
    // allowMissing: a missing or unreadable file gives an empty page under that name.
    virtual bool LoadPage(const AnsiString& path, bool allowMissing, bool readOnly);
    // Asks for a name, keeps the previous version as the backup and writes the page; false
    // when cancelled or when the write failed (the old file is then untouched).
    virtual bool SavePage();
    // Writes the page file to path without ever leaving it half written.
    bool WritePageFile(const AnsiString& path, AnsiString& error);
    virtual bool ConfirmClose();
    // The previous version of path becomes its backup (the file itself stays in place).
    virtual void BackupFile(const AnsiString& path);
    AnsiString BackupExt() const { return FBackupExt; }
    void SetBackupExt(const AnsiString& ext) { FBackupExt = ext; }
    virtual void SetCrawlMode();
    // Missing pictures: the "Image Not Found" question for each; true when items changed.
    virtual bool CheckPagePictures();
    virtual void PageLoaded();
    void SetTransparencyAllowed(bool value);
    bool TransparencyAllowed() const { return FTransparencyAllowed; }
    void UpdateScrollRange();
    AnsiString RegistryBase() const { return FRegistryBase; }
    void SetRegistryBase(const AnsiString& base) { FRegistryBase = base; }
    void SetNoTemplate(bool on) { FNoTemplate = on; }
    void SetCommandSet(int32_t set) { FCommandSet = set; }
    int32_t CommandSet() const { return FCommandSet; }
    bool WeatherRequested() const { return FWeatherRequested; }

    // --- Item menus
    QMenu* TextPopup = nullptr;
    QMenu* RectanglePopup = nullptr;
    QMenu* popEmpty = nullptr;
    QMenu* ScreenMenu = nullptr;
    QMenu* GraphicSelectOther = nullptr;
    QMenu* TextSelectOther = nullptr;
    // An entry of the item or screen menus by its name ("Transparent2", "N640x4801", ...).
    QAction* MenuAction(const AnsiString& name) const;
    void TextPopupPopup();
    void RectanglePopupPopup();
    void GrabColor1Click();
    void Transparent2Click();
    void BackgroundColor1Click();
    void QuiltedBackground1Click();
    void OutlineinBlack1Click();
    void InnerText1Click();
    void Alignment1Click();
    void Right1Click(int32_t tag);
    void Edit1Click();
    void Font1Click();
    void InsideColor1Click();
    void FrameColor1Click();
    void FrameWidth1Click();
    void Bumped1Click(int32_t style);
    void MoveSize1Click();
    void ResetSize1Click();
    void Crop1Click();
    void FullScreen1Click();
    void EditEffect();
    virtual void Properties1Click();
    void Layer1Click();
    void SendtoBack1Click();
    void SendtoFront1Click();
    void Transparent1Click();
    void BackgroundColor2Click();
    void SetTextAngle(int32_t tag);
    void FontPropertiesClick();
    void SendItemToBack(TTextLine* item);
    // Scales a cropped picture so the visible part fills target; false when it cannot fit.
    bool ScaleCroppedItem(TTextLine* item, TRect visible, TRect target);
    // A movie's size as the player reports it (300 x 300 without one), fitted to the page.
    TPoint MovieNaturalSize(const AnsiString& file);

    // --- Inserting
    TTextLine* NewBoxItem();
    TTextLine* NewCentredBox(int32_t w, int32_t h, bool square);
    void InsertSpecial(int32_t kind, int32_t parameter, bool asItem, const AnsiString& options, const AnsiString& text);
    void InsertDateTime(int32_t kind);
    void InsertWeather(int32_t styleIndex);
    void InsertGauge();
    void InsertClock();
    void InsertVideoWindow();
    void InsertMovie();
    void InsertHotSpot();
    void CloneHotSpot();
    void InsertPicture();
    void InsertBullet();
    void InsertBulletText(const AnsiString& font, const AnsiString& text);
    void ChooseFont();
    void ApplyFont(const TFont& font, TColor colour);
    // Runs change on the font record and colour of the font commands' target, inside the
    // item's change, then makes the font group the current command.
    void ChangeFontTarget(const std::function<void(TPageFontRecord& record, TColor& colour)>& change);
    void ChooseTextColour();
    void ShowRecentFonts(QWidget* control, int32_t x, int32_t y);
    void ShowRecentBullets(QWidget* control, int32_t x, int32_t y);

    // --- Page commands
    void ShowScreenMenu(QWidget* button);
    void ScreenMenuPopup();
    void N1024x7681Click(int32_t width);
    void QuarterSize1Click(int32_t tag);
    void Custom1Click();
    // False when nothing changed (same size, a size outside 1..8192, or Cancel).
    bool SetPageSize(int32_t width, int32_t height, int32_t flags);
    void AdjustViewArea();
    void EditPageLayers();
    void EditPageGrid();
    void TogglePageProtect();
    void EditComment();
    void ImportText();
    void EditBlendedBackground();
    void EditTextAnimation();
    void PreviewPage();
    void PrintPage();
    void SpellCheckPage();
    AnsiString PrintTitle() const;
    // The hand-over load, undo and redo share, for a page read elsewhere: history cleared,
    // not modified.
    void OpenPage(std::unique_ptr<TTextPage> page, const AnsiString& fileName = AnsiString());

    // --- State
    TTextPage* Page() const { return FPage.get(); }
    TTextLine* CurrentItem() const { return FCurrentItem; }
    TEditCaret Caret() const { return {FCaretPhrase, FCaretPos}; }
    TPoint InsertPoint() const { return FInsertPoint; }
    void SetInsertPoint(TPoint p) { FInsertPoint = p; }
    bool Modified() const { return FModified; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool readOnly);
    bool CrawlMode() const { return FCrawlMode; }
    int32_t MarkedCount() const { return FMarkedCount; }
    bool BandSelection() const { return FBandSelection; }
    TRect BandRect() const { return FBandRect; }
    bool CharSelection() const { return FCharSelection; }
    int32_t SelStart() const { return FSelStart; }
    int32_t SelEnd() const { return FSelEnd; }
    int32_t Command() const { return FCommand; }
    bool Tracking() const { return FTracking; }
    TRect TrackRect() const { return FTrackRect; }
    int32_t TrackHandle() const { return FTrackHandle; }
    const std::vector<TTextLine*>& ItemsHere() const { return FItemsHere; }
    const std::vector<AnsiString>& ItemsHereCaptions() const { return FItemsHereCaptions; }
    size_t UndoDepth() const { return FUndoStack.size(); }
    size_t RedoDepth() const { return FRedoStack.size(); }
    AnsiString FileName() const { return FFileName; }
    TColor GrabColour() const { return FGrabColour; }
    bool BackgroundDirty() const { return FBackgroundDirty; }
    int32_t BackgroundRedraws() const { return FBackgroundRedraws; }
    TEditSurface* Surface() const { return FPB; }
    // The composed page as the surface shows it (without caret and overlays).
    TBitmap* Frame() { UpdateFrame(); return FFrame.get(); }
    // The page as painted without caret and overlays (what the surface shows).
    std::unique_ptr<TBitmap> RenderPage(bool overlays);

    // --- Layers and the change protocol
    bool LayerShown(int32_t layer) const;
    bool Selectable(const TTextLine* item) const;
    void BeginItemChange(TTextLine* item);
    void EndItemChange(TTextLine* item);
    void BeginGroupChange(TTextLine* item);
    void EndGroupChange(TTextLine* item);
    void BeginEdit();
    void EndEdit();
    bool CheckWritable();
    bool CanType(bool checkWritable);
    void UpdateCaption();
    void UpdateCaret();
    void InvalidateArea(const TRect* rect);

    // --- Mouse and selection
    TTextLine* ItemsAtPoint(TPoint point, int32_t kinds, TTextLine* exclude);
    void PBMouseDown(TEditButton button, int32_t shift, int32_t x, int32_t y);
    void PBMouseMove(int32_t shift, int32_t x, int32_t y);
    void PBMouseUp(TEditButton button, int32_t shift, int32_t x, int32_t y);
    void SetCurrentItem(TTextLine* item);
    void ClearCurrentItem();
    void ClearSelection();
    void CancelModes();
    void SetBandSelection(bool on);
    void SetCharSelection(bool on);
    bool HasCharSelection() const;
    bool HasMultiSelection(bool forDelete) const;
    bool InBand(TTextLine* item);
    void MoveItemTo(TTextLine* item, int32_t x, int32_t y);
    bool TrackRectangle(TRect& rect);
    // Ends tracking as Escape does (used before anything frees items).
    void EndTracking();
    TTextLine* PickItemByClick(QWidget* dialog, TTextLine* exclude);
    void CreateBoxFromBand();
    // The list of the items under the last hit test, one entry per item ("Select Other").
    QMenu* ItemsHereMenu();
    void SelectOtherClick(QAction* entry);
    // The menu over a band or character selection: "Cancel Selection", "Create &Box" and the
    // clipboard entries.
    QMenu* popBox = nullptr;
    void Cancel1Click();

    // --- Text and caret
    void FormKeyPress(char ch);
    void TypeChar(char ch);
    void BreakLine();
    void Backspace();
    void DeleteChars(int32_t count);
    void CaretHome(bool extend = false);
    void CaretEnd(bool extend = false);
    void CaretLeft(bool extend);
    void CaretRight(bool extend);
    void CycleItems(bool backwards);
    void NewTextItem();
    bool TidyCurrentItem();
    void CaretFromX(TTextLine& line, int32_t x, int32_t& pos, TTextPhrase*& phrase);
    void UpdateCaretGeometry();
    int32_t CaretX() const { return FCaretX; }
    void MakeSelection(int32_t kind);   // 1 character, 2 word, 3 line
    // The caret at a character index (from 1) of the current item; the layers' cache redrawn
    // after the page's layer settings changed (both defined with the editor's dialogs).
    void SetCaretIndex(int32_t index);
    void LayersChanged();

    // --- Keys and commands
    // True when the key was taken whole (its character is not typed).
    bool FormKeyDown(int key, int32_t shift);
    void ExecuteCommand(int32_t code, int32_t flags);
    bool ApplyCommand(TTextLine* line, TTextPhrase* phrase, int32_t index, int32_t flags, int32_t code);
    void StepUp(bool large);
    void StepDown(bool large);
    void FormatWord();
    void FormatLine();
    void FormatPage();
    void ReportFormat(bool refresh = false);
    // Crawls: keeps the caret in view, centring it when it leaves the view's right part.
    void ScrollToCaret();
    int32_t ScrollPosition() const;
    bool ZapPrefix() const { return FZapPrefix; }
    // A press on the frame's font panel picture (button 0 left, 1 right) and its double click.
    void FontPanelClick(int32_t button, int32_t x, int32_t y);
    void FontPanelDoubleClick();
    // The screen's font names, sorted, without duplicates (font name stepping walks them).
    const std::vector<AnsiString>& FontNames();

    // --- Undo, redo and the clipboard
    void PushUndo();
    void ClearUndo(bool updateActions);
    void Undo();
    void Redo();
    void DeleteItem(TTextLine* item);
    void actCopyExecute();
    void actCutExecute();
    // fromMenu: a menu entry sent it (a multi-selection counts only with the current item marked).
    void actDeleteExecute(bool fromMenu = true);
    void actPasteExecute();
    bool CaretInText() const;
    // The clipboard entries of the item menus; their enabling follows UpdateClipboardActions.
    QAction* actCut = nullptr;
    QAction* actCopy = nullptr;
    QAction* actPaste = nullptr;
    QAction* actDelete = nullptr;
    void UpdateClipboardActions();
    // The page's custom colours around the colour chooser; true when a colour was chosen.
    bool RunColourDialog(TColor& colour);
    AnsiString GetCustomColours() const;
    void SetCustomColours(const AnsiString& text);
    void CopyPageBitmap();
    AnsiString LastPasteError() const { return FLastPasteError; }
    // The private block for items and the page it reads back; the block is checked whole.
    static QByteArray BuildClipboardBlock(TTextPage& items);
    static std::unique_ptr<TTextPage> ReadClipboardBlock(const QByteArray& block, AnsiString& error);
    // Pastes a private block or plain text as if it came from the clipboard.
    bool PasteBlock(const QByteArray& block);
    bool PasteText(const AnsiString& text);

    // Dialog seams. Each holds the real dialog from creation on; a test may answer in its place.
    // The colour dialog with the page's custom colours; false when cancelled.
    std::function<bool(TColor& colour)> ChooseColour;
    // The "Select Pattern" dialog.
    std::function<bool(int32_t& pattern)> ChoosePattern;
    // A Yes/No question; true for Yes.
    std::function<bool(const AnsiString& question)> Confirm;
    // The save dialog (SaveDialog1, the page class registered meanwhile): starts from the
    // proposed name; false when cancelled.
    std::function<bool(AnsiString& name)> ChooseSaveName;
    // The save question on close: mrYes, mrNo or mrCancel.
    std::function<int32_t(const AnsiString& question)> AskSave;
    // Messages to the user (load, save and print errors, the read-only warning).
    std::function<void(const AnsiString& message)> ShowMessage;
    // Other questions (rescale, sound, print mode): answers mrYes, mrNo or mrCancel.
    std::function<int32_t(const AnsiString& question, int32_t buttons)> AskQuestion;
    // The input boxes for formats and the comment.
    std::function<bool(const AnsiString& caption, const AnsiString& prompt, AnsiString& value)> InputText;
    // The font dialog: font and colour in and out; false when cancelled.
    std::function<bool(TFont& font, TColor& colour)> PickFont;

    // The page save dialog: a picture save dialog with the page's preview, labelled with the
    // page's title; "Save Text Page" (the crawl editor titles it "Save Crawl"). Made when first
    // asked for, so that opening a page does not wait for a file dialog it may never show.
    TExtSavePictureDialog* SaveDialog();
    // The save dialog's title, now or once it is made.
    void SetSaveDialogTitle(const AnsiString& title);
    // The folder the save dialog starts in (a data path), now or once it is made.
    void SetSaveDialogFolder(const AnsiString& folder);

protected:
    // For a command whose dialog edits the page in place: the page as it was, and the undo step
    // made of it once the dialog said OK.
    std::unique_ptr<TTextPage> PageBeforeCommand() { return Snapshot(); }
    void TakeUndoStepFrom(std::unique_ptr<TTextPage> before) { TakeUndoStep(std::move(before)); }
    // Copies path to backup through a synced temporary file; false when it failed.
    bool KeepBackup(const AnsiString& path, const AnsiString& backup);
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class TEditSurface;
    void BuildItemMenus();
    void MoveCaretExtending(bool extend, const std::function<void(TEditCaret&)>& move);
    void BuildScreenMenu();
    // Gives every dialog seam its real dialog.
    void InstallDialogSeams();
    void FillSelectOther(QMenu* target, QAction* separator, TTextLine* item);
    void PopupAt(QMenu* menu);
    // Runs one change of an item as its own undo step; a change that changes nothing leaves none.
    bool ChangeItem(TTextLine* item, const std::function<bool(TTextLine&)>& change);
    // The snapshot of the page before a command becomes the undo step.
    void TakeUndoStep(std::unique_ptr<TTextPage> before);
    // The colour chooser on a colour; true when another colour was chosen.
    bool PickColour(TColor& colour);
    void MakeComponent(int32_t kind, const AnsiString& marker, const std::function<void(TTextLine&)>& setup);
    int32_t Ask(const AnsiString& question, int32_t type, int32_t buttons);
    void ShowError(const AnsiString& message);
    void PrintCrawlText(class TPrinter& printer);
    void PrintCrawlBands(class TPrinter& printer, int32_t option);
    // The zap's template: loaded as a page, the undo history kept.
    void LoadTemplateKeepingHistory();
    void StartPageDisplay();
    static bool PictureFileExists(const AnsiString& entry);
    // filter: only items near it are drawn (the canvas is clipped to it by the caller).
    void PaintPage(TCanvas& canvas, bool overlays, const QRegion* filter = nullptr);
    // Brings the composed page up to date: whole after layer changes, else only what changed.
    void UpdateFrame();
    void PaintOverlays(QPainter& painter);
    void DrawItem(TTextLine* item, TCanvas& canvas);
    TRect MeasureItem(TTextLine* item, TCanvas& canvas);
    TRect GetItemArea(TTextLine* item, bool& belowEdit);
    // In crawl mode the surface is as high as the crawl's line (its area's height, when it
    // has one).
    void FitCrawlHeight(int32_t height);
    void DrawOverlays(TCanvas& canvas);
    void LayoutHandles();
    void SetFrameAction(const AnsiString& name, bool enabled);
    // Hands a page over as the edited page: the old one goes, undo stacks stay.
    void TakePage(std::unique_ptr<TTextPage> page);
    void ApplyTransparency(TTextPage& page);
    TCanvas& ScratchCanvas();
    int32_t SnapX(int32_t v) const;
    int32_t SnapY(int32_t v) const;
    // F4 to F12 by the command set; false when the key runs nothing in this set.
    bool FunctionKey(int key, bool shift, int32_t flags);
    // Left and Right move the caret in text; otherwise the arrows move the current item (or
    // the insertion point).
    void ArrowKey(int key, bool shift);
    void MoveItemBy(TTextLine* item, int32_t dx, int32_t dy);
    bool ItemInPage(const TTextLine* item) const;
    void ForEachTarget(const std::function<void(TTextLine*, TTextPhrase*, int32_t)>& apply, bool stepping);
    void StepPhrase(TTextLine* line, TTextPhrase* phrase, int32_t direction, bool large);
    void TakeFormatSample();
    void CopyFormat(TTextLine* line, TTextPhrase* phrase);
    bool Covers(int32_t code) const;
    void FinishPaste(bool changed);

    std::unique_ptr<TTextPage> FPage;
    // Items hidden only because they are changing: snapshots show them as they are.
    std::vector<TTextLine*> FHiddenByChange;
    std::unique_ptr<TTextPage> Snapshot();
    TTextLine* FCurrentItem = nullptr;
    TTextPhrase* FCaretPhrase = nullptr;
    int32_t FCaretPos = 1;
    TPoint FInsertPoint{0, 0};
    int32_t FCaretX = 0, FCaretY = 0;
    int32_t FCaretHeight = 0, FLineHeight = 0;
    int32_t FMarkedCount = 0;
    bool FBandSelection = false;
    TRect FBandRect;
    bool FCharSelection = false;
    TTextLine* FSelLine = nullptr;
    int32_t FSelStart = 0, FSelEnd = 0;
    bool FReadOnly = false, FModified = false;
    AnsiString FFileName;
    AnsiString FBackupExt = ".bak";
    bool FCrawlMode = false;
    bool FTransparencyAllowed = true;
    bool FAutoWrap = true;
    bool FNoTemplate = false;
    int32_t FContext = 0;
    int32_t FCommandSet = 0;
    AnsiString FRegistryBase;
    bool FWeatherRequested = false;
    QPoint FClickScreenPos;
    QMenu* FHistoryMenu = nullptr;
    std::unique_ptr<TPageBitmap> FBackground;
    std::unique_ptr<TPageBitmap> FFrame;
    TExtSavePictureDialog* FSaveDialog = nullptr;
    AnsiString FSaveDialogTitle = "Save Text Page";
    AnsiString FSaveDialogFolder;
    QRegion FFrameDirty;
    bool FFrameAll = true;
    bool FBackgroundDirty = true;
    int32_t FBackgroundRedraws = 0;
    std::vector<std::unique_ptr<TTextPage>> FUndoStack, FRedoStack;
    bool FUndoTaken = false;
    int32_t FCommand = -1, FColourTarget = 0;
    bool FZapPrefix = false;
    std::unique_ptr<TTextLine> FSampleLine;
    std::unique_ptr<TTextPhrase> FSamplePhrase;
    bool FTracking = false;
    TRect FTrackRect, FTrackStart;
    int32_t FTrackHandle = 0;
    double FAspect = 1.0;
    TRect FHandles[10];
    TPoint FAnchors[10];
    TPoint FHandleOffset;
    QEventLoop* FTrackLoop = nullptr;
    bool FTrackCancelled = false;
    bool FRubberBand = false, FDragging = false, FMouseDownPending = false;
    TRect FRubberRect;
    TPoint FDownPoint, FItemOrigin;
    std::unique_ptr<TTextPage> FDragSnapshot;
    TColor FGrabColour = 0;
    std::vector<TTextLine*> FItemsHere;
    std::vector<AnsiString> FItemsHereCaptions;
    QMenu* FItemsHereMenu = nullptr;
    // Entries of the list whose items may be gone: they stop naming any item.
    void ForgetItemsHere();
    int32_t FCrawlHeight = 0;
    int32_t FPanelCommand = -1;
    std::vector<AnsiString> FFontNames;
    int32_t FFontIndex = 0;
    bool FDestroying = false;
    // The dialog answer remembered while one command is applied to several phrases.
    bool FColourChosen = false, FColourAsked = false;
    bool FPatternChosen = false, FPatternAsked = false;
    int32_t FChosenPattern = 0;
    TColor FChosenColour = 0;
    AnsiString FLastPasteError;
    int32_t FAskType = 0;   // the message type of the question Ask puts
    TTextEditModel FModel;
    std::unique_ptr<TBitmap> FScratch;
    TKeyScrollBox* FScroll = nullptr;
    TEditSurface* FPB = nullptr;
};

} // namespace kym
