/*
 * Checks the conversions between setting text, the DCB block and termios, then exercises the port
 * calls on a live line. Text enters through TextToDCB, DCBToText writes a block back in one fixed
 * form, and DCBToTermios and TermiosToDCB carry it to and from the kernel's structure; these
 * conversions need no device. The PseudoTerminal fixture supplies a line for opening,
 * SetCommState, GetCommState and the queue calls. Tests of COM names write a kym.ini in a
 * temporary folder and point the data root there, so they must point it away again before they
 * remove the folder.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "foundation/dutils_serial.h"
#include "platform/rtl/exceptions.h"
#include "platform/sys/paths.h"
#include "platform/sys/serial.h"

namespace kym {
namespace {

// Starts from an all-zero block, which TextToDCB treats as not yet set up and fills with defaults
// before it applies the items. Tests that need the "already set up" behaviour call TextToDCB a
// second time on the result.
DCB FromText(const AnsiString& text)
{
    DCB dcb{};
    TextToDCB(text, dcb);
    return dcb;
}

TEST(SerialSettingsText, EmptyTextSetsUpAFreshBlock)
{
    DCB dcb{};
    dcb.BaudRate = 1234; // garbage in a block that was never set up goes
    TextToDCB("", dcb);
    // 28 is the size of the Win32 DCB structure. A zero DCBlength went in, so this also shows that
    // the block now counts as set up.
    EXPECT_EQ(dcb.DCBlength, 28u);
    EXPECT_EQ(dcb.BaudRate, 0u);
    // 17 and 19 are the ASCII control codes DC1 and DC3, the usual XON and XOFF. The
    // pseudo-terminal test below finds the same two values in VSTART and VSTOP.
    EXPECT_EQ(dcb.XonChar, 17);
    EXPECT_EQ(dcb.XoffChar, 19);
    EXPECT_EQ(dcb.EofChar, 26);
    EXPECT_EQ(dcb.EvtChar, 24);
    EXPECT_EQ(dcb.XonLim, 0xFFFF);
    EXPECT_EQ(dcb.XoffLim, 0xFFFF);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fDtrControl, uint32_t(DTR_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fRtsControl, uint32_t(RTS_CONTROL_ENABLE));
    // OR-ing the flags checks them together: a single one left on makes the sum nonzero.
    EXPECT_EQ(dcb.fOutxCtsFlow | dcb.fOutxDsrFlow | dcb.fOutX | dcb.fInX | dcb.fParity, 0u);
    // Zero is a valid setting for parity (none) and stop bits (one), but not a usable data size.
    // That is why the forms below print "Data=0 Stop=1 Parity=N" when the text gave none of them.
    EXPECT_EQ(dcb.ByteSize | dcb.Parity | dcb.StopBits, 0);
}

TEST(SerialSettingsText, WrittenForms)
{
    // In is what a user may type, in free order and case; Out is the one form DCBToText gives:
    // Baud, Data, Stop, Parity, DTR and RTS, followed by CTS, DSR or XON/XOFF when they are
    // switched on.
    struct Case {
        const char* In;
        const char* Out;
    };
    // Items may imply others: "Flow=DSR" names one handshake but comes out as both DTR=Handshake
    // and DSR=Handshake. Words have synonyms, so "RTS=0" is written as Off and "DSR=flow" as
    // Handshake. In the last case the values and names are unknown and "Baud" has no value; such
    // items are skipped without an error and the defaults stand.
    const Case cases[] = {
        {"Baud=19200 Data=7 Parity=E Stop=2", "Baud=19200 Data=7 Stop=2 Parity=E DTR=On RTS=On"},
        {"BAUD=9600 PARITY=N STOP=1 DATA=8 FLOW=NONE", "Baud=9600 Data=8 Stop=1 Parity=N DTR=On RTS=On"},
        {"Flow=CTS CTS=Handshake", "Baud=0 Data=0 Stop=1 Parity=N DTR=On RTS=Handshake CTS=Handshake"},
        {"  baud=4800   stop=1.5  parity=odd ", "Baud=4800 Data=0 Stop=1.5 Parity=O DTR=On RTS=On"},
        {"Parity=Mark Parity=E", "Baud=0 Data=0 Stop=1 Parity=M DTR=On RTS=On"}, // the first item counts
        {"Parity=Space DTR=off RTS=toggle", "Baud=0 Data=0 Stop=1 Parity=S DTR=Off RTS=Toggle"},
        {"DTR=Handshake RTS=0 DSR=flow", "Baud=0 Data=0 Stop=1 Parity=N DTR=Handshake RTS=Off DSR=Handshake"},
        {"Flow=XON/XOFF", "Baud=0 Data=0 Stop=1 Parity=N DTR=On RTS=On XON/XOFF=Handshake"},
        {"XON/XOFF=IN", "Baud=0 Data=0 Stop=1 Parity=N DTR=On RTS=On XON/XOFF=In"},
        {"XON/XOFF=Out", "Baud=0 Data=0 Stop=1 Parity=N DTR=On RTS=On XON/XOFF=Out"},
        {"Flow=DSR", "Baud=0 Data=0 Stop=1 Parity=N DTR=Handshake RTS=On DSR=Handshake"},
        {"Stop=3 Parity=X DTR=maybe Colour=blue Baud", "Baud=0 Data=0 Stop=1 Parity=N DTR=On RTS=On"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DCBToText(FromText(c.In)), c.Out) << c.In;
}

// "FLOW=CTS" alone must give the CTS handshake it names, not only its RTS half.
TEST(SerialSettingsText, FlowAloneSwitchesOnItsHandshake)
{
    // One Flow item has to set two fields, the CTS check on output and the RTS handshake on input,
    // while DTR stays at its default.
    DCB cts = FromText("Baud=9600 Flow=CTS");
    EXPECT_EQ(cts.fOutxCtsFlow, 1u);
    EXPECT_EQ(cts.fRtsControl, uint32_t(RTS_CONTROL_HANDSHAKE));
    EXPECT_EQ(cts.fDtrControl, uint32_t(DTR_CONTROL_ENABLE));

    DCB dsr = FromText("Flow=dsr");
    EXPECT_EQ(dsr.fOutxDsrFlow, 1u);
    EXPECT_EQ(dsr.fDtrControl, uint32_t(DTR_CONTROL_HANDSHAKE));

    // An explicit item still decides, and without a Flow item a missing one clears.
    EXPECT_EQ(FromText("Flow=CTS CTS=Off").fOutxCtsFlow, 0u);
    // Both handshakes are on before the second text arrives. "Baud=300" mentions neither, and
    // unlike the fields in the next test these two are switched off rather than kept.
    DCB kept = FromText("CTS=Handshake DSR=Handshake");
    TextToDCB("Baud=300", kept);
    EXPECT_EQ(kept.fOutxCtsFlow, 0u);
    EXPECT_EQ(kept.fOutxDsrFlow, 0u);
}

TEST(SerialSettingsText, SetUpBlockKeepsWhatTheTextLeaves)
{
    // XON/XOFF=IN turns on fInX alone; the second text then adds fOutX. With both on, the block is
    // written as Handshake, the same word that "Flow=XON/XOFF" produces.
    DCB dcb = FromText("Baud=2400 Data=7 Parity=E XON/XOFF=IN");
    TextToDCB("XON/XOFF=OUT", dcb);
    EXPECT_EQ(dcb.BaudRate, 2400u);
    EXPECT_EQ(dcb.Parity, EVENPARITY);
    EXPECT_EQ(dcb.fInX, 1u); // never cleared by the text
    EXPECT_EQ(dcb.fOutX, 1u);
    // The leading space ties the match to the start of an item.
    EXPECT_NE(DCBToText(dcb).find(" XON/XOFF=Handshake"), AnsiString::npos);
}

// Round trip: text to block a, a to text, that text into block b. Because the written form names
// the settings in full, b must end equal to a whatever it held before.
TEST(SerialSettingsText, WrittenTextReadsBackTheSameSettings)
{
    const char* texts[] = {
        "Baud=115200 Data=8 Parity=N Stop=1 Flow=CTS",
        "Baud=1200 Data=7 Parity=O Stop=2 DTR=Off RTS=Toggle DSR=Handshake",
        "Baud=57600 Data=5 Parity=S Stop=1.5 Flow=DSR XON/XOFF=Both",
        "Baud=300 Data=6 Parity=M DTR=Handshake RTS=Handshake CTS=Handshake",
    };
    for (const char* text : texts) {
        DCB a = FromText(text);
        // With a zeroed block, a setting dropped by DCBToText could pass unnoticed where the
        // default happens to match. Starting from other values for rate, size, parity and stop
        // bits makes such a loss visible.
        DCB b = FromText("Baud=1 Data=1 Parity=E Stop=2"); // set up, different values
        TextToDCB(DCBToText(a), b);
        EXPECT_EQ(b.BaudRate, a.BaudRate) << text;
        EXPECT_EQ(b.ByteSize, a.ByteSize) << text;
        EXPECT_EQ(b.StopBits, a.StopBits) << text;
        EXPECT_EQ(b.Parity, a.Parity) << text;
        EXPECT_EQ(b.fDtrControl, a.fDtrControl) << text;
        EXPECT_EQ(b.fRtsControl, a.fRtsControl) << text;
        EXPECT_EQ(b.fOutxCtsFlow, a.fOutxCtsFlow) << text;
        EXPECT_EQ(b.fOutxDsrFlow, a.fOutxDsrFlow) << text;
        EXPECT_EQ(DCBToText(b), DCBToText(a)) << text;
    }
}

TEST(SerialSettingsText, NonNumericBaudOrDataRaises)
{
    DCB dcb{};
    EXPECT_THROW(TextToDCB("Baud=fast", dcb), EConvertError);
    // A valid item in front does not help: the bad number after it still raises.
    EXPECT_THROW(TextToDCB("Baud=9600 Data=eight", dcb), EConvertError);
    // 99999999999 is made of digits but does not fit in 32 bits, so it is refused rather than cut
    // down.
    EXPECT_THROW(TextToDCB("Baud=99999999999", dcb), EConvertError);
    // Whatever rate the field holds is written so that it reads back.
    TextToDCB("Baud=-1", dcb);
    // -1 is accepted and lands in the unsigned 32-bit field as 4294967295.
    EXPECT_EQ(dcb.BaudRate, 0xFFFFFFFFu);
    DCB back = dcb;
    // The text of that rate must itself be acceptable input; if it raised as too large, a block
    // could be written but not read again.
    TextToDCB(DCBToText(dcb), back);
    EXPECT_EQ(back.BaudRate, 0xFFFFFFFFu);
}

TEST(SerialPortIO, DirectPortAccessIsNotMade)
{
    WritePortByte(0x378, 0xFF);
    // Reading zero after 0xFF was written shows that the written byte is not kept either.
    EXPECT_EQ(ReadPortByte(0x378), 0);
}

TEST(SerialPortNames, MapThroughThePortsSection)
{
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders.
    fs::path root = fs::temp_directory_path() / ("kym_serial_" + std::to_string(::getpid()));
    fs::create_directories(root);
    {
        // The inner scope closes the stream, so the file is complete on disk before a lookup reads
        // it.
        std::ofstream ini(root / "kym.ini");
        ini << "[Ports]\r\nCOM2=/dev/ttyUSB0\r\n";
    }
    SetDataRoot(root.string());
    // Without the [Ports] entry the built-in rule would apply and COM2 would give /dev/ttyS1.
    EXPECT_EQ(SerialDevicePath("COM2"), "/dev/ttyUSB0");
    // Port names match in any case, and the trailing colon of the DOS spelling is dropped before
    // the lookup.
    EXPECT_EQ(SerialDevicePath("com2:"), "/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath("COM1"), "/dev/ttyS0");
    // COM ports count from 1 and ttyS devices from 0, so COM12 is ttyS11. By the same rule COM0
    // would be ttyS-1, which is why it yields an empty path below.
    EXPECT_EQ(SerialDevicePath("COM12"), "/dev/ttyS11");
    // A device path is not a COM name and passes through unchanged.
    EXPECT_EQ(SerialDevicePath("/dev/pts/9"), "/dev/pts/9");
    EXPECT_EQ(SerialDevicePath("COM0"), "");
    EXPECT_EQ(SerialDevicePath("LPT1"), "");
    EXPECT_EQ(SerialDevicePath("COMX"), "");
    SetDataRoot("");
    fs::remove_all(root);
}

// A pseudo-terminal pair stands in for a serial line: the slave side is the port.
class PseudoTerminal : public ::testing::Test {
protected:
    // The order matters: grantpt and unlockpt have to succeed on the master before the slave side
    // can be opened. A failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        // O_NOCTTY stops the terminal from becoming the controlling terminal of the test process.
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(FMaster, 0);
        ASSERT_EQ(::grantpt(FMaster), 0);
        ASSERT_EQ(::unlockpt(FMaster), 0);
        // ptsname returns a pointer to storage that a later call may overwrite, so the path is
        // kept in a string.
        FSlavePath = ::ptsname(FMaster);
    }
    // Closes the port before its master. Both are checked because a test can stop before either
    // was opened, and -1 marks "not open".
    void TearDown() override
    {
        if (FPort >= 0)
            CloseSerialPort(FPort);
        if (FMaster >= 0)
            ::close(FMaster);
    }

    // Reads the settings back from the kernel, so tests compare what the line holds and not what
    // was asked for. It uses EXPECT because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    termios Attributes()
    {
        termios tio{};
        EXPECT_EQ(::tcgetattr(FPort, &tio), 0);
        return tio;
    }

    int FMaster = -1;
    // Tests store the descriptor here rather than in a local, so that TearDown closes it even when
    // an ASSERT leaves the test early.
    int FPort = -1;
    AnsiString FSlavePath;
};

TEST(SerialTermios, LineSettingsOfTheBlock)
{
    struct Case {
        const char* Text;
        speed_t Speed;
        tcflag_t Size;
        // Mark and space parity need CMSPAR on top of PARENB: with PARODD the parity bit is fixed
        // at one (mark), without it at zero (space).
        tcflag_t ParityBits; // PARENB | PARODD | CMSPAR
        // termios has one flag for more than one stop bit, so Stop=1.5 and Stop=2 both set CSTOPB.
        bool TwoStops;
        // True for "RTS=Handshake" alone as well as for "Flow=CTS", since Linux has a single flag
        // for both directions.
        bool Crtscts;
        tcflag_t Xon;        // IXON | IXOFF
    };
    const Case cases[] = {
        {"Baud=19200 Data=7 Parity=E Stop=2 Flow=XON", B19200, CS7, PARENB, true, false, IXON | IXOFF},
        {"Baud=115200 Data=8 Parity=O Stop=1 Flow=CTS", B115200, CS8, PARENB | PARODD, false, true, 0},
        {"Baud=300 Data=5 Parity=M Stop=1.5", B300, CS5, PARENB | PARODD | CMSPAR, true, false, 0},
        {"Baud=2400 Data=6 Parity=S XON/XOFF=In", B2400, CS6, PARENB | CMSPAR, false, false, IXOFF},
        {"Baud=9600 Data=8 Parity=N RTS=Handshake", B9600, CS8, 0, false, true, 0},
    };
    for (const Case& c : cases) {
        termios tio{};
        // The structure starts with the flags of a cooked line, so the checks below show that
        // DCBToTermios clears them and does not merely add its own.
        tio.c_lflag = ICANON | ECHO | ISIG;
        tio.c_oflag = OPOST;
        tio.c_iflag = ICRNL | IXANY;
        ASSERT_TRUE(DCBToTermios(FromText(c.Text), tio)) << c.Text;
        EXPECT_EQ(::cfgetospeed(&tio), c.Speed) << c.Text;
        EXPECT_EQ(::cfgetispeed(&tio), c.Speed) << c.Text;
        EXPECT_EQ(tio.c_cflag & CSIZE, c.Size) << c.Text;
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), c.ParityBits) << c.Text;
        EXPECT_EQ(bool(tio.c_cflag & CSTOPB), c.TwoStops) << c.Text;
        EXPECT_EQ(bool(tio.c_cflag & CRTSCTS), c.Crtscts) << c.Text;
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), c.Xon) << c.Text;
        // CREAD enables the receiver; CLOCAL makes the line ignore the carrier signal, without
        // which a port with no modem could block or hang up.
        EXPECT_TRUE((tio.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL)) << c.Text;
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.Text;
        EXPECT_EQ(tio.c_oflag & OPOST, 0u) << c.Text;
        EXPECT_EQ(tio.c_iflag & (ICRNL | IXANY), 0u) << c.Text;

        DCB back{};
        // The way back has to infer the stop bits from the data size: CSTOPB with CS5 reads as 1.5
        // and with CS7 as 2. The RTS and CTS fields are left out of the comparison because CRTSCTS
        // cannot tell "RTS=Handshake" from "Flow=CTS".
        TermiosToDCB(tio, back);
        DCB want = FromText(c.Text);
        EXPECT_EQ(back.BaudRate, want.BaudRate) << c.Text;
        EXPECT_EQ(back.ByteSize, want.ByteSize) << c.Text;
        EXPECT_EQ(back.Parity, want.Parity) << c.Text;
        EXPECT_EQ(back.StopBits, want.StopBits) << c.Text;
        EXPECT_EQ(back.fOutX, want.fOutX) << c.Text;
        EXPECT_EQ(back.fInX, want.fInX) << c.Text;
    }
    termios tio{};
    // There is no termios speed constant for 12345, and termios offers five to eight data bits, so
    // both are refused instead of being rounded to something near.
    EXPECT_FALSE(DCBToTermios(FromText("Baud=12345 Data=8"), tio));
    EXPECT_FALSE(DCBToTermios(FromText("Baud=9600 Data=9"), tio));
    DCB odd = FromText("Baud=9600 Data=8");
    // Set directly, because the text cannot produce it: an unknown parity word is skipped.
    odd.Parity = 7;
    EXPECT_FALSE(DCBToTermios(odd, tio));
}

// A pseudo-terminal keeps what SetCommState gives it, except that Linux always runs its
// pseudo-terminals with eight data bits and no parity: those two are checked above.
TEST_F(PseudoTerminal, AppliesTheBlockToTheLine)
{
    FPort = OpenSerialPort(FSlavePath);
    ASSERT_GE(FPort, 0) << FSlavePath;

    ASSERT_TRUE(SetCommState(FPort, FromText("Baud=19200 Data=8 Parity=N Stop=2 Flow=XON")));
    termios tio = Attributes();
    EXPECT_EQ(::cfgetospeed(&tio), speed_t(B19200));
    EXPECT_EQ(::cfgetispeed(&tio), speed_t(B19200));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_FALSE(tio.c_cflag & CRTSCTS);
    EXPECT_TRUE(tio.c_iflag & IXON);
    EXPECT_TRUE(tio.c_iflag & IXOFF);
    // These come from the XonChar and XoffChar defaults of a freshly set up block.
    EXPECT_EQ(tio.c_cc[VSTART], 17);
    EXPECT_EQ(tio.c_cc[VSTOP], 19);
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(tio.c_oflag & OPOST);

    // The second block needs two stop bits and XON/XOFF switched off again. A SetCommState that
    // only added flags to the present state would fail here.
    ASSERT_TRUE(SetCommState(FPort, FromText("Baud=115200 Data=8 Parity=N Stop=1 Flow=CTS")));
    tio = Attributes();
    EXPECT_EQ(::cfgetospeed(&tio), speed_t(B115200));
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    EXPECT_TRUE(tio.c_cflag & CRTSCTS);
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));

    DCB back{};
    ASSERT_TRUE(GetCommState(FPort, back));
    EXPECT_EQ(back.DCBlength, 28u);
    EXPECT_EQ(back.BaudRate, 115200u);
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, NOPARITY);
    EXPECT_EQ(back.StopBits, ONESTOPBIT);
    EXPECT_EQ(back.fOutxCtsFlow, 1u);
    EXPECT_EQ(back.fRtsControl, uint32_t(RTS_CONTROL_HANDSHAKE));
    EXPECT_EQ(DCBToText(back), "Baud=115200 Data=8 Stop=1 Parity=N DTR=On RTS=Handshake CTS=Handshake");
}

TEST_F(PseudoTerminal, RefusesWhatTheLineCannotDo)
{
    FPort = OpenSerialPort(FSlavePath);
    ASSERT_GE(FPort, 0);
    EXPECT_FALSE(SetCommState(FPort, FromText("Baud=12345 Data=8")));
    // errno must be read before another call can change it; 12345 is reported as a bad argument.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(SetCommState(FPort, FromText("Baud=9600 Data=9")));
    // The settings are good here, so the failure comes from the descriptor alone.
    EXPECT_FALSE(SetCommState(-1, FromText("Baud=9600 Data=8")));
}

TEST_F(PseudoTerminal, CarriesRawBytesAndCountsQueues)
{
    FPort = OpenSerialPort(FSlavePath);
    ASSERT_GE(FPort, 0);
    ASSERT_TRUE(SetCommState(FPort, FromText("Baud=9600 Data=8 Parity=N Stop=1")));

    // Eight bytes chosen to show any translation: CR and LF, a zero, XON (0x11), XOFF (0x13) and
    // 0xFF. The size is taken with sizeof, less the terminator, because a string length would stop
    // at the zero after four bytes.
    const char sent[] = "AB\r\n\x00\x11\x13\xFF";
    ASSERT_EQ(::write(FMaster, sent, sizeof sent - 1), ssize_t(sizeof sent - 1));
    pollfd p{FPort, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    // The bytes may arrive in pieces; wait generously for all of them.
    uint32_t in = 0;
    uint32_t out = 0;
    // Up to 1000 rounds of 10 ms, about ten seconds, so that a loaded machine does not fail the
    // test while a lost byte still ends it.
    for (int tries = 0; tries < 1000 && in < sizeof sent - 1; ++tries) {
        ASSERT_TRUE(GetCommQueues(FPort, in, out));
        if (in < sizeof sent - 1)
            ::usleep(10000);
    }
    EXPECT_EQ(in, sizeof sent - 1);

    // The buffer is larger than the eight bytes sent, so extra bytes would show up in the count.
    char got[16] = {};
    ASSERT_EQ(::read(FPort, got, sizeof got), ssize_t(sizeof sent - 1));
    EXPECT_EQ(std::string(got, sizeof sent - 1), std::string(sent, sizeof sent - 1));

    // Reads do not wait on an empty line.
    errno = 0;
    ssize_t none = ::read(FPort, got, sizeof got);
    // Both answers mean "nothing there": zero bytes, or EAGAIN from a descriptor that does not
    // block.
    EXPECT_TRUE(none == 0 || (none < 0 && errno == EAGAIN));

    ASSERT_EQ(::write(FMaster, "xyz", 3), 3);
    // Waiting until input has arrived gives PurgeComm something to discard; purging earlier could
    // let the bytes in afterwards.
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    EXPECT_TRUE(PurgeComm(FPort, PURGE_RXCLEAR | PURGE_TXCLEAR));
    ASSERT_TRUE(GetCommQueues(FPort, in, out));
    EXPECT_EQ(in, 0u);
}

// The kernel hands a line over cooked (a new pseudo-terminal here, a serial port after boot);
// every user of a port gets it raw as it opens, before any settings: what arrives is read as it
// was sent, at once, and nothing goes back. The speed the line had is kept.
TEST_F(PseudoTerminal, ALineHandedOverCookedIsRawOnceOpened)
{
    termios cooked{};
    // Opened directly and not through OpenSerialPort, which would already change the mode this
    // test needs to see.
    const int slave = ::open(FSlavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(::tcgetattr(slave, &cooked), 0);
    ASSERT_TRUE(cooked.c_lflag & ICANON) << "the line does not start cooked";
    ::cfsetspeed(&cooked, B2400);
    // The open master keeps the pair alive, so this speed is still in place after the slave is
    // closed and opened again.
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &cooked), 0);
    ::close(slave);

    FPort = OpenSerialPort(FSlavePath);
    ASSERT_GE(FPort, 0);
    const termios tio = Attributes();
    EXPECT_EQ(::cfgetospeed(&tio), speed_t(B2400));

    // CR, ^C, XOFF, XON and no newline at the end: a cooked line changes, swallows or holds
    // each of them, and echoes what it takes.
    const std::string sent("AB\r\x03\x13\x00\x11\xFF", 8);
    ASSERT_EQ(::write(FMaster, sent.data(), sent.size()), ssize_t(sent.size()));
    std::string got;
    for (int tries = 0; tries < 1000 && got.size() < sent.size(); ++tries) {
        char buffer[16];
        // A read may return part of the data or nothing, so pieces are joined until all eight
        // bytes are there or the rounds run out.
        const ssize_t n = ::read(FPort, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, size_t(n));
        else
            ::usleep(10000);
    }
    EXPECT_EQ(got, sent);
    pollfd echo{FMaster, POLLIN, 0};
    // Echo would appear on the master as input; 100 ms of silence counts as none.
    EXPECT_EQ(::poll(&echo, 1, 100), 0) << "the line echoed what it received";
}

TEST_F(PseudoTerminal, OpensThroughAComName)
{
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("kym_serial_com_" + std::to_string(::getpid()));
    fs::create_directories(root);
    {
        std::ofstream ini(root / "kym.ini");
        ini << "[Ports]\nCOM5=" << FSlavePath << "\n";
    }
    SetDataRoot(root.string());
    FPort = OpenSerialPort("COM5");
    // The name was resolved during the open, so the root and folder can go now. Doing this before
    // the assertion leaves nothing behind when the open fails.
    SetDataRoot("");
    fs::remove_all(root);
    ASSERT_GE(FPort, 0);
    EXPECT_TRUE(::isatty(FPort));
    // Programs started by this process must not inherit the port and hold it open.
    EXPECT_TRUE(::fcntl(FPort, F_GETFD) & FD_CLOEXEC);
    if (::geteuid() != 0) {
        // An open port is the opener's alone (the superuser may pass through).
        int second = OpenSerialPort(FSlavePath);
        EXPECT_LT(second, 0);
        EXPECT_EQ(errno, EBUSY);
    }
}

TEST(SerialPortOpen, MissingDevicesAndNonTerminalsFail)
{
    EXPECT_LT(OpenSerialPort("/nonexistent/ttyX"), 0);
    EXPECT_LT(OpenSerialPort("LPT1"), 0);
    // /dev/null can be opened but is no terminal, so the refusal comes after the open; ENOTTY has
    // to survive whatever cleanup follows it.
    EXPECT_LT(OpenSerialPort("/dev/null"), 0);
    EXPECT_EQ(errno, ENOTTY);
}

} // namespace
} // namespace kym
