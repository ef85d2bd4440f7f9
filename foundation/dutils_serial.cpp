/*
 * Translates between a serial settings text and a device control block. TextToDCB splits the text
 * into name and value pairs, prepares the block if needed, and then applies the items in a fixed
 * order whatever their order in the text. The Flow item comes before the single line items, so
 * those can override parts of the handshake it chose. DCBToText goes the other way and writes
 * words that TextToDCB understands. The port routines at the end are fixed answers without any
 * device access.
 */
#include "foundation/dutils_serial.h"

#include <cstring>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

constexpr char kXonChar = 17;
constexpr char kXoffChar = 19;
constexpr char kEofChar = 26;
constexpr char kEvtChar = 24;

// Both views point into the text given to SplitSettings, so an item must not outlive that text.
struct TSettingItem {
    std::string_view Name;
    std::string_view Value;
};

// Items are separated by runs of blanks; an item without "=" names nothing.
std::vector<TSettingItem> SplitSettings(std::string_view text)
{
    std::vector<TSettingItem> items;
    size_t i = 0;
    while (i < text.size()) {
        // The cast keeps bytes from 0x80 up from looking negative and being taken for blanks.
        // Control characters such as tab and line end do separate items.
        while (i < text.size() && uint8_t(text[i]) <= ' ')
            ++i;
        size_t start = i;
        while (i < text.size() && uint8_t(text[i]) > ' ')
            ++i;
        std::string_view item = text.substr(start, i - start);
        size_t eq = item.find('=');
        // The first "=" splits, so a value may contain more of them. Blanks around it break the
        // item: "Baud = 9600" yields no item named Baud.
        if (eq != std::string_view::npos)
            items.push_back({item.substr(0, eq), item.substr(eq + 1)});
    }
    return items;
}

// The upper-cased value of the first item of that name; empty when absent.
AnsiString ItemValue(const std::vector<TSettingItem>& items, std::string_view name)
{
    // The first match decides even when its value is empty, so "Baud= Baud=9600" counts as no baud
    // rate at all.
    for (const TSettingItem& item : items)
        if (SameText(item.Name, name))
            return UpperCase(item.Value);
    return {};
}

// These three tests compare with upper-case words and rely on ItemValue having raised the case. An
// empty value matches none of them.
bool IsFlowWord(const AnsiString& v) { return v == "FLOW" || v == "HANDSHAKE"; }
bool IsOnWord(const AnsiString& v) { return v == "ENABLED" || v == "1" || v == "ON"; }
bool IsOffWord(const AnsiString& v) { return v == "DISABLED" || v == "0" || v == "OFF"; }

// The baud rate is a 32-bit unsigned field: every value DCBToText writes must read back.
uint32_t BaudValue(const AnsiString& v)
{
    int64_t value;
    // The conversion is tested first, so value is never read unset. The range reaches up to
    // 4294967295; a negative number wraps, so -1 is stored as 4294967295.
    if (!TryStrToInt64(v, value) || value < INT32_MIN || value > int64_t(UINT32_MAX))
        throw EConvertError("'" + v + "' is not a valid integer value");
    return uint32_t(value);
}

// Leaves the length field at zero; TextToDCB fills it in right after the call.
void SetUpFreshDCB(DCB& dcb)
{
    std::memset(static_cast<void*>(&dcb), 0, sizeof(DCB));
    dcb.XonChar = kXonChar;
    dcb.XoffChar = kXoffChar;
    dcb.EofChar = kEofChar;
    dcb.EvtChar = kEvtChar;
    dcb.XonLim = 0xFFFF;
    dcb.XoffLim = 0xFFFF;
}

} // namespace

void TextToDCB(const AnsiString& text, DCB& dcb)
{
    std::vector<TSettingItem> items = SplitSettings(text);

    // The length field is the mark of a prepared block, so it must be tested before it is set
    // below. A caller has to give it a value beforehand, such as 0 to ask for a fresh block.
    if (dcb.DCBlength != kDCBLength)
        SetUpFreshDCB(dcb);
    dcb.DCBlength = kDCBLength;

    AnsiString v = ItemValue(items, "Baud");
    if (!v.empty())
        dcb.BaudRate = BaudValue(v);
    v = ItemValue(items, "Parity");
    if (!v.empty()) {
        // Only the first letter counts, so "E" and "EVEN" are the same. An unknown letter keeps
        // the parity the block had.
        switch (v[0]) {
        case 'N': dcb.Parity = NOPARITY; break;
        case 'O': dcb.Parity = ODDPARITY; break;
        case 'E': dcb.Parity = EVENPARITY; break;
        case 'M': dcb.Parity = MARKPARITY; break;
        case 'S': dcb.Parity = SPACEPARITY; break;
        default: break;
        }
    }
    v = ItemValue(items, "Data");
    if (!v.empty())
        dcb.ByteSize = uint8_t(StrToInt(v));
    v = ItemValue(items, "Stop");
    if (v == "1")
        dcb.StopBits = ONESTOPBIT;
    else if (v == "1.5")
        dcb.StopBits = ONE5STOPBITS;
    else if (v == "2")
        dcb.StopBits = TWOSTOPBITS;

    dcb.fBinary = 1;

    // The handshake group starts from nothing; "Flow" then picks one whole handshake.
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    v = ItemValue(items, "Flow");
    // The word is searched for inside the value, so "XON/XOFF" also matches XON. If several are
    // named, DSR goes before CTS and CTS before XON. "NONE", an unknown word or no Flow item ends
    // in the last branch, with DTR and RTS simply on.
    if (v.find("DSR") != AnsiString::npos) {
        dcb.fOutxDsrFlow = 1;
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    } else if (v.find("CTS") != AnsiString::npos) {
        dcb.fOutxCtsFlow = 1;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
    } else if (v.find("XON") != AnsiString::npos) {
        dcb.fOutX = 1;
        dcb.fInX = 1;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    } else {
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }
    // "FLOW=CTS" or "FLOW=DSR" alone must leave the handshake it names switched on; only an
    // explicit CTS or DSR item overrides what the Flow item chose.
    const bool ctsFromFlow = dcb.fOutxCtsFlow;
    const bool dsrFromFlow = dcb.fOutxDsrFlow;

    // An absent or unknown value matches no branch and keeps what Flow chose; the RTS item below
    // works the same way. "FLOW=CTS RTS=On" thus ends with RTS enabled but output still waiting
    // for CTS.
    v = ItemValue(items, "DTR");
    if (IsFlowWord(v))
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    else if (IsOnWord(v))
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
    else if (IsOffWord(v))
        dcb.fDtrControl = DTR_CONTROL_DISABLE;

    v = ItemValue(items, "RTS");
    if (IsFlowWord(v))
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    else if (IsOnWord(v))
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    else if (IsOffWord(v))
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
    else if (v == "TOGGLE")
        dcb.fRtsControl = RTS_CONTROL_TOGGLE;

    v = ItemValue(items, "CTS");
    // A value that is present decides alone: "Handshake" switches the flow control on and "Off"
    // switches it off, whatever Flow said.
    dcb.fOutxCtsFlow = v.empty() ? ctsFromFlow : IsFlowWord(v);
    v = ItemValue(items, "DSR");
    dcb.fOutxDsrFlow = v.empty() ? dsrFromFlow : IsFlowWord(v);

    v = ItemValue(items, "XON/XOFF");
    // "Handshake" is the word DCBToText writes when both directions are on, so it has to set both
    // bits.
    if (IsFlowWord(v) || v == "BOTH") {
        dcb.fOutX = 1;
        dcb.fInX = 1;
    } else if (v == "OUT") {
        dcb.fOutX = 1;
    } else if (v == "IN") {
        dcb.fInX = 1;
    }
}

// A block with 9600 baud, 8 data bits, one stop bit, no parity and both lines enabled gives
// "Baud=9600 Data=8 Stop=1 Parity=N DTR=On RTS=On". A field with an unknown code is left out, and
// reading the text back then leaves that field alone or at its default.
AnsiString DCBToText(const DCB& dcb)
{
    AnsiString s = "Baud=" + IntToStr(dcb.BaudRate) + " Data=" + IntToStr(dcb.ByteSize);
    switch (dcb.StopBits) {
    case ONESTOPBIT: s += " Stop=1"; break;
    case ONE5STOPBITS: s += " Stop=1.5"; break;
    case TWOSTOPBITS: s += " Stop=2"; break;
    default: break;
    }
    switch (dcb.Parity) {
    case NOPARITY: s += " Parity=N"; break;
    case ODDPARITY: s += " Parity=O"; break;
    case EVENPARITY: s += " Parity=E"; break;
    case MARKPARITY: s += " Parity=M"; break;
    case SPACEPARITY: s += " Parity=S"; break;
    default: break;
    }
    // DTR and RTS are written even when off, because TextToDCB switches both on when it finds no
    // item for them.
    switch (dcb.fDtrControl) {
    case DTR_CONTROL_DISABLE: s += " DTR=Off"; break;
    case DTR_CONTROL_ENABLE: s += " DTR=On"; break;
    case DTR_CONTROL_HANDSHAKE: s += " DTR=Handshake"; break;
    default: break;
    }
    switch (dcb.fRtsControl) {
    case RTS_CONTROL_DISABLE: s += " RTS=Off"; break;
    case RTS_CONTROL_ENABLE: s += " RTS=On"; break;
    case RTS_CONTROL_HANDSHAKE: s += " RTS=Handshake"; break;
    case RTS_CONTROL_TOGGLE: s += " RTS=Toggle"; break;
    default: break;
    }
    // CTS and DSR can be left out when off: the text has no Flow item, and without one TextToDCB
    // clears both.
    if (dcb.fOutxCtsFlow)
        s += " CTS=Handshake";
    if (dcb.fOutxDsrFlow)
        s += " DSR=Handshake";
    if (dcb.fOutX && dcb.fInX)
        s += " XON/XOFF=Handshake";
    else if (dcb.fOutX)
        s += " XON/XOFF=Out";
    else if (dcb.fInX)
        s += " XON/XOFF=In";
    return s;
}

// The answer is the same for every port number, so a caller cannot take it as a sign that a device
// is there.
uint8_t ReadPortByte(uint16_t)
{
    return 0;
}

void WritePortByte(uint16_t, uint8_t)
{
}

} // namespace kym
