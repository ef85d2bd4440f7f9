/*
 * Builds the modal dialogs that edit the details of a schedule entry, with the controls as the
 * working copy of its fields. TDetailDialog::EditEntry drives them: it copies the expiry, has the
 * derived class Load the entry into the controls, runs the dialog and calls Store after OK, so
 * Cancel leaves the entry as it was. Derived constructors add their controls to Body, above the
 * shared button row. Button actions that play, preview or edit go through Guard, which shows
 * exceptions as messages. The drawing helpers near the end serve the region grid, which paints
 * from the page dialog's SyncText and reports its clicks back to that dialog.
 */
#include "scheduler/dDetails.h"

#include <algorithm>
#include <exception>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "display/uPresentation.h"
#include "effects/uWipe.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uOEM.h"
#include "model/uExtGraphic.h"
#include "model/uMVQ.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedPicture.h"
#include "platform/gfx/graphics.h"
#include "platform/sys/inifile.h"
#include "platform/ui/forms.h"
#include "scheduler/MaskSpin.h"
#include "scheduler/dExpiry.h"
#include "scheduler/fScheduler.h"
#include "scheduler/frmOKCancelExpiry.h"
#include "scheduler/uDialogControls.h"
#include "scheduler/uEntryDialogs.h"
#include "scheduler/uEntryFields.h"
#include "platform/rtl/strings.h"

namespace kym {

// --- radio group ----------------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent)
{
    auto* grid = new QGridLayout(this);
    FGroup = new QButtonGroup(this);
    // Rounds up so that the last column may be shorter. Items run down a column first: 9 items in
    // 3 columns give (9 + 2) / 3 = 3 rows, and item 4 lands in row 1, column 1.
    int rows = (int(items.size()) + columns - 1) / std::max(columns, 1);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        b->setObjectName(QString("item%1").arg(i));
        FGroup->addButton(b, i);
        grid->addWidget(b, i % std::max(rows, 1), i / std::max(rows, 1));
        FButtons.push_back(b);
    }
    // idClicked comes from the user's clicks and not from setChecked, so SetItemIndex does not
    // call OnClick. A dialog that depends on the choice has to apply its rules itself after
    // loading.
    connect(FGroup, &QButtonGroup::idClicked, this, [this](int) {
        if (OnClick)
            OnClick();
    });
}

int TRadioGroup::ItemIndex() const
{
    // The button ids are the item indexes; with no button checked the result is -1, which callers
    // must allow for.
    return FGroup->checkedId();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (index >= 0 && index < Count()) {
        FButtons[size_t(index)]->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while an
    // index outside the list clears them all.
    FGroup->setExclusive(false);
    for (auto* b : FButtons)
        b->setChecked(false);
    FGroup->setExclusive(true);
}

// --- the shared base ------------------------------------------------------------------------------

TDetailDialog::TDetailDialog(QWidget* owner, const QString& caption, bool expiry)
    : TDetailForm(owner), FUsesExpiry(expiry)
{
    setWindowTitle(caption);
    auto* outer = new QVBoxLayout(this);
    // Body is a layout of its own above the button row, so whatever a derived constructor adds
    // later still appears over OK and Cancel.
    Body = new QVBoxLayout();
    outer->addLayout(Body);
    frameOKCancelExpiry1 = new TframeOKCancelExpiry(this);
    outer->addWidget(frameOKCancelExpiry1);
    btnExpiry = frameOKCancelExpiry1->btnExpiry;
    btnExpiry->setVisible(expiry);
    connect(btnExpiry, &QPushButton::clicked, this, [this] { btnExpiryClick(); });
}

void TDetailDialog::btnExpiryClick()
{
    TfrmDetailExpiry dlg(this);
    // Works on the dialog's copy of the expiry. The entry receives it only in EditEntry, after OK
    // and a successful Store.
    dlg.Execute(FExpiry);
}

// Returns true only when the entry was stored: a null entry, Cancel and a Store that refuses all
// give false. Store runs after exec has returned, so a refusal cannot keep the dialog open; the
// entry's expiry is then left alone too.
bool TDetailDialog::EditEntry(TSched* entry)
{
    if (!entry)
        return false;
    FEntry = entry;
    // The copy must be made before exec, since the Expiry button can edit it as soon as the dialog
    // is up.
    FExpiry.Assign(entry->Expiry);
    Load(*entry);
    // Typing starts in the dialog's field: OK is first in the tab order, and a space typed
    // there would close the dialog and send the rest of the text to the scheduler.
    FocusFirstEntryField(this);
    bool ok = exec() == QDialog::Accepted;
    if (ok) {
        ok = Store(*entry);
        // Dialogs built without expiry hide the button, and the entry's own expiry is not written
        // for them.
        if (ok && FUsesExpiry)
            entry->Expiry.Assign(FExpiry);
    }
    // The dialog object can be used for another entry, so neither the expiry copy nor the pointer
    // to the caller's entry outlives this call.
    FExpiry.Clear();
    FEntry = nullptr;
    return ok;
}

// SetDurationHandlers gives the edit the limits 0 to maxSeconds and the time format, so the
// dialogs just pass seconds to SetValue in Load and take them from ValueInRange in Store.
TMaskedSpinEdit* TDetailDialog::DurationEdit(const char* name, int32_t maxSeconds)
{
    auto* e = new TMaskedSpinEdit(this);
    e->setObjectName(name);
    SetDurationHandlers(e, maxSeconds);
    e->setFixedWidth(110);
    return e;
}

// Appends one row to Body and returns its edit. The dialog is the parent of the controls and
// deletes them; a null browse means a row without a button.
QLineEdit* TDetailDialog::FileRow(const QString& caption, const char* name, QPushButton** browse)
{
    auto* row = new QHBoxLayout();
    if (!caption.isEmpty())
        row->addWidget(new QLabel(caption, this));
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setMinimumWidth(320);
    row->addWidget(edit, 1);
    if (browse) {
        *browse = new QPushButton("&Browse...", this);
        (*browse)->setObjectName("btnBrowse");
        row->addWidget(*browse);
    }
    Body->addLayout(row);
    return edit;
}

// Runs a button's action and turns any exception into a message, because Qt does not support
// exceptions leaving a slot. The button is enabled again on success and failure alike, so a caller
// may disable it before a long action without restoring it.
void TDetailDialog::Guard(QPushButton* button, const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& x) {
        ShowEntryMessage(this, x.what());
    } catch (...) {
        ShowEntryMessage(this, "Unknown error");
    }
    if (button)
        button->setEnabled(true);
}

namespace {

using dialogcontrols::Q;
using dialogcontrols::S;
using dialogcontrols::Check;
using dialogcontrols::Spin;

// Changes the one bit and keeps the others: clearing 4 in 5 (binary 101) gives 1, setting 2 in 5
// gives 7. Flags holds settings of several controls, and the Store methods rely on this to leave
// the rest alone.
void SetBit(int32_t& flags, int32_t bit, bool on)
{
    flags = on ? (flags | bit) : (flags & ~bit);
}

QHBoxLayout* Row(QWidget* a, QWidget* b = nullptr, QWidget* c = nullptr)
{
    auto* r = new QHBoxLayout();
    // Null arguments are skipped, so a row can hold one to three widgets; the stretch behind them
    // keeps them at the left at their natural width.
    for (QWidget* w : {a, b, c})
        if (w)
            r->addWidget(w);
    r->addStretch(1);
    return r;
}

// A page editor for the file when one is installed; the button is enabled only for pages.
void OpenPageEditor(QWidget* owner, const AnsiString& file, int32_t mode)
{
    if (EntryDialogHooks().EditPage)
        EntryDialogHooks().EditPage(owner, file, mode);
}

// Picture open dialog: the hook of the scheduler when one is set, else a plain file dialog over
// the registered picture formats with pages registered.
AnsiString OpenPictureFile(QWidget* owner, const AnsiString& start)
{
    if (SchedulerHooks().OpenPicture)
        return SchedulerHooks().OpenPicture(owner, "Open", start);
    HookMVQ();
    AnsiString filter;
    // An exception while the filter is built is swallowed, so that UnhookMVQ is still reached and
    // the hook stays paired. The filter is then empty and the all-files entry below replaces it.
    try {
        filter = BuildGraphicFileFilter();
    } catch (...) {
    }
    UnhookMVQ();
    if (filter.empty())
        filter = "All Files|*.*";
    return ChooseOpenFile(owner, "Open", filter, start);
}

} // namespace

// Shared wiring for the dialogs that pick a page or picture. The lambdas keep a reference to
// fullEntry, so it must be a member that lives as long as the dialog. The changed callback
// refreshes whatever depends on the file, after a choice and after editing.
void TDetailDialog::ConnectPageButtons(QLineEdit* name, AnsiString& fullEntry, QPushButton* browse,
                                       QPushButton* view, QPushButton* edit, bool browseFromTyped,
                                       std::function<void()> changed)
{
    // The field shows just a short name, while fullEntry holds the complete entry. The text counts
    // only once the user has edited it; until then the full entry is used, since the short name
    // may not be enough to find the file.
    auto chosen = [name, &fullEntry] {
        return name->isModified() ? ExpandDataPath(S(name->text())) : fullEntry;
    };
    connect(browse, &QPushButton::clicked, this, [this, name, &fullEntry, chosen, browseFromTyped, changed] {
        // The flag decides where the picture dialog starts: with it a name the user has typed is
        // honoured, without it the last loaded or chosen entry is used.
        const AnsiString f = OpenPictureFile(this, browseFromTyped ? chosen() : fullEntry);
        if (f.empty())
            return;
        // fullEntry is set and the modified mark cleared before changed() runs, because the
        // dialogs' UpdateDescription reads fullEntry when the field is unmodified.
        fullEntry = ExpandPictureEntry(f);
        name->setText(Q(GetPictureEntryName(fullEntry)));
        name->setModified(false);
        changed();
    });
    connect(view, &QPushButton::clicked, this, [this, view, chosen] {
        Guard(view, [this, chosen] {
            if (SchedulerHooks().PreviewFile)
                SchedulerHooks().PreviewFile(this, chosen());
        });
    });
    connect(edit, &QPushButton::clicked, this, [this, edit, chosen, changed] {
        Guard(edit, [this, chosen, changed] {
            OpenPageEditor(this, chosen(), 0);
            // The editor may have altered the file, so the description is read again once the call
            // returns.
            changed();
        });
    });
}

// --- movie and PowerPoint (kinds 2 and 8) ------------------------------------------------------------

TfrmDetailMovie::TfrmDetailMovie(QWidget* owner, int32_t kind)
    : TDetailDialog(owner, kind == smPowerpoint ? "Powerpoint Details" : "Movie Details", true)
{
    setObjectName("frmDetailMovie");
    // One class serves both kinds. The tag remembers which one, and BrowseFilter and btnPlayClick
    // read it back to choose the file types and the player.
    SetComponentTag(this, kind);
    edtFilename = FileRow("Filename", "edtFilename", &btnBrowse);
    chkLog = Check(this, "Log Entry (When Enabled)", "chkLog");
    chkDuckAudio = Check(this, "Duck Audio during display", "chkDuckAudio");
    chkManualTime = Check(this, "Time To Display (h:mm:ss)", "chkManualTime");
    spnSeconds = DurationEdit("spnSeconds", kMaxDurationSeconds);
    tbVolume = new QSlider(Qt::Vertical, this);
    tbVolume->setObjectName("tbVolume");
    tbVolume->setRange(-10, 10);
    tbVolume->setInvertedAppearance(true); // the top of the bar is +10
    btnPlay = new QPushButton("&Play", this);
    btnPlay->setObjectName("btnPlay");
    auto* grid = new QGridLayout();
    grid->addWidget(chkLog, 0, 0);
    grid->addWidget(chkDuckAudio, 1, 0);
    grid->addWidget(chkManualTime, 2, 0);
    grid->addLayout(Row(spnSeconds, new QLabel("(0:00:00 = until done)", this)), 3, 0);
    grid->addWidget(new QLabel("Volume", this), 0, 1);
    grid->addWidget(tbVolume, 1, 1, 3, 1);
    grid->addWidget(btnPlay, 4, 0);
    Body->addLayout(grid);
    auto* note = new QLabel("NOTE: Not all movies support limited display times. or volume adjustments.", this);
    note->setWordWrap(true);
    Body->addWidget(note);
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(btnPlay, &QPushButton::clicked, this, [this] { btnPlayClick(); });
}

AnsiString TfrmDetailMovie::BrowseFilter() const
{
    if (ComponentTag(this) == smPowerpoint)
        return "Powerpoint Presentations|*.pps";
    return "Movies|*.avi;*.mpg;*.mpeg;*.mp4;*.mov;*.wmv;*.mkv;*.webm;*.flc;*.fli|Animations|*.avi|All Files|*.*";
}

void TfrmDetailMovie::btnBrowseClick()
{
    AnsiString f = ChooseOpenFile(this, "Open", BrowseFilter(), ExpandDataPath(S(edtFilename->text())));
    // An empty result means nothing was chosen, and the name already in the field is kept.
    if (!f.empty())
        edtFilename->setText(Q(f));
}

void TfrmDetailMovie::btnPlayClick()
{
    // Disabled for the duration of the playback call so that a second click cannot start another;
    // Guard enables the button again even if playback throws.
    btnPlay->setEnabled(false);
    Guard(btnPlay, [this] {
        AnsiString f = ExpandDataPath(S(edtFilename->text()));
        if (ComponentTag(this) == smPowerpoint)
            PlayPresentation(this, f);
        else
            EntryDialogHooks().PlayMedia(this, f, true);
    });
}

void TfrmDetailMovie::Load(const TSched& e)
{
    edtFilename->setText(Q(ExpandDataPath(e.Name)));
    // The flag means "no log" while the box means "log", so the sense is inverted here and turned
    // back in Store.
    chkLog->setChecked((e.Flags & sfNoLog) == 0);
    chkDuckAudio->setChecked((e.Flags & sfDuckAudio) != 0);
    chkManualTime->setChecked((e.Flags & 0x20000) != 0);
    spnSeconds->SetValue(e.Parm);
    // Parm2 holds the volume with the opposite sign of the slider: a Parm2 of 4 puts the slider at
    // -4, and Store negates it to 4 again. Stored values beyond 10 either way are shown at the end
    // of the range.
    tbVolume->setValue(std::clamp(-e.Parm2, -10, 10));
}

bool TfrmDetailMovie::Store(TSched& e)
{
    // Load shows the expanded path; the entry itself gets the compacted form back.
    e.Name = CompactDataPath(S(edtFilename->text()));
    SetBit(e.Flags, sfNoLog, !chkLog->isChecked());
    SetBit(e.Flags, sfDuckAudio, chkDuckAudio->isChecked());
    SetBit(e.Flags, 0x20000, chkManualTime->isChecked());
    // Clamps again, because Enter can close the dialog without the focus leaving the edit, and
    // then its focusOutEvent has not corrected the text yet. A duration beyond the maximum is
    // stored as the maximum.
    e.Parm = spnSeconds->ValueInRange();
    e.Parm2 = -tbVolume->value();
    return true;
}

// --- sound (kind 3) -----------------------------------------------------------------------------------

TfrmDetailSound::TfrmDetailSound(QWidget* owner) : TDetailDialog(owner, "Sound Details", true)
{
    setObjectName("frmDetailSound");
    edtFilename = FileRow("Filename", "edtFilename", &btnBrowse);
    rgSoundType = new TRadioGroup("Sound Type", {"Foreground (.WAV, .MP3)", "Background (.MID, .MDI)"}, 1, this);
    rgSoundType->setObjectName("rgSoundType");
    Body->addWidget(rgSoundType);
    btnPlay = new QPushButton("&Play", this);
    btnPlay->setObjectName("btnPlay");
    Body->addLayout(Row(btnPlay));
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        AnsiString f = ChooseOpenFile(this, "Open",
                                      "Sound Files|*.wav;*.mid;*.mdi;*.mp3|Wave Files|*.wav|MIDI Files|*.mid;*.mdi|"
                                      "MPEG Audio Files|*.mp3|All Files|*.*",
                                      ExpandDataPath(S(edtFilename->text())));
        if (!f.empty())
            edtFilename->setText(Q(f));
    });
    connect(btnPlay, &QPushButton::clicked, this, [this] {
        btnPlay->setEnabled(false);
        Guard(btnPlay, [this] { EntryDialogHooks().PlayMedia(this, ExpandDataPath(S(edtFilename->text())), false); });
    });
}

void TfrmDetailSound::Load(const TSched& e)
{
    edtFilename->setText(Q(ExpandDataPath(e.Name)));
    // Only the low four bits choose the type, and anything above 1 counts as background: 0x13
    // gives 3, which is clamped to 1.
    rgSoundType->SetItemIndex(std::clamp(e.Parm2 & 0x0F, 0, 1));
}

bool TfrmDetailSound::Store(TSched& e)
{
    e.Name = CompactDataPath(S(edtFilename->text()));
    // No selection, index -1, is stored as 0, the foreground type.
    e.Parm2 = std::max(rgSoundType->ItemIndex(), 0);
    return true;
}

// --- sub-schedule and run schedule (kinds 4 and 5) ------------------------------------------------------

TfrmDetailSubSched::TfrmDetailSubSched(QWidget* owner, bool runSchedule)
    : TDetailDialog(owner, runSchedule ? "Multi-VGA Schedule Details" : "Sub-Schedule Details", true), FRun(runSchedule)
{
    setObjectName(runSchedule ? "frmDetailRunSched" : "frmDetailSubSched");
    edtFilename = FileRow("Filename", "edtFilename", &btnBrowse);
    btnEdit = new QPushButton("&Edit", this);
    btnEdit->setObjectName("btnEdit");
    // The adapter and audio controls are created only for the run-schedule variant. Load and Store
    // must therefore test FRun before they touch them.
    if (runSchedule) {
        spnAdapter = Spin(this, "spnAdapter", 0, 15);
        spnAdapter->setReadOnly(true);
        chkAudio = Check(this, "Enable Audio", "chkAudio");
        Body->addLayout(Row(new QLabel("Video-Adapter", this), spnAdapter));
        Body->addWidget(chkAudio);
    }
    Body->addLayout(Row(btnEdit));
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        AnsiString f = ChooseOpenFile(this, "Open", "Schedules|*.scd;*.sch", ExpandDataPath(S(edtFilename->text())));
        if (!f.empty())
            edtFilename->setText(Q(f));
    });
    connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(); });
}

void TfrmDetailSubSched::btnEditClick()
{
    // Opens the named schedule in a second scheduler window that lives on the stack until its exec
    // returns. The action "actSubSched" is enabled there only in the run-schedule variant. If the
    // schedule does not load, the window is not shown.
    Guard(btnEdit, [this] {
        TfrmScheduler nested(this, true);
        if (QAction* a = nested.Action("actSubSched"))
            a->setEnabled(FRun);
        if (nested.LoadSchedule(ExpandDataPath(S(edtFilename->text())), true))
            nested.exec();
    });
}

void TfrmDetailSubSched::Load(const TSched& e)
{
    edtFilename->setText(Q(ExpandDataPath(e.Name)));
    if (FRun) {
        spnAdapter->setValue(e.Parm);
        // The flag is set when audio is off, so a clear bit shows as a checked box; Store inverts
        // it the same way.
        chkAudio->setChecked((e.Flags & sfRunSchedule) == 0);
    }
}

bool TfrmDetailSubSched::Store(TSched& e)
{
    e.Name = CompactDataPath(S(edtFilename->text()));
    if (FRun) {
        e.Parm = spnAdapter->value();
        SetBit(e.Flags, sfRunSchedule, !chkAudio->isChecked());
    }
    return true;
}

// --- wake-up page (kind 7) --------------------------------------------------------------------------------

TfrmDetailWakeUp::TfrmDetailWakeUp(QWidget* owner) : TDetailDialog(owner, "Wake-Up Page Details", false)
{
    setObjectName("frmDetailWakeUp");
    edtFilename = FileRow("Filename", "edtFilename", &btnBrowse);
    txtDescription = new QLineEdit(this);
    txtDescription->setObjectName("txtDescription");
    txtDescription->setReadOnly(true);
    Body->addWidget(txtDescription);
    spnSeconds = DurationEdit("spnSeconds", 87600);
    Body->addLayout(Row(new QLabel("Time-Out Before Attract Schedule", this), spnSeconds));
    btnView = new QPushButton("&View", this);
    btnView->setObjectName("btnView");
    btnEditPage = new QPushButton("&Edit Page", this);
    btnEditPage->setObjectName("btnEditPage");
    Body->addLayout(Row(btnView, btnEditPage));
    // textEdited follows each keystroke of the user and editingFinished the end of the input.
    // Neither is sent for setText, so Load and the Browse handler refresh the description
    // themselves.
    connect(edtFilename, &QLineEdit::textEdited, this, [this] { UpdateDescription(); });
    connect(edtFilename, &QLineEdit::editingFinished, this, [this] { UpdateDescription(); });
    ConnectPageButtons(edtFilename, FullEntry, btnBrowse, btnView, btnEditPage, false, [this] { UpdateDescription(); });
}

void TfrmDetailWakeUp::UpdateDescription()
{
    // As in ConnectPageButtons, a typed name is resolved as a data path, while an untouched field
    // stands for FullEntry, reduced here to its file.
    AnsiString f = edtFilename->isModified() ? ExpandDataPath(S(edtFilename->text())) : PictureEntryFile(FullEntry);
    txtDescription->setText(Q(ReadPageChunkString(f, -2)));
    // Follows the file on each refresh, so the page editor is offered only while the name refers
    // to a page file.
    btnEditPage->setEnabled(IsPageFile(f));
}

void TfrmDetailWakeUp::Load(const TSched& e)
{
    // FullEntry has to be set before UpdateDescription, which reads it because the field has just
    // been marked unmodified.
    FullEntry = ExpandPictureEntry(e.Name);
    edtFilename->setText(Q(GetPictureEntryName(FullEntry)));
    edtFilename->setModified(false);
    spnSeconds->SetValue(e.Parm);
    UpdateDescription();
}

bool TfrmDetailWakeUp::Store(TSched& e)
{
    // The field shows only the entry's name, so storing its text unasked could lose part of the
    // entry. FullEntry is stored unless the user typed something else.
    e.Name = CompactDataPath(edtFilename->isModified() ? S(edtFilename->text()) : FullEntry);
    e.Parm = spnSeconds->ValueInRange();
    return true;
}

// --- wipe (kind 256) ------------------------------------------------------------------------------------

TfrmDetailWipe::TfrmDetailWipe(QWidget* owner) : TDetailDialog(owner, "Wipe Details", false)
{
    setObjectName("frmDetailWipe");
    cbWipeName = new QComboBox(this);
    cbWipeName->setObjectName("cbWipeName");
    cbWipeName->setMinimumWidth(260);
    bool anyProperties = false;
    // Each item carries the bare pointer to its wipe. The combo box does not own it, so the
    // registered wipes must outlive the dialog.
    for (TWipe* w = FirstWipe(); w; w = NextWipe(w)) {
        cbWipeName->addItem(Q(w->DisplayName), QVariant::fromValue<void*>(w));
        anyProperties = anyProperties || w->HasProperties();
    }
    spnSpeed = Spin(this, "spnSpeed", 1, 16);
    btnProperties = new QPushButton("P&roperties", this);
    btnProperties->setObjectName("btnProperties");
    // Hidden altogether when none of the wipes has properties; otherwise UpdateProperties enables
    // it for the selected wipe.
    btnProperties->setVisible(anyProperties);
    Body->addLayout(Row(new QLabel("Wipe", this), cbWipeName));
    Body->addLayout(Row(new QLabel("Wipe Speed (1-16)", this), spnSpeed, btnProperties));
    connect(cbWipeName, &QComboBox::currentIndexChanged, this, [this] { UpdateProperties(); });
    connect(btnProperties, &QPushButton::clicked, this, [this] { btnPropertiesClick(); });
}

TWipe* TfrmDetailWipe::SelectedWipe() const
{
    // With no selection there is no item data to convert, so null is returned, and callers check
    // for it.
    if (cbWipeName->currentIndex() < 0)
        return nullptr;
    return static_cast<TWipe*>(cbWipeName->currentData().value<void*>());
}

void TfrmDetailWipe::UpdateProperties()
{
    TWipe* w = SelectedWipe();
    // Depends on the selection alone, so it runs on each change of the combo box and once more at
    // the end of Load.
    btnProperties->setEnabled(w && w->HasProperties());
}

void TfrmDetailWipe::btnPropertiesClick()
{
    if (TWipe* w = SelectedWipe(); w && w->HasProperties()) {
        // The wipe edits the dialog's copy; OK stores it, Cancel forgets it.
        AnsiString copy = Options;
        if (w->EditProperties(this, copy))
            Options = copy;
    }
}

void TfrmDetailWipe::Load(const TSched& e)
{
    Options = e.Config;
    // Looks the wipe up by name, ignoring case. An unknown name leaves -1, which clears the combo
    // box rather than silently picking another wipe, and Store then refuses until the user selects
    // one.
    int found = -1;
    for (int i = 0; i < cbWipeName->count(); ++i)
        if (SameText(S(cbWipeName->itemText(i)), e.Name))
            found = i;
    cbWipeName->setCurrentIndex(found);
    spnSpeed->setValue(e.Parm);
    // currentIndexChanged is not sent when the index stays the same, for example when two entries
    // with the same wipe are edited in turn, so the button is refreshed explicitly.
    UpdateProperties();
}

bool TfrmDetailWipe::Store(TSched& e)
{
    // The test comes before the first assignment, so a refused entry keeps its name, speed and
    // options together. EditEntry passes the false on as "not changed".
    if (cbWipeName->currentIndex() < 0)
        return false;
    e.Name = S(cbWipeName->currentText());
    e.Parm = spnSpeed->value();
    e.Config = Options;
    return true;
}

// --- time loop (kind 257) ----------------------------------------------------------------------------------

TfrmDetailTimeLoop::TfrmDetailTimeLoop(QWidget* owner) : TDetailDialog(owner, "Time Loop Details", false)
{
    setObjectName("frmDetailTimeLoop");
    // The order of the captions is the stored day number: 0 is off, 1 to 7 are Sunday to Saturday
    // and 8 is a day of the month. Moving a caption would change the meaning of saved entries.
    grpDayOfWeek = new TRadioGroup("Day", {"Disabled", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                                           "Saturday", "Date"}, 3, this);
    grpDayOfWeek->setObjectName("grpDayOfWeek");
    Body->addWidget(grpDayOfWeek);
    spnDate = Spin(this, "spnDate", 1, 31);
    chkHour = Check(this, "Hour", "chkHour");
    spnHour = Spin(this, "spnHour", 0, 23);
    chkMinute = Check(this, "Minute", "chkMinute");
    spnMinute = Spin(this, "spnMinute", 0, 59);
    auto* grid = new QGridLayout();
    grid->addWidget(new QLabel("Date", this), 0, 0);
    grid->addWidget(spnDate, 0, 1);
    grid->addWidget(chkHour, 1, 0);
    grid->addWidget(spnHour, 1, 1);
    grid->addWidget(chkMinute, 2, 0);
    grid->addWidget(spnMinute, 2, 1);
    Body->addLayout(grid);
    Body->addWidget(new QLabel("Times use 24-hour clock", this));
    grpDayOfWeek->OnClick = [this] { ApplyRules(); };
    connect(chkHour, &QCheckBox::toggled, this, [this] { ApplyRules(); });
    connect(chkMinute, &QCheckBox::toggled, this, [this] { ApplyRules(); });
}

// Keeps the fields consistent: a chosen day requires an hour, and an hour requires a minute, so
// the required boxes are checked and locked. Choosing Monday (2) locks both. Going back to
// Disabled unlocks the hour but leaves it checked, so the minute stays locked until the hour is
// cleared.
void TfrmDetailTimeLoop::ApplyRules()
{
    int day = grpDayOfWeek->ItemIndex();
    spnDate->setEnabled(day == 8);
    if (day > 0) {
        // Checking a box sends toggled, which calls this method again from within. The inner call
        // finds the same day and reaches the same state, and a repeated setChecked sends nothing,
        // so the nesting ends by itself.
        chkHour->setChecked(true);
        chkHour->setEnabled(false);
    } else {
        chkHour->setEnabled(true);
    }
    // Must follow the hour rule, because that rule may just have checked the hour box.
    if (chkHour->isChecked()) {
        chkMinute->setChecked(true);
        chkMinute->setEnabled(false);
    } else {
        chkMinute->setEnabled(true);
    }
}

void TfrmDetailTimeLoop::Load(const TSched& e)
{
    TTimeLoopFields f = UnpackTimeLoop(e.Parm);
    // A day outside 0 to 8 is brought to the nearest end, so one button is always selected.
    grpDayOfWeek->SetItemIndex(std::clamp(f.Day, 0, 8));
    spnDate->setValue(f.Date);
    spnHour->setValue(f.Hour);
    spnMinute->setValue(f.Minute);
    chkHour->setChecked(f.UseHour);
    chkMinute->setChecked(f.UseMinute);
    // The radio group does not report SetItemIndex, and the boxes report only actual changes.
    // Without this call the locks could still be those of the entry edited before.
    ApplyRules();
}

bool TfrmDetailTimeLoop::Store(TSched& e)
{
    TTimeLoopFields f;
    f.Day = std::max(grpDayOfWeek->ItemIndex(), 0);
    f.UseHour = chkHour->isChecked();
    f.UseMinute = chkMinute->isChecked();
    // Date, hour and minute are passed on even when their rule is off; the day and the two Use
    // fields tell whether they apply.
    f.Date = spnDate->value();
    f.Hour = spnHour->value();
    f.Minute = spnMinute->value();
    e.Parm = PackTimeLoop(f);
    return true;
}

// --- analog clock (kind 262) ---------------------------------------------------------------------------------

TfrmDetailAnalog::TfrmDetailAnalog(QWidget* owner) : TDetailDialog(owner, "Analog Clock Details", false)
{
    setObjectName("frmDetailAnalog");
    // A failure to resolve the path must not stop the dialog from being built; the bare file name
    // is used instead, and EditEntry copes if that file cannot be read.
    try {
        ClockIniFile = ResolveIniPath(GetClockIniFile(), GetRegKey());
    } catch (...) {
        ClockIniFile = "kymclock.ini";
    }
    pnlPosition = new QWidget(this);
    auto* pos = new QVBoxLayout(pnlPosition);
    pos->setContentsMargins(0, 0, 0, 0);
    spnSeconds = DurationEdit("spnSeconds", kMaxDurationSeconds);
    // DurationEdit makes the dialog the parent. The edit is moved to the panel so that disabling
    // the panel in EditClockItem disables the duration along with the quadrant boxes.
    spnSeconds->setParent(pnlPosition);
    pos->addLayout(Row(new QLabel("Time to Display (h:mm:ss)", pnlPosition), spnSeconds));
    chkUpper = Check(pnlPosition, "Can Display in Upper Quadrants", "chkUpper");
    chkLower = Check(pnlPosition, "Can Display in Lower Quadrants", "chkLower");
    pos->addWidget(chkUpper);
    pos->addWidget(chkLower);
    Body->addWidget(pnlPosition);
    chkArabic = Check(this, "Display Arabic Numerals", "chkArabic");
    chkOption = Check(this, Q(ClockOptionCaption(false)), "chkOption");
    chkAllHours = Check(this, "Display All Hours", "chkAllHours");
    spnFace = Spin(this, "spnFace", 0, 255);
    btnView = new QPushButton("&View", this);
    btnView->setObjectName("btnView");
    Body->addWidget(chkArabic);
    Body->addWidget(chkOption);
    Body->addWidget(chkAllHours);
    Body->addLayout(Row(new QLabel("Clock face (0=random)", this), spnFace, btnView));
    // The meaning of the option box depends on the numerals, so its caption changes with them.
    connect(chkArabic, &QCheckBox::toggled, this, [this](bool on) { chkOption->setText(Q(ClockOptionCaption(on))); });
    // At least one quadrant stays allowed.
    connect(chkUpper, &QCheckBox::clicked, this, [this](bool on) {
        // clicked is sent only for the user's own clicks. The setChecked on the other box
        // therefore does not set off its handler, and Load can show the stored flags without
        // interference.
        if (!on && !chkLower->isChecked())
            chkLower->setChecked(true);
    });
    connect(chkLower, &QCheckBox::clicked, this, [this](bool on) {
        if (!on && !chkUpper->isChecked())
            chkUpper->setChecked(true);
    });
    connect(btnView, &QPushButton::clicked, this, [this] {
        Guard(btnView, [this] {
            // Built from the controls rather than from an entry, so the preview shows choices that
            // have not been stored yet.
            TClockFields f{chkArabic->isChecked(), chkOption->isChecked(), chkAllHours->isChecked(),
                           chkUpper->isChecked(), chkLower->isChecked(), spnFace->value()};
            if (SchedulerHooks().PreviewClock)
                SchedulerHooks().PreviewClock(this, f.Face, PackClock(f));
        });
    });
}

bool TfrmDetailAnalog::EditEntry(TSched* entry)
{
    // The most faces the ini file offers (the box never exceeds 255).
    int32_t faces = 255;
    // The ini file is read on each edit, so a changed face count takes effect without a new
    // dialog. A missing value or an unreadable file leaves the limit at 255.
    try {
        TIniFile ini(ClockIniFile);
        if (ini.ValueExists("base", "faces"))
            faces = ini.ReadInteger("base", "faces", 255);
    } catch (...) {
    }
    // The limit has to be in place before the base class calls Load, because the spin box cuts a
    // value to its range: with 12 faces a stored 20 shows as 12. Set later, a limit left from an
    // earlier edit could cut a valid face.
    spnFace->setMaximum(std::clamp(faces, 0, 255));
    return TDetailDialog::EditEntry(entry);
}

// Edits clock flags that have no schedule entry of their own by wrapping them in a temporary one.
// Duration and quadrants are disabled here, and the duration is dropped with the temporary entry.
// The result is the new flags, or -1 when the user cancels.
int32_t TfrmDetailAnalog::EditClockItem(int32_t flags)
{
    TSched temp;
    temp.Mode = smAnalogClock;
    temp.Parm2 = flags;
    pnlPosition->setEnabled(false);
    bool ok = EditEntry(&temp);
    // The panel is enabled again so that the same dialog can serve a normal schedule entry next.
    pnlPosition->setEnabled(true);
    return ok ? temp.Parm2 : -1;
}

void TfrmDetailAnalog::Load(const TSched& e)
{
    TClockFields f = UnpackClock(e.Parm2);
    spnSeconds->SetValue(e.Parm);
    chkArabic->setChecked(f.Arabic);
    // toggled is not sent when the box already has the loaded state, so the caption is set here
    // directly.
    chkOption->setText(Q(ClockOptionCaption(f.Arabic)));
    chkOption->setChecked(f.Option);
    chkAllHours->setChecked(f.AllHours);
    chkUpper->setChecked(f.Upper);
    chkLower->setChecked(f.Lower);
    // Depends on the maximum set in EditEntry for the current ini file.
    spnFace->setValue(f.Face);
}

bool TfrmDetailAnalog::Store(TSched& e)
{
    e.Parm = spnSeconds->ValueInRange();
    TClockFields f{chkArabic->isChecked(), chkOption->isChecked(), chkAllHours->isChecked(),
                   chkUpper->isChecked(), chkLower->isChecked(), spnFace->value()};
    e.Parm2 = PackClock(f, e.Parm2);
    return true;
}

// --- password, comment, Pellorin --------------------------------------------------------------------------------

TfrmDetailPassword::TfrmDetailPassword(QWidget* owner) : TDetailDialog(owner, "Password", false)
{
    setObjectName("frmDetailPassword");
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName("edtPassword");
    Body->addLayout(Row(new QLabel("Password", this), edtPassword));
}

void TfrmDetailPassword::Load(const TSched& e)
{
    // Name holds plain text here and not a path, so it is shown and stored without expanding or
    // compacting.
    edtPassword->setText(Q(e.Name));
}

bool TfrmDetailPassword::Store(TSched& e)
{
    e.Name = S(edtPassword->text());
    return true;
}

TfrmDetailComment::TfrmDetailComment(QWidget* owner) : TDetailDialog(owner, "Schedule Comment", false)
{
    setObjectName("frmDetailComment");
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setMinimumSize(360, 160);
    Body->addWidget(Memo1);
}

void TfrmDetailComment::Load(const TSched& e)
{
    QString t = Q(e.Name);
    // The entry keeps CRLF line ends while the text control works with LF alone. Store reverses
    // this, so "a\r\nb" comes back unchanged after an edit.
    t.replace("\r\n", "\n");
    Memo1->setPlainText(t);
}

bool TfrmDetailComment::Store(TSched& e)
{
    QString t = Memo1->toPlainText();
    // toPlainText separates lines with a lone LF, so the replacement cannot double an existing CR.
    t.replace("\n", "\r\n");
    e.Name = S(t);
    return true;
}

TfrmDetailPellorin::TfrmDetailPellorin(QWidget* owner) : TDetailDialog(owner, "Pellorin Details", false)
{
    setObjectName("frmDetailPellorin");
    rgDisplayOption = new TRadioGroup("Display Option", {"Default Position", "Full Screen", "Half Screen on Top",
                                                         "Half Screen on Bottom", "Half Screen on Left",
                                                         "Half Screen on Right"}, 1, this);
    rgDisplayOption->setObjectName("rgDisplayOption");
    Body->addWidget(rgDisplayOption);
}

void TfrmDetailPellorin::Load(const TSched& e)
{
    // Parm2 starts at -1 and the button index at 0, hence the shift by one: 2 selects item 3,
    // "Half Screen on Bottom". Values outside -1 to 4 fall back to the default position.
    rgDisplayOption->SetItemIndex(e.Parm2 >= -1 && e.Parm2 <= 4 ? e.Parm2 + 1 : 0);
}

bool TfrmDetailPellorin::Store(TSched& e)
{
    // Reverses the shift of Load, so the default position is stored as -1.
    e.Parm2 = rgDisplayOption->ItemIndex() - 1;
    return true;
}

// --- internet (kind 266) -----------------------------------------------------------------------------------------

TfrmDetailInternet::TfrmDetailInternet(QWidget* owner) : TDetailDialog(owner, "Internet Details", true)
{
    setObjectName("frmDetailInternet");
    edtFilename = FileRow("URL", "edtFilename", &btnBrowse);
    chkLog = Check(this, "Log Entry (When Enabled)", "chkLog");
    chkDuckAudio = Check(this, "Duck Audio during display", "chkDuckAudio");
    chkLocalFile = Check(this, "Local File (can be transmitted)", "chkLocalFile");
    spnSeconds = DurationEdit("spnSeconds", 86400);
    btnView = new QPushButton("&View", this);
    btnView->setObjectName("btnView");
    Body->addWidget(chkLog);
    Body->addWidget(chkDuckAudio);
    Body->addWidget(chkLocalFile);
    Body->addLayout(Row(new QLabel("Number of Seconds to Display", this), spnSeconds, btnView));
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        AnsiString f = ChooseOpenFile(this, "Open", "HTML Files|*.htm;*.html|Shockwave Files|*.swf|All Files|*.*",
                                      S(edtFilename->text()));
        if (f.empty())
            return;
        // A file picked on this machine is by nature local, so the box is checked for the user.
        // Cancelling has returned above and leaves both controls alone.
        chkLocalFile->setChecked(true);
        edtFilename->setText(Q(f));
    });
    connect(btnView, &QPushButton::clicked, this, [this] {
        Guard(btnView, [this] { EntryDialogHooks().ShowWebPage(this, S(edtFilename->text())); });
    });
}

void TfrmDetailInternet::Load(const TSched& e)
{
    edtFilename->setText(Q(e.Name));
    chkLog->setChecked((e.Flags & sfNoLog) == 0);
    chkDuckAudio->setChecked((e.Flags & sfDuckAudio) != 0);
    chkLocalFile->setChecked((e.Flags & sfScheduleWebFile) != 0);
    spnSeconds->SetValue(e.Parm);
}

bool TfrmDetailInternet::Store(TSched& e)
{
    e.Name = S(edtFilename->text());
    SetBit(e.Flags, sfNoLog, !chkLog->isChecked());
    SetBit(e.Flags, sfDuckAudio, chkDuckAudio->isChecked());
    // The box decides the flag, not the text: a local path typed by hand is stored as local only
    // if the user checks it.
    SetBit(e.Flags, sfScheduleWebFile, chkLocalFile->isChecked());
    e.Parm = spnSeconds->ValueInRange();
    return true;
}

// --- package and repeat block (kinds 384 and 385) -------------------------------------------------------------------

TfrmDetailPackage::TfrmDetailPackage(QWidget* owner, const QString& caption) : TDetailDialog(owner, caption, true)
{
    setObjectName("frmDetailPackage");
    lblName = new QLabel("Enter package label", this);
    edtName = new QLineEdit(this);
    edtName->setObjectName("edtName");
    edtName->setMinimumWidth(280);
    Body->addWidget(lblName);
    // Kept as members of the base so that the repeat dialog can reword the label and reuse Load
    // and Store for the name.
    Body->addWidget(edtName);
}

void TfrmDetailPackage::Load(const TSched& e)
{
    edtName->setText(Q(e.Name));
}

bool TfrmDetailPackage::Store(TSched& e)
{
    e.Name = S(edtName->text());
    return true;
}

TfrmDetailRepeat::TfrmDetailRepeat(QWidget* owner) : TfrmDetailPackage(owner, "Repeat Block Details")
{
    // Runs after the base constructor and replaces the object name that it set.
    setObjectName("frmDetailRepeat");
    lblName->setText("Enter block label");
    // Both buttons have the same parent, so Qt makes them exclusive without a button group.
    rbNumberTimes = new QRadioButton("Repeat '#' times", this);
    rbNumberTimes->setObjectName("rbNumberTimes");
    rbNumberMinutes = new QRadioButton("Display '#' minutes", this);
    rbNumberMinutes->setObjectName("rbNumberMinutes");
    spnRepeat = Spin(this, "spnRepeat", 1, 65536);
    Body->addWidget(rbNumberTimes);
    Body->addWidget(rbNumberMinutes);
    Body->addLayout(Row(new QLabel("#", this), spnRepeat));
}

void TfrmDetailRepeat::Load(const TSched& e)
{
    TfrmDetailPackage::Load(e);
    (e.Parm2 == 1 ? rbNumberMinutes : rbNumberTimes)->setChecked(true);
    // A count of zero or less is shown as 1, the lowest the box allows, and is stored as 1 if the
    // user confirms.
    spnRepeat->setValue(e.Parm <= 0 ? 1 : e.Parm);
}

bool TfrmDetailRepeat::Store(TSched& e)
{
    if (!TfrmDetailPackage::Store(e))
        return false;
    // Parm2 gives the unit of Parm: 1 for minutes, 0 for a number of passes. Load takes values
    // other than 1 as passes.
    e.Parm2 = rbNumberMinutes->isChecked() ? 1 : 0;
    e.Parm = spnRepeat->value();
    return true;
}

// --- grid-cell buttons ------------------------------------------------------------------------------------------------

QRect DrawCellButton(QPainter& p, const QRect& cellIn, int32_t flags)
{
    // Flag 1 draws the button pressed, 0x10 adds the dotted focus frame and 0x20 an extra black
    // border. The result is the area left for the caption: a 60 by 20 cell without the extra
    // border leaves 54 by 14 when raised and 56 by 16 when pressed.
    QRect cell = cellIn;
    const QPalette pal;
    p.save();
    p.setBrush(Qt::NoBrush);
    if (flags & 0x20) {
        p.setPen(Qt::black);
        // drawRect with a one-pixel pen covers one pixel more than the rectangle in each
        // direction, so the size is reduced by one to stay inside the cell.
        p.drawRect(cell.adjusted(0, 0, -1, -1));
        cell.adjust(1, 1, -1, -1);
    }
    p.setPen(Qt::black);
    p.drawRect(cell.adjusted(0, 0, -1, -1));
    QRect inner = cell.adjusted(1, 1, -1, -1);
    p.fillRect(inner, pal.color(QPalette::Button));
    QRect content;
    if (flags & 1) {
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(inner.topLeft(), inner.topRight());
        p.drawLine(inner.topLeft(), inner.bottomLeft());
        // Keeping the right and bottom edges moves the centre one pixel down and right, which is
        // part of the pressed effect.
        content = inner.adjusted(2, 2, 0, 0);
    } else {
        QRect r = inner;
        // Two nested rings, light at the top and left and dark at the bottom and right, give the
        // raised edge. The rectangle shrinks by one pixel on each side between them.
        for (int ring = 0; ring < 2; ++ring) {
            p.setPen(pal.color(QPalette::Light));
            p.drawLine(r.topLeft(), r.topRight());
            p.drawLine(r.topLeft(), r.bottomLeft());
            p.setPen(pal.color(QPalette::Dark));
            p.drawLine(r.bottomLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomRight());
            r.adjust(1, 1, -1, -1);
        }
        content = inner.adjusted(2, 2, -2, -2);
    }
    if (flags & 0x10) {
        QPen pen(Qt::black, 1, Qt::DotLine);
        p.setPen(pen);
        p.drawRect(content.adjusted(0, 0, -1, -1));
    }
    p.restore();
    return content;
}

void DrawCellCaption(QPainter& p, const QRect& rect, const QString& text)
{
    QFontMetrics fm(p.font());
    int w = fm.horizontalAdvance(text), h = fm.height();
    p.save();
    p.setClipRect(rect);
    // drawText takes the baseline, so the ascent is added to the top of the centred line. A text
    // wider than the cell starts left of it, and the clip then cuts both ends evenly.
    p.drawText(rect.left() + (rect.width() - w) / 2, rect.top() + (rect.height() - h) / 2 + fm.ascent(), text);
    p.restore();
}

void DrawGridButton(QPainter& p, const QRect& rect, const QString& caption, int32_t flags)
{
    QRect content = DrawCellButton(p, rect, flags);
    // Together with the shifted centre of the pressed content area this moves the caption two
    // pixels down and right in all.
    if (flags & 1)
        content.translate(1, 1);
    DrawCellCaption(p, content, caption);
}

// --- the region grid -----------------------------------------------------------------------------------------------------

TRegionSyncGrid::TRegionSyncGrid(TfrmDetailFile* form) : QTableWidget(6, 4, form), FForm(form)
{
    // Row 0 is the header and rows 1 to 5 are the regions, so a row number doubles as a region
    // number. The cells hold no items: paintEvent draws them from the form's SyncText, and the
    // mouse handlers below replace selection and editing.
    setObjectName("dg");
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setMinimumWidth(420);
    int rowH = fontMetrics().height() + 8;
    for (int r = 0; r < 6; ++r)
        setRowHeight(r, rowH);
    setFixedHeight(rowH * 6 + 4);
}

void TRegionSyncGrid::paintEvent(QPaintEvent*)
{
    // Replaces the table's own painting completely. The text is parsed afresh on each paint, so
    // after a change to SyncText it is enough to update the viewport.
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    static const char* header[] = {"Region", "On", "File/Schedule Name", ""};
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c) {
            QRect rc = visualRect(model()->index(r, c));
            p.setPen(palette().color(QPalette::Mid));
            p.drawRect(rc.adjusted(0, 0, -1, -1));
            p.setPen(palette().color(QPalette::Text));
            if (r == 0) {
                p.fillRect(rc.adjusted(1, 1, -1, -1), palette().color(QPalette::Button));
                DrawCellCaption(p, rc, header[c]);
                continue;
            }
            AnsiString item = RegionSyncItem(FForm->SyncText, r);
            // A cell looks pressed only while the button is held and the pointer is over the cell
            // where the press began.
            bool pressed = ButtonHeld && PressedShown && PressedRow == r && PressedCol == c;
            switch (c) {
            case 0: DrawCellCaption(p, rc, QString("Rgn %1").arg(r)); break;
            case 1: {
                // The "Wingdings" check mark: 0xFE checked, 0xFD unchecked, drawn by us.
                int s = std::min(rc.width(), rc.height()) - 6;
                // The square is six pixels smaller than the cell's shorter side: a cell 40 by 24
                // gets a box of 18, centred.
                QRect box(rc.center().x() - s / 2, rc.center().y() - s / 2, s, s);
                if (pressed)
                    box.translate(1, 1);
                p.setPen(QPen(Qt::black, 1));
                p.setBrush(Qt::white);
                p.drawRect(box);
                if (RegionSyncEnabled(item)) {
                    // The tick is two strokes that meet near the bottom of the box. Its pen grows
                    // with the box, so 18 pixels give a width of 3, with 2 as the minimum.
                    p.setPen(QPen(Qt::black, std::max(2, s / 6)));
                    p.drawLine(box.left() + s / 5, box.center().y(), box.center().x() - 1, box.bottom() - s / 5);
                    p.drawLine(box.center().x() - 1, box.bottom() - s / 5, box.right() - s / 5, box.top() + s / 5);
                }
                p.setBrush(Qt::NoBrush);
                break;
            }
            case 2: DrawCellCaption(p, rc, Q(RegionSyncFile(item))); break;
            case 3: DrawGridButton(p, rc, "Browse", (pressed ? 1 : 0) | (hasFocus() && currentRow() == r && currentColumn() == 3 ? 0x10 : 0)); break;
            }
        }
}

void TRegionSyncGrid::mousePressEvent(QMouseEvent* e)
{
    QModelIndex i = indexAt(e->position().toPoint());
    // Only the "On" and "Browse" cells of region rows react. Other presses end here without
    // reaching the table's own handler.
    if (e->button() != Qt::LeftButton || !i.isValid() || i.row() < 1 || (i.column() != 1 && i.column() != 3))
        return;
    setFocus();
    PressedRow = i.row();
    PressedCol = i.column();
    ButtonHeld = true;
    PressedShown = true;
    viewport()->update(visualRect(i));
}

void TRegionSyncGrid::mouseMoveEvent(QMouseEvent* e)
{
    if (!ButtonHeld)
        return;
    QModelIndex i = indexAt(e->position().toPoint());
    // As with a normal button, dragging off the cell releases it visually and dragging back
    // presses it again. The cell is repainted only when that state changes.
    bool inside = i.isValid() && i.row() == PressedRow && i.column() == PressedCol;
    if (inside != PressedShown) {
        PressedShown = inside;
        viewport()->update(visualRect(model()->index(PressedRow, PressedCol)));
    }
}

void TRegionSyncGrid::mouseReleaseEvent(QMouseEvent* e)
{
    if (!ButtonHeld)
        return;
    QModelIndex i = indexAt(e->position().toPoint());
    bool inside = i.isValid() && i.row() == PressedRow && i.column() == PressedCol;
    // The cell is copied and the press state cleared first, because RegionCellClick may open a
    // file dialog with its own event loop. The grid would otherwise still count as pressed when it
    // is painted or gets mouse events meanwhile.
    int row = PressedRow, col = PressedCol;
    ButtonHeld = false;
    PressedShown = false;
    PressedRow = PressedCol = -1;
    if (inside)
        FForm->RegionCellClick(row, col);
    viewport()->update();
}

// --- page entry (kind 1) ----------------------------------------------------------------------------------------------------

TfrmDetailFile::TfrmDetailFile(QWidget* owner) : TDetailDialog(owner, "File Details", true)
{
    setObjectName("frmDetailFile");
    edtFilename = FileRow("Filename", "edtFilename", &btnBrowse);
    txtDescription = new QLineEdit(this);
    txtDescription->setObjectName("txtDescription");
    txtDescription->setReadOnly(true);
    Body->addWidget(txtDescription);
    spnSeconds = DurationEdit("spnSeconds", kMaxDurationSeconds);
    chkLog = Check(this, "Log Entry (When Enabled)", "chkLog");
    chkDuckAudio = Check(this, "Duck Audio during display", "chkDuckAudio");
    chkNeedAuth = Check(this, "Authorization Required", "chkNeedAuth");
    rgAlign = new TRadioGroup("Display Alignment", {"Default", "Stretch (Aspect)", "Top - Left Corner",
                                                    "Bottom - Left Corner", "Top - Right Corner",
                                                    "Bottom - Right Corner", "Stretch (Fill)"}, 1, this);
    rgAlign->setObjectName("rgAlign");
    btnView = new QPushButton("&View", this);
    btnView->setObjectName("btnView");
    btnEditPage = new QPushButton("&Edit Page", this);
    btnEditPage->setObjectName("btnEditPage");
    auto* left = new QVBoxLayout();
    left->addLayout(Row(new QLabel("Time To Display (h:mm:ss)", this), spnSeconds));
    left->addWidget(chkLog);
    left->addWidget(chkDuckAudio);
    left->addWidget(chkNeedAuth);
    left->addLayout(Row(btnView, btnEditPage));
    left->addStretch(1);
    auto* cols = new QHBoxLayout();
    cols->addLayout(left);
    cols->addWidget(rgAlign);
    Body->addLayout(cols);
    pnlRegionSync = new QGroupBox("Region Synchronization", this);
    pnlRegionSync->setObjectName("pnlRegionSync");
    auto* pl = new QVBoxLayout(pnlRegionSync);
    dg = new TRegionSyncGrid(this);
    pl->addWidget(dg);
    Body->addWidget(pnlRegionSync);
    // Stays hidden until ShowRegionSync turns it on; the grid exists either way.
    pnlRegionSync->setVisible(false);
    connect(edtFilename, &QLineEdit::editingFinished, this, [this] { UpdateDescription(); });
    ConnectPageButtons(edtFilename, FullEntry, btnBrowse, btnView, btnEditPage, true, [this] { UpdateDescription(); });
}

void TfrmDetailFile::ShowRegionSync(bool show)
{
    // Must be called before EditEntry, because Load sizes the grid columns and Store writes the
    // region settings only when this is set.
    FRegionSync = show;
    pnlRegionSync->setVisible(show);
    adjustSize();
}

void TfrmDetailFile::UpdateDescription()
{
    // An edited field is resolved as a data path, an untouched one stands for FullEntry. Here the
    // refresh comes when input ends, not with each keystroke.
    AnsiString f = edtFilename->isModified() ? ExpandDataPath(S(edtFilename->text())) : PictureEntryFile(FullEntry);
    txtDescription->setText(Q(ReadPageChunkString(f, -2)));
    btnEditPage->setEnabled(IsPageFile(f));
}

// Called by the grid when a press and its release fall on the same cell. It changes one region's
// item within SyncText, which is the dialog's copy, so Cancel discards it.
void TfrmDetailFile::RegionCellClick(int region, int column)
{
    AnsiString item = RegionSyncItem(SyncText, region);
    if (column == 1) {
        item = ToggleRegionSyncEnabled(item);
    } else if (column == 3) {
        // Both hooks are in place while the filter is built and the dialog is open, and are taken
        // out in reverse order. The two try blocks swallow exceptions so that the unhooking is
        // reached; a failed dialog leaves f empty and counts as cancelled.
        HookMVQ();
        HookSCD();
        AnsiString filter;
        try {
            filter = BuildGraphicFileFilter();
        } catch (...) {
        }
        AnsiString f;
        try {
            f = ChooseOpenFile(this, "Open", filter.empty() ? "All Files|*.*" : filter,
                               ExpandDataPath(RegionSyncFile(item)));
        } catch (...) {
        }
        UnhookSCD();
        UnhookMVQ();
        // Nothing chosen leaves the region's file as it is, since SyncText is rewritten only
        // below.
        if (f.empty())
            return;
        item = SetRegionSyncFile(item, CompactDataPath(f));
    } else {
        return;
    }
    SyncText = SetRegionSyncItem(SyncText, region, item);
    dg->viewport()->update();
}

void TfrmDetailFile::Load(const TSched& e)
{
    // Set before UpdateDescription, which falls back on it because the field is marked unmodified
    // two lines further on.
    FullEntry = ExpandPictureEntry(e.Name);
    edtFilename->setText(Q(GetPictureEntryName(FullEntry)));
    edtFilename->setModified(false);
    spnSeconds->SetValue(e.Parm);
    chkLog->setChecked((e.Flags & sfNoLog) == 0);
    chkDuckAudio->setChecked((e.Flags & sfDuckAudio) != 0);
    chkNeedAuth->setChecked((e.Flags & 0x800) != 0);
    // The alignment is in bits 12 to 15 of Flags: 0x3000 gives 3, "Bottom - Left Corner". The
    // field can hold up to 15 but there are seven choices, so 7 and above show as the last.
    rgAlign->SetItemIndex(std::clamp((e.Flags >> 12) & 0x0F, 0, 6));
    UpdateDescription();
    SyncText = ReadKeyValue(e.Config, "REGIONSYNC", "");
    if (FRegionSync) {
        // The fixed columns are as wide as their captions plus 16 pixels, and the name column gets
        // the rest, at least 40.
        QFontMetrics fm(dg->font());
        int w0 = fm.horizontalAdvance("Region") + 16, w1 = fm.horizontalAdvance("On") + 16,
            w3 = fm.horizontalAdvance("Browse") + 16;
        dg->setColumnWidth(0, w0);
        dg->setColumnWidth(1, w1);
        dg->setColumnWidth(3, w3);
        dg->setColumnWidth(2, std::max(40, dg->width() - w0 - w1 - w3 - dg->verticalScrollBar()->sizeHint().width() - 6));
        // The name column takes what the dialog's layout gives the grid.
        dg->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    }
}

bool TfrmDetailFile::Store(TSched& e)
{
    // The short name in the field is stored only if the user edited it; otherwise the full entry
    // goes back.
    e.Name = CompactDataPath(edtFilename->isModified() ? S(edtFilename->text()) : FullEntry);
    SetBit(e.Flags, sfNoLog, !chkLog->isChecked());
    SetBit(e.Flags, sfDuckAudio, chkDuckAudio->isChecked());
    SetBit(e.Flags, 0x800, chkNeedAuth->isChecked());
    // Replaces only the four alignment bits, so index 2 writes 0x2000 and the other flags survive.
    // No selection counts as 0.
    e.Flags = (e.Flags & ~0xF000) | (std::max(rgAlign->ItemIndex(), 0) << 12);
    e.Parm = spnSeconds->ValueInRange();
    // Without the region panel Config is not touched, so region settings already in the entry
    // survive an edit that did not show them.
    if (FRegionSync)
        e.Config = WriteKeyValue(e.Config, "REGIONSYNC", "(" + SyncText + ")");
    return true;
}

} // namespace kym
