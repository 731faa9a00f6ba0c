#pragma once

#include "source/monitor_enum_linux.h"

namespace dexmo_test {

/// When it is made and when it goes, the process-wide monitor list forgets every monitor and when it
/// last listed them, as in a process that has not listed its monitors yet: the monitors of the test's
/// own X server go with it, and the next test's first refresh lists that test's server, not this one's
/// (a refresh within 3 s of the last pass would keep this one's); nor does an earlier test that listed
/// monitors without holding one leave its list to this test. A test whose code lists the process's
/// monitors holds one for as long as it runs. For test programs that link the library's internals.
class ScopedMonitorList {
  public:
    ScopedMonitorList() { CMonitorEnumLinux::instance()->ForgetMonitorsForTesting(); }
    ~ScopedMonitorList() { CMonitorEnumLinux::instance()->ForgetMonitorsForTesting(); }
    ScopedMonitorList(const ScopedMonitorList&) = delete;
    ScopedMonitorList& operator=(const ScopedMonitorList&) = delete;
};

}  // namespace dexmo_test
