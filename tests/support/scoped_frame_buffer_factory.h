#pragma once

#include <dexmo/share_frame.h>

namespace dexmo_test {

/// Installs a client's factory of pixel buffers for the process while it lives; afterwards frames take
/// the library's own buffers again, as in a process whose client installed none. Destroy it before the
/// factory.
class ScopedFrameBufferFactory {
  public:
    explicit ScopedFrameBufferFactory(kro::ShareFrameBufferFactory* factory) {
        SetShareFrameBufferFactory(factory);
    }
    ~ScopedFrameBufferFactory() { SetShareFrameBufferFactory(nullptr); }
    ScopedFrameBufferFactory(const ScopedFrameBufferFactory&) = delete;
    ScopedFrameBufferFactory& operator=(const ScopedFrameBufferFactory&) = delete;
};

}  // namespace dexmo_test
