/*
 * Collects short text records until a fetch empties the set. NotifyScreenCaptureRecord adds a
 * value under the data lock, or refuses it with an error and leaves a marker;
 * FetchScreenCaptureRecord moves the set out and copies it into a fixed-size structure, after
 * which new values are accepted again.
 */
#include <cstring>

#include "context/share_capturer_context.h"
#include "dexmo/safe_lib.h"
#include "foundation/share_trace.h"

// The records are bounded: at most 24 distinct values, plus the two markers that say something was
// refused. Refused values are remembered apart so that each is traced once; those memories are bounded
// as well.

namespace {

constexpr size_t kMaxAcceptedRecords = 24;
constexpr size_t kMaxRememberedRefusals = 200;
// One byte of a slot stays free for the terminating zero.
constexpr size_t kMaxRecordLength = kro::kShareCaptureRecordSlotBytes - 1;
constexpr const char* kLengthInvalidMarker = "record_length_invalid";
constexpr const char* kDiscardedMarker = "record_discarded";

void ForgetWhenFull(std::set<std::string>& refusals) {
    if (refusals.size() >= kMaxRememberedRefusals) refusals.clear();
}

}  // namespace

int ShareCapturerContext::NotifyScreenCaptureRecord(const std::string& value) {
    std::lock_guard lock(m_mtxData);
    ForgetWhenFull(m_setInvalidRecordValues);

    if (m_setCaptureRecords.size() < kMaxAcceptedRecords) {
        if (!value.empty() && value.size() <= kMaxRecordLength) {
            // A repeated value changes nothing in the set and still answers 0.
            m_setCaptureRecords.insert(value);
            return 0;
        }
        if (m_setInvalidRecordValues.insert(value).second) {
            if (value.empty()) {
                SHARE_TRACE_ERROR("ShareCapturerContext::NotifyScreenCaptureRecord empty value");
            } else {
                SHARE_TRACE_ERROR("ShareCapturerContext::NotifyScreenCaptureRecord invalid record size="
                                  << value.size() << ", value=" << value);
            }
        }
        // The marker takes one of the 24 places: with 23 values and this marker the set is full.
        m_setCaptureRecords.insert(kLengthInvalidMarker);
        return kro::SHARE_ERROR_INVALID_ARGUMENT;
    }

    if (m_setDiscardedRecordValues.count(value) == 0) {
        ForgetWhenFull(m_setDiscardedRecordValues);
        m_setDiscardedRecordValues.insert(value);
        SHARE_TRACE_ERROR("ShareCapturerContext::NotifyScreenCaptureRecord value , value="
                          << value << " is discarded because too many record");
    }
    // True only at exactly 24; the marker makes 25, so later refusals add nothing.
    if (m_setCaptureRecords.size() == kMaxAcceptedRecords) m_setCaptureRecords.insert(kDiscardedMarker);
    return kro::SHARE_ERROR_INVALID_ARGUMENT;
}

int ShareCapturerContext::FetchScreenCaptureRecord(kro::_ShareScreenCaptureRecord& record) {
    std::set<std::string> records;
    {
        std::lock_guard lock(m_mtxData);
        records.swap(m_setCaptureRecords);
        // Discarded values can be traced again after a fetch, while the invalid ones stay
        // remembered.
        m_setDiscardedRecordValues.clear();
    }
    std::memset(&record, 0, sizeof record);
    size_t slot = 0;
    // The set yields its entries in sorted order, not in order of arrival.
    for (const std::string& entry : records) {
        if (slot == kro::kShareCaptureRecordSlots) break;
        if (!entry.empty()) {
            ++record.count;
            strncpy_s(record.names[slot], sizeof record.names[slot], entry.c_str(), entry.size());
        }
        ++slot;
    }
    return 0;
}
