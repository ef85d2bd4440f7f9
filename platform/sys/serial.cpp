/*
 * Turns the settings of a DCB into termios flags and modem-line ioctls, and reads a line's state
 * back into the same form. SerialDevicePath picks the device, OpenSerialPort makes it exclusive
 * and raw, and the returned descriptor is the handle the other calls take. SetCommState and
 * GetCommState wrap the pure conversions DCBToTermios and TermiosToDCB, adding what termios cannot
 * hold: the levels of DTR and RTS. No state is kept here between calls; it lives in the kernel's
 * terminal. Failures come back as false or an invalid handle with the reason in errno, so cleanup
 * must preserve errno.
 */
#include "platform/sys/serial.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/rtl/strings.h"
#include "platform/sys/inifile.h"
#include "platform/sys/paths.h"

namespace kym {

namespace {

constexpr const char* kIniFileName = "kym.ini";
constexpr const char* kPortsSection = "Ports";

struct TSpeed {
    uint32_t Rate;
    speed_t Code;
};

// Searched in both directions: a rate missing here is refused when settings are applied and reads
// back as 0.
constexpr TSpeed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

// Takes exact matches, with no rounding to a near rate. On false, code is left unset, so callers
// must test the result first.
bool SpeedCode(uint32_t rate, speed_t& code)
{
    for (const TSpeed& s : kSpeeds)
        if (s.Rate == rate) {
            code = s.Code;
            return true;
        }
    return false;
}

uint32_t SpeedRate(speed_t code)
{
    for (const TSpeed& s : kSpeeds)
        if (s.Code == code)
            return s.Rate;
    return 0;
}

// "COM3" or "COM3:" -> 3; 0 when the name is no COM port.
int ComNumber(const AnsiString& name)
{
    if (name.size() < 4 || !StartsText("COM", name))
        return 0;
    // A trailing colon is left out of the range: "COM3:" has 5 characters, so end becomes 4 and
    // the digits are at index 3 alone.
    size_t end = name.size();
    if (name[end - 1] == ':')
        --end;
    // One to three digits are accepted, which rejects "COM:" and "COM1000" and keeps n at 999 or
    // less, so the sum below cannot overflow.
    if (end <= 3 || end - 3 > 3)
        return 0;
    int n = 0;
    for (size_t i = 3; i < end; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    // "COM12" gives 1, then 1 * 10 + 2 = 12. "COM0" gives 0 and so counts as no port.
    return n;
}

// A signal can interrupt the call before it has done anything, so EINTR repeats it; other errors
// are left in errno for the caller.
bool Ioctl(int handle, unsigned long request, int* arg)
{
    int rc;
    do {
        rc = ::ioctl(handle, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

bool SetModemLine(int handle, int line, bool on)
{
    int bits = line;
    // TIOCMBIS and TIOCMBIC change just the lines whose bits are set, so the other modem lines
    // keep their level without a read first.
    return Ioctl(handle, on ? TIOCMBIS : TIOCMBIC, &bits);
}

// Every byte passes both ways as it is: no line editing, echo, signal characters, CR/LF
// translation or software flow control. Speed, byte size, parity and stop bits are not touched.
void MakeRaw(termios& tio)
{
    // Clears IXON and IXOFF too, so a caller that wants software flow control must set them after
    // this call, as DCBToTermios does.
    tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IUCLC |
                             IMAXBEL);
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    // Carrier changes do not block or end I/O; the modem layer watches RLSD itself.
    tio.c_cflag |= CREAD | CLOCAL;
    // A read returns at once with what has arrived.
    tio.c_cc[VMIN] = 0;
    // With both VMIN and VTIME at 0, a read does not wait for a first byte or a timer. The two
    // apply because ICANON was cleared above.
    tio.c_cc[VTIME] = 0;
}

} // namespace

AnsiString SerialDevicePath(const AnsiString& portName)
{
    if (!portName.empty() && portName[0] == '/')
        return portName;
    int n = ComNumber(portName);
    if (n <= 0)
        return {};
    // The key is rebuilt from the number, so "COM3:" and "COM03" both look up "COM3".
    AnsiString key = "COM" + IntToStr(n);
    AnsiString iniName = ResolvePathCase(DataRoot() + kIniFileName);
    AnsiString mapped;
    try {
        TIniFile ini(iniName);
        mapped = Trim(ini.ReadString(kPortsSection, key, ""));
    } catch (const std::exception&) {
        mapped.clear(); // an unreadable ini file leaves the default mapping
    }
    if (!mapped.empty())
        return mapped;
    // Ports count from 1 and devices from 0: COM1 is /dev/ttyS0.
    return "/dev/ttyS" + IntToStr(n - 1);
}

int OpenSerialPort(const AnsiString& portName)
{
    AnsiString path = SerialDevicePath(portName);
    if (path.empty()) {
        // No system call has failed at this point, so errno must be set by hand.
        errno = ENOENT;
        return kInvalidSerialHandle;
    }
    int fd;
    do {
        // O_NONBLOCK also keeps the open itself from waiting for a carrier, which a modem line
        // without CLOCAL would do.
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return kInvalidSerialHandle;
    if (!::isatty(fd)) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = ENOTTY;
        return kInvalidSerialHandle;
    }
    // A second opener gets EBUSY, as a second CreateFile on a COM port failed.
    if (::ioctl(fd, TIOCEXCL) < 0 && errno != ENOTTY && errno != EINVAL) {
        // ENOTTY and EINVAL were let through above, so a terminal without an exclusive mode still
        // opens. For other errors errno is saved, because close may overwrite it.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return kInvalidSerialHandle;
    }
    // A COM port is always binary: a line the kernel hands over in its cooked mode would
    // turn CR into LF, hold input until a newline, swallow ^C and XOFF and echo what a station
    // sends back to it, whether or not settings are applied afterwards.
    termios tio{};
    // The comma expression makes the order strict: MakeRaw runs on flags that tcgetattr has filled
    // in, and the result is written back in the same condition.
    if (::tcgetattr(fd, &tio) < 0 || (MakeRaw(tio), ::tcsetattr(fd, TCSANOW, &tio) < 0)) {
        int saved = errno;
        CloseSerialPort(fd);
        errno = saved;
        return kInvalidSerialHandle;
    }
    return fd;
}

void CloseSerialPort(int handle)
{
    // The exclusive mark belongs to the terminal, not to the descriptor, so it is lifted while the
    // handle is still open. Negative handles are ignored, so kInvalidSerialHandle may be passed.
    if (handle >= 0) {
        ::ioctl(handle, TIOCNXCL);
        ::close(handle);
    }
}

bool DCBToTermios(const DCB& dcb, termios& tio)
{
    // Speed, byte size and parity are checked before the first change to tio, so a false result
    // leaves the caller's flags as they were.
    speed_t speed;
    if (!SpeedCode(dcb.BaudRate, speed)) {
        errno = EINVAL;
        return false;
    }
    tcflag_t size;
    switch (dcb.ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: errno = EINVAL; return false;
    }
    if (dcb.Parity > SPACEPARITY) {
        errno = EINVAL;
        return false;
    }

    // Raw bytes both ways: the links carry binary packets and station records.
    MakeRaw(tio);
    // MakeRaw leaves input parity checking alone, so it is cleared here and set again below if the
    // block asks for it.
    tio.c_iflag &= ~tcflag_t(INPCK);
    // The old fields must go before new bits are ORed in. CS5 is zero on Linux, so over a leftover
    // CS8 it would still mean 8 bits.
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= size;

    // CMSPAR makes the parity bit constant: with PARODD it is mark, without it space.
    switch (dcb.Parity) {
    case ODDPARITY: tio.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: tio.c_cflag |= PARENB; break;
    case MARKPARITY: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SPACEPARITY: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // The parity bit is sent whenever Parity asks for one; fParity decides just whether received
    // parity is checked.
    if (dcb.Parity != NOPARITY && dcb.fParity)
        tio.c_iflag |= INPCK;
    // termios has no 1.5 stop bits; a UART gives 1.5 for CSTOPB with 5 data bits.
    if (dcb.StopBits == ONE5STOPBITS || dcb.StopBits == TWOSTOPBITS)
        tio.c_cflag |= CSTOPB;

    // CRTSCTS covers both directions with one flag, so either half of the RTS/CTS pair in the
    // block turns it on.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        tio.c_cflag |= CRTSCTS;
    // IXON lets a received XOFF pause our output; IXOFF makes the driver send XOFF when its input
    // fills up.
    if (dcb.fOutX)
        tio.c_iflag |= IXON;
    if (dcb.fInX)
        tio.c_iflag |= IXOFF;
    // Equal characters, as in a default block where both are 0, could not tell start from stop, so
    // the terminal keeps its present ones.
    if (dcb.XonChar != dcb.XoffChar) {
        tio.c_cc[VSTART] = cc_t(dcb.XonChar);
        tio.c_cc[VSTOP] = cc_t(dcb.XoffChar);
    }
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    return true;
}

void TermiosToDCB(const termios& tio, DCB& dcb)
{
    // Starting from an empty block gives NOPARITY and ONESTOPBIT, both 0, unless the flags below
    // say otherwise.
    dcb = DCB{};
    dcb.DCBlength = kDCBLength;
    dcb.BaudRate = SpeedRate(::cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
    case CS5: dcb.ByteSize = 5; break;
    case CS6: dcb.ByteSize = 6; break;
    case CS7: dcb.ByteSize = 7; break;
    default: dcb.ByteSize = 8; break;
    }
    if (tio.c_cflag & PARENB) {
        bool odd = tio.c_cflag & PARODD;
        if (tio.c_cflag & CMSPAR)
            dcb.Parity = odd ? MARKPARITY : SPACEPARITY;
        else
            dcb.Parity = odd ? ODDPARITY : EVENPARITY;
        dcb.fParity = (tio.c_iflag & INPCK) ? 1 : 0;
    }
    // The inverse of the CSTOPB rule in DCBToTermios: 5 data bits read back as 1.5 stop bits, so
    // TWOSTOPBITS with 5 bits returns as ONE5STOPBITS.
    if (tio.c_cflag & CSTOPB)
        dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    dcb.fBinary = 1;
    dcb.fOutX = (tio.c_iflag & IXON) ? 1 : 0;
    dcb.fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
    dcb.XonChar = char(tio.c_cc[VSTART]);
    dcb.XoffChar = char(tio.c_cc[VSTOP]);
    dcb.XonLim = 0xFFFF;
    dcb.XoffLim = 0xFFFF;
    dcb.EofChar = 26;
    dcb.EvtChar = 24;
    // termios does not know the level of DTR, so it is reported as on; GetCommState replaces this,
    // and RTS below, with the real levels.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    if (tio.c_cflag & CRTSCTS) {
        dcb.fOutxCtsFlow = 1;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else {
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }
}

bool SetCommState(int handle, const DCB& dcb)
{
    // Starts from the present settings, so flags that DCBToTermios does not touch survive.
    termios tio{};
    if (::tcgetattr(handle, &tio) < 0)
        return false;
    if (!DCBToTermios(dcb, tio))
        return false;
    // TCSANOW applies the change at once, without draining output or discarding input.
    if (::tcsetattr(handle, TCSANOW, &tio) < 0)
        return false;

    // Lines a device does not have (pseudo-terminals) are not an error of the settings.
    int lines = 0;
    if (Ioctl(handle, TIOCMGET, &lines)) {
        // Anything but DISABLE raises DTR, which is how DTR_CONTROL_HANDSHAKE ends up as a steady
        // line.
        SetModemLine(handle, TIOCM_DTR, dcb.fDtrControl != DTR_CONTROL_DISABLE);
        // Under handshake the driver moves RTS itself, so it is not forced here.
        if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
            SetModemLine(handle, TIOCM_RTS, dcb.fRtsControl != RTS_CONTROL_DISABLE);
    }
    return true;
}

bool GetCommState(int handle, DCB& dcb)
{
    termios tio{};
    if (::tcgetattr(handle, &tio) < 0)
        return false;
    TermiosToDCB(tio, dcb);
    int lines = 0;
    if (Ioctl(handle, TIOCMGET, &lines)) {
        dcb.fDtrControl = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        // With CRTSCTS on, the momentary RTS level says nothing about the setting, so
        // RTS_CONTROL_HANDSHAKE from TermiosToDCB stays.
        if (!(tio.c_cflag & CRTSCTS))
            dcb.fRtsControl = (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    }
    return true;
}

bool GetCommModemStatus(int handle, uint32_t& status)
{
    // Cleared first, so status is 0 and not stale when the call fails.
    status = 0;
    int lines = 0;
    if (!Ioctl(handle, TIOCMGET, &lines))
        return false;
    if (lines & TIOCM_CTS)
        status |= MS_CTS_ON;
    if (lines & TIOCM_DSR)
        status |= MS_DSR_ON;
    if (lines & TIOCM_RNG)
        status |= MS_RING_ON;
    if (lines & TIOCM_CAR)
        status |= MS_RLSD_ON;
    return true;
}

bool EscapeCommFunction(int handle, TCommEscape function)
{
    switch (function) {
    case SETRTS: return SetModemLine(handle, TIOCM_RTS, true);
    case CLRRTS: return SetModemLine(handle, TIOCM_RTS, false);
    case SETDTR: return SetModemLine(handle, TIOCM_DTR, true);
    case CLRDTR: return SetModemLine(handle, TIOCM_DTR, false);
    // The break lasts until CLRBREAK; no timer ends it.
    case SETBREAK: return ::ioctl(handle, TIOCSBRK) == 0;
    case CLRBREAK: return ::ioctl(handle, TIOCCBRK) == 0;
    }
    // Reached by a value cast to TCommEscape that matches no case.
    errno = EINVAL;
    return false;
}

bool GetCommQueues(int handle, uint32_t& inQueue, uint32_t& outQueue)
{
    int in = 0;
    int out = 0;
    // Both counts are read before either output is written, so a failure leaves the caller's
    // variables unchanged.
    if (!Ioctl(handle, FIONREAD, &in) || !Ioctl(handle, TIOCOUTQ, &out))
        return false;
    inQueue = uint32_t(in < 0 ? 0 : in);
    outQueue = uint32_t(out < 0 ? 0 : out);
    return true;
}

bool PurgeComm(int handle, uint32_t flags)
{
    bool rx = flags & PURGE_RXCLEAR;
    bool tx = flags & PURGE_TXCLEAR;
    if (!rx && !tx)
        return true;
    // Flushing discards bytes: received ones not yet read, or written ones not yet sent. Flags
    // without either CLEAR bit were already answered with true.
    return ::tcflush(handle, rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH)) == 0;
}

} // namespace kym
