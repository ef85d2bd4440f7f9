// The "Remote Directory" window (a folder of the connected unit: walk, get, delete, run a
// schedule) and the "Modify Remote Configuration" window (the unit's tracking settings and
// the stored configurations sent to it). Both work through the session's engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QButtonGroup;
class QListWidget;
class QPushButton;
class QWidget;

namespace kym {

class TPacketEngine;
struct TDirectoryEntry;

// The mask after a double click on a folder line's name: "<folder>\<name>\<pattern>", or for
// ".." the parent (".\" becomes "\", "\" and a drive root stay). False for a name that is not
// plain (a separator, a drive, "." or ".." as a part of it): nothing is requested then.
bool WalkMask(const AnsiString& mask, const AnsiString& name, AnsiString& newMask);
// A listed name that may be asked for, deleted or run: no separators, no drive, not "." or "..".
bool PlainListingName(const AnsiString& name);

// Yes / No / Cancel of the questions the windows ask.
enum class TAnswer { Yes, No, Cancel };

class TfrmRemoteDir : public TModalForm {
public:
    explicit TfrmRemoteDir(QWidget* parent = nullptr);

    // Keeps the mask and the engine and shows the window modally (the list fills once shown).
    void Execute(const AnsiString& mask, TPacketEngine* engine);
    // The same without showing (the window driven directly).
    void Attach(const AnsiString& mask, TPacketEngine* engine);

    void Refresh();
    void lbDblClick(int row);
    void btnGetClick();
    void btnDeleteClick();
    void btnExecuteClick();

    const AnsiString& Mask() const { return FMask; }
    // The folder part of the mask, with its trailing backslash.
    AnsiString Folder() const;

    // Seams, the real boxes by default: questions and failure messages.
    std::function<TAnswer(const AnsiString& question, bool withCancel)> Ask;
    std::function<void(const AnsiString& message)> Tell;

    QListWidget* lb;
    QWidget* pnlBottom;
    QPushButton* btnRefresh;
    QPushButton* btnGet;
    QPushButton* btnDelete;
    QPushButton* btnExecute;
    QPushButton* btnClose;

private:
    std::vector<AnsiString> SelectedNames();
    TAnswer Question(const AnsiString& question, bool withCancel);
    static TAnswer AskBox(const AnsiString& question, bool withCancel);
    void Say(const AnsiString& message);

    AnsiString FMask;
    TPacketEngine* FEngine = nullptr;
};

// One stored configuration.
struct TRCHold {
    uint32_t RootKey = 0x80000002;
    AnsiString Name;
    AnsiString RegKey;
    AnsiString ChangeKey;
    AnsiString File;
};
// The stored configurations under HKEY_LOCAL_MACHINE "\Software\Halvane\Vorta\Remote
// Configurations", in key order.
std::vector<TRCHold> ReadStoredConfigurations();

class TfrmRemoteConfig : public TModalForm {
public:
    explicit TfrmRemoteConfig(QWidget* parent = nullptr);

    // Modal; true when closed with OK.
    bool Execute(TPacketEngine* engine);
    void Attach(TPacketEngine* engine) { FEngine = engine; }

    // The OK steps (sends the tracking record, says how it went); true when acknowledged.
    bool btnOKClick();
    void btnTransmitClick();

    // Seam, the real box by default: how the transmission went.
    std::function<void(const AnsiString& message)> Tell;

    // Method: No Change, Off, Every Display, Total Counts; the others: No Change, Off, On.
    QButtonGroup* grpTrackMethod;
    QButtonGroup* grpTrackPrinter;
    QButtonGroup* grpTrackDisk;
    QButtonGroup* grpTrackOnline;
    QListWidget* lbOther;
    QPushButton* btnTransmit;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    std::vector<TRCHold> Stored;

private:
    void Say(const AnsiString& message);
    TPacketEngine* FEngine = nullptr;
};

} // namespace kym
