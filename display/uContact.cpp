/*
 * Tests and sets contact closures that are packed into a flags word, a test word and a text.
 * ContactTestSet picks the channel from bits 16 to 23 of the test word: a hardware I/O port, the
 * control lines of a serial port, or a plug-in library. The open port and the library stay in one
 * shared host between calls, are opened on demand and are released by CloseContact. The second
 * half turns the same words into a TContactSelection and back, and SelectContact runs the dialog
 * between these two conversions.
 */
#include "display/uContact.h"

#include <cctype>
#include <cstring>
#include <set>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "display/uDevicePlugins.h"
#include "display/uMain.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_routines.h"
#include "foundation/dutils_serial.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "platform/plugins/contact_plugin.h"
#include "platform/rtl/strings.h"
#include "platform/sys/serial.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// Indexed by the selector in the flags word, so the order must match the first three radio buttons
// of the dialog.
constexpr uint16_t kLptBases[3] = {0x378, 0x278, 0x3BC};
// Selectors 0 to 7 stand for COM1 to COM8 in the dialog's list; its other ports are stored by name
// under PORT in the text.
constexpr int kListedComPorts = 8;

struct TContactHost {
    bool Enabled = true;
    int Port = kInvalidSerialHandle;
    bool PortOpen = false;
    AnsiString PortName;
    // The RTS and DTR bits last asked for, which lets repeated tests leave the lines alone.
    uint32_t LastLines = 0;
    HMODULE Library = nullptr;
    // Set after ContactInit has succeeded. The four function pointers may be called only while
    // this is true, since they are not cleared when the library is freed.
    bool Loaded = false;
    bool Reported = false;
    ContactInitProc Init = nullptr;
    ContactDoneProc Done = nullptr;
    ContactSetProc Set = nullptr;
    ContactTestProc Test = nullptr;
    // Messages already written; CloseContact empties the set, so a lasting problem is logged again
    // after a close.
    std::set<AnsiString> Logged;
};

TContactHost& Host()
{
    static TContactHost host;
    return host;
}

void LogOnce(const AnsiString& text)
{
    if (Host().Logged.insert(text).second)
        LogStatus(text);
}

// "COMn" or "COMn:" with n from 1 to 255; nothing else names a contact's port.
bool IsComPortName(const AnsiString& name)
{
    AnsiString n = name;
    if (!n.empty() && n.back() == ':')
        n.pop_back();
    // One to three digits remain after "COM", so the value stays at or below 999 and cannot
    // overflow. "COM12:" passes, "COM0" and "COM256" fail the range check at the end.
    if (n.size() < 4 || n.size() > 6 || !SameText(n.substr(0, 3), "COM"))
        return false;
    int value = 0;
    for (size_t i = 3; i < n.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(n[i])))
            return false;
        value = value * 10 + (n[i] - '0');
    }
    return value >= 1 && value <= 255;
}

// True when a set is done or a test matches. Bits 4 to 7 of the flags choose the port, and the low
// two bytes of the test word hold the mask and the value.
bool IOPortContact(uint32_t flags, uint32_t test)
{
    const uint32_t op = flags & kContactOpMask;
    const uint32_t selector = (flags >> 4) & 0x0F;
    uint16_t address = 0;
    // Selector 3 takes the full address from bits 8 to 23. The printer ports are written at their
    // base but tested one above it, at the status register: LPT1 is set at 0x378 and tested at
    // 0x379.
    if (selector == 3)
        address = uint16_t((flags >> 8) & 0xFFFF);
    else
        address = uint16_t(kLptBases[selector < 3 ? selector : 0] + (op == kContactOpTest ? 1 : 0));
    const uint8_t mask = uint8_t(test & 0xFF);
    const uint8_t value = uint8_t((test >> 8) & 0xFF);
    if (op == kContactOpTest) {
        // Only masked bits are compared. With mask 0x20 and value 0x20, a reading of 0xA7 gives
        // 0x20 and matches.
        const uint8_t masked = ReadPortByte(address) & mask;
        if (masked != value)
            return false;
        LogSystemLine("Waited and got I/O Port " + WordToHex(address) + " as " + ByteToHex(masked));
        return true;
    }
    // Bits outside the mask keep their present state: reading 0xF0 with mask 0x0F and value 0x05
    // writes 0xF5.
    const uint8_t next = uint8_t((ReadPortByte(address) & ~mask) | value);
    LogSystemLine("Setting I/O Port " + WordToHex(address) + " to " + ByteToHex(next));
    WritePortByte(address, next);
    return true;
}

// Also forgets the last lines, so that a port opened afterwards gets its RTS and DTR raised again.
void ClosePort(TContactHost& h)
{
    if (h.PortOpen && ContactLines().Close)
        ContactLines().Close(h.Port);
    h.Port = kInvalidSerialHandle;
    h.PortOpen = false;
    h.PortName.clear();
    h.LastLines = 0;
}

// False means that a checked input line has the wrong level. A port that is unnamed, badly named,
// cannot be opened or cannot be read counts as met, so it does not hold up whoever waits for the
// contact.
bool ComPortContact(uint32_t flags, uint32_t test, const AnsiString& text)
{
    TContactHost& h = Host();
    const TContactLines& lines = ContactLines();
    const uint32_t op = flags & kContactOpMask;
    // Selector 2 gives "COM3"; the by-text selector takes the name from the PORT key instead.
    const uint32_t selector = (flags >> 4) & 0x0F;
    const AnsiString name = selector == kContactComByText ? Trim(GetKeyValue(text, "PORT"))
                                                           : "COM" + std::to_string(selector + 1);
    if (name.empty())
        return true;
    if (!IsComPortName(name)) {
        LogOnce("Contact closure port is not a COM port: " + name);
        return true;
    }
    // The port stays open from call to call and is exchanged only when another name is asked for.
    // A failed open leaves PortOpen false, so the next call tries again, while LogOnce keeps the
    // log to one line.
    if (!h.PortOpen || !SameText(h.PortName, name)) {
        ClosePort(h);
        const int handle = lines.Open ? lines.Open(name) : kInvalidSerialHandle;
        if (handle == kInvalidSerialHandle) {
            LogOnce("Contact closure port could not be opened: " + name);
        } else {
            h.Port = handle;
            h.PortOpen = true;
            h.PortName = name;
        }
    }
    if (!h.PortOpen)
        return true;
    const uint32_t wanted = flags & (kContactRTS | kContactDTR);
    // A set drives both lines, up or down. A test only raises the lines it asks for, and only when
    // the request differs from the last one, so polling does not repeat the calls.
    if (wanted != h.LastLines || op == kContactOpSet) {
        h.LastLines = wanted;
        if (lines.Escape) {
            if (wanted & kContactRTS)
                lines.Escape(h.Port, SETRTS);
            else if (op == kContactOpSet)
                lines.Escape(h.Port, CLRRTS);
            if (wanted & kContactDTR)
                lines.Escape(h.Port, SETDTR);
            else if (op == kContactOpSet)
                lines.Escape(h.Port, CLRDTR);
        }
    }
    if (op != kContactOpTest)
        return true;
    uint32_t status = 0;
    if (!lines.ModemStatus || !lines.ModemStatus(h.Port, status)) {
        LogOnce("Contact closure port status could not be read: " + name);
        return true;
    }
    // CD, DSR, CTS, RI in the order of the test word's 2-bit fields.
    static constexpr uint32_t kLineBits[4] = {MS_RLSD_ON, MS_DSR_ON, MS_CTS_ON, MS_RING_ON};
    // In each field 1 wants the line high, 2 wants it low, and 0 or 3 skips it. A test word ending
    // in 0x09 therefore needs CD high and DSR low and ignores CTS and RI.
    for (int i = 0; i < 4; ++i) {
        const uint32_t condition = (test >> (2 * i)) & 3;
        const bool high = (status & kLineBits[i]) != 0;
        if ((condition == 1 && !high) || (condition == 2 && high))
            return false;
    }
    return true;
}

// Loads the library on first use. Without a library, or without its ContactTest export, a test
// counts as met and a set does nothing.
bool PluginContact(uint32_t flags, uint32_t test)
{
    TContactHost& h = Host();
    if (!h.Loaded && !LoadContactLibrary(GetRegKey()))
        return true;
    const int32_t port = int32_t((flags >> 8) & 0xFF);
    const int32_t signalBits = int32_t(test & 0xFFFF);
    if ((flags & kContactOpMask) == kContactOpTest)
        return h.Test ? h.Test(port, signalBits) : true;
    if (h.Set)
        h.Set(port, signalBits);
    return true;
}

} // namespace

// The port calls go through these replaceable functions. Their users check each for being empty
// before calling it.
TContactLines DefaultContactLines()
{
    TContactLines lines;
    lines.Open = [](const AnsiString& name) { return OpenSerialPort(name); };
    lines.Close = [](int handle) { CloseSerialPort(handle); };
    lines.ModemStatus = [](int handle, uint32_t& status) { return GetCommModemStatus(handle, status); };
    lines.Escape = [](int handle, int function) { return EscapeCommFunction(handle, TCommEscape(function)); };
    return lines;
}

// Returns the live table, so a replacement takes effect at the next call. A port that is already
// open will then be closed through the new Close.
TContactLines& ContactLines()
{
    static TContactLines lines = DefaultContactLines();
    return lines;
}

bool ContactTestSet(uint32_t flags, uint32_t test, const AnsiString& text)
{
    // While suspended a contact is never met, unlike an unknown operation or kind below, which
    // counts as met.
    if (!Host().Enabled)
        return false;
    if ((flags & kContactOpMask) > kContactOpSet)
        return true;
    switch ((test >> 16) & 0xFF) {
    case ckIOPort:
        return IOPortContact(flags, test);
    case ckComPort:
        // An exception on the serial path is treated like an unusable port and ends as met.
        try {
            return ComPortContact(flags, test, text);
        } catch (...) {
            return true;
        }
    case ckPlugin:
        return PluginContact(flags, test);
    default:
        return true;
    }
}

// True when the library is loaded and initialised, also by an earlier call. The key only has to be
// non-empty. A failure is not remembered, so the next plug-in contact tries again.
bool LoadContactLibrary(const AnsiString& key)
{
    TContactHost& h = Host();
    if (!h.Enabled)
        return false;
    if (h.Loaded)
        return true;
    // These may still point into a library freed earlier, so they are cleared before a new
    // attempt.
    h.Init = nullptr;
    h.Done = nullptr;
    h.Set = nullptr;
    h.Test = nullptr;
    if (key.empty() || !Config || Config->ContactInterface.empty())
        return false;
    const AnsiString file = PluginFileOfValue(Config->ContactInterface);
    h.Library = LoadDevicePlugin(PluginFolder, PlainPluginFile(Config->ContactInterface));
    if (!h.Library) {
        LogOnce("Contact closure interface could not be loaded: " + file);
        return false;
    }
    h.Init = BindExport<ContactInitProc>(h.Library, "ContactInit");
    h.Done = BindExport<ContactDoneProc>(h.Library, "ContactDone");
    h.Set = BindExport<ContactSetProc>(h.Library, "ContactSet");
    h.Test = BindExport<ContactTestProc>(h.Library, "ContactTest");
    // ContactInit is required, the other exports are optional. If it is missing or fails, the
    // library is freed at once and ContactDone is not called.
    if (h.Init && h.Init()) {
        h.Loaded = true;
        return true;
    }
    FreeLibrary(h.Library);
    h.Library = nullptr;
    if (!h.Reported) {
        h.Reported = true;
        LogStatus("Error initializing contact closure interface: " + file);
    }
    return false;
}

// ContactDone has to run before the library is freed, because its code lies in that library.
// Enabled is left alone, so the next test may open the port and load the library again.
void CloseContact()
{
    TContactHost& h = Host();
    ClosePort(h);
    if (h.Loaded) {
        if (h.Done)
            h.Done();
        FreeLibrary(h.Library);
        h.Library = nullptr;
    }
    h.Loaded = false;
    h.Reported = false;
    h.Logged.clear();
}

// Releases the port and the library, then blocks ContactTestSet and LoadContactLibrary so that
// neither is taken again before ResumeContact.
void SuspendContact()
{
    CloseContact();
    Host().Enabled = false;
}

// Opens nothing itself; the next contact does that on demand.
void ResumeContact()
{
    Host().Enabled = true;
}

bool ContactSuspended()
{
    return !Host().Enabled;
}

bool ContactTestRecord(const TContactRecord& record)
{
    AnsiString text;
    // The buffer may be full without a terminating zero, so the length is bounded by its size.
    if (record.Text && record.TextSize > 0)
        text.assign(record.Text, strnlen(record.Text, record.TextSize));
    return ContactTestSet(record.Flags, record.Test, text);
}

// --- the selection's words

TContactSelection SelectionFromContact(uint32_t flags, uint32_t test, const AnsiString& text)
{
    // Fields of all three pages are filled whatever the kind. Address and PluginPort both come
    // from bits 8 to 23, and Page tells which of them counts.
    TContactSelection s;
    s.Page = int((test >> 16) & 0xFF);
    const int selector = int((flags >> 4) & 0x0F);
    s.Selector = selector <= 3 ? selector : 0;
    s.Address = (flags >> 8) & 0xFFFF;
    s.Mask = test & 0xFF;
    s.Value = (test >> 8) & 0xFF;
    if (selector < kListedComPorts) {
        s.ComIndex = selector;
    } else {
        s.ComIndex = -1;
        s.ComText = GetKeyValue(text, "PORT");
    }
    s.RTS = (flags & kContactRTS) != 0;
    s.DTR = (flags & kContactDTR) != 0;
    // The remainder turns the unused value 3 into 0, no check.
    for (int i = 0; i < 4; ++i)
        s.Lines[i] = int((test >> (2 * i)) & 3) % 3;
    s.PluginPort = int((flags >> 8) & 0xFFFF);
    // Bit i asks for signal i + 1 high and bit i + 8 for the same signal low. If both are set, as
    // in 0x0101, high wins and only Signals[0] is marked.
    for (int i = 0; i < 8; ++i) {
        if (test & (1u << i))
            s.Signals[i] = true;
        else if (test & (1u << (i + 8)))
            s.Signals[i + 8] = true;
    }
    return s;
}

// Builds both words from zero with the fields of the chosen page only. The text goes in and out:
// its PORT key is replaced for an unlisted serial port, otherwise it stays as it was. LPT1 with
// mask 0x0F and value 0x05 puts 0x050F in the low half of the test word.
void ContactFromSelection(const TContactSelection& s, uint32_t& flags, uint32_t& test, AnsiString& text)
{
    flags = 0;
    test = uint32_t(s.Page & 0xFF) << 16;
    switch (s.Page) {
    case ckIOPort:
        flags |= uint32_t(s.Selector & 0x0F) << 4;
        flags |= (s.Address & 0xFFFF) << 8;
        test |= (s.Mask & 0xFF) | ((s.Value & 0xFF) << 8);
        break;
    case ckComPort:
        // COM3 has index 2 and becomes 0x20 in the flags; an index of -1 goes by name.
        if (s.ComIndex >= 0 && s.ComIndex < kListedComPorts) {
            flags |= uint32_t(s.ComIndex) << 4;
        } else {
            flags |= kContactComByText << 4;
            text = SetKeyValue(text, "PORT", QuoteValue(s.ComText));
        }
        if (s.RTS)
            flags |= kContactRTS;
        if (s.DTR)
            flags |= kContactDTR;
        for (int i = 0; i < 4; ++i)
            if (s.Lines[i] == 1 || s.Lines[i] == 2)
                test |= uint32_t(s.Lines[i]) << (2 * i);
        break;
    case ckPlugin:
        flags |= (uint32_t(s.PluginPort) & 0xFFFF) << 8;
        for (int i = 0; i < 16; ++i)
            if (s.Signals[i])
                test |= 1u << i;
        break;
    default:
        break;
    }
}

// --- the dialog

TfrmContactSelect::TfrmContactSelect(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmContactSelect");
    setWindowTitle("Contact Closure Selection");
    auto* layout = new QVBoxLayout(this);
    // The tab index is used directly as the contact kind by Load and Selection, so the tabs must
    // be added in the order of the ck values.
    pcInterface = new QTabWidget(this);
    pcInterface->setObjectName("pcInterface");
    layout->addWidget(pcInterface);

    // I/O Port
    auto* io = new QWidget;
    auto* ioLayout = new QGridLayout(io);
    auto* note = new QLabel("(NOTE: I/O Port contact closures will not work under Windows NT/2000/XP)");
    note->setWordWrap(true);
    ioLayout->addWidget(note, 0, 0, 1, 2);
    auto* portGroup = new QGroupBox("&Port");
    auto* portLayout = new QVBoxLayout(portGroup);
    const char* const portNames[4] = {"LPT1: (0378h)", "LPT2: (0278h)", "LPT3: (03BCh)", "Other"};
    for (int i = 0; i < 4; ++i) {
        rbPort[i] = new QRadioButton(portNames[i]);
        portLayout->addWidget(rbPort[i]);
    }
    ioLayout->addWidget(portGroup, 1, 0, 3, 1);
    const auto hexEdit = [](const char* name, int digits) {
        auto* e = new QLineEdit;
        e->setObjectName(name);
        // The mask admits hexadecimal digits only and fixes the number of places.
        e->setInputMask(QString(digits, 'H'));
        e->setMaximumWidth(80);
        return e;
    };
    edAddress = hexEdit("edAddress", 4);
    edMask = hexEdit("edMask", 2);
    edValue = hexEdit("edValue", 2);
    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel("Other Address"), 0, 0);
    fields->addWidget(edAddress, 0, 1);
    fields->addWidget(new QLabel("I/O Mask"), 1, 0);
    fields->addWidget(edMask, 1, 1);
    fields->addWidget(new QLabel("Value Required"), 2, 0);
    fields->addWidget(edValue, 2, 1);
    ioLayout->addLayout(fields, 1, 1);
    pcInterface->addTab(io, "I/O Port");

    // COM Port
    auto* com = new QWidget;
    auto* comLayout = new QGridLayout(com);
    comLayout->addWidget(new QLabel("Port"), 0, 0);
    cbComPort = new QComboBox;
    cbComPort->setObjectName("cbComPort");
    // Editable, so that a port beyond the listed eight can be typed in.
    cbComPort->setEditable(true);
    for (int i = 1; i <= kListedComPorts; ++i)
        cbComPort->addItem(QString("COM%1").arg(i));
    comLayout->addWidget(cbComPort, 0, 1);
    auto* outGroup = new QGroupBox("Output Value(s)");
    auto* outLayout = new QVBoxLayout(outGroup);
    cbRTS = new QCheckBox("RTS (Pin 7)");
    cbDTR = new QCheckBox("DTR (Pin 4)");
    outLayout->addWidget(cbRTS);
    outLayout->addWidget(cbDTR);
    outLayout->addWidget(new QLabel("(May be set to provide voltage for input values)"));
    comLayout->addWidget(outGroup, 1, 0, 1, 2);
    auto* inGroup = new QGroupBox("Input Value(s) to Check");
    auto* inLayout = new QGridLayout(inGroup);
    const char* const lineNames[4] = {"CD (Pin 1)", "DSR (Pin 6)", "CTS (Pin 8)", "RI (Pin 9)"};
    for (int i = 0; i < 4; ++i) {
        auto* box = new QGroupBox(lineNames[i]);
        auto* boxLayout = new QHBoxLayout(box);
        const char* const choices[3] = {"High", "Low", "No Check"};
        // Each line has a group box of its own, which keeps its three buttons exclusive among
        // themselves. The columns are high, low and no check, an order that Load and Selection
        // rely on.
        for (int c = 0; c < 3; ++c) {
            rbLine[i][c] = new QRadioButton(choices[c]);
            boxLayout->addWidget(rbLine[i][c]);
        }
        inLayout->addWidget(box, i, 0);
    }
    comLayout->addWidget(inGroup, 2, 0, 1, 2);
    pcInterface->addTab(com, "COM Port");

    // Interface
    auto* plug = new QWidget;
    auto* plugLayout = new QGridLayout(plug);
    plugLayout->addWidget(new QLabel("This will use the external contact-closure interface in configuration"), 0, 0, 1, 2);
    plugLayout->addWidget(new QLabel("Port"), 1, 0);
    sePort = new QSpinBox;
    sePort->setObjectName("sePort");
    sePort->setRange(0, 0xFFFF);
    plugLayout->addWidget(sePort, 1, 1);
    clSignals = new QListWidget;
    clSignals->setObjectName("clSignals");
    for (int i = 0; i < 16; ++i) {
        // Rows 0 to 7 are the high states and 8 to 15 the low ones: row 2 reads "Signal 3 High"
        // and row 10 "Signal 3 Low".
        auto* item = new QListWidgetItem(QString("Signal %1 %2").arg(i % 8 + 1).arg(i < 8 ? "High" : "Low"));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        clSignals->addItem(item);
    }
    connect(clSignals, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { SignalChanged(clSignals->row(item)); });
    plugLayout->addWidget(clSignals, 2, 0, 1, 2);
    pcInterface->addTab(plug, "Interface");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    SetButtonModalResult(buttons->button(QDialogButtonBox::Ok), mrOk);
    SetButtonModalResult(buttons->button(QDialogButtonBox::Cancel), mrCancel);
    layout->addWidget(buttons);
}

// Keeps a signal from being wanted high and low at once: checking row 3 clears row 11 and the
// other way round. Clearing the opposite raises itemChanged again, but that call returns early
// because the row is unchecked, so there is no endless exchange.
void TfrmContactSelect::SignalChanged(int row)
{
    QListWidgetItem* item = clSignals->item(row);
    if (!item || item->checkState() != Qt::Checked)
        return;
    QListWidgetItem* opposite = clSignals->item(row < 8 ? row + 8 : row - 8);
    if (opposite)
        opposite->setCheckState(Qt::Unchecked);
}

void TfrmContactSelect::Load(const TContactSelection& s)
{
    // A kind without a tab shows the first page, and a selector out of range picks the first port.
    pcInterface->setCurrentIndex(s.Page >= 0 && s.Page < pcInterface->count() ? s.Page : 0);
    rbPort[s.Selector >= 0 && s.Selector < 4 ? s.Selector : 0]->setChecked(true);
    edAddress->setText(AnsiToQString(IntToHex(s.Address & 0xFFFF, 4)));
    edMask->setText(AnsiToQString(IntToHex(s.Mask & 0xFF, 2)));
    edValue->setText(AnsiToQString(IntToHex(s.Value & 0xFF, 2)));
    if (s.ComIndex >= 0 && s.ComIndex < cbComPort->count())
        cbComPort->setCurrentIndex(s.ComIndex);
    else
        cbComPort->setEditText(AnsiToQString(s.ComText));
    cbRTS->setChecked(s.RTS);
    cbDTR->setChecked(s.DTR);
    // Maps the stored 1, 2 and 0 to the columns high, low and no check; Selection does the
    // reverse.
    for (int i = 0; i < 4; ++i)
        rbLine[i][s.Lines[i] == 1 ? 0 : s.Lines[i] == 2 ? 1 : 2]->setChecked(true);
    sePort->setValue(s.PluginPort);
    for (int i = 0; i < 16; ++i)
        clSignals->item(i)->setCheckState(s.Signals[i] ? Qt::Checked : Qt::Unchecked);
}

TContactSelection TfrmContactSelect::Selection() const
{
    TContactSelection s;
    s.Page = pcInterface->currentIndex();
    for (int i = 0; i < 4; ++i)
        if (rbPort[i]->isChecked())
            s.Selector = i;
    bool ok = false;
    // Empty or unreadable hexadecimal text becomes 0.
    s.Address = edAddress->text().trimmed().toUInt(&ok, 16);
    if (!ok)
        s.Address = 0;
    s.Mask = edMask->text().trimmed().toUInt(&ok, 16) & 0xFF;
    s.Value = edValue->text().trimmed().toUInt(&ok, 16) & 0xFF;
    const QString port = cbComPort->currentText().trimmed();
    // The match ignores case, so a typed "com3" is found as index 2. A name that is not listed
    // gives -1 and is kept as text.
    s.ComIndex = cbComPort->findText(port, Qt::MatchFixedString);
    if (s.ComIndex < 0)
        s.ComText = QStringToAnsi(port);
    s.RTS = cbRTS->isChecked();
    s.DTR = cbDTR->isChecked();
    for (int i = 0; i < 4; ++i)
        s.Lines[i] = rbLine[i][0]->isChecked() ? 1 : rbLine[i][1]->isChecked() ? 2 : 0;
    s.PluginPort = sePort->value();
    for (int i = 0; i < 16; ++i)
        s.Signals[i] = clSignals->item(i)->checkState() == Qt::Checked;
    return s;
}

// Cancel returns false and leaves the record untouched. OK overwrites both words, and the text as
// well if the record has a buffer.
bool SelectContact(QWidget* owner, TContactRecord& record)
{
    AnsiString text;
    if (record.Text && record.TextSize > 0)
        text.assign(record.Text, strnlen(record.Text, record.TextSize));
    TfrmContactSelect form(owner);
    form.Load(SelectionFromContact(record.Flags, record.Test, text));
    if (form.ShowModal() != mrOk)
        return false;
    ContactFromSelection(form.Selection(), record.Flags, record.Test, text);
    if (record.Text && record.TextSize > 0) {
        // Text that is too long is cut to leave room for the terminating zero: a buffer of 16
        // takes at most 15 characters.
        const size_t n = std::min(text.size(), record.TextSize - 1);
        std::memcpy(record.Text, text.data(), n);
        record.Text[n] = '\0';
    }
    return true;
}

} // namespace kym
