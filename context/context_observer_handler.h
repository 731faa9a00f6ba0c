#pragma once

#include <cstdint>
#include <memory>

#include "context/share_capturer_context.h"

/// The base through which an object subscribes to one capture context: it holds the context and the
/// subscriber id, and its destructor ends the subscription. `Owner` derives from it and has
///
///     void handleContextChanged(const ShareCapturerContextEventType& type,
///                               const ShareCapturerContextEventValue& newValue,
///                               const ShareCapturerContextEventValue& oldValue);
///
/// which the context's observer thread calls for every event of the mask. The destructor of this base
/// runs after the owner's members are gone, so an owner whose handler touches its members ends the
/// subscription first thing in its own destructor (UnsubscribeContext).
template <class Owner>
class ShareCapturerContextObserverHandler {
  public:
    ShareCapturerContextObserverHandler() = default;
    ShareCapturerContextObserverHandler(const ShareCapturerContextObserverHandler&) = delete;
    ShareCapturerContextObserverHandler& operator=(const ShareCapturerContextObserverHandler&) = delete;

    /// Ends the subscription (waiting for a callback that runs on the observer thread) and lets go of the
    /// context.
    virtual ~ShareCapturerContextObserverHandler() { UnsubscribeContext(); }

  protected:
    /// Subscribes the owner to the events of `mask` of `context`, after ending a subscription it still
    /// holds. Any thread.
    void SubscribeContext(const std::shared_ptr<ShareCapturerContext>& context, uint64_t mask) {
        UnsubscribeContext();
        m_spObservedContext = context;
        if (!m_spObservedContext) return;
        Owner* owner = static_cast<Owner*>(this);
        m_nObserverId = m_spObservedContext->registerObserver(
            mask,
            [owner](const ShareCapturerContextEventType& type, const ShareCapturerContextEventValue& newValue,
                    const ShareCapturerContextEventValue& oldValue) {
                owner->handleContextChanged(type, newValue, oldValue);
            });
    }

    /// Ends the subscription: when it returns the owner's handler is not running on the observer thread
    /// and will not be called again. Then lets go of the context. Safe to call repeatedly.
    void UnsubscribeContext() {
        if (m_spObservedContext && m_nObserverId > 0) m_spObservedContext->unregisterObserver(m_nObserverId);
        m_nObserverId = 0;
        m_spObservedContext.reset();
    }

    std::shared_ptr<ShareCapturerContext> m_spObservedContext;
    int m_nObserverId = 0;
};
