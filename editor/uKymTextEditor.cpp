/*
 * Provides the editor frame for pages and for crawls, with mode 1 meaning crawls, by extending the
 * general text editor frame with commands, a main menu and a font panel. Commands are registered
 * first, menus then pick them up by name, and the mode switches decide which are available. The
 * tag and category on each action, together with the Beginner or Advanced choice, drive
 * visibility, which changeMenuView works out again after each command update. Dialogs and the font
 * panel are reached through hooks that may be unset, so each use tests its hook. Closing the frame
 * with a switch code tells the caller which editor to open next.
 */
#include "editor/uKymTextEditor.h"

#include "editor/fNewFontSettings.h"

#include <QAction>
#include <QActionGroup>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPointer>
#include <QVBoxLayout>

#include "display/uMenuCommands.h"
#include "editor/PicDlgs.h"
#include "editor/fKymEditWindow.h"
#include "editor/uEditDialogs.h"
#include "editor/uEditorImages.h"
#include "effects/uWeatherStyle.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "foundation/ui/CommandBar.h"
#include "foundation/ui/uBaseWindows.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// The atHiddenForGood part keeps changeMenuView from showing these commands in either view while
// it is set in their tag.
constexpr int32_t kHiddenUntilCrawl = 255 + atHiddenForGood;

// Commands that SetCrawlMode makes unavailable. The names must match those given to AddCommand.
const char* const kCrawlUnavailable[] = {
    "actCrawlEditor", "actGauges",       "actForecast",    "actCondition",        "actImportText",
    "actDatabaseRepeat", "actBlendedBackground", "actInsertImage", "actInsertAnimation", "actLiveVideo",
    "actGrid",        "actHotspot",      "actCloneHotspot", "actAnalogClock",     "actTextAnimation",
    "actEffect",      "actAdjustViewArea", "actScreenSize", "actTemplatePage",    "actAttachSound",
    "actLayers",      "actPageProtect"};

// Puts in place of a command in its menu an entry with the menu's own caption (null: the
// command's), hint or shortcut. The entry shows the command's picture and state and runs it;
// it carries the shortcut only when the command has none, else it shows the command's.
void GiveMenuCaption(QMenu* menu, QAction* command, const char* caption, const char* hint = nullptr,
                     const char* shortcut = nullptr)
{
    if (!menu || !command)
        return;
    auto* entry = new QAction(menu);
    // Drops the three letters "act": "actScheduler" gives "mnuScheduler".
    entry->setObjectName("mnu" + command->objectName().mid(3));
    const QString text = caption ? QString(caption) : command->text();
    // Two actions with the same key would make it ambiguous in Qt and neither would fire, so the
    // entry binds a key only when the command has none.
    if (command->shortcut().isEmpty()) {
        entry->setText(text);
        if (shortcut)
            entry->setShortcut(QKeySequence(shortcut));
    } else {
        // QMenu shows what follows a tab as the shortcut, without a second binding of the key.
        entry->setText(text + '\t' + command->shortcut().toString(QKeySequence::NativeText));
    }
    entry->setToolTip(hint ? QString(hint) : command->toolTip());
    entry->setStatusTip(entry->toolTip());
    // Copies the changing state only. Text, hints and shortcut are set once above, so a later
    // change of the command's text does not reach the menu.
    auto follow = [entry, command] {
        entry->setIcon(command->icon());
        entry->setIconVisibleInMenu(command->isIconVisibleInMenu());
        entry->setEnabled(command->isEnabled());
        entry->setVisible(command->isVisible());
    };
    // The entry is the context object, so the connection ends when the menu deletes its entry.
    QObject::connect(command, &QAction::changed, entry, follow);
    QObject::connect(entry, &QAction::triggered, command, [command] { command->trigger(); });
    // The changed signal reports later changes only, so the present state has to be copied once by
    // hand.
    follow();
    // Inserted before the command is removed, because the command marks the position in the menu.
    menu->insertAction(command, entry);
    menu->removeAction(command);
}

} // namespace

// The order of the steps matters. Commands must exist before the menus, since AddMenu looks them
// up by name, and the menus before the stored view can be checked and changeMenuView can run.
// Reopening the last file comes at the end, when dialogs, mode and view are set up.
TKymTextEditor::TKymTextEditor(QWidget* owner, bool reopen, int32_t mode) : TfrmTextEditor(owner, true), FMode(mode)
{
    FRectangleSelect = true;
    FLastFileValue = mode == 1 ? "LastCrawl" : "LastTextPage";
    FCrawlFlag = mode == 1;
    BuildKymCommands();
    BuildMainMenu();
    if (mode == 1)
        SetCrawlMode();
    else
        SetPageMode();
    FrameCreate();
    TRegistry user(HKEY_CURRENT_USER);
    // Without a stored value the Beginner choice made in BuildMainMenu stands.
    if (user.OpenKeyReadOnly(FRegistryBase + "\\TextEditor") && user.ValueExists("AdvancedMode")) {
        const bool advanced = user.ReadBool("AdvancedMode");
        (advanced ? AdvancedViewItem : BeginnerView)->setChecked(true);
    }
    changeMenuView(nullptr);
    // These three are also in kCrawlUnavailable; they are turned off again here, after FrameCreate
    // and changeMenuView have run.
    if (mode == 1)
        for (const char* name : {"actGauges", "actForecast", "actCondition"})
            SetActionAvailable(name, false, true);
    // The page dialogs start in the configured pages folder.
    const AnsiString pages = Config ? Config->DirectoryPages : AnsiString(".\\Pages\\");
    for (TExtOpenPictureDialog* dialog : {OpenDialog1, EraseDialog1}) {
        SetDialogInitialDir(dialog, pages);
        // Taken back from the dialog, so InitialDir holds the absolute form even when the
        // configured folder is relative, as the fallback ".\\Pages\\" is.
        dialog->InitialDir = QStringToAnsi(dialog->directory().absolutePath());
    }
    if (Config && Config->AutoHideEditor)
        SetAutoHide(true);
    // Without a Config the last file is reopened, as if ReloadPages were set. Pages and crawls use
    // different value names, so each mode returns to its own file; one that no longer exists is
    // passed over.
    if (reopen && (!Config || Config->ReloadPages)) {
        const AnsiString last = ReadRegString(FLastFileValue, AnsiString());
        if (!last.empty() && FileExists(ExpandDataPath(last)))
            EditPage(ExpandDataPath(last), false, false);
    }
}

// Stores the view that the constructor restores. The menu actions still exist here, as child
// widgets are destroyed only after this body.
TKymTextEditor::~TKymTextEditor()
{
    TRegistry user(HKEY_CURRENT_USER);
    if (user.OpenKey(FRegistryBase + "\\TextEditor", true))
        user.WriteBool("AdvancedMode", AdvancedView());
}

// Registers the commands this frame adds to those of its base class. The three switch commands
// close the frame through done, and the code becomes the result of exec in InstallTextEditor. The
// crawl commands mostly reuse the page handlers, because the file filter and extension already
// follow the mode.
void TKymTextEditor::BuildKymCommands()
{
    AddCommand("actScheduler", "Scheduler", "Scheduler", "Alt+D", false, atNoWindow,
               [this] { done(kSwitchToScheduler); });
    AddCommand("actTextEditor", "Text Editor", "Text Editor", "", false, kHiddenUntilCrawl,
               [this] { done(kSwitchToTextEditor); });
    AddCommand("actCrawlEditor", "Crawl Editor", "Crawl Editor", "", false, atNoWindow,
               [this] { done(kSwitchToCrawlEditor); });
    AddCommand("actLoadCrawl", "Load Crawl", "Load Crawl", "", false, kHiddenUntilCrawl, [this] { LoadPageBtnClick(); });
    AddCommand("actSaveCrawl", "Save Crawl", "Save Crawl", "", false, kHiddenUntilCrawl,
               [this] { WithWindow([](TfrmEditWindow& w) { w.SavePage(); }); });
    AddCommand("actEraseCrawl", "Erase Crawl", "Erase Crawl", "", false, kHiddenUntilCrawl,
               [this] { ErasePageBtnClick(); });
    AddCommand("actDatabase", "Database", "Define databases", "", true, 0, [this] {
        WithWindow([](TfrmEditWindow& w) {
            // The database functions belong to TKymEditWindow, so a window of another type is left
            // alone.
            if (auto* k = dynamic_cast<TKymEditWindow*>(&w))
                k->DefineDatabases();
        });
    });
    AddCommand("actDatabaseRepeat", "DB-Repeat", "Create a box to display multiple rows from a database", "", true, 0,
               [this] {
                   WithWindow([](TfrmEditWindow& w) {
                       if (auto* k = dynamic_cast<TKymEditWindow*>(&w))
                           k->EditDatabaseRepeat();
                   });
               });
    AddCommand("actOpenNewPage", "Open Page in New Window", "", "Alt+Shift+O", false, atNoWindow,
               [this] { LoadPageBtnClick(); }, false);
    QAction* flash = AddCommand("actFlashVideo", "Flash Video", "", "", false, 0, [] {}, false);
    // The "Disabled" category makes changeMenuView hide this command in both views.
    flash->setProperty("Category", "Disabled");
    AddCommand("actNewCrawl", "New Crawl", "Creates a new unnamed crawl", "Alt+Shift+N", false, kHiddenUntilCrawl,
               [this] { btnNewClick(); });
    AddCommand("actForecast", "Forecast Group", "Inserts a weather forecast into the  current image..", "", true, 0,
               [this] { actForecastExecute(); });
    AddCommand("actCondition", "Condition", "Inserts a weather condition graphic or text.", "", true, 0,
               [this] { actConditionExecute(); });
    // Starts with page editing: these five are off until SetCrawlMode turns the same five on.
    for (const char* name : {"actTextEditor", "actLoadCrawl", "actSaveCrawl", "actEraseCrawl", "actNewCrawl"})
        SetActionAvailable(name, false, true);
    // Only the toolbar item gets the shorter caption; the action keeps "Forecast Group" for the
    // menu.
    if (TCommandItem* item = CommandItem("actForecast"))
        item->SetCaption("Forecast Grp");
}

// A name without a registered command is skipped without a message, so a misspelt name shows up
// only as a missing entry.
QMenu* TKymTextEditor::AddMenu(const char* title, std::initializer_list<const char*> actions)
{
    QMenu* menu = MainMenu1->addMenu(title);
    for (const char* name : actions)
        if (QAction* a = Action(name))
            menu->addAction(a);
    return menu;
}

void TKymTextEditor::BuildMainMenu()
{
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName("MainMenu1");
    FLayout->setMenuBar(MainMenu1);
    // Page and crawl variants stand side by side, such as "actLoadPage" and "actLoadCrawl"; their
    // availability in the current mode decides which one is seen.
    QMenu* file = AddMenu("File", {"actMainMenu", "actScheduler", "actCrawlEditor", "actTextEditor", "actNewPage",
                                   "actNewCrawl", "actLoadPage", "actLoadCrawl", "actSavePage", "actSaveCrawl",
                                   "actPrint"});
    // GiveMenuCaption replaces a command in its place, so it has to follow the AddMenu call that
    // put the command there.
    GiveMenuCaption(file, Action("actScheduler"), "Go To Scheduler");
    GiveMenuCaption(file, Action("actCrawlEditor"), "Go To Crawl");
    GiveMenuCaption(file, Action("actTextEditor"), "Go To Text Editor");
    GiveMenuCaption(file, Action("actLoadPage"), "Open Page", "Opens a Page in a new Window");
    GiveMenuCaption(file, Action("actLoadCrawl"), "Open Crawl", "Opens a Crawl in a new Window", "Alt+L");
    GiveMenuCaption(file, Action("actSaveCrawl"), nullptr, nullptr, "Alt+S");
    AddMenu("Edit", {"actUndo", "actRedo"});
    AddMenu("Format", {"actChangeFont", "actChangeColor", "actSelectBullet", "actInsertTime", "actInsertDate",
                       "actEffect", "actTextAnimation"});
    QMenu* insert = AddMenu("Insert", {"actBlendedBackground", "actInsertImage", "actAnalogClock", "actAttachSound",
                                       "actInsertAnimation", "actLiveVideo", "actFlashVideo"});
    GiveMenuCaption(insert, Action("actInsertImage"), "Graphic");
    AddMenu("Tools", {"actView", "actSpellCheck", "actScreenSize", "actGrid", "actAdjustViewArea",
                      "actPrintToClipboard", "actImportText"});
    QMenu* page = AddMenu("Page", {"actErasePage", "actEraseCrawl", "actPageProtect", "actPageComment",
                                   "actTemplatePage", "actLayers"});
    GiveMenuCaption(page, Action("actEraseCrawl"), nullptr, nullptr, "Alt+E");
    // Kept in a member because AddWeatherStyleCommands later inserts one item per weather style.
    WeatherMenu = AddMenu("Weather", {"actGauges", "actForecast", "actCondition"});
    AddMenu("Database", {"actDatabase", "actDatabaseRepeat"});
    QMenu* view = MainMenu1->addMenu("Drop Down View / Toolbar View");
    auto* group = new QActionGroup(view);
    BeginnerView = view->addAction("Beginner (some buttons)");
    AdvancedViewItem = view->addAction("Advanced (all buttons)");
    for (QAction* a : {BeginnerView, AdvancedViewItem}) {
        a->setCheckable(true);
        a->setActionGroup(group);
        QObject::connect(a, &QAction::triggered, this, [this, a] { changeMenuView(a); });
    }
    // setChecked does not emit triggered, so changeMenuView does not run while the menu bar is
    // still being built.
    BeginnerView->setChecked(true);
    QMenu* windows = MainMenu1->addMenu("Window");
    windows->addAction("Next", QKeySequence("Ctrl+F6"), this, [this] { MDIClient->activateNextSubWindow(); });
    windows->addAction("Arrange", this, [this] {
        // The minimised windows line up along the bottom of the area.
        int x = 0;
        // Windows are placed from the left by their own widths: two minimised ones of 160 pixels
        // go to x 0 and 160.
        const int bottom = MDIClient->viewport()->height();
        for (QMdiSubWindow* sub : MDIClient->subWindowList())
            if (sub->isMinimized()) {
                sub->move(x, bottom - sub->height());
                x += sub->width();
            }
    });
    windows->addAction("Cascade", this, [this] { MDIClient->cascadeSubWindows(); });
    windows->addAction("Tile", this, [this] { MDIClient->tileSubWindows(); });
    windows->addAction("Close", QKeySequence("Ctrl+F4"), this, [this] {
        if (QMdiSubWindow* sub = MDIClient->activeSubWindow())
            sub->close();
    });
    WindowMenu = windows;
    // The list is rebuilt each time the menu opens, so windows need not report being opened,
    // closed or renamed.
    QObject::connect(windows, &QMenu::aboutToShow, this, [this] { RefreshWindowMenu(); });
}

// Entries made here carry the "WindowListEntry" property, which tells them from the fixed items on
// the next rebuild. Deleting an action also takes it out of the menu, and actions() returns a copy
// of the list, so the loop is not disturbed.
void TKymTextEditor::RefreshWindowMenu()
{
    // The open windows follow the menu's own items, numbered, the active one checked.
    for (QAction* a : WindowMenu->actions())
        if (a->property("WindowListEntry").toBool())
            delete a;
    const auto subs = MDIClient->subWindowList();
    if (subs.isEmpty())
        return;
    QAction* separator = WindowMenu->addSeparator();
    separator->setProperty("WindowListEntry", true);
    QMdiSubWindow* active = MDIClient->activeSubWindow();
    int number = 0;
    for (QMdiSubWindow* sub : subs) {
        QString caption = sub->widget() ? sub->widget()->windowTitle() : sub->windowTitle();
        caption.replace("&", "&&"); // a page named "A & B" shows its ampersand
        ++number;
        // The first nine get their digit as the access key; the tenth reads "10 name" without one,
        // since an access key is a single character.
        QAction* entry = WindowMenu->addAction(number <= 9 ? QString("&%1 %2").arg(number).arg(caption)
                                                           : QString("%1 %2").arg(number).arg(caption));
        entry->setProperty("WindowListEntry", true);
        entry->setCheckable(true);
        entry->setChecked(sub == active);
        // A guarded pointer, as the window may be gone by the time its entry is triggered; it then
        // reads as null.
        QPointer<QMdiSubWindow> target(sub);
        QObject::connect(entry, &QAction::triggered, this, [this, target] {
            if (target)
                MDIClient->setActiveSubWindow(target);
        });
    }
}

bool TKymTextEditor::AdvancedView() const
{
    return AdvancedViewItem && AdvancedViewItem->isChecked();
}

// Applies the Beginner or Advanced view to actions, weather buttons and menus. The sender is the
// view item chosen, or null to apply the current choice again. Running it repeatedly gives the
// same result, which matters because UpdateCommands calls it each time.
void TKymTextEditor::changeMenuView(QAction* sender)
{
    if (sender)
        sender->setChecked(true);
    const bool advanced = AdvancedView();
    for (QAction* a : FActions) {
        int32_t tag = a->property("Tag").toInt();
        const QString category = a->property("Category").toString();
        if (category == "Disabled") {
            // Hidden whatever the view, and the bits are kept in the tag for other readers of it.
            tag |= 0x500;
            a->setVisible(false);
        } else if (category != "Advanced" || advanced) {
            // Only the beginner bit is cleared. An action that is hidden for good stays hidden
            // even in the advanced view.
            tag &= ~atBeginnerHidden;
            a->setVisible(!(tag & atHiddenForGood));
        } else {
            tag |= atBeginnerHidden;
            a->setVisible(false);
        }
        a->setProperty("Tag", tag);
    }
    const bool active = HasActiveEditWindow();
    // Tests for names that begin with "wtr". These toolbar items show only in the advanced view
    // and are enabled only while an edit window is active.
    for (auto& [name, item] : FItems)
        if (name.rfind("wtr", 0) == 0) {
            item->setVisible(advanced);
            item->setEnabled(active);
        }
    // Done last, because a menu is shown only if some entry in it is visible, and that was settled
    // above. Separators do not count, or a menu holding nothing else would still show.
    for (QAction* menu : MainMenu1->actions()) {
        if (!menu->menu())
            continue;
        bool any = false;
        for (QAction* a : menu->menu()->actions())
            any = any || (a->isVisible() && !a->isSeparator());
        menu->setVisible(any);
    }
}

TfrmEditWindow* TKymTextEditor::CreateEditWindow()
{
    auto* window = new TKymEditWindow(this, 0, FMode == 1);
    // The window gets the same value name the constructor reads when it reopens the last file.
    window->SetLastFileValue(FLastFileValue);
    return window;
}

void TKymTextEditor::AttachEditWindow(TfrmEditWindow* window)
{
    // The base class attaches first; the crawl settings are then applied on top.
    TfrmTextEditor::AttachEditWindow(window);
    if (FMode == 1) {
        window->SetCrawlMode();
        window->SetSaveDialogTitle("Save Crawl");
    }
}

// Adds the weather styles to the Weather menu besides what the base class does with them, and
// returns the base class's count. Forecast and Condition need at least one style and are off in
// crawl mode even when styles exist.
int32_t TKymTextEditor::AddWeatherStyleCommands()
{
    const int32_t count = TfrmTextEditor::AddWeatherStyleCommands();
    const bool none = count == 0 || FCrawlMode;
    for (const char* name : {"actForecast", "actCondition"})
        SetActionAvailable(name, !none, none);
    if (WeatherMenu) {
        int32_t index = 0;
        // Remembered before the loop. Inserting each style before this same action keeps them in
        // list order above the existing entries; if it is null, insertAction appends.
        QAction* first = WeatherMenu->actions().isEmpty() ? nullptr : WeatherMenu->actions().front();
        for (TWeatherStyle* style = FirstWeatherStyle(); style; style = style->Next, ++index) {
            auto* item = new QAction(AnsiToQString(style->Name), WeatherMenu);
            item->setObjectName(AnsiToQString("wtrMenu" + style->Name));
            item->setProperty("Tag", index);
            item->setToolTip(AnsiToQString(style->Name));
            item->setStatusTip(AnsiToQString(style->Name));
            const std::unique_ptr<TGraphic> picture = WeatherStylePicture(*style);
            // -1 stands for no image, when the style has no picture or there is no image list; the
            // item is then text only.
            const int32_t image = picture && ImageList1 ? AddStretchedImage(*ImageList1, *picture) : -1;
            item->setProperty("ImageIndex", image);
            if (image >= 0) {
                item->setIcon(ListImageIcon(*ImageList1, image));
                item->setIconVisibleInMenu(true);
            }
            // The first nine styles get Alt+1 to Alt+9; index 9, the tenth, gets no shortcut.
            if (index < 9)
                item->setShortcut(QKeySequence(QString("Alt+%1").arg(index + 1)));
            // A copy for the handler, because index moves on with the loop.
            const int32_t n = index;
            QObject::connect(item, &QAction::triggered, this, [this, n] { InsertWeatherStyle(n); });
            WeatherMenu->insertAction(first, item);
        }
        WeatherMenu->menuAction()->setVisible(count > 0);
    }
    return count;
}

AnsiString TKymTextEditor::GetPageFilter() const
{
    // Both extensions can be opened, while GetPageExtension names hcl alone.
    return FMode == 1 ? "Horizontal Crawls|*.hcl;*.hcr" : TfrmTextEditor::GetPageFilter();
}

AnsiString TKymTextEditor::GetPageExtension() const
{
    return FMode == 1 ? "hcl" : TfrmTextEditor::GetPageExtension();
}

AnsiString TKymTextEditor::GetHistoryKey() const
{
    // The last part repeats the value of hlCrawlEditor in uHistoryList.h, so a change of the list
    // name has to be made in both places.
    return FMode == 1 ? FRegistryBase + "\\HistoryLists\\hlCrawlEditor" : TfrmTextEditor::GetHistoryKey();
}

void TKymTextEditor::UpdateCommands()
{
    // The view is applied after the base class has updated the commands, so its hiding has the
    // last word.
    TfrmTextEditor::UpdateCommands();
    if (MainMenu1)
        changeMenuView(nullptr);
}

void TKymTextEditor::HidePanels(int32_t& flags)
{
    TfrmTextEditor::HidePanels(flags);
    // The 0x10 bit is set only if the menu bar was visible, so RestorePanels does not bring up one
    // that was already hidden.
    if (MainMenu1 && MainMenu1->isVisible()) {
        MainMenu1->hide();
        flags |= 0x10;
    }
}

void TKymTextEditor::RestorePanels(int32_t flags)
{
    TfrmTextEditor::RestorePanels(flags);
    if ((flags & 0x10) && MainMenu1)
        MainMenu1->show();
}

void TKymTextEditor::ToggleFontPanel()
{
    SetFontPanelVisible(!IsFontPanelVisible());
}

void TKymTextEditor::ShowFormat(const TTextLine*, const TTextPhrase*, int32_t, bool)
{
    // The panel reads the current window's line, phrase and selection itself.
    auto& hook = EditDialogHooks().ShowFontSettings;
    // The active window serves as a fallback while no window has been made current.
    TfrmEditWindow* window = CurrentEditWindow() ? CurrentEditWindow() : ActiveEditWindow();
    if (FontSettings && hook && window)
        hook(FontSettings, *window);
}

// The index counts from 1: 1 returns the first font of the panel, while 0 or a number past the end
// returns null. The phrase stays owned by the panel. Without the new font panel the base class
// answers.
TTextPhrase* TKymTextEditor::QuickFont(int32_t index)
{
    auto* panel = dynamic_cast<TfrmNewFontSettings*>(FontSettings);
    if (!panel)
        return TfrmTextEditor::QuickFont(index);
    auto& fonts = panel->QuickFonts();
    return index >= 1 && size_t(index) <= fonts.size() ? fonts[size_t(index) - 1].get() : nullptr;
}

void TKymTextEditor::SaveQuickFonts()
{
    if (auto* panel = dynamic_cast<TfrmNewFontSettings*>(FontSettings))
        panel->SaveQuickFontList();
    else
        TfrmTextEditor::SaveQuickFonts();
}

void TKymTextEditor::SetCurrentEditWindow(TfrmEditWindow* window)
{
    // Compared before the base call, which replaces the current window; afterwards the two would
    // be equal.
    const bool changed = window != CurrentEditWindow();
    TfrmTextEditor::SetCurrentEditWindow(window);
    if (changed)
        AttachFontSettings(window);
}

// Binds the panel to the window first, then has it show that window's format. Does nothing until
// there is a panel, a window and the hook.
void TKymTextEditor::AttachFontSettings(TfrmEditWindow* window)
{
    auto& attach = EditDialogHooks().AttachFontSettings;
    if (!FontSettings || !window || !attach)
        return;
    attach(FontSettings, *window);
    if (auto& show = EditDialogHooks().ShowFontSettings)
        show(FontSettings, *window);
}

bool TKymTextEditor::IsFontPanelVisible() const
{
    return FontSettings && FontSettings->isVisible();
}

void TKymTextEditor::SetFontPanelVisible(bool visible)
{
    if (FontSettings)
        FontSettings->setVisible(visible);
}

// Creates the panel on the first call that finds a hook; later calls keep the existing one and do
// not show it again if it was hidden.
void TKymTextEditor::ShowFontPanel()
{
    FCaretFormatMode = true;
    auto& hook = EditDialogHooks().CreateFontSettings;
    if (!FontSettings && hook) {
        FontSettings = hook(this, FRegistryBase, FCrawlMode, FCaretFormatMode);
        if (FontSettings) {
            FLayout->addWidget(FontSettings);
            FontSettings->show();
            // A window may have become current before the panel existed, and SetCurrentEditWindow
            // attaches only on a change, so it is attached here.
            AttachFontSettings(CurrentEditWindow() ? CurrentEditWindow() : ActiveEditWindow());
        }
    }
    // Hidden on each call, whether or not a panel could be created.
    for (const char* name : {"btnFont", "btnColor"})
        if (TCommandItem* item = CommandItem(name))
            item->setVisible(false);
}

void TKymTextEditor::SetPageMode()
{
    TfrmTextEditor::SetPageMode();
    SetActionAvailable("actNewCrawl", false, true);
}

// Runs after BuildKymCommands, which leaves the crawl commands off. Page file commands go off,
// their crawl counterparts come on together with the way back to the text editor, and the commands
// in kCrawlUnavailable go off.
void TKymTextEditor::SetCrawlMode()
{
    TfrmTextEditor::SetCrawlMode();
    for (const char* name : {"actNewPage", "actLoadPage", "actSavePage", "actErasePage"})
        SetActionAvailable(name, false, true);
    for (const char* name : {"actNewCrawl", "actLoadCrawl", "actSaveCrawl", "actEraseCrawl", "actTextEditor"})
        SetActionAvailable(name, true, true);
    for (const char* name : kCrawlUnavailable)
        SetActionAvailable(name, false, true);
    SetActionEnabled("actNewCrawl", true);
    CommandBar1->SetRegistryItem("Horizontal-Crawl");
    // The same frame edits pages and crawls; its title tells the operator which of them it is.
    setWindowTitle("Crawl Editor");
    OpenDialog1->Title = "Open Crawl";
    EraseDialog1->Title = "Erase Crawl";
}

// Edits the forecast box that is the current item, or creates one. The dialog starts from the
// stored number and setting and hands back new ones; nothing in the page changes until it has been
// accepted, so cancelling leaves no undo step.
void TKymTextEditor::actForecastExecute()
{
    TfrmEditWindow* w = ActiveEditWindow();
    auto& hook = EditDialogHooks().WeatherForecast;
    if (!w || !hook)
        return;
    TTextLine* item = w->CurrentItem();
    // All three tests are needed, since a condition box is a skWeather item as well and differs by
    // its text.
    const bool existing = item && item->IsSpecial(skWeather) && item->Text == "<FORECAST>";
    AnsiString setting = existing ? GetKeyValue(item->Options, "FORECAST") : AnsiString();
    const int32_t result = hook(this, existing ? item->Param1 : 0, setting);
    // A result of -1 means cancelled. Whether the window can be written to is asked only once
    // there is something to store.
    if (result == -1 || !w->CheckWritable())
        return;
    if (existing) {
        w->BeginEdit();
        w->BeginItemChange(item);
    } else {
        // The new box takes the command's undo step.
        item = w->NewCentredBox(300, 300, true);
        if (!item)
            return;
        item->Flags |= 0x10020;
        item->Special = skWeather;
        item->Text = "<FORECAST>";
    }
    item->Param1 = result;
    item->Options = SetKeyValue(item->Options, "FORECAST", "(" + setting + ")");
    // Closes the edit for both branches, whether it was begun above or by NewCentredBox.
    w->EndItemChange(item);
    w->EndEdit();
}

// A condition is either a graphic box or a phrase within the text. The method finds which of the
// two is current, lets the dialog change its values and its kind, then updates it in place or
// inserts one.
void TKymTextEditor::actConditionExecute()
{
    TfrmEditWindow* w = ActiveEditWindow();
    auto& hook = EditDialogHooks().Condition;
    if (!w || !hook)
        return;
    TTextLine* item = w->CurrentItem();
    TTextPhrase* phrase = w->Caret().Phrase;
    const bool graphicNow = item && item->IsSpecial(skWeather) && item->Text == "<CONDITION>";
    // The graphic box is tested first, so at most one of graphicNow and textNow is true.
    const bool textNow = !graphicNow && phrase && (phrase->Flags & pfSpecial) &&
                         phrase->SpecialKind() == skWeather && phrase->Text == "<CONDITION>";
    int32_t parameter = graphicNow ? item->Param1 : textNow ? phrase->Parm : 0;
    AnsiString setting = graphicNow ? GetKeyValue(item->Options, "WEATHER")
                         : textNow  ? GetKeyValue(phrase->Options, "WEATHER")
                                    : AnsiString();
    // A new condition starts as a graphic; only an existing text phrase starts as text. The dialog
    // can change this through the reference.
    bool graphic = !textNow;
    if (!hook(this, parameter, setting, FCrawlMode, graphic) || !w->CheckWritable())
        return;
    const AnsiString options = "WEATHER=(" + setting + ")";
    // Updated in place only when the kind is still the same, because a box and a phrase keep their
    // values in different objects.
    if ((graphic && graphicNow) || (!graphic && textNow)) {
        w->BeginEdit();
        w->BeginItemChange(item);
        if (graphicNow) {
            item->Param1 = parameter;
            // The options are replaced as a whole, unlike in the forecast, where the FORECAST key
            // is set within the existing ones.
            item->Options = options;
        } else {
            phrase->Parm = parameter;
            phrase->Options = options;
        }
        w->EndItemChange(item);
        w->EndEdit();
        return;
    }
    // Reached for a new condition and for one whose kind was switched in the dialog.
    w->InsertSpecial(skWeather, parameter, graphic, options, "<CONDITION>");
}

// Lets the menu open the editor through a hook. The frame lives on the stack for one modal run:
// exec returns the code given to done, and the destructor then stores the view. Passing true for
// reopen brings back the last file when the configuration allows it.
void InstallTextEditor()
{
    MenuHooks().TextEditor = [](QWidget* owner, int32_t mode) -> int32_t {
        TKymTextEditor frame(owner, true, mode);
        return frame.exec();
    };
}

} // namespace kym
