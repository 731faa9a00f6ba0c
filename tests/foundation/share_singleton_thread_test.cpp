#include "foundation/share_singleton_thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/wait_for.h"

namespace {

bool ThreadEnded(RkThreadId tid) {
    return dexmo_test::WaitFor(
        [&] { return !std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); });
}

TEST(ShareSingletonThread, StartTakesTheNamedThreadAndInitKeepsTheOneHeld) {
    ShareSingletonThread idle(false, "sst-idle");
    EXPECT_EQ(idle.m_pThread, nullptr);
    EXPECT_EQ(idle.m_strName, "sst-idle");

    ShareSingletonThread holder(true, "sst-start");
    ASSERT_NE(holder.m_pThread, nullptr);
    ASSERT_NE(holder.m_pThread->GetEventQueue(), nullptr);
    ARkThread* const thread = holder.m_pThread;
    EXPECT_TRUE(holder.init());
    EXPECT_EQ(holder.m_pThread, thread);

    // init() took no second hold: one clean() ends the thread.
    const RkThreadId tid = thread->GetThreadId();
    holder.clean();
    EXPECT_EQ(holder.m_pThread, nullptr);
    EXPECT_TRUE(ThreadEnded(tid));
}

TEST(ShareSingletonThread, CleanGivesTheThreadBackOnlyOnce) {
    auto first = std::make_unique<ShareSingletonThread>(true, "sst-shared");
    ShareSingletonThread second(true, "sst-shared");
    ASSERT_NE(second.m_pThread, nullptr);
    EXPECT_EQ(first->m_pThread, second.m_pThread);
    const RkThreadId tid = second.m_pThread->GetThreadId();

    first->clean();
    first->clean();
    first.reset();
    EXPECT_EQ(RkInvokeOnThread(
                  second.m_pThread, [] { return 4; }, false),
              4)
        << "a repeated clean() took its hold";

    second.clean();
    EXPECT_TRUE(ThreadEnded(tid));
}

}  // namespace
