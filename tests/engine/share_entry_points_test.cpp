#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/dexmo_config.h"
#include "tests/engine/engine_test_support.h"

using namespace engine_test;

namespace {

TEST(LibraryUse, UnbalancedUninitLeavesTheCountAtZero) {
    TraceRecorder traces;
    EXPECT_EQ(ShareEngineUninit(), kro::SHARE_OK);
    EXPECT_EQ(ShareEngineUninit(), kro::SHARE_OK);
    EXPECT_EQ(traces.Count("UninitShareLib"), 0u) << "nothing was in use";
    EXPECT_EQ(ShareEngineInit(nullptr), kro::SHARE_OK);
    EXPECT_EQ(traces.Count("InitShareLib"), 1u) << "the first use after them starts the library";
    EXPECT_EQ(ShareEngineInit(nullptr), kro::SHARE_OK);
    EXPECT_EQ(traces.Count("InitShareLib"), 1u);
    ShareEngineUninit();
    ShareEngineUninit();
    EXPECT_EQ(traces.Count("UninitShareLib"), 1u);
}

TEST(EntryPoints, AnswerAsDocumented) {
    dexmo_test::ScopedSettings settings;
    TraceRecorder traces;
    EXPECT_EQ(CreateShareCaptureEngine(kro::KroShareTypeNull), nullptr);
    EXPECT_EQ(CreateShareCaptureEngine(static_cast<kro::KroShareType>(5)), nullptr);
    EXPECT_EQ(DestroyShareCaptureEngine(nullptr), kro::SHARE_ERROR_INVALID_ARGUMENT);
    int windows = 0;
    EXPECT_EQ(QelEnumWindows(nullptr), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(QelEnumWindows(&windows), kro::SHARE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(EnableScreenShareHWEncode(true), kro::SHARE_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(LaunchJUVHost(), kro::SHARE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(StopJUVHost(), kro::SHARE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(GetCapturerContentCheckFlag(), 0);
    EXPECT_EQ(GetGPUDetectorResult(), 0);
    EXPECT_EQ(SetContentSharingPickerSink(nullptr), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(ConfigureContentSharingPicker(nullptr, 0), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(GetContentSharingPickerFilterType(), 0);
    EXPECT_EQ(traces.Count("[SetContentSharingPickerSink]>>Your OS doesn't support ContentSharingPicker"),
              1u);
    EXPECT_EQ(
        traces.Count("[GetContentSharingPickerFilterType]>>Your OS doesn't support ContentSharingPicker"),
        1u);

    SetShareHostFlag(1);
    EXPECT_FALSE(DexmoConfig::Instance()->m_bSharePrimary);
    SetShareHostFlag(0);
    EXPECT_TRUE(DexmoConfig::Instance()->m_bSharePrimary);
    EXPECT_EQ(EnableScreenShareDump(true), kro::SHARE_OK);
    EXPECT_TRUE(DexmoConfig::Instance()->m_bCaptureDumpData);

    EXPECT_EQ(CreateSharePointing(2, 0), nullptr);
    ISharePointing* pointing = CreateSharePointing(1, 0);
    ASSERT_NE(pointing, nullptr);
    EXPECT_EQ(DestroySharePointing(pointing), kro::SHARE_OK);
    EXPECT_EQ(DestroySharePointing(nullptr), kro::SHARE_OK);
}

}  // namespace
