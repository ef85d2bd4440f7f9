// The contact-closure host: waits for or sets an outside contact through an I/O port, the
// modem-control lines of a COM port or a contact-closure plug-in ("CTC_*.so"), and the
// "Contact Closure Selection" dialog that edits a contact's description. GUI thread only.
//
// A contact is two words and a text. Flags: bits 0-3 the operation (0 test, 1 set), bits 4-7
// the port selector, bits 8-9 raise RTS / DTR (COM), bits 8-23 the address (I/O, selector 3),
// bits 8-15 the plug-in's port. Test: bits 0-7 mask, 8-15 value (I/O); bits 0-7 four 2-bit
// line conditions CD, DSR, CTS, RI (COM: 1 high, 2 low); bits 0-15 signals (plug-in); bits
// 16-23 the interface kind (0 I/O, 1 COM, 2 plug-in). The text may hold PORT=COMn.
#pragma once

#include <cstdint>
#include <functional>

#include <QDialog>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace kym {

enum : uint32_t {
    kContactOpMask = 0x0F,
    kContactOpTest = 0,
    kContactOpSet = 1,
    kContactRTS = 0x100,
    kContactDTR = 0x200,
    kContactComByText = 15, // selector: the port named by the text's PORT item
};
enum TContactKind : uint32_t { ckIOPort = 0, ckComPort = 1, ckPlugin = 2 };

// Carries out the operation; true when the tested condition holds or the action was done.
// False while the host is suspended. COM and plug-in failures give true (a test then does
// not hold a schedule forever) and are logged once until CloseContact.
bool ContactTestSet(uint32_t flags, uint32_t test, const AnsiString& text);
// Loads the configured plug-in ("Contact Interface"); the key only has to be non-empty.
bool LoadContactLibrary(const AnsiString& key);
// Closes the COM port and unloads the plug-in.
void CloseContact();
// The configuration dialog holds the host closed and suspended while it is open.
void SuspendContact();
void ResumeContact();
bool ContactSuspended();

// A contact as the command channel's messages 106 and 107 carry it. Text points at the
// sender's buffer of TextSize bytes (zero-terminated).
struct TContactRecord {
    uintptr_t Owner = 0;
    uint32_t Flags = 0;
    uint32_t Test = 0;
    char* Text = nullptr;
    size_t TextSize = 0;
};
bool ContactTestRecord(const TContactRecord& record);
// The selection dialog on the record, parented to owner; the record is rewritten on OK (the
// text cut to fit its buffer).
bool SelectContact(QWidget* owner, TContactRecord& record);

// The COM path's access to a port and its modem lines; tests replace the line parts.
struct TContactLines {
    std::function<int(const AnsiString& name)> Open;          // handle or -1
    std::function<void(int handle)> Close;
    std::function<bool(int handle, uint32_t& status)> ModemStatus; // MS_ bits
    std::function<bool(int handle, int function)> Escape;     // SETRTS ... CLRDTR
};
TContactLines& ContactLines();
// The platform's own (termios).
TContactLines DefaultContactLines();

// What the dialog edits, apart from its widgets.
struct TContactSelection {
    int Page = 0;                 // interface kind
    int Selector = 0;             // I/O: 0-3
    uint32_t Address = 0;
    uint32_t Mask = 0;
    uint32_t Value = 0;
    int ComIndex = 0;             // 0-7 for COM1-COM8, -1 for a typed name
    AnsiString ComText;           // the typed name
    bool RTS = false;
    bool DTR = false;
    int Lines[4] = {0, 0, 0, 0};  // CD, DSR, CTS, RI: 0 no check, 1 high, 2 low
    int PluginPort = 0;
    bool Signals[16] = {};        // "Signal 1 High" .. "Signal 8 High", "Signal 1 Low" ..
};
TContactSelection SelectionFromContact(uint32_t flags, uint32_t test, const AnsiString& text);
// Flags (operation bits 0), Test and the text (PORT set for a typed COM name).
void ContactFromSelection(const TContactSelection& s, uint32_t& flags, uint32_t& test, AnsiString& text);

class TfrmContactSelect : public TModalForm {
public:
    explicit TfrmContactSelect(QWidget* parent = nullptr);

    void Load(const TContactSelection& s);
    TContactSelection Selection() const;

    QTabWidget* pcInterface;
    QRadioButton* rbPort[4];
    QLineEdit* edAddress;
    QLineEdit* edMask;
    QLineEdit* edValue;
    QComboBox* cbComPort;
    QCheckBox* cbRTS;
    QCheckBox* cbDTR;
    QRadioButton* rbLine[4][3]; // High, Low, No Check
    QSpinBox* sePort;
    QListWidget* clSignals;

private:
    void SignalChanged(int row);
};

} // namespace kym
