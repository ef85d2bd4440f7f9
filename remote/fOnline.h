// The "Online Communications" window: the operator's live session with a unit. Its buttons
// send requests through the session's engine and its log pane collects the session's
// messages. It closes only through "Disconnect", "Reboot Remote" or a dropped link, once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "foundation/ui/uDisplayAreaDialogs.h"
#include "platform/rtl/types.h"
#include "platform/ui/forms.h"
#include "remote/uRemoteRecords.h"

class QPlainTextEdit;
class QPushButton;

namespace kym {

class TPacketEngine;

// The log lines of the hello records' times and versions (local offset applied).
std::vector<AnsiString> SessionTimeLines(const THelloRecord& remote, const std::array<uint16_t, 4>& localVersion,
                                         time_t now);
// The screen warning, or empty when the remote's screen is unknown (width 0) or the same.
AnsiString ScreenWarning(const THelloRecord& remote, uint32_t width, uint32_t height, uint32_t depth);

class TfrmOnline : public TModalForm {
public:
    explicit TfrmOnline(QWidget* parent = nullptr);
    ~TfrmOnline() override;

    // Keeps the engine and its hello records; Execute shows the window modally.
    void Attach(TPacketEngine* engine);
    void Execute(TPacketEngine* engine);

    void AddMessage(const AnsiString& text);
    void ShowTimes();
    // The link dropped: closes the window once.
    void DidDisconnect();

    void btnProfileClick();
    void btnStatusClick();
    void btnClearStatusClick();
    // "Display Local Directory": chosen local files sent to the same paths on the unit.
    void btnSendFilesClick();
    void btnRetrieveClick();
    void btnDeleteClick();
    void btnRemoteDirClick();
    void btnClockClick();
    void btnUpdateSoftwareClick();
    void btnRemoteConfigClick();
    void btnFontsClick();
    void btnScheduleClick();
    void btnRebootClick();
    void btnDisconnectClick();

    bool Closed() const { return FClosed; }
    // A button's request is under way (it reads the link itself).
    bool Busy() const { return FBusy > 0; }
    int CloseCount() const { return FCloseCount; }

    // Seams, the real boxes by default: input boxes, questions (0 Yes, 1 No, 2 Cancel), the
    // failure reports (the picture message box), the schedule and the local files to send.
    std::function<bool(const AnsiString& caption, const AnsiString& prompt, AnsiString& value)> Input;
    std::function<int(const AnsiString& question, bool withCancel)> Ask;
    std::function<void(const AnsiString& message)> Tell;
    std::function<AnsiString()> ChooseSchedule;
    std::function<std::vector<AnsiString>()> ChooseFiles;

    QPlainTextEdit* Log;
    QPushButton* btnDisconnect;
    QPushButton* btnReboot;

private:
    void Finish(const char* start, const char* finish, const std::function<void()>& act);
    bool Ask3(const AnsiString& question, int& answer);
    void Say(const AnsiString& message);
    void ShowReport(const AnsiString& path, bool monospaced);
    std::vector<AnsiString> ChooseLocalFiles();
    std::vector<AnsiString> ChooseLocalFilesDialog();

    TPacketEngine* FEngine = nullptr;
    THelloRecord FRemote;
    bool FClosing = false;
    bool FClosed = false;
    int FCloseCount = 0;
    int FBusy = 0;
};

// A failure of the live session reported in the program's picture message box.
void ReportSessionFailure(const AnsiString& message, TMsgDlgType kind);

// The window open now (the engines' session messages go to it), or none.
TfrmOnline* SessionWindow();
// Until a window attaches the engine, its session messages are logged and kept for the window
// (what the connect said: "Connecting...", why it failed).
void HoldSessionMessages(TPacketEngine& engine);

class TRemoteConfig;
// A calling PC's live session with the unit at the address over the TCP profile: connects
// (with the "Please Wait" prompt), shows the session window modally and ends the link. False
// when no connection was made (no window then).
bool RunOnlineSession(QWidget* owner, const TRemoteConfig& profile, const AnsiString& address, uint32_t flags);

} // namespace kym
