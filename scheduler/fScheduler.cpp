/*
 * Runs the schedule editor window: a main grid holds the schedule's entries, two smaller grids
 * offer wipes and files to insert, and a command bar with menus drives it. The constructor wires
 * the grids' callbacks to the object behind FEdit, which holds the entries and reports state
 * changes back so that title and undo commands follow. Dialogs from other units are reached
 * through one shared hook table whose slots may be empty. Sub-schedules, regions and block
 * contents open the same form again in nested mode. InstallScheduler has to run before the main
 * menu can open the form.
 */
#include "scheduler/fScheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QAudioOutput>
#include <QClipboard>
#include <QCloseEvent>
#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMediaPlayer>
#include <QMenuBar>
#include <QToolButton>
#include <QMouseEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "display/fWarnings.h"
#include "display/uDisplay.h"
#include "display/uMenuCommands.h"
#include "effects/uWipe.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "foundation/ui/CommandBar.h"
#include "foundation/ui/cClock.h"
#include "model/uBasicTextPage.h"
#include "net/ui/fInternetPost.h"
#include "model/uPageFile.h"
#include "model/uMVQ.h"
#include "model/uPagePreview.h"
#include "model/uSchedFile.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/streams.h"
#include "platform/sys/registry.h"
#include "platform/ui/forms.h"
#include "platform/ui/printing.h"
#include "scheduler/uFindReplace.h"
#include "scheduler/uFixSchedule.h"
#include "scheduler/uMigrate.h"
#include "scheduler/uMultiVGA.h"
#include "scheduler/uSchedInfo.h"
#include "scheduler/uSchedMaint.h"
#include "scheduler/uSchedPrint.h"
#include "scheduler/uThumbFiles.h"

namespace kym {

namespace fs = std::filesystem;

// One table serves the whole program and is built on the first call, so units can fill it whatever
// order their statics are initialised in. A slot nobody filled stays empty, and the code here
// tests a slot before calling it.
TSchedulerHooks& SchedulerHooks()
{
    static TSchedulerHooks hooks;
    return hooks;
}

namespace {

// A command glyph as the posting's index pages show it.
std::unique_ptr<TBitmap> GlyphBitmap(int32_t kind)
{
    // RGB32 uses four bytes per pixel, the same width as pf32bit, which is what lets the rows be
    // copied as raw bytes below.
    const QImage glyph = KindGlyph(kind, AnsiString(), QSize(32, 32)).convertToFormat(QImage::Format_RGB32);
    auto bitmap = std::make_unique<TBitmap>(glyph.width(), glyph.height(), pf32bit);
    // Rows are copied one at a time because the two images may pad their scan lines differently;
    // one block copy would then shear the picture.
    for (int y = 0; y < glyph.height(); ++y)
        std::memcpy(bitmap->ScanLine(y), glyph.constScanLine(y), size_t(glyph.width()) * 4);
    return bitmap;
}

bool EditPostSettings(QWidget* owner, AnsiString& settings)
{
    TfrmInternetPost dialog(owner);
    return dialog.Edit(settings);
}

// The log window and both glyphs live on this stack frame. The poster receives plain pointers, so
// the bitmaps have to stay alive until PostSchedule returns, and the chain remains the caller's.
void PostEntries(QWidget* owner, TSched* chain, const AnsiString& settings)
{
    TfrmPostLog log(owner);
    std::unique_ptr<TBitmap> subSchedule = GlyphBitmap(smSubSchedule), package = GlyphBitmap(smPackage);
    log.Poster.SubScheduleGlyph = subSchedule.get();
    log.Poster.PackageGlyph = package.get();
    log.PostSchedule(settings, chain);
}

} // namespace

void InstallScheduler()
{
    // The value returned is the form's dialog result, which tells the menu where to go next: the
    // commands of the form end it with mrCancel for the main menu, mrYes for the text editor and
    // mrRetry for the crawl editor.
    MenuHooks().Scheduler = [](QWidget* owner) -> int32_t {
        TfrmScheduler form(owner);
        return form.exec();
    };
    SchedulerHooks().InternetPostEdit = EditPostSettings;
    SchedulerHooks().PostSchedule = PostEntries;
}

// Private drag formats. The first carries box positions as decimal text parted by blanks, such as
// "3 4 7 ", the second a file path and the third a wipe name. StartDrag writes them and
// eventFilter reads them, so a change of format has to be made in both.
static const char* const kMimeEntries = "application/x-kym-schedule-boxes";
static const char* const kMimeFile = "application/x-kym-file";
static const char* const kMimeWipe = "application/x-kym-wipe";


// ------------------------------------------------------------------ construction

struct TCommandDef {
    // The key by which Action, the glyph table, the kind table and the menus find the command.
    const char* name;
    const char* button;  // its command-bar button; empty for none
    const char* caption;
    const char* hint;
    const char* shortcut;
    // Stored as the action's data; ApplyMenuView hides commands with this flag in the beginner
    // view.
    bool advanced;
};

// The rows are turned into actions and buttons in this order. A name used in BuildCommands has to
// match one here exactly, because the menu builder dereferences what Action returns and an unknown
// name gives nullptr.
static const TCommandDef kCommands[] = {
    {"actMainMenu", "btnMain", "Main Menu", "Main Menu", "Alt+M", false},
    {"actTextEditor", "btnTextEditor", "Text Editor", "Text Editor", "Alt+D", false},
    {"actNew", "btnNew", "New", "Start a new blank schedule", "Alt+N", false},
    {"actLoad", "btnLoad", "Load", "Load Schedule", "Alt+L", false},
    {"actSave", "btnSave", "Save", "Save Schedule", "Alt+S", false},
    {"actErase", "btnErase", "Erase Sched", "Erase Schedule", "Alt+E", false},
    {"actPrint", "btnPrint", "Print", "Print Schedule", "Alt+P", false},
    {"actCut", "btnCut", "Cut", "Cut", "Ctrl+X", false},
    {"actCopy", "btnCopy", "Copy", "Copy", "Ctrl+C", false},
    {"actPaste", "btnPaste", "Paste", "Paste", "Ctrl+V", false},
    {"actDelete", "btnDelete", "Delete", "Delete", "Del", false},
    {"actUndo", "btnUndo", "Undo", "Undo", "Alt+Backspace", false},
    {"actRedo", "btnRedo", "Redo", "Redo", "Shift+Alt+Backspace", false},
    {"actSelectAll", "", "Select All", "", "", false},
    {"actTest", "btnTest", "Test", "Tests Red-Ranged Entries, or Entire Schedule", "Alt+T", false},
    {"actEntry", "btnEntry", "Entry", "Insert an Entry", "Ins", false},
    {"actSound", "btnSound", "Sound", "Insert Sound File", "Alt+W", false},
    {"actAnimation", "btnMovie", "Videos", "Videos", "", true},
    {"actSubSched", "btnSubSched", "Sub-Sched", "Run Sub-Schedule", "", false},
    {"actHorizCrawl", "btnHCrawl", "Horizontal Crawl", "Horizontal Crawl", "", false},
    {"actPowerpoint", "btnPowerpoint", "Powerpoint", "Insert a powerpoint presentation", "", true},
    {"actClock", "btnClock", "Clock", "Inserts a Clock", "Alt+K", false},
    {"actTimeLoop", "btnTimeLoop", "Time Loop", "Time-Loop", "Ctrl+L", true},
    {"actContact", "btnContact", "Contact", "Contact Closure", "Ctrl+K", true},
    {"actVCR", "btnVCR", "VCR", "VCR / Switcher Control", "", true},
    {"actManual", "btnManual", "Manual", "Manual Page Advance", "Ctrl+M", true},
    {"actWakeUp", "btnWakeUp", "Wake-Up", "Wake-Up Page", "", false},
    {"actPassword", "btnPassword", "Password", "Password Protected", "", true},
    {"actExecute", "btnExecute", "Execute", "Execute a Windows Application", "", true},
    {"actComment", "btnComment", "Comment", "Insert a comment into the schedule", "", true},
    {"actInternet", "btnInternet", "Internet", "Loads a page through Internet Explorer", "", true},
    {"actPellorin", "btnPellorin", "Pellorin", "Displays TV Listings", "", true},
    {"actPackage", "btnPackage", "Package", "Inserts a Package into the current schedule or package", "", true},
    {"actRepeat", "btnRepeat", "Repeat", "Insert a Repeat Block", "", true},
    {"actTemplatedText", "btnTemplatedText", "Templated Text", "", "", true},
    {"actRegions", "btnScreenRegions", "Split Regions", "Splits the screen into different display regions.", "", true},
    {"actMultiVGA", "btnRunSched", "Multi-VGA", "Run Multi-VGA Schedule", "", true},
    {"actBlockDetail", "btnRedRange", "Block Detail", "Set Block Details", "", false},
    {"actFindReplace", "btnFindReplace", "Find + Replace", "Find + Replace", "Alt+F", true},
    {"actFix", "btnFix", "Fix", "Fix Detected Schedule Errors", "", false},
    {"actInfo", "btnInfo", "Info", "Schedule Information", "Ctrl+I", false},
    {"actMigrate", "btnMigrate", "Migrate", "Migrate Schedule", "", false},
    {"actProtect", "btnProtect", "Protect", "Protects/Unprotects Schedule Entries", "", true},
    {"actInternetPost", "btnInternetPost", "Internet Post", "Post schedule or selected entries to internet", "", true},
    {"actCrawlEditor", "btnCrawl", "Crawl Editor", "Crawl Editor", "Alt+C", false},
};

// Width and height are judged separately, so an 800 x 700 area gets narrow boxes of full height:
// entry boxes become 63 wide and stay 84 high. The height also decides whether the wipes lie above
// the files or beside them.
TBoxSizes BoxSizesFor(int areaWidth, int areaHeight)
{
    // Design values: entry and file boxes 84 x 84, wipe boxes 42 x 42, arrows 24 wide, a
    // title strip of 20, a files panel of 126 and a wipes panel 240 wide.
    constexpr int kTitle = 20, kFilesPanel = 126, kWipesPanelWidth = 240, kScrollBar = 18;
    TBoxSizes s;
    s.DataWidth = s.DataHeight = s.FileWidth = s.FileHeight = 84;
    s.WipeWidth = s.WipeHeight = 42;
    s.ArrowWidth = 24;
    s.WipesPanelWidth = kWipesPanelWidth;
    s.BottomHeight = kFilesPanel;
    // Halves round away from zero: 84 gives 63, and 42 gives 31.5 and so 32.
    auto three4 = [](int v) { return int(std::lround(v * 0.75)); };
    if (areaWidth < 900) {
        s.DataWidth = three4(s.DataWidth);
        s.FileWidth = three4(s.FileWidth);
        s.WipeWidth = three4(s.WipeWidth);
        s.WipesPanelWidth = three4(s.WipesPanelWidth);
    }
    // The title strip keeps its full height and only the rest shrinks: 20 + three quarters of 106,
    // which is 79.5 and rounds to 80, makes a bottom panel of 100.
    if (areaHeight < 650) {
        s.DataHeight = three4(s.DataHeight);
        s.FileHeight = three4(s.FileHeight);
        s.WipeHeight = three4(s.WipeHeight);
        s.BottomHeight = kTitle + three4(s.BottomHeight - kTitle);
    } else {
        s.WipesAbove = true;
        // Room for one and a half wipe boxes plus title, scroll bar and a small margin: 63 + 20 +
        // 18 + 4 = 105.
        s.WipesPanelHeight = int(std::lround(1.5 * s.WipeHeight)) + kTitle + kScrollBar + 4;
        // The files panel grows by a quarter and the wipes strip is added on top: 158 + 105 = 263.
        // WipesPanelHeight must be set before this line.
        s.BottomHeight = int(std::lround(1.25 * s.BottomHeight)) + s.WipesPanelHeight;
        // These factors apply after the narrow reduction above, so a wipe box is 63 wide normally
        // and 48 on a narrow area; a file box is 105 or 79.
        s.WipeWidth = int(std::lround(1.5 * s.WipeWidth));
        s.FileWidth = int(std::lround(1.25 * s.FileWidth));
    }
    return s;
}

namespace {

constexpr int32_t kClockWidth = 80;

// A panel's title strip: its caption filling the row, and a control at its right end.
QWidget* TitleStrip(QWidget* parent, QLabel* caption, QWidget* right)
{
    auto* strip = new QWidget(parent);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(caption, 1);
    row->addWidget(right);
    return strip;
}

// A panel's title strip that opens the panel's menu: a right-click on the caption opens it at
// the pointer, and so does the small button at the strip's right end (a right-click on the
// strip is what nobody would guess), under the button.
QWidget* PanelTitleStrip(QWidget* parent, QLabel* caption, const char* buttonName, const char* hint,
                         const std::function<void(const QPoint&)>& showMenu)
{
    // Without the custom policy Qt would not emit customContextMenuRequested for the caption.
    caption->setContextMenuPolicy(Qt::CustomContextMenu);
    // The caption is also the receiver, so the connection ends with it. The lambda keeps its own
    // copy of showMenu because the argument is gone once this function returns.
    QObject::connect(caption, &QWidget::customContextMenuRequested, caption,
                     [caption, showMenu](const QPoint& at) { showMenu(caption->mapToGlobal(at)); });
    auto* button = new QToolButton(parent);
    button->setObjectName(buttonName);
    button->setArrowType(Qt::DownArrow);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    QObject::connect(button, &QToolButton::clicked, button,
                     [button, showMenu] { showMenu(button->mapToGlobal(QPoint(0, button->height()))); });
    return TitleStrip(parent, caption, button);
}

} // namespace

// The order matters: geometry first, since box sizes and bar rows derive from it; then the grids,
// FEdit, which refers to scdData, and the commands; last the stored settings and the filling of
// the grids, which need the rest in place.
TfrmScheduler::TfrmScheduler(QWidget* owner, bool nested) : QDialog(owner), FNested(nested)
{
    setObjectName("frmScheduler");
    setWindowTitle("Graphic Scheduler");
    // The default way to ask for a file name. It is a replaceable function, and SaveSchedule goes
    // through it rather than calling the dialog directly; an empty result means the user
    // cancelled.
    ChooseSaveFile = [this](const AnsiString& proposed) { return SaveScheduleDialog(proposed); };
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    // An empty display rectangle falls back to 1024 x 768, so the sizes computed further down have
    // a real width and height to work from.
    TRect area = GetDisplayClientRect();
    if (area.Width() > 0 && area.Height() > 0)
        setGeometry(area.Left, area.Top, area.Width(), area.Height());
    else
        resize(1024, 768);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    MainMenu = new QMenuBar(this);
    layout->setMenuBar(MainMenu);
    pnlCommandTitle = new QLabel(this);
    pnlCommandTitle->setObjectName("pnlCommandTitle");
    pnlCommandTitle->setAutoFillBackground(true);
    Clock1 = new TClock(this);
    Clock1->setObjectName("Clock1");
    Clock1->SetShowMode(dteTimeOnly);
    Clock1->setFixedWidth(kClockWidth);
    layout->addWidget(TitleStrip(this, pnlCommandTitle, Clock1));
    CommandBar = new TCommandBar(this);
    CommandBar->setObjectName("CommandBar1");
    CommandBar->SetBtnWidth(41);
    CommandBar->SetBtnHeight(53);
    // About fifty commands: in rows as wide as the window, so that none is out of sight. The
    // bar takes the window's width now, before its first layout counts the rows.
    CommandBar->SetWrap(true);
    CommandBar->resize(width(), CommandBar->height());
    layout->addWidget(CommandBar);

    // Sizes follow the display area: a narrow one takes three quarters of the box widths, a
    // low one three quarters of the box heights; on a display area 650 or more high the
    // wipes strip sits above the files strip with wider boxes.
    const TBoxSizes sizes = BoxSizesFor(width(), height());
    scdData = new TBoxSchedule(this);
    scdData->setObjectName("scdData");
    scdData->SetOptions(kDefaultBoxOptions | bsoFileNames);
    scdData->SetBoxWidth(sizes.DataWidth);
    scdData->SetBoxHeight(sizes.DataHeight);
    scdData->setAcceptDrops(true);
    scdData->installEventFilter(this);
    pnlDataTitle = new QLabel("Schedule Data", this);
    pnlDataTitle->setObjectName("pnlDataTitle");
    layout->addWidget(PanelTitleStrip(this, pnlDataTitle, "btnDataMenu",
                                      "Entry options: undo, cut, copy, paste, select all, delete",
                                      [this](const QPoint& at) { DataPanelMenu(at); }));
    layout->addWidget(scdData, 1);

    auto* bottom = new QWidget(this);
    // Low areas put wipes and files side by side, higher ones stack them. The rest of the code
    // only sees a QBoxLayout and adds the wipes panel first either way.
    QBoxLayout* bl = sizes.WipesAbove ? static_cast<QBoxLayout*>(new QVBoxLayout(bottom))
                                      : static_cast<QBoxLayout*>(new QHBoxLayout(bottom));
    bl->setContentsMargins(0, 0, 0, 0);
    auto* wipesPanel = new QWidget(bottom);
    auto* wl = new QVBoxLayout(wipesPanel);
    wl->setContentsMargins(0, 0, 0, 0);
    auto* wipesTitle = new QLabel("Wipes - Toggle with F3", wipesPanel);
    wipesTitle->setObjectName("pnlWipesTitle");
    wl->addWidget(PanelTitleStrip(wipesPanel, wipesTitle, "btnWipesMenu",
                                  "Wipe options: default speed, auto manual, auto wipe",
                                  [this](const QPoint& at) { WipesPanelMenu(at); }));
    scdWipes = new TBoxSchedule(wipesPanel);
    scdWipes->setObjectName("scdWipes");
    // Stacked above the files, the wipes get a strip one row high and as wide as the window, so
    // they scroll sideways with arrows; beside the files they may fill several rows.
    scdWipes->SetOptions(bsoCanHibernate | bsoOptimalFill |
                         (sizes.WipesAbove ? bsoAltArrows | bsoAlwaysArrows | bsoSingleLine : 0));
    scdWipes->SetBoxWidth(sizes.WipeWidth);
    scdWipes->SetBoxHeight(sizes.WipeHeight);
    scdWipes->SetArrowWidth(sizes.ArrowWidth);
    wl->addWidget(scdWipes, 1);
    auto* filesPanel = new QWidget(bottom);
    auto* fl = new QVBoxLayout(filesPanel);
    fl->setContentsMargins(0, 0, 0, 0);
    pnlFilesTitle = new QLabel(filesPanel);
    pnlFilesTitle->setObjectName("pnlFilesTitle");
    fl->addWidget(PanelTitleStrip(filesPanel, pnlFilesTitle, "btnFilesMenu", "File options: change directory, filter, sort",
                                  [this](const QPoint& at) { FilesPanelMenu(at); }));
    scdFiles = new TBoxSchedule(filesPanel);
    scdFiles->setObjectName("scdFiles");
    scdFiles->SetOptions(bsoAltArrows | bsoAlwaysArrows | bsoCanHibernate | bsoOptimalFill | bsoSingleLine |
                         bsoFileNames);
    scdFiles->SetBoxWidth(sizes.FileWidth);
    scdFiles->SetBoxHeight(sizes.FileHeight);
    scdFiles->SetArrowWidth(sizes.ArrowWidth);
    fl->addWidget(scdFiles, 1);
    if (sizes.WipesAbove) {
        wipesPanel->setFixedHeight(sizes.WipesPanelHeight);
        bl->addWidget(wipesPanel);
        bl->addWidget(filesPanel, 1);
    } else {
        wipesPanel->setFixedWidth(sizes.WipesPanelWidth);
        bl->addWidget(wipesPanel);
        bl->addWidget(filesPanel, 1);
    }
    bottom->setFixedHeight(sizes.BottomHeight);
    // A narrow display area takes smaller fonts; the strips above each other larger ones.
    auto bump = [](QWidget* grid, int points) {
        // The floor of 4 points also covers a font sized in pixels, for which Qt reports a point
        // size of -1 and setPointSizeF would refuse the negative sum.
        QFont f = grid->font();
        f.setPointSizeF(std::max(4.0, f.pointSizeF() + points));
        grid->setFont(f);
    };
    // A narrow but high area passes through both steps: the wipes and files fonts lose a point
    // here and gain it back below, while the entry grid stays a point smaller.
    if (width() < 900)
        for (QWidget* grid : {static_cast<QWidget*>(scdData), static_cast<QWidget*>(scdWipes), static_cast<QWidget*>(scdFiles)})
            bump(grid, -1);
    if (sizes.WipesAbove) {
        bump(scdWipes, 1);
        bump(scdFiles, 1);
    }
    layout->addWidget(bottom);

    // FEdit works directly on scdData, so the grid has to exist before it and callbacks reaching
    // FEdit must not run after it is gone; the destructor takes care of the latter.
    FEdit = std::make_unique<TScheduleEdit>(*scdData);
    FEdit->OnMessage = [this](const AnsiString& m) { ShowMessage(m); };
    FEdit->OnAskYesNo = [this](const AnsiString& m) { return AskYesNo(m); };
    // This is how the window follows edits: the methods below change FEdit and rely on this
    // callback to renew the caption and the Undo and Redo commands.
    FEdit->OnStateChange = [this] {
        RefreshTitle();
        UpdateCommands();
    };
    FEdit->SoundLengthOf = [](const AnsiString& p) { return SoundLength(p); };
    FEdit->VideoLengthOf = [](const AnsiString& p) { return VideoLength(p); };

    // Pictures are made on demand, when the grid asks for a box, rather than for the whole
    // schedule at load time.
    scdData->OnRequestData = [this](int32_t i) { RequestEntryPicture(i); };
    scdData->OnDblClick = [this](int32_t i, TBoxButton b, uint32_t, int, int) {
        if (b == bbLeft)
            EntryDoubleClick(i);
    };
    scdData->OnZoom = [this](int32_t i) { ZoomEntry(i); };
    scdData->OnEllipsis = [this](int32_t i) { EditContents(i); };
    scdData->OnStartDrag = [this](int32_t i) { StartDrag(scdData, i); };
    // The default drawing goes first so that the marker of a protected entry lies on top of the
    // picture. A position without an entry, such as the free place at the end, gets the plain box.
    scdData->OnDrawBox = [this](QPainter& p, int32_t i, const QRect& r) {
        TSched* e = FEdit->Entry(i);
        scdData->DefaultDrawBox(p, i, r, QColor(0xF0, 0xF0, 0xF0));
        if (e && (e->Flags & sfProtected)) {
            QRect area = scdData->GetPictureRect(i);
            // A square of 9 x 9 pixels in the upper right corner of the picture area.
            QRect lock(area.right() - 9, area.top(), 9, 9);
            p.fillRect(lock, QColor(255, 200, 0));
            p.setPen(Qt::black);
            p.drawRect(lock.adjusted(0, 0, -1, -1));
        }
        return true;
    };
    scdData->OnDrawSpecialBox = [this](QPainter& p, TSpecialBox which, const QRect& r) {
        // Positions count from 0 but the labels from 1. With a top index of 5 the left box reads
        // "1-5"; with box 9 the last visible and a MaxRange of 20 the right one reads "11-21", the
        // boxes still out of sight.
        QString t = which == sbLeft ? QString("1-%1").arg(scdData->TopIndex())
                                    : QString("%1-%2").arg(scdData->LastVisible() + 2).arg(scdData->MaxRange() + 1);
        p.setPen(Qt::black);
        p.drawText(r, Qt::AlignHCenter | Qt::AlignBottom, t);
    };

    // A box without a file is skipped before the counter moves, so ThumbnailLoads counts attempts
    // to load a picture, including those that yield none.
    scdFiles->OnRequestData = [this](int32_t i) {
        AnsiString file = BoxFile(scdFiles, i);
        if (file.empty())
            return;
        ++ThumbnailLoads;
        if (auto bmp = LoadPageThumbnail(file))
            scdFiles->Item(i).SetBitmap(ImageOfBitmap(*bmp));
    };
    scdFiles->OnDrawBox = [this](QPainter& p, int32_t i, const QRect& r) {
        // The tinted background marks a file whose stored thumbnail is reported as outdated.
        scdFiles->DefaultDrawBox(p, i, r, ThumbnailOutdated(scdFiles, i) ? QColor(0xF0, 0xC0, 0xFF) : QColor(0xF0, 0xF0, 0xF0));
        return true;
    };
    // The right button inserts the file into the schedule at once, while the left button with Ctrl
    // opens a menu for the file itself. A plain left click is left to the grid.
    scdFiles->OnClick = [this](int32_t i, TBoxButton b, uint32_t shift, int x, int y) {
        AnsiString file = BoxFile(scdFiles, i);
        if (file.empty())
            return;
        if (b == bbRight) {
            if (FEdit->CheckWritable())
                InsertFile(file);
            return;
        }
        if (b != bbLeft || !(shift & bssCtrl))
            return;
        AnsiString name = scdFiles->Item(i).Caption();
        QMenu menu(this);
        menu.addAction(QString::fromStdString(CompactDataPath(file)))->setEnabled(false);
        menu.addSeparator();
        // Copy and rename share this helper and differ in the move flag. The new file is selected
        // only when a name was chosen and CopyFile succeeded, and by its bare name, without the
        // folder.
        auto ask = [this, name](const char* title, bool move, const AnsiString& from) {
            QString to = QFileDialog::getSaveFileName(this, QString(title) + " " + QString::fromStdString(name) + " to",
                                                      QString::fromStdString(from), "All Files (*)");
            if (!to.isEmpty() && CopyFile(from, to.toStdString(), move))
                SelectFileByName(QFileInfo(to).fileName().toStdString());
        };
        menu.addAction("&Copy", this, [ask, file] { ask("Copy", false, file); });
        menu.addAction("&Rename", this, [ask, file] { ask("Rename", true, file); });
        menu.addAction("&Delete", this, [this, file, name] {
            if (AskYesNo("Do you want to delete: " + name + "?"))
                DeleteFile(file);
        });
        QAction* edit = menu.addAction("&Edit", this, [this, file] {
            // The grid is filled again even without an editor hook; after an edit this is what
            // makes a changed page show its new picture.
            if (SchedulerHooks().EditPage)
                SchedulerHooks().EditPage(this, file);
            FillFilesGrid();
        });
        // Only page files can be opened in the page editor; for other graphics the item is shown
        // but greyed.
        edit->setEnabled(IsPageFile(file));
        menu.exec(scdFiles->mapToGlobal(QPoint(x, y)));
    };
    scdFiles->OnDblClick = [this](int32_t i, TBoxButton b, uint32_t, int, int) {
        if (b != bbLeft)
            return;
        MakeThumbnail(scdFiles, i);
        if (SchedulerHooks().PreviewFile)
            SchedulerHooks().PreviewFile(this, BoxFile(scdFiles, i));
    };
    scdFiles->OnStartDrag = [this](int32_t i) { StartDrag(scdFiles, i); };

    // The caption of a box is the wipe's name and serves as the key to look it up. An unknown name
    // leaves the box without a picture.
    scdWipes->OnRequestData = [this](int32_t i) {
        TWipe* wipe = FindWipe(scdWipes->Item(i).Caption());
        if (wipe)
            scdWipes->Item(i).SetBitmap(DrawWipeIcon(*wipe));
    };
    scdWipes->OnClick = [this](int32_t i, TBoxButton b, uint32_t, int x, int y) {
        if (b != bbRight || !FEdit->CheckWritable())
            return;
        AnsiString name = scdWipes->Item(i).Caption();
        // With nothing marked there is just one sensible meaning, so the wipe is inserted without
        // a menu. With marked boxes the user picks one of four ways, and the item's index becomes
        // the tag that MultiWipe decodes.
        if (scdData->MarkedBoxes().empty()) {
            InsertWipe(name);
            return;
        }
        QMenu menu(this);
        const char* items[] = {"Insert &Single", "Insert &Missing", "Replace &Existing", "Replace + Insert &All"};
        for (int tag = 0; tag < 4; ++tag)
            menu.addAction(items[tag], this, [this, tag, name] { MultiWipe(tag, name); });
        menu.exec(scdWipes->mapToGlobal(QPoint(x, y)));
    };
    scdWipes->OnDblClick = [this](int32_t i, TBoxButton b, uint32_t, int, int) {
        if (b != bbLeft)
            return;
        // The preview needs an entry, so a temporary one is made with the chosen wipe and the
        // current default speed. The empty names stand in for the pages before and after.
        TSched wipe;
        wipe.Mode = smWipe;
        wipe.Name = scdWipes->Item(i).Caption();
        wipe.Parm = WipeSpeed;
        TfrmView view(this);
        view.PreviewWipe("", wipe, "");
    };
    scdWipes->OnStartDrag = [this](int32_t i) { StartDrag(scdWipes, i); };
    Timer1 = new QTimer(this);
    QObject::connect(Timer1, &QTimer::timeout, this, [this] { WipePreviewTick(); });
    // Selecting a wipe starts its preview, which Timer1 advances tick by tick; deselecting stops
    // it. The destructor detaches both callbacks before the grids are destroyed.
    scdWipes->OnSelect = [this](int32_t i) { StartWipePreview(i); };
    scdWipes->OnDeselect = [this](int32_t) { StopWipePreview(); };

    // Each title strip shows whether its panel holds the focus; clicking it focuses the panel.
    FTitles = {{pnlCommandTitle, CommandBar}, {pnlDataTitle, scdData}, {wipesTitle, scdWipes}, {pnlFilesTitle, scdFiles}};
    // Both halves of a pair are watched by eventFilter: the panel for gaining focus, the title for
    // being clicked. StrongFocus is needed so that setFocus and the Tab key can reach the panel at
    // all.
    for (auto [title, panel] : FTitles) {
        title->installEventFilter(this);
        panel->installEventFilter(this);
        panel->setFocusPolicy(Qt::StrongFocus);
    }
    // No panel matches nullptr, so the four titles start in the inactive colours.
    ActivateTitle(nullptr);
    BuildCommands();
    // Settings of the product key; a folder that no longer exists falls back to the pages.
    try {
        // A failing read jumps out of the block, and the settings not yet reached keep their
        // earlier values. That is why the folder is checked once more below, while the wipe speed
        // is held between 1 and 16 here.
        FilesFolder = ExpandDataPath(ReadRegString("Directory", Config ? Config->DirectoryPages : AnsiString()));
        FEdit->FileTime = ReadRegInteger("FileTime", 5);
        WipeSpeed = std::clamp(ReadRegInteger("WipeSpeed", 4), 1, 16);
    } catch (...) {
    }
    // The error code overload keeps is_directory from throwing when a drive or share cannot be
    // reached; such a folder simply counts as absent.
    std::error_code ec;
    if (FilesFolder.empty() || !fs::is_directory(FilesFolder, ec))
        FilesFolder = Config ? ExpandDataPath(Config->DirectoryPages) : AnsiString();
    if (FilesFolder.empty())
        FilesFolder = ExpandDataPath(".\\");
    // With no filter chosen yet the first pattern of the registered formats is used.
    if (auto items = FilterItems(); !items.empty())
        Filter = items.front().second;
    // Both fills come after the folder, filter and wipe settings, which they depend on.
    FillWipesGrid();
    FillFilesGrid();
    // Runs after BuildCommands because it changes the visibility of the actions. When no view was
    // ever stored, the state set up there remains.
    if (auto advanced = ReadAdvancedMode())
        ApplyMenuView(*advanced);
    RefreshTitle();
    UpdateCommands();
    // A nested editor is given its content by the code that opened it and must not load the last
    // schedule over it. The existence check spares the user an error at start-up when that file
    // has been removed, and the load is not interactive.
    if (!FNested && Config && Config->ReloadPages) {
        AnsiString last = ReadRegString("LastSchedule", "");
        if (!last.empty() && FileExists(ExpandDataPath(last)))
            LoadSchedule(ExpandDataPath(last), false);
    }
}

// The menu view kept per user; nothing when it was never stored.
std::optional<bool> TfrmScheduler::ReadAdvancedMode()
{
    // A registry error is treated like a missing value: the view is a convenience and must not
    // keep the window from opening.
    try {
        TRegistry reg(HKEY_CURRENT_USER);
        if (reg.OpenKeyReadOnly(GetRegKey() + "\\Scheduler") && reg.ValueExists("AdvancedMode"))
            return reg.ReadBool("AdvancedMode");
    } catch (...) {
    }
    return std::nullopt;
}

void TfrmScheduler::WriteAdvancedMode() const
{
    try {
        TRegistry reg(HKEY_CURRENT_USER);
        if (reg.OpenKey(GetRegKey() + "\\Scheduler", true))
            reg.WriteBool("AdvancedMode", FAdvanced);
    } catch (...) {
    }
}

TfrmScheduler::~TfrmScheduler()
{
    // Nested editors store their view too, but they are local to methods of the outer form and end
    // first, so the outer form's choice is the one that remains.
    WriteAdvancedMode();
    // The grids are child widgets and are destroyed by the base class, after the members of this
    // class. Callbacks that capture this and could still fire by then are cut off here.
    scdWipes->OnSelect = nullptr;
    scdWipes->OnDeselect = nullptr;
    StopWipePreview();
    // Cleared before ClearUndo, so that dropping the undo steps cannot refresh the title and
    // commands of a form that is being taken down.
    FEdit->OnStateChange = nullptr;
    FEdit->ClearUndo();
    // RequestEntryPicture uses FEdit, which as a member is gone before the grid itself is.
    scdData->OnRequestData = nullptr;
}

// A linear search over some fifty names. An unknown name yields nullptr, which callers have to
// test unless the name is known to be in kCommands.
QAction* TfrmScheduler::Action(const AnsiString& name) const
{
    for (auto& [n, a] : FActions)
        if (n == name)
            return a;
    return nullptr;
}

// One button of the command bar for an action: glyph above the caption, following the
// action's visibility and state.
// The glyphs of the commands that insert no entry.
static QImage CommandGlyph(const std::string& action)
{
    // Words drawn on a tile for commands that have no entry picture. A command missing from this
    // table gets a null image and so neither an icon nor a glyph.
    static const std::pair<const char*, const char*> labels[] = {
        {"actMainMenu", "MENU"}, {"actTextEditor", "EDIT"}, {"actNew", "NEW"},     {"actLoad", "OPEN"},
        {"actSave", "SAVE"},     {"actErase", "ERASE"},     {"actPrint", "PRN"},   {"actCut", "CUT"},
        {"actCopy", "COPY"},     {"actPaste", "PASTE"},     {"actDelete", "DEL"},  {"actUndo", "UNDO"},
        {"actRedo", "REDO"},     {"actTest", "TEST"},       {"actRegions", "RGN"}, {"actMultiVGA", "VGA"},
        {"actBlockDetail", "BLK"}, {"actFindReplace", "FIND"}, {"actFix", "FIX"}, {"actInfo", "INFO"},
        {"actMigrate", "MIGR"},  {"actProtect", "LOCK"},    {"actInternetPost", "POST"},
        {"actCrawlEditor", "CRWL"},
    };
    for (auto [name, label] : labels)
        if (action == name)
            return TileGlyph(label, QColor(48, 64, 96), QSize(32, 32));
    return QImage();
}

// The button mirrors its action: a click triggers the action, and the action's changed signal
// carries text, hint, state and visibility back. Code elsewhere therefore only ever has to alter
// the action.
static void AddCommandButton(TCommandBar* bar, QAction* action, const char* name, const QImage& picture)
{
    TCommandItem* item = bar->Items()->Add();
    item->setObjectName(name);
    item->SetCaption(action->text().toStdString());
    item->SetLayout(blGlyphTop);
    item->setToolTip(action->toolTip());
    if (!picture.isNull()) {
        TBitmap glyph(32, 32, pf32bit);
        QImage view = glyph.Image().PaintView();
        // The painter is a temporary that ends with this statement, so drawing into the bitmap is
        // finished before SetGlyph takes it.
        QPainter(&view).drawImage(0, 0, picture.scaled(32, 32));
        item->SetGlyph(&glyph);
    }
    item->OnClick = [action](QObject*) { action->trigger(); };
    // The item is the receiver, so the connection is dropped if the item is destroyed first.
    QObject::connect(action, &QAction::changed, item, [action, item] {
        item->SetCaption(action->text().toStdString());
        item->setToolTip(action->toolTip());
        item->setEnabled(action->isEnabled());
        // The signal also comes for text and state changes, so visibility is touched only when it
        // really differs, which avoids needless layout work on the bar.
        if (item->IsShown() != action->isVisible())
            item->setVisible(action->isVisible());
    });
}

// Makes the actions and buttons first, then connects them, then builds the menus out of the
// finished actions. The nested changes come last because they adjust actions and views the earlier
// steps created.
void TfrmScheduler::BuildCommands()
{
    // Commands that insert an entry, each with the entry kind it hands to InsertKind. The same
    // table picks the glyph, so such a button shows the picture its entries have in the schedule.
    const std::pair<const char*, int32_t> kinds[] = {
        {"actEntry", smFile},        {"actSound", smSound},       {"actAnimation", smMovie},
        {"actSubSched", smSubSchedule}, {"actHorizCrawl", smCrawl}, {"actPowerpoint", smPowerpoint},
        {"actClock", smAnalogClock}, {"actTimeLoop", smTimeLoop}, {"actContact", smContactClosure},
        {"actVCR", smVCR},           {"actManual", smManual},     {"actWakeUp", smWakeUpPage},
        {"actPassword", smPassword}, {"actExecute", smExecute},   {"actComment", smComment},
        {"actInternet", smWebPage},  {"actPellorin", smTVListings}, {"actPackage", smPackage},
        {"actRepeat", smRepeat},     {"actTemplatedText", smTemplatedText},
    };
    auto kindOf = [&kinds](const char* name) {
        for (auto [n, kind] : kinds)
            if (std::string(n) == name)
                return kind;
        // Zero stands for a command that inserts nothing; the test for a kind above zero below
        // relies on the insertable kinds being positive.
        return int32_t(0);
    };
    CommandBar->BeginLoading();
    for (const TCommandDef& c : kCommands) {
        auto* a = new QAction(c.caption, this);
        a->setObjectName(c.name);
        a->setToolTip(c.hint);
        if (*c.shortcut)
            a->setShortcut(QKeySequence(c.shortcut));
        a->setShortcutContext(Qt::WindowShortcut);
        // ApplyMenuView reads this flag back through data().
        a->setData(c.advanced);
        // Adding the action to the window is what makes its shortcut work, even when it has
        // neither a button nor a visible menu item.
        addAction(a);
        FActions.emplace_back(c.name, a);
        // The command's glyph: 32 x 32 on its button, shrunk to 16 x 16 in the menu.
        const int32_t kind = kindOf(c.name);
        const QImage glyph = kind > 0 ? KindGlyph(kind, AnsiString(), QSize(32, 32)) : CommandGlyph(c.name);
        if (!glyph.isNull())
            a->setIcon(QIcon(QPixmap::fromImage(glyph.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
        if (*c.button)
            AddCommandButton(CommandBar, a, c.button, glyph);
    }
    // The window watches the Load button to catch a right-click, which opens the list of recent
    // schedules in eventFilter.
    if (QWidget* load = CommandBar->findChild<QWidget*>("btnLoad"))
        load->installEventFilter(this);
    // Connects by name. The name has to exist in kCommands, as connecting from a null action would
    // do nothing but log a warning.
    auto on = [this](const char* name, auto fn) { QObject::connect(Action(name), &QAction::triggered, this, fn); };
    // The commands that leave the window ask about unsaved changes first and stay if the user
    // cancels or saving fails. The result code passed to done tells the caller which part of the
    // program to open next.
    on("actMainMenu", [this] {
        if (QuerySave())
            done(mrCancel);
    });
    on("actTextEditor", [this] {
        if (QuerySave())
            done(mrYes);
    });
    on("actCrawlEditor", [this] {
        if (QuerySave())
            done(mrRetry);
    });
    on("actNew", [this] { NewCommand(); });
    on("actLoad", [this] {
        if (!QuerySave())
            return;
        // In a nested editor the file is fixed by the entry that was opened, so the command
        // reloads that file instead of offering another one. The question about unsaved changes
        // has been asked by then.
        if (FNested) {
            RevertSchedule();
            return;
        }
        QString f = QFileDialog::getOpenFileName(this, "Open Schedule", QString::fromStdString(ScheduleDialogStart()),
                                                 "Schedule Files (*.scd *.sch)");
        if (!f.isEmpty())
            LoadSchedule(f.toStdString(), true);
    });
    on("actSave", [this] { SaveSchedule(); });
    on("actErase", [this] { EraseSchedules(); });
    on("actPrint", [this] {
        QPrinter& printer = Printer().Device();
        // Named before the set-up dialog, which proposes its file name from the job's.
        printer.setDocName(QString::fromStdString(PrintJobTitle()));
        if (ExecutePrinterSetup(printer, this))
            PrintSchedule(printer);
    });
    on("actCut", [this] {
        // Cut hands the text out so that the clipboard is only replaced when something was really
        // cut; an empty result leaves its old content alone.
        AnsiString text;
        FEdit->Cut(&text);
        if (!text.empty())
            QApplication::clipboard()->setText(QString::fromStdString(text));
    });
    on("actCopy", [this] {
        // An empty optional means there was nothing to copy, and the clipboard stays as it is.
        if (auto t = FEdit->CopyText())
            QApplication::clipboard()->setText(QString::fromStdString(*t));
    });
    on("actPaste", [this] { FEdit->Paste(QApplication::clipboard()->text().toStdString()); });
    on("actDelete", [this] { FEdit->Delete(); });
    on("actUndo", [this] { FEdit->Undo(); });
    on("actRedo", [this] { FEdit->Redo(); });
    on("actSelectAll", [this] { FEdit->SelectAll(); });
    on("actTest", [this] { TestSchedule(); });
    on("actProtect", [this] { FEdit->Protect(); });
    on("actRegions", [this] { SplitRegions(); });
    on("actInternetPost", [this] { InternetPost(); });
    for (auto [name, kind] : kinds)
        on(name, [this, kind = kind] { InsertKind(kind); });
    on("actBlockDetail", [this] {
        if (SchedulerHooks().BlockDetail)
            SchedulerHooks().BlockDetail(*this);
    });
    on("actFindReplace", [this] { ShowFindReplace(); });
    on("actInfo", [this] { ScheduleInfo(); });
    on("actFix", [this] { FixSchedule(); });
    on("actMigrate", [this] { MigrateSchedule(); });
    on("actMultiVGA", [this] { MultiVGA(); });

    // The main menu groups the commands.
    auto menu = [this](const char* title, std::initializer_list<std::pair<const char*, const char*>> items) {
        QMenu* m = MainMenu->addMenu(title);
        for (auto [name, caption] : items) {
            QAction* a = Action(name);
            QAction* item = m->addAction(a->icon(), caption ? QString(caption) : a->text());
            // The command name is kept on the item because its caption may differ from the
            // action's text, and ApplyMenuView has to find the action again.
            item->setProperty("command", QString(name));
            item->setShortcut(a->shortcut());
            // The item shows the same shortcut as the action. Limiting it to the widget keeps the
            // two from competing for one key in the window, which Qt would treat as ambiguous and
            // answer by triggering neither.
            item->setShortcutContext(Qt::WidgetShortcut);
            QObject::connect(item, &QAction::triggered, a, &QAction::trigger);
            // Only state and visibility are passed on, so an item keeps its own caption when the
            // action is renamed.
            QObject::connect(a, &QAction::changed, item, [a, item] {
                item->setEnabled(a->isEnabled());
                item->setVisible(a->isVisible());
            });
        }
    };
    menu("File", {{"actMainMenu", "Exit to Main Menu"}, {"actTextEditor", "Go To Text Editor"},
                  {"actCrawlEditor", "Go To Crawl Editor"}, {"actNew", "New Schedule"}, {"actLoad", "Open Schedule"},
                  {"actSave", "Save Schedule"}, {"actErase", "Erase Schedule File"}, {"actPrint", "Print Schedule"}});
    menu("Edit", {{"actUndo", nullptr}, {"actRedo", nullptr}, {"actCut", nullptr}, {"actCopy", nullptr},
                  {"actPaste", nullptr}, {"actSelectAll", nullptr}, {"actDelete", nullptr}});
    menu("Entries", {{"actEntry", "Insert Page"}, {"actHorizCrawl", nullptr}, {"actClock", nullptr},
                     {"actSound", nullptr}, {"actTimeLoop", nullptr}, {"actAnimation", nullptr},
                     {"actComment", nullptr}, {"actManual", nullptr}});
    menu("Blocks", {{"actSubSched", "Sub-Schedule"}, {"actBlockDetail", nullptr}, {"actTest", "Test Block"},
                    {"actRepeat", nullptr}, {"actPackage", nullptr}, {"actFindReplace", nullptr},
                    {"actRegions", nullptr}, {"actMultiVGA", nullptr}});
    menu("External", {{"actExecute", nullptr}, {"actPellorin", nullptr}, {"actContact", "Contact Closure"},
                      {"actVCR", nullptr}, {"actTemplatedText", nullptr}, {"actInternet", nullptr},
                      {"actPowerpoint", nullptr}});
    menu("Schedule", {{"actFix", nullptr}, {"actInfo", nullptr}, {"actMigrate", nullptr}, {"actProtect", nullptr},
                      {"actInternetPost", nullptr}, {"actPassword", nullptr}});
    QMenu* view = MainMenu->addMenu("Drop Down View / Toolbar View");
    auto* group = new QActionGroup(view);
    QAction* beginner = view->addAction("Beginner (some buttons)");
    QAction* advanced = view->addAction("Advanced (all buttons)");
    // Within the exclusive group checking one view unchecks the other.
    for (QAction* a : {beginner, advanced}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    advanced->setChecked(true);
    FViewBeginner = beginner;
    FViewAdvanced = advanced;
    QObject::connect(beginner, &QAction::triggered, this, [this] { ApplyMenuView(false); });
    QObject::connect(advanced, &QAction::triggered, this, [this] { ApplyMenuView(true); });
    // Exit and Revert take the places of the main menu and load commands. The new texts reach the
    // buttons through the changed signal connected in AddCommandButton.
    if (FNested) {
        Action("actMainMenu")->setText("Exit");
        Action("actMainMenu")->setToolTip("Exit Sub-Schedule");
        Action("actLoad")->setText("Revert");
        Action("actLoad")->setToolTip("Revert to Currently Saved File");
        // A property is used rather than hiding the action directly, since ApplyMenuView sets
        // visibility afresh on each switch of view and would bring the command back.
        Action("actTextEditor")->setProperty("unavailable", true);
        Action("actCrawlEditor")->setProperty("unavailable", true);
        // Needed here because the property alone hides nothing until the view is applied.
        ApplyMenuView(true);
        Action("actMultiVGA")->setEnabled(false);
    }
    // A nested editor keeps no button order of its own.
    CommandBar->SetRegistryKey(FNested ? AnsiString() : AnsiString("\\Software\\Halvane\\Menus"));
    CommandBar->SetRegistryItem("Scheduler");
    CommandBar->Loaded();
}

// An action is visible when neither reason to hide it holds: the beginner view hides the advanced
// commands, and the "unavailable" property hides a command in both views. Buttons and menu items
// follow by signal.
void TfrmScheduler::ApplyMenuView(bool advanced)
{
    FAdvanced = advanced;
    // The view items exist only once BuildCommands has made them.
    if (FViewAdvanced) {
        FViewAdvanced->setChecked(advanced);
        FViewBeginner->setChecked(!advanced);
    }
    for (auto& [name, a] : FActions) {
        bool hiddenByView = !advanced && a->data().toBool();
        bool unavailable = a->property("unavailable").toBool();
        a->setVisible(!hiddenByView && !unavailable);
    }
    // A menu whose items are all hidden disappears.
    for (QAction* top : MainMenu->actions()) {
        // The view menu is passed over: its items are no commands, so the search below would find
        // none visible and would hide the only way back to the other view.
        QMenu* m = top->menu();
        if (!m || m->title().startsWith("Drop Down"))
            continue;
        bool any = false;
        for (QAction* item : m->actions())
            for (auto& [name, a] : FActions)
                if (a->text() == item->text() || item->property("command").toString() == QString::fromStdString(name))
                    any |= a->isVisible();
        top->setVisible(any);
    }
}

void TfrmScheduler::UpdateCommands()
{
    if (QAction* a = Action("actUndo"))
        a->setEnabled(FEdit->CanUndo());
    if (QAction* a = Action("actRedo"))
        a->setEnabled(FEdit->CanRedo());
}

// Builds for example "Scheduler - [News.scd] (readonly) (modified)", or "Scheduler - Untitled" for
// a schedule without a file.
AnsiString TfrmScheduler::Title() const
{
    AnsiString t = "Scheduler";
    t += FEdit->FileName.empty() ? " - Untitled" : " - [" + FEdit->FileName + "]";
    if (FEdit->ReadOnly)
        t += " (readonly)";
    if (FEdit->Modified())
        t += " (modified)";
    return t;
}

void TfrmScheduler::RefreshTitle()
{
    // The window is frameless, so the strip above the command bar takes the role of its title bar.
    pnlCommandTitle->setText(QString::fromStdString(Title()));
}

// ------------------------------------------------------------------ messages

void TfrmScheduler::ShowMessage(const AnsiString& text)
{
    QMessageBox::warning(this, "Scheduler", QString::fromStdString(text));
}

bool TfrmScheduler::AskYesNo(const AnsiString& text)
{
    return QMessageBox::question(this, "Scheduler", QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

int TfrmScheduler::AskYesNoCancel(const AnsiString& text)
{
    auto r = QMessageBox::question(this, "Scheduler", QString::fromStdString(text),
                                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Whatever is neither Yes nor No counts as Cancel, including the box being closed with Escape.
    // QuerySave then stops the command that asked, and no changes are lost.
    return r == QMessageBox::Yes ? mrYes : r == QMessageBox::No ? mrNo : mrCancel;
}

// ------------------------------------------------------------------ files

void TfrmScheduler::RememberLastSchedule()
{
    // Remembering the name is a convenience for the next start, so a registry error must not turn
    // a load or save that worked into a failure.
    try {
        WriteRegString("LastSchedule", FEdit->FileName);
    } catch (...) {
    }
}

// Returns true when the caller may go on and discard or replace the schedule. False means that the
// user cancelled or that the save did not go through.
bool TfrmScheduler::QuerySave()
{
    // An editor for block contents has no file of its own: EditContents takes its changes back
    // into the block after it closes, so nothing is asked here.
    if (!FEdit->Modified() || FContents)
        return true;
    int r = AskYesNoCancel("This file has been modified.\r\nDo you want to save it?");
    if (r == mrCancel)
        return false;
    if (r == mrNo)
        return true;
    // A save that fails or is cancelled in the file dialog also returns false, so a slip there
    // does not cost the user the changes.
    return SaveSchedule();
}

void TfrmScheduler::NewCommand()
{
    if (QuerySave())
        NewSchedule();
}

// Discards without asking; NewCommand puts the question first. The read-only mark goes along with
// the name, since it belonged to the old file, and the modified mark is reset last so that the
// clearing steps cannot leave it set.
void TfrmScheduler::NewSchedule()
{
    FEdit->ClearUndo();
    FEdit->ClearEntries();
    FEdit->Options.Clear();
    FEdit->FileName.clear();
    FEdit->ReadOnly = false;
    FEdit->SetModified(false);
}

// An error text means failure and an empty string success. A failed load is reported and leaves
// the history and the remembered schedule untouched.
bool TfrmScheduler::LoadSchedule(const AnsiString& path, bool interactive)
{
    AnsiString error = FEdit->LoadSchedule(path, interactive);
    if (!error.empty()) {
        ShowMessage(error);
        return false;
    }
    if (SchedulerHooks().AddHistory)
        SchedulerHooks().AddHistory(path);
    // Nested editors do not overwrite the remembered name, so the next start reopens the schedule
    // the user was working on and not a sub-schedule of it.
    if (!FNested)
        RememberLastSchedule();
    // The check runs once the load has returned to the event loop.
    QMetaObject::invokeMethod(this, [this] { MaintenanceCheck(); }, Qt::QueuedConnection);
    return true;
}

bool TfrmScheduler::RevertSchedule()
{
    // Copied before loading, because the load itself works on the object the name comes from.
    const AnsiString path = FileName();
    if (path.empty() || !LoadSchedule(path, true))
        return false;
    ShowMessage("Sub-Schedule has been reloaded from disk");
    return true;
}

// Saves without validating or asking for a name; SaveSchedule does both beforehand. Without a
// backup folder an empty path is passed on.
bool TfrmScheduler::SaveScheduleAs(const AnsiString& path)
{
    AnsiString error = FEdit->SaveSchedule(path, BackupFolder.empty() ? AnsiString() : ExpandDataPath(BackupFolder));
    if (!error.empty()) {
        ShowMessage(error);
        return false;
    }
    // A nested save is confirmed by a message, as no file dialog precedes it when the name is
    // known. The outer editor records the file as the last one used instead.
    if (FNested)
        ShowMessage("Sub-Schedule was Saved as " + FEdit->FileName);
    else {
        RememberLastSchedule();
        if (SchedulerHooks().AddHistory)
            SchedulerHooks().AddHistory(path);
    }
    return true;
}

bool TfrmScheduler::SaveSchedule()
{
    // Validation comes before the file question, so the user does not pick a name only to be
    // refused.
    AnsiString invalid = FEdit->ValidateSchedule();
    if (!invalid.empty()) {
        ShowMessage(invalid);
        return false;
    }
    AnsiString path = FEdit->FileName.empty() ? AnsiString() : ExpandDataPath(FEdit->FileName);
    // A nested editor with a name writes straight back to its file, because the entry in the outer
    // schedule refers to that name. The outer editor asks on each save and proposes the current
    // name.
    if (!FNested || path.empty()) {
        path = ChooseSaveFile(path);
        if (path.empty())
            return false;
    }
    return SaveScheduleAs(path);
}

AnsiString TfrmScheduler::SaveScheduleDialog(const AnsiString& proposed)
{
    // A schedule that has a name starts the dialog there, a new one in the schedules folder of the
    // configuration.
    QString start = QString::fromStdString(proposed.empty() ? (Config ? ExpandDataPath(Config->DirectorySched) : AnsiString()) : proposed);
    QFileDialog dlg(this, "Save Schedule", start, "Schedules (*.scd)");
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets this one.
    dlg.setDefaultSuffix("scd");
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    if (!proposed.empty())
        dlg.selectFile(QString::fromStdString(proposed));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return AnsiString();
    return dlg.selectedFiles().front().toStdString();
}

void TfrmScheduler::EraseSchedules()
{
    QStringList files = QFileDialog::getOpenFileNames(this, "Erase Schedule(s)",
                                                      QString::fromStdString(Config ? ExpandDataPath(Config->DirectorySched) : AnsiString()),
                                                      "Schedules (*.scd *.sch);;All Files (*)");
    if (files.isEmpty())
        return;
    AnsiString q = files.size() == 1 ? "Do you want to delete the file: " + files.front().toStdString()
                                     : "Do you want to delete " + std::to_string(files.size()) + " files?";
    if (!AskYesNo(q))
        return;
    // Files go one by one. After a failure OK carries on with the next file and Cancel stops;
    // files removed before that stay removed.
    for (const QString& f : files)
        if (std::remove(f.toStdString().c_str()) != 0 &&
            QMessageBox::warning(this, "Scheduler",
                                 QString("Could not delete the file %1.\r\nIt may be open elsewhere, or read-only.").arg(f),
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Cancel)
            return;
}

// ------------------------------------------------------------------ the tools' view of the window

void TfrmScheduler::MoveTo(int position)
{
    // Tools may pass a position beyond either end; it is pulled to the nearest box instead of
    // being rejected.
    scdData->SetItemIndex(std::clamp(position, 0, scdData->MaxRange()));
}

void TfrmScheduler::RefreshEntry(int position)
{
    // A tool may hold a position whose entry has gone in the meantime; nothing is drawn anew then.
    if (!FEdit->Entry(position))
        return;
    FEdit->UpdateBox(position);
    scdData->update();
}

void TfrmScheduler::InsertEntry(int position, TSched* entry)
{
    FEdit->InsertAt(position, entry);
}

// The stored name may be relative to the data folder, so callers that open the file get the
// expanded path. An untitled schedule gives an empty string rather than the folder itself.
AnsiString TfrmScheduler::FileName()
{
    return FEdit->FileName.empty() ? AnsiString() : ExpandDataPath(FEdit->FileName);
}

// ------------------------------------------------------------------ schedule tools

void TfrmScheduler::ShowFindReplace()
{
    // Built at the first use and shown again after that, so the tool is not set up anew each time.
    if (!FFindReplace)
        FFindReplace = new TfrmFindReplace(this, this);
    FFindReplace->ShowTool();
}

void TfrmScheduler::ScheduleInfo()
{
    TSchedInfo info;
    info.Count(FEdit->MarkedOrAll());
    TfrmSchedInfo form(this);
    form.Show(info);
    form.ShowModal();
}

void TfrmScheduler::FixSchedule()
{
    // The walk works on a copy; the schedule changes only when something was fixed.
    TSchedChain copy = FEdit->Chain(FEdit->Entries());
    TfrmFixSchedule form(this);
    if (form.Execute(copy.get()) <= 0)
        return;
    // The same bracket is used for the other direct edits here: BeginChange before the first
    // change, SetModified after the last.
    FEdit->BeginChange();
    FEdit->ReplaceAllEntries(copy.get());
    FEdit->SetModified();
}

void TfrmScheduler::MigrateSchedule()
{
    TfrmMigrate form(this);
    if (form.Execute(FileName()) != mrOk)
        return;
    // The migration receives a copy of the entries as they stand in the editor, unsaved edits
    // included, and gets at the window itself through the last argument.
    TSchedChain current = FEdit->Chain(FEdit->Entries());
    RunMigrate(form, current.get(), FileName(), *this);
}

void TfrmScheduler::MultiVGA()
{
    RunMultiVGA(*this);
}

// Slots are filled only for hooks that are installed, so the maintenance code can tell by an empty
// slot that a dialog is not there. The lambdas capture this form and must not outlive it.
TSchedMaintHooks TfrmScheduler::MaintenanceHooks()
{
    TSchedMaintHooks result;
    const TSchedulerHooks& hooks = SchedulerHooks();
    if (hooks.EditExpiry)
        result.EditExpiry = [this](TExpiry& expiry) { return SchedulerHooks().EditExpiry(this, expiry); };
    if (hooks.PreviewFile)
        result.ViewFile = [this](const AnsiString& file) { SchedulerHooks().PreviewFile(this, file); };
    if (hooks.EditPage)
        result.EditPage = [this](const AnsiString& file) { SchedulerHooks().EditPage(this, file); };
    return result;
}

bool TfrmScheduler::MaintenanceCheck()
{
    return RunScheduleMaintenance(*this, MaintenanceHooks());
}

// ------------------------------------------------------------------ test play, print

TfrmScheduler::TPageFormatHold::TPageFormatHold() { HookMVQ(); }

// Destructors are noexcept by default, so an exception leaving this one would end the program; it
// is swallowed here.
TfrmScheduler::TPageFormatHold::~TPageFormatHold()
{
    try {
        UnhookMVQ();
    } catch (...) {
    }
}

void TfrmScheduler::TestSchedule()
{
    // The play window is modal: a key or click that still reaches this window while it
    // plays (the Test button pressed again) starts nothing.
    if (FTesting)
        return;
    FTesting = true;
    // Resets the flag on each way out, the early return and an exception included. Without it one
    // failed test would block the Test command for the life of the window.
    struct TEnd {
        TfrmScheduler* Form;
        ~TEnd() { Form->FTesting = false; }
    } end{this};
    // The entries go through a stream so that the play window gets a chain of its own and cannot
    // disturb the entries being edited. Writing leaves the stream at its end, hence the step back
    // to 0 before reading.
    TMemoryStream stream;
    FEdit->WriteMarkedToStream(stream);
    stream.SetPosition(0);
    TSchedChain chain = ReadSchedule(stream, true, nullptr);
    if (!chain)
        return;
    TfrmView view(this);
    // The scheduler is modal: the play window is its own window, stacked over it by the
    // window manager, and modal in turn so that its keys (Escape) reach it.
    view.setParent(this, view.windowFlags() | Qt::Window);
    // Both sides are kept at 1 or more, as an empty rectangle would give a window that cannot be
    // shown.
    view.setGeometry(view.FCreateRect.Left, view.FCreateRect.Top, std::max(1, view.FCreateRect.Width()),
                     std::max(1, view.FCreateRect.Height()));
    view.setWindowModality(Qt::ApplicationModal);
    // Ownership of the chain passes to the view here.
    view.SetSchedule(chain.release());
    view.show();
    view.raise();
    view.activateWindow();
    view.PlayUntilDone();
    // Focus is taken back explicitly once the play window is done.
    activateWindow();
}

std::vector<AnsiString> TfrmScheduler::PrintLines() const
{
    return ScheduleLines(FEdit->FileName.empty() ? AnsiString() : ExpandDataPath(FEdit->FileName), FEdit->Entries());
}

AnsiString TfrmScheduler::PrintJobTitle() const
{
    return "Schedule: " + FEdit->FileName;
}

void TfrmScheduler::PrintSchedule(QPrinter& printer)
{
    // Set here as well as in the print command, because this method can be called without the
    // set-up dialog.
    printer.setDocName(QString::fromStdString(PrintJobTitle()));
    // A fixed-pitch font keeps text that is lined up in columns aligned.
    PrintTextLines(printer, PrintLines(), "Courier New", 10);
}

// ------------------------------------------------------------------ entries

void TfrmScheduler::RequestEntryPicture(int32_t index)
{
    TSched* e = FEdit->Entry(index);
    if (!e)
        return;
    try {
        if (e->Mode == smFile) {
            ++ThumbnailLoads;
            AnsiString file = ExpandDataPath(e->Name);
            if (auto bmp = LoadPageThumbnail(file)) {
                QImage picture = ImageOfBitmap(*bmp);
                // Only page files have chunks to read, so other graphics skip the sound test. The
                // painter ends with this block, before the picture is handed to the grid.
                if (IsPageFile(file) && !ReadPageChunkString(file, pcSound).empty()) {
                    // A page with a background sound carries the sound marker at its top left.
                    QPainter p(&picture);
                    p.drawImage(0, 0, SoundMarker());
                }
                scdData->Item(index).SetBitmap(picture);
            }
        } else if (e->Mode == smWipe) {
            if (TWipe* w = FindWipe(e->Name))
                scdData->Item(index).SetBitmap(DrawWipeIcon(*w));
        } else {
            scdData->Item(index).SetBitmap(KindGlyph(e->Mode, e->Mode == smComment ? e->Name : AnsiString(),
                                                     scdData->GetPictureRect(index).size()));
        }
    } catch (...) {
        // The box stays empty.
    }
}

// The longest of three times wins: the given default, the background sound and the play length
// kept in the page. With a default of 5, a sound of 12 and a stored length of 9 the result is 12.
// Files that are not pages keep the default.
int32_t PageDisplayTime(const AnsiString& path, int32_t fileTime)
{
    int32_t time = fileTime;
    if (!IsPageFile(path))
        return time;
    AnsiString sound = ReadPageChunkString(path, pcSound);
    if (!sound.empty())
        time = std::max(time, SoundLength(ExpandDataPath(sound)));
    AnsiString length = ReadPageChunkString(path, pcPlayLength);
    // Four bytes are needed to fill the integer; a shorter chunk is ignored. memcpy is used since
    // the string's data need not be aligned for an int32_t.
    if (length.size() > 3) {
        int32_t seconds = 0;
        std::memcpy(&seconds, length.data(), sizeof seconds);
        time = std::max(time, seconds);
    }
    return time;
}

// Puts the automatic manual advance and wipe in front of a page about to be inserted, so it has to
// run before the page itself goes in.
void TfrmScheduler::AutoInsert()
{
    bool wipe = false, manual = false;
    // Looks back from the insertion point to the nearest display entry. What lies between belongs
    // to the page to come, so a wipe or manual advance already there is not doubled.
    for (int32_t i = scdData->ItemIndex() - 1; i >= 0; --i) {
        TSched* e = FEdit->Entry(i);
        if (!e || IsDisplayEntryType(e->Mode))
            break;
        wipe |= e->Mode == smWipe;
        manual |= e->Mode == smManual;
    }
    // The manual advance goes in before the wipe, so the operator's signal comes first and the
    // transition follows it.
    if (AutoManual && !manual)
        FEdit->InsertEntry(smManual, "Manual", 0, 0);
    if (!AutoWipe.empty() && !wipe)
        FEdit->InsertEntry(smWipe, AutoWipe, 0, WipeSpeed);
}

void TfrmScheduler::InsertFile(const AnsiString& path)
{
    // The time is worked out from the full path, while the entry stores the compact form that
    // ExpandDataPath turns back when the file is needed.
    int32_t time = PageDisplayTime(path, FEdit->FileTime);
    AutoInsert();
    FEdit->InsertEntry(smFile, CompactDataPath(path), 0, time);
}

void TfrmScheduler::InsertWipe(const AnsiString& name)
{
    FEdit->InsertEntry(smWipe, name, 0, WipeSpeed);
}

// The tag works as two bits: 1 inserts missing wipes, 2 renames existing ones and 3 does both.
// Zero inserts a single wipe at the current position and ignores the marks.
void TfrmScheduler::MultiWipe(int tag, const AnsiString& name)
{
    if (!FEdit->CheckWritable())
        return;
    if (tag == 0) {
        InsertWipe(name);
        return;
    }
    FEdit->BeginChange();
    for (int32_t i = 0; i < FEdit->Count(); ++i) {
        TSched* e = FEdit->Entry(i);
        if (!e || !scdData->IsMarked(i) || !CanTakeWipe(e->Mode))
            continue;
        int32_t found = -1;
        // Searches back for the wipe that already serves this entry. Another display entry ends
        // the search, since a wipe before it belongs to that one.
        for (int32_t j = i - 1; j >= 0; --j) {
            TSched* o = FEdit->Entry(j);
            if (o->Mode == smWipe) {
                found = j;
                break;
            }
            if (IsDisplayEntryType(o->Mode))
                break;
        }
        if (found < 0 && (tag & 1)) {
            // The new entry is handed over to FEdit. It takes position i and pushes the marked
            // entry to i + 1, so i is advanced; otherwise the loop would visit the same entry
            // again.
            auto* w = new TSched();
            w->Mode = smWipe;
            w->Name = name;
            w->Parm = WipeSpeed;
            FEdit->InsertAt(i, w);
            ++i;
            // An entry that already has the wanted wipe is left alone, so running the command
            // twice does not mark the schedule as modified by itself.
            FEdit->SetModified();
        } else if (found >= 0 && (tag & 2) && FEdit->Entry(found)->Name != name) {
            FEdit->Entry(found)->Name = name;
            FEdit->UpdateBox(found);
            FEdit->SetModified();
        }
    }
}

// A controller for the first VCR is chosen in the configuration.
static bool VcrConfigured()
{
    return Config && !Config->VCRInterfaces.Values("1").empty();
}

// Asks for what the kind needs and inserts the entry; cancelling a dialog inserts nothing. In the
// InsertEntry calls the number after the name goes to Parm2 and the last one to Parm.
void TfrmScheduler::InsertKind(int32_t kind)
{
    auto& hooks = SchedulerHooks();
    auto openFile = [this](const char* title, const char* filter) {
        return QFileDialog::getOpenFileName(this, title, QString::fromStdString(Config ? ExpandDataPath(Config->DirectoryPages) : AnsiString()),
                                            filter)
            .toStdString();
    };
    auto midi = [](const AnsiString& f) {
        // A name without a dot gives an empty extension, because substr may start exactly at the
        // end. "theme.mid" gives ".MID" and so sets Parm2 to 1 for a sound.
        AnsiString ext = f.substr(f.find_last_of('.') == AnsiString::npos ? f.size() : f.find_last_of('.'));
        std::transform(ext.begin(), ext.end(), ext.begin(), ::toupper);
        return ext == ".MID" || ext == ".MIDI" || ext == ".MDI" || ext == ".RMI";
    };
    // The command can still be carried out after the warning, because the schedule may be meant
    // for a different computer.
    if (kind == smVCR && !VcrConfigured() &&
        !Warnings().ShowOKCancel(this, "VCR Not Setup",
                                 "Until you have selected a VCR controller interface in system configuration, this "
                                 "command will not function on this computer. If you are sending this schedule to "
                                 "another computer, you should make sure the VCR interface is configured on that "
                                 "computer."))
        return;
    if (kind == smTVListings && Config && Config->AutoLoadPellorin &&
        !Warnings().ShowOKCancel(this, "Pellorin Auto Display",
                                 "While the pellorin is set for automatic display in configuration, the pellorin "
                                 "schedule entry will have no effect."))
        return;
    switch (kind) {
    case smFile: {
        // The picker opens in the pages folder of the settings.
        AnsiString pages = Config ? ExpandDataPath(Config->DirectoryPages) : AnsiString();
        if (!pages.empty() && pages.back() != '/')
            pages += '/';
        // Uses the picture browser when one is installed and a plain file dialog otherwise; both
        // report a cancel as an empty name.
        AnsiString f = hooks.OpenPicture ? hooks.OpenPicture(this, "Select Page or Graphic", pages)
                                         : openFile("Select Page or Graphic", "All Files (*)");
        if (!f.empty())
            InsertFile(f);
        return;
    }
    case smSound: {
        AnsiString f = openFile("Sound", "Sound Files (*.wav *.mid *.mdi *.mp3);;All Files (*)");
        if (!f.empty())
            FEdit->InsertEntry(smSound, CompactDataPath(f), midi(f) ? 1 : 0, SoundLength(f));
        return;
    }
    case smMovie: case smSubSchedule: case smCrawl: case smPowerpoint: case smWakeUpPage: {
        const char* filter = kind == smSubSchedule ? "Schedules (*.scd *.sch)"
                              : kind == smCrawl    ? "Horizontal Crawls (*.hcl *.hcr)"
                              : kind == smPowerpoint ? "Powerpoint Presentations (*.pps)"
                              : kind == smMovie ? "Videos (*.avi *.mpg *.mpeg *.mp4 *.mov *.wmv *.mkv *.webm);;All Files (*)"
                                                : "Pages (*.mvq);;All Files (*)";
        AnsiString f = openFile(kind == smWakeUpPage ? "Select Page or Graphic" : "Open", filter);
        // A wake-up entry names a page.
        if (f.empty() || (kind == smWakeUpPage && !IsPageFile(f)))
            return;
        // Crawls start with a Parm of 8 and wake-up pages with 120; the other kinds in this group
        // start with 0.
        int32_t parm = kind == smCrawl ? 8 : kind == smWakeUpPage ? 120 : 0;
        FEdit->InsertEntry(kind, CompactDataPath(f), kind == smMovie && midi(f) ? 1 : 0, parm);
        return;
    }
    case smManual: FEdit->InsertEntry(smManual, "Manual", 0, 0); return;
    case smPassword: FEdit->InsertEntry(smPassword, "PASSWORD", 0, 0); return;
    case smExecute: {
        bool ok = false;
        QString c = QInputDialog::getText(this, "Enter command", "What file or command do you want to execute?",
                                          QLineEdit::Normal, "", &ok);
        if (ok && !c.isEmpty())
            FEdit->InsertEntry(smExecute, c.toStdString(), 0, 0);
        return;
    }
    case smComment: {
        AnsiString text;
        // Without an installed text editor no comment can be entered, so nothing is inserted.
        if (hooks.TextEditor ? hooks.TextEditor(this, text) : false)
            FEdit->InsertEntry(smComment, text, 0, 0);
        return;
    }
    case smTVListings: FEdit->InsertEntry(smTVListings, "Pellorin", 0, 0); return;
    default: {
        // The kinds whose detail dialog fills them first.
        if (!hooks.EditEntry || !FEdit->CheckWritable())
            return;
        // The dialog fills a temporary entry, so cancelling leaves no trace in the schedule. Kinds
        // missing from the name list start with an empty name.
        TSched temp;
        temp.Mode = kind;
        temp.Name = kind == smAnalogClock ? "Analog" : kind == smTimeLoop ? "Time-Loop"
                  : kind == smContactClosure ? "Contact" : kind == smVCR ? "VCR" : "";
        if (!hooks.EditEntry(this, temp))
            return;
        // Only after the dialog was accepted, as the automatic entries would otherwise be left
        // behind on a cancel. Of the kinds handled here just the clock gets them.
        if (kind == smAnalogClock)
            AutoInsert();
        // InsertEntry carries only name, Parm and Parm2; the rest is copied afterwards, which is
        // why the box is renewed. The new entry is the one just before the current position, as
        // inserting moves that on. A null result means nothing was inserted.
        if (TSched* e = FEdit->InsertEntry(kind, temp.Name, temp.Parm2, temp.Parm)) {
            e->Parm3 = temp.Parm3;
            e->Config = temp.Config;
            e->Flags = temp.Flags;
            FEdit->UpdateBox(scdData->ItemIndex() - 1);
        }
    }
    }
}

void TfrmScheduler::ZoomEntry(int32_t index)
{
    TSched* e = FEdit->Entry(index);
    if (!e || !FEdit->CheckWritable() || !SchedulerHooks().EditEntry)
        return;
    // The dialog edits a clone, and the real entry is overwritten only on acceptance, so a cancel
    // needs no way back.
    auto copy = e->Clone();
    if (!SchedulerHooks().EditEntry(this, *copy))
        return;
    FEdit->BeginChange();
    e->Assign(copy.get());
    FEdit->UpdateBox(index);
    FEdit->SetModified();
}

// Opens the inside of a block in a nested editor. The block itself stands as a disabled box at
// position 0 and its contents follow, so a package of three entries shows four boxes.
void TfrmScheduler::EditContents(int32_t index)
{
    TSched* e = FEdit->Entry(index);
    if (!e)
        return;
    // This is the disabled head box of an editor for contents, and opening it again means leaving
    // the block. The changes are kept, since the outer editor reads them after exec returns.
    if (!scdData->Item(index).Enabled()) {
        done(mrCancel);
        return;
    }
    FEdit->BeginChange();
    TfrmScheduler inner(this, true);
    inner.FContents = true;
    // These commands deal with whole files or are not offered inside a block. The view has to be
    // applied again afterwards, because the constructor did so before the properties were set.
    for (const char* name : {"actLoad", "actSave", "actErase", "actMigrate", "actNew", "actMultiVGA", "actTimeLoop"})
        inner.Action(name)->setProperty("unavailable", true);
    inner.ApplyMenuView(FAdvanced);
    std::vector<std::unique_ptr<TSched>> list;
    list.push_back(e->Clone());
    for (TSched* c : e->Contents)
        list.push_back(c->Clone());
    // The inner editor owns these clones, so nothing done in it reaches the outer entries until
    // the copy back.
    inner.Edit().SetEntries(std::move(list));
    inner.scdData->Item(0).SetEnabled(false);
    // Filling the editor is no edit of the user: undo must not reach back before it, and Modified
    // decides below whether anything is taken over.
    inner.Edit().ClearUndo();
    inner.Edit().SetModified(false);
    inner.exec();
    if (inner.Edit().Modified()) {
        // The contents are rebuilt from clones instead of being patched. The count starts at 1 to
        // leave out the head box, and disabled boxes are skipped; each clone released here belongs
        // to Contents from then on.
        e->Contents.Clear();
        for (int32_t i = 1; i < inner.Edit().Count(); ++i)
            if (TSched* c = inner.Edit().Entry(i); c && inner.scdData->Item(i).Enabled())
                e->Contents.Add(c->Clone().release());
        FEdit->UpdateBox(index);
        FEdit->SetModified();
    }
}

// Opens whatever suits the kind of entry; kinds not listed do nothing. Previews need their hook,
// while nested editors, wipes and sounds are handled here directly.
void TfrmScheduler::EntryDoubleClick(int32_t index)
{
    TSched* e = FEdit->Entry(index);
    if (!e)
        return;
    auto& hooks = SchedulerHooks();
    switch (e->Mode) {
    case smFile:
        MakeThumbnail(scdData, index);
        if (hooks.PreviewFile)
            hooks.PreviewFile(this, ExpandDataPath(e->Name));
        break;
    case smMovie:
        if (hooks.ShowMovie)
            hooks.ShowMovie(this, ExpandDataPath(e->Name), e->Flags);
        break;
    case smSound:
        PlaySound(ExpandDataPath(e->Name));
        break;
    case smRegion: {
        // Only a region that shows a schedule file has one to edit.
        AnsiString type = GetKeyValue(e->Config, "TYPE");
        // An absent TYPE counts the same as "0", which stands for a schedule file.
        if (!type.empty() && type != "0")
            break;
        TfrmScheduler region(this, true);
        region.SetRegionMode(true);
        // LoadSchedule reports a failure itself, so an editor that could not load its file is
        // never shown.
        if (region.LoadSchedule(ExpandDataPath(e->Name), true))
            region.exec();
        break;
    }
    case smSubSchedule:
    case smRunSchedule: {
        TfrmScheduler nested(this, true);
        if (nested.LoadSchedule(ExpandDataPath(e->Name), true))
            nested.exec();
        break;
    }
    case smCrawl:
        // A crawl is previewed over the first page that follows it. With no page after it no
        // preview opens.
        for (int32_t i = index + 1; i < FEdit->Count(); ++i)
            if (TSched* p = FEdit->Entry(i); p && p->Mode == smFile) {
                if (hooks.PreviewCrawlEntry)
                    hooks.PreviewCrawlEntry(this, *e, ExpandDataPath(p->Name), false);
                break;
            }
        break;
    case smWipe: {
        AnsiString before, after;
        // Finds the nearest page on each side, so the preview shows the transition as it will run.
        // If one side has no page its name stays empty.
        for (int32_t i = index - 1; i >= 0 && before.empty(); --i)
            if (TSched* p = FEdit->Entry(i); p && p->Mode == smFile)
                before = ExpandDataPath(p->Name);
        for (int32_t i = index + 1; i < FEdit->Count() && after.empty(); ++i)
            if (TSched* p = FEdit->Entry(i); p && p->Mode == smFile)
                after = ExpandDataPath(p->Name);
        TfrmView view(this);
        view.PreviewWipe(before, *e, after);
        break;
    }
    case smAnalogClock:
        if (hooks.PreviewClock)
            hooks.PreviewClock(this, (e->Parm2 >> 8) & 0xFF, e->Parm2);
        break;
    case smPackage:
    case smRepeat:
        EditContents(index);
        break;
    default:
        break;
    }
}

void TfrmScheduler::PlaySound(const AnsiString& file)
{
    // Deleting the earlier player stops its sound, so sounds started from here do not overlap.
    delete FSoundPlayer;
    auto* player = new QMediaPlayer(this);
    // The output is a child of the player and is freed together with it.
    auto* output = new QAudioOutput(player);
    player->setAudioOutput(output);
    FSoundPlayer = player;
    // The signal comes from the player itself, so it may only be freed once control is back in the
    // event loop; deleteLater does that.
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player, [player](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia)
            player->deleteLater();
    });
    QObject::connect(player, &QMediaPlayer::errorOccurred, this, [this, player](QMediaPlayer::Error, const QString& text) {
        player->deleteLater();
        // The box waits for the operator in an event loop of its own, which may free the
        // player while its signal is still on the stack: it opens once the signal has returned.
        QMetaObject::invokeMethod(this, [this, text] { ShowMessage(text.toStdString()); }, Qt::QueuedConnection);
    });
    player->setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
    player->play();
}

void TfrmScheduler::SplitRegions()
{
    auto& hooks = SchedulerHooks();
    std::vector<TSched*> entries = FEdit->Entries();
    // An ordinary schedule without regions is fresh: the regions replace it as a new, untitled
    // schedule, so its changes are offered for saving first. An empty schedule or one with regions
    // is edited in place and therefore has to be writable.
    bool fresh = !entries.empty() &&
                 std::none_of(entries.begin(), entries.end(), [](TSched* e) { return e->Mode == smRegion; });
    if (fresh ? !QuerySave() : !FEdit->CheckWritable())
        return;
    std::vector<std::unique_ptr<TSched>> regions;
    if (!hooks.EditRegions || !hooks.EditRegions(this, entries, regions))
        return;
    FEdit->BeginChange();
    FEdit->ClearEntries();
    if (fresh) {
        // Dropping the name keeps a later save from writing the region layout over the schedule it
        // was made from.
        FEdit->FileName.clear();
        FEdit->ReadOnly = false;
    }
    for (auto& r : regions)
        FEdit->InsertAtCurrent(r.release());
    FEdit->SetModified();
}

void TfrmScheduler::InternetPost()
{
    auto& hooks = SchedulerHooks();
    if (!hooks.InternetPostEdit || !hooks.PostSchedule)
        return;
    AnsiString settings;
    int at = -1;
    // The settings are one line of the schedule's options, and 13 is the length of
    // "INTERNETPOST=". The loop runs on after a match, so with several such lines the last one
    // counts.
    for (int i = 0; i < FEdit->Options.Count(); ++i)
        if (FEdit->Options[i].rfind("INTERNETPOST=", 0) == 0) {
            at = i;
            settings = FEdit->Options[i].substr(13);
        }
    AnsiString edited = settings;
    if (!hooks.InternetPostEdit(this, edited))
        return;
    // A read-only schedule can still be posted with the edited settings; they are just not kept in
    // it.
    if (!FEdit->ReadOnly && edited != settings) {
        FEdit->BeginChange();
        if (at >= 0)
            FEdit->Options.Delete(at);
        FEdit->Options.Add("INTERNETPOST=" + edited);
        FEdit->SetModified();
    }
    // The post works on a copy read back from the stream, which stays owned by this method while
    // the hook uses it.
    TMemoryStream stream;
    FEdit->WriteMarkedToStream(stream);
    stream.SetPosition(0);
    TSchedChain chain = ReadSchedule(stream, false, nullptr);
    hooks.PostSchedule(this, chain.get(), edited);
}

// ------------------------------------------------------------------ drag and drop

void TfrmScheduler::StartDrag(TBoxSchedule* grid, int32_t index)
{
    auto* mime = new QMimeData();
    if (grid == scdData) {
        std::vector<int32_t> boxes;
        // Dragging a marked box takes the marked entries along; dragging an unmarked one moves
        // that box alone, whatever else is marked. Positions without an entry are left out.
        if (scdData->IsMarked(index))
            for (int32_t b : scdData->MarkedBoxes())
                if (FEdit->Entry(b))
                    boxes.push_back(b);
        if (boxes.empty() && FEdit->Entry(index))
            boxes.push_back(index);
        if (boxes.empty()) {
            // No drag has taken the data over yet, so it has to be freed here. Further down
            // setMimeData passes it to the drag.
            delete mime;
            return;
        }
        QByteArray data;
        for (int32_t b : boxes)
            data += QByteArray::number(b) + ' ';
        mime->setData(kMimeEntries, data);
    } else if (grid == scdFiles) {
        mime->setData(kMimeFile, QByteArray::fromStdString(BoxFile(scdFiles, index)));
    } else {
        mime->setData(kMimeWipe, QByteArray::fromStdString(scdWipes->Item(index).Caption()));
    }
    auto* drag = new QDrag(grid);
    drag->setMimeData(mime);
    // Runs until the drop is finished; a drop on the entry grid is handled in eventFilter before
    // this returns.
    drag->exec(Qt::CopyAction | Qt::MoveAction);
}

void TfrmScheduler::ActivateTitle(QWidget* panel)
{
    for (auto [title, owner] : FTitles)
        title->setStyleSheet(owner == panel ? "background:#000080; color:white; padding:2px;"
                                            : "background:#808080; color:#C0C0C0; padding:2px;");
}

bool TfrmScheduler::ActiveTitle(QLabel* title) const
{
    // The style sheet set by ActivateTitle is the only record of the active state, so the dark
    // blue there and the text searched here have to stay the same.
    return title->styleSheet().contains("#000080");
}

bool TfrmScheduler::eventFilter(QObject* watched, QEvent* event)
{
    // These events are observed and not swallowed: focus and clicks still take their normal course
    // below.
    for (auto [title, panel] : FTitles) {
        if (watched == panel && event->type() == QEvent::FocusIn)
            ActivateTitle(panel);
        else if (watched == title && event->type() == QEvent::MouseButtonPress &&
                 static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            panel->setFocus(Qt::MouseFocusReason);
    }
    if (watched != scdData) {
        // The right button on Load offers the schedules opened last.
        if (event->type() == QEvent::MouseButtonPress && watched == CommandBar->findChild<QObject*>("btnLoad") &&
            static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
            // A nested editor is tied to its file, so the list is not offered there. The press is
            // consumed in both cases, and the button does not react to it.
            if (!FNested && SchedulerHooks().HistoryPopup)
                SchedulerHooks().HistoryPopup(*this, static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
            return true;
        }
        return QDialog::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Qt's drag enter and drag move events derive from the drop event, so one cast serves
        // both.
        auto* e = static_cast<QDropEvent*>(event);
        const QMimeData* m = e->mimeData();
        if (m->hasFormat(kMimeEntries) || m->hasFormat(kMimeFile) || m->hasFormat(kMimeWipe) || m->hasUrls()) {
            e->acceptProposedAction();
            return true;
        }
        return false;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        const QMimeData* m = e->mimeData();
        QPoint p = e->position().toPoint();
        // A drop beside the boxes goes to the end of the schedule.
        int32_t target = scdData->BoxAt(p.x(), p.y());
        if (target < 0)
            target = scdData->MaxRange();
        // Entries are dropped by position and therefore moved within this schedule, while the
        // other formats insert something new at the target. Files from outside come last, as they
        // use the general URL format.
        if (m->hasFormat(kMimeEntries)) {
            std::vector<int32_t> boxes;
            for (const QByteArray& n : m->data(kMimeEntries).split(' '))
                if (!n.isEmpty())
                    boxes.push_back(n.toInt());
            FEdit->MoveEntries(boxes, target);
        } else if (m->hasFormat(kMimeWipe)) {
            scdData->SetItemIndex(target);
            InsertWipe(m->data(kMimeWipe).toStdString());
        } else if (m->hasFormat(kMimeFile)) {
            scdData->SetItemIndex(target);
            InsertFile(m->data(kMimeFile).toStdString());
        } else if (m->hasUrls()) {
            scdData->SetItemIndex(target);
            for (const QUrl& u : m->urls())
                if (u.isLocalFile() && u.toLocalFile().size() <= 1024)
                    InsertFile(u.toLocalFile().toStdString());
        }
        e->acceptProposedAction();
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}

void TfrmScheduler::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F2 || event->key() == Qt::Key_F3) {
        // The command panel and the bottom panel shrink to their title and back.
        QWidget* panel = event->key() == Qt::Key_F2 ? static_cast<QWidget*>(CommandBar) : scdFiles->parentWidget()->parentWidget();
        panel->setVisible(!panel->isVisible());
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // The base class would reject the dialog on Escape and so leave without the question about
        // unsaved changes.
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmScheduler::closeEvent(QCloseEvent* event)
{
    // Covers closing by the window system, which does not pass through the exit commands. Ignoring
    // the event keeps the window open when the user cancels or the save fails.
    if (!QuerySave())
        event->ignore();
}

} // namespace kym
