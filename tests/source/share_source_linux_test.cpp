/*
 * Fills share sources with chosen ids, kinds and names, then checks what the getters return and
 * write into the caller's buffer. A table walks through the kinds of source, a second test counts
 * error traces over repeated failures, and a third reads a device id while another thread replaces
 * it. The trace counts depend on the exact number and order of the failing calls, so a call added
 * in between shifts the later expectations.
 */
#include "source/share_source_linux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "tests/source/source_test_support.h"
#include "tests/support/fresh_process.h"

namespace {

using source_test::SourceHolder;
using source_test::TraceCapture;

// The two kinds of failure are told apart by these texts, so they have to match the wording of the
// traces.
constexpr const char* kInvalidDest = "[CShareSourceLinux::GetName]>> invalid dest";
constexpr const char* kInvalidId = "[CShareSourceLinux::GetName]>> invalid source id";

SourceHolder MakeLinuxSource(uint64_t id, kro::ShareSourceType type, const char* name, const char* deviceId) {
    ShareSourceInfo info;
    info.uniqueId = id;
    info.type = type;
    info.name = name;
    info.deviceId = deviceId;
    auto* source = new CShareSourceLinux();
    source->SetInfo(&info);
    return SourceHolder(source);
}

TEST(ShareSourceLinux, NameAndDeviceIdAnswerByKindOfSource) {
    struct Case {
        const char* what;
        uint64_t id;
        kro::ShareSourceType type;
        const char* name;
        const char* deviceId;
        int32_t nameResult;
        const char* nameWritten;  // null: nothing written
        int32_t deviceIdResult;
        const char* deviceIdWritten;
    };
    const int32_t kFail = kro::SHARE_ERROR_FAILURE;
    // The name needs a monitor, a valid id and a text that is not empty, while the device id asks
    // only for a monitor. So id 0xFFFFFFFF fails for the name and still gives "DP-1", and an empty
    // device id is a success that writes nothing.
    const Case cases[] = {
        {"monitor", 49, kro::SST_MONITOR, "49# 1920x1080", "DP-1", 0, "49# 1920x1080", 0, "DP-1"},
        {"monitor without names", 49, kro::SST_MONITOR, "", "", kFail, nullptr, 0, nullptr},
        {"monitor with the invalid id", 0xFFFFFFFF, kro::SST_MONITOR, "x", "DP-1", kFail, nullptr, 0, "DP-1"},
        {"never filled", 0, kro::SST_NONE, "x", "y", kFail, nullptr, kFail, nullptr},
        {"application 0", 0, kro::SST_APPLICATION, "x", "y", kFail, nullptr, kFail, nullptr},
        {"application", 1234, kro::SST_APPLICATION, "x", "y", kFail, nullptr, kFail, nullptr},
    };
    for (const Case& test : cases) {
        SourceHolder source = MakeLinuxSource(test.id, test.type, test.name, test.deviceId);
        // No case uses this text, so finding it afterwards proves that the call left the buffer
        // alone.
        char name[32] = "untouched";
        char deviceId[32] = "untouched";
        EXPECT_EQ(source->GetName(name, sizeof name), test.nameResult) << test.what;
        EXPECT_STREQ(name, test.nameWritten ? test.nameWritten : "untouched") << test.what;
        EXPECT_EQ(source->GetDeviceId(deviceId, sizeof deviceId), test.deviceIdResult) << test.what;
        EXPECT_STREQ(deviceId, test.deviceIdWritten ? test.deviceIdWritten : "untouched") << test.what;
        // Succeeds even for the kinds whose name fails. It may reuse the name buffer because that
        // was compared above.
        EXPECT_EQ(source->GetDeviceName(name, sizeof name), 0) << test.what;
        EXPECT_EQ(source->GetSourceHandle(), nullptr) << test.what;
    }

    SourceHolder monitor = MakeLinuxSource(48, kro::SST_MONITOR, "48# 1920x1080", "HDMI-1");
    // Room for three characters and the terminator, so "48# 1920x1080" becomes "48#" and the call
    // still succeeds.
    char small[4];
    EXPECT_EQ(monitor->GetName(small, sizeof small), 0);
    EXPECT_STREQ(small, "48#") << "a name that does not fit is cut and terminated";
    // A size of 0 leaves no room even for the terminator, so it is a failure and not a cut name.
    EXPECT_EQ(monitor->GetName(small, 0), kFail);
    EXPECT_EQ(monitor->GetDeviceId(nullptr, 8), kFail);
}

// The hundred are counted over the whole process, so this runs where no failure was counted before.
TEST(ShareSourceLinux, NameFailuresAreTracedFirstPerSourceThenOnceInAHundred) {
    if (!dexmo_test::InAFreshProcess()) return;
    TraceCapture traces(RK_TRACE_ERROR);
    SourceHolder first = MakeLinuxSource(48, kro::SST_MONITOR, "48# 1920x1080", "DP-1");
    SourceHolder second = MakeLinuxSource(49, kro::SST_MONITOR, "49# 1920x1080", "DP-2");
    for (int call = 0; call < 50; ++call) first->GetName(nullptr, 8);
    EXPECT_EQ(traces.Count(kInvalidDest), 1u);
    second->GetName(nullptr, 8);
    EXPECT_EQ(traces.Count(kInvalidDest), 2u) << "each source's first failure goes through";
    // Failures 52 to 100 of the process (50 + 1 + 49 = 100). None is the first of its source, so
    // the count stays at 2.
    for (int call = 0; call < 49; ++call) first->GetName(nullptr, 8);
    EXPECT_EQ(traces.Count(kInvalidDest), 2u);
    first->GetName(nullptr, 8);  // the 101st of the process
    EXPECT_EQ(traces.Count(kInvalidDest), 3u);

    // The other failure has a counter of its own.
    SourceHolder invalid = MakeLinuxSource(0, kro::SST_NONE, "", "");
    // The destination is good this time, so the id is what makes the call fail.
    char name[8];
    invalid->GetName(name, sizeof name);
    EXPECT_EQ(traces.Count(kInvalidId), 1u);
}

TEST(ShareSourceLinux, ADeviceIdChangedWhileAnotherThreadReadsItIsReadWhole) {
    SourceHolder source = MakeLinuxSource(48, kro::SST_MONITOR, "48# 1920x1080", "DUMMY0");
    const std::string first = "DUMMY0";
    // The ids differ in length (6 and 43 characters) and from the first character on, so a mixture
    // of both, or a cut one, equals neither. Both fit the 64-byte buffer.
    const std::string second = "a-much-longer-connector-name-than-the-first";
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            const std::string& id = i % 2 == 0 ? second : first;
            source->SetSourceDeviceId(id.c_str(), static_cast<int>(id.size()));
        }
    });
    for (int i = 0; i < 20000; ++i) {
        // Cleared in each round, so a read that wrote nothing shows up as an empty string and not
        // as the id of the round before.
        char buffer[64] = {};
        ASSERT_EQ(source->GetDeviceId(buffer, sizeof buffer), 0);
        const std::string read(buffer);
        ASSERT_TRUE(read == first || read == second) << read;
    }
    stop = true;
    writer.join();
}

}  // namespace
