/*
 * Performs HTTP requests over the polled socket of TSimpleCmd, or through THttpsRequest for TLS,
 * and turns each answer into response fields, a header list and a body. Request, Put and
 * OpenStream clear the previous response, split the URL, connect directly or by proxy and send.
 * One TXfer then carries the state of the answer: header bytes go to ParseHeaderBlock, later bytes
 * to ProcessBodyBytes and DeliverBody. The headers must be parsed first, because they decide
 * length, chunking and gzip collection. Request and Put wait for the whole answer, while
 * OpenStream leaves the reading to repeated StreamActive calls until CloseStream.
 */
#include "net/uSimpleWeb.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "foundation/uDebug.h"
#include "foundation/uQvStreams.h"
#include "net/uInternetConnection.h"
#include "net/uURL.h"
#include "platform/net/https.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"

namespace kym {

namespace {

AnsiString Lower(AnsiString s)
{
    // The cast matters: a char above 127 may be negative, and std::tolower is undefined for
    // negative values other than EOF.
    for (char& c : s)
        c = char(std::tolower(uint8_t(c)));
    return s;
}

// Counts control characters and NUL as blanks too, as they are all at or below a space. The
// unsigned comparison keeps bytes from 128 up, which would look negative in a signed char. Text of
// blanks alone gives an empty string.
AnsiString TrimText(const AnsiString& s)
{
    size_t b = 0, e = s.size();
    while (b < e && uint8_t(s[b]) <= ' ')
        ++b;
    while (e > b && uint8_t(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// The explicit length 3 puts the NUL into the set; a plain literal would end before it. Text with
// one of these in it could end a request line early and turn its rest into further header lines.
bool HasBreak(const AnsiString& s) { return s.find_first_of(AnsiString("\r\n\0", 3)) != AnsiString::npos; }

// A decimal count of up to 18 digits; -1 when the text is no such number.
int64_t ParseCount(const AnsiString& text)
{
    AnsiString t = TrimText(text);
    // With 18 digits the largest value is 10^18 - 1, well below the int64_t limit of about 9.2 *
    // 10^18, so the sum below needs no overflow check. A sign is not a digit, so "-5" and "+5"
    // both give -1.
    if (t.empty() || t.size() > 18)
        return -1;
    int64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The size of a chunk-size line: hex digits, optionally followed by blanks and ";" extensions.
// -1 when it does not parse or is too large.
int64_t ParseChunkSize(const AnsiString& line)
{
    AnsiString t = TrimText(line);
    size_t semi = t.find(';');
    if (semi != AnsiString::npos)
        t = TrimText(t.substr(0, semi));
    // Fifteen hex digits reach at most 2^60 - 1, so v cannot overflow. For example "1A ; x=y" is
    // cut at the semicolon and trimmed to "1A", which gives 1 * 16 + 10 = 26.
    if (t.empty() || t.size() > 15)
        return -1;
    int64_t v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// The parts of a URL that a request needs. After SplitTarget succeeds, Scheme is in lower case, so
// callers compare it with ==, Host is not empty and Path is at least "/".
struct TTarget {
    AnsiString Scheme, Host, User, Password, Path;
    int32_t Port = 80;
};

// Splits a URL for a request; false when it has no usable host.
bool SplitTarget(const AnsiString& url, TTarget& t)
{
    TBasicURL u;
    try {
        u.SetURL(url);
    } catch (const std::exception&) {
        return false;
    }
    t.Scheme = Lower(u.Scheme());
    t.Host = u.HostName();
    t.User = u.UserName();
    t.Password = u.Password();
    // A port of 0 is taken as none given and replaced by the default of the scheme: 443 for https,
    // 80 for anything else. Callers check the scheme themselves.
    t.Port = u.Port() ? u.Port() : (t.Scheme == "https" ? 443 : 80);
    t.Path = u.UrlPath() + u.ExtraInfo();
    if (t.Path.empty())
        t.Path = "/";
    return !t.Host.empty();
}

} // namespace

// ---------------------------------------------------------------- TWebHeaderList

int32_t TWebHeaderList::IndexOfName(const AnsiString& name) const
{
    // The first match wins and SameText ignores case, so "content-type" finds "Content-Type". Of a
    // repeated header, later entries are reached by index.
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameText(FItems[i].first, name))
            return int32_t(i);
    return -1;
}

AnsiString TWebHeaderList::Values(const AnsiString& name) const
{
    // A missing name and a header with an empty value both give an empty string; IndexOfName tells
    // them apart.
    int32_t i = IndexOfName(name);
    return i < 0 ? AnsiString() : FItems[size_t(i)].second;
}

void TWebHeaderList::SetValue(const AnsiString& name, const AnsiString& value)
{
    // An existing entry keeps its place in the list, and with it its place in the request. That is
    // why Request and Put delete and add Authorization again when it has to come after Host.
    int32_t i = IndexOfName(name);
    if (i >= 0)
        FItems[size_t(i)].second = value;
    else
        FItems.emplace_back(name, value);
}

// Does not look for an existing entry, so a response header that comes several times is kept
// several times.
void TWebHeaderList::Add(const AnsiString& name, const AnsiString& value) { FItems.emplace_back(name, value); }

// Gives "name=value" lines, which is not the form sent to a server; HeaderLines builds that one.
AnsiString TWebHeaderList::Text() const
{
    AnsiString text;
    for (auto& [n, v] : FItems)
        text += n + "=" + v + "\r\n";
    return text;
}

// ---------------------------------------------------------------- TXfer

TXfer::TXfer() : LastData(GetTickCount64()) {}
TXfer::~TXfer() = default;

// Inflates the gzip data collected during the transfer into FinalOutput or, without one, into
// body. Data that was not gzip needs nothing and gives true. The Gzip flag and the collected data
// are taken away before the work starts, so a second call does nothing. On failure, error says why
// and the target is first set back to where it stood.
bool TXfer::Finish(TStream* body, int64_t maxInflated, AnsiString& error)
{
    if (!Gzip)
        return true;
    TStream* target = FinalOutput ? FinalOutput : body;
    std::unique_ptr<TStream> data = std::move(GzipData);
    // Output still points into the collected data, which is destroyed when this method returns, so
    // it must be pointed elsewhere.
    Output = FinalOutput;
    Gzip = false;
    if (!target || !data)
        return true;
    // Remembered for the way back: a failure cuts the target to this length and leaves what stood
    // before it.
    int64_t start = target->Position();
    data->SetPosition(0);
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        error = "gzip start failed";
        return false;
    }
    std::vector<uint8_t> in(4096), out(65536);
    int64_t written = 0;
    int rc = Z_OK;
    bool tooLarge = false;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0) {
            int64_t got = data->Read(in.data(), int64_t(in.size()));
            if (got <= 0)
                break;
            z.next_in = in.data();
            z.avail_in = uInt(got);
        }
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR is no damage: it says that inflate could not go on without more input or
        // output room, so the loop continues.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            break;
        int64_t produced = int64_t(out.size() - z.avail_out);
        // Tested before writing, so the target takes no more than maxInflated bytes however
        // strongly the data was packed. With a limit of 100000 the first full block of 65536 is
        // written; a second one would make 131072 and stops the loop.
        if (written + produced > maxInflated) {
            tooLarge = true;
            break;
        }
        target->WriteBuffer(out.data(), produced);
        written += produced;
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && produced == 0) {
            int64_t got = data->Read(in.data(), int64_t(in.size()));
            if (got <= 0)
                break;
            z.next_in = in.data();
            z.avail_in = uInt(got);
            rc = Z_OK;
        }
    }
    inflateEnd(&z);
    // Only the end mark of the gzip data counts as success. Input that runs out earlier leaves rc
    // at another value and is treated as damaged.
    if (rc == Z_STREAM_END && !tooLarge)
        return true;
    target->SetSize(start);
    target->SetPosition(start);
    if (tooLarge) {
        // FinishTransfer recognises this case by the first words of the text, so the wording must
        // be changed in both places together.
        error = "inflated body larger than " + std::to_string(maxInflated) + " bytes";
        return false;
    }
    error = "gzip data damaged";
    // The bytes as they came, so that nothing received is lost.
    data->SetPosition(0);
    target->CopyFrom(*data, data->Size());
    return false;
}

// ---------------------------------------------------------------- TSimpleWeb

TSimpleWeb::TSimpleWeb(bool keepBody) : KeepBody(keepBody)
{
    // A null FBody means that no body is kept. Other methods test the pointer, so it must exist
    // from here on when keepBody is set.
    if (keepBody)
        FBody = std::make_unique<TMemoryStream>();
}

TSimpleWeb::~TSimpleWeb() = default;

bool TSimpleWeb::SetSocketParameters()
{
    // ReadResponse sets Complete but does not reset it. Left set from an earlier answer, it would
    // keep the read loop from running at all.
    Complete = false;
    return TSimpleCmd::SetSocketParameters();
}

void TSimpleWeb::DoStartTransfer()
{
    if (OnStartTransfer)
        OnStartTransfer(this);
}

// The upload paths pass the whole upload size as total. ProcessBodyBytes calls OnTransfer itself
// and passes the count of bytes received before the piece, so a handler must know the direction.
void TSimpleWeb::DoTransfer(int64_t total, const char* buffer, int64_t count)
{
    if (OnTransfer)
        OnTransfer(this, total, buffer, count);
}

// Hands the stream to the caller without copying. An empty one takes its place at once, because a
// null FBody would mean that this object keeps no body. Gives null when none is kept.
std::unique_ptr<TMemoryStream> TSimpleWeb::TakeBody()
{
    if (!FBody)
        return nullptr;
    std::unique_ptr<TMemoryStream> body = std::move(FBody);
    FBody = std::make_unique<TMemoryStream>();
    return body;
}

void TSimpleWeb::DoEndTransfer()
{
    if (OnEndTransfer)
        OnEndTransfer(this);
}

// Leaves RequestHeaders alone, as the caller fills them before starting a request. A length of -1
// stands for unknown, while 0 is a real, empty body.
void TSimpleWeb::ClearResponse()
{
    ResponseCode.clear();
    ResponseLine.clear();
    ContentType.clear();
    ContentEncoding.clear();
    TransferEncoding.clear();
    ContentLength = -1;
    ResponseHeaders.Clear();
    if (FBody)
        FBody->Clear();
}

AnsiString TSimpleWeb::BodyText()
{
    if (!KeepBody || !FBody)
        return AnsiString();
    // The size is passed along, so NUL bytes inside the body do not cut the text.
    return AnsiString(reinterpret_cast<const char*>(FBody->Memory()), size_t(FBody->Size()));
}

// Ends after the last header line; the caller adds the blank line that closes the header block.
AnsiString TSimpleWeb::HeaderLines() const
{
    AnsiString text;
    for (int32_t i = 0; i < RequestHeaders.Count(); ++i)
        text += RequestHeaders.Names(i) + ": " + RequestHeaders.ValueFromIndex(i) + "\r\n";
    return text;
}

// Fills the response fields and sets up transfer for the body that follows. With ownSocket false,
// as RunTls calls it, encoding headers are merely listed: neither chunk parsing nor gzip
// collection is switched on.
void TSimpleWeb::ParseHeaderBlock(const AnsiString& block, bool statusLine, TXfer& transfer, bool ownSocket)
{
    std::vector<AnsiString> lines;
    size_t pos = 0;
    // Splits at line feeds and drops a carriage return before them, so both line end styles work.
    // The last line needs no line end, which matters because the callers cut it off.
    while (pos <= block.size()) {
        size_t end = block.find('\n', pos);
        AnsiString line = block.substr(pos, end == AnsiString::npos ? AnsiString::npos : end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (end == AnsiString::npos)
            break;
        pos = end + 1;
    }
    size_t first = 0;
    if (statusLine && !lines.empty()) {
        ResponseLine = TrimText(lines[0]);
        // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so three characters from 9 give
        // "404". Without a reason text there is no second space and the rest of the line is the
        // code. With no space at all the code stays empty.
        size_t b1 = ResponseLine.find(' ');
        if (b1 != AnsiString::npos) {
            size_t b2 = ResponseLine.find(' ', b1 + 1);
            ResponseCode = TrimText(ResponseLine.substr(b1 + 1, b2 == AnsiString::npos ? AnsiString::npos : b2 - b1 - 1));
        }
        DebugLog("Response Code: " + ResponseCode);
        DebugLog("Response Line: " + ResponseLine);
        first = 1;
    }
    AnsiString lastName, lastValue;
    for (size_t i = first; i < lines.size(); ++i) {
        AnsiString line = TrimText(lines[i]);
        if (line.empty())
            continue;
        AnsiString name, value;
        // A value ending in a semicolon is taken to go on in the next line, whose whole text is
        // added as a separate entry under the same name.
        if (!lastName.empty() && !lastValue.empty() && lastValue.back() == ';') {
            name = lastName;
            value = line;
        } else {
            // Cuts at the first colon, so the colons in a Location value stay in it. A line
            // without a colon becomes a name with an empty value.
            size_t colon = line.find(':');
            name = TrimText(line.substr(0, colon));
            value = colon == AnsiString::npos ? AnsiString() : TrimText(line.substr(colon + 1));
        }
        lastName = name;
        lastValue = value;
        // Cookies reach neither ResponseHeaders nor OnHeader. The last name and value are stored
        // before this test, so a continuation of a cookie line is recognised and left out as well.
        if (SameText(name, "Set-Cookie"))
            continue;
        ResponseHeaders.Add(name, value);
        if (OnHeader)
            OnHeader(this, name, value);
        if (SameText(name, "Content-Length")) {
            ContentLength = ParseCount(value);
            transfer.ContentLength = ContentLength;
            // A length that is not a count (or too large for one) leaves the body's end unknown:
            // reading on to the close would pass a cut body as whole.
            if (ContentLength < 0) {
                DebugLog("Bad Content-Length: " + value.substr(0, 64));
                transfer.Failed = true;
            }
        } else if (SameText(name, "Content-Type")) {
            ContentType = value;
            transfer.ContentType = value;
        } else if (ownSocket && SameText(name, "Content-Encoding")) {
            ContentEncoding = value;
            transfer.ContentEncoding = value;
        } else if (ownSocket && SameText(name, "Transfer-Encoding")) {
            TransferEncoding = value;
            transfer.TransferEncoding = value;
            if (SameText(value, "Chunked"))
                transfer.Chunked = true;
        }
    }
    // A chunked body's length is known only at its end.
    if (transfer.Chunked)
        transfer.ContentLength = ContentLength = -1;
    // Collects the packed bytes in a temporary stream and remembers the real target for
    // TXfer::Finish. A null FinalOutput then stands for FBody. If nobody takes the body, nothing
    // is collected.
    if ((transfer.Output || FBody) && SameText(ContentEncoding, "gzip")) {
        transfer.FinalOutput = transfer.Output;
        transfer.Gzip = true;
        transfer.GzipData = std::make_unique<TTempStream>(65536);
        transfer.Output = transfer.GzipData.get();
    }
}

// Stores decoded body bytes, or drops them when there is no target. MaxBody limits the body in
// memory alone, and 0 switches the limit off. Gzip data goes to its temporary stream and is
// measured after inflating, in FinishTransfer.
void TSimpleWeb::DeliverBody(TXfer& transfer, const char* data, int64_t length)
{
    if (length <= 0)
        return;
    TStream* target = transfer.Output ? transfer.Output : FBody.get();
    // A piece that would pass the limit is not stored in part. With MaxBody 1000 and 900 bytes
    // held, a piece of 200 fails the transfer and empties the body.
    if (target == FBody.get() && target != nullptr && MaxBody > 0 && target->Size() + length > MaxBody) {
        if (!transfer.Failed)
            DebugLog("Body larger than " + std::to_string(MaxBody) + " bytes");
        transfer.Failed = true;
        FBody->Clear();
        return;
    }
    if (target)
        target->WriteBuffer(data, length);
}

// Takes bytes as they came from the connection, cut at any place. Total counts them all, including
// chunk size lines and bytes beyond the announced length, which is what ReadResponse compares with
// ContentLength.
bool TSimpleWeb::ProcessBodyBytes(TXfer& transfer, const AnsiString& bytes)
{
    if (bytes.empty())
        return true;
    // The handler sees the raw bytes, so a chunked answer read from the own socket still has its
    // size lines in them.
    if (OnTransfer)
        OnTransfer(this, transfer.Total, bytes.data(), int64_t(bytes.size()));
    int64_t before = transfer.Total;
    transfer.Total += int64_t(bytes.size());
    if (!transfer.Chunked) {
        // With a length of 100, 90 bytes already counted and 30 new ones, 10 are delivered. Once
        // Total is past the length the difference is negative and clamps to 0.
        int64_t length = int64_t(bytes.size());
        // Bytes past the announced length belong to no body.
        if (transfer.ContentLength >= 0)
            length = std::clamp<int64_t>(transfer.ContentLength - before, 0, length);
        DeliverBody(transfer, bytes.data(), length);
        return true;
    }
    // The buffer carries an unfinished size line from one call to the next. Inside the loop only
    // pos moves, and the used part is erased once at the end, so many small chunks in one read
    // stay cheap.
    transfer.Buffer += bytes;
    size_t pos = 0;
    AnsiString& buf = transfer.Buffer;
    for (;;) {
        // ChunkRemaining is positive inside a chunk and -1 between chunks. If "5\r\nHel" comes
        // first, 5 is set, three bytes are delivered and 2 remain. With "lo\r\n0\r\n" next, two
        // more are delivered, the empty line is skipped and the 0 ends the body.
        if (transfer.ChunkRemaining > 0) {
            int64_t take = std::min<int64_t>(transfer.ChunkRemaining, int64_t(buf.size() - pos));
            DeliverBody(transfer, buf.data() + pos, take);
            pos += size_t(take);
            transfer.ChunkRemaining -= take;
            if (transfer.ChunkRemaining > 0)
                break;
            transfer.ChunkRemaining = -1;
        }
        size_t eol = buf.find("\r\n", pos);
        // An incomplete line waits for the next call. The limit stops a peer that sends no line
        // end from growing the buffer without bound.
        if (eol == AnsiString::npos) {
            if (int64_t(buf.size() - pos) > kMaxProtocolLine) {
                DebugLog("Chunk size line too long");
                transfer.Failed = true;
            }
            break;
        }
        AnsiString line = buf.substr(pos, eol - pos);
        pos = eol + 2;
        // The line end that closes the data of a chunk shows up here as an empty line.
        if (line.empty())
            continue;
        if (!std::isxdigit(uint8_t(line[0]))) {
            // Trailer lines and stray text between chunks are passed over.
            continue;
        }
        int64_t size = ParseChunkSize(line);
        if (size < 0) {
            DebugLog("Bad chunk size: " + line.substr(0, 64));
            transfer.Failed = true;
            break;
        }
        if (size == 0) {
            // A size of 0 marks the last chunk. Done ends the loop in ReadResponse, which would
            // otherwise wait for a close or a timeout on a connection kept open.
            transfer.Done = true;
            transfer.ContentLength = transfer.Total;
            break;
        }
        transfer.ChunkRemaining = size;
    }
    buf.erase(0, pos);
    return true;
}

// Takes what the socket has now without waiting for more. The result says whether bytes came, not
// whether they were good, so callers also have to look at transfer.Failed.
bool TSimpleWeb::ProcessData(TXfer& transfer)
{
    AnsiString bytes = FSocket->ReadAvailable();
    if (bytes.empty())
        return false;
    transfer.LastData = GetTickCount64();
    if (transfer.InHeaders) {
        transfer.Buffer += bytes;
        size_t end = transfer.Buffer.find("\r\n\r\n");
        // A blank line may start at 65536 at the latest. It is four bytes long, so up to 65536 + 3
        // bytes can be held while its last byte is still missing. The first test also refuses a
        // longer block that arrives complete in one go.
        if (end == AnsiString::npos || end > size_t(kMaxProtocolLine)) {
            // Without the blank line yet, the last three bytes may be the start of it.
            if (end != AnsiString::npos || int64_t(transfer.Buffer.size()) > kMaxProtocolLine + 3) {
                DebugLog("Header block too long");
                transfer.Failed = true;
                transfer.Buffer.clear();
            }
            return true;
        }
        AnsiString block = transfer.Buffer.substr(0, end);
        // What follows the blank line is already body and goes on to ProcessBodyBytes below. The
        // buffer is emptied because chunk parsing uses it next.
        bytes = transfer.Buffer.substr(end + 4);
        transfer.Buffer.clear();
        transfer.InHeaders = false;
        ParseHeaderBlock(block, true, transfer, true);
    }
    ProcessBodyBytes(transfer, bytes);
    return true;
}

bool TSimpleWeb::FinishTransfer(TXfer& transfer)
{
    AnsiString error;
    // DeliverBody saw only the packed size, so the limit for a body in memory has to be applied to
    // the inflated one here. The smaller of the two limits counts.
    const bool inMemory = transfer.FinalOutput == nullptr && FBody;
    if (transfer.Finish(FBody.get(), inMemory && MaxBody > 0 ? std::min(MaxInflated, MaxBody) : MaxInflated, error))
        return true;
    Debug->Log("Transfer Exception: " + error);
    DebugLog("Transfer Exception: " + error);
    // rfind with position 0 tests how the text begins. An oversized body is dropped, while damaged
    // gzip data keeps the raw bytes that Finish put back.
    if (error.rfind("inflated body larger", 0) == 0 && FBody)
        FBody->Clear();
    return false;
}

// Reads one answer to its end, then closes the connection unless the time ran out. The timeOut is
// the longest silence in seconds and 0 means no such limit; callers replace -1 by DefaultTimeOut
// beforehand. MaxResponseSeconds limits the whole answer, however steadily it arrives.
bool TSimpleWeb::ReadResponse(int32_t timeOut, bool stopAtLength)
{
    TXfer transfer;
    bool timedOut = false;
    const uint64_t started = GetTickCount64();
    // An answer with neither a length nor chunks has no end mark of its own; it ends when the
    // socket is no longer open.
    while (!Complete && !transfer.Done && !transfer.Failed && FSocket->Open()) {
        Process();
        bool got = ProcessData(transfer);
        if (MaxResponseSeconds > 0 && (GetTickCount64() - started) / 1000 >= uint64_t(MaxResponseSeconds)) {
            DebugLog("Response not complete within " + std::to_string(MaxResponseSeconds) + " s");
            timedOut = true;
            break;
        }
        if (!got) {
            // Whole seconds are compared: with a timeOut of 30, a silence of 29999 ms gives 29 and
            // goes on, 30000 ms ends the wait.
            if (timeOut != 0 && (GetTickCount64() - transfer.LastData) / 1000 >= uint64_t(std::max(timeOut, 0))) {
                timedOut = true;
                break;
            }
            FSocket->WaitInput(kPollSliceMs);
        }
        // Stops at the announced length instead of waiting for the peer to close. The length means
        // something only after the headers, and -1 must not count as reached.
        if (stopAtLength && !transfer.InHeaders && !transfer.Chunked && transfer.ContentLength >= 0 &&
            transfer.Total >= transfer.ContentLength)
            Complete = true;
        // These answers never carry a body, whatever their headers say.
        if (!transfer.InHeaders && (ResponseCode == "204" || ResponseCode == "304" || FHeadOnly)) {
            // Makes the length agree with what came. A HEAD answer may announce a length without
            // sending a body, and the check for short bodies below would refuse it.
            transfer.ContentLength = transfer.Total;
            Complete = true;
        }
    }
    // InHeaders still being set means that the connection ended before the header block was
    // complete.
    bool ok = !timedOut && !transfer.Failed && !transfer.InHeaders;
    if (ok && transfer.Chunked && !transfer.Done) {
        DebugLog("Chunked body ended without its last chunk");
        ok = false;
    }
    if (ok && !transfer.Chunked && transfer.ContentLength >= 0 && transfer.Total < transfer.ContentLength) {
        DebugLog("Body short of its Content-Length: " + std::to_string(transfer.Total) + " of " +
                 std::to_string(transfer.ContentLength));
        ok = false;
    }
    if (transfer.Failed && FBody)
        FBody->Clear();
    bool finished = FinishTransfer(transfer);
    if (timedOut)
        return false;
    // The answer has been judged by now, so an exception while closing must not change the result.
    try {
        Close();
    } catch (...) {
    }
    return ok && finished;
}

// Sets FViaProxy, which the callers read afterwards to choose the form of the request line, so it
// has to run before that line is built. A proxy kind of -1 means none. For TLS the real host is
// passed even with a proxy, as RunTls gives the proxy to the request itself.
bool TSimpleWeb::ChooseProxyAndConnect(const AnsiString& host, int32_t port, bool tls)
{
    TInternetConnection& proxy = InternetConnection();
    FViaProxy = proxy.HTTPProxyKind() != -1;
    if (FViaProxy) {
        DebugLog("Auto proxy server <" + proxy.HTTPProxyHost() + "> on port <" +
                 std::to_string(proxy.HTTPProxyPort()) + ">");
        if (tls)
            return Connect(host, port, true, DefaultTimeOut);
        return Connect(proxy.HTTPProxyHost(), proxy.HTTPProxyPort(), false, DefaultTimeOut);
    }
    return Connect(host, port, tls, DefaultTimeOut);
}

// The TLS counterpart of sending and ReadResponse: it pumps a THttpsRequest and feeds headers and
// body into the same TXfer steps. The caller must have cleared the response before.
bool TSimpleWeb::RunTls(const AnsiString& url, const AnsiString& verb, const std::vector<AnsiString>& headers,
                        const AnsiString& body, TStream* upload, int64_t uploadSize, int32_t timeOut)
{
    THttpsRequest request;
    THttpsRequest::TOptions options;
    if (upload && (TransferEvents || OnTransfer))
        options.OnUploadPiece = [this, uploadSize](const char* data, int64_t length) {
            DoTransfer(uploadSize, data, length);
        };
    options.Url = url;
    options.Verb = verb;
    options.Headers = headers;
    options.Body = body;
    options.Upload = upload;
    options.UploadSize = uploadSize;
    TInternetConnection& proxy = InternetConnection();
    if (proxy.HTTPProxyKind() != -1)
        options.Proxy = proxy.HTTPProxyHost() + ":" + std::to_string(proxy.HTTPProxyPort());
    if (!request.Start(options)) {
        DebugLog("Request failed: " + request.ErrorText());
        return false;
    }
    TXfer transfer;
    transfer.Request = &request;
    bool timedOut = false;
    // InHeaders lets this run once per answer. It comes before body bytes are processed, as the
    // announced length must be known by then, and once more after the loop for answers without a
    // body.
    auto takeHeaders = [&] {
        if (transfer.InHeaders && request.HeadersComplete()) {
            AnsiString block = request.HeaderText();
            while (!block.empty() && (block.back() == '\n' || block.back() == '\r'))
                block.pop_back();
            ParseHeaderBlock(block, true, transfer, false);
            transfer.InHeaders = false;
        }
    };
    size_t headerSize = 0;
    const uint64_t started = GetTickCount64();
    for (;;) {
        if (OnProcess)
            OnProcess(this);
        if (MaxResponseSeconds > 0 && (GetTickCount64() - started) / 1000 >= uint64_t(MaxResponseSeconds)) {
            DebugLog("Response not complete within " + std::to_string(MaxResponseSeconds) + " s");
            timedOut = true;
            break;
        }
        if (transfer.Failed)
            break;
        bool running = request.Pump(kPollSliceMs);
        AnsiString bytes = request.TakeBody();
        // Growing header text counts as a sign of life too, so the silence is measured from the
        // last header or body bytes.
        if (!bytes.empty() || request.HeaderText().size() != headerSize) {
            transfer.LastData = GetTickCount64();
            headerSize = request.HeaderText().size();
        }
        if (!bytes.empty()) {
            takeHeaders();
            ProcessBodyBytes(transfer, bytes);
        }
        // Tested after the body was taken, so the last piece of a finished request is not lost.
        if (!running)
            break;
        if (timeOut != 0 && (GetTickCount64() - transfer.LastData) / 1000 >= uint64_t(std::max(timeOut, 0))) {
            timedOut = true;
            break;
        }
    }
    takeHeaders();
    if (!timedOut && !request.Succeeded()) {
        DebugLog("Request failed: " + request.ErrorText());
        return false;
    }
    bool finished = FinishTransfer(transfer);
    if (transfer.Failed && FBody)
        FBody->Clear();
    return !timedOut && !transfer.Failed && !transfer.InHeaders && finished;
}

// Sends a request and follows redirects, one pass of the loop for each server answer. True means
// that a complete answer was read, whatever its code: a 404 gives true, and the caller has to look
// at ResponseCode.
bool TSimpleWeb::Request(const AnsiString& verb, const AnsiString& url, int32_t timeOut,
                         const AnsiString& contentType, const AnsiString& body)
{
    DebugLog(MaskSecrets("Custom Request: " + verb + ", URL: " + url + ", Method: " + HTTPVersion));
    ClearResponse();
    if (timeOut == -1)
        timeOut = DefaultTimeOut;
    // Counts the further requests allowed: a MaxRedirects of 5 permits up to six in all. With 0, a
    // redirect answer is itself the result.
    int32_t budget = FollowRedirects ? MaxRedirects : 0;
    AnsiString current = url;
    TTarget origin;
    bool haveOrigin = false;
    bool result = false;
    while (budget >= 0) {
        TTarget t;
        // Verb, path and host go into the request text as they are, so a line break in them is
        // refused on every pass, redirect targets included.
        if (!SplitTarget(current, t) || (t.Scheme != "http" && t.Scheme != "https") || HasBreak(verb) ||
            HasBreak(t.Path) || HasBreak(t.Host)) {
            DebugLog("Invalid connection parameters");
            result = false;
            break;
        }
        if (!haveOrigin) {
            origin = t;
            haveOrigin = true;
        }
        // Credentials go only to the server of the first request, never elsewhere.
        bool sameOrigin = t.Scheme == origin.Scheme && SameText(t.Host, origin.Host) && t.Port == origin.Port;
        AnsiString user = sameOrigin ? (t.User.empty() ? DefaultUser : t.User) : AnsiString();
        AnsiString password = sameOrigin ? (t.Password.empty() ? DefaultPassword : t.Password) : AnsiString();
        DebugLog("Server: " + t.Host + ", Path: " + t.Path + ", Port: " + std::to_string(t.Port));
        bool tls = t.Scheme == "https" || UseWinInet;
        if (!ChooseProxyAndConnect(t.Host, t.Port, tls)) {
            result = false;
            break;
        }
        AnsiString target = FullPath ? "http://" + t.Host + t.Path : t.Path;
        // Removed on every pass, even one the caller set, so that the header depends on the
        // credentials chosen above. Otherwise a redirect to another server would carry the one
        // from the pass before.
        int32_t auth = RequestHeaders.IndexOfName("Authorization");
        if (auth >= 0)
            RequestHeaders.Delete(auth);
        if (!user.empty() || !password.empty())
            RequestHeaders.SetValue("Authorization", "Basic " + Base64Encode(user + ":" + password));
        AnsiString contentLines;
        if (!body.empty())
            contentLines = "Content-Type: " + (contentType.empty() ? AnsiString("application/x-www-form-urlencoded") : contentType) +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        if (tls) {
            std::vector<AnsiString> headers;
            if (!body.empty()) {
                headers.push_back("Content-Type: " + (contentType.empty() ? AnsiString("application/x-www-form-urlencoded") : contentType));
            }
            for (int32_t i = 0; i < RequestHeaders.Count(); ++i)
                headers.push_back(RequestHeaders.Names(i) + ": " + RequestHeaders.ValueFromIndex(i));
            // Built again from its parts, so a user name or password in the URL does not become
            // part of it.
            AnsiString full = t.Scheme + "://" + t.Host + ":" + std::to_string(t.Port) + t.Path;
            result = RunTls(full, verb, headers, body, nullptr, -1, timeOut);
        } else {
            AnsiString line = FViaProxy ? verb + " http://" + t.Host + (t.Port != 80 ? ":" + std::to_string(t.Port) : "") +
                                              t.Path + " HTTP/" + HTTPVersion + "\r\n"
                                        : verb + " " + target + " HTTP/" + HTTPVersion + "\r\n";
            RequestHeaders.SetValue("Host", t.Host);
            if (auth >= 0 || !user.empty() || !password.empty()) {
                // Keep Authorization after Host, as it was added.
                AnsiString value = RequestHeaders.Values("Authorization");
                int32_t i = RequestHeaders.IndexOfName("Authorization");
                if (i >= 0) {
                    RequestHeaders.Delete(i);
                    RequestHeaders.Add("Authorization", value);
                }
            }
            AnsiString text = line + contentLines + HeaderLines() + "\r\n";
            // Logs the header lines one by one, masked. The text ends in a blank line, so a line
            // end is found each time and the loop stops there. The body is appended afterwards and
            // therefore stays out of the log.
            size_t pos = 0;
            while (pos < text.size()) {
                size_t end = text.find("\r\n", pos);
                if (end == pos)
                    break;
                DebugLog(MaskSecrets("Request: " + text.substr(pos, end - pos)));
                pos = end + 2;
            }
            text += body;
            SendLine(text, false);
            // Tells ReadResponse not to wait for a body. It is reset right after, because Put
            // shares ReadResponse and its answers may have one.
            FHeadOnly = verb == "HEAD";
            result = ReadResponse(timeOut, true);
            FHeadOnly = false;
        }
        // The test of FBody means that an object that keeps no body gets the redirect answer
        // itself as its result.
        if (result && FBody && (ResponseCode == "301" || ResponseCode == "302" || ResponseCode == "303" ||
                                ResponseCode == "307")) {
            AnsiString location = TrimText(ResponseHeaders.Values("Location"));
            if (!location.empty()) {
                TBasicURL next;
                AnsiString nextURL;
                // The base is the URL just fetched, not the first one, as an earlier redirect may
                // have led elsewhere. If the location cannot be used, the loop ends and the
                // redirect answer stays the result.
                try {
                    next.SetURL(current);
                    next.ResolveLocation(location);
                    nextURL = next.GetURL();
                } catch (const std::exception&) {
                    break;
                }
                AnsiString scheme = Lower(next.Scheme());
                // Other schemes end the loop with result still true, so the caller gets the
                // redirect answer. The refusal below sets it to false instead.
                if (scheme != "http" && scheme != "https") {
                    DebugLog("Redirect not followed: " + MaskSecrets(nextURL));
                    break;
                }
                // What was asked for over TLS is never fetched in the clear because the server
                // said so: whoever sits on the plain leg would choose what is shown.
                if (t.Scheme == "https" && scheme == "http") {
                    DebugLog("Redirect from https to plain http refused: " + MaskSecrets(nextURL));
                    result = false;
                    break;
                }
                if (budget > 0) {
                    DebugLog(MaskSecrets("Redirecting to: " + nextURL));
                    current = nextURL;
                    --budget;
                    // Drops the headers and body of the redirect so that they do not mix with the
                    // next answer. RequestHeaders stay and are sent again.
                    ClearResponse();
                    continue;
                }
                DebugLog(MaskSecrets("Maximum redirects hit: " + nextURL));
            }
        }
        break;
    }
    // The headers belong to one call. Every way out of the loop comes through here, so none leak
    // into the next request.
    RequestHeaders.Clear();
    return result;
}

// Sends the stream from its current position to its end; a null stream sends no content. Redirects
// are not followed, and unlike Request it gives true only for codes beginning with 1 or 2.
bool TSimpleWeb::Put(const AnsiString& url, TStream* stream, int32_t timeOut, const AnsiString& contentType)
{
    ClearResponse();
    if (timeOut == -1)
        timeOut = DefaultTimeOut;
    TTarget t;
    // The content type is checked as well, because it goes into a header line.
    if (!SplitTarget(url, t) || HasBreak(t.Path) || HasBreak(contentType)) {
        DebugLog("Invalid connection parameters");
        RequestHeaders.Clear();
        return false;
    }
    if (t.User.empty())
        t.User = DefaultUser;
    if (t.Password.empty())
        t.Password = DefaultPassword;
    bool tls = t.Scheme == "https";
    if (!ChooseProxyAndConnect(t.Host, t.Port, tls)) {
        RequestHeaders.Clear();
        return false;
    }
    if (!t.User.empty() || !t.Password.empty())
        RequestHeaders.SetValue("Authorization", "Basic " + Base64Encode(t.User + ":" + t.Password));
    // Counted from the current position: a stream of 1000 bytes standing at 200 sends 800.
    int64_t length = stream ? stream->Size() - stream->Position() : 0;
    AnsiString type = contentType.empty() ? AnsiString("unknown/octet-stream") : contentType;
    bool ok;
    if (tls) {
        std::vector<AnsiString> headers;
        if (stream)
            headers.push_back("Content-Type: " + type);
        for (int32_t i = 0; i < RequestHeaders.Count(); ++i)
            headers.push_back(RequestHeaders.Names(i) + ": " + RequestHeaders.ValueFromIndex(i));
        DebugLog("Content-Length: " + std::to_string(length));
        // Stands in for a missing stream, so that RunTls gets an upload of length 0. It has to
        // outlive the call, which uses it by pointer.
        TStringStream empty;
        if (stream)
            DoStartTransfer();
        ok = RunTls("https://" + t.Host + ":" + std::to_string(t.Port) + t.Path, "PUT", headers, "",
                    stream ? stream : &empty, length, timeOut);
        if (stream) {
            DoEndTransfer();
            DebugLog("Sent-Length: " + std::to_string(length));
        }
    } else {
        AnsiString line = FViaProxy ? "PUT http://" + t.Host + (t.Port != 80 ? ":" + std::to_string(t.Port) : "") +
                                          t.Path + " HTTP/1.1\r\n"
                                    : "PUT " + t.Path + " HTTP/1.1\r\n";
        // Taken out and added again so that it follows Host, the same order as in Request.
        AnsiString auth = RequestHeaders.Values("Authorization");
        int32_t ai = RequestHeaders.IndexOfName("Authorization");
        if (ai >= 0)
            RequestHeaders.Delete(ai);
        RequestHeaders.SetValue("Host", t.Host);
        if (!auth.empty())
            RequestHeaders.Add("Authorization", auth);
        AnsiString text = line;
        if (stream) {
            text += "Content-Type: " + type + "\r\n";
            text += "Content-Length: " + std::to_string(length) + "\r\n";
        }
        text += HeaderLines() + "\r\n";
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find("\r\n", pos);
            if (end == pos)
                break;
            DebugLog(MaskSecrets("Request: " + text.substr(pos, end - pos)));
            pos = end + 2;
        }
        SendLine(text, false);
        int64_t sent = 0;
        if (stream) {
            DoStartTransfer();
            if (TransferEvents || OnTransfer) {
                // The lower bound of 1 keeps the block usable: an empty one would read nothing,
                // and a negative size would turn into a huge one.
                std::vector<char> block(size_t(std::max(UploadBufSize, 1)));
                while (sent < length) {
                    // Reading stops at the announced length even if the stream has grown since, as
                    // more bytes would not belong to this request.
                    int64_t got = stream->Read(block.data(), std::min<int64_t>(int64_t(block.size()), length - sent));
                    if (got <= 0)
                        break;
                    // The handler gets a piece before it is sent, so it may have seen bytes that
                    // never left; sent counts what SendAll really passed on.
                    DoTransfer(length, block.data(), got);
                    int64_t done = SendAll(FSocket, block.data(), got, DefaultTimeOut);
                    sent += done;
                    // A short send means that the socket closed or made no progress for
                    // DefaultTimeOut seconds, so the rest is not tried.
                    if (done < got)
                        break;
                }
            } else {
                sent = SendStream(*stream, -1);
            }
            DoEndTransfer();
            DebugLog("Sent-Length: " + std::to_string(sent));
        }
        // Read even after a short send, as a server may answer before it has taken the whole body.
        ok = ReadResponse(timeOut, true);
    }
    RequestHeaders.Clear();
    return ok && !ResponseCode.empty() && (ResponseCode[0] == '1' || ResponseCode[0] == '2');
}

// Sends a GET and returns without waiting for the answer, so true says nothing about the response
// code. The caller then calls StreamActive again and again and ends with CloseStream. Only plain
// http is taken, because the answer is read straight from the socket.
bool TSimpleWeb::OpenStream(const AnsiString& url, int32_t timeOut)
{
    DebugLog(MaskSecrets("Stream URL: " + url + ", Timeout: " + std::to_string(timeOut)));
    ClearResponse();
    FTransfer.reset();
    TTarget t;
    if (!SplitTarget(url, t) || t.Scheme != "http" || HasBreak(t.Path)) {
        DebugLog("Invalid connection parameters");
        return false;
    }
    if (t.User.empty())
        t.User = DefaultUser;
    if (t.Password.empty())
        t.Password = DefaultPassword;
    DebugLog("Server: " + t.Host + ", Path: " + t.Path + ", Port: " + std::to_string(t.Port));
    if (!ChooseProxyAndConnect(t.Host, t.Port, false))
        return false;
    AnsiString target = FullPath ? "http://" + t.Host + t.Path : t.Path;
    AnsiString line = FViaProxy ? "GET http://" + t.Host + (t.Port != 80 ? ":" + std::to_string(t.Port) : "") +
                                      t.Path + " HTTP/" + HTTPVersion + "\r\n"
                                : "GET " + target + " HTTP/" + HTTPVersion + "\r\n";
    RequestHeaders.SetValue("Host", t.Host);
    if (!t.User.empty() || !t.Password.empty())
        RequestHeaders.SetValue("Authorization", "Basic " + Base64Encode(t.User + ":" + t.Password));
    AnsiString text = line + HeaderLines() + "\r\n";
    DebugLog(MaskSecrets("Request: " + text));
    SendLine(text, false);
    // Created after sending: its constructor sets LastData, so the time spent on connecting does
    // not count as silence.
    FTransfer = std::make_unique<TXfer>();
    FTransfer->TimeOut = timeOut == -1 ? DefaultTimeOut : timeOut;
    return true;
}

// Does one polling step without waiting and says whether the stream is still alive. False comes
// when no stream is open, the transfer failed, or nothing arrived for TimeOut seconds; with 5, a
// silence of 4999 ms still gives true. It closes nothing, so CloseStream is still needed.
bool TSimpleWeb::StreamActive()
{
    if (!FTransfer)
        return false;
    FSocket->ReceivePending();
    bool got = ProcessData(*FTransfer);
    if (FTransfer->Failed)
        return false;
    if (got || FTransfer->TimeOut == 0)
        return true;
    return (GetTickCount64() - FTransfer->LastData) / 1000 < uint64_t(std::max(FTransfer->TimeOut, 0));
}

bool TSimpleWeb::CloseStream()
{
    if (!FTransfer)
        return false;
    // Reset before closing, so the stream counts as ended even when Close throws.
    FTransfer.reset();
    try {
        Close();
    } catch (...) {
    }
    RequestHeaders.Clear();
    return true;
}

// ---------------------------------------------------------------- TipsHTTPS

TipsHTTPS::TipsHTTPS() : TSimpleWeb(true) { TransferEvents = true; }

// Uploads LocalFile with a PUT request, in spite of the name. The -1 selects DefaultTimeOut, and
// the empty type becomes "unknown/octet-stream" in Put.
bool TipsHTTPS::Post(const AnsiString& url)
{
    try {
        // The share mode lets other programs keep the file open and write to it meanwhile. Put
        // fixes the length before it starts to send.
        TFileStream file(LocalFile, fmOpenRead | fmShareDenyNone);
        return Put(url, &file, -1, "");
    } catch (const std::exception& e) {
        DebugLog(AnsiString("Could not open ") + LocalFile + ": " + e.what());
        return false;
    }
}

} // namespace kym
