#pragma once

#include <memory>
#include <string>

#include "context/share_capturer_context_linux.h"
#include "tests/support/private_desktop.h"

namespace dexmo_test {

/// A window-sharing capture context that shares the one monitor of a private Xvfb (kXvfbDisplayId).
/// Make it once a PrivateDesktop points DISPLAY at its server: the context's connection and the monitor
/// list it reads are then that server's. Null, with the reason in `error`, when it has no connection or
/// does not take the display. For test programs that link the library's internals.
inline std::shared_ptr<ShareCapturerContextLinux> WindowShareContext(std::string* error) {
    auto context = std::make_shared<ShareCapturerContextLinux>();
    if (context->GetContext() == nullptr) {
        if (error) *error = "the context has no connection to DISPLAY";
        return nullptr;
    }
    context->SetShareMode(kro::SHARE_MODE_WINDOW);
    if (context->AddSharedDisplay(kXvfbDisplayId) != 0) {
        if (error) *error = "the context does not take display " + std::to_string(kXvfbDisplayId);
        return nullptr;
    }
    return context;
}

}  // namespace dexmo_test
