#include "tests/support/session_bus_environment.h"

// The tests of this program reach the compositor over one session bus, as a host's process does.
[[maybe_unused]] ::testing::Environment* const kSessionBus =
    ::testing::AddGlobalTestEnvironment(new dexmo_test::SessionBusEnvironment);
