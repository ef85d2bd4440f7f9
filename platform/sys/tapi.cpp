/*
 * Drives modems and direct cables on serial ports behind a telephony line interface. Each open
 * line has a monitor thread that owns the dialogue with the modem; the interface functions check
 * their arguments, queue a command and wake that thread through a pipe. The thread moves the line
 * from mode to mode, records call states and queues messages, which reach the application's
 * callback only when it calls lineDispatchMessages. One mutex guards all shared tables. An
 * application initialises, opens a line, makes or answers a call, drops and frees it, then closes
 * the line and shuts down.
 */
#include "platform/sys/tapi.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/inifile.h"
#include "platform/sys/paths.h"
#include "platform/sys/serial.h"

namespace kym {

namespace {

constexpr const char* kIniFileName = "kym.ini";
constexpr const char* kModemsSection = "Modems";
constexpr const char* kDefaultSettings = "baud=19200 parity=N stop=1 data=8 flow=none";
constexpr uint32_t kMaxVersion = 0x10004;
constexpr uint32_t kMinVersion = 0x10000;
constexpr uint32_t kLineStates = LINEDEVSTATE_RINGING | LINEDEVSTATE_CONNECTED | LINEDEVSTATE_DISCONNECTED |
                                 LINEDEVSTATE_OUTOFSERVICE | LINEDEVSTATE_MAINTENANCE | LINEDEVSTATE_REINIT;
// Time rules of the driver (on the replaceable clock).
constexpr uint64_t kInitMs = 5000;      // the modem answers its initialisation
constexpr uint64_t kConnectMs = 60000;  // a dialled or answered call connects
constexpr uint64_t kRingGapMs = 8000;   // an unanswered caller gave up when no ring came
constexpr uint64_t kHangUpMs = 3000;    // the modem confirms ATH
constexpr int64_t kEscapeAnswerMs = 2000; // the modem answers the escape (real time)
constexpr uint32_t kDefaultGuardMs = 1000;

// One entry of the ini file's modem section. Callers name a device by its position in the list,
// which can shift when the file changes; PermanentID is the entry's key in the file and stays with
// it, so stored configurations are kept by that.
struct TDevice {
    uint32_t PermanentID = 0;
    AnsiString Port;
    AnsiString Name;
    AnsiString Init;
    bool Direct = false;
};

// Device holds a line or call handle here, not a position in the device list. What P1 to P3 mean
// depends on the message: a LINE_REPLY carries the request number in P1 and the result in P2.
struct TMessage {
    uint32_t Device, Message;
    uintptr_t Instance, P1, P2, P3;
};

// Monitor threads fill the queue and lineDispatchMessages empties it, both under the lock. Wake is
// copied out and called after the lock is released.
struct TApp {
    LINECALLBACK Callback = nullptr;
    uintptr_t Instance = 0;
    std::deque<TMessage> Queue;
    std::function<void()> Wake;
};

// Idle also covers an incoming call that is offered but not yet answered; TLine::Call tells the
// two apart. Commands wait during Init and HangingUp, because the modem still owes an answer then.
enum class TMode { Init, Idle, Dialing, Answering, Online, HangingUp };

// A call's record stays in the table after the call has ended, until lineDeallocateCall or the
// closing of its line removes it. State is what the interface functions check before they accept a
// request.
struct TCall {
    HCALL Handle = 0;
    HLINE Line = 0;
    uint32_t State = LINECALLSTATE_IDLE;
    bool Incoming = false;
};

// Request is the number that the interface function returned to its caller; the LINE_REPLY message
// brings it back, so that the caller can match the two.
struct TCommand {
    enum { Dial, Answer, Drop } Kind;
    HCALL Call;
    uint32_t Request;
    AnsiString Number;
};

// The description, descriptor and start values are set before the monitor thread starts and then
// stay as they are. StatusMask, NumRings, Stop and Commands change under the state's lock. The
// fields under the monitor heading are used without a lock, so no other thread may touch them.
struct TLine {
    HLINE Handle = 0;
    HLINEAPP App = 0;
    uint32_t DeviceID = 0;
    TDevice Device;
    uintptr_t Instance = 0;
    int Fd = -1;
    uint32_t NumRings = 0;
    uint32_t StatusMask = 0;
    uint32_t GuardMs = kDefaultGuardMs;
    AnsiString InitCommand;
    std::thread Monitor;
    // A pipe whose read end the monitor polls along with the port. Both ends are non-blocking: the
    // monitor can drain it until it is empty, and a writer that holds the lock never waits on a
    // full pipe.
    int Wake[2] = {-1, -1};
    bool Stop = false;
    std::deque<TCommand> Commands;
    // Monitor state (the monitor thread only).
    TMode Mode = TMode::Init;
    HCALL Call = 0;
    uint32_t Rings = 0;
    uint64_t Deadline = 0;
    uint64_t LastRing = 0;
    // The request number to answer when the hang-up ends. Request numbers start at 1, so 0 means
    // that nobody waits.
    uint32_t PendingDrop = 0;
    // Set only when the carrier signal was up at the moment of connecting. A modem or cable that
    // does not report carrier would otherwise have its call ended at the first check.
    bool CarrierSeen = false;
    TModemLineReader Reader;
};

struct TState {
    std::mutex Lock;
    std::vector<TDevice> Devices;
    std::map<uint32_t, std::string> Configs; // by permanent line ID
    std::map<HLINEAPP, std::unique_ptr<TApp>> Apps;
    std::map<HLINE, std::shared_ptr<TLine>> Lines;
    std::map<HCALL, TCall> Calls;
    // Applications, lines and calls draw their handles from this one counter, so a call handle is
    // not mistaken for a line handle. It starts at 1 because 0 stands for no call.
    uint32_t NextHandle = 1;
    uint32_t NextRequest = 1;
};

TState& S()
{
    static TState* state = new TState; // outlives the monitor threads at exit
    return *state;
}

uint64_t Now()
{
    return GetTickCount64();
}

// Empty fields are kept so that positions hold: "COM1,Modem,,direct" gives four fields with the
// third empty. A text without the separator gives one field, even when it is empty.
std::vector<AnsiString> SplitFields(const AnsiString& text, char separator)
{
    std::vector<AnsiString> fields;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        fields.push_back(Trim(text.substr(start, at == AnsiString::npos ? AnsiString::npos : at - start)));
        if (at == AnsiString::npos)
            return fields;
        start = at + 1;
    }
}

// Rebuilds the device list from lines of the form number=port,name,init,direct, the last two being
// optional. "3=COM2,Modem,ATZ" gives a device with PermanentID 3 and the initialisation ATZ. Since
// commas separate the fields, none of them can contain one. The lock must be held, and the list
// may be replaced only while no application relies on its positions.
void LoadDevices(TState& s)
{
    s.Devices.clear();
    try {
        TIniFile ini(ResolvePathCase(DataRoot() + kIniFileName));
        TStringList lines;
        ini.ReadSectionValues(kModemsSection, lines);
        for (int i = 0; i < lines.Count() && s.Devices.size() < 256; ++i) {
            const AnsiString key = Trim(lines.Names(i));
            const std::vector<AnsiString> f = SplitFields(lines.ValueFromIndex(i), ',');
            char* end = nullptr;
            const unsigned long id = std::strtoul(key.c_str(), &end, 10);
            // The whole key must be a nonzero number that fits 32 bits, and a port and a name
            // field must be there. A line that fails is skipped without leaving a gap, so later
            // devices move up.
            if (key.empty() || *end != '\0' || id == 0 || id > 0xFFFFFFFFul || f.size() < 2 || f[0].empty())
                continue;
            TDevice d;
            d.PermanentID = uint32_t(id);
            d.Port = f[0];
            d.Name = f[1];
            d.Init = f.size() > 2 ? f[2] : AnsiString();
            d.Direct = f.size() > 3 && SameText(f[3], "direct");
            s.Devices.push_back(d);
        }
    } catch (const std::exception&) {
        s.Devices.clear(); // an unreadable ini file: no line devices
    }
}

// Looks a name up in a block of name=value lines, without regard to case; the first match wins.
// Trimming removes the carriage return before each line feed, and the text ends at the first zero
// byte. A missing name and an empty value both give an empty string.
AnsiString ConfigValue(const std::string& block, const char* name)
{
    for (const AnsiString& line : SplitFields(AnsiString(block.c_str()), '\n')) {
        const size_t eq = line.find('=');
        if (eq != AnsiString::npos && SameText(Trim(line.substr(0, eq)), name))
            return Trim(line.substr(eq + 1));
    }
    return {};
}

std::string DefaultConfig(const TDevice& d)
{
    return "Settings=" + AnsiString(kDefaultSettings) + "\r\nInit=" + d.Init + "\r\n";
}

// A block stored by lineSetDevConfig takes precedence; otherwise one is built from the ini entry.
// Stored blocks survive a reload of the device list.
std::string ConfigOf(TState& s, const TDevice& d)
{
    auto it = s.Configs.find(d.PermanentID);
    return it != s.Configs.end() ? it->second : DefaultConfig(d);
}

// "baud=19200 parity=N stop=1 data=8 flow=none" on the port.
bool ApplySettings(int fd, const AnsiString& text)
{
    // Starts from 19200 baud, 8 data bits, no parity, 1 stop bit and both control signals raised;
    // each word then overrides one setting. Words without '=' and unknown names are ignored, and
    // an unreadable number falls back to the default.
    DCB dcb{};
    dcb.DCBlength = kDCBLength;
    dcb.BaudRate = 19200;
    dcb.ByteSize = 8;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    for (const AnsiString& word : SplitFields(text, ' ')) {
        const size_t eq = word.find('=');
        if (eq == AnsiString::npos)
            continue;
        const AnsiString name = word.substr(0, eq), value = word.substr(eq + 1);
        if (SameText(name, "baud"))
            dcb.BaudRate = uint32_t(StrToIntDef(value, 19200));
        else if (SameText(name, "data"))
            dcb.ByteSize = uint8_t(StrToIntDef(value, 8));
        else if (SameText(name, "stop"))
            dcb.StopBits = value == "2" ? TWOSTOPBITS : value == "1.5" ? ONE5STOPBITS : ONESTOPBIT;
        else if (SameText(name, "parity") && !value.empty()) {
            const char p = char(toupper(uint8_t(value[0])));
            dcb.Parity = p == 'E' ? EVENPARITY : p == 'O' ? ODDPARITY : p == 'M' ? MARKPARITY : p == 'S' ? SPACEPARITY : NOPARITY;
            dcb.fParity = dcb.Parity != NOPARITY;
        } else if (SameText(name, "flow")) {
            if (SameText(value, "xon")) {
                dcb.fOutX = dcb.fInX = 1;
                dcb.XonChar = 0x11;
                dcb.XoffChar = 0x13;
            } else if (SameText(value, "rts") || SameText(value, "hardware")) {
                dcb.fOutxCtsFlow = 1;
                // Replaces the constant RTS set above, so that the signal follows the state of the
                // receive buffer.
                dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
            }
        }
    }
    return SetCommState(fd, dcb);
}

// Queues a message for the line's application (lock held); the wake function to call after.
std::function<void()> PostLocked(TState& s, HLINEAPP app, TMessage m)
{
    // An application that has shut down gets nothing, and the empty function tells the caller that
    // there is nobody to wake.
    auto it = s.Apps.find(app);
    if (it == s.Apps.end())
        return {};
    it->second->Queue.push_back(m);
    return it->second->Wake;
}

// Queues a message for the owner of a line and wakes it. The caller must not hold the lock, since
// it is taken here. A message for a line no longer in the table is dropped.
void Post(HLINE lineHandle, uint32_t device, uint32_t message, uintptr_t p1, uintptr_t p2, uintptr_t p3)
{
    TState& s = S();
    std::function<void()> wake;
    {
        std::lock_guard g(s.Lock);
        auto it = s.Lines.find(lineHandle);
        if (it == s.Lines.end())
            return;
        TLine& l = *it->second;
        // The mask is 0 when a line is opened, so line state messages are held back until
        // lineSetStatusMessages asks for them. Call states, replies and LINE_CLOSE do not pass
        // this filter.
        if (message == LINE_LINEDEVSTATE && (l.StatusMask & p1) == 0)
            return;
        wake = PostLocked(s, l.App, {device, message, l.Instance, p1, p2, p3});
    }
    // Called after the lock is released, because the wake function may call back into this
    // interface and the mutex is not recursive.
    if (wake)
        wake();
}

// Stores the state before posting it, so that a callback told of an offered call can answer it at
// once and pass the state check in QueueCallRequest. For a call already freed, neither happens.
void SetCallState(TLine& l, HCALL call, uint32_t state)
{
    {
        std::lock_guard g(S().Lock);
        auto it = S().Calls.find(call);
        if (it == S().Calls.end())
            return;
        it->second.State = state;
    }
    Post(l.Handle, call, LINE_CALLSTATE, state, 0, state == LINECALLSTATE_OFFERING ? uintptr_t(LINECALLPRIVILEGE_OWNER) : uintptr_t(0));
}

// The port may take only part of the text at a time, so the rest is tried again, with a poll of up
// to 20 ms when the port is full. After about two seconds it gives up without a result; a modem
// that got no complete command is then caught by the deadline of the current mode.
void WriteAll(int fd, const AnsiString& text)
{
    size_t done = 0;
    const uint64_t until = Now() + 2000;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 20);
            if (Now() > until)
                return;
        }
    }
}

// The call ended on the line (the modem said so, the carrier went, or nobody answered).
void CallEnded(TLine& l)
{
    if (l.Call != 0) {
        SetCallState(l, l.Call, LINECALLSTATE_DISCONNECTED);
        // The call stays allocated until its owner drops and frees it.
    }
    // Forgetting the handle makes a later lineDrop of this call take the short way in RunCommand,
    // which reports it idle without sending anything to the modem.
    l.Call = 0;
    l.Rings = 0;
    l.Mode = TMode::Idle;
    l.CarrierSeen = false;
    // Half a line left from this call must not be joined to the modem's next answer.
    l.Reader.Reset();
}

// The idle state is posted before the reply, so the application sees the call idle by the time its
// drop request is confirmed. A request number of 0 gets no reply.
void DropDone(TLine& l, HCALL call, uint32_t request)
{
    SetCallState(l, call, LINECALLSTATE_IDLE);
    if (request != 0)
        Post(l.Handle, call, LINE_REPLY, request, 0, 0);
}

// The hang-up has ended: the line is idle again and the drop request is answered.
void HangUpDone(TLine& l)
{
    const HCALL call = l.Call;
    l.Call = 0;
    l.Mode = TMode::Idle;
    DropDone(l, call, l.PendingDrop);
    l.PendingDrop = 0;
}

// Takes one complete line from the modem and interprets it by the current mode; an answer that
// does not fit the mode is ignored. That is why a late OK from an earlier command does no harm
// while the line is idle.
void HandleResponse(TLine& l, const AnsiString& text)
{
    const TModemResponse r = ClassifyModemResponse(text);
    switch (l.Mode) {
    case TMode::Init:
        if (r == TModemResponse::OK || r == TModemResponse::Error) {
            // A refused initialisation is reported but does not block the line: it becomes idle
            // all the same, and waiting requests go ahead.
            if (r == TModemResponse::Error)
                Post(l.Handle, l.Handle, LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE, 0, 0);
            l.Mode = TMode::Idle;
        }
        break;
    case TMode::Idle:
        if (r == TModemResponse::Ring) {
            // The first RING creates the call and the following ones only count. Three RINGs give
            // one offered call and, if the application asked for ringing messages, three of them
            // with the counts 1, 2 and 3.
            if (l.Call == 0) {
                HCALL h;
                {
                    std::lock_guard g(S().Lock);
                    h = S().NextHandle++;
                    // The record must be in the table before SetCallState, which would otherwise
                    // find no call and post nothing.
                    S().Calls[h] = TCall{h, l.Handle, LINECALLSTATE_IDLE, true};
                }
                l.Call = h;
                l.Rings = 0;
                SetCallState(l, h, LINECALLSTATE_OFFERING);
            }
            ++l.Rings;
            l.LastRing = Now();
            Post(l.Handle, l.Handle, LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING, 0, l.Rings);
        }
        break;
    case TMode::Dialing:
    case TMode::Answering:
        if (r == TModemResponse::Connect) {
            l.Mode = TMode::Online;
            l.Reader.Reset();
            uint32_t status = 0;
            l.CarrierSeen = GetCommModemStatus(l.Fd, status) && (status & MS_RLSD_ON) != 0;
            SetCallState(l, l.Call, LINECALLSTATE_CONNECTED);
        } else if (r == TModemResponse::Busy) {
            // The application gets two messages, busy and then disconnected, and the record ends
            // up as disconnected.
            SetCallState(l, l.Call, LINECALLSTATE_BUSY);
            CallEnded(l);
        } else if (r == TModemResponse::NoCarrier || r == TModemResponse::NoDialtone || r == TModemResponse::NoAnswer ||
                   r == TModemResponse::Error)
            CallEnded(l);
        break;
    case TMode::HangingUp:
        // NO CARRIER confirms a hang-up as well as OK does, since either way the connection is
        // gone.
        if (r == TModemResponse::OK || r == TModemResponse::NoCarrier)
            HangUpDone(l);
        break;
    case TMode::Online:
        break;
    }
}

// Back in command mode after the escape, the modem answers it with OK. That answer (and the
// call's last data before it) is read here, so that it is not taken for the answer to the ATH
// that follows; at most kEscapeAnswerMs and 64 KiB.
void AwaitEscapeAnswer(TLine& l)
{
    // A reader of its own keeps the remains of the call's data away from HandleResponse, which
    // would look for modem answers in them.
    TModemLineReader reader;
    bool answered = false;
    using std::chrono::steady_clock;
    // poll waits in real time, so this limit is measured on the steady clock and not with Now(),
    // whose clock can be replaced.
    const steady_clock::time_point until = steady_clock::now() + std::chrono::milliseconds(kEscapeAnswerMs);
    for (size_t budget = 64 * 1024; !answered && budget > 0; --budget) {
        const int64_t left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - steady_clock::now()).count();
        pollfd p{l.Fd, POLLIN, 0};
        char c = 0;
        // One byte is read at a time, so that nothing after the answering line is taken from the
        // port.
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0 || ::read(l.Fd, &c, 1) != 1)
            break;
        reader.Feed(&c, 1, [&answered](const AnsiString& text) {
            const TModemResponse r = ClassifyModemResponse(text);
            answered = answered || r == TModemResponse::OK || r == TModemResponse::NoCarrier ||
                       r == TModemResponse::Error;
        });
    }
}

// Carries out one queued request on the monitor thread. The caller makes sure that the modem is
// neither initialising nor hanging up, and must not hold the lock, because messages are posted
// from here.
void RunCommand(TLine& l, const TCommand& c)
{
    switch (c.Kind) {
    case TCommand::Dial:
        l.Call = c.Call;
        // The reply says that the request was taken, not that the call succeeded. It comes before
        // the call states; a call that fails later shows up as disconnected.
        Post(l.Handle, c.Call, LINE_REPLY, c.Request, 0, 0);
        // A cable has nothing to dial, so the call is connected at once. CarrierSeen is not set on
        // this way, so the end of such a call comes from a drop or from the device going away.
        if (l.Device.Direct) {
            l.Mode = TMode::Online;
            SetCallState(l, c.Call, LINECALLSTATE_CONNECTED);
            break;
        }
        SetCallState(l, c.Call, LINECALLSTATE_DIALING);
        WriteAll(l.Fd, "ATDT" + c.Number + "\r");
        SetCallState(l, c.Call, LINECALLSTATE_PROCEEDING);
        l.Mode = TMode::Dialing;
        l.Deadline = Now() + kConnectMs;
        break;
    case TCommand::Answer:
        Post(l.Handle, c.Call, LINE_REPLY, c.Request, 0, 0);
        // The caller may have given up between lineAnswer and this moment; ATA is then not sent.
        if (l.Call != c.Call || l.Mode != TMode::Idle) {
            CallEnded(l);
            break;
        }
        WriteAll(l.Fd, "ATA\r");
        l.Mode = TMode::Answering;
        l.Deadline = Now() + kConnectMs;
        break;
    case TCommand::Drop:
        if (l.Call != c.Call) {
            // Ended already: only its state and the answer are left.
            DropDone(l, c.Call, c.Request);
            break;
        }
        if (l.Device.Direct || (l.Mode == TMode::Idle && l.Call != 0)) {
            // A cable, or a call offered and never answered: nothing to say to the modem.
            l.Call = 0;
            l.Rings = 0;
            l.Mode = TMode::Idle;
            DropDone(l, c.Call, c.Request);
            break;
        }
        if (l.Mode == TMode::Online) {
            // A modem takes "+++" as an escape only when silence surrounds it; without the pauses
            // it would pass on as data. With the default guard time the two pauses take two
            // seconds, during which this line does nothing else.
            Sleep(l.GuardMs);
            WriteAll(l.Fd, "+++");
            Sleep(l.GuardMs);
            AwaitEscapeAnswer(l);
        } else
            WriteAll(l.Fd, "\r"); // any character ends dialling or answering
        WriteAll(l.Fd, "ATH\r");
        // Drops any partial line from before, so that the next OK read is the answer to ATH.
        l.Reader.Reset();
        l.Mode = TMode::HangingUp;
        // The drop is not answered yet: HangUpDone does that when the modem confirms or the
        // deadline passes.
        l.PendingDrop = c.Request;
        l.Deadline = Now() + kHangUpMs;
        break;
    }
}

// The body of a line's thread. Each round checks for the stop mark, waits for input or a wake-up,
// handles a vanished device, reads answers, runs queued requests and finally checks the time
// limits of the mode. The thread holds its own share of the line, so the object lives as long as
// it runs.
void MonitorLine(std::shared_ptr<TLine> line)
{
    TLine& l = *line;
    if (l.Device.Direct)
        l.Mode = TMode::Idle;
    else {
        WriteAll(l.Fd, (l.InitCommand.empty() ? AnsiString("AT") : l.InitCommand) + "\r");
        l.Deadline = Now() + kInitMs;
    }
    char buffer[512];
    for (;;) {
        {
            std::lock_guard g(S().Lock);
            if (l.Stop)
                break;
        }
        // While online, input is not asked for: the data belongs to the application, which reads
        // it through the descriptor from lineGetID. Hang-ups and errors are reported by poll
        // regardless. The 50 ms limit keeps the time checks below running when nothing arrives.
        pollfd p[2] = {{l.Fd, short(l.Mode == TMode::Online ? 0 : POLLIN), 0}, {l.Wake[0], POLLIN, 0}};
        ::poll(p, 2, 50);
        if (p[1].revents & POLLIN) {
            // Emptied before the command queue is looked at. A request queued after this leaves a
            // new byte in the pipe, so the next poll returns at once and no request is left lying.
            char drain[64];
            while (::read(l.Wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // The device went away (a modem unplugged, the far end of a cable closed): the call
            // ends and the line is closed under its owner.
            if (l.Call != 0)
                CallEnded(l);
            Post(l.Handle, l.Handle, LINE_CLOSE, 0, 0, 0);
            // Only the thread ends here. The line stays in the table until lineClose or
            // lineShutdown joins the thread and closes the descriptor.
            break;
        }
        if (p[0].revents & POLLIN) {
            const ssize_t n = ::read(l.Fd, buffer, sizeof buffer);
            if (n > 0)
                l.Reader.Feed(buffer, size_t(n), [&l](const AnsiString& text) { HandleResponse(l, text); });
        }
        // Requests wait while the modem initialises.
        while (l.Mode != TMode::Init && l.Mode != TMode::HangingUp) {
            TCommand c;
            {
                std::lock_guard g(S().Lock);
                if (l.Commands.empty())
                    break;
                // The command is copied and the lock released before it runs, since RunCommand
                // posts messages and needs the lock itself. A drop that starts a hang-up ends this
                // loop, so a new dial queued behind it waits until the modem is free.
                c = l.Commands.front();
                l.Commands.pop_front();
            }
            RunCommand(l, c);
        }
        const uint64_t now = Now();
        switch (l.Mode) {
        case TMode::Init:
            if (now >= l.Deadline) {
                Post(l.Handle, l.Handle, LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE, 0, 0);
                // A modem silent for the whole initialisation time is reported out of service, but
                // requests are let through so that a later call can still try it.
                l.Mode = TMode::Idle;
            }
            break;
        case TMode::Idle:
            // Each RING moves LastRing forward. With the last one at 10000 ms, the call counts as
            // given up from 18000 ms on.
            if (l.Call != 0 && now - l.LastRing >= kRingGapMs)
                CallEnded(l); // the caller gave up before the call was answered
            break;
        case TMode::Dialing:
        case TMode::Answering:
            if (now >= l.Deadline) {
                // The leading carriage return breaks off dialling or answering, so that the modem
                // reads ATH as a new command. Its confirmation is not waited for, as the idle mode
                // ignores it.
                WriteAll(l.Fd, "\rATH\r");
                CallEnded(l);
            }
            break;
        case TMode::HangingUp:
            if (now >= l.Deadline)
                HangUpDone(l); // the modem never confirmed: the call is gone all the same
            break;
        case TMode::Online:
            if (l.CarrierSeen) {
                uint32_t status = 0;
                if (GetCommModemStatus(l.Fd, status) && (status & MS_RLSD_ON) == 0)
                    CallEnded(l);
            }
            break;
        }
    }
    // Closing with a call up hangs it up.
    if (l.Mode == TMode::Online && !l.Device.Direct) {
        // No answer is awaited, because the port is closed next. Closing a connected modem line
        // therefore takes at least two guard times, two seconds by default.
        Sleep(l.GuardMs);
        WriteAll(l.Fd, "+++");
        Sleep(l.GuardMs);
        WriteAll(l.Fd, "ATH\r");
    }
}

TLine* FindLine(TState& s, HLINE line)
{
    auto it = s.Lines.find(line);
    return it == s.Lines.end() ? nullptr : it->second.get();
}

void WakeLine(TLine& l)
{
    const char c = 1;
    // The value of the byte has no meaning. A failed write can be ignored when the pipe is full,
    // since the bytes in it already wake the monitor.
    [[maybe_unused]] ssize_t n = ::write(l.Wake[1], &c, 1);
}

// The error codes have their top bit set and so become negative, which lets one return value carry
// an error, 0 for done, or a positive request number.
int32_t Err(uint32_t code)
{
    return int32_t(code);
}

// The checks every call on one device of an application starts with; 0 when both are known.
int32_t CheckAppDevice(const TState& s, HLINEAPP app, uint32_t deviceID)
{
    if (!s.Apps.count(app))
        return Err(LINEERR_INVALAPPHANDLE);
    if (deviceID >= s.Devices.size())
        return Err(LINEERR_BADDEVICEID);
    return 0;
}

// Copies text into a variable-size structure after its fixed part.
void PutString(void* structure, uint32_t total, uint32_t& used, uint32_t& needed, uint32_t& size, uint32_t& offset,
               const std::string& bytes)
{
    // The needed size grows even when the text does not fit, so the caller learns how much room to
    // bring next time. With 110 bytes in total and 100 used, a text of 8 goes to offset 100. A
    // following text of 5 is left out whole: needed becomes 113, used stays 108.
    needed += uint32_t(bytes.size());
    if (used + bytes.size() <= total) {
        std::memcpy(static_cast<char*>(structure) + used, bytes.data(), bytes.size());
        offset = used;
        size = uint32_t(bytes.size());
        used += uint32_t(bytes.size());
    } else {
        offset = 0;
        size = 0;
    }
}

// Expects the lock held and returns with it held, but gives it up in between, so callers must not
// rely on iterators or pointers into the tables across this call. It must not run on the line's
// own monitor thread, which it waits for.
void CloseLineLocked(std::unique_lock<std::mutex>& g, HLINE handle)
{
    TState& s = S();
    auto it = s.Lines.find(handle);
    if (it == s.Lines.end())
        return;
    std::shared_ptr<TLine> line = it->second;
    line->Stop = true;
    WakeLine(*line);
    // The monitor needs this lock to see the stop mark and to post its last messages; waiting for
    // it with the lock held would never end.
    g.unlock();
    if (line->Monitor.joinable())
        line->Monitor.join();
    g.lock();
    for (auto c = s.Calls.begin(); c != s.Calls.end();)
        c = c->second.Line == handle ? s.Calls.erase(c) : std::next(c);
    s.Lines.erase(handle);
    // The descriptors are closed only after the monitor has ended. Earlier, their numbers could be
    // given to other files while the thread still used them.
    CloseSerialPort(line->Fd);
    ::close(line->Wake[0]);
    ::close(line->Wake[1]);
}

} // namespace

// Accepts both the worded answers and the number codes of a modem, without regard to case or
// surrounding blanks. Echoed commands are sorted out first. CONNECT is matched by its beginning,
// because a speed may follow: "CONNECT 9600" counts as connected, while of the numbers only "1"
// does.
TModemResponse ClassifyModemResponse(const AnsiString& line)
{
    const AnsiString t = UpperCase(Trim(line));
    if (t.empty())
        return TModemResponse::None;
    if (t.rfind("AT", 0) == 0 || t == "+++")
        return TModemResponse::Echo;
    if (t == "OK" || t == "0")
        return TModemResponse::OK;
    if (t == "RING" || t == "2")
        return TModemResponse::Ring;
    if (t.rfind("CONNECT", 0) == 0 || t == "1")
        return TModemResponse::Connect;
    if (t == "BUSY" || t == "7")
        return TModemResponse::Busy;
    if (t == "NO CARRIER" || t == "3")
        return TModemResponse::NoCarrier;
    if (t == "NO DIALTONE" || t == "NO DIAL TONE" || t == "6")
        return TModemResponse::NoDialtone;
    if (t == "NO ANSWER" || t == "8")
        return TModemResponse::NoAnswer;
    if (t == "ERROR" || t == "4")
        return TModemResponse::Error;
    return TModemResponse::None;
}

int32_t lineInitialize(HLINEAPP* app, uintptr_t instance, LINECALLBACK callback, const char*, uint32_t* numDevs)
{
    if (app == nullptr || numDevs == nullptr || callback == nullptr)
        return Err(LINEERR_INVALPOINTER);
    TState& s = S();
    std::lock_guard g(s.Lock);
    // The list is read only for the first application. Later ones share it, since a reload could
    // shift the device positions that others already use.
    if (s.Apps.empty())
        LoadDevices(s);
    auto a = std::make_unique<TApp>();
    a->Callback = callback;
    a->Instance = instance;
    *app = s.NextHandle++;
    s.Apps[*app] = std::move(a);
    *numDevs = uint32_t(s.Devices.size());
    return 0;
}

int32_t lineShutdown(HLINEAPP app)
{
    TState& s = S();
    std::unique_lock g(s.Lock);
    if (!s.Apps.count(app))
        return Err(LINEERR_INVALAPPHANDLE);
    // The handles are collected first, because closing a line erases it from the map and releases
    // the lock, either of which would upset a loop over the map itself.
    std::vector<HLINE> lines;
    for (auto& [h, l] : s.Lines)
        if (l->App == app)
            lines.push_back(h);
    for (HLINE h : lines)
        CloseLineLocked(g, h);
    s.Apps.erase(app);
    return 0;
}

int32_t lineNegotiateAPIVersion(HLINEAPP app, uint32_t deviceID, uint32_t lowVersion, uint32_t highVersion,
                                uint32_t* apiVersion, uint32_t* extensionID)
{
    TState& s = S();
    std::lock_guard g(s.Lock);
    if (const int32_t error = CheckAppDevice(s, app, deviceID))
        return error;
    if (apiVersion == nullptr)
        return Err(LINEERR_INVALPOINTER);
    // The two ranges must overlap, and the highest common version is chosen: a caller offering
    // 0x10003 to 0x20000 gets 0x10004, one offering 0x10000 to 0x10003 gets 0x10003.
    if (lowVersion > kMaxVersion || highVersion < kMinVersion || lowVersion > highVersion)
        return Err(LINEERR_INCOMPATIBLEAPIVERSION);
    *apiVersion = std::min(highVersion, kMaxVersion);
    if (extensionID != nullptr)
        *extensionID = 0;
    return 0;
}

int32_t lineGetDevCaps(HLINEAPP app, uint32_t deviceID, uint32_t, uint32_t, LINEDEVCAPS* caps)
{
    TState& s = S();
    std::lock_guard g(s.Lock);
    if (const int32_t error = CheckAppDevice(s, app, deviceID))
        return error;
    if (caps == nullptr || caps->dwTotalSize < sizeof(LINEDEVCAPS))
        return Err(LINEERR_STRUCTURETOOSMALL);
    const TDevice& d = s.Devices[deviceID];
    // The caller's size is saved across the clearing, as it limits what PutString may write. Only
    // the fixed part is cleared.
    const uint32_t total = caps->dwTotalSize;
    std::memset(caps, 0, sizeof(LINEDEVCAPS));
    caps->dwTotalSize = total;
    caps->dwUsedSize = caps->dwNeededSize = sizeof(LINEDEVCAPS);
    caps->dwPermanentLineID = d.PermanentID;
    caps->dwStringFormat = STRINGFORMAT_ASCII;
    caps->dwBearerModes = d.Direct ? LINEBEARERMODE_DATA : LINEBEARERMODE_VOICE;
    caps->dwMediaModes = LINEMEDIAMODE_DATAMODEM;
    caps->dwLineStates = d.Direct ? kLineStates & ~LINEDEVSTATE_RINGING : kLineStates;
    caps->dwNumAddresses = 1;
    // The speed comes from the configuration in force: "baud=57600" gives 57600. Without such a
    // word it stays at 19200.
    caps->dwMaxRate = 19200;
    for (const AnsiString& word : SplitFields(ConfigValue(ConfigOf(s, d), "Settings"), ' '))
        if (StartsText("baud=", word))
            caps->dwMaxRate = uint32_t(StrToIntDef(word.substr(5), 19200));
    // The closing zero byte is added by hand and counts in the size, so that the caller can use
    // the text in place as a C string.
    PutString(caps, total, caps->dwUsedSize, caps->dwNeededSize, caps->dwProviderInfoSize, caps->dwProviderInfoOffset,
              SerialDevicePath(d.Port) + '\0');
    PutString(caps, total, caps->dwUsedSize, caps->dwNeededSize, caps->dwLineNameSize, caps->dwLineNameOffset,
              d.Name + '\0');
    return 0;
}

int32_t lineOpen(HLINEAPP app, uint32_t deviceID, HLINE* line, uint32_t, uint32_t, uintptr_t callbackInstance,
                 uint32_t, uint32_t mediaModes, const LINECALLPARAMS*)
{
    TState& s = S();
    std::lock_guard g(s.Lock);
    if (const int32_t error = CheckAppDevice(s, app, deviceID))
        return error;
    if (line == nullptr)
        return Err(LINEERR_INVALPOINTER);
    if (mediaModes != 0 && (mediaModes & LINEMEDIAMODE_DATAMODEM) == 0)
        return Err(LINEERR_INVALPARAM);
    const TDevice& d = s.Devices[deviceID];
    // A device can be open once across all applications, since two monitors would take each
    // other's answers from the port.
    for (auto& [h, l] : s.Lines)
        if (l->DeviceID == deviceID)
            return Err(LINEERR_ALLOCATED);
    const int fd = OpenSerialPort(d.Port);
    if (fd < 0)
        return Err(LINEERR_RESOURCEUNAVAIL);
    const std::string config = ConfigOf(s, d);
    AnsiString settings = ConfigValue(config, "Settings");
    if (settings.empty())
        settings = kDefaultSettings;
    // From here on each failing step closes the port again, as no line owns the descriptor until
    // it is stored in Fd below.
    if (!ApplySettings(fd, settings)) {
        CloseSerialPort(fd);
        return Err(LINEERR_OPERATIONFAILED);
    }
    auto l = std::make_shared<TLine>();
    if (::pipe2(l->Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        CloseSerialPort(fd);
        return Err(LINEERR_RESOURCEUNAVAIL);
    }
    l->Handle = s.NextHandle++;
    l->App = app;
    l->DeviceID = deviceID;
    l->Device = d;
    l->Instance = callbackInstance;
    l->Fd = fd;
    l->InitCommand = ConfigValue(config, "Init");
    const AnsiString guard = ConfigValue(config, "Guard");
    // The guard time is held between 0 and 5000 ms, so "Guard=12000" gives 5000. An unreadable
    // value gives the default of 1000.
    if (!guard.empty())
        l->GuardMs = uint32_t(std::clamp(StrToIntDef(guard, int32_t(kDefaultGuardMs)), 0, 5000));
    *line = l->Handle;
    // The line must be in the table before its thread starts, because Post looks it up there and
    // drops messages for an unknown line.
    s.Lines[l->Handle] = l;
    l->Monitor = std::thread(MonitorLine, l);
    return 0;
}

int32_t lineClose(HLINE line)
{
    std::unique_lock g(S().Lock);
    if (FindLine(S(), line) == nullptr)
        return Err(LINEERR_INVALLINEHANDLE);
    CloseLineLocked(g, line);
    return 0;
}

int32_t lineSetStatusMessages(HLINE line, uint32_t lineStates, uint32_t)
{
    std::lock_guard g(S().Lock);
    TLine* l = FindLine(S(), line);
    if (l == nullptr)
        return Err(LINEERR_INVALLINEHANDLE);
    l->StatusMask = lineStates;
    return 0;
}

int32_t lineGetNumRings(HLINE line, uint32_t, uint32_t* numRings)
{
    std::lock_guard g(S().Lock);
    TLine* l = FindLine(S(), line);
    if (l == nullptr)
        return Err(LINEERR_INVALLINEHANDLE);
    if (numRings == nullptr)
        return Err(LINEERR_INVALPOINTER);
    *numRings = l->NumRings;
    return 0;
}

int32_t lineSetNumRings(HLINE line, uint32_t, uint32_t numRings)
{
    std::lock_guard g(S().Lock);
    TLine* l = FindLine(S(), line);
    if (l == nullptr)
        return Err(LINEERR_INVALLINEHANDLE);
    // The number is only stored for lineGetNumRings. The monitor does not read it and answers no
    // call by itself.
    l->NumRings = numRings;
    return 0;
}

// Queues a dial and returns its request number at once; progress follows as messages. The lock is
// held to the end, so the monitor can't post the reply before the caller's call handle has been
// written.
int32_t lineMakeCall(HLINE line, HCALL* call, const char* destAddress, uint32_t, const LINECALLPARAMS* params)
{
    TState& s = S();
    std::lock_guard g(s.Lock);
    TLine* l = FindLine(s, line);
    if (l == nullptr)
        return Err(LINEERR_INVALLINEHANDLE);
    if (call == nullptr)
        return Err(LINEERR_INVALPOINTER);
    const AnsiString number = destAddress != nullptr ? AnsiString(destAddress) : AnsiString();
    const uint32_t bearer = params != nullptr ? params->dwBearerMode : LINEBEARERMODE_VOICE;
    // A cable takes no number and needs the data bearer mode, so its caller must pass parameters:
    // without them the mode counts as voice. A modem only needs a number.
    if (l->Device.Direct ? !number.empty() || bearer != LINEBEARERMODE_DATA : number.empty())
        return Err(LINEERR_INVALADDRESS);
    for (const char c : number)
        if (!(isdigit(uint8_t(c)) || std::strchr("*#,WwPpTt!@+", c) != nullptr))
            return Err(LINEERR_INVALADDRESS); // nothing but dial characters reaches the modem
    // A line carries one call at a time. Calls that have ended but are not yet freed do not stand
    // in the way.
    for (auto& [h, c] : s.Calls)
        if (c.Line == line && (c.State & (LINECALLSTATE_IDLE | LINECALLSTATE_DISCONNECTED | LINECALLSTATE_BUSY)) == 0)
            return Err(LINEERR_RESOURCEUNAVAIL);
    const HCALL h = s.NextHandle++;
    s.Calls[h] = TCall{h, line, LINECALLSTATE_IDLE, false};
    *call = h;
    const uint32_t request = s.NextRequest++;
    l->Commands.push_back({TCommand::Dial, h, request, number});
    WakeLine(*l);
    return int32_t(request);
}

namespace {
// Shared by lineAnswer (kind 0) and lineDrop (kind 1). The state is checked as it is now, but the
// call may end before the monitor gets to the command, so RunCommand compares the call again.
int32_t QueueCallRequest(HCALL call, int kind, uint32_t validStates)
{
    TState& s = S();
    std::lock_guard g(s.Lock);
    auto it = s.Calls.find(call);
    if (it == s.Calls.end())
        return Err(LINEERR_INVALCALLHANDLE);
    if ((it->second.State & validStates) == 0)
        return Err(LINEERR_INVALCALLSTATE);
    TLine* l = FindLine(s, it->second.Line);
    if (l == nullptr)
        return Err(LINEERR_INVALLINEHANDLE);
    const uint32_t request = s.NextRequest++;
    l->Commands.push_back({kind == 0 ? TCommand::Answer : TCommand::Drop, call, request, {}});
    WakeLine(*l);
    return int32_t(request);
}
} // namespace

int32_t lineAnswer(HCALL call, const char*, uint32_t)
{
    return QueueCallRequest(call, 0, LINECALLSTATE_OFFERING | LINECALLSTATE_ACCEPTED);
}

int32_t lineAccept(HCALL call, const char*, uint32_t)
{
    TState& s = S();
    std::function<void()> wake;
    uint32_t request;
    {
        std::lock_guard g(s.Lock);
        auto it = s.Calls.find(call);
        if (it == s.Calls.end())
            return Err(LINEERR_INVALCALLHANDLE);
        if (it->second.State != LINECALLSTATE_OFFERING)
            return Err(LINEERR_INVALCALLSTATE);
        TLine* l = FindLine(s, it->second.Line);
        if (l == nullptr)
            return Err(LINEERR_INVALLINEHANDLE);
        // Accepting needs nothing from the modem: the state changes here and the reply is queued
        // directly, without the monitor. The call keeps ringing and can still be answered.
        it->second.State = LINECALLSTATE_ACCEPTED;
        request = s.NextRequest++;
        wake = PostLocked(s, l->App, {call, LINE_REPLY, l->Instance, request, 0, 0});
    }
    if (wake)
        wake();
    return int32_t(request);
}

int32_t lineDrop(HCALL call, const char*, uint32_t)
{
    // A drop is allowed in whatever state the call is. For one that has already ended, the monitor
    // just reports it idle and answers.
    return QueueCallRequest(call, 1, ~0u);
}

int32_t lineDeallocateCall(HCALL call)
{
    std::lock_guard g(S().Lock);
    auto it = S().Calls.find(call);
    if (it == S().Calls.end())
        return Err(LINEERR_INVALCALLHANDLE);
    // Only the record goes; nothing is sent to the modem. State changes of this handle are no
    // longer posted afterwards.
    S().Calls.erase(it);
    return 0;
}

int32_t lineUncompleteCall(HLINE line, uint32_t)
{
    std::lock_guard g(S().Lock);
    // No call completions are kept, so there is nothing to undo and any open line gives success.
    return FindLine(S(), line) == nullptr ? Err(LINEERR_INVALLINEHANDLE) : 0;
}

int32_t lineGetID(HLINE line, uint32_t, HCALL call, uint32_t select, VARSTRING* deviceID, const char* deviceClass)
{
    TState& s = S();
    std::lock_guard g(s.Lock);
    if (deviceID == nullptr || deviceID->dwTotalSize < sizeof(VARSTRING))
        return Err(LINEERR_STRUCTURETOOSMALL);
    if (deviceClass == nullptr || !SameText(deviceClass, "comm/datamodem"))
        return Err(LINEERR_INVALPARAM);
    TLine* l = nullptr;
    if (select == LINECALLSELECT_CALL) {
        auto it = s.Calls.find(call);
        if (it == s.Calls.end())
            return Err(LINEERR_INVALCALLHANDLE);
        l = FindLine(s, it->second.Line);
    } else
        l = FindLine(s, line);
    if (l == nullptr)
        return Err(LINEERR_INVALLINEHANDLE);
    const uint32_t total = deviceID->dwTotalSize;
    std::memset(deviceID, 0, sizeof(VARSTRING));
    deviceID->dwTotalSize = total;
    deviceID->dwUsedSize = deviceID->dwNeededSize = sizeof(VARSTRING);
    deviceID->dwStringFormat = STRINGFORMAT_BINARY;
    // A caller may first ask with the bare structure to learn the size. It gets success with the
    // needed size 4 bytes larger, and no descriptor is made that it could not receive.
    if (total < sizeof(VARSTRING) + 4) {
        deviceID->dwNeededSize += 4;
        return 0;
    }
    // The application gets a duplicate and must close it itself. Closing it leaves the monitor's
    // descriptor open, while both refer to the same port and share its settings.
    const int fd = ::fcntl(l->Fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return Err(LINEERR_RESOURCEUNAVAIL);
    const int32_t value = fd;
    std::string bytes(reinterpret_cast<const char*>(&value), 4);
    PutString(deviceID, total, deviceID->dwUsedSize, deviceID->dwNeededSize, deviceID->dwStringSize,
              deviceID->dwStringOffset, bytes);
    return 0;
}

int32_t lineTranslateAddress(HLINEAPP app, uint32_t deviceID, uint32_t, const char* addressIn, uint32_t, uint32_t,
                             LINETRANSLATEOUTPUT* output)
{
    TState& s = S();
    std::lock_guard g(s.Lock);
    if (const int32_t error = CheckAppDevice(s, app, deviceID))
        return error;
    if (output == nullptr || output->dwTotalSize < sizeof(LINETRANSLATEOUTPUT))
        return Err(LINEERR_STRUCTURETOOSMALL);
    // Dial characters are kept, blanks and the usual punctuation dropped, and anything else
    // refuses the address. "+49 (30) 12-34" becomes "+49301234" for dialling, while the
    // displayable text stays as it was given.
    std::string dialable;
    const AnsiString in = addressIn != nullptr ? AnsiString(addressIn) : AnsiString();
    for (const char c : in) {
        if (isdigit(uint8_t(c)) || std::strchr("*#,WwPpTt!@+", c) != nullptr)
            dialable += c;
        else if (!std::strchr(" -().", c))
            return Err(LINEERR_INVALADDRESS);
    }
    if (dialable.empty() || dialable.size() > 128)
        return Err(LINEERR_INVALADDRESS);
    const uint32_t total = output->dwTotalSize;
    std::memset(output, 0, sizeof(LINETRANSLATEOUTPUT));
    output->dwTotalSize = total;
    output->dwUsedSize = output->dwNeededSize = sizeof(LINETRANSLATEOUTPUT);
    PutString(output, total, output->dwUsedSize, output->dwNeededSize, output->dwDialableStringSize,
              output->dwDialableStringOffset, dialable + '\0');
    PutString(output, total, output->dwUsedSize, output->dwNeededSize, output->dwDisplayableStringSize,
              output->dwDisplayableStringOffset, in + '\0');
    return 0;
}

int32_t lineGetDevConfig(uint32_t deviceID, VARSTRING* deviceConfig, const char* deviceClass)
{
    TState& s = S();
    std::lock_guard g(s.Lock);
    if (s.Apps.empty())
        LoadDevices(s); // no application holds the list: the ini file may have changed
    if (deviceID >= s.Devices.size())
        return Err(LINEERR_BADDEVICEID);
    if (deviceConfig == nullptr || deviceConfig->dwTotalSize < sizeof(VARSTRING))
        return Err(LINEERR_STRUCTURETOOSMALL);
    if (deviceClass == nullptr || !SameText(deviceClass, "comm/datamodem"))
        return Err(LINEERR_INVALPARAM);
    const uint32_t total = deviceConfig->dwTotalSize;
    std::memset(deviceConfig, 0, sizeof(VARSTRING));
    deviceConfig->dwTotalSize = total;
    deviceConfig->dwUsedSize = deviceConfig->dwNeededSize = sizeof(VARSTRING);
    deviceConfig->dwStringFormat = STRINGFORMAT_BINARY;
    // The block goes out without a closing zero byte; its length is in the size field.
    PutString(deviceConfig, total, deviceConfig->dwUsedSize, deviceConfig->dwNeededSize, deviceConfig->dwStringSize,
              deviceConfig->dwStringOffset, ConfigOf(s, s.Devices[deviceID]));
    return 0;
}

int32_t lineSetDevConfig(uint32_t deviceID, const void* deviceConfig, uint32_t size, const char* deviceClass)
{
    TState& s = S();
    std::lock_guard g(s.Lock);
    if (s.Apps.empty())
        LoadDevices(s); // no application holds the list: the ini file may have changed
    if (deviceID >= s.Devices.size())
        return Err(LINEERR_BADDEVICEID);
    if (deviceClass == nullptr || !SameText(deviceClass, "comm/datamodem"))
        return Err(LINEERR_INVALPARAM);
    if (deviceConfig == nullptr || size == 0 || size > kMaxDevConfig)
        return Err(LINEERR_INVALPARAM);
    const TDevice& d = s.Devices[deviceID];
    const std::string block(static_cast<const char*>(deviceConfig), size);
    // Kept in memory under the permanent number and not written to the ini file, so it lasts as
    // long as the process.
    s.Configs[d.PermanentID] = block;
    // An open line takes new line settings at once; the rest at its next opening.
    for (auto& [h, l] : s.Lines)
        if (l->DeviceID == deviceID) {
            const AnsiString settings = ConfigValue(block, "Settings");
            if (!settings.empty())
                ApplySettings(l->Fd, settings);
        }
    return 0;
}

namespace {
// Holds the program's dialog function, empty until one is set. It is guarded by the state's lock,
// although it lies outside the state.
TModemConfigDialog& ConfigDialog()
{
    static TModemConfigDialog dialog;
    return dialog;
}
} // namespace

// Gives back the dialog set before, so that a caller can restore it later.
TModemConfigDialog SetModemConfigDialog(TModemConfigDialog dialog)
{
    std::lock_guard g(S().Lock);
    return std::exchange(ConfigDialog(), std::move(dialog));
}

// Lets the user edit a configuration block and returns the result without storing it; it takes
// effect when the caller passes it to lineSetDevConfig. Without a dialog the block comes back
// unchanged.
int32_t lineConfigDialogEdit(uint32_t deviceID, uintptr_t owner, const char* deviceClass, const void* configIn,
                             uint32_t sizeIn, VARSTRING* configOut)
{
    TState& s = S();
    std::unique_lock g(s.Lock);
    if (deviceID >= s.Devices.size())
        return Err(LINEERR_BADDEVICEID);
    if (deviceClass == nullptr || !SameText(deviceClass, "comm/datamodem") || sizeIn > kMaxDevConfig)
        return Err(LINEERR_INVALPARAM);
    if (configOut == nullptr || configOut->dwTotalSize < sizeof(VARSTRING))
        return Err(LINEERR_STRUCTURETOOSMALL);
    const uint32_t total = configOut->dwTotalSize;
    std::memset(configOut, 0, sizeof(VARSTRING));
    configOut->dwTotalSize = total;
    configOut->dwUsedSize = configOut->dwNeededSize = sizeof(VARSTRING);
    configOut->dwStringFormat = STRINGFORMAT_BINARY;
    std::string block = configIn != nullptr ? std::string(static_cast<const char*>(configIn), sizeIn)
                                            : ConfigOf(s, s.Devices[deviceID]);
    if (TModemConfigDialog dialog = ConfigDialog()) {
        // The name and the dialog function are copies, because the device list and the registered
        // dialog may change while the lock is released.
        const AnsiString name = s.Devices[deviceID].Name;
        g.unlock(); // the dialog runs its own event loop
        const bool ok = dialog(owner, name, block);
        g.lock();
        if (!ok)
            return Err(LINEERR_OPERATIONFAILED);
        if (block.size() > kMaxDevConfig)
            return Err(LINEERR_INVALPARAM);
    }
    PutString(configOut, total, configOut->dwUsedSize, configOut->dwNeededSize, configOut->dwStringSize,
              configOut->dwStringOffset, block);
    return 0;
}

// Delivers the queued messages in order on the calling thread and returns how many there were.
// Messages that arrive meanwhile are delivered in the same call.
int lineDispatchMessages(HLINEAPP app)
{
    TState& s = S();
    int count = 0;
    for (;;) {
        TMessage m;
        LINECALLBACK callback;
        {
            std::lock_guard g(s.Lock);
            auto it = s.Apps.find(app);
            if (it == s.Apps.end() || it->second->Queue.empty())
                return count;
            m = it->second->Queue.front();
            it->second->Queue.pop_front();
            callback = it->second->Callback;
        }
        // Called without the lock, so the callback may use the line functions. Even lineShutdown
        // is possible: the next round then finds no application and returns.
        callback(m.Device, m.Message, m.Instance, m.P1, m.P2, m.P3);
        ++count;
    }
}

// The wake function runs on monitor threads as well, so it should only signal the application's
// own loop. Closing a line from it could make that line's thread wait for itself. An empty
// function switches waking off, and an unknown application is ignored.
void lineSetMessageWake(HLINEAPP app, std::function<void()> wake)
{
    std::lock_guard g(S().Lock);
    auto it = S().Apps.find(app);
    if (it != S().Apps.end())
        it->second->Wake = std::move(wake);
}

} // namespace kym
