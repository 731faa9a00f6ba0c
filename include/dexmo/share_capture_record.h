#pragma once

#include <cstddef>
#include <cstdint>

namespace kro {

/// Number of name slots of a capture record.
inline constexpr size_t kShareCaptureRecordSlots = 25;
/// Bytes of one name slot, the terminator included.
inline constexpr size_t kShareCaptureRecordSlotBytes = 40;

/// The capture records of one engine, as the configuration-store value "ScreenCaptureRecord" carries
/// them: 1004 bytes in the machine's byte order, without padding.
///
/// The names fill the slots from the front in sorted text order, and `count` says how many slots hold
/// one. A slot holds a NUL-terminated name of at most 39 characters; the rest of the slot and every
/// unused slot are zero. Two markers may be among the names: "record_length_invalid" (a value was empty
/// or longer than 39 characters) and "record_discarded" (values were dropped because the records were
/// full).
struct _ShareScreenCaptureRecord {
    /// Number of slots that hold a name.
    uint32_t count;
    /// The name slots.
    char names[kShareCaptureRecordSlots][kShareCaptureRecordSlotBytes];
};

static_assert(sizeof(_ShareScreenCaptureRecord) == 1004);
static_assert(offsetof(_ShareScreenCaptureRecord, count) == 0);
static_assert(offsetof(_ShareScreenCaptureRecord, names) == 4);
static_assert(sizeof(_ShareScreenCaptureRecord::names) == 1000);

}  // namespace kro
