/*
 * Opens, runs and closes the link to a remote unit, with either the shared main engine
 * (RemoteMethod 0) or threaded engines that listen or call over TCP (RemoteMethod 1). Menu choices
 * go through ChooseProfile or ProfileMenuClick to ConnectNow, which toggles an answering link or
 * places a call, runs the session to its end and tears the link down. TMainLink keeps the
 * listening engine and the profile last opened, while a threaded outgoing engine lives only inside
 * ConnectNow. Dialogs, messages and lights go through MainLinkSeams, and the shell and menus reach
 * the link through the hooks set by InstallMainLinkHooks.
 */
#include "remote/uMainLink.h"
#include "remote/uRemotePaths.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>

#include <atomic>
#include <chrono>
#include <thread>

#include "display/fMain.h"
#include "display/uMenuCommands.h"
#include "display/uModemLightsHook.h"
#include "display/uShellHooks.h"
#include "display/uSystemMessage.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/ui/fModemLights.h"
#include "foundation/ui/fUtils.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "platform/sys/clock.h"
#include "platform/ui/qtstrings.h"
#include "remote/fOnline.h"
#include "remote/fPhonebook.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteRecords.h"
#include "remote/uTAPI.h"
#include "remote/uThreadComm.h"

namespace kym {

namespace {

// OpenLink passes false for caller when it builds the listening engine; ConnectNow passes true for
// an outgoing one.
TEngineSettings SettingsFor(const TRemoteConfig& profile, bool caller)
{
    TEngineSettings settings;
    settings.Unit = uint32_t(UnitNumber);
    settings.Password = profile.Password;
    settings.Caller = caller;
    return settings;
}

void RemoteStatus(const AnsiString& text)
{
    if (ShellHooks().SetRemoteStatus)
        ShellHooks().SetRemoteStatus(text);
}

// A negative state hides the panel; zero or more shows it with that state.
void Lights(int state)
{
    if (MainLinkSeams().ModemLights)
        MainLinkSeams().ModemLights(state);
}

void Say(const AnsiString& text)
{
    if (MainLinkSeams().ShowMessage)
        MainLinkSeams().ShowMessage(text);
}

// Handles waiting events for about a millisecond, so that a loop on the GUI thread still repaints
// and receives queued calls. Handlers run inside this call, so state may have changed when it
// returns. Without an application object it does nothing.
void ServeEvents()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// A profile chosen from the menu connects as Connect Now does, with the running-batch count
// raised, so that no batch takes the link meanwhile.
void ConnectFromMenu(int index)
{
    TMenuHooks& hooks = MenuHooks();
    if (hooks.ChangeBatchCount)
        hooks.ChangeBatchCount(1);
    // The destructor lowers the count however the session ends, an exception included, so each
    // raise is matched by one lowering.
    struct TLower {
        ~TLower()
        {
            if (MenuHooks().ChangeBatchCount)
                MenuHooks().ChangeBatchCount(-1);
        }
    } lower;
    MainLink().ProfileMenuClick(index);
}

} // namespace

// The defaults are built once, at the first call, and handed out by reference so that a caller can
// replace single entries. Users of a seam test it first, so an emptied one just skips its step or
// yields an empty answer.
TMainLinkSeams& MainLinkSeams()
{
    static TMainLinkSeams seams = [] {
        TMainLinkSeams s;
        s.SelectPhoneNumber = [] {
            TfrmPhonebook book(MainForm());
            return book.SelectPhoneNumber();
        };
        s.SelectTCPAddress = [](uint32_t& flags) {
            TfrmPhonebook book(MainForm());
            const AnsiString address = book.SelectTCPAddress();
            // The flags belong to the chosen address and must be read while the dialog object
            // still exists.
            flags = book.SelectedFlags();
            return address;
        };
        s.ExecuteSession = [](TPacketEngine* engine) {
            TfrmOnline window(MainForm());
            window.Execute(engine);
        };
        s.AskPassword = [] {
            // The unit's session password, typed masked.
            bool ok = false;
            const QString text = QInputDialog::getText(MainForm(), "Password", "Communications password:",
                                                       QLineEdit::Password, QString(), &ok);
            // Cancelling gives an empty string, which ConnectNow takes as giving up and answers by
            // closing the engine's link.
            return ok ? QStringToAnsi(text) : AnsiString();
        };
        s.ShowMessage = [](const AnsiString& text) { DisplayShowMessage(text); };
        s.WithPrompt = [](const std::function<void()>& work) {
            std::unique_ptr<QDialog> prompt(CreatePromptWindow(MainForm(), "Please Wait", "Connecting to remote system"));
            if (prompt) {
                prompt->show();
                // The work that follows may block this thread, so the prompt gets one round of
                // events first to appear on screen.
                ServeEvents();
            }
            work();
        };
        s.PopupProfileMenu = [](const std::vector<AnsiString>& names, int current) {
            auto* menu = new QMenu(MainForm());
            menu->setObjectName("OtherMenu");
            // The popup returns at once and outlives this function, so the menu is on the heap and
            // frees itself when closed.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            for (int i = 0; i < int(names.size()); ++i) {
                QAction* item = menu->addAction(QString::fromStdString(names[size_t(i)]));
                if (i == current)
                    menu->setDefaultAction(item);
                // The menu deletes itself once closed, and a session runs nested event loops for
                // as long as it lasts: run inside the click, it would free the menu under the
                // click's feet. It starts once the menu has finished with the click.
                QObject::connect(item, &QAction::triggered, [i] {
                    QMetaObject::invokeMethod(qApp, [i] { ConnectFromMenu(i); }, Qt::QueuedConnection);
                });
            }
            menu->popup(QCursor::pos());
        };
        s.ModemLights = [](int state) {
            // The main window's panel, when it made one.
            TfrmModemLights* lights = ModemLights();
            if (lights == nullptr)
                return;
            if (state < 0) {
                lights->hide();
                return;
            }
            lights->show();
            lights->SetLightState(uint32_t(state));
        };
        return s;
    }();
    return seams;
}

TMainLink& MainLink()
{
    static TMainLink link;
    return link;
}

// Counts the main engine and the listening engine. The outgoing threaded engine is a local of
// ConnectNow and is not looked at here; FConnecting covers that time.
bool TMainLink::LinkOpen() const
{
    return MainEngine() != nullptr || FThreadComm != nullptr;
}

// Method 0 hands over to OpenRemoteSession, method 1 starts a listening engine, and other values
// are refused. The result tells whether the link was opened.
bool TMainLink::OpenLink(TRemoteConfig* profile)
{
    if (profile == nullptr)
        return false;
    Lights(profile->Creation ? 0 : 1);
    FThreaded = false;
    // Stays set even if opening fails, so that WMRecreateComm can try the same profile again.
    FProfile = profile;
    if (profile->RemoteMethod == 0)
        return OpenRemoteSession();
    if (profile->RemoteMethod != 1)
        return false;
    FThreaded = true;
    FThreadComm = std::make_unique<TThreadComm>(SettingsFor(*profile, false));
    FThreadComm->OnCommand = [](const AnsiString& text, uint32_t flags) {
        // Sessions run on threads of their own; the main window takes the command on its.
        if (QCoreApplication::instance() != nullptr && CommEvents().OnCommand)
            QMetaObject::invokeMethod(
                qApp, [text, flags] { if (CommEvents().OnCommand) CommEvents().OnCommand(text, flags); },
                Qt::QueuedConnection);
    };
    // Pauses only between attempts: three tries, for example, would mean two pauses, with failure
    // reported straight after the third.
    for (int attempt = 1; attempt <= ListenTries; ++attempt) {
        if (FThreadComm->Listen(profile->RemotePort, RemoteBindAddress()))
            return true;
        if (attempt < ListenTries)
            std::this_thread::sleep_for(std::chrono::milliseconds(ListenRetryMs));
    }
    // A engine that could not listen must go, or LinkOpen would report a link and the next
    // ConnectNow would close instead of open.
    FThreadComm.reset();
    return false;
}

// Takes the engine away from the caller, whose pointer is null from then on, and waits about
// waitMs for its destruction. A null engine returns at once.
void TMainLink::StopThread(std::unique_ptr<TThreadComm>& engine, int waitMs)
{
    if (!engine)
        return;
    // The engine winds down on a thread of its own while this one keeps serving the calls
    // and status texts the engine's threads hand it; one that does not finish in time is
    // left to finish alone.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared by pointer because a detached thread may still set it after this function
    // has returned. It is set after the reset, so true means the engine is fully destroyed.
    std::thread stopper([e = std::move(engine), done]() mutable {
        e.reset();
        *done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!*done && std::chrono::steady_clock::now() < until) {
        ServeEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A std::thread must be joined or detached before it is destroyed, or the program terminates.
    // With the flag set, the join has next to nothing left to wait for.
    if (*done)
        stopper.join();
    else
        stopper.detach();
}

// Works for both kinds of link, since StopThread ignores a null engine. It also forgets the
// profile, so a later WMRecreateComm reopens without one.
void TMainLink::CloseLink()
{
    StopThread(FThreadComm, 1000);
    FProfile = nullptr;
    CloseRemoteSession();
    FThreaded = false;
    Lights(-1);
}

// Destroys the listening engine on the calling thread, without StopThread's time limit, and leaves
// FProfile as it is.
void TMainLink::ThreadCommTerminated()
{
    RemoteStatus("Offline");
    Lights(-1);
    FThreadComm.reset();
}

// ConnectNow calls this once StopThread has taken the outgoing engine, so only the display is left
// to reset.
void TMainLink::OnlineThreadTerminated()
{
    RemoteStatus("Offline");
    Lights(-1);
}

// With a main engine present this goes straight to ConnectNow, which then closes the link.
// Otherwise three profiles, for example, bring up the menu, while noMenu or a single profile takes
// profile 0 without asking.
void TMainLink::ChooseProfile(bool noMenu)
{
    if (MainEngine() != nullptr) {
        ConnectNow(CurrentRemoteConfig);
        return;
    }
    if (Config == nullptr)
        return;
    if (Config->ProfileCount() > 1 && !noMenu) {
        std::vector<AnsiString> names;
        // Stays 0 when no profile matches the current one, so the first entry becomes the menu's
        // default.
        int current = 0;
        for (int i = 0; i < Config->ProfileCount(); ++i) {
            names.push_back(Config->Profiles.Strings(i));
            if (Config->Profile(i) == CurrentRemoteConfig)
                current = i;
        }
        // The choice arrives later through ProfileMenuClick, so nothing is connected yet when this
        // returns.
        if (MainLinkSeams().PopupProfileMenu)
            MainLinkSeams().PopupProfileMenu(names, current);
        return;
    }
    if (Config->ProfileCount() == 0)
        return;
    Config->CurrentProfile = Config->Profile(0);
    CurrentRemoteConfig = Config->CurrentProfile;
    ConnectNow(CurrentRemoteConfig);
}

void TMainLink::ProfileMenuClick(int index)
{
    // The click is queued and carries only an index, so the list may have changed by now and the
    // range is checked again.
    if (Config == nullptr || index < 0 || index >= Config->ProfileCount())
        return;
    Config->CurrentProfile = Config->Profile(index);
    CurrentRemoteConfig = Config->CurrentProfile;
    ConnectNow(CurrentRemoteConfig);
}

// Runs a whole connection, from toggle or dialling to teardown, and returns when it is over.
// Dialogs and the session run nested event loops from which this can be called again; FConnecting
// turns such a second call away.
void TMainLink::ConnectNow(TRemoteConfig* profile)
{
    if (profile == nullptr || FConnecting)
        return;
    FConnecting = true;
    // Clears the flag on each return path and on exceptions; left set, it would block all later
    // connections.
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } guard{FConnecting};

    // With a nonzero port, an answering profile opens its link on the first call and closes it on
    // the next. A calling profile comes here only while a link is open, and then closes it instead
    // of dialling.
    if (!profile->Creation || LinkOpen()) {
        // The answering unit's toggle, or the end of an open link.
        if (profile->RemotePort == 0)
            Say("You must configure the remote communications port first");
        else if (LinkOpen()) {
            if (MainForm() != nullptr)
                MainForm()->ShowStatus("Forced disconnect");
            CloseLink();
        } else
            OpenLink(profile);
        return;
    }

    const bool threaded = profile->RemoteMethod == 1;
    std::unique_ptr<TThreadComm> online;
    bool connected = false;
    if (!threaded) {
        OpenLink(profile);
        TCommObject* engine = MainEngine();
        if (engine != nullptr) {
            // The password is sent by the loop further down instead, where a refusal can be
            // followed by another try.
            engine->SendPasswordOnHandshake = false;
            HoldSessionMessages(*engine);
        }
        // A positive port dials through the TAPI line, which must be open. A negative one has
        // nothing to dial and needs the engine's link to be up already.
        if (profile->RemotePort > 0) {
            TTAPILine* line = MainLine();
            const LINEDEVCAPS* caps = line != nullptr && line->Open ? line->GetDevCaps() : nullptr;
            if (caps != nullptr) {
                AnsiString number;
                bool placed = true;
                // Only a line that can carry voice calls asks for a number; others connect with an
                // empty one. An empty choice abandons the call and closes the link opened above.
                if ((caps->dwBearerModes & LINEBEARERMODE_VOICE) != 0) {
                    number = MainLinkSeams().SelectPhoneNumber ? MainLinkSeams().SelectPhoneNumber() : AnsiString();
                    placed = !number.empty();
                }
                if (placed)
                    connected = ConnectModem(number, false);
                else {
                    CloseLink();
                    RemoteStatus("Offline");
                    return;
                }
            }
        } else if (profile->RemotePort < 0 && engine != nullptr && engine->LinkUp())
            connected = ConnectModem(AnsiString(), false);
    } else {
        uint32_t flags = 0;
        const AnsiString address =
            MainLinkSeams().SelectTCPAddress ? MainLinkSeams().SelectTCPAddress(flags) : AnsiString();
        if (address.empty()) {
            RemoteStatus("Offline");
            return;
        }
        // Captures locals by reference, and its results are read right afterwards, so a WithPrompt
        // replacement must run it before returning.
        auto work = [&] {
            try {
                online = std::make_unique<TThreadComm>(SettingsFor(*profile, true));
                HoldSessionMessages(*online);
                if (online->ConnectTo(address, profile->RemotePort, flags)) {
                    connected = true;
                    Lights(0);
                } else {
                    if (!online->ConnectFailure().empty())
                        Say("Could not connect to remote system.\r\nError: " + online->ConnectFailure());
                    online.reset();
                }
            } catch (const std::exception& e) {
                // A half-made engine is dropped, so the session step below sees neither an engine
                // nor a connection.
                online.reset();
                Say(AnsiString("Could not connect to remote system.\r\nError: ") + e.what());
            }
        };
        if (MainLinkSeams().WithPrompt)
            MainLinkSeams().WithPrompt(work);
        else
            work();
    }

    // The session.
    if (threaded) {
        if (connected && online) {
            if (MainLinkSeams().ExecuteSession)
                MainLinkSeams().ExecuteSession(online.get());
            // The session window has returned by now, so nothing there still uses the engine when
            // it is taken down.
            StopThread(online, 1000);
            OnlineThreadTerminated();
        }
    } else {
        TCommObject* engine = MainEngine();
        bool loggedIn = connected;
        if (engine != nullptr && connected && (engine->PeerHello().Flags & hfPassword) != 0) {
            loggedIn = false;
            // A stored password is used for try 0 only; if it is refused, try 1 asks the user.
            // Without a stored one the user is asked from the start. There is no limit on tries:
            // the loop ends on acceptance, an empty entry, a lost link or a pending restart.
            for (int tries = 0; !RemoteRestartPending() && engine->LinkUp(); ++tries) {
                const AnsiString password =
                    tries == 0 && !profile->Password.empty()
                        ? profile->Password
                        : (MainLinkSeams().AskPassword ? MainLinkSeams().AskPassword() : AnsiString());
                if (password.empty()) {
                    engine->CloseLink();
                    break;
                }
                if (engine->SendPassword(password) == rsACK) {
                    loggedIn = true;
                    break;
                }
                Say("Communications password was not recognized");
            }
        }
        // Looked up again because the password dialog runs events, in which the engine may have
        // been closed or recreated.
        engine = MainEngine();
        // A pending restart skips both the session and the message and goes straight to closing.
        if (!RemoteRestartPending()) {
            if (engine != nullptr && engine->LinkUp() && loggedIn) {
                if (MainLinkSeams().ExecuteSession)
                    MainLinkSeams().ExecuteSession(engine);
            } else if (engine == nullptr || !engine->LinkUp())
                Say("You must configure the remote communications port first");
        }
        CloseLink();
    }
    RemoteStatus("Offline");
}

// Rebuilds the link with the profile it had. It does not use CloseLink, which would clear the
// profile and hide the lights, and it gives the listening engine 250 ms to stop instead of 1000.
void TMainLink::WMRecreateComm()
{
    TRemoteConfig* remembered = FProfile;
    CloseRemoteSession();
    StopThread(FThreadComm, 250);
    if (remembered != nullptr)
        OpenLink(remembered);
    else
        OpenRemoteSession();
}

void InstallMainLinkHooks()
{
    auto& hooks = ShellHooks();
    // CurrentRemoteConfig is read when the hook runs, not when it is installed, so a later change
    // of profile takes effect.
    hooks.OpenLink = [](TfrmMain&) { MainLink().OpenLink(CurrentRemoteConfig); };
    hooks.CloseLink = [](TfrmMain&) { MainLink().CloseLink(); };
    hooks.RecreateComm = [](TfrmMain&) { MainLink().WMRecreateComm(); };
    auto& menu = MenuHooks();
    menu.ChooseProfile = [](bool noMenu) { MainLink().ChooseProfile(noMenu); };
    menu.CommEngineExists = [] { return MainLink().LinkOpen(); };
    InstallLinkLights();
}

void InstallLinkLights()
{
    // The panel's notes take any thread; its online lamp is the GUI thread's.
    auto& lights = LinkLights();
    // Here and below the panel is looked up at each event, so events are dropped while there is
    // none.
    lights.Sent = [] {
        if (TfrmModemLights* panel = ModemLights())
            panel->NoteSend();
    };
    lights.Received = [] {
        if (TfrmModemLights* panel = ModemLights())
            panel->NoteReceive();
    };
    lights.Connected = [](const AnsiString& name) {
        if (TfrmModemLights* panel = ModemLights())
            panel->NoteConnected(name);
    };
    lights.Disconnected = [] {
        if (TfrmModemLights* panel = ModemLights())
            panel->NoteDisconnected();
    };
    lights.Online = [](bool online) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        // Posted to the GUI thread, with the panel looked up there, since it may be gone by the
        // time the call runs.
        QMetaObject::invokeMethod(app, [online] {
            if (TfrmModemLights* panel = ModemLights())
                panel->OffHook = online;
        }, Qt::QueuedConnection);
    };
    lights.Port = [](int handle) {
        if (TfrmModemLights* panel = ModemLights())
            panel->CommHandle = handle;
    };
}

} // namespace kym
