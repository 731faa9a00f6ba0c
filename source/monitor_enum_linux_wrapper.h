#pragma once

#include "source/share_source_enumerator.h"

/// A client's monitor enumerator: a thin front of the process-wide monitor list. It forwards the
/// client's sinks to the list and keeps them in a list of its own, so that destroying it takes every
/// one of them back; every read is answered by the process-wide list. Sinks registered through it are
/// called on the process-wide list's assist thread with that list's batches.
class CMonitorEnumLinuxWrapper : public CShareSourceEnumerator {
  public:
    CMonitorEnumLinuxWrapper();
    /// Takes its sinks back from the process-wide list.
    ~CMonitorEnumLinuxWrapper() override;

    /// Registers `sink` with the process-wide list; answers its result (a sink already registered
    /// there, also through another enumerator, is refused).
    int32_t AddSink(kro::IShareSourceEnumSink* sink) override;
    /// Takes `sink` back from the process-wide list; answers its result.
    int32_t RemoveSink(kro::IShareSourceEnumSink* sink) override;
    /// Takes every sink registered through this enumerator back. Answers 0.
    int32_t CleanSink() override;
    /// Reads the monitors now, without the process-wide throttle.
    void Refresh() override;
    int32_t GetNumber(int& count) override;
    int32_t GetSource(int index, kro::IShareSource** source) override;
    int32_t GetSourceBySourceId(unsigned long id, kro::IShareSource** source) override;
    /// 2, the monitor list's type.
    uint32_t GetShareSourceEnumeratorType() override;

  private:
    /// Takes every sink of the own list back from the process-wide list and off the own list.
    void ReturnSinks();
};
