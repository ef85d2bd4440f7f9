/*
 * Carries out the program's internet work: it fetches weather images, transfers the configured
 * files over HTTP or FTP, and exchanges schedules between units through an FTP server. A
 * background pass comes from PollInternet, which spaces sessions, and runs RunSession; the
 * operator's commands go through BeginOperatorRun and EndOperatorRun instead. Both ways bracket
 * their work with PrepareConnection and HangUp, which keep the shared busy count. The schedule
 * exchange logs in, takes a lock file on the server, walks the schedule files against a list of
 * sizes and times, and then gives the lock back. Long loops look at FAborted, and the clients'
 * waits run a pump that throws once it is set.
 */
#include "net/uInternetSession.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/dutils_paths.h"
#include "foundation/dutils_routines.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "foundation/uQvStreams.h"
#include "foundation/uXMLParser.h"
#include "net/uInternetControls.h"
#include "net/uRAS.h"
#include "net/uSimpleFTP.h"
#include "net/uSimpleWeb.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/sys/inifile.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"

namespace kym {

// Number of users of the connection at this moment. PollInternet raises it around its start call
// and PrepareConnection raises it again, so it can stand at 2 during one background session. Above
// zero it holds back both a new poll and an operator run.
std::atomic<int32_t> InternetBusyCount{0};
// Start time of the latest polled session as a date-time. Zero means that nothing has polled yet:
// the first PollInternet then stores the current time, so the first session starts one session gap
// later and not at once.
std::atomic<double> LastInternetSession{0};

namespace {

// ReadNamedFiles accepts a stream only when its first four bytes, read little-endian, equal one of
// these two values.
constexpr uint32_t kPageSignature = 0x411A2030;
constexpr uint32_t kScheduleSignature = 0x421A4050;
constexpr double kSessionGap = 1.0 / 960;   // 90 seconds
// Limit for a reply held in memory by RunCommandSection, 4 MiB. A GET reply is limited while it
// arrives, a POST reply is cut after it has come in.
constexpr int64_t kMaxReply = 4 * 1024 * 1024;

AnsiString FormatStamp(TDateTime t) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", t); }

// Pads with zeros to six digits, so 42 becomes "000042". The result serves both as the unit name
// in a lock record, whose field is six bytes wide, and as part of the exchanged file names such as
// "ky000042.scd", so sender and receiver must format it alike.
AnsiString FormatInt6(int32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.6d", value);
    return buf;
}

// Appends bytes at the end of a file, creating it when missing.
void AppendBytes(const AnsiString& path, const AnsiString& bytes)
{
    std::unique_ptr<TFileStream> f;
    if (FileExists(path))
        f = std::make_unique<TFileStream>(path, fmOpenWrite | fmShareDenyWrite);
    else
        f = std::make_unique<TFileStream>(path, fmCreate);
    // An existing file is opened with the position at its start, so without this seek the new
    // bytes would overwrite the oldest ones.
    f->Seek(0, soEnd);
    f->WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

bool HasWildcard(const AnsiString& s) { return s.find_first_of("*?") != AnsiString::npos; }

// An empty string becomes "/", so a name joined to an empty remote path ends up in the root
// folder.
AnsiString WithSlash(const AnsiString& s)
{
    return (s.empty() || s.back() != '/') ? s + "/" : s;
}

// The native folder (with a trailing '/') of a stored local name.
AnsiString LocalFolder(const AnsiString& native) { return ExtractFilePath(native); }

uint32_t GetLE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Writes in place, low byte first; the string must already reach at least to at + 3.
void PutLE32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A stream that limits how much goes into memory (replies of scripted requests).
class TBoundedStringStream : public TStream {
public:
    explicit TBoundedStringStream(int64_t limit) : FLimit(limit) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override
    {
        // Bytes beyond the limit are dropped, yet the full count is reported as written. The HTTP
        // client therefore sees no short write and can read the reply to its end, while Data never
        // grows past FLimit.
        const int64_t room = std::max<int64_t>(0, FLimit - int64_t(Data.size()));
        Data.append(static_cast<const char*>(buffer), size_t(std::min(room, count)));
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return int64_t(Data.size()); }
    std::string Data;

private:
    int64_t FLimit;
};

} // namespace

// Folders collects the local folders that share one protected list. It ignores duplicates, so a
// folder used by several files is cleaned once.
TProtectData::TProtectData()
{
    Folders.SetSorted(true);
    Folders.SetDuplicates(TDuplicates::dupIgnore);
}

// Sorted by the name of the protected list, because RegisterProtectedList looks records up with
// Find.
TProtectRecords::TProtectRecords()
{
    SetSorted(true);
}

TProtectRecords::~TProtectRecords()
{
    FreeRecords();
}

// The list owns its objects, and they must be deleted before Clear drops the pointers to them.
// Afterwards the list is empty, so the second call from the destructor finds nothing to delete.
void TProtectRecords::FreeRecords()
{
    for (int i = 0; i < Count(); ++i)
        delete Objects(i);
    Clear();
}

// ---------------------------------------------------------------- pure helpers

bool ParseListingLine(TStringList& list, const AnsiString& line)
{
    // Splits one line of a server's directory listing into fields, which are appended to the list;
    // callers pass an empty one. "-rw-r--r-- 1 ftp ftp 1024 Jan 05 12:00 my file.jpg" gives nine
    // fields, with the size "1024" at index 4 and "my file.jpg" at index 8. The callers depend on
    // these two positions, and a line with fewer than nine fields gives false.
    AnsiString rest = line;
    while (!rest.empty()) {
        // A tab anywhere in the rest is taken before a space, even when the space comes first.
        size_t end = rest.find('\t');
        if (end == AnsiString::npos)
            end = rest.find(' ');
        // Once eight fields are stored, the whole rest becomes the ninth, which keeps a file name
        // with spaces in one piece.
        if (end == AnsiString::npos || list.Count() > 7)
            end = rest.size();
        list.Add(rest.substr(0, end));
        rest = Trim(end < rest.size() ? rest.substr(end + 1) : AnsiString());
    }
    return list.Count() >= 9;
}

namespace {

// Elements with these tags are left out together with everything below them, because ElementText
// never pushes them on its stack.
bool SkippedTag(const AnsiString& tag)
{
    return SameText(tag, "HEAD") || SameText(tag, "SCRIPT") || SameText(tag, "OBJECT") || tag == "!--";
}

// Iterative, so that deep documents do not run out of stack.
AnsiString ElementText(const TXMLSymbol* root)
{
    // One level of the walk: the element and the index of its next child to visit. The explicit
    // stack takes the place of recursion.
    struct TFrame {
        const TXMLSymbol* Node;
        size_t Next;
    };
    AnsiString out;
    std::vector<TFrame> stack;
    // Appends the text of one element itself, after its children were handled. TR, TH and P end
    // the line even when their own text is empty, which keeps table rows and paragraphs on
    // separate lines; other elements add a space, and nothing when they have no text.
    auto own = [&](const TXMLSymbol* n) {
        AnsiString text = Trim(DecodeEntities(n->Text));
        if (SameText(n->Tag, "TR") || SameText(n->Tag, "TH") || SameText(n->Tag, "P"))
            out += text + "\r\n";
        else if (!text.empty())
            out += (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) ? text : text + " ";
    };
    if (SkippedTag(root->Tag) || (root->Kind & skComment))
        return out;
    stack.push_back({root, 0});
    while (!stack.empty()) {
        TFrame& f = stack.back();
        if (f.Next < f.Node->Children().size()) {
            // Next is advanced before the push, because push_back may move the frames and leave f
            // dangling. For the same reason f is not touched again in this round.
            const TXMLSymbol* child = f.Node->Children()[f.Next++];
            if (!SkippedTag(child->Tag) && !(child->Kind & skComment))
                stack.push_back({child, 0});
            continue;
        }
        own(f.Node);
        stack.pop_back();
    }
    return out;
}

} // namespace

// Joins the texts of the parser's symbols in their order, each gathered with its subtree by
// ElementText.
AnsiString ExtractHTMLText(const AnsiString& html)
{
    THTMLParser parser;
    parser.Parse(html);
    AnsiString out;
    for (int i = 0; i < parser.GetCount(); ++i)
        out += ElementText(parser.GetSymbol(i));
    return out;
}

AnsiString SubstituteVariables(const TStringList& variables, const AnsiString& text)
{
    // Replaces each %Name% by the variable's value and turns "%%" into a single "%". With User set
    // to bob, "/get?u=%User%&r=100%%" becomes "/get?u=bob&r=100%". A lone "%" as the last
    // character stays as it is, since the loop needs a character after it.
    AnsiString s = text;
    size_t i = 0;
    while (s.size() > 0 && i + 1 < s.size()) {
        if (s[i] != '%') {
            ++i;
            continue;
        }
        if (s[i + 1] == '%') {
            // Removes one of the two percent signs and steps over the other, which would otherwise
            // be taken as the start of a name.
            s.erase(i, 1);
            ++i;
            continue;
        }
        size_t end = s.find('%', i + 1);
        // Without a closing "%" the whole rest of the text counts as the name and is replaced.
        const size_t stop = end == AnsiString::npos ? s.size() : end + 1;
        const AnsiString name = s.substr(i + 1, (end == AnsiString::npos ? s.size() : end) - i - 1);
        const AnsiString value = variables.Values(name);
        s.replace(i, stop - i, value);
        // Continues behind the inserted value, so a "%" inside a value is not expanded again and
        // the loop cannot run in circles on a value that holds its own name.
        i += value.size();
    }
    return s;
}

bool IsBareFileName(const AnsiString& name)
{
    // True only for a plain name that can be joined to a folder and stays in that folder. A
    // separator, a colon or ".." would change the folder or the drive, so names taken from
    // listings, schedules and file-time records pass through here before they become part of a
    // path.
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':')
            return false;
    return true;
}

bool ReadNamedFiles(TStream& stream, std::vector<AnsiString>& names)
{
    // Collects the file names stored in a page or schedule file. The stream must stand at its
    // start, because the signature is read at the current position and the chunks from offset 4.
    // False means only that the signature did not match; a broken chain of chunks still gives true
    // with the names found up to there.
    uint8_t head[4];
    if (stream.Read(head, 4) != 4)
        return false;
    const uint32_t sig = GetLE32(head);
    if (sig != kPageSignature && sig != kScheduleSignature)
        return false;
    const int64_t size = stream.GetSize();
    int64_t pos = 4;
    while (pos + 8 <= size) {
        uint8_t h[8];
        stream.Seek(pos, soBeginning);
        if (stream.Read(h, 8) != 8)
            break;
        // A chunk is a kind, a size and the data, and the size includes its own four bytes. A
        // chunk at 4 with size 14 carries 10 data bytes, and the next one starts at 4 + 4 + 14 =
        // 22. The lower bound of 4 on the size makes every round move forward by at least 8 bytes.
        const int32_t kind = int32_t(GetLE32(h));
        const int32_t chunk = int32_t(GetLE32(h + 4));
        if (kind == 0)
            break;
        // The size counts itself; a size that reaches past the end ends the scan.
        if (chunk < 4 || chunk > size - pos - 4)
            break;
        // Kind 5 carries a file name. One longer than 4096 bytes is passed over without ending the
        // scan, so no large buffer is allocated for it.
        if (kind == 5 && chunk - 4 <= 4096) {
            AnsiString name(size_t(chunk - 4), '\0');
            if (stream.Read(name.data(), chunk - 4) != chunk - 4)
                break;
            // The stored name may be padded; it is cut at its first zero byte.
            name.resize(std::strlen(name.c_str()));
            if (!name.empty())
                names.push_back(name);
        }
        pos += 4 + chunk;
    }
    return true;
}

bool ParseLockFile(const std::string& bytes, TLockFile& lock)
{
    // The layout is a mode byte, one byte that is not read, a little-endian count at offset 2, and
    // from offset 6 records of 11 bytes: a four-byte time, a unit name of six bytes and one more
    // byte. The result is emptied first, so a text of fewer than six bytes gives false and a lock
    // without records.
    lock = TLockFile();
    if (bytes.size() < 6)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    lock.Mode = p[0];
    const int64_t count = int32_t(GetLE32(p + 2));
    // The stored count is not relied on: only records that are completely present are read. With
    // 28 bytes and a count of 100, (28 - 6) / 11 = 2 records are taken, and a negative count gives
    // none.
    const int64_t fits = int64_t(bytes.size() - 6) / 11;
    const int64_t n = std::clamp<int64_t>(count, 0, fits);
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* r = p + 6 + 11 * i;
        TLockRecord rec;
        rec.Time = GetLE32(r);
        rec.Unit.assign(reinterpret_cast<const char*>(r + 4), 6);
        // A unit name shorter than six characters is padded with zero bytes, which must go before
        // it can be compared with the unit's own name.
        rec.Unit.resize(std::strlen(rec.Unit.c_str()));
        lock.Records.push_back(rec);
    }
    return true;
}

std::string WriteLockFile(const TLockFile& lock)
{
    // The counterpart of ParseLockFile; two records give 6 + 22 = 28 bytes. The string starts out
    // filled with zeros, so the bytes that are not set and the padding of short unit names are
    // zero.
    std::string s(6 + 11 * lock.Records.size(), '\0');
    s[0] = char(lock.Mode);
    PutLE32(s, 2, uint32_t(lock.Records.size()));
    for (size_t i = 0; i < lock.Records.size(); ++i) {
        PutLE32(s, 6 + 11 * i, lock.Records[i].Time);
        std::memcpy(&s[6 + 11 * i + 4], lock.Records[i].Unit.data(), std::min<size_t>(6, lock.Records[i].Unit.size()));
    }
    return s;
}

bool ReadFileTimeRecord(TStream& stream, TFileTimeRecord& record)
{
    // Reads the record at the current position and leaves the stream at the next one. False means
    // that no complete record follows, which the callers take as the end of the list; the position
    // is then of no use.
    const int64_t at = stream.Seek(0, soCurrent);
    const int64_t size = stream.GetSize();
    uint8_t buf[kFileTimeRecordSize];
    if (at < 0 || size - at < kFileTimeRecordSize || stream.Read(buf, kFileTimeRecordSize) != kFileTimeRecordSize)
        return false;
    // A stored size of 0 stands for the standard size. A larger one is accepted and its extra
    // bytes are skipped by the seek below, but a size that is too small or reaches past the end of
    // the stream is refused, so a scan always moves forward.
    int32_t recordSize = int32_t(GetLE32(buf));
    if (recordSize == 0)
        recordSize = kFileTimeRecordSize;
    if (recordSize < kFileTimeRecordSize || recordSize > size - at)
        return false;
    record.RecordSize = recordSize;
    record.FileSize = int32_t(GetLE32(buf + 8));
    record.FileTime = uint64_t(GetLE32(buf + 12)) | uint64_t(GetLE32(buf + 16)) << 32;
    // The remote name has a length byte in front and at most 12 characters. The local name has no
    // length; it ends at a zero byte or after 260 bytes.
    const size_t len = std::min<size_t>(buf[20], 12);
    record.RemoteName.assign(reinterpret_cast<const char*>(buf + 21), len);
    record.LocalName.assign(reinterpret_cast<const char*>(buf + 96), 260);
    record.LocalName.resize(strnlen(record.LocalName.c_str(), 260));
    stream.Seek(at + recordSize, soBeginning);
    return true;
}

std::string EncodeFileTimeRecord(const TFileTimeRecord& record)
{
    // Writes a record of the standard size in the layout that ReadFileTimeRecord expects, with
    // zeros in the bytes it does not set. The local name is cut at 259 characters so that a zero
    // byte always follows it.
    std::string s(kFileTimeRecordSize, '\0');
    PutLE32(s, 0, kFileTimeRecordSize);
    PutLE32(s, 8, uint32_t(record.FileSize));
    PutLE32(s, 12, uint32_t(record.FileTime));
    PutLE32(s, 16, uint32_t(record.FileTime >> 32));
    const size_t len = std::min<size_t>(record.RemoteName.size(), 12);
    s[20] = char(len);
    std::memcpy(&s[21], record.RemoteName.data(), len);
    std::memcpy(&s[96], record.LocalName.data(), std::min<size_t>(record.LocalName.size(), 259));
    return s;
}

// Days from 1601-01-01 to the date-time origin 1899-12-30.
constexpr double kFileTimeOriginDays = 109205.0;

uint64_t DateTimeToFileTime(TDateTime value)
{
    // Rounds to whole seconds, because FindFileRecord compares these values for equality and a
    // date-time held as a fraction of a day carries small errors. The value 0.0 gives 109205 *
    // 86400 = 9435312000 seconds, counted in units of 100 nanoseconds. Dates before 1601 give 0.
    const double seconds = std::round((value + kFileTimeOriginDays) * 86400.0);
    return seconds <= 0 ? 0 : uint64_t(seconds) * 10000000ull;
}

TDateTime FileTimeToDateTime(uint64_t value)
{
    // The integer division drops the part below one second, so a time set from the result gives
    // whole seconds again when it is converted back.
    return double(value / 10000000ull) / 86400.0 - kFileTimeOriginDays;
}

bool ExtractAfter(const AnsiString& reply, const AnsiString& search, AnsiString& value)
{
    // Takes the text behind the first occurrence of search, up to a delimiter, a control character
    // or the length limit. In the reply id="abc/x" the search text id=" gives abc. Success may
    // come with an empty value, when a delimiter follows directly; on a miss value keeps what it
    // had.
    const size_t at = reply.find(search);
    if (search.empty() || at == AnsiString::npos)
        return false;
    value.clear();
    for (size_t i = at + search.size(); i < reply.size() && value.size() < kMaxExtractedValue; ++i) {
        const unsigned char c = reply[i];
        if (c < 32 || c == '"' || c == ',' || c == '/' || c == '|' || c == 127)
            break;
        value += char(c);
    }
    return true;
}

// ---------------------------------------------------------------- session

TInternetSession::TInternetSession()
    : RegKey(GetRegKey())
{
    FHTTP = std::make_unique<THTTPControl>();
    FFTP = std::make_unique<TFTPControl>();
    FHTTP->OnDebug = [this](TObject* c, const AnsiString& t) { DebugLine(c, t); };
    FFTP->OnDebug = [this](TObject* c, const AnsiString& t) { DebugLine(c, t); };
    // Every wait of the clients passes here: an abort ends it at once.
    auto pump = [this] {
        if (FAborted)
            throw ESocketError("Aborted");
        Pump();
    };
    FHTTP->OnPump = pump;
    FFTP->OnPump = pump;
    RAS1 = std::make_unique<TRAS>();
}

TInternetSession::~TInternetSession()
{
    // The clients are destroyed after this body has run. With the callbacks cleared, nothing they
    // still report reaches a session that is being taken down.
    if (FHTTP)
        FHTTP->OnDebug = nullptr;
    if (FFTP)
        FFTP->OnDebug = nullptr;
}

// Clock replaces the system time when it is set. The due times, lock times and remote names are
// all built on this one source.
TDateTime TInternetSession::NowTime() const { return Clock ? Clock() : Now(); }
bool TInternetSession::IsTerminating() const { return Terminating && Terminating(); }
void TInternetSession::Pump()
{
    if (ProcessMessages)
        ProcessMessages();
}
// Runs the call through RunOnGui, or directly when none is set. RunOnGui must not return before
// the call has ended, because the callers' lambdas write into local variables and the results are
// read straight afterwards.
void TInternetSession::OnGui(const std::function<void()>& call)
{
    if (RunOnGui)
        RunOnGui(call);
    else
        call();
}

uint32_t TInternetSession::UnixNow() const
{
    // 25569 is the number of days from 1899-12-30 to 1970-01-01, so 25570.5 gives 1.5 * 86400 =
    // 129600 seconds. The session's clock is taken as it is, without a time zone conversion.
    return uint32_t(int64_t(std::llround((NowTime() - 25569.0) * 86400.0)));
}

void TInternetSession::LogLine(const AnsiString& text)
{
    // The lock stays held while OnOperatorLog runs, and a std::mutex cannot be taken twice by one
    // thread, so that handler must not call back into LogLine. In an operator run the text goes to
    // the handler alone; otherwise it goes to the log file, provided that TrackRemote is on.
    std::lock_guard<std::mutex> guard(FLogLock);
    if (FOperatorRun) {
        if (OnOperatorLog)
            OnOperatorLog(text);
    } else if (Config && Config->TrackRemote) {
        AppendTimestampedLine(ExpandDataPath(".\\Internet.Log"), text, false, 0);
    }
}

void TInternetSession::DebugLine(TObject*, const AnsiString& text) { LogLine(text); }
void TInternetSession::RasStatus(TObject*, const AnsiString& text) { LogLine("RAS:" + text); }

void TInternetSession::Abort()
{
    // Only sets flags; the running work ends when its loop or the clients' pump next looks at
    // them. FSimpleFTP is created by the first FTP transfer, so it may not exist yet.
    FAborted = true;
    FFTP->Stop = true;
    if (FSimpleFTP)
        FSimpleFTP->Aborted = true;
}

bool TInternetSession::PollInternet(const std::function<void()>& start)
{
    // Starts a session when none is running and the last one began at least 90 seconds ago. The
    // result does not tell whether a session was started; it turns false only when the program is
    // ending.
    if (IsTerminating())
        return false;
    const TDateTime now = NowTime();
    if (LastInternetSession.load() == 0)
        LastInternetSession = now;
    if (InternetBusyCount.load() <= 0 && now >= LastInternetSession.load() + kSessionGap) {
        // The time is stored before the start, so the gap is counted between starts and a session
        // that fails is not repeated at once. Exceptions are dropped here so that the count is
        // lowered again in every case.
        LastInternetSession = now;
        ++InternetBusyCount;
        try {
            start();
        } catch (...) {
        }
        --InternetBusyCount;
    }
    return true;
}

bool TInternetSession::DialOnce()
{
    // One dialing attempt. The RAS object is only touched inside OnGui, while this thread looks at
    // its state every 50 ms until the dialing has finished, the time-out is reached or the session
    // is aborted. The result is the connection state seen last.
    bool started = false;
    OnGui([&] {
        RAS1->EntryName = InternetSettings::Account;
        RAS1->UserName = InternetSettings::Username;
        RAS1->Password = InternetSettings::Password;
        RAS1->RedialAttempts = 1;
        RAS1->OnStatus = [this](TObject* c, const AnsiString& t) { RasStatus(c, t); };
        RAS1->ConnectionState = 0;
        started = RAS1->Dial() == 0;
    });
    const uint64_t start = GetTickCount64();
    bool finished = false;
    bool connected = false;
    while (!FAborted) {
        OnGui([&] {
            finished = RAS1->DialFinished();
            connected = RAS1->ConnectionState == RASCS_Connected;
        });
        // Tested after the state was read, so a Dial call that failed leaves after one look
        // instead of waiting for the time-out.
        if (finished || !started)
            break;
        if (GetTickCount64() - start > DialTimeOutMs) {
            LogLine("Time-Out");
            break;
        }
        Pump();
        Sleep(50);
    }
    return connected;
}

bool TInternetSession::PrepareConnection()
{
    using namespace InternetSettings;
    // Sets up the clients for the configured way out: method 1 uses a proxy, method 2 dials,
    // anything else connects directly. After true the busy count is one higher and the caller must
    // call HangUp; after false the count is as it was.
    if (IsTerminating())
        return false;
    if (Method == 1) {
        FHTTP->ProxyForm = HTTPMethod;
        // The port is added only when it differs from the protocol's usual one: a proxy named
        // "gate" with port 8080 becomes "gate:8080", with port 80 it stays "gate".
        FHTTP->Proxy = Proxy + (HTTPPort != 80 ? ":" + IntToStr(HTTPPort) : AnsiString());
        FFTP->ProxyForm = FTPMethod;
        FFTP->ProxyUser = FTPUser;
        FFTP->ProxyPassword = FTPPassword;
        FFTP->Proxy = Proxy + (FTPPort != 21 ? ":" + IntToStr(FTPPort) : AnsiString());
    } else {
        FHTTP->Proxy.clear();
        FFTP->Proxy.clear();
        FFTP->ProxyForm = -1;
    }
    ++InternetBusyCount;
    if (Method != 2)
        return true;
    // The number of attempts in all. With 3 the loop dials at most three times and logs 3, 2 and
    // 1; 0 or 1 still dials once.
    int32_t n = CurrentRemoteConfig ? CurrentRemoteConfig->DialAttempts : 1;
    bool ok = false;
    for (;;) {
        LogLine("Dialing RAS connection: " + Account + " (" + IntToStr(n) + " retries)");
        ok = DialOnce();
        if (ok || n - 1 <= 0 || FAborted)
            break;
        --n;
    }
    if (!ok) {
        --InternetBusyCount;
        return false;
    }
    return true;
}

void TInternetSession::HangUp()
{
    // The counterpart of a successful PrepareConnection. With dial-up it waits until the line is
    // reported as disconnected, but no longer than HangUpTimeOutMs, so a line that does not answer
    // cannot hold the session for good.
    if (InternetSettings::Method == 2) {
        OnGui([&] { RAS1->HangUpAndNotify(); });
        const uint64_t start = GetTickCount64();
        bool down = false;
        while (!down && GetTickCount64() - start < HangUpTimeOutMs) {
            OnGui([&] {
                RAS1->ProcessEvents();
                down = RAS1->ConnectionState == RASCS_Disconnected;
            });
            if (!down) {
                Pump();
                Sleep(50);
            }
        }
    }
    // Lowers the count only while it is above zero. The compare-and-exchange repeats when another
    // thread changed the count in between, so no update is lost and the count never turns negative
    // here.
    int32_t c = InternetBusyCount.load();
    while (c > 0 && !InternetBusyCount.compare_exchange_weak(c, c - 1)) {
    }
}

namespace {
bool DueByTime(const TInternetFile& f, TDateTime now)
{
    // Hours 6 makes a file due 6 / 24 = 0.25 days after its last transfer. Hours of 0 or less
    // never comes due by time; such a file is moved by an operator run or together with a due
    // protected list.
    return f.Hours > 0 && now >= f.Last + f.Hours / 24.0;
}
} // namespace

void TInternetSession::RunSession()
{
    // One background session: weather maps and schedule exchange when their time has come, then
    // the files that are due. The line is opened by the first step that needs it and shared by the
    // later ones, and a failed connection ends the session.
    TProtectRecords records;
    bool connected = false;
    FAborted = false;
    try {
        const TDateTime now = NowTime();
        bool go = true;
        if (InternetSettings::WeatherHours != 0 &&
            now >= InternetSettings::WeatherTime + InternetSettings::WeatherHours / 24.0) {
            // Set in memory before connecting, so a failed connection is not tried again for the
            // maps until the next interval. The registry gets the time only once the connection
            // stands.
            InternetSettings::WeatherTime = now;
            if (!connected) {
                go = PrepareConnection();
                connected = go;
            }
            if (go) {
                SaveWeatherTime(RegKey + "\\Internet\\Weather", now);
                FetchWeatherMaps();
                if (InternetSettings::FTPSendTo)
                    SendSchedules();
                if (InternetSettings::FTPReceiveFrom)
                    ReceiveSchedules();
            }
        }
        if (go) {
            // When one file with a protected list is due, the enabled files that have such a list
            // all go in this session. Cleaning deletes what is not named in the list's record, and
            // the names come from the transfers; if only the due file ran, the files belonging to
            // the others would look unknown and be deleted.
            bool protectedDue = false;
            for (TInternetFile* f = TInternetFile::First; f; f = f->Next)
                if (DueByTime(*f, now) && !(f->Flags & ifDisabled) && !f->Protected.empty())
                    protectedDue = true;
            for (TInternetFile* f = TInternetFile::First; f && !IsTerminating() && !FAborted; f = f->Next) {
                if (f->Flags & ifDisabled)
                    continue;
                if (!DueByTime(*f, now) && !(!f->Protected.empty() && protectedDue))
                    continue;
                RegisterProtectedList(records, *f);
                if (!connected) {
                    if (!PrepareConnection()) {
                        go = false;
                        break;
                    }
                    connected = true;
                }
                TransferFile(*f);
            }
            if (go)
                CleanProtectedFolders(records);
        }
    } catch (...) {
    }
    // FProtect points at an object owned by records, so it is cleared before the records are
    // freed. These steps stand behind the catch so that an exception cannot leave the line open or
    // the busy count raised.
    FProtect = nullptr;
    records.FreeRecords();
    if (connected)
        HangUp();
}

bool TInternetSession::BeginOperatorRun()
{
    // A background session uses the same clients: the operator waits for it to end.
    if (InternetBusyCount.load() > 0) {
        LogLine("An internet session is running; try again when it has ended.");
        return false;
    }
    // Set before PrepareConnection so that the dialing messages already reach the operator. A
    // failure takes it back. After true, EndOperatorRun must follow.
    FOperatorRun = true;
    FAborted = false;
    // Abort leaves Stop set on the client, so it has to be cleared for the next run.
    FFTP->Stop = false;
    if (!PrepareConnection()) {
        FOperatorRun = false;
        return false;
    }
    return true;
}

void TInternetSession::EndOperatorRun()
{
    // Closes the clients before the line goes down. FOperatorRun is reset last, so that the
    // messages up to the end of HangUp still go to the operator and not to the log file.
    FHTTP->Close();
    FFTP->Close();
    if (FAborted)
        LogLine("Operation Aborted");
    HangUp();
    FOperatorRun = false;
}

bool TInternetSession::UpdateWeatherMapsNow()
{
    if (!BeginOperatorRun())
        return false;
    try {
        FetchWeatherMaps();
    } catch (...) {
    }
    EndOperatorRun();
    return true;
}

bool TInternetSession::TransferFilesNow()
{
    if (!BeginOperatorRun())
        return false;
    TProtectRecords records;
    try {
        // The operator's command takes the enabled files whether they are due or not. The
        // protected lists are therefore gathered from the full set before the folders are cleaned.
        for (TInternetFile* f = TInternetFile::First; f && !FAborted && !IsTerminating(); f = f->Next) {
            RegisterProtectedList(records, *f);
            TransferFile(*f);
        }
        CleanProtectedFolders(records);
    } catch (...) {
    }
    FProtect = nullptr;
    records.FreeRecords();
    EndOperatorRun();
    return true;
}

bool TInternetSession::ReceiveSchedulesNow()
{
    if (!BeginOperatorRun())
        return false;
    try {
        ReceiveSchedules();
    } catch (...) {
    }
    EndOperatorRun();
    return true;
}

bool TInternetSession::SendSchedulesNow()
{
    if (!BeginOperatorRun())
        return false;
    try {
        SendSchedules();
    } catch (...) {
    }
    EndOperatorRun();
    return true;
}

// ---------------------------------------------------------------- transfer step

void TInternetSession::RegisterProtectedList(TProtectRecords& records, TInternetFile& file)
{
    // Makes the record of this file's protected list the current one in FProtect, creating it on
    // first use. Files that name the same list share one record, so their names and folders add
    // up. Without ifClean nothing is registered.
    if (file.Protected.empty() || !(file.Flags & ifClean))
        return;
    int index;
    TProtectData* record;
    if (records.Find(file.Protected, index)) {
        record = static_cast<TProtectData*>(records.Objects(index));
    } else {
        record = new TProtectData;
        records.AddObject(file.Protected, record);
    }
    FProtect = record;
    const AnsiString folder = LocalFolder(ExpandDataPath(file.Local));
    if (record->Folders.IndexOf(folder) < 0)
        record->Folders.Add(folder);
}

void TInternetSession::LogTransfer(char status, const AnsiString& name, int64_t bytes, const AnsiString& folder,
                                   TDateTime end, TDateTime start)
{
    // Writes one line to the transfer log: start, end, status ('C' retrieved, 'F' failed), name,
    // folder and size. The size is rounded up to whole K: 1 and 1024 bytes give 1K, 1025 bytes
    // give 2K. A log that cannot be written does not disturb the transfer.
    if (!Config || Config->TrackingCode.empty())
        return;
    try {
        const AnsiString line = FormatStamp(start) + "\t" + FormatStamp(end) + "\t" + AnsiString(1, status) + "\t" +
                                name + "\t" + folder + "\t" + IntToStr((bytes + 1023) / 1024) + "K";
        AppendTextLine(GetLogFileName("transfer", false), line);
    } catch (...) {
    }
}

void TInternetSession::TransferFile(TInternetFile& file)
{
    if (file.Flags & ifDisabled)
        return;
    file.Last = NowTime();
    LogLine(file.Describe());
    // The first slash separates the host from the path: "host/a/b.jpg" gives "host" and
    // "/a/b.jpg", and a name without a slash gets the path "/".
    const size_t slash = file.Remote.find('/');
    const AnsiString host = file.Remote.substr(0, slash);
    const AnsiString path = slash == AnsiString::npos ? AnsiString("/") : file.Remote.substr(slash);
    if ((file.Flags & ifAccessMask) == ifFTP)
        TransferFTP(file);
    else
        TransferWeb(file, host, path);
    // Set once more at the end, so the interval runs from the end of the transfer. The transfer
    // methods log their failures and return, so a file that failed also waits for its next
    // interval.
    file.Last = NowTime();
}

void TInternetSession::TransferWeb(TInternetFile& file, const AnsiString& host, const AnsiString& path)
{
    const AnsiString local = ExpandDataPath(file.Local);
    const bool adapter = (file.Flags & ifHTTPS) != 0;
    const AnsiString url = ((file.Flags & ifAccessMask) == ifAccessMask ? "https://" : "http://") + file.Remote;
    AnsiString tempName;
    try {
        if (!adapter)
            FHTTP->Host = host;
        // Stays empty when neither a user nor a password is given; otherwise both are joined by a
        // colon, even if one of them is empty.
        const AnsiString credentials =
            (!file.User.empty() || !file.Password.empty()) ? file.User + ":" + file.Password : AnsiString();
        if (file.Flags & ifTransmit) {
            const uint64_t t0 = GetTickCount64();
            if (adapter) {
                TipsHTTPS https;
                https.SetUser(file.User);
                https.DefaultPassword = file.Password;
                https.LocalFile = local;
                if (https.Post(url))
                    LogLine("Posted in " + IntToStr(int64_t(GetTickCount64() - t0)) + "ms");
                else
                    LogLine("HTTP Exception=<" + https.ResponseLine + ">");
            } else {
                auto stream = std::make_unique<TFileStream>(local, fmOpenRead | fmShareDenyNone);
                FHTTP->Credentials = credentials;
                if (!FHTTP->Put(path, AnsiString(), std::move(stream)))
                    LogLine("HTTP Exception=<" + FHTTP->LastReply + ">");
            }
        } else if (!file.Account.empty()) {
            // For a web file that is received, Account holds the name of a command file. Its
            // script then decides what is requested and where it is stored, and the file's own
            // remote and local names are not used for a download.
            FHTTP->Credentials = credentials;
            RunCommandFile(file.Account, file.User, file.Password);
        } else {
            const bool strip = (file.Flags & ifStripHTML) != 0;
            if (strip) {
                // With ifStripHTML the page first goes to a temporary file, and only its extracted
                // text is written to the local name. tempName is declared outside the try so that
                // the file can be deleted at the end after a failure too.
                tempName = CreateUniqueFile(TempFolder(), "Kym", ".TMP", true);
                if (tempName.empty())
                    throw Exception("No temporary file");
            }
            bool ok = false;
            const uint64_t t0 = GetTickCount64();
            if (adapter) {
                TipsHTTPS https;
                https.SetUser(file.User);
                https.DefaultPassword = file.Password;
                https.LocalFile = strip ? tempName : local;
                if (https.Get(url) && !https.ResponseCode.empty() && https.ResponseCode[0] == '2') {
                    auto out = strip ? std::unique_ptr<TFileStream>(new TFileStream(tempName, fmCreate))
                                     : std::unique_ptr<TFileStream>(new TTempFileStream(local));
                    if (https.Body())
                        out->WriteBuffer(https.Body()->Memory(), https.Body()->GetSize());
                    ok = true;
                    LogLine("Retrieved in " + IntToStr(int64_t(GetTickCount64() - t0)) + "ms");
                }
            } else {
                FHTTP->Credentials = credentials;
                std::unique_ptr<TFileStream> out = strip ? std::unique_ptr<TFileStream>(new TFileStream(tempName, fmCreate))
                                                         : std::unique_ptr<TFileStream>(new TTempFileStream(local));
                try {
                    const AnsiString headers = FHTTP->Get(path, AnsiString(), *out);
                    // A download counts only when headers came, the reply code is good and the
                    // client reports no failure. Without that the stream is discarded, so an error
                    // page does not take the place of the local file.
                    ok = !headers.empty() && FHTTP->ReplyOK() && !FHTTP->Failed;
                } catch (...) {
                    ok = false;
                    if (auto* t = dynamic_cast<TTempFileStream*>(out.get()))
                        t->Discard();
                    // Passed on to the outer handler, which writes the log line; this one is only
                    // there to discard the partial file first.
                    throw;
                }
                if (!ok)
                    if (auto* t = dynamic_cast<TTempFileStream*>(out.get()))
                        t->Discard();
            }
            if (ok && strip) {
                // The text replaces the local file only through a committed temporary file.
                try {
                    AnsiString html;
                    if (ReadFileToString(tempName, html)) {
                        const AnsiString text = ExtractHTMLText(html);
                        TTempFileStream out(local);
                        out.WriteBuffer(text.data(), int64_t(text.size()));
                    }
                } catch (const std::exception& e) {
                    LogLine(AnsiString("Exception: ") + e.what());
                }
            }
        }
    } catch (const std::exception& e) {
        LogLine(AnsiString("HTTP Exception=<") + e.what() + ">");
    }
    // Reached after success and after a logged exception alike, so neither the temporary file nor
    // the HTTP connection outlives the transfer.
    if (!tempName.empty())
        DeleteFile(tempName);
    FHTTP->Close();
}

bool TInternetSession::RetrieveFTPFile(const AnsiString& remote, const AnsiString& target, const AnsiString& name)
{
    // Fetches one file over the open FTP login and records the outcome in the transfer log. An
    // exception from the client counts as a failure, and in that case the received part is
    // discarded.
    const TDateTime start = NowTime();
    const uint64_t t0 = GetTickCount64();
    const AnsiString folder = LocalFolder(target);
    bool ok = false;
    int64_t bytes = 0;
    {
        // The stream lives in a block of its own so that it is finished before the method returns:
        // TransferFTP reads the received schedule from the local name right afterwards.
        TTempFileStream out(target);
        try {
            // FSimpleFTP has its own abort flag. It is loaded from FAborted before each operation,
            // so an abort that came between two operations is not missed.
            FSimpleFTP->Aborted = FAborted.load();
            ok = FSimpleFTP->Retrieve(out, remote);
        } catch (...) {
            ok = false;
        }
        bytes = out.GetSize();
        if (!ok)
            out.Discard();
    }
    LogTransfer(ok ? 'C' : 'F', name, bytes, folder, NowTime(), start);
    if (ok)
        LogLine("Retrieved " + IntToStr(bytes) + " byte(s) in " + IntToStr(int64_t(GetTickCount64() - t0)) + "ms");
    return ok;
}

void TInternetSession::TransferFTP(TInternetFile& file)
{
    try {
        // Changes the entry itself, so the remote name carries a slash from now on and the split
        // below always finds one.
        if (file.Remote.find('/') == AnsiString::npos)
            file.Remote += "/";
        const size_t slash = file.Remote.find('/');
        const AnsiString host = file.Remote.substr(0, slash);
        const AnsiString path = file.Remote.substr(slash, 255);
        const AnsiString local = ExpandDataPath(file.Local);
        const AnsiString folder = LocalFolder(local);

        if (!FSimpleFTP) {
            FSimpleFTP = std::make_unique<TSimpleFTP>();
            FSimpleFTP->SetOnDebug([](TObject*, const AnsiString& t) { LogSystemLine("FTP " + t); });
            FSimpleFTP->OnProcess = [this](TObject*) { Pump(); };
            FSimpleFTP->DefaultTimeOut = 30;
        }
        FSimpleFTP->DataConnectionMode = InternetSettings::FTPPassive ? 2 : 1;
        FSimpleFTP->Aborted = false;
        if (!FSimpleFTP->Connected())
            FLoggedIn = false;
        // Consecutive files with the same host, user, password and account share one login. A
        // difference in any of them, or a dropped connection, leads to a new login. The stored
        // login data counts only while FLoggedIn is set.
        const bool reuse = FLoggedIn && host == FLoginHost && file.User == FLoginUser &&
                           file.Password == FLoginPassword && file.Account == FLoginAccount;
        if (!reuse) {
            if (FLoggedIn)
                FSimpleFTP->Close();
            FLoggedIn = false;
            FLoginHost = host;
            FLoginUser = file.User;
            FLoginPassword = file.Password;
            FLoginAccount = file.Account;
            AnsiString hostName = host;
            // "host:2121" connects to port 2121. Without a colon, or when the text behind it is
            // not a number, FTPPort is used.
            int32_t port = FTPPort;
            if (const size_t colon = host.rfind(':'); colon != AnsiString::npos) {
                hostName = host.substr(0, colon);
                port = StrToIntDef(host.substr(colon + 1), FTPPort);
            }
            if (!FSimpleFTP->Connect(hostName, port)) {
                LogLine("FTP Connection Failure");
            } else {
                FLoggedIn = FSimpleFTP->Login(file.User, file.Password);
                if (!FLoggedIn) {
                    LogLine("FTP Login Failure");
                } else {
                    if (!file.Account.empty())
                        FSimpleFTP->Account(file.Account);
                    FSimpleFTP->SetTransferMode('Z');
                }
            }
        }
        if (!FLoggedIn)
            return;
        bool received = false;

        if (!file.Protected.empty() && FProtect && !FProtect->Loaded) {
            // Marked as loaded before the attempt, so the list is asked for once per record and
            // not again for each file that shares it.
            FProtect->Loaded = true;
            try {
                FSimpleFTP->SetType('A', 0);
                TMemoryStream list;
                const TDateTime start = NowTime();
                FSimpleFTP->Aborted = FAborted.load();
                if (FSimpleFTP->Retrieve(list, file.Protected)) {
                    FProtect->Names.Clear();
                    list.Seek(0, soBeginning);
                    FProtect->Names.LoadFromStream(list);
                    LogTransfer('C', file.Protected, list.GetSize(), folder, NowTime(), start);
                    LogLine("Retrieved " + IntToStr(FProtect->Names.Count()) + " protected file names (remote)");
                } else {
                    try {
                        AnsiString copy;
                        if (IsBareFileName(file.Protected) && FileExists(folder + file.Protected)) {
                            FProtect->Names.LoadFromFile(folder + file.Protected);
                            LogLine("Retrieved " + IntToStr(FProtect->Names.Count()) +
                                    " protected file names (local)");
                            // The local copy of the list lies in the folder that gets cleaned, so
                            // its own name is added to keep it.
                            FProtect->Names.Add(file.Protected);
                        } else {
                            // Read neither remotely nor locally: the folder is not cleaned.
                            FProtect->Folders.Clear();
                            LogLine("No protected file list: folder not cleaned");
                        }
                    } catch (const std::exception& e) {
                        FProtect->Folders.Clear();
                        LogLine(AnsiString("Exception: ") + e.what());
                    }
                }
            } catch (const std::exception& e) {
                FProtect->Folders.Clear();
                LogLine(AnsiString("Protected File-List Download Exception: ") + e.what());
            }
            // Sorting is switched on after loading. From here on, a name added by several
            // transfers is stored once.
            FProtect->Names.SetSorted(true);
            FProtect->Names.SetDuplicates(TDuplicates::dupIgnore);
        }

        // The type is set again for each file, because fetching the protected list switches to
        // ASCII and the previous file may have used another type.
        FSimpleFTP->SetType((file.Flags & ifASCII) ? 'A' : 'I', 0);

        if (file.Flags & ifTransmit) {
            if (HasWildcard(file.Local)) {
                for (const TSearchRec& rec : FindFiles(folder, ExtractFileName(local))) {
                    if (FAborted)
                        break;
                    if (rec.Name.empty() || rec.Name[0] == '.')
                        continue;
                    try {
                        const AnsiString remoteName = WithSlash(path) + rec.Name;
                        TMemoryStream listing;
                        FSimpleFTP->Aborted = FAborted.load();
                        // Asks the server for the listing of just this name, to find out whether
                        // the file is already there. Its first line is compared by size alone: a
                        // file that changed but kept its length is not sent again.
                        FSimpleFTP->List(listing, remoteName);
                        AnsiString text(reinterpret_cast<const char*>(listing.Memory()), size_t(listing.GetSize()));
                        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                            text.pop_back();
                        bool skip = false;
                        if (!text.empty()) {
                            LogSystemLine("Existing file: " + text);
                            TStringList fields;
                            // A size field that is not a number becomes -1, which no found file
                            // has, so the file is sent.
                            if (ParseListingLine(fields, text.substr(0, text.find_first_of("\r\n"))) &&
                                StrToInt64Def(fields[4], -1) == FileSize(folder + rec.Name))
                                skip = true;
                        }
                        if (skip) {
                            LogLine("Skipping existing file: " + rec.Name);
                        } else {
                            LogLine("Transmitting wildcard file: " + rec.Name);
                            TFileStream in(folder + rec.Name, fmOpenRead | fmShareDenyNone);
                            FSimpleFTP->Aborted = FAborted.load();
                            FSimpleFTP->Store(remoteName, in, -1);
                        }
                    } catch (const std::exception& e) {
                        LogLine(AnsiString("Exception: ") + e.what());
                    }
                }
            } else {
                TFileStream in(local, fmOpenRead | fmShareDenyNone);
                FSimpleFTP->Aborted = FAborted.load();
                FSimpleFTP->Store(path, in, -1);
            }
        } else {
            // Added before the download, so a failed transfer does not lead to the present local
            // file being cleaned away.
            if (FProtect)
                FProtect->Names.Add(ExtractFileName(local));
            if (HasWildcard(file.Remote)) {
                TMemoryStream listing;
                // The folder is listed and the names matched here: servers differ in
                // whether they expand wildcards themselves.
                const AnsiString remoteFolder = path.substr(0, path.rfind('/') + 1);
                const AnsiString mask = path.substr(path.rfind('/') + 1);
                FSimpleFTP->Aborted = FAborted.load();
                FSimpleFTP->List(listing, remoteFolder);
                TStringList lines;
                listing.Seek(0, soBeginning);
                lines.LoadFromStream(listing);
                for (int i = 0; i < lines.Count() && !FAborted; ++i) {
                    TStringList fields;
                    // Passes over directories and lines that are not file entries, such as a
                    // "total" line, which has fewer than nine fields.
                    if (!ParseListingLine(fields, lines[i]) || fields[0].empty() || fields[0][0] == 'd')
                        continue;
                    // The listing may give the name with a folder part; only the bare name is used.
                    AnsiString name = fields[8];
                    if (const size_t s = name.rfind('/'); s != AnsiString::npos)
                        name = name.substr(s + 1);
                    if (!IsBareFileName(name)) {
                        LogLine("Refused file name: " + fields[8]);
                        continue;
                    }
                    if (!MatchesMask(name, mask))
                        continue;
                    const AnsiString target = folder + name;
                    // The same size counts as the same file. The name is still added to the
                    // protected names, because otherwise a file that was skipped as up to date
                    // would be deleted by the cleaning.
                    if (FileExists(target) && StrToInt64Def(fields[4], -1) == FileSize(target)) {
                        LogLine("Skipping existing file: " + name);
                        if (FProtect)
                            FProtect->Names.Add(name);
                        continue;
                    }
                    LogLine("Retrieving wildcard file: " + name);
                    try {
                        if (RetrieveFTPFile(remoteFolder + name, target, name)) {
                            received = true;
                            if (FProtect)
                                FProtect->Names.Add(name);
                        }
                    } catch (const std::exception& e) {
                        LogLine(AnsiString("Exception: ") + e.what());
                    }
                }
            } else if (RetrieveFTPFile(path, local, ExtractFileName(local))) {
                received = true;
            }
        }

        // A received schedule may name further files. They are fetched from DataPath into the
        // folder of the schedule, but only those missing there; the test goes by name alone, so an
        // older file of the same name stays.
        if (received) {
            TStringList entries;
            const int32_t kind = file.Flags & ifTypeMask;
            if (kind == ifTextSchedule) {
                if (ReadTextScheduleEntries(entries, local))
                    LogLine("Processing text schedule: " + file.Local);
            } else if (kind == ifInterruptionSchedule) {
                if (CollectInterruptionPrograms(entries, local))
                    LogLine("Processing interruption schedule: " + file.Local);
            }
            // The schedule itself may have come as ASCII, which could alter the bytes of media
            // files, so the type is switched to binary.
            if (entries.Count() > 0)
                FSimpleFTP->SetType('I', 0);
            for (int i = 0; i < entries.Count() && !FAborted; ++i) {
                const AnsiString name = entries[i];
                if (!IsBareFileName(name)) {
                    LogLine("Refused file name: " + name);
                    continue;
                }
                if (FProtect)
                    FProtect->Names.Add(name);
                if (FileExists(folder + name)) {
                    LogLine("Already have file: " + name);
                    continue;
                }
                LogLine("Retrieving file: " + name);
                if (!RetrieveFTPFile(WithSlash(file.DataPath) + name, folder + name, name))
                    LogLine("Error retrieving file");
            }
        }
    } catch (const std::exception& e) {
        LogLine(AnsiString("FTP Exception=") + e.what());
    }
}

void TInternetSession::CleanFolder(TProtectData& record, const AnsiString& folder)
{
    // Deletes the files of one folder whose names are not in the record, comparing without regard
    // to case. Read-only and hidden files, subfolders and names with a leading dot are left alone.
    // The folder must end with its separator, because names are simply appended to it.
    LogLine("Cleaning Files from: " + folder);
    int32_t count = 0;
    for (const TSearchRec& rec : FindFiles(folder, "*")) {
        if (rec.Attr & (faReadOnly | faHidden | faDirectory))
            continue;
        if (rec.Name.empty() || rec.Name[0] == '.')
            continue;
        bool keep = false;
        for (int i = 0; i < record.Names.Count() && !keep; ++i)
            keep = SameText(record.Names[i], rec.Name);
        if (keep)
            continue;
        if (DeleteFile(folder + rec.Name)) {
            ++count;
            LogLine("Cleaned: " + folder + rec.Name);
        } else {
            LogLine("Unable to remove: " + folder + rec.Name);
        }
    }
    LogLine("Cleaned " + IntToStr(count) + " files");
}

void TInternetSession::CleanProtectedFolders(TProtectRecords& records)
{
    FProtect = nullptr;
    while (records.Count() > 0) {
        // Takes over the object before its entry is removed, so each record is freed after its
        // folders are done, and also when cleaning throws. FProtect was cleared above because it
        // may point at one of them.
        std::unique_ptr<TProtectData> record(static_cast<TProtectData*>(records.Objects(0)));
        records.Delete(0);
        // A list read neither from the server nor from a local copy cleans nothing.
        if (!record->Loaded && record->Names.Count() == 0)
            continue;
        for (int i = 0; i < record->Folders.Count(); ++i)
            CleanFolder(*record, record->Folders[i]);
    }
}

// ---------------------------------------------------------------- schedule exchange

AnsiString TInternetSession::LocalDataFile(const AnsiString& name) const
{
    return ExpandDataPath(".\\" + name);
}

bool TInternetSession::LocalNamedFile(const AnsiString& name, AnsiString& path)
{
    // Turns a stored name into a path below the data folder. The path may be used only after true;
    // names that leave the folder or hold control characters are logged and refused.
    if (!ConfineToDataRoot(name, path)) {
        LogLine("Refused file name: " + name);
        return false;
    }
    for (unsigned char c : name)
        if (c < 32) {
            LogLine("Refused file name: " + name);
            return false;
        }
    return true;
}

AnsiString TInternetSession::NewRemoteName()
{
    for (;;) {
        ++FNameCounter;
        // Eight hex digits of the time, ".d" and two digits of the counter make 12 characters,
        // exactly what the remote name field of a file-time record holds. A longer form would be
        // cut when the record is written.
        const AnsiString name = IntToHex8(UnixNow()) + ".d" + ByteToHex(FNameCounter);
        // The set holds the names given out in this exchange; insert fails for one already used,
        // and the loop then tries again.
        if (FNamesThisPass.insert(name).second)
            return name;
        // The counter went round within one second: wait for the next.
        Sleep(50);
        if (FAborted)
            throw Exception("Aborted");
    }
}

void TInternetSession::WriteLockCopy(const std::string& bytes)
{
    // The copy on this machine is not read back by the exchange; the file on the server decides. A
    // failure to write it is therefore ignored.
    try {
        WriteFileAtomic(LocalDataFile("filelock.kym"), AnsiString(bytes));
    } catch (...) {
    }
}

bool TInternetSession::LockExchange(bool sending)
{
    FFileTimesChanged = false;
    const AnsiString own = FormatInt6(UnitNumber);
    const uint32_t now = UnixNow();
    // Mode 1 marks a sender and 0 a receiver. A sender needs the lock for itself, while receivers
    // may share it: with mode 0 and a record of unit 000003, unit 000007 may receive as well but
    // may not send.
    const uint8_t ownMode = sending ? 1 : 0;
    try {
        TMemoryStream remote;
        std::string bytes;
        TLockFile lock;
        bool fresh = true;
        if (FFTP->Retrieve("filelock.kym", remote, 'I')) {
            bytes.assign(reinterpret_cast<const char*>(remote.Memory()), size_t(remote.GetSize()));
            if (ParseLockFile(bytes, lock)) {
                const size_t before = lock.Records.size();
                for (size_t i = 0; i < lock.Records.size();) {
                    const TLockRecord& r = lock.Records[i];
                    // Only a sender drops records that are too old. The difference is unsigned, so
                    // a record whose time lies ahead of this clock wraps to a very large age and
                    // counts as stale too.
                    const bool stale = sending && uint32_t(now - r.Time) > kLockMaxAge;
                    if (r.Unit == own || stale) {
                        // The last record moves into the gap and the index stays, so the moved
                        // record is checked as well. A record of this unit is a leftover from an
                        // earlier pass and must not block it.
                        lock.Records[i] = lock.Records.back();
                        lock.Records.pop_back();
                    } else {
                        ++i;
                    }
                }
                if (!lock.Records.empty()) {
                    fresh = false;
                    if (sending || lock.Mode == 1) {
                        // The lock is refused, but if leftover records were dropped the shorter
                        // list is stored, so they do not block other units.
                        if (lock.Records.size() != before) {
                            const std::string shortened = WriteLockFile(lock);
                            WriteLockCopy(shortened);
                            FFTP->Store("filelock.kym", std::make_unique<TStringStream>(shortened), 'I');
                        }
                        return false;
                    }
                }
            }
        }
        // Other receivers' records are kept; only when none remain does the lock start anew.
        if (fresh)
            lock = TLockFile();
        lock.Mode = ownMode;
        lock.Records.push_back({now, own});
        const std::string out = WriteLockFile(lock);
        WriteLockCopy(out);
        if (!FFTP->Store("filelock.kym", std::make_unique<TStringStream>(out), 'I'))
            return false;
    } catch (const std::exception& e) {
        LogLine(AnsiString("Exception: ") + e.what());
        return false;
    }
    // The file-time list of this pass.
    try {
        TFileStream times(LocalDataFile("filetime.d95"), fmCreate);
        // When the server has no list, the local copy is emptied. Otherwise records of an earlier
        // pass would be taken for files that are on the server.
        if (!FFTP->Retrieve("filetime.d95", times, 'I'))
            times.SetSize(0);
    } catch (const std::exception& e) {
        LogLine(AnsiString("Exception: ") + e.what());
    }
    return true;
}

void TInternetSession::UnlockExchange()
{
    try {
        // The changed list goes to the server while the lock is still held, so the next unit does
        // not read a list that is older than the files.
        if (FFileTimesChanged) {
            FFileTimesChanged = false;
            try {
                FFTP->Store("filetime.d95",
                            std::make_unique<TFileStream>(LocalDataFile("filetime.d95"), fmOpenRead | fmShareDenyWrite),
                            'I');
            } catch (...) {
            }
        }
        const AnsiString own = FormatInt6(UnitNumber);
        // The lock is read again instead of being written from memory, because other receivers may
        // have added or removed records during the pass. Only the own record goes, and the file is
        // deleted when no record is left.
        TMemoryStream remote;
        if (!FFTP->Retrieve("filelock.kym", remote, 'I'))
            return;
        TLockFile lock;
        if (!ParseLockFile(std::string(reinterpret_cast<const char*>(remote.Memory()), size_t(remote.GetSize())), lock))
            return;
        for (size_t i = 0; i < lock.Records.size(); ++i)
            if (lock.Records[i].Unit == own) {
                lock.Records[i] = lock.Records.back();
                lock.Records.pop_back();
                break;
            }
        const std::string out = WriteLockFile(lock);
        WriteLockCopy(out);
        if (lock.Records.empty())
            FFTP->Delete("filelock.kym");
        else
            FFTP->Store("filelock.kym", std::make_unique<TStringStream>(out), 'I');
    } catch (const std::exception& e) {
        LogLine(AnsiString("Exception: ") + e.what());
    }
}

bool TInternetSession::FindFileRecord(const AnsiString& name, const AnsiString& localFile, bool whenMissing)
{
    // Tells whether a file has to be transferred and notes its record in FRecordIndex, with -1 for
    // none. Without a record the answer is true. When the local file is missing, whenMissing
    // decides: a receiver passes true to fetch it, a sender passes false.
    if (FAborted)
        return false;
    FRecordSize = kFileTimeRecordSize;
    FRecordIndex = 0;
    TFileStream times(LocalDataFile("filetime.d95"), fmOpenRead | fmShareDenyNone);
    TFileTimeRecord record;
    int64_t at = 0;
    for (int32_t index = 0;; ++index) {
        times.Seek(at, soBeginning);
        if (!ReadFileTimeRecord(times, record))
            break;
        if (SameText(record.LocalName, name)) {
            FRecordIndex = index;
            FRecordSize = record.RecordSize;
            if (!FileExists(localFile))
                return whenMissing;
            const uint64_t localTime = DateTimeToFileTime(FileDateTime(localFile));
            // Equal size and equal time to the second mean unchanged. The size is stored as a
            // signed 32-bit number; the cast to unsigned makes files between 2 and 4 GiB, stored
            // as negative values, compare correctly.
            return !(FileSize(localFile) == int64_t(uint32_t(record.FileSize)) && localTime == record.FileTime);
        }
        at += record.RecordSize;
    }
    FRecordIndex = -1;
    return true;
}

namespace {
// The byte offset of a record by index, stepping through the record sizes.
int64_t RecordOffset(TStream& times, int32_t index)
{
    // The records may differ in size, so the offset cannot be calculated from the index. The
    // result is -1 when the list ends before the record.
    int64_t at = 0;
    TFileTimeRecord r;
    for (int32_t i = 0; i < index; ++i) {
        times.Seek(at, soBeginning);
        if (!ReadFileTimeRecord(times, r))
            return -1;
        at += r.RecordSize;
    }
    return at;
}
// The offset past the last complete record.
int64_t ListEnd(TStream& times)
{
    // An incomplete record at the end is not counted, so the next record added overwrites it.
    int64_t at = 0;
    TFileTimeRecord r;
    for (;;) {
        times.Seek(at, soBeginning);
        if (!ReadFileTimeRecord(times, r))
            return at;
        at += r.RecordSize;
    }
}
} // namespace

bool TInternetSession::SendFile(const AnsiString& name, const AnsiString& localFile)
{
    if (!FindFileRecord(name, localFile, false))
        return false;
    TFileStream times(LocalDataFile("filetime.d95"), fmOpenReadWrite | fmShareDenyWrite);
    int64_t at;
    TFileTimeRecord record;
    if (FRecordIndex == -1) {
        if (!FileExists(localFile))
            return false;
        at = ListEnd(times);
        // A file sent for the first time gets a new remote name and a record at the end of the
        // list. A known file keeps its remote name and its place, and its content on the server is
        // replaced.
        record.RemoteName = NewRemoteName();
    } else {
        at = RecordOffset(times, FRecordIndex);
        if (at < 0)
            return false;
        times.Seek(at, soBeginning);
        ReadFileTimeRecord(times, record);
    }
    if (FileExists(localFile)) {
        auto in = std::make_unique<TFileStream>(localFile, fmOpenRead | fmShareDenyWrite);
        const int64_t size = in->GetSize();
        if (!FFTP->Store(record.RemoteName, std::move(in), 'I'))
            return false;
        // The record is written only after the file has been stored. If the upload fails, the list
        // keeps the old values and the file is seen as changed again in the next pass.
        TFileTimeRecord fresh;
        fresh.LocalName = name;
        fresh.RemoteName = record.RemoteName;
        fresh.FileSize = int32_t(size);
        fresh.FileTime = DateTimeToFileTime(FileDateTime(localFile));
        const std::string bytes = EncodeFileTimeRecord(fresh);
        times.Seek(at, soBeginning);
        times.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        FFileTimesChanged = true;
        return true;
    }
    // Gone locally: the last record takes its place, and the remote file goes.
    const int64_t end = ListEnd(times);
    if (end >= at + kFileTimeRecordSize) {
        const int64_t lastAt = end - kFileTimeRecordSize;
        if (lastAt != at) {
            std::string last(kFileTimeRecordSize, '\0');
            times.Seek(lastAt, soBeginning);
            times.ReadBuffer(last.data(), kFileTimeRecordSize);
            times.Seek(at, soBeginning);
            times.WriteBuffer(last.data(), kFileTimeRecordSize);
        }
        times.SetSize(lastAt);
    }
    FFTP->Delete(record.RemoteName);
    FFileTimesChanged = true;
    return true;
}

bool TInternetSession::ReceiveFile(const AnsiString& name, const AnsiString& localFile)
{
    // A file without a record cannot be received, because only the record gives its name on the
    // server. The index must be tested too, as FindFileRecord answers true in that case.
    if (!FindFileRecord(name, localFile, true) || FRecordIndex < 0)
        return false;
    TFileTimeRecord record;
    {
        TFileStream times(LocalDataFile("filetime.d95"), fmOpenRead | fmShareDenyNone);
        const int64_t at = RecordOffset(times, FRecordIndex);
        if (at < 0)
            return false;
        times.Seek(at, soBeginning);
        if (!ReadFileTimeRecord(times, record))
            return false;
    }
    if (!IsBareFileName(record.RemoteName))
        return false;
    CreateFolderPath(ExtractFilePath(localFile));
    bool ok = false;
    {
        TTempFileStream out(localFile);
        try {
            ok = FFTP->Retrieve(record.RemoteName, out, 'I');
        } catch (...) {
            ok = false;
        }
        if (!ok)
            out.Discard();
    }
    // Gives the local file the recorded time. FindFileRecord compares against exactly this time,
    // so without it the file would be fetched again in each pass. It is done after the block
    // above, when the stream no longer holds the file.
    if (ok)
        SetFileDateTime(localFile, FileTimeToDateTime(record.FileTime));
    return ok;
}

void TInternetSession::WalkScheduleFiles(const AnsiString& name, const AnsiString& localFile, int depth,
                                         bool afterChildren, TWalkAction action)
{
    // Visits a file and the files named in it, level by level down to depth 7, which also ends the
    // walk when schedules name each other. Sending handles the children first, so a schedule
    // reaches the server after its files; receiving must handle the schedule first, since its new
    // content names the children. An exception ends only the current file and its branch.
    if (depth > 7)
        return;
    try {
        if (!afterChildren)
            (this->*action)(name, localFile);
        if (FileExists(localFile)) {
            std::vector<AnsiString> names;
            {
                // The names are collected and the file is closed before going deeper, so it is not
                // held open while the children are transferred. A file that is neither page nor
                // schedule gives no names and ends its branch.
                TFileStream in(localFile, fmOpenRead | fmShareDenyNone);
                ReadNamedFiles(in, names);
            }
            for (const AnsiString& child : names) {
                if (FAborted || IsTerminating())
                    break;
                AnsiString path;
                if (!LocalNamedFile(child, path))
                    continue;
                WalkScheduleFiles(child, path, depth + 1, afterChildren, action);
            }
        }
        if (afterChildren)
            (this->*action)(name, localFile);
    } catch (...) {
    }
}

bool TInternetSession::FTPLogin()
{
    using namespace InternetSettings;
    FFTP->Stop = false;
    FFTP->Passive = FTPPassive;
    if (!FFTP->ConnectTo(FTPServer) || !FFTP->Login(FTPUsername, FTPServerPassword, FTPAccount))
        return false;
    if (!FTPPath.empty())
        FFTP->ChangeDir(FTPPath);
    return true;
}

void TInternetSession::RunExchange(bool sending)
{
    // One pass of the schedule exchange: login, lock, walk, unlock. A pass without the lock
    // transfers nothing. The remote names are remembered for one pass only.
    FNamesThisPass.clear();
    try {
        if (!FTPLogin()) {
            LogLine("Could not login to FTP server");
        } else if (!LockExchange(sending)) {
            LogLine("Could not establish FTP lock");
        } else {
            try {
                const AnsiString own = FormatInt6(UnitNumber);
                if (sending) {
                    for (TInternetSchedule* s = TInternetSchedule::First; s && !IsTerminating() && !FAborted;
                         s = s->Next) {
                        if (s->Flags & isDisabled)
                            continue;
                        const AnsiString unit = FormatInt6(s->Key);
                        TMemoryStream log;
                        if (FFTP->Retrieve("ky" + unit + ".log", log, 'A')) {
                            // The receiving unit's log is appended to the local file before it is
                            // deleted on the server; if the append fails, the exception leaves the
                            // server's file in place.
                            AppendBytes(LocalDataFile("ky" + unit + ".log"),
                                        AnsiString(reinterpret_cast<const char*>(log.Memory()),
                                                   size_t(log.GetSize())));
                            FFTP->Delete("ky" + unit + ".log");
                        }
                        const AnsiString local = ExpandDataPath(s->Schedule);
                        // Unless isOwnPath is set, the schedule is published under the unit's
                        // number: key 12 gives "ky000012.scd". Unit 12 asks for exactly this name
                        // when it receives and stores it as its master schedule.
                        const AnsiString published =
                            (s->Flags & isOwnPath) ? CompactDataPath(local) : "ky" + unit + ".scd";
                        WalkScheduleFiles(published, local, 0, true, &TInternetSession::SendPassFile);
                    }
                } else {
                    FFTP->Append("ky" + own + ".log", TimeStampText() + " Started Receive Pass\r\n");
                    const AnsiString master = ExpandDataPath(Config ? Config->MasterSchedule : ".\\Schedule.scd");
                    WalkScheduleFiles("ky" + own + ".scd", master, 0, false, &TInternetSession::ReceiveFile);
                    FFTP->Append("ky" + own + ".log", TimeStampText() + " Ended Receive Pass\r\n");
                }
            } catch (...) {
            }
            // Outside the inner try, so an error during the walk still leads here. A lost
            // connection is logged in again first, because otherwise this unit's record would stay
            // in the lock file.
            if (!FFTP->IsConnected() || !FFTP->LoggedIn)
                FTPLogin();
            UnlockExchange();
        }
    } catch (const std::exception& e) {
        LogLine(AnsiString("Exception: ") + e.what());
    }
    try {
        FFTP->Close();
    } catch (...) {
    }
}

void TInternetSession::SendSchedules() { RunExchange(true); }
void TInternetSession::ReceiveSchedules() { RunExchange(false); }

// ---------------------------------------------------------------- weather maps, scripts

void TInternetSession::FetchWeatherMaps()
{
    TRegistry reg(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey(RegKey + "\\Internet-Weather", true))
        return;
    // Reads a setting from the registry, or takes the default when the value does not exist. An
    // empty value that exists is used as it is.
    auto value = [&](const char* name, const char* def) {
        return reg.ValueExists(name) ? reg.ReadString(name) : AnsiString(def);
    };
    FHTTP->Host = value("Site", kDefaultWeatherSite);
    const struct {
        const char* Name;
        const char* Default;
        const AnsiString& Local;
    } maps[] = {
        {"MaxTemp", "/graphics/temperature/US_Hi.jpg", InternetSettings::WeatherMaxTemp},
        {"MinTemp", "/graphics/temperature/US_Lo.jpg", InternetSettings::WeatherMinTemp},
        {"TodaysFronts", "/graphics/fronts/td_front.jpg", InternetSettings::WeatherTodaysFronts},
        {"TomorrowsFronts", "/graphics/fronts/tmw_front.jpg", InternetSettings::WeatherTomorrowsFronts},
    };
    for (const auto& m : maps) {
        const AnsiString remote = value(m.Name, m.Default);
        // An empty local name switches its map off.
        if (!m.Local.empty() && !IsTerminating() && !FAborted)
            FetchWeatherMap(m.Local, remote);
    }
}

void TInternetSession::FetchWeatherMap(const AnsiString& localName, const AnsiString& remotePath)
{
    // A name without a backslash is placed in the weather graphics folder; a name with one is
    // passed on unchanged.
    const AnsiString name =
        localName.find('\\') != AnsiString::npos ? localName : ".\\Graphics\\Weather\\" + localName;
    FetchURLToFile(name, remotePath);
}

bool TInternetSession::FetchURLToFile(const AnsiString& localName, const AnsiString& remotePath)
{
    // Fetches a path from the host that the caller has already set in FHTTP. A name without a
    // backslash or colon is placed in the data folder. Failures, including exceptions, come back
    // as false, so one missing map does not stop the next.
    try {
        const AnsiString name =
            localName.find_first_of("\\:") == AnsiString::npos ? ".\\" + localName : localName;
        const AnsiString path = ExpandDataPath(name);
        CreateFolderPath(ExtractFilePath(path));
        TTempFileStream out(path);
        bool ok = false;
        try {
            const AnsiString headers = FHTTP->Get(remotePath, AnsiString(), out);
            ok = !headers.empty() && FHTTP->ReplyOK() && !FHTTP->Failed;
        } catch (...) {
            ok = false;
        }
        if (!ok)
            out.Discard();
        return ok;
    } catch (...) {
        return false;
    }
}

void TInternetSession::RunCommandFile(const AnsiString& commandFile, const AnsiString& user,
                                      const AnsiString& password)
{
    // Runs a scripted download in three steps that share one set of variables. Values extracted
    // from the replies of the first two sections can be used as %Name% in the sections after them,
    // so the order matters, and a failed section ends the script before any file is requested.
    TStringList variables;
    variables.SetValue("Username", user);
    variables.SetValue("Password", password);
    LogLine("Retrieving Account Information");
    if (!RunCommandSection(variables, commandFile, "Account"))
        return;
    LogLine("Retrieving Directory Information");
    if (!RunCommandSection(variables, commandFile, "Directory"))
        return;
    LogLine("Retrieving Files");
    FetchFileSection(variables, commandFile, "Files");
}

namespace {
// Only paths on the session's own host: nothing that names a scheme or another host.
bool IsHostPath(const AnsiString& request)
{
    // "/a" passes, while "//other/a" does not, since two leading slashes name a host in a URL.
    return !request.empty() && request[0] == '/' && (request.size() < 2 || request[1] != '/');
}
AnsiString Cut(const AnsiString& s, size_t n) { return s.substr(0, n); }
} // namespace

bool TInternetSession::RunCommandSection(TStringList& variables, const AnsiString& commandFile,
                                         const AnsiString& section)
{
    // Sends the request described by one section and stores parts of the reply as variables. A
    // section without a Type counts as done, so a command file may leave out a step it does not
    // need.
    TIniFile ini(ExpandDataPath(commandFile));
    const AnsiString type = Cut(ini.ReadString(section, "Type", ""), 9);
    if (type.empty())
        return true;
    // The text from the file is cut to 255 characters before the variables are put in, so the
    // finished request can be longer.
    const AnsiString request = SubstituteVariables(variables, Cut(ini.ReadString(section, "Command", ""), 255));
    AnsiString reply;
    if (SameText(type, "POST") || SameText(type, "GET")) {
        if (!IsHostPath(request)) {
            LogLine("Refused request: " + request);
            return false;
        }
        if (SameText(type, "POST")) {
            const AnsiString data = SubstituteVariables(variables, Cut(ini.ReadString(section, "Parm1", ""), 255));
            reply = Cut(FHTTP->PostForm(request, AnsiString(), data), kMaxReply);
        } else {
            TBoundedStringStream body(kMaxReply);
            FHTTP->Get(request, AnsiString(), body);
            reply = body.Data;
        }
    } else {
        LogLine("Unknown command: " + type + " in command file.");
        return false;
    }
    // Search1 goes with Extract1, Search2 with Extract2, and the first missing search text ends
    // the loop, so the numbers must follow one another without a gap. Each search starts at the
    // beginning of the reply. With Search1 as id=" and Extract1 as Session, a reply holding
    // id="abc" sets Session to abc.
    for (int n = 1;; ++n) {
        const AnsiString search = Cut(ini.ReadString(section, "Search" + IntToStr(n), ""), 255);
        if (search.empty())
            return true;
        const AnsiString name = ini.ReadString(section, "Extract" + IntToStr(n), "");
        AnsiString value;
        if (!ExtractAfter(reply, search, value)) {
            // The start of the reply is logged so that the reason for the missing text can be
            // seen.
            LogLine(Cut(reply, 1024));
            LogLine("Could not find match for: " + name);
            return false;
        }
        variables.SetValue(name, value);
        LogLine("Setting " + name + " equal to " + (SameText(name, "Password") ? AnsiString("***") : value));
    }
}

bool TInternetSession::FetchFileSection(TStringList& variables, const AnsiString& commandFile,
                                        const AnsiString& section)
{
    TIniFile ini(ExpandDataPath(commandFile));
    TStringList keys;
    // In this section each key is the local file name and its value the path to request. An entry
    // that is empty or refused is passed over and the others still run, so the result is true in
    // every case.
    ini.ReadSection(section, keys);
    for (int i = 0; i < keys.Count() && !FAborted; ++i) {
        const AnsiString path = SubstituteVariables(variables, Cut(ini.ReadString(section, keys[i], ""), 255));
        if (path.empty())
            continue;
        AnsiString target;
        if (!LocalNamedFile(keys[i], target))
            continue;
        if (!IsHostPath(path)) {
            LogLine("Refused request: " + path);
            continue;
        }
        try {
            CreateFolderPath(ExtractFilePath(target));
            TTempFileStream out(target);
            bool ok = false;
            try {
                const AnsiString headers = FHTTP->Get(path, AnsiString(), out);
                ok = !headers.empty() && FHTTP->ReplyOK() && !FHTTP->Failed;
            } catch (...) {
            }
            // The exception was caught inside so that this line is still reached: without it, a
            // partly received file could replace the local one.
            if (!ok)
                out.Discard();
        } catch (const std::exception& e) {
            LogLine(AnsiString("Exception: ") + e.what());
        }
    }
    return true;
}

} // namespace kym
