// The pictures of an HTTP camera stream: a multipart response whose parts are separated by a
// boundary (with or without Content-Length), or one picture per response. Bytes come in blocks
// of any size; every part is handed over as soon as its last byte has arrived.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/rtl/types.h"

namespace kym {

class TStreamParts {
public:
    // The most bytes kept while a part is incomplete; a longer part, a declared length above
    // it, a negative one or a stream without any boundary that overruns it breaks the stream.
    static constexpr int64_t kMaxBuffered = 16 * 1024 * 1024;

    enum class TResult {
        Wait,   // more bytes are needed
        Close,  // the stream is complete (single picture, final boundary)
        Broken, // the stream cannot be trusted: close it and take the next address
    };
    using TOnPart = std::function<void(const AnsiString& type, std::string_view bytes)>;
    using TOnLog = std::function<void(const AnsiString& line)>;

    AnsiString FBoundary;
    AnsiString FBuffer;
    AnsiString FPartType;
    int64_t FExpected = -1;
    bool FInPartHeaders = false;
    TOnLog OnLog;

    // A new response: its Content-Type (whose boundary parameter, if any, is taken) and
    // Content-Length (-1 when absent).
    void Start(const AnsiString& contentType, int64_t contentLength);
    // Takes a Content-Type header value: its boundary parameter, if any.
    void TakeContentType(const AnsiString& value);
    TResult Feed(std::string_view block, const TOnPart& onPart);
    // The connection closed: what is left is a picture when no length was given.
    void Finish(const TOnPart& onPart);

private:
    void Log(const AnsiString& line);
    TResult Broken(const AnsiString& why);
    void Deliver(std::string_view bytes, const TOnPart& onPart);
    size_t FScanFrom = 0; // the boundary is not in FBuffer before this
};

// The width and height a JPEG, GIF or PNG picture declares in its header; false when the
// bytes do not start like one.
bool PeekPictureSize(const AnsiString& type, std::string_view bytes, int32_t& width, int32_t& height);

} // namespace kym
