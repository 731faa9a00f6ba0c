#pragma once

#include <chrono>
#include <functional>

namespace dexmo_test {

/// Polls `condition` until it holds or `deadline` has passed; answers whether it held. Tests wait for a
/// condition this way instead of sleeping for a fixed time.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace dexmo_test
