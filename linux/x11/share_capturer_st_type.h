#pragma once

#include <memory>

#include "dexmo/share_errors.h"
#include "foundation/referenced_type_wrapper.h"
#include "foundation/share_frame.h"
#include "linux/x11/share_screen_capturer_x11_base.h"

/// The single-threaded capture template: each Capture sets the one grabber up when the selection
/// changed and grabs into the caller's frame, on the caller's thread (the engine's capture thread).
template <class Base>
class ShareCapturerSTType : public Base {
  public:
    explicit ShareCapturerSTType(std::shared_ptr<ShareCapturerContext> context)
        : Base(context), m_pScreenCapturer(std::make_unique<CShareScreenCapturerX11Base>(context)) {}

    ~ShareCapturerSTType() override {
        if (m_pScreenCapturer) m_pScreenCapturer->Stop();
    }

    void Pause() override { m_bCapturePaused = this->m_bPaused = true; }
    void Resume() override { m_bCapturePaused = this->m_bPaused = false; }
    void Stop() override {
        if (m_pScreenCapturer) m_pScreenCapturer->Stop();
    }

    /// SHARE_ERROR_NO_OBJECT without grabber, SHARE_RESULT_NO_NEW_FRAME while paused (the frame is not
    /// touched), SHARE_ERROR_FAILURE for a null frame, else the grabber's answer.
    int Capture_i(kro::IShareFrame* frame) override {
        if (!m_pScreenCapturer) return kro::SHARE_ERROR_NO_OBJECT;
        if (m_bCapturePaused) return kro::SHARE_RESULT_NO_NEW_FRAME;
        this->BeforeCapture(m_pScreenCapturer.get());
        if (!frame) return kro::SHARE_ERROR_FAILURE;
        return m_pScreenCapturer->Capture(frame);
    }

    /// Grabs into the capturer's own frame, which stays the capturer's: ReleaseFrame does nothing.
    int AcquireFrame(CShareFrame*& out) override {
        if (!m_pScreenCapturer) return kro::SHARE_ERROR_NO_OBJECT;
        if (m_bCapturePaused) return kro::SHARE_RESULT_NO_NEW_FRAME;
        this->BeforeCapture(m_pScreenCapturer.get());
        if (!m_pFrame) m_pFrame.reset(new CShareFrame());
        const int result = m_pScreenCapturer->Capture(m_pFrame.get());
        if (result != 0) return result;
        out = m_pFrame.get();
        return 0;
    }
    void ReleaseFrame(CShareFrame*) override {}

    /// The grabber, for tests and diagnostics.
    CShareScreenCapturerX11Base* Grabber() const { return m_pScreenCapturer.get(); }

  private:
    std::unique_ptr<CShareScreenCapturerX11Base> m_pScreenCapturer;
    bool m_bCapturePaused = false;
    ReferencedTypeWrapper<CShareFrame> m_pFrame;
};
