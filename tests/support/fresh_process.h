#pragma once

namespace dexmo_test {

/// For a test whose subject is what a process does only once (a proxy made on its first use and never
/// again, a library loaded for the life of the process, a session bus never connected): runs the test
/// once more in a new process of the test program, alone, as in a host that has just started, so that it
/// passes the same whether its program runs it alone or after others. Answers true in that new process,
/// where the test goes on. In the test's own process it waits for the new one, fails the test with the
/// new one's output when that one fails, and answers false: the caller returns at once.
///
///     if (!dexmo_test::InAFreshProcess()) return;
bool InAFreshProcess();

}  // namespace dexmo_test
