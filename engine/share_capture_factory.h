#pragma once

#include <memory>

#include "dexmo/share_capturer.h"

/// Makes the screen capturer of the platform back-end for `mode` (1 desktop, 2 application, 3 window)
/// over `context`. Answers null when the back-end has none for the mode or cannot make it; the caller
/// owns what it answers and ends it with DestroyShareCapture. The back-end defines it; CreateShareCapture
/// calls it whenever dummy capture is not configured.
kro::IShareCapturer* CreatePlatformShareCapturer(kro::SHARE_MODE mode,
                                                 std::shared_ptr<ShareCapturerContext>& context);
