#pragma once

#include <cstdint>

#include "dexmo/geometry.h"
#include "dexmo/share_errors.h"

namespace kro {

/// The kind of a share source and the meaning of its unique id.
enum ShareSourceType : int32_t {
    SST_NONE = 0,         ///< a source that was never filled
    SST_APPLICATION = 1,  ///< the unique id is a process id
    SST_MONITOR = 2,      ///< the unique id is a display id
};
static_assert(sizeof(ShareSourceType) == 4);

/// One thing that can be shared: a monitor or an application. Source enumerators hand sources to the
/// client, and the client hands them back to a capture engine to choose what is shared. A source is
/// reference-counted: whoever hands one out has added a reference that the receiver releases.
///
/// Any thread may read a source. Only its enumerator changes it once it is published, and only its
/// rectangle: a reader sees the old or the new rectangle whole, never a mix of the two.
class IShareSource {
  public:
    /// The unique id: a display id for a monitor, a process id for an application.
    virtual uint64_t GetSourceUniqueId() = 0;
    /// The kind of the source.
    virtual ShareSourceType GetSourceType() = 0;
    /// True when the source is marked as shared.
    virtual bool IsShared() = 0;
    /// The source's rectangle in screen coordinates. With `scaled` true and a scale factor above 1.0
    /// the rectangle scaled by that factor (its origin scaled, its size scaled and added to the origin).
    virtual QELRect GetSourceRect(bool scaled) = 0;
    /// Replaces the rectangle as a whole. Called by the source's enumerator on any thread.
    virtual void SetSourceRect(const QELRect& rect) = 0;
    /// Sets the device id (for a monitor the output's connector name) to exactly the first `length`
    /// characters at `id`; null or a length below 1 changes nothing. Called before the source is
    /// published.
    virtual void SetSourceDeviceId(const char* id, int length) = 0;
    /// Copies the display name, terminated, into `buffer` of `size` bytes. Answers 0, or
    /// SHARE_ERROR_FAILURE when the source has no name to give.
    virtual int32_t GetName(char* /*buffer*/, int /*size*/) { return SHARE_ERROR_FAILURE; }
    /// Copies the device's name into `buffer` of `size` bytes. Answers 0 or SHARE_ERROR_FAILURE.
    virtual int32_t GetDeviceName(char* /*buffer*/, int /*size*/) { return SHARE_ERROR_FAILURE; }
    /// Copies the device id, terminated, into `buffer` of `size` bytes. Answers 0 or SHARE_ERROR_FAILURE.
    virtual int32_t GetDeviceId(char* /*buffer*/, int /*size*/) { return SHARE_ERROR_FAILURE; }
    /// A platform handle of the source; null on this platform.
    virtual void* GetSourceHandle() { return nullptr; }
    /// Adds a reference; answers the new count. Any thread.
    virtual uint32_t AddRef() = 0;
    /// Drops a reference; answers the new count. The source is deleted when it reaches 0. Any thread.
    virtual uint32_t Release() = 0;
    /// The current reference count.
    virtual uint32_t GetReference() = 0;

  protected:
    /// A source is ended by its last Release, never by delete.
    virtual ~IShareSource() = default;
};

}  // namespace kro
