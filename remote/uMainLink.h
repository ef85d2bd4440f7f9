// The main window's remote link: an answering unit keeps its link open (the main-thread
// engine on a COM port or a modem line, or the threaded engine listening on its TCP port); a
// controlling PC connects on demand ("Connect Now"), dials or picks a TCP address from the
// address book, logs in and opens the live session window. The windows it uses are reached
// through seams, which tests replace.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/types.h"

class QWidget;

namespace kym {

class TPacketEngine;
class TRemoteConfig;
class TThreadComm;

struct TMainLinkSeams {
    // The address book's choices; empty: cancelled. The TCP choice gives its entry's flags.
    std::function<AnsiString()> SelectPhoneNumber;
    std::function<AnsiString(uint32_t& flags)> SelectTCPAddress;
    // The live session window over an engine (modal).
    std::function<void(TPacketEngine* engine)> ExecuteSession;
    // The session password typed (empty: given up).
    std::function<AnsiString()> AskPassword;
    std::function<void(const AnsiString& text)> ShowMessage;
    // Runs the work under the "Please Wait" prompt.
    std::function<void(const std::function<void()>& work)> WithPrompt;
    // The profile menu at the cursor: names, the current one's index; a choice calls back.
    std::function<void(const std::vector<AnsiString>& names, int current)> PopupProfileMenu;
    // The modem lights: shown with a lamp state, or hidden (state -1).
    std::function<void(int state)> ModemLights;
};
TMainLinkSeams& MainLinkSeams();

class TMainLink {
public:
    bool OpenLink(TRemoteConfig* profile);
    void CloseLink();
    void ChooseProfile(bool noMenu);
    void ProfileMenuClick(int index);
    void ConnectNow(TRemoteConfig* profile);
    void ThreadCommTerminated();
    void OnlineThreadTerminated();
    void WMRecreateComm();
    // A link is open: the main-thread engine, or the threaded listener.
    bool LinkOpen() const;

    TRemoteConfig* Profile() const { return FProfile; }
    TThreadComm* ThreadComm() const { return FThreadComm.get(); }
    bool Threaded() const { return FThreaded; }
    // The pause between listener tries (tests shorten it).
    int ListenRetryMs = 250;
    int ListenTries = 5;

private:
    // Stops a threaded engine, serving the GUI thread while it winds down.
    void StopThread(std::unique_ptr<TThreadComm>& engine, int waitMs);
    TRemoteConfig* FProfile = nullptr;
    std::unique_ptr<TThreadComm> FThreadComm;
    bool FThreaded = false;
    bool FConnecting = false;
};
TMainLink& MainLink();

// Fills the shell's link hooks and the menu's Connect Now, and the links' lights.
void InstallMainLinkHooks();
// The links' sends, receives, connections and online state reach the modem lights panel.
void InstallLinkLights();

} // namespace kym
