/*
 * Changes what a capture engine shares, hides or marks as annotation, and answers questions about
 * it. An edit checks its argument on the calling thread and then becomes capture work: the
 * context's lists change first, then the capturer is told under m_mtxExternalCapturer where the
 * change has a step for it, and an optional follow-up comes last. Share sources take the same
 * order through helpers of their own. Both routes put the lists back when the result is not
 * SHARE_OK, which keeps context and capturer in step. The queries skip the capture thread and read
 * the context, or the capturer under its lock.
 */
#include <string>
#include <utility>

#include "engine/capture_engine.h"
#include "foundation/dexmo_config.h"

namespace {

using Context = ShareCapturerContext;
using Capturer = kro::IShareCapturer;

// Buffers for a display source's device id and name in its trace line.
constexpr int kDeviceIdBytes = 128;
// Both buffers live on the stack of _AddCaptureShareSource and serve its trace line alone; the
// context is keyed by the numeric id.
constexpr int kDisplayNameBytes = 1024;

}  // namespace

// Treats change as a small transaction. If the context accepts a window and the capturer then
// answers SHARE_ERROR_FAILURE, the saved lists return and the window is gone from them again. Only
// the lists are put back; other effects of change are not undone here. Call it from capture work,
// or an edit made between saving and restoring would be lost.
int CShareCaptureEngine::_KeepListsOnRefusal(const std::function<int()>& change) {
    // Every change runs as capture work, one at a time, so nothing else writes the lists meanwhile.
    const ShareCapturerContext::SharedLists before = m_shareCapturerContext->SaveSharedLists();
    const int result = change();
    if (result != kro::SHARE_OK) m_shareCapturerContext->RestoreSharedLists(before);
    return result;
}

// The context step is required and called without a check; capturer and followUp may be left
// empty. The work's result is the context's refusal, SHARE_ERROR_FAILURE when a capturer is needed
// but absent, or else the capturer's own answer.
int CShareCaptureEngine::_ChangeSharedContent(ContentChange change) {
    // The callbacks are moved into the work, so they do not depend on the caller's stack frame.
    return RunOnCaptureThread([this, change = std::move(change)]() -> int {
        // Set just before the capturer is called. It stays false after a context refusal, for a
        // change with no capturer step and when no capturer exists, and the follow-up is then
        // skipped.
        bool capturerTold = false;
        const int result = _KeepListsOnRefusal([&]() -> int {
            // A context refusal ends the change before the capturer hears of it, so the two never diverge.
            const int contextResult = change.context(*m_shareCapturerContext);
            // A change without a capturer step ends here with the context's answer, so it can
            // succeed while no capturer exists.
            if (contextResult != kro::SHARE_OK || !change.capturer) return contextResult;
            // One hold covers both fetching the pointer and calling through it.
            std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
            kro::IShareCapturer* capturer = _GetIShareCapturer();
            // This failure also makes _KeepListsOnRefusal take back what the context has just
            // accepted.
            if (capturer == nullptr) return static_cast<int>(kro::SHARE_ERROR_FAILURE);
            capturerTold = true;
            return change.capturer(*capturer);
        });
        // By now the lists are settled, either kept or restored, so the follow-up sees their final
        // state. It also runs when the capturer refused and gets that result to judge. The mutex
        // must be recursive, since _UpdateShareCaptureSize locks it again from inside a follow-up.
        if (capturerTold && change.followUp) {
            std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
            change.followUp(result);
        }
        return result;
    });
}

// For changes whose refusal leaves the capture size as it was; AddSharedWindow needs a different
// rule and brings its own follow-up.
CShareCaptureEngine::ContentChange::FollowUp CShareCaptureEngine::_ReportSizeOnSuccess() {
    return [this](int result) {
        if (result == kro::SHARE_OK) _UpdateShareCaptureSize();
    };
}

// Asked on the calling thread while the change is being built, so the answer is fixed before the
// work runs. When it is false the change stays with the context, and a missing capturer cannot
// make it fail.
bool CShareCaptureEngine::_TellsCapturerOfAnnotations() {
    return DexmoConfig::Instance()->m_bSharePrimary && IsIpcCapturer();
}

// A zero handle is refused before any work is made, so the lists are not even saved for it.
int32_t CShareCaptureEngine::AddSharedWindow(uint64_t window) {
    if (window == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    // The braces fill ContentChange by position: context, capturer, followUp.
    return _ChangeSharedContent({[window](Context& c) { return c.AddSharedWindow(window); },
                                 [window](Capturer& c) { return c.AddSharedWindow(window); },
                                 [this](int) {
                                     // A window engine's size follows its windows, whatever the capturer
                                     // said.
                                     if (m_eKroShareType == kro::KroShareTypeWindow)
                                         _UpdateShareCaptureSize();
                                 }});
}

// Has no follow-up, so unlike adding a window it does not ask for a fresh size.
int32_t CShareCaptureEngine::RemoveSharedWindow(uint64_t window) {
    if (window == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    return _ChangeSharedContent({[window](Context& c) { return c.RemoveSharedWindow(window); },
                                 [window](Capturer& c) { return c.RemoveSharedWindow(window); }});
}

int32_t CShareCaptureEngine::AddUnSharedWindow(uint64_t window) {
    if (window == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    return _ChangeSharedContent({[window](Context& c) { return c.AddUnSharedWindow(window); },
                                 [window](Capturer& c) { return c.AddUnSharedWindow(window); }});
}

int32_t CShareCaptureEngine::RemoveUnSharedWindow(uint64_t window) {
    if (window == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    return _ChangeSharedContent({[window](Context& c) { return c.RemoveUnSharedWindow(window); },
                                 [window](Capturer& c) { return c.RemoveUnSharedWindow(window); }});
}

int32_t CShareCaptureEngine::AddTarvoAnnotationWindow(uint64_t window) {
    if (window == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    // Starts with the context step alone; the capturer step is attached below only if the capturer
    // is to hear of annotations.
    ContentChange change{[window](Context& c) { return c.AddTarvoAnnotationWindow(window); }};
    if (_TellsCapturerOfAnnotations())
        change.capturer = [window](Capturer& c) { return c.AddTarvoAnnotationWindow(window); };
    return _ChangeSharedContent(std::move(change));
}

int32_t CShareCaptureEngine::RemoveTarvoAnnotationWindow(uint64_t window) {
    if (window == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    ContentChange change{[window](Context& c) { return c.RemoveTarvoAnnotationWindow(window); }};
    if (_TellsCapturerOfAnnotations())
        change.capturer = [window](Capturer& c) { return c.RemoveTarvoAnnotationWindow(window); };
    return _ChangeSharedContent(std::move(change));
}

// Known to the context alone, whatever _TellsCapturerOfAnnotations would say.
int32_t CShareCaptureEngine::AddTarvoAnnotationWindowByClassName(const char* className) {
    if (className == nullptr) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    // The text is copied into the callback, so the caller may reuse its buffer once the work has
    // been made.
    return _ChangeSharedContent({[name = std::string(className)](Context& c) {
        return c.AddTarvoAnnotationWindowByClassName(name);
    }});
}

int32_t CShareCaptureEngine::RemoveTarvoAnnotationWindowByClassName(const char* className) {
    if (className == nullptr) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    return _ChangeSharedContent({[name = std::string(className)](Context& c) {
        return c.RemoveTarvoAnnotationWindowByClassName(name);
    }});
}

int32_t CShareCaptureEngine::AddTarvoAnnotationProcess(uint32_t pid) {
    if (pid == kro::UNKNOWN_PROCESS_ID) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    ContentChange change{[pid](Context& c) { return c.AddTarvoAnnotationProcess(pid); }};
    if (_TellsCapturerOfAnnotations())
        change.capturer = [pid](Capturer& c) { return c.AddTarvoAnnotationProcess(pid); };
    return _ChangeSharedContent(std::move(change));
}

int32_t CShareCaptureEngine::RemoveTarvoAnnotationProcess(uint32_t pid) {
    if (pid == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    ContentChange change{[pid](Context& c) { return c.RemoveTarvoAnnotationProcess(pid); }};
    if (_TellsCapturerOfAnnotations())
        change.capturer = [pid](Capturer& c) { return c.RemoveTarvoAnnotationProcess(pid); };
    return _ChangeSharedContent(std::move(change));
}

// Transparent windows have no capturer step, so these edits depend on the context's answer alone.
int32_t CShareCaptureEngine::AddTransparentWindow(uint64_t window) {
    if (window == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    return _ChangeSharedContent({[window](Context& c) { return c.AddTransparentWindow(window); }});
}

int32_t CShareCaptureEngine::RemoveTransparentWindow(uint64_t window) {
    if (window == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    return _ChangeSharedContent({[window](Context& c) { return c.RemoveTransparentWindow(window); }});
}

int32_t CShareCaptureEngine::AddTransparentWindowByClassName(const char* className) {
    if (className == nullptr) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    return _ChangeSharedContent(
        {[name = std::string(className)](Context& c) { return c.AddTransparentWindowByClassName(name); }});
}

int32_t CShareCaptureEngine::RemoveTransparentWindowByClassName(const char* className) {
    if (className == nullptr) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    return _ChangeSharedContent(
        {[name = std::string(className)](Context& c) { return c.RemoveTransparentWindowByClassName(name); }});
}

// Changes nothing. AddUnSharedProcess calls it and ignores the answer, so this refusal does not
// stop a process from being excluded.
int32_t CShareCaptureEngine::AddSharedProcess(uint32_t /*pid*/) {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

int32_t CShareCaptureEngine::RemoveSharedProcess(uint32_t /*pid*/) {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

int32_t CShareCaptureEngine::AddUnSharedProcess(uint32_t pid) {
    if (pid == kro::UNKNOWN_PROCESS_ID) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    SHARE_TRACE_INFO("[CShareCaptureEngine::AddUnSharedProcess]>> pid=" << pid);
    return _ChangeSharedContent({[pid](Context& c) {
                                     // Taken off the shared applications first, so that the
                                     // process is not listed both ways. The answer is ignored, and
                                     // only AddUnSharedApp decides the result; if that refuses,
                                     // restoring the lists undoes this removal too.
                                     c.RemoveSharedApp(pid);
                                     return c.AddUnSharedApp(pid);
                                 },
                                 [this, pid](Capturer& c) {
                                     // The application engine takes the process off its shared ones first;
                                     // the other engines answer "not implemented" and change nothing.
                                     RemoveSharedProcess(pid);
                                     return c.AddUnSharedProcess(pid);
                                 }});
}

// Only lifts the exclusion. AddUnSharedProcess took the process off the shared applications, and
// nothing here puts it back there.
int32_t CShareCaptureEngine::RemoveUnSharedProcess(uint32_t pid) {
    if (pid == kro::UNKNOWN_PROCESS_ID) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    SHARE_TRACE_INFO("[CShareCaptureEngine::RemoveUnSharedProcess]>> pid=" << pid);
    return _ChangeSharedContent({[pid](Context& c) { return c.RemoveUnSharedApp(pid); },
                                 [pid](Capturer& c) { return c.RemoveUnSharedProcess(pid); }});
}

int32_t CShareCaptureEngine::SelectSharedDisplay(uint32_t /*displayId*/) {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

int32_t CShareCaptureEngine::SelectSharedPortion(QELRect /*portion*/) {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

// Zero is refused as a sequence number. A new filter can alter what is captured, so a successful
// change measures the size again.
int32_t CShareCaptureEngine::SetShareableContentFilterSeq(uint64_t seq) {
    if (seq == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    SHARE_TRACE_INFO("CShareCaptureEngine::SetShareableContentFilterSeq, filterSeq: " << seq);
    return _ChangeSharedContent({[seq](Context& c) { return c.SetShareableContentFilterSeq(seq); },
                                 [seq](Capturer& c) { return c.SetShareableContentFilterSeq(seq); },
                                 _ReportSizeOnSuccess()});
}

// Built apart from _ChangeSharedContent because the source object itself must travel to the
// capturer, but the rollback of the lists is the same.
int32_t CShareCaptureEngine::AddCaptureShareSource(kro::IShareSource* source) {
    if (source == nullptr) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    const kro::ShareSourceType type = source->GetSourceType();
    SHARE_TRACE_INFO("[CShareCaptureEngine::AddCaptureShareSource]>>"
                     << ",pIShareSource=" << static_cast<const void*>(source) << ",sourceId="
                     << source->GetSourceUniqueId() << ",eShareSourceType=" << static_cast<int>(type));
    // The work holds its own reference: the client may release the source before the work runs.
    return RunOnCaptureThread([this, held = ReferencedTypeWrapper<kro::IShareSource>(source), type]() -> int {
        return _KeepListsOnRefusal([&] { return _AddCaptureShareSource(held.get(), type); });
    });
}

// Runs as capture work inside _KeepListsOnRefusal, so each early return can leave the undoing to
// that wrapper.
int CShareCaptureEngine::_AddCaptureShareSource(kro::IShareSource* src, kro::ShareSourceType type) {
    // The same 32-bit id names a process for an application source and a display for a monitor
    // source.
    const auto id = static_cast<uint32_t>(src->GetSourceUniqueId());
    const bool wayland = DexmoConfig::Instance()->m_bIsWayland;
    if (type == kro::SST_APPLICATION) {
        // Under Wayland the lists are left alone for both kinds of source, and only the capturer
        // is told.
        if (!wayland) {
            const int result = m_shareCapturerContext->AddSharedApp(id);
            if (result != kro::SHARE_OK) return result;
        }
    } else if (type == kro::SST_MONITOR) {
        if (!wayland) {
            // Zero-filled, so the trace still prints a terminated string if the source writes
            // nothing.
            char deviceId[kDeviceIdBytes] = {};
            char name[kDisplayNameBytes] = {};
            src->GetDeviceId(deviceId, kDeviceIdBytes);
            src->GetName(name, kDisplayNameBytes);
            SHARE_TRACE_INFO("[CShareCaptureEngine::AddCaptureShareSource::SST_MONITOR]>>"
                             << ",pIShareSource=" << static_cast<const void*>(src) << ",displayId=" << id
                             << ",displayUUID=" << deviceId << ",displayName=" << name);
            const int result = m_shareCapturerContext->AddSharedDisplay(id);
            if (result != kro::SHARE_OK) return result;
        }
    } else {
        // Other source types stop here, before the capturer is asked.
        return kro::SHARE_ERROR_FAILURE;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
    kro::IShareCapturer* capturer = _GetIShareCapturer();
    // Answers SHARE_ERROR_NO_OBJECT where _ChangeSharedContent answers SHARE_ERROR_FAILURE for the
    // same lack of a capturer.
    if (capturer == nullptr) return kro::SHARE_ERROR_NO_OBJECT;
    const int result = capturer->AddCaptureShareSource(src);
    if (result == kro::SHARE_OK) {
        // Locks m_mtxExternalCapturer a second time on this thread, which the recursive mutex
        // allows.
        _UpdateShareCaptureSize();
        SHARE_TRACE_INFO("[CShareCaptureEngine::AddCaptureShareSource]>>success"
                         << ",pIShareSource=" << static_cast<const void*>(src)
                         << ",eShareSourceType=" << static_cast<int>(type));
    } else {
        SHARE_TRACE_ERROR("[CShareCaptureEngine::AddCaptureShareSource]>>fail"
                          << ",pIShareSource=" << static_cast<const void*>(src)
                          << ",eShareSourceType=" << static_cast<int>(type));
    }
    return result;
}

int32_t CShareCaptureEngine::RemoveCaptureShareSource(kro::IShareSource* source) {
    if (source == nullptr) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    const kro::ShareSourceType type = source->GetSourceType();
    SHARE_TRACE_INFO(
        "[CShareCaptureEngine::RemoveCaptureShareSource]>>eShareSourceType=" << static_cast<int>(type));
    return RunOnCaptureThread([this, held = ReferencedTypeWrapper<kro::IShareSource>(source), type]() -> int {
        return _KeepListsOnRefusal([&] { return _RemoveCaptureShareSource(held.get(), type); });
    });
}

int CShareCaptureEngine::_RemoveCaptureShareSource(kro::IShareSource* src, kro::ShareSourceType type) {
    const auto id = static_cast<uint32_t>(src->GetSourceUniqueId());
    // Starts as a refusal, so a source that is neither application nor monitor returns at the
    // check below without reaching the capturer.
    int result = kro::SHARE_ERROR_FAILURE;
    if (type == kro::SST_APPLICATION) {
        result = m_shareCapturerContext->RemoveSharedApp(id);
    } else if (type == kro::SST_MONITOR) {
        result = m_shareCapturerContext->RemoveSharedDisplay(id);
    }
    if (result != kro::SHARE_OK) return result;
    std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
    kro::IShareCapturer* capturer = _GetIShareCapturer();
    if (capturer == nullptr) return kro::SHARE_ERROR_NO_OBJECT;
    // If the capturer refuses, the wrapper puts the entry back, and the source counts as shared
    // again.
    return capturer->RemoveCaptureShareSource(src);
}

// Zero can mean either no sources or no capturer.
int32_t CShareCaptureEngine::GetCaptureShareSourceCount() {
    std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
    kro::IShareCapturer* capturer = _GetIShareCapturer();
    return capturer != nullptr ? capturer->GetCaptureShareSourceCount() : 0;
}

// The index goes to the capturer unchecked; null is the answer when there is no capturer.
kro::IShareSource* CShareCaptureEngine::GetCaptureShareSource(int index) {
    std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
    kro::IShareCapturer* capturer = _GetIShareCapturer();
    return capturer != nullptr ? capturer->GetCaptureShareSource(index) : nullptr;
}

bool CShareCaptureEngine::IsApplicationShared(uint32_t pid) {
    return pid != kro::UNKNOWN_PROCESS_ID && m_shareCapturerContext->IsApplicationShared(pid);
}

bool CShareCaptureEngine::IsWindowShared(uint64_t window) {
    // Passes UNKNOWN_PROCESS_ID because the caller gives no owner for the window.
    return window != 0 && m_shareCapturerContext->IsWindowShared(window, kro::UNKNOWN_PROCESS_ID);
}

bool CShareCaptureEngine::IsDisplayShared(uint32_t displayId) {
    return m_shareCapturerContext->IsDisplayShared(displayId);
}

// The number comes back through count; the return value is SHARE_OK in every case.
int32_t CShareCaptureEngine::GetSharedAppCount(uint32_t& count) {
    count = m_shareCapturerContext->GetSharedAppCount();
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::GetShareableContentFilterSeq(uint64_t& seq) {
    seq = m_shareCapturerContext->GetShareableContentFilterSeq();
    return kro::SHARE_OK;
}
