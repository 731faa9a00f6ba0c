#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "dexmo/platform/thread.h"
#include "platform_trace.h"

namespace {

class SingletonThreadFactory final : public ARkThreadSingletonFactory {
  public:
    int GetSingletonThread(const char* name, ARkThread*& thread) override {
        thread = nullptr;
        if (name == nullptr || *name == '\0') return RK_ERROR_INVALID_ARG;
        std::lock_guard<std::mutex> lock(m_mutex);
        try {
            auto held = m_threads.find(name);
            if (held != m_threads.end()) {
                ++held->second.holders;
                thread = held->second.thread;
                return RK_OK;
            }
            auto created = std::make_unique<CRkThreadTask>();
            if (created->Create(name) != RK_OK) {
                rk_internal::Trace(RK_TRACE_ERROR,
                                   "[ARkThreadSingletonFactory::GetSingletonThread]>>no thread for ", name);
                return RK_ERROR_FAILURE;
            }
            m_threads.emplace(name, Holding{created.get(), 1});
            thread = created.release();
        } catch (const std::exception&) {
            return RK_ERROR_FAILURE;
        }
        return RK_OK;
    }

    int ResleseSingletonThread(const char* name, ARkThread* thread) override {
        if (name == nullptr) return RK_ERROR_INVALID_ARG;
        ARkThread* ending = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto held = m_threads.find(name);
            if (held == m_threads.end()) return RK_ERROR_NOT_FOUND;
            if (held->second.thread != thread) return RK_ERROR_INVALID_ARG;
            if (--held->second.holders > 0) return RK_OK;
            ending = held->second.thread;
            m_threads.erase(held);
        }
        // Outside the lock: the drain and join may take long, and the thread's events may ask the factory.
        ending->Destory(0);
        return RK_OK;
    }

  private:
    struct Holding {
        ARkThread* thread;
        uint32_t holders;
    };

    std::mutex m_mutex;
    // Guarded by m_mutex.
    std::map<std::string, Holding, std::less<>> m_threads;
};

}  // namespace

ARkThreadSingletonFactory* ARkThreadSingletonFactory::Instance() {
    // Never destroyed: threads still held at exit must not be joined from a static destructor.
    static SingletonThreadFactory* const factory = new SingletonThreadFactory;
    return factory;
}
