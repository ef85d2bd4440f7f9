// Every test runs in a process of its own, many at once, and they share the machine-wide
// settings file: a Graphic Scheduler window made here must not reopen the schedule that another
// test process saved last ("Reload pages"), or it would show that schedule (and wait in its
// maintenance check). The test of the setting itself uses settings of its own.
#include <gtest/gtest.h>

#include "foundation/uConfig.h"

namespace {

class TNoReloadEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (kym::Config)
            kym::Config->ReloadPages = false;
    }
};

const ::testing::Environment* const kNoReload = ::testing::AddGlobalTestEnvironment(new TNoReloadEnvironment);

} // namespace
