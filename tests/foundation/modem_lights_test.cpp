// The modem lights: the read-out and lamp rules, the panel's pixels, a pseudo-terminal's
// speed and queues, and notes from several threads while the GUI thread updates.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/ui/fModemLights.h"
#include "platform/sys/serial.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"

namespace kym {
namespace {

TEST(ModemLights, SpeedReadoutRules)
{
    struct Case {
        uint32_t speed;
        const char* digits;
        bool point;
    } cases[] = {
        {0, "   ", false},     {1, "TCP", false},     {99, "   ", false},    {100, " 1 ", false},
        {999, " 9 ", false},   {1000, "10 ", false},  {2400, "24 ", false},  {9600, "96 ", false},
        {9999, "99 ", false},  {10000, "100", true},  {14400, "144", true},  {19200, "192", true},
        {57600, "576", true},  {99999, "999", true},  {100000, "999", true}, {115200, "999", true},
    };
    for (const Case& c : cases) {
        const TSpeedReadout r = SpeedReadout(c.speed);
        EXPECT_EQ(std::string(r.Digits, 3), c.digits) << c.speed;
        EXPECT_EQ(r.Point, c.point) << c.speed;
    }
}

bool Lit(const TfrmModemLights& lights, int lamp)
{
    const QColor c = lights.Picture().pixelColor(248 - 22 * lamp + 8, 42 + 8);
    return c.green() > 0xC0;
}

TEST(ModemLights, LampRulesAndPixels)
{
    TestApplication();
    TfrmModemLights lights;
    lights.UpdateLights();
    EXPECT_EQ(lights.ShownLights, mlRS | mlTR) << "TR and RS are always lit";
    for (int lamp = 0; lamp < 9; ++lamp)
        EXPECT_EQ(Lit(lights, lamp), lamp == 1 || lamp == 4) << lamp;

    // A noted receive lights RD for exactly one update.
    lights.NoteReceive();
    lights.UpdateLights();
    EXPECT_TRUE(Lit(lights, 6));
    lights.UpdateLights();
    EXPECT_FALSE(Lit(lights, 6));

    // A network connection lights OH and CD and shows TCP until it is noted gone.
    lights.NoteConnected("TCP");
    lights.UpdateLights();
    EXPECT_TRUE(Lit(lights, 7));
    EXPECT_TRUE(Lit(lights, 8));
    EXPECT_EQ(lights.ShownSpeed, 1u);
    lights.UpdateLights();
    EXPECT_TRUE(Lit(lights, 8)) << "connected bits stay";
    lights.NoteDisconnected();
    lights.UpdateLights();
    EXPECT_FALSE(Lit(lights, 7));
    EXPECT_FALSE(Lit(lights, 8));
    EXPECT_EQ(lights.ShownSpeed, 0u);

    // AA from the light state; OffHook lights OH; nothing changes, nothing is drawn.
    lights.SetLightState(mlAA);
    EXPECT_TRUE(Lit(lights, 0));
    lights.OffHook = true;
    lights.UpdateLights();
    EXPECT_TRUE(Lit(lights, 7));
    const int draws = lights.DrawCount;
    lights.UpdateLights();
    EXPECT_EQ(lights.DrawCount, draws);
}

TEST(ModemLights, PseudoTerminalSpeedAndQueues)
{
    TestApplication();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B19200);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);
    TfrmModemLights lights;
    lights.CommHandle = slave;
    lights.UpdateLights();
    EXPECT_EQ(lights.ShownSpeed, 19200u);
    EXPECT_EQ(std::string(SpeedReadout(lights.ShownSpeed).Digits, 3), "192");
    EXPECT_FALSE(lights.ShownLights & mlRD);
    // Bytes waiting in the port's input queue light RD while they wait.
    ASSERT_EQ(write(master, "hello", 5), 5);
    EXPECT_TRUE(kymtest::WaitFor([&] {
        lights.UpdateLights();
        return (lights.ShownLights & mlRD) != 0;
    }));
    char buf[8];
    ASSERT_EQ(read(slave, buf, sizeof buf), 5);
    lights.UpdateLights();
    EXPECT_FALSE(lights.ShownLights & mlRD);
    // A pseudo-terminal has no modem lines: CS, MR and CD stay as the other sources say.
    EXPECT_FALSE(lights.ShownLights & (mlCS | mlMR | mlCD));
    // The link's send bit goes when the output queue is empty.
    lights.SetLightState(mlTD);
    EXPECT_FALSE(lights.LightState & mlTD);
    close(master);
    close(slave);
}

TEST(ModemLights, NotesFromFourThreadsWhileTheGuiUpdates)
{
    TestApplication();
    TfrmModemLights lights;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&lights, &stop, t] {
            while (!stop.load()) {
                if (t == 0)
                    lights.NoteReceive();
                else if (t == 1)
                    lights.NoteSend();
                else if (t == 2)
                    lights.NoteConnected("TCP");
                else
                    lights.NoteDisconnected();
            }
        });
    for (int i = 0; i < 2000; ++i)
        lights.UpdateLights();
    stop = true;
    for (auto& t : threads)
        t.join();
    lights.NoteDisconnected();
    lights.UpdateLights();
    lights.UpdateLights();
    EXPECT_EQ(lights.ShownLights, mlRS | mlTR);
    EXPECT_EQ(lights.ShownSpeed, 0u);
}

} // namespace
} // namespace kym
