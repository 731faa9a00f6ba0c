/*
 * Checks that holders of one thread name share a single thread, and that it ends once the last of
 * them gives it back. Each test notes the thread id while the thread is held, calls clean(), then
 * waits for that id to leave the process. The last test does this from inside the thread, with an
 * owner that deletes itself there.
 */
#include "foundation/share_singleton_thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/wait_for.h"

namespace {

// Linux lists the live threads of a process under /proc/self/task by kernel id, so a vanished
// entry shows that the thread has really ended, not just that a holder let go.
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
    // An answer of 4 shows that the thread still takes work after two clean() calls and the
    // destruction of the other holder.
    EXPECT_EQ(RkInvokeOnThread(
                  second.m_pThread, [] { return 4; }, false),
              4)
        << "a repeated clean() took its hold";

    second.clean();
    EXPECT_TRUE(ThreadEnded(tid));
}

/// Reports statuses on a named thread of its own, as an engine reports to its client. Every event owns
/// the log it writes to, never the reporter, so it stays safe when the reporter is gone.
class StatusReporter {
  public:
    struct Log {
        std::mutex mutex;
        std::vector<std::pair<std::string, RkThreadId>> entries;
    };

    void Report(const std::string& status) {
        RkInvokeOnThread(m_thread.m_pThread, [log = m_pLog, status] {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->entries.emplace_back(status, GetThreadSelfId());
        });
    }
    /// Queues the last status, then gives the thread back.
    void Stop() {
        // The report has to come first, because clean() leaves m_pThread null.
        Report("stopped");
        m_thread.clean();
    }

    const std::shared_ptr<Log> m_pLog = std::make_shared<Log>();
    ShareSingletonThread m_thread{true, "sst-reporter"};
};

TEST(ShareSingletonThread, AnOwnerStoppedAndDestroyedInItsOwnCallbackStillDeliversItsLastStatus) {
    auto* reporter = new StatusReporter;
    // This copy keeps the log alive once the callback has deleted the reporter and its own
    // pointer.
    const std::shared_ptr<StatusReporter::Log> log = reporter->m_pLog;
    ASSERT_NE(reporter->m_thread.m_pThread, nullptr);
    const RkThreadId tid = reporter->m_thread.m_pThread->GetThreadId();

    RkInvokeOnThread(reporter->m_thread.m_pThread, [reporter] {
        reporter->Stop();
        delete reporter;
    });

    // The wait comes before the log is read: once the thread has ended, no event on it can still
    // add an entry.
    ASSERT_TRUE(ThreadEnded(tid));
    std::lock_guard<std::mutex> lock(log->mutex);
    EXPECT_EQ(log->entries, (std::vector<std::pair<std::string, RkThreadId>>{{"stopped", tid}}));
}

}  // namespace
