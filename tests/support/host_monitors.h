#pragma once

#include <dexmo/share_source_enum.h>

namespace dexmo_test {

/// Lists the session's monitors as a host does before it shares: a monitor enumerator reads them at once
/// into the library's one list of the process. Without it a test on an X server of its own could find
/// the list as an earlier test's server left it, since the library's own refresh runs a pass only when
/// more than 3 s have passed since the last one. Answers how many monitors are listed; -1 when no
/// enumerator could be made. Call it once DISPLAY names the test's server.
inline int ListMonitorsAsAHostDoes() {
    kro::IShareSourceEnumerator* monitors = CreateShareSourceEnumerator(kro::SST_MONITOR);
    if (monitors == nullptr) return -1;
    monitors->Refresh();
    int count = 0;
    monitors->GetNumber(count);
    DestroyShareSourceEnumerator(monitors);
    return count;
}

}  // namespace dexmo_test
