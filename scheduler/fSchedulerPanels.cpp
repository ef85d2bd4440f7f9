// The files and wipes panels of the Graphic Scheduler window.
#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QActionGroup>
#include <QFileDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
namespace fs = std::filesystem;

#include "effects/uWipe.h"
#include "foundation/dutils_paths.h"
#include "foundation/uOEM.h"
#include "model/uExtGraphic.h"
#include "platform/gfx/graphics.h"
#include "scheduler/fScheduler.h"

#include "foundation/ui/fUtils.h"
#include "scheduler/uThumbFiles.h"

namespace kym {

namespace {

// The file's box record: its size and time kept beside the caption.
struct TFileStamp : TObject {
    int64_t Size = 0;
};

// Gives the folder a closing "/" so that a file name can be appended directly. An empty folder
// stays empty, and the name then stands alone.
AnsiString WithSlash(AnsiString folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

// A box of the files grid names a file in FilesFolder by its caption. For any other grid the index
// is taken as an entry position in the schedule, where only entries of mode smFile have a path. An
// empty result stands for a box without a file, and the thumbnail methods test for it before they
// go to the disk.
AnsiString TfrmScheduler::BoxFile(TBoxSchedule* grid, int32_t index) const
{
    if (grid == scdFiles) {
        TBoxItem* item = scdFiles->Items().Find(index);
        return item && !item->Caption().empty() ? WithSlash(FilesFolder) + item->Caption() : AnsiString();
    }
    TSched* e = FEdit->Entry(index);
    return e && e->Mode == smFile ? ExpandDataPath(e->Name) : AnsiString();
}

// Rebuilds the files grid from the disk: lists the folder once for each pattern of Filter, drops
// what the date range rejects, sorts the rest and writes one box per file. The selection goes back
// to box 0, so a caller that wants another file selected has to call SelectFileByName afterwards.
void TfrmScheduler::FillFilesGrid()
{
    const bool dateRanged = FilesDateRange.HasDateRange();
    pnlFilesTitle->setText(QString::fromStdString((dateRanged ? "Date Ranged Files - " : "Files - ") + WithSlash(FilesFolder)));
    scdFiles->ShowScrollBar(true);
    scdFiles->ClearBoxes();
    scdFiles->SetMaxRange(0);
    struct TFound {
        AnsiString name;
        int64_t size;
        double time;
        QString ext;
    };
    std::vector<TFound> found;
    QDir dir(QString::fromStdString(FilesFolder));
    // Filter may hold several patterns, such as "*.bmp; *.jpg"; each is trimmed and listed by
    // itself, and empty parts are skipped.
    QStringList patterns = QString::fromStdString(Filter).split(';', Qt::SkipEmptyParts);
    for (const QString& pattern : patterns) {
        for (const QFileInfo& fi : dir.entryInfoList({pattern.trimmed()}, QDir::Files | QDir::NoDotAndDotDot)) {
            // Files with this extension stay out whatever the filter says, even with "*.*".
            if (fi.suffix().compare("thn", Qt::CaseInsensitive) == 0)
                continue;
            // The range is tested against the file's modification time, converted to local time.
            if (FilesDateRange.IsRestricted() &&
                !FilesDateRange.IsValidAt(UnixToDateTimeLocal(time_t(fi.lastModified().toSecsSinceEpoch()))))
                continue;
            found.push_back({fi.fileName().toStdString(), fi.size(),
                             double(fi.lastModified().toMSecsSinceEpoch()), fi.suffix()});
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    int method = SortMethod;
    // The sign of SortMethod is the direction and its absolute value the key: 2 date, 3 size, 4
    // extension, otherwise the name. The plain order puts the newest date but the smallest size
    // first. Equal keys fall back to the name, and the sign turns the whole result round: with -3
    // the largest file leads, and two files of one size stand in reverse name order.
    auto compare = [&](const TFound& a, const TFound& b) {
        int r = 0;
        switch (std::abs(method)) {
        case 2: r = a.time > b.time ? -1 : a.time < b.time ? 1 : 0; break;
        case 3: r = a.size < b.size ? -1 : a.size > b.size ? 1 : 0; break;
        case 4: r = collator.compare(a.ext, b.ext); break;
        default: break;
        }
        if (r == 0)
            r = collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name));
        return method < 0 ? -r : r;
    };
    std::stable_sort(found.begin(), found.end(), [&](const TFound& a, const TFound& b) { return compare(a, b) < 0; });
    for (size_t i = 0; i < found.size(); ++i) {
        TBoxItem& box = scdFiles->Item(int32_t(i));
        box.SetCaption(found[i].name);
        // The value is 32 bits wide, so the size is capped: a file of 3,000,000,000 bytes gets
        // 2147483647.
        box.SetValue(int32_t(std::min<int64_t>(found[i].size, INT32_MAX)));
        box.Stamp = found[i].time;
    }
    // In this grid the range is the number of files, so loops over it run from 0 to MaxRange() -
    // 1.
    scdFiles->SetMaxRange(int32_t(found.size()));
    scdFiles->SetItemIndex(0);
    scdFiles->update();
}

bool TfrmScheduler::ThumbnailOutdated(TBoxSchedule* grid, int32_t index) const
{
    AnsiString file = BoxFile(grid, index);
    return !file.empty() && SidecarOutdated(file);
}

// Works in stages: a stale thumbnail file is thrown away, the box's own request is tried, and only
// if that brings no picture is the full one loaded, reduced and written as a new thumbnail file.
// The box is not handed the new picture here; it is emptied so that it asks again.
void TfrmScheduler::MakeThumbnail(TBoxSchedule* grid, int32_t index)
{
    AnsiString file = BoxFile(grid, index);
    // A picture on a server has no thumbnail: it is not fetched for one (the scheduler would
    // wait on the server), nor is a thumbnail file written beside an address.
    if (file.empty() || IsAddressName(file))
        return;
    TBoxItem& box = grid->Item(index);
    // Deleting the stale file and dropping the picture made from it turns the box into one without
    // a picture, so the request below starts afresh.
    if (SidecarOutdated(file)) {
        std::remove(SidecarName(file).c_str());
        box.ReleasePicture();
    }
    if (!box.HasPicture() && grid->OnRequestData) {
        // The request is made directly, so its flag is set by hand first. A picture delivered
        // during the call ends the work at the next test.
        box.DataRequested = true;
        grid->OnRequestData(index);
    }
    if (box.HasPicture())
        return;
    QImage picture;
    // A failure of the picture loader only leaves `picture` null, and Qt's own image reader then
    // gets a try. If neither gives an image that can be reduced, the method ends without a
    // message.
    try {
        TPicture pic;
        LoadPictureEntry(pic, file);
        if (pic.Graphic() && pic.Width() > 0 && pic.Height() > 0)
            picture = ImageOfBitmap(pic.Bitmap());
    } catch (...) {
    }
    if (picture.isNull())
        picture.load(QString::fromStdString(file));
    QImage thumb = ThumbnailOf(picture);
    if (thumb.isNull())
        return;
    // The writer reports by text, and an empty one means success. After a failure the boxes are
    // left as they are.
    AnsiString error = WriteThumbnailFile(file, thumb);
    if (!error.empty()) {
        ShowMessage(error);
        return;
    }
    // Every box showing this file asks again.
    QString lower = QString::fromStdString(file).toLower();
    // One picture can stand in the files panel and in several entries, perhaps spelled in
    // different case, so both grids are searched with lowered paths.
    for (TBoxSchedule* g : {scdFiles, scdData})
        for (int32_t i = 0; i < g->MaxRange(); ++i)
            if (QString::fromStdString(BoxFile(g, i)).toLower() == lower)
                g->Item(i).ReleasePicture();
    grid->update();
}

// Replaces an existing target and rebuilds the files grid on success. Source and target being one
// file also counts as success, but then the grid is not rebuilt.
bool TfrmScheduler::CopyFile(const AnsiString& from, const AnsiString& to, bool move)
{
    std::error_code ec;
    // equivalent() catches two spellings of one file, which copy_file would refuse as an error. It
    // can set ec itself when the target does not exist yet; that value is not looked at, as the
    // rename or copy below sets ec anew.
    if (fs::equivalent(from, to, ec) || from == to)
        return true; // onto itself: nothing to do
    if (move)
        fs::rename(from, to, ec); // one rename replaces the target
    else
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        ShowMessage(ec.message());
        return false;
    }
    FillFilesGrid();
    return true;
}

// The thumbnail file and the grid are touched only once the file itself is gone; a failure leaves
// both and shows the system's reason.
bool TfrmScheduler::DeleteFile(const AnsiString& file)
{
    if (std::remove(file.c_str()) != 0) {
        ShowMessage(AnsiString("Could not delete the file ") + file + ": " + std::strerror(errno));
        return false;
    }
    std::remove(SidecarName(file).c_str()); // a sidecar left behind is harmless
    FillFilesGrid();
    return true;
}

// Selects the first box whose caption equals the name or sorts after it, ignoring case. In a grid
// in ascending name order a name that is gone thus leads to its follower: with a.bmp and c.bmp,
// asking for b.bmp selects c.bmp. If no caption qualifies, the last box is selected, or index 0 in
// an empty grid.
void TfrmScheduler::SelectFileByName(const AnsiString& name)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QString n = QString::fromStdString(name);
    int32_t last = std::max(0, scdFiles->MaxRange() - 1);
    for (int32_t i = 0; i < scdFiles->MaxRange(); ++i)
        if (collator.compare(QString::fromStdString(scdFiles->Item(i).Caption()), n) >= 0) {
            scdFiles->SetItemIndex(i);
            return;
        }
    scdFiles->SetItemIndex(last);
}

// Draws one of the two sample pictures that a preview wipes between: a yellow "Wipe" on blue
// frames, or a blue one on yellow frames.
static void PreviewPicture(TBitmap& bmp, bool second)
{
    QImage view = bmp.Image().PaintView();
    QPainter p(&view);
    int w = view.width(), h = view.height();
    int half = std::max(1, w / 2);
    // Nested frames from the edge inwards, each a shade further. n does not pass half the width,
    // so v stays within 0 to 63 and the blue within 192 to 255. In a box of 64 by 64 the last n is
    // 31, which gives v = 61 and a blue of 253.
    for (int n = 0; 2 * n < std::min(w, h); ++n) {
        int v = int(int64_t(n) * 63 / half);
        p.setPen(second ? QColor(255 - v, 255 - v, 0) : QColor(0, 0, (192 + v) % 256));
        p.drawRect(n, n, w - 2 * n - 1, h - 2 * n - 1);
    }
    QFont f("Times New Roman");
    f.setPixelSize(std::max(1, int(h * 0.5 + 0.5)));
    p.setFont(f);
    p.setPen(second ? Qt::blue : Qt::yellow);
    p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, "Wipe");
}

void TfrmScheduler::StartWipePreview(int32_t index)
{
    // Stopping comes first: a running wipe still works with the bitmaps replaced below, and its
    // box must get its own icon back before FPreviewBox names another.
    StopWipePreview();
    TWipe* proto = FindWipe(scdWipes->Item(index).Caption());
    if (!proto)
        return;
    if (auto* qv = dynamic_cast<TQvWipe*>(proto); qv && !qv->RandomAllowed())
        return;
    QRect area = scdWipes->GetPictureRect(index);
    if (area.width() < 2 || area.height() < 2)
        return;
    try {
        FPreviewA = std::make_unique<TBitmap>(area.width(), area.height(), pf32bit);
        FPreviewB = std::make_unique<TBitmap>(area.width(), area.height(), pf32bit);
        FPreviewTarget = std::make_unique<TBitmap>(area.width(), area.height(), pf32bit);
        PreviewPicture(*FPreviewA, false);
        PreviewPicture(*FPreviewB, true);
        TBoxItem& box = scdWipes->Item(index);
        // The box's own picture is kept before the first frame overwrites it; a null image records
        // that it had none.
        FPreviewOwn = box.HasPicture() ? *box.Picture() : QImage();
        FPreviewBox = index;
        FPreviewDirection = 1;
        // The preview runs on a fresh object of the same class, so the registered wipe found by
        // name is not itself started. If this throws, FPreview is still null and the box
        // untouched, and StopWipePreview has no icon to restore.
        FPreview = NewWipe(proto->ClassRef(), proto->DisplayName, proto->Key);
        if (auto* qv = dynamic_cast<TQvWipe*>(FPreview.get()))
            qv->Preview = true;
        // The first run goes from FPreviewB to FPreviewA, which is what direction 1 means in
        // WipePreviewTick.
        FPreview->Start(FPreviewB.get(), FPreviewA.get(), TRect{0, 0, area.width(), area.height()},
                        &FPreviewTarget->Canvas(), 4);
        box.SetBitmap(ImageOfBitmap(*FPreviewTarget));
        Timer1->start(50);
    } catch (...) {
        StopWipePreview();
    }
}

// One timer step: advances the wipe and copies the target bitmap into the box. At the end of a run
// the same wipe object is started again with the two pictures exchanged, which gives the back and
// forth.
void TfrmScheduler::WipePreviewTick()
{
    if (!FPreview)
        return;
    try {
        bool done = false;
        FPreview->Step(done);
        if (done) {
            FPreview->Finish();
            FPreviewDirection = -FPreviewDirection;
            TBitmap* from = FPreviewDirection > 0 ? FPreviewB.get() : FPreviewA.get();
            TBitmap* to = FPreviewDirection > 0 ? FPreviewA.get() : FPreviewB.get();
            FPreview->Start(from, to, TRect{0, 0, FPreviewTarget->Width(), FPreviewTarget->Height()},
                            &FPreviewTarget->Canvas(), 4);
        }
        scdWipes->Item(FPreviewBox).SetBitmap(ImageOfBitmap(*FPreviewTarget));
    } catch (...) {
        // A wipe that throws ends its preview, so the timer does not run into the same error
        // again.
        StopWipePreview();
    }
}

// May be called at any time, also when nothing runs or before the timer exists.
void TfrmScheduler::StopWipePreview()
{
    if (Timer1)
        Timer1->stop();
    if (FPreview) {
        // An exception from Abort is swallowed so that the wipe is still released and the box
        // still gets its icon.
        try {
            FPreview->Abort();
        } catch (...) {
        }
        FPreview.reset();
        // The box gets its own icon back.
        if (FPreviewBox >= 0) {
            if (FPreviewOwn.isNull())
                scdWipes->Item(FPreviewBox).ReleasePicture();
            else
                scdWipes->Item(FPreviewBox).SetBitmap(FPreviewOwn);
        }
    }
    FPreviewBox = -1;
}

std::vector<std::pair<AnsiString, AnsiString>> TfrmScheduler::FilterItems() const
{
    std::vector<std::pair<AnsiString, AnsiString>> items;
    QStringList parts = QString::fromStdString(TPicture::GraphicFilter()).split('|');
    // The filter text alternates captions and patterns: "Bitmaps|*.bmp|Icons|*.ico" gives two
    // pairs. A last part without a partner is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        items.emplace_back(parts[i].toStdString(), parts[i + 1].toStdString());
    return items;
}

void TfrmScheduler::MakeAllThumbnails()
{
    std::unique_ptr<QDialog> prompt(CreatePromptWindow(this, "Creating Thumbnails", "Please Wait"));
    prompt->show();
    // Boxes that already hold a picture are passed over. A file that yields no thumbnail does not
    // stop the loop.
    for (int32_t i = 0; i < scdFiles->MaxRange(); ++i)
        if (!scdFiles->Item(i).HasPicture() || scdFiles->Item(i).Picture()->isNull()) {
            SetPromptText(prompt.get(), "For file: " + scdFiles->Item(i).Caption());
            MakeThumbnail(scdFiles, i);
        }
    prompt.reset();
    scdFiles->update();
}

void TfrmScheduler::WipesPanelMenu(const QPoint& globalAt)
{
    QMenu menu(this);
    menu.setObjectName("WipesPanelMenu");
    menu.addAction("Set Default &Speed", this, [this] {
        bool ok = false;
        int v = QInputDialog::getInt(this, "Enter the default wipe speed", "Enter the default speed for wipes (1-16)",
                                     WipeSpeed, 1, 16, 1, &ok);
        if (ok) {
            WipeSpeed = v;
            WriteRegInteger("WipeSpeed", v);
        }
    });
    // The action is connected to its trigger, which setChecked does not fire, so showing the
    // present state does not flip AutoManual.
    QAction* manual = menu.addAction("Auto &Manual", this, [this] { AutoManual = !AutoManual; });
    manual->setCheckable(true);
    manual->setChecked(AutoManual);
    QMenu* wipe = menu.addMenu("Auto &Wipe");
    wipe->menuAction()->setCheckable(true);
    wipe->menuAction()->setChecked(!AutoWipe.empty());
    wipe->addAction("&None", this, [this] { AutoWipe.clear(); });
    wipe->addAction("&Current", this, [this] { AutoWipe = scdWipes->Item(scdWipes->ItemIndex()).Caption(); });
    // The wipe in force is listed as a disabled item, for information only.
    if (!AutoWipe.empty())
        wipe->addAction(QString::fromStdString(AutoWipe))->setEnabled(false);
    menu.exec(globalAt);
}

void TfrmScheduler::DataPanelMenu(const QPoint& globalAt)
{
    QMenu menu(this);
    menu.setObjectName("DataPanelMenu");
    // The actions themselves, so that each item is shown, enabled and labelled as its command.
    for (const char* name : {"actUndo", "actRedo", "", "actCut", "actCopy", "actPaste", "actSelectAll", "actDelete"}) {
        // An empty name in the list stands for a separator, and a command the window does not have
        // is left out. The menu only borrows the actions; they outlive it.
        if (*name == '\0')
            menu.addSeparator();
        else if (QAction* action = Action(name))
            menu.addAction(action);
    }
    menu.exec(globalAt);
}

void TfrmScheduler::FilesPanelMenu(const QPoint& globalAt)
{
    QMenu menu(this);
    menu.addAction("&Change Directory...", this, [this] {
        QString d = QFileDialog::getExistingDirectory(this, "Change Directory", QString::fromStdString(FilesFolder));
        if (d.isEmpty())
            return;
        FilesFolder = WithSlash(d.toStdString());
        try {
            // A failure to store the folder is ignored: it still applies while the window is open.
            WriteRegString("Directory", FilesFolder);
        } catch (...) {
        }
        FillFilesGrid();
    });
    menu.addAction("&Date Range...", this, [this] {
        if (SchedulerHooks().EditExpiry && SchedulerHooks().EditExpiry(this, FilesDateRange))
            FillFilesGrid();
    });
    menu.addAction("&Set Default Time...", this, [this] {
        bool ok = false;
        int v = QInputDialog::getInt(this, "Enter the default display time", "Enter the number of seconds to display files",
                                     FEdit->FileTime, 0, 86400, 1, &ok);
        if (!ok)
            return;
        FEdit->FileTime = v;
        try {
            WriteRegInteger("FileTime", v);
        } catch (...) {
        }
    });
    menu.addAction("&Make Thumbnails", this, [this] {
        if (AskYesNo("Do you want to make thumbnails for all files?"))
            MakeAllThumbnails();
    });
    menu.addAction("&Refresh", this, [this] { FillFilesGrid(); });
    QMenu* filter = menu.addMenu("&Filter");
    // The group makes the patterns exclude each other. It belongs to the submenu and goes with it.
    auto* filters = new QActionGroup(filter);
    bool matched = false;
    for (auto& [caption, pattern] : FilterItems()) {
        QAction* a = filter->addAction(QString::fromStdString(caption));
        a->setCheckable(true);
        filters->addAction(a);
        if (pattern == Filter) {
            a->setChecked(true);
            matched = true;
        }
        // The handler needs its own copy, as the list of pairs lives only as long as this loop.
        AnsiString p = pattern;
        QObject::connect(a, &QAction::triggered, this, [this, p] {
            Filter = p;
            FillFilesGrid();
        });
    }
    filter->addSeparator();
    QAction* custom = filter->addAction("Custom");
    custom->setCheckable(true);
    // "Custom" stands outside the group and is checked when Filter equals none of the listed
    // patterns.
    custom->setChecked(!matched);
    QObject::connect(custom, &QAction::triggered, this, [this] {
        bool ok = false;
        QString f = QInputDialog::getText(this, "Enter Filter", "Enter new filter for window", QLineEdit::Normal,
                                          QString::fromStdString(Filter), &ok);
        if (ok && !f.isEmpty()) {
            Filter = f.toStdString();
            FillFilesGrid();
        }
    });
    QMenu* sort = menu.addMenu("S&ort Method");
    QAction* desc = sort->addAction("&Descending");
    desc->setCheckable(true);
    desc->setChecked(SortMethod < 0);
    QObject::connect(desc, &QAction::triggered, this, [this] {
        // Only the direction changes, the key stays: 2 (newest first) becomes -2 (oldest first).
        SortMethod = -SortMethod;
        FillFilesGrid();
    });
    auto* sorts = new QActionGroup(sort);
    const char* names[] = {"File Name", "Date", "Size", "Type/Extension"};
    for (int m = 1; m <= 4; ++m) {
        QAction* a = sort->addAction(names[m - 1]);
        a->setCheckable(true);
        a->setChecked(std::abs(SortMethod) == m);
        sorts->addAction(a);
        QObject::connect(a, &QAction::triggered, this, [this, m] {
            // A new key keeps the direction: choosing "Size" while SortMethod is -2 gives -3.
            SortMethod = SortMethod < 0 ? -m : m;
            FillFilesGrid();
        });
    }
    menu.exec(globalAt);
}

// The captions are the wipes' display names, and StartWipePreview finds the wipe again by its
// caption, so the text must not be altered for show.
void TfrmScheduler::FillWipesGrid()
{
    scdWipes->ShowScrollBar(true);
    scdWipes->ClearBoxes();
    int32_t n = 0;
    int widest = 0;
    const QFontMetrics metrics(scdWipes->font());
    for (TWipe* w = FirstWipe(); w; w = NextWipe(w)) {
        scdWipes->Item(n++).SetCaption(w->DisplayName);
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(w->DisplayName)));
    }
    // The boxes are as wide as the longest wipe name ("Small Squares Random"), with room for
    // the box's frame: a name cut short cannot be told from its neighbours.
    scdWipes->SetBoxWidth(std::max(scdWipes->BoxWidth(), widest + 8));
    scdWipes->SetMaxRange(std::max(0, n - 1));
    scdWipes->update();
}

} // namespace kym
