/*
 * Captures a Wayland display or window through a screen-cast session with the compositor and a
 * PipeWire receiver that reads the session's node. Each grab first restarts a cast whose recorded
 * target differs from what the context now shares, starts one if there is none, checks that it has
 * not ended, and only then attaches the receiver. A static owner pointer admits one cast at a time
 * in the process: StartCast takes it and EndCast gives it back. StartCast also refuses until a
 * target is chosen, which InitMutter records.
 */
#include "linux/wayland/mutter_screen_cast.h"

#include <unistd.h>

#include <optional>

#include "context/share_capturer_context.h"
#include "dexmo/share_errors.h"
#include "foundation/share_trace.h"
#include "linux/wayland/pipewire_capturer_helper.h"

namespace {

/// Refusals repeat on every tick while another capturer casts.
ShareTraceThinner g_refusalThinner(100);

const std::vector<std::string>& SystemLibraryFolders() {
    static const std::vector<std::string> folders = {"/usr/lib64/", "/usr/lib/x86_64-linux-gnu/"};
    return folders;
}

/// The first existing file among `names` in `folders`, name by name; empty when none exists.
std::string FindFirst(const std::vector<std::string>& folders, std::initializer_list<const char*> names) {
    // Names form the outer loop, so name order outranks folder order: libpipewire-0.3.so in the
    // second folder is taken before libpipewire-0.3.so.0 in the first.
    for (const char* name : names) {
        for (const std::string& folder : folders) {
            std::string path = folder + name;
            if (access(path.c_str(), F_OK) == 0) return path;
        }
    }
    return std::string();
}

}  // namespace

// The capturer that holds the running cast, null when there is none. It is shared by all
// instances, hence atomic.
std::atomic<const CShareScreenCapturerWaylandMutter*> CShareScreenCapturerWaylandMutter::s_pCastOwner{
    nullptr};

CShareScreenCapturerWaylandMutter::CShareScreenCapturerWaylandMutter(
    std::shared_ptr<ShareCapturerContext>& context)
    : m_spContext(context) {
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::CShareScreenCapturerWaylandMutter"
                     << " [this=" << static_cast<const void*>(this) << "]");
    init(false);
}

CShareScreenCapturerWaylandMutter::~CShareScreenCapturerWaylandMutter() {
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::~CShareScreenCapturerWaylandMutter"
                     << " [this=" << static_cast<const void*>(this) << "]");
    EndCast();
}

void CShareScreenCapturerWaylandMutter::init(bool) {
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::init, start");
    FindPipeWireVersion();
    // Without 0.3 no receiver is built, and Capture then answers SHARE_ERROR_FAILURE.
    if (m_nPipeWireVersion != PIPEWIRE_VERSION_03) return;
    m_pPipewireHelper = CreatePipewire03Instance();
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::init, finish");
}

CShareScreenCapturerWaylandMutter::PipeWireVersion CShareScreenCapturerWaylandMutter::FindPipeWireLibrary(
    std::string& path, const std::vector<std::string>& folders) {
    path = FindFirst(folders, {"libpipewire-0.3.so", "libpipewire-0.3.so.0", "libpipewire-0.3.so.1"});
    if (!path.empty()) {
        SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::FindPipeWireVersion, pipewire03 found!");
        return PIPEWIRE_VERSION_03;
    }
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::ChoosePipeWireVersion, pipewire03 not found!");
    // Version 0.2 is still told apart from no library at all, although init builds no receiver for
    // it. When neither is found, `path` ends up empty.
    path = FindFirst(folders, {"libpipewire-0.2.so", "libpipewire-0.2.so.0", "libpipewire-0.2.so.1"});
    if (!path.empty()) {
        SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::ChoosePipeWireVersion, pipewire02 found!");
        return PIPEWIRE_VERSION_02;
    }
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::ChoosePipeWireVersion, pipewire02 not found!");
    return PIPEWIRE_VERSION_NONE;
}

void CShareScreenCapturerWaylandMutter::FindPipeWireVersion() {
    m_nPipeWireVersion = FindPipeWireLibrary(m_strPipeWirePath, SystemLibraryFolders());
}

int CShareScreenCapturerWaylandMutter::CastState() const {
    return m_pSession ? m_pSession->GetState() : MutterScreenCastSession::MUTTER_STATE_IDLE;
}

// Reads what the context shares at this moment. Only the field that belongs to the mode is filled
// in, so a connector left selected during a window share does not make the target look changed.
ScreenCastTarget CShareScreenCapturerWaylandMutter::WantedTarget() const {
    ScreenCastTarget target;
    if (!m_spContext) return target;
    target.mode = m_spContext->m_eShareMode.load();
    if (target.mode == kro::SHARE_MODE_DESKTOP) target.connector = m_spContext->GetSelectedConnector();
    if (target.mode == kro::SHARE_MODE_WINDOW) {
        std::vector<unsigned long> windows;
        m_spContext->GetSharedWindows(windows);
        if (!windows.empty()) target.window = windows.front();
    }
    return target;
}

void CShareScreenCapturerWaylandMutter::InitMutter() {
    m_bTargetChosen = true;
    FollowSelection();
}

void CShareScreenCapturerWaylandMutter::FollowSelection() {
    if (!m_pSession) return;
    // A session that has not recorded yet reads the context when it does.
    const std::optional<ScreenCastTarget> recorded = m_pSession->Recorded();
    if (!recorded || *recorded == WantedTarget()) return;
    SHARE_TRACE_INFO("[CShareScreenCapturerWaylandMutter::InitMutter]>>another source during the cast"
                     << " [this=" << static_cast<const void*>(this) << "]");
    // EndCast has to come first: it frees the owner pointer, where StartCast would otherwise find
    // this very object and refuse.
    EndCast();
    StartCast();
}

bool CShareScreenCapturerWaylandMutter::StartCast() {
    if (!m_bTargetChosen || !m_pPipewireHelper) return false;
    // A failed exchange writes the current owner into `none`, which is how the trace below can
    // name the other capturer.
    const CShareScreenCapturerWaylandMutter* none = nullptr;
    if (!s_pCastOwner.compare_exchange_strong(none, this)) {
        SHARE_TRACE_THINNED(g_refusalThinner, RK_TRACE_WARNING,
                            "[CShareScreenCapturerWaylandMutter::StartCast]>>another capturer casts already "
                                << static_cast<const void*>(none)
                                << " [this=" << static_cast<const void*>(this) << "]");
        return false;
    }
    g_refusalThinner.Reset();
    m_bEndReported = false;
    // A session that cannot start stays as it is, failed: like a failed negotiation it is not retried.
    // The session outlives no owner: the owner ends it before it goes.
    m_pSession = std::make_unique<MutterScreenCastSession>(
        MutterScreenCastSession::TargetReader([this] { return WantedTarget(); }));
    m_pSession->Start();
    // True means that a session object exists, not that it delivers yet; NodeKnown tells that
    // later.
    return true;
}

// Only a capturer that took ownership has a session, so the early return keeps a refused one from
// clearing another's ownership. It also makes a second call harmless, as when the destructor
// follows Stop.
void CShareScreenCapturerWaylandMutter::EndCast() {
    if (!m_pSession) return;
    // The receiver reads the cast's node: its stream ends before the node goes.
    if (m_pPipewireHelper) m_pPipewireHelper->Stop();
    m_pSession.reset();
    // Ownership is released last, so another capturer can start only once this stream and session
    // are gone.
    s_pCastOwner.store(nullptr);
}

int CShareScreenCapturerWaylandMutter::Capture(kro::IShareFrame* frame) {
    const int result = CaptureCast(frame);
    SHARE_TRACE_DETAIL("CShareScreenCapturerWaylandMutter::Capture, ret=" << result);
    return result;
}

int CShareScreenCapturerWaylandMutter::CaptureCast(kro::IShareFrame* frame) {
    if (!m_pPipewireHelper) return kro::SHARE_ERROR_FAILURE;
    // What the context no longer shares (a window removed, say) is not captured once more.
    FollowSelection();
    // SHARE_RESULT_NO_FRAME stands for waiting here: the cast is refused for now, or its node is
    // not known yet, and the next grab tries again.
    if (!m_pSession && !StartCast()) return kro::SHARE_RESULT_NO_FRAME;
    // The ended session is kept, so later grabs give the same answer instead of starting a new
    // cast. Only Stop or a changed target clears it.
    if (CastEnded()) return kro::SHARE_ERROR_DISPLAY_LOST;
    if (!m_pSession->NodeKnown()) return kro::SHARE_RESULT_NO_FRAME;
    m_pPipewireHelper->init(m_pSession->NodeId(), m_strPipeWirePath, 0);
    return m_pPipewireHelper->Capture(frame);
}

// Needs both a session and a receiver, which CaptureCast has checked before the call. The end is
// traced once per cast, since StartCast resets the flag.
bool CShareScreenCapturerWaylandMutter::CastEnded() {
    const bool compositorEnded = m_pSession->Ended();
    // A receiver that has not started is not asked about its stream, so a cast still waiting for
    // its node does not count as lost.
    const bool streamLost = m_pPipewireHelper->IsStarted() && m_pPipewireHelper->StreamLost();
    if (!compositorEnded && !streamLost) return false;
    if (!m_bEndReported) {
        m_bEndReported = true;
        SHARE_TRACE_ERROR(
            "[CShareScreenCapturerWaylandMutter::Capture]>>the cast ended for good: "
            << (compositorEnded ? "the compositor closed it or left the bus" : "its PipeWire stream is lost")
            << " [this=" << static_cast<const void*>(this) << "]");
    }
    return true;
}

int CShareScreenCapturerWaylandMutter::SetFPS(int fps) {
    m_nFpsRecord = fps;
    // The receiver is absent when 0.3 was not found, and also during a pause, because Pause drops
    // it.
    if (!m_pPipewireHelper) {
        SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::SetFPS:" << fps);
        return kro::SHARE_ERROR_FAILURE;
    }
    // Another capturer's stream is not ours to restart.
    if (!m_pSession) return 0;
    return m_pPipewireHelper->SetFPS(fps);
}

// Drops the receiver but keeps the session and the ownership, so other capturers stay refused
// during a pause. A grab made meanwhile answers SHARE_ERROR_FAILURE.
void CShareScreenCapturerWaylandMutter::Pause() {
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::Pause");
    if (m_pSession && m_pPipewireHelper) m_pPipewireHelper->Stop();
    m_pPipewireHelper = nullptr;
}

void CShareScreenCapturerWaylandMutter::Resume() {
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::Resume");
    // An existing receiver is left alone, so a Resume without a Pause does not disturb a running
    // stream. A new one is attached to the session's node by the next Capture.
    if (!m_pPipewireHelper && m_nPipeWireVersion == PIPEWIRE_VERSION_03) {
        m_pPipewireHelper = CreatePipewire03Instance();
    }
}

// The receiver object and the chosen target survive, so a later Capture starts a new cast by
// itself.
void CShareScreenCapturerWaylandMutter::Stop() {
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::Stop start");
    EndCast();
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::Stop finished");
}
