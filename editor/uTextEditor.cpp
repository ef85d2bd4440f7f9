/*
 * Runs the text editor's frame: a modal, frameless dialog with a command bar, an area of edit
 * windows and a font panel. The constructor builds the widgets and a table of actions, and
 * FrameCreate completes them with weather styles and quick fonts. A command goes from its action
 * or bar item through WithWindow to the active edit window, or to the frame's own handlers for
 * new, load, erase and template. UpdateCommands and RefreshWindowList bring the bar, the window
 * list and the title in line with the active window. Leaving passes through done, which asks
 * modified windows first and then saves the quick fonts.
 */
#include "editor/uTextEditor.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QPointer>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "display/uMain.h"
#include "editor/PicDlgs.h"
#include "editor/fEditWindow.h"
#include "editor/uEditDialogs.h"
#include "editor/uEditorImages.h"
#include "editor/uHistoryList.h"
#include "editor/uQuickFonts.h"
#include "effects/uWeather.h"
#include "effects/uWeatherStyle.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "foundation/ui/CommandBar.h"
#include "foundation/ui/cClock.h"
#include "foundation/ui/uAddCtrls.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "model/uEffects.h"
#include "model/uExtGraphic.h"
#include "model/uMVQ.h"
#include "model/uPageFile.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr const char* kTagProperty = "Tag";
// The open dialog's own list: the Template command's pages and templates.
constexpr const char* kOpenPageFilter = "Text Pages|*.mvq;*.pge;*.tpl";
// Heights of the full command panel and of the title row; a shrunk panel is the title row plus 2,
// so 22.
constexpr int32_t kCmdPanelHeight = 91;
constexpr int32_t kTitleHeight = 20;
constexpr int32_t kClockWidth = 80;
constexpr int32_t kFontImageWidth = 360;
constexpr int32_t kFontImageHeight = 44;

int32_t TagOf(const QObject* o)
{
    return o ? o->property(kTagProperty).toInt() : 0;
}

void SetTag(QObject* o, int32_t tag)
{
    o->setProperty(kTagProperty, tag);
}

} // namespace

// One path for the whole process, shared by every frame. The reference is also the way to change
// it, and an empty path means no template page.
AnsiString& TemplatePage()
{
    static AnsiString path;
    return path;
}

// With deferCreate the caller has to run FrameCreate itself; until then the weather commands,
// quick fonts and saved button order are missing.
TfrmTextEditor::TfrmTextEditor(QWidget* owner, bool deferCreate) : QDialog(owner)
{
    setObjectName("frmTextEditor");
    setWindowTitle("Text Editor");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    // The callbacks look up their dialogs only when they run, so they can be installed first.
    InstallDialogSeams();
    FRegistryBase = GetRegKey();
    FPluginFolder = PluginFolder;
    FCommandSet = GetEditorCommandSet();

    FLayout = new QVBoxLayout(this);
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(0);
    CmdPanel = new QWidget(this);
    CmdPanel->setObjectName("CmdPanel");
    CmdPanel->setFixedHeight(kCmdPanelHeight);
    // The filter on the panels, their titles and the window area feeds the auto-hide mode in
    // eventFilter.
    CmdPanel->installEventFilter(this);
    auto* cmdLayout = new QVBoxLayout(CmdPanel);
    cmdLayout->setContentsMargins(0, 0, 0, 0);
    cmdLayout->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(0);
    CmdTitlePanel = new TDragPanel(CmdPanel);
    CmdTitlePanel->setObjectName("CmdTitlePanel");
    CmdTitlePanel->SetAlign(alNone);
    CmdTitlePanel->SetAlignment(taLeftJustify);
    CmdTitlePanel->SetCaption(FTitleText);
    CmdTitlePanel->SetDragParent(false);
    CmdTitlePanel->setFixedHeight(kTitleHeight);
    CmdTitlePanel->installEventFilter(this);
    titleRow->addWidget(CmdTitlePanel, 1);
    Clock1 = new TClock(CmdPanel);
    Clock1->setObjectName("Clock1");
    Clock1->SetShowMode(dteTimeOnly);
    Clock1->setFixedSize(kClockWidth, kTitleHeight);
    titleRow->addWidget(Clock1);
    pnlMDI = new QWidget(CmdPanel);
    pnlMDI->setObjectName("pnlMDI");
    auto* mdiRow = new QHBoxLayout(pnlMDI);
    mdiRow->setContentsMargins(0, 0, 0, 0);
    cbWindows = new QComboBox(pnlMDI);
    cbWindows->setObjectName("cbWindows");
    cbWindows->setMinimumWidth(160);
    // The list is as wide as its longest window title (a page's whole path).
    cbWindows->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cbWindows->setFixedHeight(kTitleHeight);
    mdiRow->addWidget(cbWindows);
    const char* buttons[4][2] = {{"sbMinimize", "_"}, {"sbMaximize", "\xE2\x96\xA1"}, {"sbRestore", "\xE2\x9D\x90"},
                                 {"sbClose", "X"}};
    for (auto& b : buttons) {
        auto* button = new QToolButton(pnlMDI);
        button->setObjectName(b[0]);
        button->setText(QString::fromUtf8(b[1]));
        button->setFixedHeight(kTitleHeight);
        mdiRow->addWidget(button);
        // The click handler tells the buttons apart by this name, and a name other than the first
        // three closes the window.
        const AnsiString name = b[0];
        QObject::connect(button, &QToolButton::clicked, this, [this, name] {
            // The window is looked up at the click, so the buttons follow the active window.
            TfrmEditWindow* w = ActiveEditWindow();
            if (!w || !w->SubWindow())
                return;
            if (name == "sbMinimize")
                w->SubWindow()->showMinimized();
            else if (name == "sbMaximize")
                w->SubWindow()->showMaximized();
            else if (name == "sbRestore")
                w->SubWindow()->showNormal();
            else
                w->SubWindow()->close();
        });
    }
    titleRow->addWidget(pnlMDI);
    cmdLayout->addLayout(titleRow);
    CommandBar1 = new TCommandBar(CmdPanel);
    CommandBar1->setObjectName("CommandBar1");
    CommandBar1->SetBtnWidth(64);
    CommandBar1->SetBtnHeight(60);
    // The operator's arrangement of the buttons is kept for each editor.
    CommandBar1->SetRegistryKey("\\Software\\Halvane\\Menus");
    CommandBar1->SetRegistryItem("Text-Editor");
    cmdLayout->addWidget(CommandBar1, 1);
    FLayout->addWidget(CmdPanel);
    MDIClient = new QMdiArea(this);
    MDIClient->setObjectName("MDIClient");
    MDIClient->setBackground(QColor(0x80, 0x80, 0x80));
    FLayout->addWidget(MDIClient, 1);
    FontPanel = new QWidget(this);
    FontPanel->setObjectName("FontPanel");
    FontPanel->installEventFilter(this);
    auto* fontLayout = new QVBoxLayout(FontPanel);
    fontLayout->setContentsMargins(2, 0, 2, 2);
    fontLayout->setSpacing(0);
    FontCaption = new TDragPanel(FontPanel);
    FontCaption->setObjectName("FontCaption");
    FontCaption->SetAlign(alNone);
    FontCaption->SetCaption("Font Settings");
    FontCaption->SetDragParent(false);
    FontCaption->setFixedHeight(kTitleHeight);
    FontCaption->installEventFilter(this);
    fontLayout->addWidget(FontCaption);
    FontImage = new QLabel(FontPanel);
    FontImage->setObjectName("FontImage");
    FontImage->setFixedSize(kFontImageWidth, kFontImageHeight);
    FontImage->setFrameShape(QFrame::StyledPanel);
    fontLayout->addWidget(FontImage, 0, Qt::AlignLeft);
    // Full height is 20 + 44 + 2 = 66; CollapseFontPanel and eventFilter compare with it to tell a
    // full panel from a shrunk one.
    FFontPanelHeight = kTitleHeight + kFontImageHeight + 2;
    FontPanel->setFixedHeight(FFontPanelHeight);
    FontPanel->hide();
    FLayout->addWidget(FontPanel);
    // Mouse events over the area arrive at its viewport, not at the QMdiArea itself.
    MDIClient->viewport()->installEventFilter(this);
    // The activated signal comes from the user's choice only, so RefreshWindowList can refill the
    // box without switching windows.
    QObject::connect(cbWindows, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        auto* sub = cbWindows->itemData(index).value<QMdiSubWindow*>();
        if (sub)
            MDIClient->setActiveSubWindow(sub);
    });
    QObject::connect(MDIClient, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow*) {
        // Deleting windows in the destructor can also change the active one; the flag keeps that
        // from touching a frame half gone.
        if (FClosing)
            return;
        // A new current window brings the commands and the window list up to date itself.
        TfrmEditWindow* window = ActiveEditWindow();
        if (window != CurrentEditWindow())
            SetCurrentEditWindow(window);
        else
            UpdateCommands();
    });
    Timer1 = new QTimer(this);
    Timer1->setInterval(250);
    // Four ticks a second at most, and only the active window of an active frame gets them.
    QObject::connect(Timer1, &QTimer::timeout, this, [this] {
        if (TfrmEditWindow* w = ActiveEditWindow(); w && isActiveWindow())
            w->AnimationTick();
    });
    Timer1->start();

    // The command table.
    auto window = [this](void (TfrmEditWindow::*command)()) {
        // Wraps a window method that takes no arguments; the window itself is found when the
        // command runs, not here.
        return [this, command] { WithWindow([command](TfrmEditWindow& w) { (w.*command)(); }); };
    };
    // The two values after the shortcut are the advanced category and the tag. atNoWindow marks a
    // command that works without an edit window, so UpdateCommands leaves its state alone.
    AddCommand("actMainMenu", "Main Menu", "Main Menu", "Alt+M", false, atNoWindow, [this] { MainMenuBtnClick(); });
    AddCommand("actNewPage", "New Page", "Creates a new unnamed page", "Alt+Shift+N", false, atNoWindow,
               [this] { btnNewClick(); });
    AddCommand("actLoadPage", "Load Page", "Load Page", "Alt+L", false, atNoWindow, [this] { LoadPageBtnClick(); });
    AddCommand("actSavePage", "Save Page", "Save Page", "Alt+S", false, 0,
               [this] { WithWindow([](TfrmEditWindow& w) { w.SavePage(); }); });
    AddCommand("actErasePage", "Erase Page", "Erase Page", "Alt+E", false, atNoWindow, [this] { ErasePageBtnClick(); });
    AddCommand("actChangeFont", "Font", "Change Font", "Alt+F", false, 0, window(&TfrmEditWindow::ChooseFont));
    AddCommand("actChangeColor", "Color", "Change Color", "Alt+C", false, 0, window(&TfrmEditWindow::ChooseTextColour));
    AddCommand("actInsertDate", "Date", "Insert Date", "Alt+7", false, 0,
               [this] { WithWindow([](TfrmEditWindow& w) { w.InsertDateTime(skDate); }); });
    AddCommand("actInsertTime", "Time", "Insert Time", "Alt+6", false, 0,
               [this] { WithWindow([](TfrmEditWindow& w) { w.InsertDateTime(skTime); }); });
    AddCommand("actInsertImage", "Image", "Insert Image", "Alt+G", false, 0, window(&TfrmEditWindow::InsertPicture));
    AddCommand("actUndo", "Undo", "Undo", "Alt+Backspace", false, 0, window(&TfrmEditWindow::Undo));
    AddCommand("actRedo", "Redo", "Redo", "Alt+Shift+Backspace", false, 0, window(&TfrmEditWindow::Redo));
    AddCommand("actView", "View", "View", "Alt+V", false, 0, window(&TfrmEditWindow::PreviewPage));
    AddCommand("actScreenSize", "Screen", "Set Screen Size", "Alt+Z", false, 0, [this] {
        // Looked up at the click because the name btnScreen is given further down.
        WithWindow([this](TfrmEditWindow& w) { w.ShowScreenMenu(CommandItem("btnScreen")); });
    });
    AddCommand("actEffect", "Effect", "Select Effect", "Alt+Shift+E", true, 0, window(&TfrmEditWindow::EditEffect));
    AddCommand("actLayers", "Layers", "Layers", "Alt+Y", true, 0, window(&TfrmEditWindow::EditPageLayers));
    AddCommand("actPageComment", "Comment", "Page Comment", "Alt+Shift+C", true, 0, window(&TfrmEditWindow::EditComment));
    AddCommand("actAnalogClock", "Clock", "Insert Clock", "Alt+K", false, 0, window(&TfrmEditWindow::InsertClock));
    AddCommand("actPageProtect", "Page Protect", "Toggle Page Protection", "Alt+U", true, 0,
               window(&TfrmEditWindow::TogglePageProtect));
    AddCommand("actLiveVideo", "Live Video", "Video in a Window", "Alt+O", true, 0,
               window(&TfrmEditWindow::InsertVideoWindow));
    AddCommand("actSpellCheck", "Spellcheck", "Spellcheck", "Alt+X", false, 0, window(&TfrmEditWindow::SpellCheckPage));
    AddCommand("actPrint", "Print", "Print", "Alt+P", false, 0, window(&TfrmEditWindow::PrintPage));
    AddCommand("actGrid", "Grid", "Grid", "Alt+R", true, 0, window(&TfrmEditWindow::EditPageGrid));
    AddCommand("actAdjustViewArea", "Adjust View", "Adjust Viewing Area", "Alt+J", true, 0,
               window(&TfrmEditWindow::AdjustViewArea));
    AddCommand("actTemplatePage", "Template", "Select Template Page", "Alt+T", true, atNoWindow,
               [this] { btnDefaultPageClick(); });
    AddCommand("actInsertAnimation", "Animation", "Insert Animation", "Alt+N", true, 0,
               window(&TfrmEditWindow::InsertMovie));
    AddCommand("actImportText", "Import", "Import Text File", "Alt+I", true, 0, window(&TfrmEditWindow::ImportText));
    AddCommand("actSelectBullet", "Bullets", "Select Bullet", "Alt+B", false, 0, window(&TfrmEditWindow::InsertBullet));
    AddCommand("actHotspot", "Hotspot", "Create Hotspot", "Alt+H", false, 0, window(&TfrmEditWindow::InsertHotSpot));
    AddCommand("actCloneHotspot", "Clone", "Clone Hotspot", "Alt+Q", false, 0, window(&TfrmEditWindow::CloneHotSpot));
    AddCommand("actAttachSound", "Sound", "Attach Sound", "Alt+W", false, 0, window(&TfrmEditWindow::AttachSound));
    AddCommand("actTextAnimation", "Text Animation", "Text Animation", "Alt+A", true, 0,
               window(&TfrmEditWindow::EditTextAnimation));
    AddCommand("actBlendedBackground", "Blend", "Blended Background", "Alt+Shift+B", false, 0,
               window(&TfrmEditWindow::EditBlendedBackground));
    AddCommand("actGauges", "Gauges", "Insert a graphical weather gauge", "Alt+Shift+G", true, 0,
               window(&TfrmEditWindow::InsertGauge));
    AddCommand("actPrintToClipboard", "Print to Clipboard", "Print page to clipboar", "Alt+Shift+P", true, 0,
               window(&TfrmEditWindow::CopyPageBitmap));
    // The names the windows and menus know the command items by.
    const std::pair<const char*, const char*> itemNames[] = {
        {"actMainMenu", "btnMain"},     {"actNewPage", "btnNew"},         {"actLoadPage", "btnLoad"},
        {"actErasePage", "btnErase"},   {"actTemplatePage", "btnDefaultPage"}, {"actScreenSize", "btnScreen"},
        {"actChangeFont", "btnFont"},   {"actChangeColor", "btnColor"},   {"actSelectBullet", "btnBullets"},
        {"actInsertAnimation", "btnMovie"}, {"actAttachSound", "btnSound"}};
    // Each of these items can then be found under both names. Its object name no longer matches an
    // action, so UpdateCommands enables the item directly instead of going through the action.
    for (const auto& [action, item] : itemNames)
        if (TCommandItem* it = CommandItem(action)) {
            FItems[item] = it;
            it->setObjectName(item);
        }
    if (TCommandItem* load = CommandItem("btnLoad")) {
        load->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(load, &QWidget::customContextMenuRequested, this,
                         [this, load](const QPoint& at) { btnLoadMouseDown(load->mapToGlobal(at)); });
    }
    for (const char* name : {"btnFont", "btnBullets"})
        if (TCommandItem* item = CommandItem(name)) {
            item->setContextMenuPolicy(Qt::CustomContextMenu);
            const bool font = AnsiString(name) == "btnFont";
            QObject::connect(item, &QWidget::customContextMenuRequested, this, [this, item, font](const QPoint& at) {
                WithWindow([&](TfrmEditWindow& w) {
                    if (font)
                        w.ShowRecentFonts(item, at.x(), at.y());
                    else
                        w.ShowRecentBullets(item, at.x(), at.y());
                });
            });
        }
    if (!deferCreate)
        FrameCreate();
}

TfrmTextEditor::~TfrmTextEditor()
{
    // Set before anything is torn down: the signal handlers, UpdateCommands and WindowActivation
    // return at once when they see it.
    FClosing = true;
    Timer1->stop();
    // The windows go first: they give back their weather requests through the frame.
    for (QMdiSubWindow* sub : MDIClient->subWindowList())
        delete sub;
    // Gives back the requests no window released, so every granted load is paired with one unload.
    while (FWeatherRequests > 0) {
        --FWeatherRequests;
        UnloadWeatherPlugin();
    }
}

// Second half of the construction: takes the display area's place, reads the template path, adds
// the weather commands and fills the quick fonts. The saved button order is loaded near the end,
// when the weather items are already on the bar.
void TfrmTextEditor::FrameCreate()
{
    const TRect area = GetDisplayClientRect();
    if (area.Right > area.Left && area.Bottom > area.Top)
        setGeometry(area.Left, area.Top, area.Right - area.Left, area.Bottom - area.Top);
    else
        resize(1024, 768);
    TRegistry registry(HKEY_LOCAL_MACHINE);
    if (registry.OpenKeyReadOnly(FRegistryBase + "\\TextEditor") && registry.ValueExists("TemplatePage"))
        TemplatePage() = registry.ReadString("TemplatePage");
    // Without animation names the command is hidden, but not for good: a later call can show it
    // again.
    if (!GetTextAnimationNames() || GetTextAnimationNames()->Count() == 0)
        SetActionAvailable("actTextAnimation", false, false);
    AddWeatherStyleCommands();
    ShowFontPanel();
    try {
        std::vector<std::unique_ptr<TTextPhrase>> fonts = LoadQuickFonts();
        // Box i takes the i-th loaded style; with two styles stored, the third and fourth boxes
        // stay as PhraseClass made them.
        for (int i = 0; i < 4; ++i) {
            FQuickFonts[i] = PhraseClass();
            if (size_t(i) < fonts.size() && fonts[size_t(i)])
                FQuickFonts[i]->AssignStyle(fonts[size_t(i)].get());
        }
    } catch (const std::exception& e) {
        DisplayMessageDlgCentred(AnsiString("An exception occured in TextEditorForm.Create, exception was ") + e.what(),
                                 mtError, MsgDlgButton(mbOK), 0);
    }
    // An exception can leave later boxes empty; they are filled here so that QuickFont has a
    // phrase for each of 1 to 4.
    for (auto& f : FQuickFonts)
        if (!f)
            f = PhraseClass();
    CommandBar1->SetDeferReorder(false);
    CommandBar1->LoadOrder();
    UpdateCommands();
}

namespace {

constexpr int32_t kBarFontSize = 7;

// Gives an action its picture of the image list (icon and "ImageIndex"); its bound command
// item follows through the action's change notice.
void SetActionImage(QAction* action, int32_t image)
{
    // An unset property reads as 0, so isValid is needed to let image 0 be set the first time.
    // Leaving early on an equal index spares the change notice and the work it starts in BindItem.
    if (!action || (action->property("ImageIndex").isValid() && action->property("ImageIndex").toInt() == image))
        return;
    action->setProperty("ImageIndex", image);
    action->setIcon(image >= 0 ? EditorIcon(image) : QIcon());
    action->setIconVisibleInMenu(image >= 0);
}

// The command bar's items share its small caption font.
void UseBarFont(TCommandItem* item)
{
    item->Font().SetName("Small Fonts");
    item->Font().SetSize(kBarFontSize);
}

} // namespace

// Creates the action, files it under its name and, with onBar, adds a bar item bound to it. The
// action gets atAvailable on top of the tag's low byte, while the item carries the low byte alone,
// which UpdateCommands compares with atNoWindow.
QAction* TfrmTextEditor::AddCommand(const char* name, const char* caption, const char* hint, const char* shortcut,
                                    bool advanced, int32_t tag, std::function<void()> run, bool onBar)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setToolTip(hint);
    action->setStatusTip(hint);
    if (shortcut && *shortcut)
        action->setShortcut(QKeySequence(shortcut));
    // The shortcut works while the focus is in the frame or one of its children; that needs the
    // addAction below.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    action->setProperty("Category", advanced ? "Advanced" : "");
    SetTag(action, (tag & 0xFF) | atAvailable);
    // The image list is made with the first command and handed to the bar once.
    if (!ImageList1) {
        ImageList1 = CreateEditorImageList(this);
        CommandBar1->SetImageList(ImageList1);
    }
    SetActionImage(action, EditorImageOf(name));
    QObject::connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    addAction(action);
    FActions.push_back(action);
    FActionsByName.emplace(name, action);
    if (onBar) {
        TCommandItem* item = CommandBar1->Items()->Add();
        item->setObjectName(name);
        SetTag(item, tag & 0xFF);
        BindItem(item, action);
        FItems[name] = item;
    }
    return action;
}

// Makes the item a view of the action: a click triggers the action, and each change of the action
// is copied to the item by sync, so callers can work on the action alone.
void TfrmTextEditor::BindItem(TCommandItem* item, QAction* action)
{
    item->SetCaption(QStringToAnsi(action->text()));
    item->setToolTip(action->toolTip());
    item->SetLayout(blGlyphTop);
    UseBarFont(item);
    item->OnClick = [action](QObject*) { action->trigger(); };
    // The item takes the action's picture when it changes; a glyph set on the item itself
    // (the sound button's) stays until then.
    auto image = std::make_shared<int32_t>(-2);
    // Shared pointers, because sync is copied into the connection: the copy must see the values
    // the direct call below stored. The image's start value -2 matches no unset index, so the
    // first run sets the image even when it is -1.
    auto text = std::make_shared<QString>(action->text());
    auto sync = [item, action, image, text] {
        // A caption of the item's own (the forecast's short one) stays until the action's changes.
        if (action->text() != *text) {
            *text = action->text();
            item->SetCaption(QStringToAnsi(*text));
        }
        item->setEnabled(action->isEnabled());
        item->setVisible(action->isVisible());
        const QVariant index = action->property("ImageIndex");
        const int32_t wanted = index.isValid() ? index.toInt() : -1;
        if (wanted != *image) {
            *image = wanted;
            item->SetImageIndex(wanted);
        }
    };
    // With the item as context object, the connection ends when the item is destroyed.
    QObject::connect(action, &QAction::changed, item, sync);
    sync();
}

QAction* TfrmTextEditor::Action(const AnsiString& name) const
{
    auto it = FActionsByName.find(name);
    return it == FActionsByName.end() ? nullptr : it->second;
}

// Finds items by action name, by the btn names given in the constructor and by wtr plus the
// style's name; null when unknown.
TCommandItem* TfrmTextEditor::CommandItem(const AnsiString& name) const
{
    auto it = FItems.find(name);
    return it == FItems.end() ? nullptr : it->second;
}

// --- Hooks

TfrmEditWindow* TfrmTextEditor::CreateEditWindow()
{
    return new TfrmEditWindow(this, 0, false);
}

// Prepares a new window in the frame: registry base, command set, title tracking, then its first
// showing. It opens maximized when it is the only one or when the window active on entry was
// maximized.
void TfrmTextEditor::AttachEditWindow(TfrmEditWindow* window)
{
    TfrmEditWindow* before = ActiveEditWindow();
    window->SetRegistryBase(FRegistryBase);
    if (FCrawlFlag)
        window->SetNoTemplate(true);
    window->SetCommandSet(FCommandSet);
    // The panel's title and the window list name the windows' pages: a save, a new name or a
    // change mark renames them.
    QObject::connect(window, &QWidget::windowTitleChanged, this, [this] {
        if (!FClosing)
            RefreshWindowList();
    });
    QMdiSubWindow* sub = window->SubWindow();
    if (!sub)
        return;
    if (EditWindows().size() == 1 || (before && before->SubWindow() && before->SubWindow()->isMaximized()))
        sub->showMaximized();
    else
        sub->show();
}

// Makes the window both active in the area and current for the frame. SetCurrentEditWindow does
// nothing when the activation signal has already set it; with a null window the frame is still
// raised and its commands updated.
void TfrmTextEditor::ActivateEditWindow(TfrmEditWindow* window)
{
    if (window && window->SubWindow()) {
        MDIClient->setActiveSubWindow(window->SubWindow());
        SetCurrentEditWindow(window);
    }
    raise();
    activateWindow();
    UpdateCommands();
}

// Adds a bar item for each registered style and returns their number. A style's place in the
// linked list is the index later passed to InsertWeather. The first nine get Alt+1 to Alt+9, so
// index 2 answers to Alt+3.
int32_t TfrmTextEditor::AddWeatherStyleCommands()
{
    RegisterWeatherStyles();
    int32_t count = 0;
    for (TWeatherStyle* style = FirstWeatherStyle(); style; style = style->Next, ++count) {
        const int32_t index = count;
        TCommandItem* item = CommandBar1->Items()->Add();
        item->setObjectName(AnsiToQString("wtr" + style->Name));
        item->SetCaption(style->Name);
        item->SetLayout(blGlyphTop);
        UseBarFont(item);
        if (std::unique_ptr<TGraphic> picture = WeatherStylePicture(*style)) {
            const TBitmap glyph = StretchPicture(*picture, kEditorImageSize, kEditorImageSize);
            item->SetGlyph(&glyph);
        }
        SetTag(item, count);
        AnsiString hint = style->Name;
        if (count < 9) {
            hint += " - Alt+" + std::to_string(count + 1);
            item->SetShortCut(TShortCut(scAlt | ('1' + count)));
        }
        item->setToolTip(AnsiToQString(hint));
        item->OnClick = [this, index](QObject*) { InsertWeatherStyle(index); };
        FItems["wtr" + style->Name] = item;
    }
    // With no styles, or in crawl mode, the gauge command is hidden for good; otherwise it is made
    // available without touching the permanent flag.
    SetActionAvailable("actGauges", count > 0 && !FCrawlMode, count == 0 || FCrawlMode);
    return count;
}

void TfrmTextEditor::PrepareEditPage(TTextPage& page)
{
    page.Editing = 1;
    // Movie items show the movie command's glyph; the frame outlives its windows' pages.
    if (TCommandItem* movie = CommandItem("btnMovie"); movie && !movie->Glyph().Empty()) {
        movie->Glyph().SetTransparentMode(tmAuto);
        movie->Glyph().SetTransparent(true);
        // The page only borrows the glyph's address, so the item must not go before the page does.
        page.MovieIcon = &movie->Glyph();
    }
}

AnsiString TfrmTextEditor::GetPageFilter() const
{
    return "Text Pages|*.mvq";
}

AnsiString TfrmTextEditor::GetPageExtension() const
{
    return "mvq";
}

AnsiString TfrmTextEditor::GetHistoryKey() const
{
    return FRegistryBase + "\\HistoryLists\\hlTextEditor";
}

// Enables the bar for the active window or greys it out without one, leaving atNoWindow items
// alone. The window's own UpdateActions has to come after the loop, because the loop sets every
// other item alike and would undo finer choices.
void TfrmTextEditor::UpdateCommands()
{
    if (FClosing)
        return;
    // Enabling leaves the items' widths and places as they are (an item shown or hidden lays
    // the bar out itself), so the bar is not laid out again here.
    const bool active = HasActiveEditWindow();
    for (int i = 0; i < CommandBar1->Items()->GetCount(); ++i) {
        TCommandItem* item = CommandBar1->Items()->GetItem(i);
        if ((TagOf(item) & 0xFF) == atNoWindow)
            continue;
        // Goes through the action where one has the item's name, so its shortcut follows too;
        // weather items and renamed items are set directly.
        if (Action(QStringToAnsi(item->objectName())))
            SetActionEnabled(QStringToAnsi(item->objectName()), active);
        else
            item->setEnabled(active);
    }
    if (active)
        ActiveEditWindow()->UpdateActions();
    RefreshWindowList();
}

// Adds bit 1 for the command panel and bit 2 for the font panel, and only for those it really hid.
// Bits already set stay, so the caller starts with 0; a result of 3 means both were visible.
void TfrmTextEditor::HidePanels(int32_t& flags)
{
    if (CmdPanel->isVisible()) {
        CmdPanel->hide();
        flags |= 1;
    }
    if (FontPanel && FontPanel->isVisible()) {
        FontPanel->hide();
        flags |= 2;
    }
}

void TfrmTextEditor::RestorePanels(int32_t flags)
{
    if (flags & 1)
        CmdPanel->show();
    if ((flags & 2) && FontPanel)
        FontPanel->show();
}

void TfrmTextEditor::ToggleFontPanel()
{
    ToggleFontPanel(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
}

// Docked or floating is chosen only when the panel is about to show; in auto-hide mode it stays as
// it was.
void TfrmTextEditor::ToggleFontPanel(bool floating)
{
    if (IsFontPanelVisible()) {
        SetFontPanelVisible(false);
        return;
    }
    if (!FAutoHide)
        FloatFontPanel(floating);
    SetFontPanelVisible(true);
    if (FFontFloating)
        FontPanel->raise();
}

// A negative font height is shown in points and a positive one in pixels, both without sign: -24
// reads 24 pt and 32 reads 32 px.
void TfrmTextEditor::ShowFormat(const TTextLine*, const TTextPhrase* phrase, int32_t, bool)
{
    // The plain panel names the font at the caret.
    if (phrase && FontImage)
        FontImage->setText(AnsiToQString(phrase->Font.GetName() + " " +
                                         std::to_string(std::abs(phrase->Font.Height)) +
                                         (phrase->Font.Height < 0 ? " pt" : " px")));
}

bool TfrmTextEditor::IsFontPanelVisible() const
{
    return FontPanel && FontPanel->isVisible();
}

void TfrmTextEditor::SetFontPanelVisible(bool visible)
{
    if (FontPanel)
        FontPanel->setVisible(visible);
}

void TfrmTextEditor::CollapseFontPanel()
{
    if (!FAutoHide || FontPanel->maximumHeight() != FFontPanelHeight)
        return;
    // A floating panel keeps its bottom edge: its title stays where the mouse left it.
    const int bottom = FontPanel->geometry().bottom();
    ShowFontPanelFull(false);
    // bottom() is the last row inside, hence the + 1. A panel at y 500 with height 66 has bottom
    // 565; shrunk to 22 it moves to 566 - 22 = 544.
    if (FFontFloating)
        FontPanel->move(FontPanel->x(), bottom + 1 - FontPanel->height());
}

void TfrmTextEditor::ShowFontPanel()
{
    FontPanel->show();
    if (!FAutoHide)
        FloatFontPanel(false);
}

void TfrmTextEditor::SetPageMode()
{
    FCrawlMode = false;
}

void TfrmTextEditor::SetCrawlMode()
{
    FCrawlMode = true;
}

// Opens the window's edit first and the item change inside it; EndLineChange closes them in
// reverse. A null line means the current item. Both methods look up the active window afresh, so
// it must stay the same between them.
void TfrmTextEditor::BeginLineChange(TTextLine* line)
{
    if (TfrmEditWindow* w = ActiveEditWindow()) {
        w->BeginEdit();
        w->BeginItemChange(line ? line : w->CurrentItem());
    }
}

void TfrmTextEditor::EndLineChange(TTextLine* line)
{
    if (TfrmEditWindow* w = ActiveEditWindow()) {
        w->EndItemChange(line ? line : w->CurrentItem());
        w->EndEdit();
    }
}

// --- Services

bool TfrmTextEditor::EditPage(const AnsiString& path, bool createIfMissing, bool readOnly)
{
    // The window is attached before loading, so it exists even when the load fails. Only a loaded
    // page enters the history and gets activated.
    TfrmEditWindow* window = CreateEditWindow();
    AttachEditWindow(window);
    // A failed load has shown its message; the window stays with an empty page.
    if (!window->LoadPage(path, createIfMissing, readOnly))
        return false;
    window->PageLoaded();
    AddToHistory(GetHistoryKey(), path, 10);
    ActivateEditWindow(window);
    return true;
}

std::vector<TfrmEditWindow*> TfrmTextEditor::EditWindows() const
{
    std::vector<TfrmEditWindow*> out;
    for (QMdiSubWindow* sub : MDIClient->subWindowList())
        if (auto* w = dynamic_cast<TfrmEditWindow*>(sub->widget()))
            out.push_back(w);
    return out;
}

bool TfrmTextEditor::HasActiveEditWindow() const
{
    return ActiveEditWindow() != nullptr;
}

// The fallback applies to exactly one window; with two or more and none active the result is null.
TfrmEditWindow* TfrmTextEditor::ActiveEditWindow() const
{
    QMdiSubWindow* sub = MDIClient->activeSubWindow();
    if (!sub) {
        // Offscreen and before activation the area may have none active yet.
        const auto list = MDIClient->subWindowList();
        if (list.size() == 1)
            sub = list.front();
    }
    return sub ? dynamic_cast<TfrmEditWindow*>(sub->widget()) : nullptr;
}

// atAvailable records the last call's wish, and atHiddenForGood outranks it. After (false, true) a
// call with (true, false) sets atAvailable but the action stays hidden; only (true, true) lifts
// the lasting flag. atBeginnerHidden hides as well and is not changed here.
void TfrmTextEditor::SetActionAvailable(const AnsiString& name, bool available, bool permanent)
{
    QAction* a = Action(name);
    if (!a)
        return;
    int32_t tag = TagOf(a);
    if (permanent)
        tag = available ? (tag & ~atHiddenForGood) : (tag | atHiddenForGood);
    tag = available ? (tag | atAvailable) : (tag & ~atAvailable);
    SetTag(a, tag);
    a->setVisible(available && !(tag & (atBeginnerHidden | atHiddenForGood)));
    if (name == "actForecast") {
        char line[64];
        std::snprintf(line, sizeof line, "Setting forecast, Tag=%04X, Vis=%d, Ena=%d", unsigned(tag & 0xFFFF),
                      a->isVisible() ? 1 : 0, a->isEnabled() ? 1 : 0);
        // A developer's trace: with /DEBUG only, not in every unit's System log.
        TDebug::Instance().Log(line);
    }
}

void TfrmTextEditor::SetActionEnabled(const AnsiString& name, bool enabled)
{
    QAction* a = Action(name);
    if (!a)
        return;
    a->setEnabled(enabled);
    if (name == "actForecast") {
        char line[64];
        std::snprintf(line, sizeof line, "Setting forecast, Tag=%04X, Vis=%d, Ena=%d",
                      unsigned(TagOf(a) & 0xFFFF), a->isVisible() ? 1 : 0, enabled ? 1 : 0);
        TDebug::Instance().Log(line);
        TDebug::Instance().Log(enabled ? "Enabling" : "Disabling");
    }
}

TfrmEditWindow* TfrmTextEditor::CurrentEditWindow() const
{
    return FCurrentWindow.data();
}

// An unchanged window skips the command update; the area's signal handler therefore calls
// UpdateCommands itself in that case.
void TfrmTextEditor::SetCurrentEditWindow(TfrmEditWindow* window)
{
    if (window == FCurrentWindow.data())
        return;
    FCurrentWindow = window;
    UpdateCommands();
}

// With no window left active after a deactivation, the focus goes to the window list.
void TfrmTextEditor::WindowActivation(TfrmEditWindow*, int32_t message)
{
    if (FClosing)
        return;
    RefreshWindowList();
    UpdateCommands();
    if (message == kEditWindowDeactivated && !MDIClient->activeSubWindow())
        cbWindows->setFocus();
}

// Rebuilds the list from scratch, since titles and the number of windows may both have changed.
// The sub window pointers stored with the entries are what the box's handler activates, so the
// list must be rebuilt after windows come or go.
void TfrmTextEditor::RefreshWindowList()
{
    cbWindows->clear();
    QMdiSubWindow* active = MDIClient->activeSubWindow();
    int selected = -1;
    for (QMdiSubWindow* sub : MDIClient->subWindowList()) {
        const QString title = sub->widget() ? sub->widget()->windowTitle() : sub->windowTitle();
        cbWindows->addItem(title, QVariant::fromValue(sub));
        cbWindows->setItemData(cbWindows->count() - 1, title, Qt::ToolTipRole);
        if (sub == active)
            selected = cbWindows->count() - 1;
    }
    cbWindows->setCurrentIndex(selected);
    cbWindows->setToolTip(cbWindows->currentText());
    cbWindows->setEnabled(active != nullptr);
    CmdTitlePanel->SetCaption(
        active ? FTitleText + " - " +
                     QStringToAnsi(active->widget() ? active->widget()->windowTitle() : active->windowTitle())
               : FTitleText);
}

void TfrmTextEditor::ToggleCommandPanel()
{
    ToggleCommandPanel(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
}

void TfrmTextEditor::ToggleCommandPanel(bool floating)
{
    if (CmdPanel->isVisible()) {
        CmdPanel->hide();
        return;
    }
    // In auto-hide mode the panel keeps floating; otherwise Shift decides.
    if (!FAutoHide)
        FloatCommandPanel(floating);
    CmdPanel->show();
    if (FCmdFloating)
        CmdPanel->raise();
}

// Takes the panel out of the layout or puts it back at index 0, above the window area. Dragging
// follows the flag even when the docking does not change.
void TfrmTextEditor::FloatCommandPanel(bool floating)
{
    CmdTitlePanel->SetDragParent(floating);
    if (floating == FCmdFloating)
        return;
    FCmdFloating = floating;
    if (floating) {
        // It stays where it was docked and now lies over the windows.
        const QRect place = CmdPanel->geometry();
        FLayout->removeWidget(CmdPanel);
        // Without a valid geometry the panel gets the frame's width and a height of 91.
        CmdPanel->setGeometry(place.isValid() ? place : QRect(0, 0, width(), kCmdPanelHeight));
        CmdPanel->raise();
    } else {
        FLayout->insertWidget(0, CmdPanel);
    }
}

// CollapsePanels reads the height set here, 91 against 22, to see whether the panel is full.
void TfrmTextEditor::ShowCommandPanelFull(bool full)
{
    // Shrunk, only the title row shows (the buttons are not squeezed under it).
    CommandBar1->setVisible(full);
    CmdPanel->setFixedHeight(full ? kCmdPanelHeight : kTitleHeight + 2);
}

void TfrmTextEditor::ShowFontPanelFull(bool full)
{
    FontImage->setVisible(full);
    FontPanel->setFixedHeight(full ? FFontPanelHeight : kTitleHeight + 2);
}

// Floating, the panel goes to the lower left corner with a width of 360 + 4 = 364; docked, it is
// appended as the last item of the layout, below the windows.
void TfrmTextEditor::FloatFontPanel(bool floating)
{
    FontCaption->SetDragParent(floating);
    if (floating == FFontFloating)
        return;
    FFontFloating = floating;
    if (floating) {
        FLayout->removeWidget(FontPanel);
        FontPanel->setGeometry(0, height() - FontPanel->height(), FontImage->width() + 4, FontPanel->height());
        FontPanel->raise();
    } else {
        // Clears the width limits so that the layout can stretch the panel across the frame.
        FontPanel->setMinimumWidth(0);
        FontPanel->setMaximumWidth(QWIDGETSIZE_MAX);
        FLayout->addWidget(FontPanel);
    }
}

void TfrmTextEditor::ShowPageProtected()
{
    SetActionImage(Action("actPageProtect"), eiProtected);
}

void TfrmTextEditor::ShowPageUnprotected()
{
    SetActionImage(Action("actPageProtect"), eiUnprotected);
}

// Remembers which panels were visible, for RestorePanelsAfterView to bring back just those. There
// is one set of flags, so the two calls must come in pairs and not be nested.
void TfrmTextEditor::HidePanelsForView()
{
    FHideFlags = 0;
    HidePanels(FHideFlags);
    repaint();
    // Lets the hiding and repainting take effect before the caller goes on.
    QCoreApplication::processEvents();
}

void TfrmTextEditor::RestorePanelsAfterView()
{
    repaint();
    QCoreApplication::processEvents();
    RestorePanels(FHideFlags);
    repaint();
}

// Shrinks what is still full and does nothing outside auto-hide mode, so it can be called on every
// mouse move.
void TfrmTextEditor::CollapsePanels()
{
    if (!FAutoHide)
        return;
    if (CmdPanel->maximumHeight() == kCmdPanelHeight)
        ShowCommandPanelFull(false);
    CollapseFontPanel();
}

void TfrmTextEditor::SetAutoHide(bool on)
{
    if (on == FAutoHide)
        return;
    // Set before the panels are touched, because CollapsePanels returns while the flag is off.
    FAutoHide = on;
    // Without tracking, mouse moves would arrive only with a button held down.
    setMouseTracking(on);
    MDIClient->viewport()->setMouseTracking(on);
    if (on) {
        FloatCommandPanel(true);
        if (FontPanel->isVisible())
            FloatFontPanel(true);
        CollapsePanels();
        CmdPanel->raise();
        if (FontPanel->isVisible())
            FontPanel->raise();
    } else {
        // Full height first, then docking: the layout takes the panels back at their normal size.
        ShowCommandPanelFull(true);
        ShowFontPanelFull(true);
        FloatCommandPanel(false);
        FloatFontPanel(false);
    }
}

// Only reacts to the mouse and always passes the event on, so the watched widgets behave as usual.
bool TfrmTextEditor::eventFilter(QObject* watched, QEvent* event)
{
    // In auto-hide mode a panel opens to its full height under the mouse, and the mouse over
    // the windows' area shrinks them again.
    const bool over = event->type() == QEvent::Enter || event->type() == QEvent::MouseMove;
    if (FAutoHide && over) {
        if (watched == CmdPanel || watched == CmdTitlePanel) {
            ShowCommandPanelFull(true);
            CmdPanel->raise();
        } else if (watched == FontPanel || watched == FontCaption) {
            if (FontPanel->maximumHeight() != FFontPanelHeight) {
                // It grows upwards from where its title lies.
                const int grow = FFontPanelHeight - FontPanel->height();
                ShowFontPanelFull(true);
                if (FFontFloating)
                    FontPanel->move(FontPanel->x(), std::max(0, FontPanel->y() - grow));
            }
            FontPanel->raise();
        } else if (watched == MDIClient->viewport()) {
            CollapsePanels();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmTextEditor::mouseMoveEvent(QMouseEvent* event)
{
    if (FAutoHide)
        CollapsePanels();
    QDialog::mouseMoveEvent(event);
}

bool TfrmTextEditor::RequestWeatherPlugin()
{
    // One plug-in reference per granted request: every load counts, a failed one is given back
    // at once, and every granted one is released once (by its window or at destruction).
    const bool bound = LoadWeatherPlugin(FRegistryBase, FPluginFolder);
    if (!bound) {
        UnloadWeatherPlugin();
        return false;
    }
    ++FWeatherRequests;
    return true;
}

void TfrmTextEditor::ReleaseWeatherPlugin()
{
    // An extra release is ignored, so the count never goes below 0.
    if (FWeatherRequests <= 0)
        return;
    --FWeatherRequests;
    UnloadWeatherPlugin();
}

void TfrmTextEditor::SaveQuickFonts()
{
    std::vector<const TTextPhrase*> boxes;
    for (auto& f : FQuickFonts)
        boxes.push_back(f.get());
    // The qualifier is needed: inside the class the plain name means this method.
    kym::SaveQuickFonts(boxes);
}

// Counts from 1 to 4 and gives null outside; the frame keeps ownership.
TTextPhrase* TfrmTextEditor::QuickFont(int32_t index)
{
    return index >= 1 && index <= 4 ? FQuickFonts[index - 1].get() : nullptr;
}

AnsiString TfrmTextEditor::TemplatePagePath() const
{
    return TemplatePage().empty() ? AnsiString() : ExpandDataPath(TemplatePage());
}

void TfrmTextEditor::InsertWeatherStyle(int32_t index)
{
    WithWindow([index](TfrmEditWindow& w) { w.InsertWeather(index); });
}

void TfrmTextEditor::WithWindow(const std::function<void(TfrmEditWindow&)>& run)
{
    // A guarded pointer, because the command may close the window; the test after run then sees
    // null.
    QPointer<TfrmEditWindow> w = ActiveEditWindow();
    if (!w)
        return;
    run(*w);
    // Typing goes on in the page after a command: a bar button left with the focus would take
    // the next Space as another click (Date, Space: the date dialog again).
    if (w && w == ActiveEditWindow() && w->Surface())
        w->Surface()->setFocus(Qt::OtherFocusReason);
}

int32_t TfrmTextEditor::Ask(const AnsiString& question, int32_t buttons)
{
    return AskQuestion(question, buttons);
}

// Deletes no window itself: it asks each modified one through ConfirmClose and stops at the first
// refusal.
bool TfrmTextEditor::CloseEditWindows()
{
    for (TfrmEditWindow* w : EditWindows())
        if (w->Modified() && !w->ConfirmClose())
            return false;
    return true;
}

// QDialog's accept and reject also end here, so they too go through the questions and the saving
// of the quick fonts.
void TfrmTextEditor::done(int result)
{
    // Leaving the frame closes its windows: a modified page asks first, Cancel stays.
    if (!CloseEditWindows())
        return;
    SaveQuickFonts();
    QDialog::done(result);
}

// --- The frame's own commands

void TfrmTextEditor::MainMenuBtnClick()
{
    done(mrCancel);
}

void TfrmTextEditor::btnNewClick()
{
    TfrmEditWindow* window = CreateEditWindow();
    AttachEditWindow(window);
    window->PageLoaded();
    ActivateEditWindow(window);
}

// Erasing allows several files, which must exist; opening takes one name that may be new, with a
// prompt to create it. The owner widget is the dialog's parent.
TExtOpenPictureDialog* TfrmTextEditor::NewPageDialog(QWidget* owner, const char* title, bool erase)
{
    auto* dialog = new TExtOpenPictureDialog(owner);
    dialog->Title = title;
    dialog->DefaultExt = "mvq";
    dialog->Filter = erase ? "Text Pages|*.mvq" : kOpenPageFilter;
    dialog->Options = erase ? ofHideReadOnly | ofNoChangeDir | ofAllowMultiSelect | ofFileMustExist
                            : ofHideReadOnly | ofNoChangeDir | ofPathMustExist | ofCreatePrompt;
    // The label above a page's preview is the page's title.
    dialog->OnGetLabel = [](QObject*, const AnsiString& fileName, AnsiString& label) {
        const AnsiString title = ReadPageChunkString(fileName, pcComment);
        if (!title.empty())
            label = title;
    };
    return dialog;
}

bool TfrmTextEditor::RunPageDialog(const std::function<bool()>& choose)
{
    // Page files count as pictures while the dialog lists and previews them.
    HookMVQ();
    // The destructor unhooks on every way out of the function, an exception from choose included.
    struct TUnhook {
        ~TUnhook() { UnhookMVQ(); }
    } unhook;
    return choose();
}

// Fills the three callbacks through which the load, erase and template commands reach their
// dialogs. A function put in place of a chooser must return false for cancel and otherwise fill in
// the names.
void TfrmTextEditor::InstallDialogSeams()
{
    ChooseOpenName = [this](const AnsiString&, AnsiString& name, bool& readOnly) {
        if (!OpenDialog1->Execute())
            return false;
        name = OpenDialog1->FileName;
        readOnly = (OpenDialog1->Options & ofReadOnly) != 0;
        return true;
    };
    ChooseEraseNames = [this](const AnsiString&, std::vector<AnsiString>& names) {
        if (!EraseDialog1->Execute())
            return false;
        names = EraseDialog1->Files;
        return true;
    };
    AskQuestion = [](const AnsiString& question, int32_t buttons) {
        return DisplayMessageDlgCentred(question, mtConfirmation, TMsgDlgButtons(buttons), 0);
    };
}

// The open dialog is shared with the template command, so name, filter and extension are set anew
// each time. An empty name ends quietly.
void TfrmTextEditor::LoadPageBtnClick()
{
    TExtOpenPictureDialog& dialog = *OpenDialog1;
    dialog.FileName.clear();
    dialog.Filter = GetPageFilter();
    dialog.DefaultExt = GetPageExtension();
    AnsiString name;
    bool readOnly = false;
    if (!RunPageDialog([&] { return ChooseOpenName(dialog.Title, name, readOnly); }))
        return;
    if (!name.empty())
        EditPage(ExpandPictureEntry(name), true, readOnly);
}

void TfrmTextEditor::ErasePageBtnClick()
{
    TExtOpenPictureDialog& dialog = *EraseDialog1;
    dialog.FileName.clear();
    dialog.Filter = GetPageFilter();
    dialog.DefaultExt = GetPageExtension();
    std::vector<AnsiString> names;
    if (!RunPageDialog([&] { return ChooseEraseNames(dialog.Title, names); }))
        return;
    if (names.empty())
        return;
    // One file is named in the question, several are only counted: three give "Do you want to
    // delete 3 files?"
    const AnsiString question = names.size() == 1 ? "Do you want to delete the file: " + names[0]
                                                  : "Do you want to delete " + std::to_string(names.size()) + " files?";
    if (Ask(question, MsgDlgButton(mbYes) | MsgDlgButton(mbNo)) != mrYes)
        return;
    for (const AnsiString& name : names) {
        // After a failed delete OK goes on with the next file and Cancel leaves the rest; files
        // already deleted stay deleted.
        if (std::remove(name.c_str()) == 0)
            continue;
        if (Ask("Could not delete the file " + name + ".\r\nIt may be open elsewhere, or read-only.",
                MsgDlgButton(mbOK) | MsgDlgButton(mbCancel)) == mrCancel)
            break;
    }
}

// Yes picks a page, No clears the template, and any other answer leaves it. The new value goes to
// memory first and then to the registry, so it holds for this run even if the key does not open.
void TfrmTextEditor::btnDefaultPageClick()
{
    const int32_t answer =
        Ask("Should a template page be set?", MsgDlgButton(mbYes) | MsgDlgButton(mbNo) | MsgDlgButton(mbCancel));
    AnsiString value = TemplatePage();
    if (answer == mrYes) {
        // The open dialog, starting at the current template.
        TExtOpenPictureDialog& dialog = *OpenDialog1;
        dialog.FileName = TemplatePage().empty() ? AnsiString() : ExpandDataPath(TemplatePage());
        dialog.Filter = kOpenPageFilter;
        dialog.DefaultExt = "mvq";
        AnsiString name = dialog.FileName;
        bool readOnly = false;
        if (!RunPageDialog([&] { return ChooseOpenName(dialog.Title, name, readOnly); }))
            return;
        if (name.empty())
            return;
        // Stored in compact form; TemplatePagePath expands it on use.
        value = CompactDataPath(ExpandPictureEntry(name));
    } else if (answer == mrNo) {
        value.clear();
    } else {
        return;
    }
    if (value == TemplatePage())
        return;
    TemplatePage() = value;
    TRegistry registry(HKEY_LOCAL_MACHINE);
    if (registry.OpenKey(FRegistryBase + "\\TextEditor", true))
        registry.WriteString("TemplatePage", value);
}

void TfrmTextEditor::btnLoadMouseDown(QPoint screen)
{
    // popup returns while the menu is still open, so the menu is kept in a member and the previous
    // one is deleted here.
    delete FHistoryMenu;
    FHistoryMenu = HistoryPopupMenu(GetHistoryKey(), this, [this](QAction* entry) {
        // Unlike the load command, the history passes false for creating a missing file.
        EditPage(HistoryItemText(entry), false, false);
    });
    if (FHistoryMenu)
        FHistoryMenu->popup(screen);
}

// Qt's codes for letters and digits equal their ASCII codes, so the low byte plus the modifier
// bits matches the bar's shortcuts: Alt+3 becomes scAlt with '3', as AddWeatherStyleCommands set
// it. Without Alt the bar is not asked.
void TfrmTextEditor::keyPressEvent(QKeyEvent* event)
{
    // The command bar's items answer their shortcuts before anything else.
    TShortCut shortcut = TShortCut(event->key() & 0xFF);
    if (event->modifiers() & Qt::AltModifier)
        shortcut |= scAlt;
    if (event->modifiers() & Qt::ControlModifier)
        shortcut |= scCtrl;
    if (event->modifiers() & Qt::ShiftModifier)
        shortcut |= scShift;
    if ((event->modifiers() & Qt::AltModifier) && CommandBar1->ExecuteShortCut(shortcut)) {
        event->accept();
        return;
    }
    // Escape is swallowed, since QDialog would otherwise reject and so leave the editor.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace kym
