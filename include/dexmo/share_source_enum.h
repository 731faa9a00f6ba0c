#pragma once

#include <cstdint>

#include "dexmo/export.h"
#include "dexmo/share_errors.h"
#include "dexmo/share_source.h"

namespace kro {

/// The first argument of every sink call. A batch reaches a sink as one SSE_BATCH_BEGIN, the batch's
/// additions and removals in the order they were found, and one SSE_BATCH_END. A monitor whose rectangle
/// changed is reported as removed and then added again, with the same source object, in one batch.
enum SHARE_SOURCE_EVENT : int32_t {
    SSE_SOURCE_ADDED = 0,    ///< the source argument was added (or has its new rectangle)
    SSE_SOURCE_REMOVED = 1,  ///< the source argument was removed (or is about to change its rectangle)
    SSE_BATCH_BEGIN = 5,     ///< opens a batch; the source argument is null
    SSE_BATCH_END = 6,       ///< closes a batch; the source argument is null
};
static_assert(sizeof(SHARE_SOURCE_EVENT) == 4);

/// Implemented by the client to hear sources come and go.
class IShareSourceEnumSink {
  public:
    /// Called on the enumerator's own assist thread, never on the thread that found the change; one sink
    /// receives a whole batch before the next sink receives any of it. `source` is valid for the duration
    /// of the call; a sink that keeps it calls AddRef. From inside this call a sink may call any operation
    /// of its enumerator, remove itself, add or remove other sinks, or destroy the enumerator; a sink
    /// that is removed during a batch receives nothing more of it. The answer is ignored.
    virtual int32_t OnShareSourceEvent(SHARE_SOURCE_EVENT event, IShareSource* source) = 0;

  protected:
    ~IShareSourceEnumSink() = default;
};

/// The sink list of an enumerator. Every operation may be called from any thread, also from inside a
/// sink's callback, and answers 0 or SHARE_ERROR_FAILURE.
class IShareSourceSinkMgr {
  public:
    /// Ends the object. Clients give an enumerator back with DestroyShareSourceEnumerator instead.
    virtual ~IShareSourceSinkMgr() = default;

    /// Adds `sink` at the end of the list. SHARE_ERROR_FAILURE for a null sink or one that is already
    /// listed. The enumerator does not own the sink; the sink must stay valid until it is removed.
    virtual int32_t AddSink(IShareSourceEnumSink* sink) = 0;
    /// Removes `sink`. When this returns, the sink is not being called on another thread and will never
    /// be called again: a call that is running on the assist thread is waited for, so do not call this
    /// while holding a lock that the sink's callback takes. SHARE_ERROR_FAILURE for a null sink or one
    /// that is not listed.
    virtual int32_t RemoveSink(IShareSourceEnumSink* sink) = 0;
    /// Removes every sink, with the guarantee of RemoveSink for each. Answers 0.
    virtual int32_t CleanSink() = 0;
};

/// A list of share sources that reports additions and removals to its sinks. The client owns an
/// enumerator from CreateShareSourceEnumerator until DestroyShareSourceEnumerator. Every operation may
/// be called from any thread, also from inside a sink's callback.
class IShareSourceEnumerator : public IShareSourceSinkMgr {
  public:
    /// Reads the sources anew and reports what changed to the sinks, on the calling thread. A monitor
    /// enumerator reads the monitors at once; an enumerator with nothing to read does nothing.
    virtual void Refresh() = 0;
    /// Sets `count` to the number of sources listed now. Answers 0.
    virtual int32_t GetNumber(int& count) = 0;
    /// Hands out the source at `index` (0 to count - 1, in ascending unique-id order) with one reference
    /// added for the caller, who releases it. SHARE_ERROR_FAILURE, with `*source` untouched, for a null
    /// `source` or an index out of range.
    virtual int32_t GetSource(int index, IShareSource** source) = 0;
    /// Hands out the source with unique id `id` (a display id for monitors) with one reference added for
    /// the caller. SHARE_ERROR_FAILURE, with `*source` untouched, for a null `source` or an unknown id.
    virtual int32_t GetSourceBySourceId(unsigned long id, IShareSource** source) = 0;
    /// The kind of the enumerator: 2 for the monitor list, 0 for a list of placeholder sources.
    virtual uint32_t GetShareSourceEnumeratorType() = 0;
    /// Forgets every source and removes every sink (CleanSink). Answers CleanSink's result.
    virtual int32_t Cleanup() = 0;
};

}  // namespace kro

extern "C" {

/// Makes an enumerator of share sources of `type`: 2 (SST_MONITOR) gives the session's monitors, 1
/// (SST_APPLICATION) five placeholder sources with the ids 0 to 4. With the setting "dummy_enumerator"
/// on, type 2 gives five placeholder sources of type 2 as well. A monitor enumerator lists nothing until
/// its first Refresh (or until another part of the library has read the monitors). Answers null for
/// any other type. The caller owns the enumerator and gives it back with DestroyShareSourceEnumerator.
/// Any thread.
DEXMO_API kro::IShareSourceEnumerator* CreateShareSourceEnumerator(unsigned int type);

/// Removes every sink of `enumerator` and deletes it. When this returns, none of its sinks is being
/// called or will be called again. Answers 0, or SHARE_ERROR_INVALID_ARGUMENT for null. Any thread, also
/// from inside one of the enumerator's own sink callbacks.
DEXMO_API int32_t DestroyShareSourceEnumerator(kro::IShareSourceEnumerator* enumerator);
}
