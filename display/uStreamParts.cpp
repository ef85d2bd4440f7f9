/*
 * Cuts the byte stream of a camera response into pictures and passes them to a callback. Start
 * resets the state for a response; Feed then appends a block and loops through three states (part
 * headers, a body of known length, a search for the boundary) until the buffered bytes are used up
 * or the stream ends. FInPartHeaders and FExpected choose the state, and Deliver clears the part's
 * type and length for the next one. Finish serves a picture that has neither length nor boundary,
 * where the closed connection marks the end. PeekPictureSize stands apart and reads dimensions
 * straight from picture headers.
 */
#include "display/uStreamParts.h"

#include <algorithm>
#include <cstdlib>

#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Part header lines longer than this cannot be a camera's.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::string_view kCRLF = "\r\n";

// Callers check the size first. The casts to uint8_t keep a byte such as 0xFF at 255 where char is
// signed.
uint32_t Be16(std::string_view b, size_t at)
{
    return (uint32_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]);
}

uint32_t Be32(std::string_view b, size_t at)
{
    return (Be16(b, at) << 16) | Be16(b, at + 2);
}

uint32_t Le16(std::string_view b, size_t at)
{
    return uint8_t(b[at]) | (uint32_t(uint8_t(b[at + 1])) << 8);
}

// -1 for text that is not a whole number; a negative length gives INT64_MIN and one too large
// to hold INT64_MAX, both refused by the reader.
int64_t ParseLength(const AnsiString& text)
{
    const AnsiString t = Trim(text);
    if (t.empty())
        return -1;
    const size_t digits = t[0] == '-' || t[0] == '+' ? 1 : 0;
    // A sign without digits, or anything but digits after it, is not a number: "12a" and "-" give
    // -1.
    if (digits >= t.size() || t.find_first_not_of("0123456789", digits) != AnsiString::npos)
        return -1;
    if (t[0] == '-')
        return INT64_MIN;
    // Eighteen digits fit in an int64_t, whose maximum has nineteen, so strtoll below cannot
    // overflow.
    if (t.size() - digits > 18)
        return INT64_MAX;
    return std::strtoll(t.c_str() + digits, nullptr, 10);
}

} // namespace

void TStreamParts::Log(const AnsiString& line)
{
    if (OnLog)
        OnLog(line);
}

// Splits the value at semicolons and looks for a boundary parameter, so `multipart/x;
// boundary="abc"` leaves abc in FBoundary. If there are several, the last one wins; an empty one
// leaves FBoundary as it was.
void TStreamParts::TakeContentType(const AnsiString& value)
{
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(';', start);
        if (end == AnsiString::npos)
            end = value.size();
        const AnsiString parameter = Trim(std::string_view(value).substr(start, end - start));
        if (parameter.size() > 9 && SameText(parameter.substr(0, 9), "boundary=")) {
            FBoundary = parameter.substr(9);
            if (FBoundary.size() >= 2 && FBoundary.front() == '"' && FBoundary.back() == '"')
                FBoundary = FBoundary.substr(1, FBoundary.size() - 2);
            Log("Setting Boundary <" + FBoundary + ">");
        }
        start = end + 1;
    }
}

// A boundary already in FBoundary is kept, and the header is searched only when there is none. The
// response's own type serves as the first part type, so a single picture is delivered under it.
void TStreamParts::Start(const AnsiString& contentType, int64_t contentLength)
{
    FBuffer.clear();
    FScanFrom = 0;
    FInPartHeaders = false;
    FPartType = contentType;
    // -1 means no length was given. Anything lower becomes INT64_MAX, which Feed refuses as above
    // kMaxBuffered.
    FExpected = contentLength < -1 ? INT64_MAX : contentLength;
    if (!contentType.empty() && FBoundary.empty())
        TakeContentType(contentType);
}

TStreamParts::TResult TStreamParts::Broken(const AnsiString& why)
{
    Log("Stream refused: " + why);
    FBuffer.clear();
    FScanFrom = 0;
    return TResult::Broken;
}

// The bytes are a view into FBuffer, which the callers change afterwards, so onPart must copy what
// it wants to keep. A part without a type is dropped silently. Clearing the type keeps it from
// being applied to the next part.
void TStreamParts::Deliver(std::string_view bytes, const TOnPart& onPart)
{
    if (!FPartType.empty() && onPart)
        onPart(FPartType, bytes);
    FPartType.clear();
    FExpected = -1;
}

TStreamParts::TResult TStreamParts::Feed(std::string_view block, const TOnPart& onPart)
{
    FBuffer.append(block);
    for (;;) {
        if (FInPartHeaders) {
            const size_t end = FBuffer.find(kCRLF);
            // Finished header lines have already been erased, so the limit applies to one line
            // whose end has not arrived.
            if (end == AnsiString::npos)
                return FBuffer.size() > kMaxHeaderBytes ? Broken("part headers too long") : TResult::Wait;
            const AnsiString line = FBuffer.substr(0, end);
            FBuffer.erase(0, end + 2);
            FScanFrom = 0;
            // The empty line ends the headers; the loop goes on with the body in whatever is left
            // in the buffer.
            if (line.empty()) {
                FInPartHeaders = false;
                continue;
            }
            const size_t colon = line.find(':');
            if (colon == AnsiString::npos)
                continue;
            const AnsiString name = Trim(std::string_view(line).substr(0, colon));
            const AnsiString value = Trim(std::string_view(line).substr(colon + 1));
            Log("SubHeader: " + name + ": " + value);
            if (SameText(name, "Content-Type"))
                FPartType = value;
            else if (SameText(name, "Content-Length"))
                FExpected = ParseLength(value);
            continue;
        }
        if (FExpected != -1) {
            // Checked before the conversion to size_t, where the INT64_MIN of a negative length
            // would become a huge count.
            if (FExpected < 0 || FExpected > kMaxBuffered)
                return Broken("part length " + IntToStr(FExpected));
            if (int64_t(FBuffer.size()) < FExpected)
                return TResult::Wait;
            Log("Got " + IntToStr(FExpected) + " expected bytes");
            // Taken before Deliver, which sets FExpected back to -1.
            const size_t n = size_t(FExpected);
            Deliver(std::string_view(FBuffer).substr(0, n), onPart);
            FBuffer.erase(0, n);
            FScanFrom = 0;
            // With a boundary the loop goes on and searches for it behind the counted bytes.
            if (FBoundary.empty())
                return TResult::Close;
            continue;
        }
        if (FBoundary.empty())
            return int64_t(FBuffer.size()) > kMaxBuffered ? Broken("picture without length too long")
                                                          : TResult::Wait;
        // The first boundary in the bytes decides, whatever else arrived in the same read: a
        // final boundary before a next one ends the stream there.
        const AnsiString next = FBoundary + "\r\n";
        const AnsiString last = FBoundary + "--\r\n";
        const size_t at = FBuffer.find(next, FScanFrom);
        const size_t final = FBuffer.find(last, FScanFrom);
        if (at != AnsiString::npos && (final == AnsiString::npos || at < final)) {
            Log("Found Boundary (" + IntToStr(int64_t(at)) + " bytes)");
            // The two bytes before the boundary are left out of the picture. After a counted part,
            // "\r\n" puts the boundary at 2, so there is nothing to deliver.
            if (at > 2)
                Deliver(std::string_view(FBuffer).substr(0, at - 2), onPart);
            FBuffer.erase(0, at + next.size());
            FScanFrom = 0;
            FInPartHeaders = true;
            continue;
        }
        if (final != AnsiString::npos) {
            Log("Found Final Boundary");
            if (final > 2)
                Deliver(std::string_view(FBuffer).substr(0, final - 2), onPart);
            FBuffer.erase(0, final + last.size());
            FScanFrom = 0;
            return TResult::Close;
        }
        // The next search starts where a boundary cut by this block's end could begin.
        FScanFrom = FBuffer.size() > last.size() ? FBuffer.size() - last.size() : 0;
        if (int64_t(FBuffer.size()) > kMaxBuffered)
            return Broken("no boundary within " + IntToStr(kMaxBuffered) + " bytes");
        return TResult::Wait;
    }
}

void TStreamParts::Finish(const TOnPart& onPart)
{
    // A part whose declared length was not reached is cut short, so it is dropped.
    if (FExpected == -1 && !FBuffer.empty())
        Deliver(FBuffer, onPart);
    FBuffer.clear();
    FScanFrom = 0;
}

bool PeekPictureSize(const AnsiString& type, std::string_view b, int32_t& width, int32_t& height)
{
    width = height = 0;
    if (SameText(type, "image/png")) {
        // A PNG has an 8-byte signature, then the length and name of its first chunk (4 bytes
        // each), then width at 16 and height at 20: 24 bytes in all.
        if (b.size() < 24 || b.substr(1, 3) != "PNG")
            return false;
        // Capped so that a value above INT32_MAX does not turn negative.
        width = int32_t(std::min<uint32_t>(Be32(b, 16), INT32_MAX));
        height = int32_t(std::min<uint32_t>(Be32(b, 20), INT32_MAX));
        return true;
    }
    if (SameText(type, "image/gif")) {
        if (b.size() < 10 || b.substr(0, 4) != "GIF8")
            return false;
        width = int32_t(Le16(b, 6));
        height = int32_t(Le16(b, 8));
        return true;
    }
    if (SameText(type, "image/jpeg")) {
        if (b.size() < 4 || uint8_t(b[0]) != 0xFF || uint8_t(b[1]) != 0xD8)
            return false;
        size_t i = 2;
        // A frame header needs nine bytes from its 0xFF: marker (2), length (2), precision (1),
        // height (2) and width (2).
        while (i + 9 <= b.size()) {
            if (uint8_t(b[i]) != 0xFF) {
                ++i;
                continue;
            }
            const uint8_t marker = uint8_t(b[i + 1]);
            // A marker may be preceded by extra 0xFF fill bytes; stepping by one finds the real
            // code.
            if (marker == 0xFF) {
                ++i;
                continue;
            }
            // C4, C8 and CC lie in the range of the frame markers but do not start a frame.
            const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                height = int32_t(Be16(b, i + 5));
                width = int32_t(Be16(b, i + 7));
                return true;
            }
            // These markers stand alone; the bytes after them are not a length.
            if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
                i += 2;
                continue;
            }
            // The length counts its own two bytes but not the marker: a segment at 2 with length
            // 16 ends at 20. Even a length of 0 moves on by 2, so the loop ends.
            i += 2 + Be16(b, i + 2);
        }
        return false;
    }
    return false;
}

} // namespace kym
