// A stop signal (SIGTERM from a service manager) that comes while the program is still
// starting, before the main window sets what a stop does, is not lost: it is handed over as
// soon as the handling is set, once; a start without one hands nothing over.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>

#include "display/uStopSignals.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"

namespace kym {

TEST(StopSignalsEarly, ASignalBeforeTheHandlingIsSetIsHandedOverThen)
{
    TestApplication();
    {
        TStopSignals stopping;
        std::vector<int> stops;
        stopping.SetOnStop([&](int signal) { stops.push_back(signal); });
        stopping.SetOnStop(nullptr);
        EXPECT_TRUE(stops.empty()) << "a stop handed over though none came";
    }
    TStopSignals stopping;
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_TRUE(kymtest::WaitFor([&] { return stopping.Received(); }));
    std::vector<int> stops;
    stopping.SetOnStop([&](int signal) { stops.push_back(signal); });
    EXPECT_EQ(stops, std::vector<int>{SIGTERM}) << "the stop that came before the handling was lost";
    stopping.SetOnStop([&](int signal) { stops.push_back(signal); });
    EXPECT_EQ(stops.size(), 1u) << "the same stop handed over twice";
    ASSERT_EQ(raise(SIGINT), 0);
    ASSERT_TRUE(kymtest::WaitFor([&] { return stops.size() == 2; }));
    EXPECT_EQ(stops.back(), SIGINT);
}

} // namespace kym
