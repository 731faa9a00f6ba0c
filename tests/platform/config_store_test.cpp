#include "dexmo/platform/config_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dexmo/platform/thread.h"
#include "tests/support/wait_for.h"

namespace {

using dexmo_test::WaitFor;
using kroStore::kKroConfigGroupAny;
using kroStore::KroConfigEvent;
using kroStore::KroConfigHelper;

/// A key of its own for every use, so that repeated runs in one process never meet old values.
std::string FreshKey(const char* base) {
    static std::atomic<int> counter{0};
    return std::string(base) + "#" + std::to_string(++counter);
}

/// Records what a subscription heard.
struct Heard {
    std::vector<uint64_t> values;
    std::vector<RkThreadId> threads;
    kroStore::KroConfigCallback Callback() {
        return [this](const KroConfigEvent& event) {
            values.push_back(event.GetValue().ToUint64());
            threads.push_back(GetThreadSelfId());
        };
    }
};

TEST(ConfigStore, SubscribersHearValuesSetByTheHostAndByOtherHelpers) {
    const std::string key = FreshKey("SetShareableContentFilterSeq");
    KroConfigHelper listener;
    KroConfigHelper writer;
    Heard heardByListener;
    Heard heardByWriter;
    EXPECT_GT(
        listener.SubscribeConfig(key.c_str(), heardByListener.Callback(), kKroConfigGroupAny, nullptr, true),
        0u);
    EXPECT_GT(
        writer.SubscribeConfig(key.c_str(), heardByWriter.Callback(), kKroConfigGroupAny, nullptr, true), 0u);

    ASSERT_EQ(kro_config_set_uint64(key.c_str(), 0x1122334455ull), RK_OK);
    ASSERT_EQ(writer.SetKroConfig(key.c_str(), ConfigData(5u), kKroConfigGroupAny, false, false), RK_OK);
    ASSERT_EQ(writer.SetKroConfig(key.c_str(), ConfigData(6u), kKroConfigGroupAny, true, false), RK_OK);
    ASSERT_EQ(writer.SetKroConfig(key.c_str(), ConfigData(6u), kKroConfigGroupAny, true, true), RK_OK);

    EXPECT_EQ(heardByListener.values, (std::vector<uint64_t>{0x1122334455ull, 5, 6}));
    EXPECT_EQ(heardByWriter.values, (std::vector<uint64_t>{0x1122334455ull, 6}))
        << "notifySelf false still notified";
    for (RkThreadId thread : heardByListener.threads) EXPECT_EQ(thread, GetThreadSelfId());

    // A late subscriber that asks for the current value hears it once, at once.
    Heard late;
    listener.SubscribeConfig(key.c_str(), late.Callback(), kKroConfigGroupAny, nullptr, false);
    EXPECT_EQ(late.values, (std::vector<uint64_t>{6}));

    EXPECT_EQ(listener.SubscribeConfig(nullptr, late.Callback()), 0u);
    EXPECT_EQ(listener.SubscribeConfig(key.c_str(), nullptr), 0u);
    EXPECT_EQ(kro_config_set_uint64(nullptr, 1), RK_ERROR_INVALID_ARG);
}

TEST(ConfigStore, ASubscriptionWithAThreadIsDeliveredOnThatThread) {
    const std::string key = FreshKey("threaded");
    CRkThreadTask thread;
    ASSERT_EQ(thread.Create("config-delivery"), RK_OK);
    std::atomic<RkThreadId> deliveredOn{0};
    KroConfigHelper listener;
    listener.SubscribeConfig(
        key.c_str(), [&](const KroConfigEvent&) { deliveredOn = GetThreadSelfId(); }, kKroConfigGroupAny,
        &thread, true);
    kro_config_set_uint64(key.c_str(), 1);
    EXPECT_TRUE(WaitFor([&] { return deliveredOn != 0; }));
    EXPECT_EQ(deliveredOn, thread.GetThreadId());
    thread.Stop();
    thread.Join();
}

TEST(ConfigStore, ReadingABoundKeyAsksItsProvider) {
    constexpr uint32_t kRecordBytes = 1004;
    const std::string key = FreshKey("ScreenCaptureRecord");
    std::atomic<int> asked{0};
    auto helper = std::make_unique<KroConfigHelper>();
    EXPECT_GT(helper->BindConfig(
                  key.c_str(),
                  [&](const KroConfigEvent&) {
                      ++asked;
                      char* record = new char[kRecordBytes];
                      std::memset(record, 0, kRecordBytes);
                      const char stamp[] = "record";
                      ConfigData::SafeCopy(const_cast<char*>(stamp), record, sizeof stamp);
                      return ConfigData(record, kRecordBytes);
                  },
                  2),
              0u);

    std::vector<char> buffer(kRecordBytes);
    uint32_t size = 0;
    EXPECT_EQ(kro_config_read(key.c_str(), buffer.data(), 16, &size), RK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, kRecordBytes);
    ASSERT_EQ(kro_config_read(key.c_str(), buffer.data(), kRecordBytes, &size), RK_OK);
    EXPECT_STREQ(buffer.data(), "record");
    EXPECT_EQ(asked, 2);

    helper.reset();
    EXPECT_EQ(kro_config_read(key.c_str(), buffer.data(), kRecordBytes, &size), RK_ERROR_NOT_FOUND);
    EXPECT_EQ(asked, 2);

    // An unbound key answers what was last set.
    kro_config_set_uint64(key.c_str(), 77);
    uint64_t number = 0;
    ASSERT_EQ(kro_config_read(key.c_str(), &number, sizeof number, &size), RK_OK);
    EXPECT_EQ(number, 77u);

    KroConfigHelper other;
    EXPECT_EQ(other.BindConfig(
                  nullptr, [](const KroConfigEvent&) { return ConfigData(1u); }, 2),
              0u);
    EXPECT_EQ(other.BindConfig(key.c_str(), nullptr, 2), 0u);
}

TEST(ConfigStore, FeatureTogglesAnswerWhatTheHostSet) {
    static std::atomic<KroFeatureToggleID> unused{0x70000000};
    KroConfigHelper helper;
    const KroFeatureToggleID never = ++unused;
    EXPECT_FALSE(helper.GetFeatureToggle(never).HasValue());
    EXPECT_FALSE(helper.GetFeatureToggle(never));

    ASSERT_EQ(kro_config_set_feature_toggle(207, 0), RK_OK);
    EXPECT_FALSE(helper.GetFeatureToggle(207));
    ASSERT_EQ(kro_config_set_feature_toggle(207, 1), RK_OK);
    EXPECT_TRUE(helper.GetFeatureToggle(207));
}

TEST(ConfigStore, TheHostDecidesWhoJoins) {
    kro_config_set_join_handler([](uint32_t callId, uint32_t) { return callId == 13 ? -100 : 0; });
    KroConfigHelper helper(0xFFFFFFFF);
    EXPECT_EQ(helper.InitKroConfig(13, 1), -100);
    EXPECT_EQ(helper.GetCallId(), 0xFFFFFFFFu);
    EXPECT_EQ(helper.InitKroConfig(7, 1), 0);
    EXPECT_EQ(helper.GetCallId(), 7u);
    kro_config_set_join_handler(nullptr);
    EXPECT_EQ(helper.InitKroConfig(13, 1), 0);
}

/// A helper whose callback writes into memory it frees when destroyed, as an engine does.
class OwningHelper final : public KroConfigHelper {
  public:
    OwningHelper(const std::string& key, std::atomic<int>& deliveries) : m_pCount(std::make_unique<int>(0)) {
        SubscribeConfig(
            key.c_str(),
            [this, &deliveries](const KroConfigEvent&) {
                ++*m_pCount;
                ++deliveries;
            },
            kKroConfigGroupAny, nullptr, true);
    }
    ~OwningHelper() override { ReleaseKroConfig(); }

  private:
    std::unique_ptr<int> m_pCount;
};

TEST(ConfigStore, NothingIsDeliveredToADestroyedHelperWhileAnotherThreadKeepsSetting) {
    const std::string key = FreshKey("racing");
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sets{0};
    std::thread setter([&] {
        while (!stop) {
            kro_config_set_uint64(key.c_str(), ++sets);
        }
    });
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> deliveries{0};
        auto helper = std::make_unique<OwningHelper>(key, deliveries);
        ASSERT_TRUE(WaitFor([&] { return deliveries >= 3; }));
        helper.reset();
        const int atDestruction = deliveries;
        const uint64_t setsAtDestruction = sets;
        ASSERT_TRUE(WaitFor([&] { return sets > setsAtDestruction + 50; }));
        EXPECT_EQ(deliveries, atDestruction) << "round " << round;
    }
    stop = true;
    setter.join();
}

TEST(ConfigStore, DestructionWaitsForACallbackRunningElsewhereButNotForItsOwn) {
    const std::string key = FreshKey("waiting");
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    auto helper = std::make_unique<KroConfigHelper>();
    helper->SubscribeConfig(key.c_str(), [&](const KroConfigEvent&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    std::thread setter([&] { kro_config_set_uint64(key.c_str(), 1); });
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    helper.reset();
    EXPECT_TRUE(finished);
    setter.join();

    // Destroyed from inside its own callback: no wait for itself, and nothing afterwards.
    int calls = 0;
    auto* selfDestroying = new KroConfigHelper;
    selfDestroying->SubscribeConfig(key.c_str(), [&](const KroConfigEvent&) {
        ++calls;
        delete selfDestroying;
    });
    kro_config_set_uint64(key.c_str(), 2);
    kro_config_set_uint64(key.c_str(), 3);
    EXPECT_EQ(calls, 1);
}

TEST(ConfigData, HoldsNumbersAndOwnedBytes) {
    EXPECT_FALSE(ConfigData().HasValue());
    EXPECT_FALSE(ConfigData(0u));
    EXPECT_TRUE(ConfigData(0u).HasValue());
    EXPECT_TRUE(ConfigData(3u));
    EXPECT_EQ(ConfigData(3u).ToUint64(), 3u);
    EXPECT_EQ(ConfigData::FromUint64(1ull << 40).ToUint64(), 1ull << 40);

    const uint64_t native = 0x0102030405060708ull;
    const ConfigData eight = ConfigData::FromBytes(&native, sizeof native);
    EXPECT_TRUE(eight.IsRaw());
    EXPECT_EQ(eight.ToUint64(), native);

    const ConfigData zeros = ConfigData(new char[1004](), 1004);
    EXPECT_FALSE(zeros);
    EXPECT_EQ(zeros.ToUint64(), 0u);
    EXPECT_EQ(zeros.GetRawSize(), 1004u);

    ConfigData copy = eight;
    EXPECT_NE(copy.GetRaw(), eight.GetRaw());
    EXPECT_TRUE(copy == eight);
    ConfigData moved = std::move(copy);
    EXPECT_FALSE(copy.HasValue());
    EXPECT_TRUE(moved == eight);
    EXPECT_FALSE(moved == ConfigData::FromUint64(native));

    char destination[4] = {'a', 'b', 'c', 'd'};
    ConfigData::SafeCopy(nullptr, destination, 4);
    EXPECT_EQ(destination[0], 'a');
}

}  // namespace
