/*
 * Borrows a named worker thread from the process-wide factory and returns it; m_pThread alone
 * records the loan, so init() skips the factory while it is set and clean() while it is null.
 */
#include "foundation/share_singleton_thread.h"

ShareSingletonThread::ShareSingletonThread(bool start, const char* name)
    : m_strName(name != nullptr ? name : "") {
    if (start) init();
}

ShareSingletonThread::~ShareSingletonThread() {
    clean();
}

bool ShareSingletonThread::init() {
    if (m_pThread == nullptr)
        ARkThreadSingletonFactory::Instance()->GetSingletonThread(m_strName.c_str(), m_pThread);
    return true;
}

void ShareSingletonThread::clean() {
    if (m_pThread == nullptr) return;
    ARkThreadSingletonFactory::Instance()->ResleseSingletonThread(m_strName.c_str(), m_pThread);
    m_pThread = nullptr;
}
