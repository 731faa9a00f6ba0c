/*
 * Checks the record in which a ShareCapturerContext gathers short text values:
 * NotifyScreenCaptureRecord adds one, and FetchScreenCaptureRecord hands out what was gathered and
 * empties the record. The tests read it through Fetch, which turns the fixed-size slots into a
 * list of strings and checks padding and count on the way. Values that do not fit, by length or by
 * number, are refused with an error, and a marker stands for them in the next fetch. A refused
 * value is traced once for as long as the context remembers it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "context/share_capturer_context.h"
#include "dexmo/share_capture_record.h"
#include "tests/support/trace_capture.h"

namespace {

using dexmo_test::TraceCapture;

// Returns the used slots in slot order, so comparing the result with a list also checks the
// sorting. The fetch empties the context, so a second call sees only what was added in between.
std::vector<std::string> Fetch(ShareCapturerContext& context, uint32_t* count = nullptr) {
    kro::_ShareScreenCaptureRecord record;
    // Non-zero garbage, so that a slot byte or a count which the fetch leaves unwritten fails the
    // checks below.
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_EQ(context.FetchScreenCaptureRecord(record), 0);
    std::vector<std::string> names;
    for (size_t slot = 0; slot < kro::kShareCaptureRecordSlots; ++slot) {
        const char* name = record.names[slot];
        const size_t length = strnlen(name, kro::kShareCaptureRecordSlotBytes);
        EXPECT_LT(length, kro::kShareCaptureRecordSlotBytes) << "slot " << slot << " is not terminated";
        // Everything behind the text must be zero, not just the one terminating byte.
        for (size_t i = length; i < kro::kShareCaptureRecordSlotBytes; ++i)
            EXPECT_EQ(name[i], 0) << "slot " << slot;
        if (length > 0) names.emplace_back(name, length);
    }
    if (count) *count = record.count;
    EXPECT_EQ(record.count, names.size());
    return names;
}

// The slots follow the 4-byte count without padding: slot 1 starts at 44, slot 24 at 964, and 964
// + 40 gives the size of 1004.
TEST(CaptureRecord, LayoutIsACountThenTwentyFiveSlotsOfFortyBytes) {
    kro::_ShareScreenCaptureRecord record{};
    const auto* base = reinterpret_cast<const unsigned char*>(&record);
    EXPECT_EQ(sizeof record, 1004u);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&record.count) - base, 0);
    for (size_t slot = 0; slot < kro::kShareCaptureRecordSlots; ++slot) {
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(record.names[slot]) - base,
                  static_cast<ptrdiff_t>(4 + 40 * slot));
    }
}

TEST(CaptureRecord, ValuesComeOutSortedOnceAndTheNextFetchIsEmpty) {
    ShareCapturerContext context;
    EXPECT_EQ(context.NotifyScreenCaptureRecord("zeta"), 0);
    EXPECT_EQ(context.NotifyScreenCaptureRecord("alpha"), 0);
    EXPECT_EQ(context.NotifyScreenCaptureRecord("alpha"), 0);
    // The longest value that fits: 39 characters and the terminator fill a 40-byte slot.
    EXPECT_EQ(context.NotifyScreenCaptureRecord(std::string(39, 'm')), 0);
    EXPECT_EQ(Fetch(context), (std::vector<std::string>{"alpha", std::string(39, 'm'), "zeta"}));

    // Starts at a wrong value, so the 0 expected below must come from the fetch.
    uint32_t count = 99;
    EXPECT_TRUE(Fetch(context, &count).empty());
    EXPECT_EQ(count, 0u);
}

TEST(CaptureRecord, AValueOfTheWrongLengthIsTracedOnceAndMarked) {
    ShareCapturerContext context;
    TraceCapture traces(RK_TRACE_ERROR);
    // One character too many, as the terminator would need a 41st byte.
    const std::string tooLong(40, 'x');
    EXPECT_EQ(context.NotifyScreenCaptureRecord(tooLong), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(context.NotifyScreenCaptureRecord(tooLong), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(context.NotifyScreenCaptureRecord(""), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(context.NotifyScreenCaptureRecord("ok"), 0);
    EXPECT_EQ(TraceCapture::Count(
                  "ShareCapturerContext::NotifyScreenCaptureRecord invalid record size=40, value=" + tooLong),
              1u);
    EXPECT_EQ(TraceCapture::Count("ShareCapturerContext::NotifyScreenCaptureRecord empty value"), 1u);
    // Three refusals, for two different reasons, leave a single marker.
    EXPECT_EQ(Fetch(context), (std::vector<std::string>{"ok", "record_length_invalid"}));

    // Still remembered after the fetch: refused again without a trace.
    EXPECT_EQ(context.NotifyScreenCaptureRecord(tooLong), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(TraceCapture::Count("invalid record size=40"), 1u);
    // ... until more than 199 other refused values have pushed it out.
    for (int i = 0; i < 200; ++i) context.NotifyScreenCaptureRecord(std::string(40, 'a') + std::to_string(i));
    Fetch(context);
    // Drops the earlier traces, so the one counted below can only come from the refusal that
    // follows.
    TraceCapture::Clear();
    context.NotifyScreenCaptureRecord(tooLong);
    EXPECT_EQ(TraceCapture::Count("invalid record size=40, value=" + tooLong), 1u);
}

TEST(CaptureRecord, TwentyFourValuesFillTheRecordThenOneMarkerSaysMoreWereDropped) {
    ShareCapturerContext context;
    TraceCapture traces(RK_TRACE_ERROR);
    std::vector<std::string> accepted;
    for (int i = 0; i < 24; ++i) {
        const std::string value = std::string("v").append(std::to_string(100 + i));
        EXPECT_EQ(context.NotifyScreenCaptureRecord(value), 0);
        accepted.push_back(value);
    }
    EXPECT_EQ(context.NotifyScreenCaptureRecord("late"), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(context.NotifyScreenCaptureRecord("late"), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(context.NotifyScreenCaptureRecord("later"), kro::SHARE_ERROR_INVALID_ARGUMENT);
    // This value is too long as well, but with the record full it is traced as discarded, and no
    // length marker appears in the fetch.
    EXPECT_EQ(context.NotifyScreenCaptureRecord(std::string(50, 'y')), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(TraceCapture::Count(
                  "NotifyScreenCaptureRecord value , value=late is discarded because too many record"),
              1u);
    // One each for "late", "later" and the long value; the repeated "late" adds none.
    EXPECT_EQ(TraceCapture::Count("is discarded because too many record"), 3u);

    uint32_t count = 0;
    std::vector<std::string> expected = accepted;
    expected.push_back("record_discarded");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Fetch(context, &count), expected);
    // The 24 values and the marker take all 25 slots.
    EXPECT_EQ(count, 25u);

    // A fetch makes room again.
    EXPECT_EQ(context.NotifyScreenCaptureRecord("late"), 0);
}

}  // namespace
