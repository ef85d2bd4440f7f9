// URLs from redirects, feeds and settings, and mail lines: the pieces never fail, a URL
// either splits or raises EOSError, and base64 of anything decodes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/uURL.h"
#include "platform/rtl/exceptions.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AnsiString text(reinterpret_cast<const char*>(data), size);
    (void)ExtractURLScheme(text);
    (void)ExtractURLHost(text, "h");
    (void)ExtractURLUser(text, "u");
    (void)ExtractURLPassword(text, "p");
    (void)ExtractURLPort(text, 0);
    (void)ExtractURLPath(text);
    (void)RelativeURLPath(text, "C:\\Web\\");
    (void)ExtensionInFilter(".jpg", text);
    (void)IsDottedIPAddress(text);
    (void)URLEncodeQueryValue(text);
    (void)IncludeURLDelimiter(text);
    (void)DecodeQuotedPrintableLine(text);
    (void)Base64Decode(text);
    if (Base64Decode(Base64Encode(text)) != text)
        std::abort();

    TBasicURL url;
    try {
        url.SetURL(text);
        url.SetUrlPath(url.UrlPath() + " x");
        (void)url.GetURL();
        url.ResolveLocation("/next?x=1");
        url.ResolveLocation(text);
    } catch (const EOSError&) {
    }
    return 0;
}
