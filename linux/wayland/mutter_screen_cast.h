#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "linux/wayland/mutter_screen_cast_session.h"

namespace kro {
class IShareFrame;
}
class IPipewireCapturerHelperInterface;
class ShareCapturerContext;

/// Shares one monitor or one window of a GNOME Wayland session: it has the compositor record it as a
/// screen cast (MutterScreenCastSession) and lets the process's PipeWire receiver deliver the pictures
/// of the cast's node.
///
/// What it shares:
/// - A monitor is chosen by the context's connector; the display id a caller selects is ignored.
/// - A window is the first of the context's shared windows, read when the compositor is asked to
///   record it; a window that leaves the context is never cast again: a cast that records another
///   window than the first one the context lists now ends before the next picture is taken, and the
///   context's first window (if any) is cast in its place.
/// - Applications cannot be shared: the application share mode is refused with a trace.
/// - Pictures are as the receiver makes them: at most 3840x2160 pixels, and only buffers whose line
///   length is four bytes per pixel of the picture's width.
/// - A failed negotiation is traced and not retried, until Stop or another selection.
/// - A cast that ends for good (the compositor closes it or leaves the bus, or its PipeWire stream is
///   lost: PipeWire went, or the node the compositor named is missing, goes or is not the stream's one
///   peer) gives no picture any more: Capture answers SHARE_ERROR_DISPLAY_LOST until Stop or another
///   selection, and the next Start casts anew.
///
/// One cast per process: the compositor's cast and the PipeWire receiver are process-wide, so the
/// first capturer that starts casting owns them until its Stop. Another capturer that wants to cast
/// meanwhile gets a traced refusal and no pictures; a capturer that does not cast (built, idle,
/// stopped or destroyed) never touches the running cast.
///
/// Life cycle: a selection only marks that something is to be shared. The first Capture after it starts
/// the cast, which records what the context says when the request goes out; once the context says
/// something else (another connector, another first window), the next selection or Capture ends that
/// cast and starts the new one, so no picture of the old source is captured after it; the same
/// selection again changes nothing. Stop ends the cast and keeps the selection, so the next Capture
/// (after the engine starts again) casts what the context says then.
///
/// Threads: the engine's capture thread makes every call (or the caller's thread while no capture
/// thread runs), one at a time; the negotiation runs on the cast's own thread.
class CShareScreenCapturerWaylandMutter {
  public:
    enum PipeWireVersion : uint32_t {
        PIPEWIRE_VERSION_NONE = 0,
        PIPEWIRE_VERSION_02 = 2,
        PIPEWIRE_VERSION_03 = 3,
    };

    /// Probes for libpipewire and, with 0.3, takes the receiver. Touches no cast.
    explicit CShareScreenCapturerWaylandMutter(std::shared_ptr<ShareCapturerContext>& context);
    /// Ends this capturer's cast, if it has one, as Stop does.
    ~CShareScreenCapturerWaylandMutter();
    CShareScreenCapturerWaylandMutter(const CShareScreenCapturerWaylandMutter&) = delete;
    CShareScreenCapturerWaylandMutter& operator=(const CShareScreenCapturerWaylandMutter&) = delete;

    /// The library probe and the receiver; the argument is not used.
    void init(bool);
    /// Marks that something is selected: the next Capture casts what the context says to share. During
    /// a cast that recorded something else, ends it and starts casting the new selection.
    void InitMutter();

    /// SHARE_ERROR_FAILURE without receiver (no libpipewire 0.3, or paused); SHARE_RESULT_NO_FRAME while
    /// the cast is not streaming yet (or refused, or its negotiation failed); SHARE_ERROR_DISPLAY_LOST
    /// once the cast ended for good; else the receiver's hand-off: 0, SHARE_RESULT_NO_FRAME or
    /// SHARE_RESULT_NO_NEW_FRAME.
    int Capture(kro::IShareFrame* frame);
    /// Records the rate; SHARE_ERROR_FAILURE without receiver. While casting, the receiver's answer (a
    /// new rate restarts its stream on the same node); otherwise 0.
    int SetFPS(int fps);
    /// Drops the receiver (its stream ends while casting); the compositor's cast keeps running.
    void Pause();
    /// Takes the receiver again; the next Capture restarts its stream.
    void Resume();
    /// Ends this capturer's cast, if it has one, and keeps the selection.
    void Stop();

    /// The library probe: sets the library path and version (see FindPipeWireLibrary).
    void FindPipeWireVersion();
    /// The first libpipewire file that exists, 0.3 before 0.2, each in the order "lib64" then the
    /// multiarch folder of the system; the names end in ".so", ".so.0", ".so.1". Answers the version
    /// and sets `path`, or PIPEWIRE_VERSION_NONE and an empty path. `folders` replaces the system's.
    static PipeWireVersion FindPipeWireLibrary(std::string& path, const std::vector<std::string>& folders);

    /// For tests and diagnostics.
    uint32_t PipeWireVersionFound() const { return m_nPipeWireVersion; }
    const std::string& PipeWirePath() const { return m_strPipeWirePath; }
    /// The state of this capturer's cast; MUTTER_STATE_IDLE without one.
    int CastState() const;
    /// True while this capturer owns the process's cast.
    bool Casting() const { return m_pSession != nullptr; }

  private:
    /// What the context asks to share now. Any thread: it reads the context only.
    ScreenCastTarget WantedTarget() const;
    /// Ends a cast that recorded another source than the context asks for now, and casts that.
    void FollowSelection();
    /// Starts casting the selection; false when nothing is selected or another capturer casts.
    bool StartCast();
    /// Ends the cast: the receiver's stream, then the compositor's session; gives the cast up.
    void EndCast();
    /// Capture without its trace line.
    int CaptureCast(kro::IShareFrame* frame);
    /// True once the running cast ended for good; traced once per cast.
    bool CastEnded();

    /// The receiver; null without libpipewire 0.3 and while paused.
    IPipewireCapturerHelperInterface* m_pPipewireHelper = nullptr;
    std::shared_ptr<ShareCapturerContext> m_spContext;
    uint32_t m_nPipeWireVersion = PIPEWIRE_VERSION_NONE;
    std::string m_strPipeWirePath;
    int m_nFpsRecord = 5;
    /// Something was selected (a monitor or a window): a Capture may cast.
    bool m_bTargetChosen = false;
    /// The end of the running cast was traced.
    bool m_bEndReported = false;
    /// The running cast, while this capturer owns the process's cast.
    std::unique_ptr<MutterScreenCastSession> m_pSession;

    /// The capturer that owns the process's cast, or null.
    static std::atomic<const CShareScreenCapturerWaylandMutter*> s_pCastOwner;
};
