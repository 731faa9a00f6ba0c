#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kro {
class IShareFrame;
}
class CShareFrame;

/// The receiving end of a screen-cast video node: it links a raw-video input stream to the node itself
/// (the stream is never linked to any other node, nor moved to one), copies the newest buffer into a
/// frame of its own on the stream's thread, and hands that frame over when the capture thread asks for a
/// picture. No picture is taken before the stream's one peer is known to be the named node. One receiver
/// exists per process.
///
/// Threads: init, Capture, SetFPS and Stop come from capture threads (those of the one capturer that
/// casts, which may change between engines); the stream's own thread writes the frame. Lock order:
/// m_controlMutex (start and stop), then the receiver lock of the implementation, then m_frameMutex. The
/// stream's thread never takes m_controlMutex, so a Stop that holds it may wait for that thread to end.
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
    /// SHARE_RESULT_NO_FRAME before the first picture ever handed over, or SHARE_RESULT_NO_NEW_FRAME when
    /// nothing arrived since the last hand-off. A null frame receives nothing and gets one of the latter.
    int Capture(kro::IShareFrame* frame);

    /// True while a started stream (or a start that failed after the library loaded) awaits Stop.
    bool IsStarted() const { return m_bStarted.load(); }
    /// True once the started stream is lost for good: the connection to PipeWire broke, the stream
    /// failed or was disconnected, the named node does not exist, cannot be linked or went, or another
    /// node was linked to the stream. No picture is taken after it. False again after Stop.
    bool StreamLost() const { return m_bStreamLost.load(); }

    /// The frame rate last asked for; 0 at load and after every Stop.
    static std::atomic<int> m_fps;

  protected:
    IPipewireCapturerHelperInterface() = default;
    // Defined where the frame's type is complete.
    ~IPipewireCapturerHelperInterface();
    IPipewireCapturerHelperInterface(const IPipewireCapturerHelperInterface&) = delete;
    IPipewireCapturerHelperInterface& operator=(const IPipewireCapturerHelperInterface&) = delete;

    struct Size {
        uint32_t width = 0;
        uint32_t height = 0;
    };

    // Serialises init, Stop and SetFPS between capture threads of different engines.
    std::recursive_mutex m_controlMutex;

    // The frame, its newness and the hand-off count. m_pFrame is the receiver's alone (its reference
    // count is not used): made by init, released by Stop.
    std::recursive_mutex m_frameMutex;
    std::unique_ptr<CShareFrame> m_pFrame;
    bool m_bNewFrame = false;
    int32_t m_nDeliveredFrames = 0;

    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bStreamLost{false};

    // Written and read under the implementation's receiver lock only.
    Size m_screenSize;
    Size m_copySize;
};

/// The process's receiver (for libpipewire 0.3).
IPipewireCapturerHelperInterface* CreatePipewire03Instance();
