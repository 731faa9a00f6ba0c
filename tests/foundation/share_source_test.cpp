/*
 * Checks the record kept for one share source: its defaults, the copying of its fields, the
 * scaling of its rectangle and its lifetime. Most tests fill a source on the stack through its
 * setters and read it back through its getters. The last two put it on the heap and let Release()
 * delete it, and one of these also writes the rectangle from a second thread while the test reads
 * it.
 */
#include "foundation/share_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "dexmo/share_errors.h"

namespace {

/// Shows the device id, which only subclasses read.
class InspectedSource : public CShareSource {
  public:
    ~InspectedSource() override { ++destroyed; }
    std::string DeviceId() const { return CopyDeviceId(); }
    const std::string& Name() const { return m_strName; }

    // Static, so that the count can still be read after the object that raised it is gone.
    static inline std::atomic<int> destroyed{0};
};

TEST(ShareSource, NewSourceIsUnfilled) {
    InspectedSource source;
    EXPECT_EQ(source.GetSourceUniqueId(), 0u);
    EXPECT_EQ(source.GetSourceType(), kro::SST_NONE);
    EXPECT_FALSE(source.IsShared());
    EXPECT_EQ(source.GetSourceRect(false), QELRect());
    EXPECT_EQ(source.GetScaleFactor(), 1.0f);
    char buffer[16] = {};
    EXPECT_EQ(source.GetName(buffer, sizeof buffer), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(source.GetDeviceName(buffer, sizeof buffer), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(source.GetDeviceId(buffer, sizeof buffer), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(source.GetSourceHandle(), nullptr);
}

TEST(ShareSource, SetInfoCopiesEveryFieldAndNullChangesNothing) {
    InspectedSource source;
    ShareSourceInfo info;
    // Wider than 32 bits on purpose: an id cut to its low half would come back as 0x31.
    info.uniqueId = 0x1'0000'0031ull;
    info.type = kro::SST_MONITOR;
    info.shared = true;
    info.rect = QELRect(10, 20, 110, 70);
    info.name = "49# 100x50";
    info.deviceId = "HDMI-1";
    info.scaleFactor = 2.0f;
    source.SetInfo(&info);
    source.SetInfo(nullptr);

    EXPECT_EQ(source.GetSourceUniqueId(), 0x1'0000'0031ull);
    EXPECT_EQ(source.GetSourceType(), kro::SST_MONITOR);
    EXPECT_TRUE(source.IsShared());
    EXPECT_EQ(source.GetSourceRect(false), info.rect);
    EXPECT_EQ(source.Name(), "49# 100x50");
    EXPECT_EQ(source.DeviceId(), "HDMI-1");
    EXPECT_EQ(source.GetScaleFactor(), 2.0f);
}

TEST(ShareSource, DeviceIdTakesExactlyTheGivenLength) {
    InspectedSource source;
    source.SetSourceDeviceId("DP-12", 4);
    EXPECT_EQ(source.DeviceId(), "DP-1");
    // A zero length, a null pointer and a negative length each leave the earlier id in place
    // instead of clearing it.
    source.SetSourceDeviceId("eDP-1", 0);
    source.SetSourceDeviceId(nullptr, 5);
    source.SetSourceDeviceId("eDP-1", -1);
    EXPECT_EQ(source.DeviceId(), "DP-1");
}

TEST(ShareSource, ScaledRectKeepsTheScaledSizeWhole) {
    struct Case {
        float scale;
        bool scaled;
        QELRect expected;
    };
    const QELRect stored(10, 10, 1930, 1090);
    // Only a scale above 1 changes the result, and only when the scaled form is asked for: 1930 *
    // 1.5 gives 2895, while 0.5 returns the stored rectangle.
    const Case cases[] = {
        {1.5f, true, QELRect(15, 15, 2895, 1635)},
        {1.5f, false, stored},
        {1.0f, true, stored},
        {0.5f, true, stored},
    };
    for (const Case& c : cases) {
        InspectedSource source;
        source.SetSourceRect(stored);
        source.SetScaleFactor(c.scale);
        EXPECT_EQ(source.GetSourceRect(c.scaled), c.expected) << c.scale << " " << c.scaled;
    }

    // The right edge is the truncated left edge plus the scaled width, not the scaled right edge.
    InspectedSource odd;
    odd.SetSourceRect(QELRect(1, 1, 4, 4));
    odd.SetScaleFactor(1.5f);
    // The left edge 1.5 is cut to 1 and the width 3 * 1.5 = 4.5 to 4, so the right edge is 1 + 4 =
    // 5. Scaling the right edge itself would give 6.
    EXPECT_EQ(odd.GetSourceRect(true), QELRect(1, 1, 5, 5));
}

TEST(ShareSource, ReaderSeesTheOldOrTheNewRectangleWhole) {
    auto* source = new InspectedSource();
    source->AddRef();
    const QELRect first(0, 0, 1920, 1080);
    // Differs from the first rectangle in all four edges, so any mix of the two equals neither and
    // is counted.
    const QELRect second(1920, 100, 4480, 1540);
    source->SetSourceRect(first);

    std::atomic<bool> done{false};
    std::thread enumerator([&] {
        for (int i = 0; i < 20000; ++i) source->SetSourceRect(i % 2 == 0 ? second : first);
        done = true;
    });
    int mixed = 0;
    while (!done) {
        const QELRect seen = source->GetSourceRect(false);
        if (seen != first && seen != second) ++mixed;
    }
    // The writer uses the source without a reference of its own, so it must finish before
    // Release() deletes the object.
    enumerator.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(source->Release(), 0u);
}

TEST(ShareSource, LastReleaseDeletesTheSource) {
    // The counter is shared by the whole process, and sources in other tests raise it too.
    InspectedSource::destroyed = 0;
    kro::IShareSource* source = new InspectedSource();
    EXPECT_EQ(source->AddRef(), 1u);
    EXPECT_EQ(source->AddRef(), 2u);
    EXPECT_EQ(source->GetReference(), 2u);
    EXPECT_EQ(source->Release(), 1u);
    EXPECT_EQ(InspectedSource::destroyed, 0);
    EXPECT_EQ(source->Release(), 0u);
    EXPECT_EQ(InspectedSource::destroyed, 1);
}

}  // namespace
