#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace kro {
class IShareFrame;
}
class CShareFrame;

/// The receiving end of a screen-cast video node: it connects a raw-video input stream to the node,
/// copies the newest buffer into a frame of its own on the stream's thread, and hands that frame over
/// when the capture thread asks for a picture. One receiver exists per process.
///
/// Threads: init, Capture, SetFPS and Stop come from one capture thread at a time; the stream's own
/// thread writes the frame. Lock order: the receiver lock, then m_frameMutex.
class IPipewireCapturerHelperInterface {
  public:
    /// Starts the stream to `nodeId` with the library found at `libraryPath` once; true at once while
    /// the stream runs. `fd` is only traced. Default: false, nothing done.
    virtual bool init(uint32_t nodeId, std::string& libraryPath, int fd);
    /// Ends the stream; the next init starts a new one.
    virtual void Stop() = 0;
    /// Negative: SHARE_ERROR_FAILURE. 0 or the rate last asked for: 0, nothing changes. Any other rate
    /// is recorded and the stream stops, so that the next init starts it again; m_fps then reads 0.
    virtual int SetFPS(int fps);
    /// Stores the node to connect to. Default: nothing.
    virtual void SetId(uint32_t nodeId);

    /// Hands the newest picture over by swapping memory with `frame` where it can: 0, or
    /// SHARE_RESULT_NO_FRAME before the first picture ever, or SHARE_RESULT_NO_NEW_FRAME when nothing
    /// arrived since the last hand-off.
    int Capture(kro::IShareFrame* frame);

    /// The frame rate last asked for; 0 at load and after every Stop.
    static std::atomic<int> m_fps;

  protected:
    IPipewireCapturerHelperInterface() = default;
    ~IPipewireCapturerHelperInterface() = default;
    IPipewireCapturerHelperInterface(const IPipewireCapturerHelperInterface&) = delete;
    IPipewireCapturerHelperInterface& operator=(const IPipewireCapturerHelperInterface&) = delete;

    struct Size {
        uint32_t width = 0;
        uint32_t height = 0;
    };

    CShareFrame* m_pFrame = nullptr;
    bool m_bNewFrame = false;
    std::atomic<bool> m_bStarted{false};
    std::recursive_mutex m_frameMutex;
    Size m_screenSize;
    Size m_copySize;
    int32_t m_nDeliveredFrames = 0;
};

/// The process's receiver (for libpipewire 0.3).
IPipewireCapturerHelperInterface* CreatePipewire03Instance();
