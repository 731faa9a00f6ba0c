#include "source/monitor_enum_linux_wrapper.h"

#include "source/monitor_enum_linux.h"

CMonitorEnumLinuxWrapper::CMonitorEnumLinuxWrapper() : CShareSourceEnumerator("monwrap") {}

CMonitorEnumLinuxWrapper::~CMonitorEnumLinuxWrapper() {
    ReturnSinks();
}

// A sink enters the process-wide list before the own list and leaves the own list first. So however
// adds, removes and CleanSink of one sink interleave, a sink that this enumerator registered with the
// process-wide list is in the own list once the calls have returned, and the destructor takes it back.

int32_t CMonitorEnumLinuxWrapper::AddSink(kro::IShareSourceEnumSink* sink) {
    const int32_t result = CMonitorEnumLinux::instance()->AddSink(sink);
    // A sink that the process-wide list refused belongs to whoever registered it first; this enumerator
    // must not take it back from there when it goes.
    if (result == 0) CShareSourceEnumerator::AddSink(sink);
    return result;
}

int32_t CMonitorEnumLinuxWrapper::RemoveSink(kro::IShareSourceEnumSink* sink) {
    CShareSourceEnumerator::RemoveSink(sink);
    return CMonitorEnumLinux::instance()->RemoveSink(sink);
}

int32_t CMonitorEnumLinuxWrapper::CleanSink() {
    ReturnSinks();
    return 0;
}

void CMonitorEnumLinuxWrapper::Refresh() {
    CMonitorEnumLinux::instance()->ForceRefresh();
}

int32_t CMonitorEnumLinuxWrapper::GetNumber(int& count) {
    return CMonitorEnumLinux::instance()->GetNumber(count);
}

int32_t CMonitorEnumLinuxWrapper::GetSource(int index, kro::IShareSource** source) {
    return CMonitorEnumLinux::instance()->GetSource(index, source);
}

int32_t CMonitorEnumLinuxWrapper::GetSourceBySourceId(unsigned long id, kro::IShareSource** source) {
    return CMonitorEnumLinux::instance()->GetSourceBySourceId(id, source);
}

uint32_t CMonitorEnumLinuxWrapper::GetShareSourceEnumeratorType() {
    return CMonitorEnumLinux::instance()->GetShareSourceEnumeratorType();
}

void CMonitorEnumLinuxWrapper::ReturnSinks() {
    for (kro::IShareSourceEnumSink* sink : Sinks()) CMonitorEnumLinuxWrapper::RemoveSink(sink);
}
