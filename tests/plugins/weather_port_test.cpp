// Opening a station's port from the host's arguments, the plug-in's registry key and kym.ini,
// the calls while closed and the inquiry block, on every built plug-in.
#include <sys/ioctl.h>

#include <climits>
#include <cstring>

#include "platform/sys/registry.h"
#include "tests/plugins/wxstation.h"

using namespace wxtest;

namespace {

// Checks how a weather plug-in finds and opens its port, what it makes of line settings, and how
// it answers while no port is open. A test maps a COM name to a pseudo-terminal in a scratch
// kym.ini, opens the plug-in, and looks at the same terminal from outside: its exclusive flag, its
// termios and the bytes sent to it. The ini and any registry value must be written before the open
// that is to read them. Port choice and settings are tried on ws14 alone, the closed calls and the
// inquiry block on the four families.
const char* const kFamilies[] = {"davis", "ultimeter", "wrl25", "ws14"};

// Whether someone holds the line exclusively (the plug-in's open).
bool HeldExclusively(const TPty& pty)
{
    // The flag belongs to the terminal and not to one descriptor, so the test's own open slave
    // shows what the plug-in set. A failed ioctl counts as not held.
    int held = 0;
    return ::ioctl(pty.Slave, TIOCGEXCL, &held) == 0 && held != 0;
}

void WriteUserValue(const char* name, const std::string& value, const char* plugin = "WXLINK_WS14")
{
    kym::TRegistry reg(kym::HKEY_CURRENT_USER);
    // A failure here returns from this helper only; the calling test goes on without the value.
    ASSERT_TRUE(reg.OpenKey(std::string(kRegKey) + "\\DLL\\Weather\\" + plugin, true));
    reg.WriteString(name, value);
}

termios LineOf(const TPty& pty)
{
    // Zeroed first, so that a failed tcgetattr reads as speed B0 and fails the speed checks
    // instead of comparing stack garbage.
    termios tio{};
    ::tcgetattr(pty.Slave, &tio);
    return tio;
}

} // namespace

TEST(WeatherPort, PortNamingAndOverrides)
{
    struct TCase {
        const char* What;
        // A negative number names the COM port of its magnitude, so -3 is COM3. INT32_MIN is tried
        // because its magnitude does not fit in an int32.
        int32_t Port;
        const char* RegistryPort; // nullptr: no value
        // A name that is not mapped leads to a path that does not exist, so the outcome shows
        // which name was tried: with port -3 and COM5 in the registry, a live COM5 opens, while a
        // live COM3 does not help.
        bool IniMapsCom3, IniMapsCom5;
        bool Opens;
    } cases[] = {
        {"port 0 and no registry port", 0, nullptr, true, true, false},
        {"positive port", 3, nullptr, true, true, false},
        {"lowest int32 names no port", INT32_MIN, nullptr, true, true, false},
        {"COM3 through [Ports]", -3, nullptr, true, false, true},
        {"registry \" COM5 \" overrides -3", -3, " COM5 ", false, true, true},
        {"registry port beats a port that would open", -3, " COM5 ", true, false, false},
        {"empty registry port names none", -3, "", true, false, false},
        {"registry device path", 0, "<slave>", false, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TScratch scratch;
        TPty pty;
        std::string ini = "[Ports]\n";
        ini += std::string("COM3=") + (c.IniMapsCom3 ? pty.SlaveName : "/nonexistent/tty3") + "\n";
        ini += std::string("COM5=") + (c.IniMapsCom5 ? pty.SlaveName : "/nonexistent/tty5") + "\n";
        scratch.WriteIni(ini);
        // "<slave>" is a placeholder in the table, as the terminal's path is known only once this
        // case's pty exists.
        if (c.RegistryPort)
            WriteUserValue("Port", std::strcmp(c.RegistryPort, "<slave>") == 0 ? pty.SlaveName : c.RegistryPort);
        TPlugin plugin("ws14");
        EXPECT_EQ(plugin.Open(c.Port) != 0, c.Opens);
        EXPECT_EQ(HeldExclusively(pty), c.Opens);
        // Done is called after a refused open too, and must leave the line free in both cases.
        plugin.Done();
        EXPECT_FALSE(HeldExclusively(pty));
    }
}

TEST(WeatherPort, SettingsKeptOrApplied)
{
    TScratch scratch;
    TPty pty;
    scratch.WriteIni("[Ports]\nCOM2=" + pty.SlaveName + "\n");
    TPlugin plugin("ws14");

    // No text: the line keeps what it had (raw, 9600).
    ASSERT_TRUE(plugin.Open(-2));
    const termios kept = LineOf(pty);
    EXPECT_EQ(cfgetospeed(&kept), speed_t(B9600));
    plugin.Done();

    // The host's text, read within its size: no NUL needed, bytes beyond it ignored.
    const char unterminated[] = "BAUD=2400 PARITY=E DATA=7 STOP=2XXXX";
    // The length passed is 36 - 4 = 32 and ends right after "STOP=2". Reading on to the NUL would
    // make the last value "2XXXX".
    ASSERT_TRUE(plugin.Init(-2, unterminated, int32_t(std::strlen(unterminated) - 4), kRegKey));
    // (A pseudo-terminal holds every line at 8 bits without parity, so speed and stop bits show.)
    termios tio = LineOf(pty);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B2400));
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    plugin.Done();

    // The registry's text replaces the host's.
    WriteUserValue("Settings", "BAUD=4800 PARITY=N DATA=8 STOP=1");
    // The registry value is written only now, because it would have replaced the text of the opens
    // above. 4800 instead of 19200 shows which text won, and STOP=1 must clear the CSTOPB set by
    // the open before.
    ASSERT_TRUE(plugin.Open(-2, "BAUD=19200"));
    tio = LineOf(pty);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B4800));
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    plugin.Done();
}

TEST(WeatherPort, RejectedSettingsFailAndCloseThePort)
{
    TScratch scratch;
    TPty pty;
    scratch.WriteIni("[Ports]\nCOM2=" + pty.SlaveName + "\n");
    TPlugin plugin("ws14");
    // The first two values are not numbers; 12345 is one, but no standard line speed.
    for (const char* text : {"BAUD=fast", "DATA=x", "BAUD=12345"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(plugin.Open(-2, text));
        EXPECT_FALSE(HeldExclusively(pty)); // closed again
        EXPECT_EQ(plugin.Data(20), NA);
    }
    // The same plug-in object must still open after three refusals.
    EXPECT_TRUE(plugin.Open(-2, "BAUD=1200"));
}

TEST(WeatherPort, OpensExclusively)
{
    TScratch scratch;
    TPty pty;
    scratch.WriteIni("[Ports]\nCOM2=" + pty.SlaveName + "\n");
    TPlugin plugin("ws14");
    ASSERT_TRUE(plugin.Open(-2));
    EXPECT_TRUE(HeldExclusively(pty));
    if (::geteuid() != 0) { // the superuser passes the lock
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and
        // O_NONBLOCK keeps the open from waiting for a carrier.
        const int second = ::open(pty.SlaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_LT(second, 0);
        if (second >= 0)
            ::close(second);
    }
}

TEST(WeatherPort, CallsWhileClosedAnswerNothing)
{
    TScratch scratch;
    TPty pty;
    scratch.WriteIni("[Ports]\nCOM2=" + pty.SlaveName + "\n");
    for (const char* family : kFamilies) {
        SCOPED_TRACE(family);
        TPlugin plugin(family);
        ASSERT_TRUE(plugin.Data);
        EXPECT_EQ(plugin.Data(20), NA);
        if (plugin.Timer)
            plugin.Timer();
        plugin.ResetDaily();
        plugin.Done();
        // The families share one pty, so a stray byte has to be caught here, before the next
        // family is blamed for it.
        EXPECT_EQ(pty.Receive(50), ""); // nothing was sent to a closed port
        if (std::strcmp(family, "wrl25") == 0)
            continue; // its opening asks the station (covered with one in its own tests)
        ASSERT_TRUE(plugin.Open(-2));
        plugin.Done();
        plugin.Done(); // twice is harmless
        EXPECT_EQ(plugin.Data(20), NA);
        if (plugin.Timer)
            plugin.Timer();
        plugin.ResetDaily();
        EXPECT_EQ(pty.Receive(50), "");
    }
}

TEST(WeatherPort, InquiryBlock)
{
    const std::pair<const char*, const char*> names[] = {
        {"davis", "Davis"}, {"ultimeter", "Ultimeter"}, {"wrl25", "Texas Weather WRL-25M"}, {"ws14", "Weather Port WS-14E"}};
    for (const auto& [family, name] : names) {
        SCOPED_TRACE(family);
        TPlugin plugin(family);
        ASSERT_TRUE(plugin.Inquire);
        auto* block = static_cast<uint8_t*>(plugin.Inquire());
        ASSERT_NE(block, nullptr);
        uint32_t reserved, flags;
        // Copied out with memcpy, since a byte block promises neither the alignment nor the type
        // of a uint32_t.
        std::memcpy(&reserved, block, 4);
        std::memcpy(&flags, block + KYM_WEATHER_INQUIRY_FLAGS_OFFSET, 4);
        EXPECT_EQ(reserved, 0u);
        EXPECT_STREQ(reinterpret_cast<char*>(block + KYM_WEATHER_INQUIRY_NAME_OFFSET), name);
        // A zero in the last byte of the name field ends the string even if a name fills the rest.
        EXPECT_EQ(block[KYM_WEATHER_INQUIRY_NAME_OFFSET + KYM_WEATHER_INQUIRY_NAME_CAPACITY - 1], 0);
        EXPECT_EQ(flags, 4u);
        // The block belongs to the caller, who releases it with free.
        std::free(block);
        // Exactly the exports of the family.
        EXPECT_EQ(plugin.Timer != nullptr, std::strcmp(family, "davis") != 0);
        EXPECT_EQ(plugin.ResetPage != nullptr, std::strcmp(family, "davis") == 0);
        EXPECT_EQ(::dlsym(plugin.Handle, "OpenWeatherPort"), nullptr);
    }
}
