/*
 * Starts the session bus on the first SetUp, publishes it as the program's bus, and withdraws that
 * pointer before the bus is destroyed.
 */
#include "tests/support/session_bus_environment.h"

#include <string>

namespace dexmo_test {

SessionBusEnvironment::~SessionBusEnvironment() {
    PrivateSessionBus::SetProgramBus(nullptr);
}

void SessionBusEnvironment::SetUp() {
    if (m_pBus) return;
    std::string error;
    m_pBus = PrivateSessionBus::Start(&error);
    ASSERT_TRUE(m_pBus) << "the program's session bus: " << error;
    PrivateSessionBus::SetProgramBus(m_pBus.get());
}

}  // namespace dexmo_test
