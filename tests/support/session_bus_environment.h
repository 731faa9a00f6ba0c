#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/mutter_session.h"

namespace dexmo_test {

/// The test program's one session bus, as a host has one. GIO keeps the first session bus connection a
/// process makes, and the library's monitor list keeps a proxy on it for the life of the process; so in
/// a program whose tests use a session bus, every test uses this one, and each compositor is started on
/// it. A program registers it once (::testing::AddGlobalTestEnvironment): it starts the bus before the
/// first test and makes it PrivateSessionBus::ProgramBus(). The bus outlives repeated runs of the tests
/// (--gtest_repeat), as the process keeps its connection; it is ended by its process id when the program
/// ends.
class SessionBusEnvironment : public ::testing::Environment {
  public:
    ~SessionBusEnvironment() override;
    void SetUp() override;

  private:
    std::unique_ptr<PrivateSessionBus> m_pBus;
};

}  // namespace dexmo_test
