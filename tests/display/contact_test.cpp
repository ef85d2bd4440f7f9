// The contact-closure host: I/O ports, COM ports on pseudo-terminal pairs (their modem lines
// through the line seam), plug-ins, suspension and the selection dialog.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>

#include <QComboBox>
#include <QListWidget>
#include <QTimer>

#include "display/uContact.h"
#include "foundation/dutils_keyvalue.h"
#include "platform/sys/serial.h"
#include "tests/display/device_helpers.h"
#include "tests/common/wait_for.h"

namespace kym::displaytest {
namespace {

// The kind of contact sits in the upper 16 bits of the test word and the checks in the lower 16. A
// word with an empty upper half is an I/O port test, which is why those cases use no prefix.
constexpr uint32_t kCom = uint32_t(ckComPort) << 16;
constexpr uint32_t kPlug = uint32_t(ckPlugin) << 16;

// The fixture keeps the master end open and hands out the slave's path as a serial device, so the
// host's real open and ioctl calls run without hardware.
struct TPty {
    TPty()
    {
        Master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(Master);
        ::unlockpt(Master);
        // ptsname answers from a static buffer, so the name is copied into a string at once; the
        // fixture's second pair would otherwise overwrite the first one's name.
        Slave = ::ptsname(Master);
    }
    // Closing the master hangs up the slave. The pairs are fixture members, so this happens only
    // after TearDown has made the host let go of its line.
    ~TPty() { ::close(Master); }
    int Master = -1;
    std::string Slave;
};

// Gives the host three mapped ports: COM3 and COM4 lead to live terminals, COM9 to a path that
// does not exist. The open hook notes each name and then opens for real, so a test can tell a
// reused line from a reopened one. Host state and line hooks outlive a single test, so TearDown
// closes, resumes and restores them.
class ContactHost : public DeviceTest {
protected:
    void SetUp() override
    {
        // The base goes first because it provides Root, the private settings object and the
        // plug-in folder.
        DeviceTest::SetUp();
        std::ofstream ini(Root + "kym.ini");
        ini << "[Ports]\nCOM3=" << A.Slave << "\nCOM4=" << B.Slave << "\nCOM9=" << Root << "missing\n";
        // Closing flushes the mapping to disk before the host looks up a port name.
        ini.close();
        // Count the opens while using the real ones.
        Lines = DefaultContactLines();
        // The wrapper forwards to the copy kept in Lines. Going through ContactLines().Open here
        // would make it call itself.
        ContactLines().Open = [this](const AnsiString& name) {
            Opened.push_back(name);
            return Lines.Open(name);
        };
    }
    void TearDown() override
    {
        CloseContact();
        // Clears a suspension left by a test, since a suspended host would fail every call of the
        // next one.
        ResumeContact();
        // The installed hooks capture this fixture, so they must be gone before it is destroyed.
        ContactLines() = DefaultContactLines();
        DeviceTest::TearDown();
    }
    // Fake modem lines for the line rules: the status to answer and the escapes seen.
    void FakeLines(uint32_t status)
    {
        // The status is fixed at installation and reported as read successfully whatever
        // descriptor is passed.
        ContactLines().ModemStatus = [this, status](int, uint32_t& s) {
            s = status;
            return true;
        };
        ContactLines().Escape = [this](int, int function) {
            Escapes.push_back(function);
            return true;
        };
    }

    TPty A, B;
    TContactLines Lines;
    std::vector<AnsiString> Opened;
    std::vector<int> Escapes;
};

TEST_F(ContactHost, IOPortsReadZeroSoOnlyARequiredZeroHolds)
{
    struct Case {
        uint32_t Flags, Test;
        bool Result;
    };
    // The low byte of the test word is the mask, the next byte the value wanted. A port reads 0,
    // so 0x8080 asks for 0 & 0x80 == 0x80 and fails, while 0x0000 asks for nothing and holds. In
    // the flags, bits 4 to 7 choose the port and a free address starts at bit 8.
    const Case cases[] = {
        {0x00, 0x00FF, true},             // LPT1 status, mask FF, value 00
        {0x00, 0x01FF, false},            // value 01 never comes
        {0x20, 0x8080, false},            // LPT3
        {0x30 | (0x2F8 << 8), 0x0000, true}, // other address
        {0x01, 0x5555, true},             // a set is always done
        {0x02, 0x01FF, true},             // an unknown operation does nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContactTestSet(c.Flags, c.Test, ""), c.Result) << std::hex << c.Flags << " " << c.Test;
}

TEST_F(ContactHost, ComPortOpensOnceStaysExclusiveAndMovesToAnotherPort)
{
    // The port number in bits 4 to 7 counts from zero, so 2 is COM3 and 3 is COM4. The second call
    // finds the line already open and adds nothing to Opened.
    EXPECT_TRUE(ContactTestSet(2 << 4, kCom, ""));
    EXPECT_TRUE(ContactTestSet(2 << 4, kCom, ""));
    EXPECT_EQ(Opened, (std::vector<AnsiString>{"COM3"}));
    // The host holds the line exclusively.
    const int probe = ::open(A.Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    int exclusive = 0;
    // The exclusive flag belongs to the terminal and not to a descriptor, so this second
    // descriptor sees what the host has set.
    ASSERT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    ::close(probe);

    EXPECT_TRUE(ContactTestSet(3 << 4, kCom, ""));
    EXPECT_EQ(Opened, (std::vector<AnsiString>{"COM3", "COM4"}));
    // COM3 was let go.
    const int again = ::open(A.Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(again, 0);
    ASSERT_EQ(::ioctl(again, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(again);
    // After a close the host no longer counts COM4 as open, so the same request opens it again, as
    // the third open.
    CloseContact();
    EXPECT_TRUE(ContactTestSet(3 << 4, kCom, ""));
    EXPECT_EQ(Opened.size(), 3u);
}

TEST_F(ContactHost, LineRulesThroughTheSeam)
{
    // A pseudo-terminal has no modem lines, so status and escapes are faked while the open still
    // goes to the real COM3 terminal. Carrier and CTS are on, DSR and RI off.
    FakeLines(MS_RLSD_ON | MS_CTS_ON);
    struct Case {
        uint32_t Test;
        bool Result;
    };
    // The checks come in high and low pairs, one bit each. 0x90 combines CTS high (0x10) with RI
    // low (0x80); both match the faked status, so it holds.
    const Case cases[] = {
        {0x00, true},        // no checks
        {0x01, true},        // CD high
        {0x02, false},       // CD low
        {0x04, false},       // DSR high
        {0x08, true},        // DSR low
        {0x10 | 0x80, true}, // CTS high, RI low
        {0x40, false},       // RI high
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContactTestSet(2 << 4, kCom | c.Test, ""), c.Result) << std::hex << c.Test;

    // A test raises the lines it names and never drops any; a set drops what it leaves out.
    Escapes.clear();
    EXPECT_TRUE(ContactTestSet((2 << 4) | kContactRTS, kCom, ""));
    EXPECT_EQ(Escapes, (std::vector<int>{SETRTS}));
    EXPECT_TRUE(ContactTestSet(2 << 4, kCom, ""));
    EXPECT_EQ(Escapes, (std::vector<int>{SETRTS}));
    Escapes.clear();
    // Only DTR is named, so the set clears RTS first and then raises DTR; the comparison fixes
    // that order too.
    EXPECT_TRUE(ContactTestSet((2 << 4) | kContactDTR | kContactOpSet, kCom, ""));
    EXPECT_EQ(Escapes, (std::vector<int>{CLRRTS, SETDTR}));
}

TEST_F(ContactHost, PortsNamedByTextMustBeComPortsAndFailuresAreLoggedOnce)
{
    const uint32_t byText = uint32_t(kContactComByText) << 4;
    // A device path is not a COM name: it is refused before any open, yet the call answers true,
    // so a port that cannot be used does not block the caller even with a carrier check asked for.
    EXPECT_TRUE(ContactTestSet(byText, kCom | 0x01, AnsiString("PORT=") + A.Slave));
    EXPECT_TRUE(ContactTestSet(byText, kCom | 0x01, "PORT=..\\..\\dev\\tty"));
    EXPECT_TRUE(Opened.empty());
    EXPECT_TRUE(ContactTestSet(byText, kCom, "PORT=COM9"));
    EXPECT_TRUE(ContactTestSet(byText, kCom, "PORT=COM9"));
    EXPECT_EQ(Opened, (std::vector<AnsiString>{"COM9", "COM9"}));
    // Four failing calls leave three lines: one for each refused name and one for COM9. Its second
    // call tries the open again but does not log it again.
    EXPECT_EQ(Status.size(), 3u);
    EXPECT_TRUE(ContactTestSet(byText, kCom, ""));  // no name: nothing to do
    EXPECT_TRUE(ContactTestSet(byText, kCom, "PORT=COM4"));
    EXPECT_EQ(Opened.back(), "COM4");
}

TEST_F(ContactHost, PluginTestsAndSetsAndReportsAFailingInitOnce)
{
    AddRecorder("CTC_relay.so");
    Settings.ContactInterface = "Relay Board (CTC_relay.so)";
    // The operation is in the low flag bits and the port in the bits from 8 up, so 0x0501 is a set
    // on port 5. The recorder logs the lower test half in decimal: 0x0102 shows as 258, 0x8000 as
    // 32768.
    EXPECT_TRUE(ContactTestSet(0x0500, kPlug | 0x0102, ""));
    EXPECT_TRUE(ContactTestSet(0x0501, kPlug | 0x0003, ""));
    setenv("KYM_REC_TEST", "0", 1);
    EXPECT_FALSE(ContactTestSet(0x0700, kPlug | 0x8000, ""));
    CloseContact();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ContactInit", "ContactTest 5 258", "ContactSet 5 3",
                                                 "ContactTest 7 32768", "ContactDone"}));

    setenv("KYM_REC_INIT_FAIL", "1", 1);
    // A plug-in that fails to initialise also answers true. The failure is remembered, so the
    // second call stays silent until CloseContact forgets it and the next call reports anew.
    EXPECT_TRUE(ContactTestSet(0x0500, kPlug, ""));
    EXPECT_TRUE(ContactTestSet(0x0500, kPlug, ""));
    EXPECT_EQ(std::count(Status.begin(), Status.end(), "Error initializing contact closure interface: CTC_relay.so"), 1);
    CloseContact();
    EXPECT_TRUE(ContactTestSet(0x0500, kPlug, ""));
    EXPECT_EQ(std::count(Status.begin(), Status.end(), "Error initializing contact closure interface: CTC_relay.so"), 2);
}

TEST_F(ContactHost, SuspendedHostNeverSucceeds)
{
    AddRecorder("CTC_relay.so");
    Settings.ContactInterface = "Relay Board (CTC_relay.so)";
    // Both a COM line and a plug-in are in use before the suspension, so that it has something to
    // release.
    ASSERT_TRUE(ContactTestSet(2 << 4, kCom, ""));
    ASSERT_TRUE(ContactTestSet(0, kPlug, ""));
    SuspendContact();
    EXPECT_FALSE(ContactTestSet(0, 0x00FF, ""));
    EXPECT_FALSE(ContactTestSet(2 << 4, kCom, ""));
    EXPECT_FALSE(ContactTestSet(0, kPlug, ""));
    EXPECT_FALSE(LoadContactLibrary("k"));
    // ContactDone appears without a CloseContact, so suspending releases the plug-in itself. No
    // later entry follows: neither the refused test nor the refused load reached it.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ContactInit", "ContactTest 0 0", "ContactDone"}));
    ResumeContact();
    EXPECT_TRUE(ContactTestSet(0, 0x00FF, ""));
}

TEST_F(ContactHost, SelectionWordsRoundTripAndTypedPortsGoToTheText)
{
    struct Case {
        uint32_t Flags, Test;
        const char* Text;
    };
    // 0x96 takes one bit from each pair: CD low (0x02), DSR high (0x04), CTS high (0x10) and RI
    // low (0x80). Both words must come back bit for bit.
    const Case cases[] = {
        {0x10, 0x0000A5F0, ""},                     // I/O LPT2
        {0x30 | (0x2F8 << 8), 0x00000F0F, ""},      // I/O other address
        {0x20 | 0x300, kCom | 0x96, ""},            // COM3, RTS, DTR, lines
        {(0x0C << 8), kPlug | 0x8001, ""},          // plug-in port 12
    };
    for (const Case& c : cases) {
        uint32_t flags = 0, test = 0;
        AnsiString text = c.Text;
        ContactFromSelection(SelectionFromContact(c.Flags, c.Test, text), flags, test, text);
        EXPECT_EQ(flags, c.Flags);
        EXPECT_EQ(test, c.Test);
    }
    TContactSelection s = SelectionFromContact(0, kCom, "");
    // An index of -1 says that no listed port is chosen, so the typed name counts. It goes into
    // the text under PORT, and the NAME entry already there must survive.
    s.ComIndex = -1;
    s.ComText = "COM12";
    uint32_t flags = 0, test = 0;
    AnsiString text = "NAME=x";
    ContactFromSelection(s, flags, test, text);
    EXPECT_EQ((flags >> 4) & 0xF, kContactComByText);
    EXPECT_EQ(GetKeyValue(text, "PORT"), "COM12");
    EXPECT_EQ(GetKeyValue(text, "NAME"), "x");
}

TEST_F(ContactHost, DialogKeepsToTheRecordsBufferAndTicksOneOfEachPair)
{
    char buffer[12] = "NAME=abc";
    TContactRecord record{0, 0, kCom, buffer, sizeof buffer};
    // The handler is set up first because SelectContact does not return until the dialog is
    // closed.
    kymtest::WhenModalOf<TfrmContactSelect>([](TfrmContactSelect* dialog) {
        dialog->cbComPort->setEditText("COM12");
        dialog->clSignals->item(2)->setCheckState(Qt::Checked);
        dialog->clSignals->item(10)->setCheckState(Qt::Checked);
        EXPECT_EQ(dialog->clSignals->item(2)->checkState(), Qt::Unchecked);
        dialog->SetModalResult(mrOk);
    }, "the contact dialog");
    ASSERT_TRUE(SelectContact(nullptr, record));
    EXPECT_EQ((record.Flags >> 4) & 0xF, kContactComByText);
    // NAME=abc and PORT=COM12 take 18 characters even without a separator, but 12 bytes hold 11
    // and the terminator. The text is cut to 11 and stays terminated.
    EXPECT_EQ(std::strlen(buffer), sizeof buffer - 1);
    EXPECT_EQ(record.Test >> 16, uint32_t(ckComPort));

    kymtest::WhenModalOf<TfrmContactSelect>([](TfrmContactSelect* dialog) { dialog->SetModalResult(mrCancel); },
                                            "the contact dialog");
    const uint32_t before = record.Flags;
    EXPECT_FALSE(SelectContact(nullptr, record));
    EXPECT_EQ(record.Flags, before);
}

} // namespace
} // namespace kym::displaytest
