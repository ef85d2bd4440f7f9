/*
 * Opens the modal dialogs that edit schedule entries and connects them to the scheduler window
 * through two tables of replaceable functions. InstallEntryDialogs fills the scheduler's hooks,
 * which lead to EditScheduleEntry, EditExpiryWindow, RunBlockDetail and two small adapters.
 * Prompts go the other way: the Choose, Ask and Show wrappers look up EntryDialogHooks at each
 * call, so a replaced member takes effect at once. An entry dialog is created by kind, given the
 * window's entries as its range, sized and centred, and only then run on the entry.
 */
#include "scheduler/uEntryDialogs.h"

#include <QApplication>
#include <QAudioOutput>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QUrl>
#include <QVariant>
#include <QVBoxLayout>

#include "display/fWebBrowser.h"
#include "display/uRegionList.h"
#include "foundation/ui/BrowseFolder.h"
#include "foundation/dutils_paths.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "model/uSched.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/ui/qtstrings.h"
#include "scheduler/dDetails.h"
#include "scheduler/dDevices.h"
#include "scheduler/dExpiry.h"
#include "scheduler/fScheduler.h"
#include "scheduler/fScreenRegions.h"
#include "scheduler/fTemplatedText.h"
#include "scheduler/uRedRange.h"

namespace kym {

TEntryDialogHooks& EntryDialogHooks()
{
    // Built on the first call, so a library that fills a member at start-up finds the table ready
    // whatever the order of static initialisation. Callers share this one object through the
    // reference.
    static TEntryDialogHooks hooks;
    return hooks;
}

QString QtFileFilter(const AnsiString& filter)
{
    QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    // Captions and patterns alternate; the test on i + 1 drops a last caption that has no pattern.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        pattern.replace(';', ' ');
        // As a wildcard "*.*" asks for a dot in the name, so it is widened to "*". Only a pattern
        // that is exactly "*.*" changes; in "*.txt;*.*" it stays as it is.
        if (pattern == "*.*")
            pattern = "*";
        out << parts[i] + " (" + pattern + ")";
    }
    return out.join(";;");
}

AnsiString OpenFileDialog(QWidget* owner, const AnsiString& caption, const AnsiString& filter, const AnsiString& start,
                          int32_t& filterIndex)
{
    QString qfilter = QtFileFilter(filter);
    QStringList filters = qfilter.split(";;");
    // An index outside 1 to the number of filters preselects nothing instead of reading past the
    // list.
    QString selected = filterIndex >= 1 && filterIndex <= filters.size() ? filters[filterIndex - 1] : QString();
    QString f = QFileDialog::getOpenFileName(owner, QString::fromStdString(caption), QString::fromStdString(start),
                                             qfilter, &selected);
    // indexOf gives -1 for a filter that is not in the list, which turns into index 0, meaning no
    // known filter.
    filterIndex = int32_t(filters.indexOf(selected)) + 1;
    return f.toStdString();
}

AnsiString BrowseFolderDialog(QWidget* owner, const AnsiString& caption, const AnsiString& start)
{
    TBrowseFolder browser(owner);
    browser.Title = caption;
    browser.Directory = start;
    browser.Flags = BrowseFlag(bfFileSysDirsOnly);
    return browser.Execute() ? browser.Directory : AnsiString();
}

AnsiString WebPageAddress(const AnsiString& typed)
{
    if (typed.empty() || typed.find("://") != AnsiString::npos)
        return typed;
    const QString file = AnsiToQString(ExpandDataPath(typed));
    if (!QFileInfo(file).isFile())
        return typed;
    // The path is made absolute first because a file address built from a relative path would not
    // name a fixed place.
    return QStringToAnsi(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString());
}

void ShowWebPageWindow(QWidget* owner, const AnsiString& address)
{
    QDialog window(owner);
    window.setObjectName("frmWebView");
    window.setWindowTitle("Web Browser");
    window.setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* browser = new TfrmWebBrowser(&window);
    // Without a web view there is nothing to show or navigate, so the reason is reported and the
    // window never opens. The later lines rely on web being non-null.
    if (!browser->web) {
        ShowMessageBox(owner, "The web page can't be shown. " + browser->LoadError() + ".");
        return;
    }
    // The display hides the pointer over its web pages; the operator here needs it.
    browser->unsetCursor();
    // A cursor set on the inner view would win over that of the widget around it, so both are
    // cleared.
    browser->web->unsetCursor();
    layout->addWidget(browser);
    browser->Navigate(WebPageAddress(address));
    window.resize(800, 600);
    window.exec();
}

bool AskYesNoBox(QWidget* owner, const AnsiString& text)
{
    // Only the Yes button gives true; closing the box counts as No.
    return QMessageBox::question(owner, "Confirm", QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void ShowMessageBox(QWidget* owner, const AnsiString& text)
{
    QMessageBox::information(owner, "Information", QString::fromStdString(text));
}

AnsiString ChooseOpenFile(QWidget* owner, const AnsiString& caption, const AnsiString& filter, const AnsiString& start,
                          int32_t* filterIndex)
{
    // The hook needs a variable to write to even when the caller passed no filterIndex; the first
    // filter is then preselected and the final choice dropped.
    int32_t index = filterIndex ? *filterIndex : 1;
    AnsiString chosen = EntryDialogHooks().OpenFile(owner, caption, filter, start, index);
    if (filterIndex)
        *filterIndex = index;
    return chosen;
}

bool AskEntryYesNo(QWidget* owner, const AnsiString& text)
{
    return EntryDialogHooks().AskYesNo(owner, text);
}

void ShowEntryMessage(QWidget* owner, const AnsiString& text)
{
    EntryDialogHooks().ShowMessage(owner, text);
}

void PlayMediaFile(QWidget* owner, const AnsiString& file, bool wait)
{
    // The player is a child of owner, so destroying owner also ends a playback that nobody waits
    // for. The audio output is in turn a child of the player and goes with it.
    auto* player = new QMediaPlayer(owner);
    auto* audio = new QAudioOutput(player);
    player->setAudioOutput(audio);
    player->setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
    if (!wait) {
        // Nobody holds the player after the return below, so it deletes itself at the end of the
        // media or on failure. Both signals may arrive for one failure; repeated deleteLater calls
        // still delete it once. Errors are not reported in this mode.
        QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player, [player](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::EndOfMedia || s == QMediaPlayer::InvalidMedia)
                player->deleteLater();
        });
        QObject::connect(player, &QMediaPlayer::errorOccurred, player, [player] { player->deleteLater(); });
        player->play();
        return;
    }
    // A local event loop holds the caller here while events, and so playback, keep running.
    QEventLoop loop;
    QString error;
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, &loop, [&](QMediaPlayer::MediaStatus s) {
        if (s == QMediaPlayer::EndOfMedia || s == QMediaPlayer::InvalidMedia) {
            // A text already delivered by errorOccurred says more than this general one, so it is
            // kept.
            if (s == QMediaPlayer::InvalidMedia && error.isEmpty())
                error = "The media could not be played";
            loop.quit();
        }
    });
    QObject::connect(player, &QMediaPlayer::errorOccurred, &loop, [&](QMediaPlayer::Error, const QString& text) {
        error = text.isEmpty() ? "The media could not be played" : text;
        loop.quit();
    });
    player->play();
    loop.exec();
    // Deleted before the throw, otherwise a failed playback would leave its player behind as a
    // child of owner.
    delete player;
    if (!error.isEmpty())
        throw Exception(error.toStdString());
}

namespace {

// The entry of the window that the copy being edited stands for: the current box when it holds
// an equal entry, else the first equal entry.
int32_t FindOriginal(TfrmScheduler& window, const TSched& entry)
{
    TScheduleEdit& ed = window.Edit();
    // The entry is an edited copy at another address, so it can only be recognised by its kind and
    // text.
    AnsiString text = entry.GetText();
    int32_t current = window.scdData->ItemIndex();
    // The box before the current one is also tried ahead of the full scan, so a nearby duplicate
    // wins: with equal entries at 2 and 7 and the current box at 8, the result is 7, not 2.
    for (int32_t i : {current, current - 1})
        if (TSched* e = ed.Entry(i); e && e->Mode == entry.Mode && e->GetText() == text)
            return i;
    for (int32_t i = 0; i < ed.Count(); ++i)
        if (TSched* e = ed.Entry(i); e && e->Mode == entry.Mode && e->GetText() == text)
            return i;
    return -1;
}

} // namespace

std::unique_ptr<TDetailForm> CreateDetailForm(int32_t kind, QWidget* owner)
{
    switch (kind) {
    case smFile: return std::make_unique<TfrmDetailFile>(owner);
    // Kinds that share a form class are told apart by a constructor argument: the kind itself
    // here, a bool for the two schedule kinds below.
    case smMovie:
    case smPowerpoint: return std::make_unique<TfrmDetailMovie>(owner, kind);
    case smSound: return std::make_unique<TfrmDetailSound>(owner);
    case smSubSchedule: return std::make_unique<TfrmDetailSubSched>(owner, false);
    case smRunSchedule: return std::make_unique<TfrmDetailSubSched>(owner, true);
    case smCrawl: return std::make_unique<TfrmDetailHCrawl>(owner);
    case smWakeUpPage: return std::make_unique<TfrmDetailWakeUp>(owner);
    case smWipe: return std::make_unique<TfrmDetailWipe>(owner);
    case smTimeLoop: return std::make_unique<TfrmDetailTimeLoop>(owner);
    case smContactClosure: return std::make_unique<TfrmDetailContact>(owner);
    case smVCR: return std::make_unique<TfrmDetailVCR>(owner);
    case smAnalogClock: return std::make_unique<TfrmDetailAnalog>(owner);
    case smPassword: return std::make_unique<TfrmDetailPassword>(owner);
    case smComment: return std::make_unique<TfrmDetailComment>(owner);
    case smWebPage: return std::make_unique<TfrmDetailInternet>(owner);
    case smTVListings: return std::make_unique<TfrmDetailPellorin>(owner);
    case smPackage: return std::make_unique<TfrmDetailPackage>(owner);
    case smRepeat: return std::make_unique<TfrmDetailRepeat>(owner);
    case smRegion: return std::make_unique<TfrmScreenRegions>(owner);
    case smTemplatedText: return std::make_unique<TfrmTemplatedText>(owner);
    default: return nullptr;
    }
}

bool EditScheduleEntry(QWidget* owner, TSched& entry)
{
    std::unique_ptr<TDetailForm> form = CreateDetailForm(entry.Mode, owner);
    if (!form)
        return false;
    // Any other owner, or none, gives null here; original then stays -1 and the steps that need
    // the window's entries are skipped.
    auto* window = dynamic_cast<TfrmScheduler*>(owner);
    int32_t original = window ? FindOriginal(*window, entry) : -1;
    // The RegionSchedule property lets an owner that is no scheduler window ask for the region
    // controls; an unset property reads as false.
    if (auto* file = dynamic_cast<TfrmDetailFile*>(form.get()))
        file->ShowRegionSync((window && window->RegionMode()) || (owner && owner->property("RegionSchedule").toBool()));
    // The crawl dialog is given the first page after the crawl, so the search starts behind the
    // original and stops at the first smFile entry.
    if (auto* crawl = dynamic_cast<TfrmDetailHCrawl*>(form.get()); crawl && window && original >= 0)
        for (int32_t i = original + 1; i < window->Edit().Count(); ++i)
            if (TSched* p = window->Edit().Entry(i); p && p->Mode == smFile) {
                crawl->FollowingPage = ExpandDataPath(p->Name);
                break;
            }
    int32_t token = form->BeginRange();
    if (window)
        for (TSched* e : window->Edit().Entries())
            form->AddRangeEntry(token, e);
    form->EndRange(token);
    // A region entry takes its RegionIndex from the original in the window, since the copy may not
    // carry it. Without a window the entry itself is handed over as the range. A window with no
    // matching entry changes nothing.
    if (entry.Mode == smRegion) {
        if (window && original >= 0)
            entry.RegionIndex = window->Edit().Entry(original)->RegionIndex;
        else if (!window)
            form->AddRangeEntry(token, &entry);
    }
    // The size has to be final before centring, which places the form by its size.
    form->adjustSize();
    CenterOnDisplay(form.get());
    return form->EditEntry(&entry);
}

bool EditExpiryWindow(QWidget* owner, TExpiry& expiry)
{
    TfrmDetailExpiry dlg(owner);
    return dlg.Execute(expiry);
}

int32_t ApplyBlockDetail(TfrmScheduler& window, const TRedRange& range)
{
    TScheduleEdit& ed = window.Edit();
    std::vector<int32_t> marked;
    for (int32_t box : window.scdData->MarkedBoxes())
        if (ed.Entry(box))
            marked.push_back(box);
    // Both tests come before BeginChange, so a refused call opens no undo step.
    if (marked.empty() || !ed.CheckWritable())
        return 0;
    // Ascending order is what makes the running offset below valid: an insertion moves only the
    // boxes at or after it.
    std::sort(marked.begin(), marked.end());
    ed.BeginChange();
    TRedRangeTarget target;
    target.Count = [&] { return ed.Count(); };
    target.EntryAt = [&](int32_t i) { return ed.Entry(i); };
    // release gives up the pointer's ownership, so InsertAt must take the entry over.
    target.InsertAt = [&](int32_t i, std::unique_ptr<TSched> e) { ed.InsertAt(i, e.release()); };
    int32_t offset = 0, changed = 0;
    for (int32_t box : marked) {
        // box is a position from before any insertion. With boxes 2 and 5 marked and a wipe
        // inserted at 2, pos goes from 2 to 3, offset becomes 1, and the second entry is found at
        // 6.
        int32_t pos = box + offset, before = pos;
        if (ApplyRedRangeEntry(range, target, pos, window.WipeSpeed)) {
            ++changed;
            ed.UpdateBox(pos);
        }
        offset += pos - before;
    }
    ed.SetModified();
    window.scdData->update();
    return changed;
}

int32_t RunBlockDetail(TfrmScheduler& window)
{
    bool any = false;
    // Marks on empty boxes don't count, so a red-range without entries is reported before the
    // dialog opens.
    for (int32_t box : window.scdData->MarkedBoxes())
        any = any || window.Edit().Entry(box) != nullptr;
    if (!any) {
        ShowEntryMessage(&window, "There are no valid entries selected in the red-range");
        return 0;
    }
    TRedRange range;
    // The window's own page time and wipe speed are the values the dialog starts from.
    range.PageTime = window.Edit().FileTime;
    range.WipeSpeed = window.WipeSpeed;
    TfrmRedRange dlg(&window);
    if (!dlg.Execute(range))
        return -1;
    int32_t changed = ApplyBlockDetail(window, range);
    ShowEntryMessage(&window, "A total of " + std::to_string(changed) + " entries were changed");
    return changed;
}

void InstallEntryDialogs()
{
    TSchedulerHooks& h = SchedulerHooks();
    h.EditEntry = [](QWidget* owner, TSched& entry) { return EditScheduleEntry(owner, entry); };
    h.EditExpiry = [](QWidget* owner, TExpiry& expiry) { return EditExpiryWindow(owner, expiry); };
    h.EditRegions = [](QWidget* owner, const std::vector<TSched*>& entries, std::vector<std::unique_ptr<TSched>>& regions) {
        TfrmScreenRegions form(owner);
        int32_t token = form.BeginRange();
        for (TSched* e : entries)
            form.AddRangeEntry(token, e);
        form.EndRange(token);
        form.adjustSize();
        CenterOnDisplay(&form);
        if (!form.EditLayout())
            return false;
        // The caller's list is replaced only after the layout was accepted; on Cancel it stays as
        // it was.
        regions.clear();
        for (int32_t i = 0; i < form.Layout().Count(); ++i)
            regions.push_back(MakeRegionEntry(form.Layout(), i));
        return true;
    };
    h.BlockDetail = [](TfrmScheduler& window) { RunBlockDetail(window); };
    h.TextEditor = [](QWidget* owner, AnsiString& text) {
        // A temporary comment entry carries the text in Name, so the comment dialog doubles as a
        // plain text editor. The caller's text is overwritten only on acceptance.
        TSched comment;
        comment.Mode = smComment;
        comment.Name = text;
        std::unique_ptr<TDetailForm> form = CreateDetailForm(smComment, owner);
        form->adjustSize();
        CenterOnDisplay(form.get());
        if (!form->EditEntry(&comment))
            return false;
        text = comment.Name;
        return true;
    };
}

} // namespace kym
