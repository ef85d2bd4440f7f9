/*
 * Builds the entry dialogs for a horizontal crawl, a contact closure and a VCR/switcher command,
 * and moves their settings between the widgets and a TSched entry. Each constructor creates the
 * controls and wires their signals, so Load and Store can rely on the widget pointers being set.
 * Load unpacks the entry into a plain fields struct and fills the controls from it; Store reads
 * the controls into a fresh struct and packs that into the entry. Radio groups, tabs and signal
 * rows are stored by index, so the order in which they are added is part of the data format.
 */
#include "scheduler/dDevices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "scheduler/MaskSpin.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uDialogControls.h"
#include "scheduler/uEntryDialogs.h"

namespace kym {

namespace {

using dialogcontrols::Q;
using dialogcontrols::S;
using dialogcontrols::Check;
using dialogcontrols::Spin;

// Lays up to three widgets out from left to right, leaving out null ones; the final stretch keeps
// them at the left edge. The layout has no parent yet, so the caller must add it to another
// layout, which then owns it.
QHBoxLayout* Row(QWidget* a, QWidget* b = nullptr, QWidget* c = nullptr)
{
    auto* r = new QHBoxLayout();
    for (QWidget* w : {a, b, c})
        if (w)
            r->addWidget(w);
    r->addStretch(1);
    return r;
}

} // namespace

// --- horizontal crawl ----------------------------------------------------------------------------------

TfrmDetailHCrawl::TfrmDetailHCrawl(QWidget* owner) : TDetailDialog(owner, "Horizontal Crawl Details", true)
{
    setObjectName("frmDetailHCrawl");
    edtFilename = FileRow("Filename", "edtFilename", &btnBrowse);
    spnSpeed = Spin(this, "spnSpeed", 1, 16);
    btnView = new QPushButton("&View", this);
    btnView->setObjectName("btnView");
    btnEditCrawl = new QPushButton("&Edit Crawl", this);
    btnEditCrawl->setObjectName("btnEditCrawl");
    Body->addLayout(Row(new QLabel("Crawl Speed (1-16)", this), spnSpeed));
    // The caption order is the stored value: index 0 is continuous and 1 is phrased. Inserting a
    // caption in front would change what existing entries mean, and adding one at the end also
    // needs a higher std::min limit in Load.
    grpMethod = new TRadioGroup("&Scroll Method", {"Continuous Horizontal", "'Phrased' Vertical"}, 1, this);
    grpMethod->setObjectName("grpMethod");
    grpPosition = new TRadioGroup("&Position", {"Bottom of View Area", "Other Position"}, 1, this);
    grpPosition->setObjectName("grpPosition");
    rgScrollOnOff = new TRadioGroup("Scroll On/Off Color", {"First/Last Character Color", "Black", "White"}, 1, this);
    rgScrollOnOff->setObjectName("rgScrollOnOff");
    auto* groups = new QHBoxLayout();
    groups->addWidget(grpMethod);
    groups->addWidget(grpPosition);
    groups->addWidget(rgScrollOnOff);
    Body->addLayout(groups);
    chkPause = Check(this, "Pause Schedule During Crawl", "chkPause");
    chkRepeat = Check(this, "Automatic Repeat", "chkRepeat");
    spnRepeatCount = Spin(this, "spnRepeatCount", 0, 9999);
    Body->addWidget(chkPause);
    Body->addLayout(Row(chkRepeat, spnRepeatCount, new QLabel("times (0=unlimited)", this)));
    chkDynamic = Check(this, "Dynamically Read Contents From", "chkDynamic");
    edtDynamic = new QLineEdit(this);
    edtDynamic->setObjectName("edtDynamic");
    edtDynamic->setMinimumWidth(260);
    btnBrowseDynamic = new QPushButton("B&rowse...", this);
    btnBrowseDynamic->setObjectName("btnBrowseDynamic");
    Body->addWidget(chkDynamic);
    Body->addLayout(Row(edtDynamic, btnBrowseDynamic));
    Body->addLayout(Row(btnView, btnEditCrawl));
    // Pause and repeat exclude each other: the one checked last stays.
    connect(chkPause, &QCheckBox::toggled, this, [this](bool on) {
        // Unchecking the other box fires its toggled signal too, but with on false, so that
        // handler does nothing and the two can't call each other endlessly.
        if (on && chkRepeat->isChecked())
            chkRepeat->setChecked(false);
    });
    connect(chkRepeat, &QCheckBox::toggled, this, [this](bool on) {
        if (on && chkPause->isChecked())
            chkPause->setChecked(false);
    });
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        AnsiString f = ChooseOpenFile(this, "Open", "Horizontal Crawls|*.hcl;*.hcr", ExpandDataPath(S(edtFilename->text())));
        if (!f.empty())
            edtFilename->setText(Q(f));
    });
    connect(btnBrowseDynamic, &QPushButton::clicked, this, [this] {
        AnsiString f = ChooseOpenFile(this, "Open", "Text Files|*.txt|All Files|*.*", ExpandDataPath(S(edtDynamic->text())));
        if (!f.empty())
            edtDynamic->setText(Q(f));
    });
    connect(btnView, &QPushButton::clicked, this, [this] { btnViewClick(); });
    // Choosing Other Position opens the preview at once, because a new position comes from the
    // preview's return value. The isVisible() test keeps an index change made while the dialog is
    // still hidden from opening it.
    grpPosition->OnClick = [this] {
        if (grpPosition->ItemIndex() == 1 && isVisible())
            btnViewClick();
    };
    connect(btnEditCrawl, &QPushButton::clicked, this, [this] {
        Guard(btnEditCrawl, [this] {
            AnsiString f = ExpandDataPath(S(edtFilename->text()));
            if (IsPageFile(f) && EntryDialogHooks().EditPage)
                EntryDialogHooks().EditPage(this, f, 1);
        });
    });
}

// Previews the crawl from the current control values, so changes not yet stored are seen. It packs
// them into a temporary TSched, passes that to the preview hook with the following page, and keeps
// the returned number in Position, which a later Store writes as Vertical. With no hook installed,
// Position stays as it is.
void TfrmDetailHCrawl::btnViewClick()
{
    Guard(btnView, [this] {
        if (!SchedulerHooks().PreviewCrawlEntry)
            return;
        TSched crawl;
        crawl.Mode = smCrawl;
        crawl.Name = CompactDataPath(S(edtFilename->text()));
        TCrawlFields f;
        f.Speed = spnSpeed->value();
        f.Method = std::max(grpMethod->ItemIndex(), 0);
        f.Position = std::max(grpPosition->ItemIndex(), 0);
        f.Dynamic = chkDynamic->isChecked();
        f.DynamicFile = CompactDataPath(S(edtDynamic->text()));
        f.Vertical = Position;
        PackCrawl(f, crawl);
        Position = SchedulerHooks().PreviewCrawlEntry(this, crawl, FollowingPage, true);
    });
}

// Fills the controls from the unpacked entry and keeps Vertical in Position, which has no control
// of its own. The std::min calls cap an index at the last caption, so a stored Colour of 5 shows
// as 2, White, and is written as 2 by the next Store.
void TfrmDetailHCrawl::Load(const TSched& e)
{
    TCrawlFields f = UnpackCrawl(e);
    edtFilename->setText(Q(ExpandDataPath(e.Name)));
    spnSpeed->setValue(f.Speed);
    grpMethod->SetItemIndex(std::min(f.Method, 1));
    grpPosition->SetItemIndex(std::min(f.Position, 1));
    rgScrollOnOff->SetItemIndex(std::min(f.Colour, 2));
    chkPause->setChecked(f.Pause);
    // Set after chkPause, so if an entry holds both flags the toggled handler clears Pause and
    // Repeat wins.
    chkRepeat->setChecked(f.Repeat);
    chkDynamic->setChecked(f.Dynamic);
    spnRepeatCount->setValue(f.RepeatCount);
    edtDynamic->setText(f.DynamicFile.empty() ? QString() : Q(ExpandDataPath(f.DynamicFile)));
    Position = f.Vertical;
}

// Reads the controls back and packs them into the entry, giving true whatever they hold.
// CompactDataPath is the counterpart of the expansion in Load, and std::max turns a negative index
// into 0, the first caption.
bool TfrmDetailHCrawl::Store(TSched& e)
{
    e.Name = CompactDataPath(S(edtFilename->text()));
    TCrawlFields f;
    f.Speed = spnSpeed->value();
    f.Method = std::max(grpMethod->ItemIndex(), 0);
    f.Position = std::max(grpPosition->ItemIndex(), 0);
    f.Colour = std::max(rgScrollOnOff->ItemIndex(), 0);
    f.Pause = chkPause->isChecked();
    f.Repeat = chkRepeat->isChecked();
    f.Dynamic = chkDynamic->isChecked();
    f.RepeatCount = spnRepeatCount->value();
    f.Vertical = Position;
    f.DynamicFile = edtDynamic->text().isEmpty() ? AnsiString() : CompactDataPath(S(edtDynamic->text()));
    PackCrawl(f, e);
    return true;
}

// --- contact closure ---------------------------------------------------------------------------------------

TfrmDetailContact::TfrmDetailContact(QWidget* owner) : TDetailDialog(owner, "Contact Closure Details", false)
{
    setObjectName("frmDetailContact");
    spnSeconds = DurationEdit("spnSeconds", 86400);
    Body->addLayout(Row(new QLabel("Seconds to Wait/Hold", this), spnSeconds));
    grpFunction = new TRadioGroup("&Function", {"Wait for Result", "Set Output Status"}, 2, this);
    grpFunction->setObjectName("grpFunction");
    Body->addWidget(grpFunction);
    // The tab in front is itself a setting: Fields saves its index as Page, with 0 for I/O Port, 1
    // for COM Port and 2 for Interface, following the addTab calls. The values on the other two
    // tabs are saved as well.
    pcInterface = new QTabWidget(this);
    pcInterface->setObjectName("pcInterface");
    // I/O port page.
    auto* io = new QWidget(pcInterface);
    auto* il = new QVBoxLayout(io);
    grpPort = new TRadioGroup("&Port", {"LPT1: (0378h)", "LPT2: (0278h)", "LPT3: (03BCh)", "Other"}, 2, io);
    grpPort->setObjectName("grpPort");
    il->addWidget(grpPort);
    auto hexEdit = [](QWidget* parent, const char* name, const QString& mask) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        e->setInputMask(mask);
        e->setFixedWidth(80);
        return e;
    };
    // In a Qt input mask H stands for a hexadecimal digit, while the escaped h is a fixed letter.
    // That letter is part of text(), so a typed 0378 reaches Address as 0378h.
    mskOther = hexEdit(io, "mskOther", "HHHH\\h");
    mskMask = hexEdit(io, "mskMask", "HH");
    mskValue = hexEdit(io, "mskValue", "HH");
    il->addLayout(Row(new QLabel("Other Address", io), mskOther));
    il->addLayout(Row(new QLabel("I/O Mask", io), mskMask, new QLabel("Value Required", io)));
    il->addLayout(Row(mskValue));
    il->addWidget(new QLabel("(NOTE: I/O Port contact closures will not work under Windows NT/2000/XP)", io));
    pcInterface->addTab(io, "I/O Port");
    // COM port page.
    auto* com = new QWidget(pcInterface);
    auto* cl = new QGridLayout(com);
    cbCOMport = new QComboBox(com);
    cbCOMport->setObjectName("cbCOMport");
    cbCOMport->setEditable(true);
    for (int i = 1; i <= kComPortCount; ++i)
        cbCOMport->addItem(QString("COM%1").arg(i));
    chkRTS = Check(com, "RTS (Pin 7)", "chkRTS");
    chkDTR = Check(com, "DTR (Pin 4)", "chkDTR");
    cl->addWidget(new QLabel("Port", com), 0, 0);
    cl->addWidget(cbCOMport, 0, 1);
    cl->addWidget(chkRTS, 1, 0);
    cl->addWidget(chkDTR, 1, 1);
    static const char* lines[] = {"CD (Pin 1)", "DSR (Pin 6)", "CTS (Pin 8)", "RI (Pin 9)"};
    static const char* names[] = {"CD", "DSR", "CTS", "RI"};
    for (int i = 0; i < 4; ++i) {
        // Each line gets its own group box as the parent of its buttons, because radio buttons
        // exclude each other per parent. With one shared parent, choosing High for CD would clear
        // the choice for DSR.
        auto* g = new QGroupBox(lines[i], com);
        auto* gl = new QHBoxLayout(g);
        const char* caps[] = {"High", "Low", "No Check"};
        const char* suffix[] = {"High", "Low", "None"};
        for (int k = 0; k < 3; ++k) {
            auto* rb = new QRadioButton(caps[k], g);
            rb->setObjectName(QString("rb%1%2").arg(names[i], suffix[k]));
            gl->addWidget(rb);
            rbLines[size_t(i)][size_t(k)] = rb;
        }
        cl->addWidget(g, 2 + i / 2, i % 2);
    }
    pcInterface->addTab(com, "COM Port");
    // Interface page.
    auto* itf = new QWidget(pcInterface);
    auto* tl = new QVBoxLayout(itf);
    spnInterfacePort = Spin(itf, "spnInterfacePort", 0, 255);
    tl->addLayout(Row(new QLabel("Port", itf), spnInterfacePort));
    clbInterface = new QListWidget(itf);
    clbInterface->setObjectName("clbInterface");
    for (int i = 0; i < 16; ++i) {
        // Rows 0 to 7 are High and 8 to 15 are Low for signals 1 to 8. Row 2 reads Signal 3 High
        // and its partner, eight rows on, is row 10, Signal 3 Low. The row number is also the
        // index into Signals.
        auto* item = new QListWidgetItem(QString("Signal %1 %2").arg(i % 8 + 1).arg(i < 8 ? "High" : "Low"), clbInterface);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
    }
    tl->addWidget(clbInterface);
    tl->addWidget(new QLabel("This will use the external contact-closure interface in configuration", itf));
    pcInterface->addTab(itf, "Interface");
    Body->addWidget(pcInterface);
    // A signal's High and Low exclude each other.
    connect(clbInterface, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // Only checking needs work. Clearing the partner below raises itemChanged again, and this
        // return ends that second call.
        if (item->checkState() != Qt::Checked)
            return;
        int i = clbInterface->row(item);
        QListWidgetItem* other = clbInterface->item(i < 8 ? i + 8 : i - 8);
        if (other->checkState() == Qt::Checked)
            other->setCheckState(Qt::Unchecked);
    });
}

// Gathers the controls of the three tabs into a new TContactFields, which Store then packs. It
// reads list rows 0 to 15 by number, so the constructor must have added all 16.
TContactFields TfrmDetailContact::Fields() const
{
    TContactFields f;
    f.Seconds = spnSeconds->ValueInRange();
    f.Function = std::max(grpFunction->ItemIndex(), 0);
    f.Page = pcInterface->currentIndex();
    f.IoPort = std::max(grpPort->ItemIndex(), 0);
    f.Address = S(mskOther->text());
    f.Mask = S(mskMask->text());
    f.Value = S(mskValue->text());
    f.ComPort = S(cbCOMport->currentText().trimmed());
    f.RTS = chkRTS->isChecked();
    f.DTR = chkDTR->isChecked();
    // Button 0 (High) gives code 1 and button 1 (Low) gives 2; No Check, or no button chosen,
    // gives 0. The codes are not the button positions, so Load has to map them back.
    for (int i = 0; i < 4; ++i)
        f.Lines[size_t(i)] = rbLines[size_t(i)][0]->isChecked() ? 1 : rbLines[size_t(i)][1]->isChecked() ? 2 : 0;
    f.InterfacePort = spnInterfacePort->value();
    for (int i = 0; i < 16; ++i)
        f.Signals[size_t(i)] = clbInterface->item(i)->checkState() == Qt::Checked;
    return f;
}

void TfrmDetailContact::Load(const TSched& e)
{
    TContactFields f = UnpackContact(e);
    spnSeconds->SetValue(f.Seconds);
    grpFunction->SetItemIndex(std::min(f.Function, 1));
    pcInterface->setCurrentIndex(f.Page);
    grpPort->SetItemIndex(std::min(f.IoPort, 3));
    mskOther->setText(Q(f.Address));
    mskMask->setText(Q(f.Mask));
    mskValue->setText(Q(f.Value));
    // MatchFixedString ignores case, so com2 selects COM2. A name not in the list gives -1 and
    // goes into the editable part as text, which keeps it for the next Store.
    int index = cbCOMport->findText(Q(f.ComPort), Qt::MatchFixedString);
    if (index >= 0)
        cbCOMport->setCurrentIndex(index);
    else
        cbCOMport->setEditText(Q(f.ComPort));
    chkRTS->setChecked(f.RTS);
    chkDTR->setChecked(f.DTR);
    for (int i = 0; i < 4; ++i) {
        // Codes 1 and 2 pick buttons 0 and 1; any other code picks button 2, No Check. A stored 3
        // would therefore be written back as 0.
        int code = f.Lines[size_t(i)];
        rbLines[size_t(i)][size_t(code == 1 ? 0 : code == 2 ? 1 : 2)]->setChecked(true);
    }
    spnInterfacePort->setValue(f.InterfacePort);
    // Holds back itemChanged so that the signals are shown exactly as stored. Otherwise the
    // High/Low handler would run during the loop, and checking row 10 would clear row 2 set just
    // before.
    QSignalBlocker block(clbInterface);
    for (int i = 0; i < 16; ++i)
        clbInterface->item(i)->setCheckState(f.Signals[size_t(i)] ? Qt::Checked : Qt::Unchecked);
}

bool TfrmDetailContact::Store(TSched& e)
{
    PackContact(Fields(), e);
    return true;
}

// --- VCR ------------------------------------------------------------------------------------------------------

TfrmDetailVCR::TfrmDetailVCR(QWidget* owner) : TDetailDialog(owner, "VCR/Switcher Details", true)
{
    setObjectName("frmDetailVCR");
    spnUnit = Spin(this, "spnUnit", 0, 255);
    // Starts at 1, unlike the unit number, so the spin box raises a stored controller of 0 to 1
    // and Store writes it that way.
    spnController = Spin(this, "spnController", 1, 255);
    Body->addLayout(Row(new QLabel("VCR Controller #", this), spnController));
    Body->addLayout(Row(new QLabel("VCR Unit #", this), spnUnit));
    // Eleven captions, so the valid index runs from 0, Play, to 10, Timed-Play; the limit of 10 in
    // Load belongs to this list.
    grpCommand = new TRadioGroup("Command", {"Play", "Pause", "Rewind", "Fast-Forward", "Stop", "Off", "Eject", "Record",
                                             "Prev-Track", "Next-Track", "Timed-Play"}, 3, this);
    grpCommand->setObjectName("grpCommand");
    Body->addWidget(grpCommand);
    spnHours = Spin(this, "spnHours", 0, 24);
    spnMinutes = Spin(this, "spnMinutes", 0, 59);
    spnSeconds = Spin(this, "spnSeconds", 0, 59);
    auto* t = new QHBoxLayout();
    t->addWidget(new QLabel("Pause/Play Time", this));
    t->addWidget(spnHours);
    t->addWidget(new QLabel(":", this));
    t->addWidget(spnMinutes);
    t->addWidget(new QLabel(":", this));
    t->addWidget(spnSeconds);
    t->addStretch(1);
    Body->addLayout(t);
    grpPause = new TRadioGroup("", {"Continue schedule while VCR operates", "Pause schedule during VCR operation"}, 1, this);
    grpPause->setObjectName("grpPause");
    grpSwitcher = new TRadioGroup("", {"Do not use optional A/V switcher", "Use optional A/V switcher"}, 1, this);
    grpSwitcher->setObjectName("grpSwitcher");
    Body->addWidget(grpPause);
    Body->addWidget(grpSwitcher);
    spnPreRoll = Spin(this, "spnPreRoll", 0, 255);
    spnOutput = Spin(this, "spnOutput", 1, 16);
    spnVideo = Spin(this, "spnVideo", 0, 16);
    spnAudio = Spin(this, "spnAudio", 0, 16);
    auto* g = new QGridLayout();
    g->addWidget(new QLabel("Pre-Roll Delay (0=immediate)", this), 0, 0);
    g->addWidget(spnPreRoll, 0, 1);
    g->addWidget(new QLabel("Assign to which output?", this), 1, 0);
    g->addWidget(spnOutput, 1, 1);
    g->addWidget(new QLabel("Take which video input (0=none)", this), 2, 0);
    g->addWidget(spnVideo, 2, 1);
    g->addWidget(new QLabel("Take which audio input (0=none)", this), 3, 0);
    g->addWidget(spnAudio, 3, 1);
    Body->addLayout(g);
    edtFilename = FileRow("Filename for play/timed-play", "edtFilename", &btnBrowse);
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        // The path is used as it stands, with no ExpandDataPath or CompactDataPath, and Load and
        // Store treat it the same way.
        AnsiString f = ChooseOpenFile(this, "Open", "All Files|*.*", S(edtFilename->text()));
        if (!f.empty())
            edtFilename->setText(Q(f));
    });
}

// Shows the unpacked settings. Radio indexes are capped at the last caption, so a stored command
// of 12 appears as Timed-Play; the numbers are kept in range by the spin boxes' own limits.
void TfrmDetailVCR::Load(const TSched& e)
{
    TVCRFields f = UnpackVCR(e);
    spnUnit->setValue(f.Unit);
    grpCommand->SetItemIndex(std::min(f.Command, 10));
    grpPause->SetItemIndex(std::min(f.Pause, 1));
    grpSwitcher->SetItemIndex(std::min(f.Switcher, 1));
    spnController->setValue(f.Controller);
    spnHours->setValue(f.Hours);
    spnMinutes->setValue(f.Minutes);
    spnSeconds->setValue(f.Seconds);
    spnPreRoll->setValue(f.PreRoll);
    spnOutput->setValue(f.Output);
    spnVideo->setValue(f.Video);
    spnAudio->setValue(f.Audio);
    edtFilename->setText(Q(f.FileName));
}

// Builds the fields from the controls alone, not from the entry's earlier values, so a setting
// added to TVCRFields must be read here as well as shown in Load.
bool TfrmDetailVCR::Store(TSched& e)
{
    TVCRFields f;
    f.Unit = spnUnit->value();
    f.Command = std::max(grpCommand->ItemIndex(), 0);
    f.Pause = std::max(grpPause->ItemIndex(), 0);
    f.Switcher = std::max(grpSwitcher->ItemIndex(), 0);
    f.Controller = spnController->value();
    f.Hours = spnHours->value();
    f.Minutes = spnMinutes->value();
    f.Seconds = spnSeconds->value();
    f.PreRoll = spnPreRoll->value();
    f.Output = spnOutput->value();
    f.Video = spnVideo->value();
    f.Audio = spnAudio->value();
    f.FileName = S(edtFilename->text());
    PackVCR(f, e);
    return true;
}

} // namespace kym
