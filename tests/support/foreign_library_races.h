#pragma once

namespace dexmo_test {

/// ThreadSanitizer suppressions for GLib's and PipeWire's own frames. Their locks are futexes that the
/// sanitizer cannot see, so their hand-overs between their threads look like races inside them; only
/// frames of those libraries are named, never code of ours.
inline constexpr char kForeignLibraryRaces[] =
    "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\nrace:libpipewire-0.3.so\n"
    "race:libspa-support.so\n";

}  // namespace dexmo_test

#if defined(__SANITIZE_THREAD__)
// The sanitizer looks the hook up in the program, so it must be visible. Weak, so that every file of a
// program may include this header.
extern "C" __attribute__((weak, visibility("default"))) const char* __tsan_default_suppressions() {
    return dexmo_test::kForeignLibraryRaces;
}
#endif
