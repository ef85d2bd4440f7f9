/*
 * Finds schedule entries whose files no longer exist and repairs them from the operator's answers.
 * TFixScheduleWalk goes through the chain and its contents recursively and calls an ask function,
 * which by default opens TfrmFixEntry; that dialog runs a TFileSearch over the data root and the
 * drive folders. Both dialogs start their work from a zero timer once ShowModal is running, and
 * the callbacks call processEvents, so the work and the buttons share one thread. A click
 * therefore stops the work by setting flags (Stop, Cancelled, the modal result) that the loops
 * test between steps.
 */
#include "scheduler/uFixSchedule.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QVBoxLayout>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "foundation/dutils_paths.h"
#include "model/uSched.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"

namespace kym {

namespace {

// A folder with a trailing '/', resolved when it exists.
AnsiString CanonicalFolder(const AnsiString& folder)
{
    // realpath fails for a folder that does not exist, and the name is then used as given. The
    // result ends in '/', so folders compare as plain strings and a file name can be appended
    // directly. An empty folder becomes "/", which Run does not search.
    char buf[PATH_MAX];
    AnsiString out = realpath(folder.c_str(), buf) ? AnsiString(buf) : folder;
    if (out.empty() || out.back() != '/')
        out += '/';
    return out;
}

QString Q(const AnsiString& s) { return QString::fromLocal8Bit(s.data(), qsizetype(s.size())); }

// Splits a picture-pack entry name "file<TAB>index" into the file and the "<TAB>index" part.
void SplitIndexPart(const AnsiString& name, AnsiString& file, AnsiString& indexPart)
{
    size_t tab = name.find('\t');
    file = name.substr(0, tab);
    // The npos test is needed because substr(npos) would throw. The tab stays with the index part,
    // so file + indexPart gives the original name again.
    indexPart = tab == AnsiString::npos ? AnsiString() : name.substr(tab);
}

} // namespace

AnsiString FormatFoundSize(int64_t n)
{
    // Integer division drops the remainder: 1023 gives "1023 bytes", 1024 gives "1K" and 1048575
    // gives "1023K".
    if (n < 1024)
        return std::to_string(n) + " bytes";
    if (n < 1048576)
        return std::to_string(n / 1024) + "K";
    if (n < 1073741824)
        return std::to_string(n / 1048576) + "MB";
    return std::to_string(n / 1073741824) + "GB";
}

// --- TFileSearch ---------------------------------------------------------------------------------

TFileSearch::TFileSearch()
{
    // The error_code overload does not throw; without a temporary folder there is simply nothing
    // to exclude.
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (!ec)
        Exclude(temp.string());
    // A non-empty XDG_CACHE_HOME replaces the usual .cache folder under HOME, so one or the other
    // is excluded.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        Exclude(xdg);
    else if (const char* home = std::getenv("HOME"); home && *home)
        Exclude(AnsiString(home) + "/.cache");
}

void TFileSearch::Exclude(const AnsiString& folder)
{
    // Stored in the form Search looks up: resolved, ending in '/', upper-cased. The match is on
    // the whole path; folders below are left out because the recursion does not get past this one.
    FExcluded.insert(UpperCase(CanonicalFolder(folder)));
}

std::vector<AnsiString> TFileSearch::DriveFolders()
{
    std::vector<AnsiString> out;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        AnsiString folder = DriveFolder(letter);
        struct stat st{};
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        folder = CanonicalFolder(folder);
        // A letter that resolves to the root would make the search cover the whole file system.
        if (folder == "/")
            continue;
        // Two letters may resolve to the same folder. It is listed once, in the place of the first
        // letter.
        if (std::find(out.begin(), out.end(), folder) == out.end())
            out.push_back(folder);
    }
    return out;
}

void TFileSearch::Run(const AnsiString& startFolder, const AnsiString& fileName)
{
    // Visited folders are remembered for one run only. Stop is not cleared here: a caller that
    // reuses the object must do so first, as TfrmFixEntry::Execute does.
    FVisited.clear();
    AnsiString upperName = UpperCase(ExtractFileName(SlashPath(fileName)));
    AnsiString start = CanonicalFolder(startFolder);
    if (start != "/")
        Search(start, upperName, AnsiString());
    for (const AnsiString& drive : DriveFolders()) {
        if (Stop)
            break;
        // The start folder was searched above, so it is passed as the folder to skip when a drive
        // contains it.
        Search(drive, upperName, start);
    }
}

void TFileSearch::Search(const AnsiString& folder, const AnsiString& upperName, const AnsiString& skip)
{
    if (Stop || folder == skip)
        return;
    AnsiString upperFolder = UpperCase(folder);
    // The insert fails for a folder already entered in this run, for example when one drive folder
    // lies inside another.
    if (FExcluded.count(upperFolder) || !FVisited.insert(folder).second)
        return;
    if (OnScanning)
        OnScanning(folder);
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<AnsiString> subfolders;
    std::vector<TFoundFile> found;
    while (dirent* e = readdir(dir)) {
        AnsiString name = e->d_name;
        if (name == "." || name == "..")
            continue;
        AnsiString path = folder + name;
        struct stat lst{};
        // lstat describes a link itself, so a link to a folder is not seen as a folder here. The
        // stat below follows links, which lets a link to a regular file match with its target's
        // size and time.
        if (lstat(path.c_str(), &lst) != 0)
            continue;
        if (S_ISDIR(lst.st_mode)) {
            subfolders.push_back(path + "/");
            continue;
        }
        struct stat st{};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;  // links to folders are not followed
        if (UpperCase(name) == upperName)
            found.push_back({path, int64_t(st.st_size), int64_t(st.st_mtime)});
    }
    // Closed before the recursion, so one directory handle is open at a time however deep the tree
    // is.
    closedir(dir);
    // readdir returns names in no fixed order; sorting gives the operator the same list on each
    // search.
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.Path < b.Path; });
    std::sort(subfolders.begin(), subfolders.end());
    for (const TFoundFile& f : found) {
        if (Stop)
            return;
        // Stop is set rather than just returning, because the callers up the recursion and Run
        // test it too.
        if (OnFound && !OnFound(f))
            Stop = true;
    }
    for (const AnsiString& sub : subfolders)
        Search(sub, upperName, skip);
}

// --- TFixScheduleWalk ------------------------------------------------------------------------------

int TFixScheduleWalk::Run(TSched* head)
{
    // A top-level entry answered with Delete stays in this chain with Mode smNone, so reading
    // e->Next after Examine is valid. Only entries inside Contents are unlinked by the walk.
    for (TSched* e = head; e && !Cancelled; e = e->Next)
        Examine(e);
    // Cancelling returns 0 but does not undo the changes already made to entries.
    return Cancelled ? 0 : Corrected + Deleted;
}

void TFixScheduleWalk::Examine(TSched* entry)
{
    if (Cancelled)
        return;
    ++Examined;
    if (OnProgress)
        OnProgress(entry->Mode == smPassword ? AnsiString("Password") : entry->Name);
    // OnProgress may process events, and a click on Cancel during them must take effect before a
    // question is asked.
    if (Cancelled)
        return;
    if (entry->Mode >= 1 && entry->Mode <= smLastFileKind) {
        AnsiString file, indexPart;
        SplitIndexPart(entry->Name, file, indexPart);
        AnsiString expanded = ExpandDataPath(file);
        struct stat st{};
        if (!file.empty() && !IsAddressName(file) && stat(expanded.c_str(), &st) != 0) {
            ++Invalid;
            // Answers are kept under the upper-cased expanded name, so entries that spell the same
            // file differently share one question. Invalid still counts each of these entries.
            AnsiString key = UpperCase(expanded);
            AnsiString answer;
            if (auto it = FAnswers.find(key); it != FAnswers.end()) {
                answer = it->second;
            } else {
                AnsiString chosen;
                switch (FAsk(file, chosen)) {
                // The stored answer is a letter, followed for "C" by the path: "C/pics/a.jpg" is
                // read back below as /pics/a.jpg. Cancel is not stored, since it ends the walk.
                case TFixAnswer::Chosen: answer = "C" + chosen; break;
                case TFixAnswer::Cancel: Cancelled = true; return;
                case TFixAnswer::Ignore: answer = "I"; break;
                case TFixAnswer::Delete: answer = "D"; break;
                }
                FAnswers[key] = answer;
            }
            if (answer[0] == 'C') {
                // Each entry keeps its own picture-pack index.
                entry->Name = answer.substr(1) + indexPart;
                ++Corrected;
            } else if (answer[0] == 'D') {
                // Only a mark at this point: the caller's loop over Contents still holds the entry
                // and removes it after this call returns.
                entry->Mode = smNone;
                ++Deleted;
            }
        }
    }
    // The index moves on only when the child stays, because Delete(i) brings the next child to
    // position i.
    for (int i = 0; i < entry->Contents.Count() && !Cancelled;) {
        TSched* child = entry->Contents[i];
        Examine(child);
        // Tested even when the walk was cancelled inside the child, so a child already marked for
        // deletion is still removed.
        if (child->Mode == smNone) {
            // Unlink from the contents' chain before freeing, so neighbours do not point at it.
            if (child->Prev)
                child->Prev->Next = child->Next;
            if (child->Next)
                child->Next->Prev = child->Prev;
            child->Next = child->Prev = nullptr;
            entry->Contents.Delete(i);
        } else {
            ++i;
        }
    }
}

// --- TfrmFixEntry --------------------------------------------------------------------------------

TfrmFixEntry::TfrmFixEntry(QWidget* owner) : TModalForm(owner)
{
    setWindowTitle("Fix Schedule Entry");
    auto* layout = new QVBoxLayout(this);
    Memo = new QTextEdit(this);
    Memo->setReadOnly(true);
    Memo->setPlainText(
        "The following file, which was referenced by the current schedule, could not be "
        "located in the expected location.\n\n"
        "You should either select a new file from the list of alternates below, delete the entry "
        "that refers to the file, ignore the error, or stop checking the schedule for errors.");
    Memo->setMaximumHeight(90);
    layout->addWidget(Memo);
    lblTarget = new QLabel(this);
    layout->addWidget(lblTarget);
    auto* row = new QHBoxLayout;
    lv = new QTreeWidget(this);
    lv->setRootIsDecorated(false);
    lv->setHeaderLabels({"Location", "Size", "Last Modified"});
    lv->header()->resizeSection(0, 295);
    lv->header()->resizeSection(1, 62);
    lv->header()->resizeSection(2, 145);
    row->addWidget(lv, 1);
    imgPreview = new QLabel(this);
    imgPreview->setFixedSize(160, 120);
    imgPreview->setScaledContents(true);
    row->addWidget(imgPreview);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    btnOK = new QPushButton("OK", this);
    btnOK->setEnabled(false);
    btnDelete = new QPushButton("&Delete", this);
    btnIgnore = new QPushButton("&Ignore", this);
    btnCancel = new QPushButton("Cancel", this);
    for (auto* b : {btnOK, btnDelete, btnIgnore, btnCancel})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    StatusBar = new QStatusBar(this);
    layout->addWidget(StatusBar);
    resize(720, 420);

    // Shared by OK and double click. Without a current row it does nothing, and the dialog stays
    // open.
    auto choose = [this] {
        if (auto* item = lv->currentItem()) {
            ChosenFile = item->data(0, Qt::UserRole).toString().toLocal8Bit().toStdString();
            FSearch.Stop = true;
            SetModalResult(mrOk);
        }
    };
    connect(btnOK, &QPushButton::clicked, this, choose);
    connect(lv, &QTreeWidget::itemDoubleClicked, this, choose);
    connect(lv, &QTreeWidget::itemClicked, this, [this] { RowClicked(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { FSearch.Stop = true; SetModalResult(mrCancel); });
    connect(btnIgnore, &QPushButton::clicked, this, [this] { FSearch.Stop = true; SetModalResult(mrIgnore); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { FSearch.Stop = true; SetModalResult(mrNo); });

    // Runs for each folder entered. The result is read after the events, since a click handled
    // there may have closed the dialog.
    FSearch.OnScanning = [this](const AnsiString& folder) {
        StatusBar->showMessage(Q("Scanning: " + folder));
        QApplication::processEvents();
        if (ModalResult() != mrNone)
            FSearch.Stop = true;
    };
    FSearch.OnFound = [this](const TFoundFile& f) {
        auto* item = new QTreeWidgetItem(lv);
        item->setIcon(0, FileIcon(f.Path));
        item->setText(0, Q(f.Path));
        item->setData(0, Qt::UserRole, Q(f.Path));
        item->setText(1, Q(FormatFoundSize(f.Size)));
        item->setText(2, Q(DateTimeToStr(UnixToDateTimeLocal(time_t(f.Modified)))));
        QApplication::processEvents();
        // False once a result is set, which makes the search stop after this match.
        return ModalResult() == mrNone;
    };
}

// The desktop's icon for a file; files of one type share one icon, looked up once.
QIcon TfrmFixEntry::FileIcon(const AnsiString& path)
{
    // The key is the lower-cased suffix, so a.JPG and b.jpg share an icon, as do all files without
    // a suffix.
    QFileInfo info(Q(path));
    QString type = info.suffix().toLower();
    auto found = FIcons.find(type);
    if (found == FIcons.end())
        found = FIcons.emplace(type, QFileIconProvider().icon(info)).first;
    return found->second;
}

int32_t TfrmFixEntry::Execute(const AnsiString& startFolder)
{
    FStartFolder = startFolder;
    lblTarget->setText(Q(Target));
    lv->clear();
    ChosenFile.clear();
    // An earlier search ended by a button leaves Stop set, and the next one would then end at
    // once.
    FSearch.Stop = false;
    // The timer fires only when ShowModal runs its event loop; a direct call would search before
    // the dialog is shown.
    QTimer::singleShot(0, this, [this] { RunSearch(); });
    return ShowModal();
}

void TfrmFixEntry::RunSearch()
{
    FSearch.Run(FStartFolder, Target);
    if (ModalResult() == mrNone)
        StatusBar->showMessage(QString("%1 found").arg(lv->topLevelItemCount()));
}

void TfrmFixEntry::RowClicked()
{
    auto* item = lv->currentItem();
    // itemClicked makes OK available as soon as a row exists to choose, even while the search is
    // still running.
    btnOK->setEnabled(item != nullptr);
    QPixmap pic;
    // A file Qt cannot load as a picture clears the preview, so the previous row's picture does
    // not remain.
    if (item && pic.load(item->data(0, Qt::UserRole).toString()))
        imgPreview->setPixmap(pic);
    else
        imgPreview->clear();
}

// --- TfrmFixSchedule -----------------------------------------------------------------------------

TFixAnswer FindMissingFile(QWidget* owner, const AnsiString& missing, AnsiString& chosen)
{
    TfrmFixEntry fix(owner);
    fix.Target = missing;
    switch (fix.Execute(DataRoot())) {
    case mrOk: chosen = fix.ChosenFile; return TFixAnswer::Chosen;
    case mrIgnore: return TFixAnswer::Ignore;
    case mrNo: return TFixAnswer::Delete;
    // Includes mrCancel. The walk treats Cancel as stopping the whole check, not just this file.
    default: return TFixAnswer::Cancel;
    }
}

TfrmFixSchedule::TfrmFixSchedule(QWidget* owner) : TModalForm(owner)
{
    // Execute hands AskHook to the walk it creates, so a replacement must be set before Execute.
    AskHook = [this](const AnsiString& missing, AnsiString& chosen) { return FindMissingFile(this, missing, chosen); };
    setWindowTitle("Fix Schedule");
    auto* layout = new QVBoxLayout(this);
    lblCurrent = new QLabel(this);
    layout->addWidget(lblCurrent);
    for (auto [label, text] : {std::pair{&lblExamined, "Examined"}, std::pair{&lblInvalid, "Invalid"},
                               std::pair{&lblCorrected, "Corrected"}, std::pair{&lblDeleted, "Deleted"}}) {
        *label = new QLabel(this);
        (*label)->setObjectName(text);
        layout->addWidget(*label);
    }
    btnCancel = new QPushButton("Cancel", this);
    layout->addWidget(btnCancel);
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        // The caption holds the state. During the walk a click only asks it to stop, and the
        // dialog stays open with its counters; once Walk has changed the caption to "Close", a
        // click closes it.
        if (FWalk && btnCancel->text() == "Cancel")
            FWalk->Cancelled = true;
        else
            SetModalResult(mrCancel);
    });
    resize(380, 200);
}

void TfrmFixSchedule::ShowCounters()
{
    lblExamined->setText(QString("Examined: %1").arg(FWalk->Examined));
    lblInvalid->setText(QString("Invalid: %1").arg(FWalk->Invalid));
    lblCorrected->setText(QString("Corrected: %1").arg(FWalk->Corrected));
    lblDeleted->setText(QString("Deleted: %1").arg(FWalk->Deleted));
}

int TfrmFixSchedule::Execute(TSched* head)
{
    FHead = head;
    FWalk = std::make_unique<TFixScheduleWalk>(AskHook);
    // Called before an entry's file is checked, so the counters shown lag behind by that entry's
    // outcome. Walk shows them once more at the end.
    FWalk->OnProgress = [this](const AnsiString& current) {
        lblCurrent->setText(Q(current));
        ShowCounters();
        QApplication::processEvents();
    };
    QTimer::singleShot(0, this, [this] { Walk(); });
    ShowModal();
    return FWalk->Cancelled ? 0 : FWalk->Corrected + FWalk->Deleted;
}

void TfrmFixSchedule::Walk()
{
    FWalk->Run(FHead);
    lblCurrent->setText(FWalk->Cancelled ? "Cancelled" : "Completed");
    ShowCounters();
    btnCancel->setText("Close");
}

} // namespace kym
