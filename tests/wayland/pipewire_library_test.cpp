/*
 * Checks how the receiver binds the PipeWire library at run time: a complete library resolves
 * every listed symbol and stays loaded, an incomplete one is rolled back, and an empty path loads
 * nothing. Load state belongs to the whole process, so each test body runs only where
 * InAFreshProcess returns true. Results are read from the load flag, the function pointers and
 * counts of trace lines.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "linux/wayland/pipewire03_capturer_helper.h"
#include "tests/support/fresh_process.h"
#include "tests/support/trace_capture.h"

namespace {

using PipewireLibV03::CPipewire03CapturerHelper;

constexpr const char* kLibrary = "/usr/lib/x86_64-linux-gnu/libpipewire-0.3.so.0";

// The library is loaded once for the life of the process, so each of these tests runs where nothing
// was loaded before.

TEST(PipewireLibrary, TheSystemLibraryResolvesEveryEntryPoint) {
    if (!dexmo_test::InAFreshProcess()) return;
    ASSERT_TRUE(PipewireLibV03::Load_Pipewire_03_symbol(kLibrary));
    EXPECT_TRUE(PipewireLibV03::IsPipewire03Loaded());
// Expands to one check per entry of the symbol list, so an entry added to the list is covered
// without a change here.
#define EXPECT_RESOLVED(name) EXPECT_NE(PipewireLibV03::pfn_##name, nullptr) << #name;
    DEXMO_PIPEWIRE_03_SYMBOLS(EXPECT_RESOLVED)
#undef EXPECT_RESOLVED
    // Loaded once for the life of the process: a later path is not even opened.
    EXPECT_TRUE(PipewireLibV03::Load_Pipewire_03_symbol("/nonexistent/libpipewire-0.3.so.0"));
}

TEST(PipewireLibrary, ALibraryMissingOneEntryPointIsClosedAndTriedAgainAtEveryInit) {
    if (!dexmo_test::InAFreshProcess()) return;
    dexmo_test::TraceCapture trace(RK_TRACE_INFO);
    std::string path = DEXMO_TEST_PIPEWIRE_WITHOUT_SET_ACTIVE;
    IPipewireCapturerHelperInterface* receiver = CreatePipewire03Instance();
    // The second attempt shows that a failed load is not remembered: both trace counts reach 2, so
    // init went through the load again.
    for (size_t attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(receiver->init(7, path, 0));
        EXPECT_EQ(dexmo_test::TraceCapture::Count("CPipewire03CapturerHelper::init, load lib failed!"),
                  attempt);
        EXPECT_EQ(dexmo_test::TraceCapture::Count("CPipewire03CapturerHelper::init, before load lib"),
                  attempt);
        EXPECT_FALSE(PipewireLibV03::IsPipewire03Loaded());
        // Pointers resolved before the missing symbol was found must be reset too, or they would
        // point into a closed library.
        EXPECT_EQ(PipewireLibV03::pfn_pw_init, nullptr);
        // RTLD_NOLOAD loads nothing and returns a handle only if the library is already resident,
        // so null proves that the failed init closed it.
        EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library was left open";
    }
    EXPECT_FALSE(CPipewire03CapturerHelper::Instance()->IsStarted());
}

TEST(PipewireLibrary, AnEmptyPathStartsNothing) {
    if (!dexmo_test::InAFreshProcess()) return;
    dexmo_test::TraceCapture trace(RK_TRACE_INFO);
    std::string empty;
    EXPECT_FALSE(CreatePipewire03Instance()->init(7, empty, 0));
    EXPECT_EQ(dexmo_test::TraceCapture::Count("CPipewire03CapturerHelper::init, pathname is NULL"), 1u);
    EXPECT_FALSE(PipewireLibV03::IsPipewire03Loaded());
    // The receiver must not count as started after a refused init, or a later caller would take it
    // for a running stream.
    EXPECT_FALSE(CPipewire03CapturerHelper::Instance()->IsStarted());
}

}  // namespace
