/*
 * Runs an ARkThread object on a system thread and settles who frees it. Create starts ThreadMain,
 * which calls OnThreadInit and, if that answers 0, OnThreadRun, then closes the queues and marks
 * the thread ended. The object and the system thread share one ThreadState record through shared
 * pointers, and its mutex orders start, end and self-deletion. CRkThreadTaskWithEventQueueOnly
 * adds a ThreadCore whose loop is its OnThreadRun; CRkThreadTask also hands out that core as its
 * timer queue.
 */
#include "dexmo/platform/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <system_error>

#include "platform_trace.h"
#include "thread_core.h"

using rk_internal::ThreadCore;
using rk_internal::ThreadState;

namespace {

// The longest thread name the system keeps, without the terminator.
constexpr size_t kThreadNameBytes = 15;

void ThreadMain(const std::shared_ptr<ThreadState>& state) {
    ARkThread* self = nullptr;
    {
        // Create holds this mutex until it waits, so the handle and the created flag are in place
        // before the thread goes on.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->tid.store(GetThreadSelfId(), std::memory_order_release);
        self = state->owner;
        state->changed.notify_all();
    }
    if (!state->name.empty()) kro_set_thread_name(state->name.c_str());
    try {
        if (self->OnThreadInit() == 0) self->OnThreadRun();
    } catch (...) {
        rk_internal::Trace(RK_TRACE_ERROR, "[ARkThread]>>exception escaped the thread ", state->name.c_str());
        rk_assertion_report();
    }
    // When OnThreadInit answers non-zero or an exception escapes, the loop may not have closed the
    // queues itself, and waiting senders would hang. After a normal run this finds nothing left to
    // do.
    if (state->core != nullptr) state->core->Close();

    bool freeSelf = false;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // With the id back at 0, OnThread answers false here, so a destructor run by the delete
        // below takes the path of a foreign thread and has no handle left to join.
        state->tid.store(0, std::memory_order_release);
        state->ended = true;
        freeSelf = state->freeAtEnd;
        // Nobody joins a thread that frees itself.
        if (freeSelf && state->thread.joinable()) state->thread.detach();
        state->changed.notify_all();
    }
    // The flag was copied under the mutex. When it is false, another thread may already have
    // deleted the object, so self must not be touched.
    if (freeSelf) delete self;
}

}  // namespace

RkThreadId GetThreadSelfId() {
    // Cached per thread, so the frequent OnThread checks cost one system call per thread.
    thread_local const RkThreadId id = static_cast<RkThreadId>(syscall(SYS_gettid));
    return id;
}

void kro_set_thread_name(const char* name) {
    if (name == nullptr) return;
    char shortName[kThreadNameBytes + 1] = {};
    // The system refuses a longer name outright, so it is cut first: "network-receiver-1" becomes
    // "network-receive". The extra zero byte of the buffer ends a name that fills all 15.
    std::strncpy(shortName, name, kThreadNameBytes);
    pthread_setname_np(pthread_self(), shortName);
}

void rk_detail::ReportPostingAssertion(int line, const char* expression) {
    rk_internal::Trace(RK_TRACE_ERROR, "RkThread", ":", line, " Assert failed: ", expression);
    rk_assertion_report();
}

ARkThread::ARkThread() : m_pState(std::make_shared<ThreadState>()) {
    m_pState->owner = this;
}

ARkThread::~ARkThread() {
    // Only reached for a thread still running when it is deleted (Destory and Join leave none).
    const std::shared_ptr<ThreadState> state = m_pState;
    if (state->OnThread()) {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A thread cannot join itself, and destroying a joinable std::thread would end the
        // process.
        if (state->thread.joinable()) state->thread.detach();
        return;
    }
    state->stop.store(true);
    Join();
}

// Starts the thread and returns once it is running or has already ended. An object can be started
// once: a second call answers RK_ERROR_WRONG_STATE even after the thread ended. If the system
// refuses a thread, created stays false and the call may be repeated.
int ARkThread::Create(const char* name, int /*type*/, TFlag /*flags*/, bool detached) {
    const std::shared_ptr<ThreadState> state = m_pState;
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->created) return RK_ERROR_WRONG_STATE;
    state->name = name != nullptr ? name : "";
    state->detached.store(detached);
    try {
        state->thread = std::thread(&ThreadMain, state);
    } catch (const std::exception&) {
        rk_internal::Trace(RK_TRACE_ERROR, "[ARkThread::Create]>>the system refused a thread for ",
                           state->name.c_str());
        return RK_ERROR_FAILURE;
    }
    state->created = true;
    if (detached) state->thread.detach();
    // Waiting releases the mutex that ThreadMain needs to begin. The ended flag is tested too,
    // because a short run may have set the id back to 0 before this caller wakes. The local state
    // pointer keeps the record alive if the thread has freed its object by then.
    state->changed.wait(lock, [&] { return state->tid.load() != 0 || state->ended; });
    return RK_OK;
}

// Asks the thread to stop and, given a timeout, waits for its end without joining it. A thread
// that was not created counts as ended; on the thread itself the call does not wait, as it would
// wait for itself.
int ARkThread::Stop(const CRkTimeValue* timeout) {
    SetStop();
    const std::shared_ptr<ThreadState> state = m_pState;
    if (timeout == nullptr || state->OnThread()) return RK_OK;
    std::unique_lock<std::mutex> lock(state->mutex);
    const bool ended =
        state->changed.wait_for(lock, timeout->ToDuration(), [&] { return !state->created || state->ended; });
    return ended ? RK_OK : RK_ERROR_TIMEOUT;
}

int ARkThread::OnThreadInit() {
    return 0;
}

IRkReactor* ARkThread::GetReactor() {
    return nullptr;
}

IRkEventQueue* ARkThread::GetEventQueue() {
    return nullptr;
}

IRkTimerQueue* ARkThread::GetTimerQueue() {
    return nullptr;
}

void ARkThread::SetStop() {
    // Only raises a flag: a plain OnThreadRun has to poll GetStopFlag to notice it.
    m_pState->stop.store(true);
}

bool ARkThread::GetStopFlag() {
    return m_pState->stop.load();
}

bool ARkThread::IsDetached() {
    return m_pState->detached.load();
}

int ARkThread::SetPriority(int priority) {
    m_pState->priority.store(priority);
    return RK_OK;
}

int ARkThread::GetPriority() {
    return m_pState->priority.load();
}

int ARkThread::Join() {
    const std::shared_ptr<ThreadState> state = m_pState;
    if (state->detached.load()) return RK_ERROR_WRONG_STATE;
    if (state->OnThread()) return RK_ERROR_WOULD_DEADLOCK;
    // A second caller waits here until the first has joined, then finds an empty handle and
    // answers RK_OK.
    std::lock_guard<std::mutex> joinLock(state->joinMutex);
    std::thread running;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The handle is moved out so that the join runs without the state mutex, which ThreadMain
        // must take to finish.
        running = std::move(state->thread);
    }
    if (running.joinable()) running.join();
    return RK_OK;
}

// Stops the thread and frees the object, which must therefore come from new. Callers must not use
// the object after RK_OK, except the thread itself until its running call returns.
int ARkThread::Destory(int /*reason*/) {
    const std::shared_ptr<ThreadState> state = m_pState;
    if (state->OnThread()) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->freeAtEnd = true;
        }
        // Waiting here would wait for the running call itself. The loop runs the events already queued
        // once that call has returned, and the thread frees its object only after the last of them.
        SetStop();
        return RK_OK;
    }
    SetStop();
    if (state->detached.load()) {
        std::lock_guard<std::mutex> lock(state->mutex);
        // ThreadMain reads freeAtEnd and sets ended under the same mutex, so exactly one side
        // deletes the object: the thread if it is still running, otherwise this call.
        if (state->created && !state->ended) {
            state->freeAtEnd = true;
            return RK_OK;
        }
    } else {
        Join();
    }
    delete this;
    return RK_OK;
}

RkThreadId ARkThread::GetThreadId() const {
    return m_pState->tid.load(std::memory_order_acquire);
}

const char* ARkThread::GetName() const {
    return m_pState->name.c_str();
}

CRkThreadTaskWithEventQueueOnly::CRkThreadTaskWithEventQueueOnly()
    : m_pCore(std::make_shared<ThreadCore>(m_pState)) {
    // A plain pointer, since the core already holds the state by shared pointer and a second one
    // back would keep both alive forever.
    m_pState->core = m_pCore.get();
}

CRkThreadTaskWithEventQueueOnly::~CRkThreadTaskWithEventQueueOnly() {
    m_pCore->RequestStop(true);
    // Joined here because the base destructor runs only after m_pCore is gone, while the loop
    // still uses it.
    if (!m_pState->OnThread() && !m_pState->detached.load()) Join();
    // Also destroys events that were queued on an object whose thread was never created.
    m_pCore->Close();
    m_pState->core = nullptr;
}

int CRkThreadTaskWithEventQueueOnly::OnThreadRun() {
    return m_pCore->Run();
}

IRkEventQueue* CRkThreadTaskWithEventQueueOnly::GetEventQueue() {
    return m_pCore.get();
}

void CRkThreadTaskWithEventQueueOnly::SetStop() {
    ARkThread::SetStop();
    // The flag alone would not wake a sleeping loop. Events already queued still run; new ones are
    // refused.
    m_pCore->RequestStop(false);
}

IRkTimerQueue* CRkThreadTask::GetTimerQueue() {
    return m_pCore.get();
}
