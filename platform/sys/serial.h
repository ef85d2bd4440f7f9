// Serial ports: the device control block that the stored settings describe, and opening,
// configuring and watching a port through termios.
//
// Ports are named as the settings name them: "COMn" (also "COMn:") maps through the [Ports]
// section of the ini file beside the program ("COM1=/dev/ttyUSB0"), by default to
// /dev/ttyS<n-1>; a name beginning with "/" is a device path used as it stands.
#pragma once

#include <cstdint>
#include <termios.h>

#include "platform/rtl/types.h"

namespace kym {

// The 28-byte device control block: the line settings of a port as the settings text and the
// weather plug-ins describe them. The flag word packs the bit fields from the least significant
// bit up, in the order declared.
struct DCB {
    uint32_t DCBlength = 0;
    uint32_t BaudRate = 0;
    uint32_t fBinary : 1 = 0;
    uint32_t fParity : 1 = 0;
    uint32_t fOutxCtsFlow : 1 = 0;
    uint32_t fOutxDsrFlow : 1 = 0;
    uint32_t fDtrControl : 2 = 0;
    uint32_t fDsrSensitivity : 1 = 0;
    uint32_t fTXContinueOnXoff : 1 = 0;
    uint32_t fOutX : 1 = 0;
    uint32_t fInX : 1 = 0;
    uint32_t fErrorChar : 1 = 0;
    uint32_t fNull : 1 = 0;
    uint32_t fRtsControl : 2 = 0;
    uint32_t fAbortOnError : 1 = 0;
    uint32_t fDummy2 : 17 = 0;
    uint16_t wReserved = 0;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    uint8_t ByteSize = 0;
    uint8_t Parity = 0;
    uint8_t StopBits = 0;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    uint16_t wReserved1 = 0;
};
static_assert(sizeof(DCB) == 28, "the device control block is 28 bytes");

constexpr uint32_t kDCBLength = sizeof(DCB);

// Parity values.
enum : uint8_t { NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4 };
// StopBits values.
enum : uint8_t { ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2 };
// fDtrControl values.
enum : uint8_t { DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2 };
// fRtsControl values.
enum : uint8_t { RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2, RTS_CONTROL_TOGGLE = 3 };

// Modem status bits of GetCommModemStatus.
enum : uint32_t { MS_CTS_ON = 0x10, MS_DSR_ON = 0x20, MS_RING_ON = 0x40, MS_RLSD_ON = 0x80 };

// Functions of EscapeCommFunction.
enum TCommEscape { SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6, SETBREAK = 8, CLRBREAK = 9 };

// What PurgeComm empties.
enum : uint32_t { PURGE_TXCLEAR = 0x0004, PURGE_RXCLEAR = 0x0008 };

constexpr int kInvalidSerialHandle = -1;

// The device path a port name stands for; empty when the name is neither "COMn" nor a path.
AnsiString SerialDevicePath(const AnsiString& portName);

// Opens the port for reading and writing, non-blocking (reads return at once with what has
// arrived), not as the controlling terminal, not inherited by child processes and, as the
// original's ports were, exclusively. The line is made raw at once, as a COM port is always
// binary: no echo, no line editing, no CR/LF translation, no signal or flow-control
// characters; its speed, byte size, parity and stop bits stay as they were until SetCommState.
// Returns the handle or kInvalidSerialHandle with errno set.
int OpenSerialPort(const AnsiString& portName);
void CloseSerialPort(int handle);

// The line settings of a block as termios flags on top of the given ones (raw 8-bit I/O, speed,
// byte size, parity, stop bits, XON/XOFF and RTS/CTS flow control); false with errno EINVAL
// for a speed, byte size or parity termios does not have. The modem lines are not part of it.
bool DCBToTermios(const DCB& dcb, termios& tio);
// The block that termios flags describe (length 28, fBinary set, DTR and RTS on).
void TermiosToDCB(const termios& tio, DCB& dcb);

// Applies the block to the line: raw 8-bit I/O, speed, byte size, parity, stop bits, XON/XOFF
// and RTS/CTS flow control, and the DTR and RTS lines. False with errno set when the block
// asks for what the line cannot do (a speed or byte size termios does not have) or the
// device refuses it. DTR/DSR handshaking and RTS toggling have no termios equivalent: DTR is
// raised for them and RTS held up. A device without modem lines (a pseudo-terminal) takes the
// line settings and ignores the DTR and RTS part.
bool SetCommState(int handle, const DCB& dcb);
// The block as the line is set now (length 28, fBinary set; DTR and RTS from the modem lines
// where the device has them).
bool GetCommState(int handle, DCB& dcb);

// CTS, DSR, RING and RLSD (carrier) as MS_ bits.
bool GetCommModemStatus(int handle, uint32_t& status);
// Raises or lowers DTR or RTS, or sets or clears a break.
bool EscapeCommFunction(int handle, TCommEscape function);
// Bytes waiting in the input and output queues.
bool GetCommQueues(int handle, uint32_t& inQueue, uint32_t& outQueue);
// Empties the queues named by PURGE_ bits.
bool PurgeComm(int handle, uint32_t flags);

} // namespace kym
