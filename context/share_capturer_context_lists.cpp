/*
 * Keeps the lists that name what a capture shares, leaves out, or treats as annotation or
 * transparent. Each setter checks its argument, then hands the member vector, the item and a
 * constant with the trace wording to AddItem or RemoveItem, which search and change the list under
 * m_mtxData. Adding to a shared list takes the item off the matching unshared list, and the other
 * way round. A computation works on copies of the shared and unshared lists made by _InitParamSet,
 * so a change shows with the next snapshot.
 */
#include <algorithm>

#include "context/contains.h"
#include "context/share_capturer_context.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_trace.h"

// Every list setter has the same shape: refuse an invalid item with a warning, then under the data lock
// add an item that is not listed (or remove one that is) with an information line. Adding what is listed
// and removing what is not answer 0 and change nothing. Follow-up calls run after the lock is released.

namespace {

/// What a remove of an item that is not listed writes.
enum class AbsentTrace { kSilent, kNotExist, kNotExistFullStop };

// Carries trace wording only, so a wrong constant in a setter would spoil the log but not the
// list. The pointers are not owned and refer to string literals.
struct ListOp {
    const char* name;
    const char* label;
    /// The text after " invalidate params " when the item is refused.
    const char* invalidText;
    // RemoveItem alone reads this, so the add constants leave the default.
    AbsentTrace absent = AbsentTrace::kNotExist;
};

constexpr const char* kWindowLabel = "windowHandle";
constexpr const char* kClassLabel = "classname";
constexpr const char* kProcessLabel = "processId";
constexpr const char* kInvalidWindow = "windowHandle=0";
constexpr const char* kInvalidClass = "classname is NULL!!";
constexpr const char* kInvalidAnnotationProcess = "processId is 0!!";
constexpr const char* kInvalidApp = "processId=2147483648";

constexpr ListOp kAddSharedWindow{"AddSharedWindow", kWindowLabel, kInvalidWindow};
// AddUnSharedWindow runs this remove for a newly listed window even if it was never shared; for
// window 7 the trace then ends in "windowHandle=7 not exist."
constexpr ListOp kRemoveSharedWindow{"RemoveSharedWindow", kWindowLabel, kInvalidWindow,
                                     AbsentTrace::kNotExistFullStop};
constexpr ListOp kAddUnSharedWindow{"AddUnSharedWindow", kWindowLabel, kInvalidWindow};
constexpr ListOp kRemoveUnSharedWindow{"RemoveUnSharedWindow", kWindowLabel, kInvalidWindow};
constexpr ListOp kAddAnnotationWindow{"AddTarvoAnnotationWindow", kWindowLabel, kInvalidWindow};
constexpr ListOp kRemoveAnnotationWindow{"RemoveTarvoAnnotationWindow", kWindowLabel, kInvalidWindow};
constexpr ListOp kAddAnnotationClass{"AddTarvoAnnotationWindowByClassName", kClassLabel, kInvalidClass};
constexpr ListOp kRemoveAnnotationClass{"RemoveTarvoAnnotationWindowByClassName", kClassLabel, kInvalidClass};
constexpr ListOp kAddAnnotationProcess{"AddTarvoAnnotationProcess", kProcessLabel, kInvalidAnnotationProcess};
constexpr ListOp kRemoveAnnotationProcess{"RemoveTarvoAnnotationProcess", kProcessLabel,
                                          kInvalidAnnotationProcess};
constexpr ListOp kAddTransparentWindow{"AddTransparentWindow", kWindowLabel, kInvalidWindow};
constexpr ListOp kRemoveTransparentWindow{"RemoveTransparentWindow", kWindowLabel, kInvalidWindow};
constexpr ListOp kAddTransparentClass{"AddTransparentWindowByClassName", kClassLabel, kInvalidClass};
constexpr ListOp kRemoveTransparentClass{"RemoveTransparentWindowByClassName", kClassLabel, kInvalidClass};
constexpr ListOp kAddSharedApp{"AddSharedApp", kProcessLabel, kInvalidApp};
// AddUnSharedApp triggers this remove for processes that were never shared, and kSilent keeps that
// ordinary case out of the log.
constexpr ListOp kRemoveSharedApp{"RemoveSharedApp", kProcessLabel, kInvalidApp, AbsentTrace::kSilent};
constexpr ListOp kAddUnSharedApp{"AddUnSharedApp", kProcessLabel, kInvalidApp};
constexpr ListOp kRemoveUnSharedApp{"RemoveUnSharedApp", kProcessLabel, kInvalidApp, AbsentTrace::kSilent};

// No overload takes a process id: a uint32_t would convert and be tested against 0 here, while the
// app setters refuse kro::UNKNOWN_PROCESS_ID. The process setters therefore compare for
// themselves.
bool IsInvalid(unsigned long window) {
    return window == 0;
}
bool IsInvalid(const std::string& className) {
    return className.empty();
}

int Refuse(const ListOp& op) {
    SHARE_TRACE_WARNING("ShareCapturerContext::" << op.name << " invalidate params " << op.invalidText);
    return kro::SHARE_ERROR_INVALID_ARGUMENT;
}

/// Adds `item` unless it is listed; `whenAdded` runs under the lock after the append. Answers whether the
/// list changed.
template <class Item, class WhenAdded>
bool AddItem(std::mutex& mutex, std::vector<Item>& list, const Item& item, const ListOp& op,
             WhenAdded whenAdded) {
    // One hold covers search, append and callback, so two threads adding the same item cannot both
    // append it.
    std::lock_guard lock(mutex);
    if (Contains(list, item)) return false;
    // Written before the append, so the count leaves the new item out: the third item is logged
    // with count 2.
    SHARE_TRACE_INFO("ShareCapturerContext::" << op.name << " " << op.label << "=" << item
                                              << ",current total count=" << list.size());
    list.push_back(item);
    // The mutex is still held and is not recursive, so the callback must not call a list setter of
    // the same context; that would lock it again.
    whenAdded();
    return true;
}

template <class Item>
bool AddItem(std::mutex& mutex, std::vector<Item>& list, const Item& item, const ListOp& op) {
    return AddItem(mutex, list, item, op, [] {});
}

/// Removes `item` when it is listed, keeping the order of the others. Answers whether the list changed.
template <class Item>
bool RemoveItem(std::mutex& mutex, std::vector<Item>& list, const Item& item, const ListOp& op) {
    std::lock_guard lock(mutex);
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) {
        if (op.absent != AbsentTrace::kSilent) {
            SHARE_TRACE_INFO("ShareCapturerContext::"
                             << op.name << " " << op.label << "=" << item << " not exist"
                             << (op.absent == AbsentTrace::kNotExistFullStop ? "." : ""));
        }
        return false;
    }
    // Here the count still includes the item: removing one of three logs 3.
    SHARE_TRACE_INFO("ShareCapturerContext::" << op.name << " " << op.label << "=" << item
                                              << ",current total count=" << list.size());
    // Erasing one element is enough, because AddItem does not let an item in twice.
    list.erase(it);
    return true;
}

}  // namespace

int ShareCapturerContext::AddSharedWindow(unsigned long window) {
    if (IsInvalid(window)) return Refuse(kAddSharedWindow);
    // AddItem has released the lock by now, which RemoveUnSharedWindow takes again. Until that
    // returns the window can be on both lists, and _CheckApplicationsRgn counts such a window as
    // unshared, so it appears only with a later snapshot.
    if (AddItem(m_mtxData, m_vSharedWindows, window, kAddSharedWindow)) RemoveUnSharedWindow(window);
    return 0;
}

int ShareCapturerContext::RemoveSharedWindow(unsigned long window) {
    if (IsInvalid(window)) return Refuse(kRemoveSharedWindow);
    RemoveItem(m_mtxData, m_vSharedWindows, window, kRemoveSharedWindow);
    return 0;
}

int ShareCapturerContext::AddUnSharedWindow(unsigned long window) {
    if (IsInvalid(window)) return Refuse(kAddUnSharedWindow);
    // In this direction the window is out from the first step, since the unshared list wins. The
    // follow-up cannot run in a circle, as a remove touches its own list and calls no other
    // setter.
    if (AddItem(m_mtxData, m_vUnSharedWindows, window, kAddUnSharedWindow)) RemoveSharedWindow(window);
    return 0;
}

int ShareCapturerContext::RemoveUnSharedWindow(unsigned long window) {
    if (IsInvalid(window)) return Refuse(kRemoveUnSharedWindow);
    RemoveItem(m_mtxData, m_vUnSharedWindows, window, kRemoveUnSharedWindow);
    return 0;
}

int ShareCapturerContext::AddTarvoAnnotationWindow(unsigned long window) {
    if (IsInvalid(window)) return Refuse(kAddAnnotationWindow);
    // Annotation lists have no opposite list to update, so the answer of AddItem is dropped: a
    // window already listed also gives 0.
    AddItem(m_mtxData, m_vTarvoAnnotationWindows, window, kAddAnnotationWindow);
    return 0;
}

int ShareCapturerContext::RemoveTarvoAnnotationWindow(unsigned long window) {
    if (IsInvalid(window)) return Refuse(kRemoveAnnotationWindow);
    RemoveItem(m_mtxData, m_vTarvoAnnotationWindows, window, kRemoveAnnotationWindow);
    return 0;
}

int ShareCapturerContext::AddTarvoAnnotationWindowByClassName(const std::string& className) {
    if (IsInvalid(className)) return Refuse(kAddAnnotationClass);
    // Names are compared exactly, so two spellings that differ in case are two entries.
    AddItem(m_mtxData, m_vTarvoAnnotationClassNames, className, kAddAnnotationClass);
    return 0;
}

int ShareCapturerContext::RemoveTarvoAnnotationWindowByClassName(const std::string& className) {
    if (IsInvalid(className)) return Refuse(kRemoveAnnotationClass);
    RemoveItem(m_mtxData, m_vTarvoAnnotationClassNames, className, kRemoveAnnotationClass);
    return 0;
}

int ShareCapturerContext::AddTarvoAnnotationProcess(uint32_t pid) {
    // Unlike the app setters, the annotation process pair refuses 0.
    if (pid == 0) return Refuse(kAddAnnotationProcess);
    AddItem(m_mtxData, m_vTarvoAnnotationProcesses, pid, kAddAnnotationProcess);
    return 0;
}

int ShareCapturerContext::RemoveTarvoAnnotationProcess(uint32_t pid) {
    if (pid == 0) return Refuse(kRemoveAnnotationProcess);
    RemoveItem(m_mtxData, m_vTarvoAnnotationProcesses, pid, kRemoveAnnotationProcess);
    return 0;
}

int ShareCapturerContext::AddTransparentWindow(unsigned long window) {
    if (IsInvalid(window)) return Refuse(kAddTransparentWindow);
    AddItem(m_mtxData, m_vTransparentWindows, window, kAddTransparentWindow);
    return 0;
}

int ShareCapturerContext::RemoveTransparentWindow(unsigned long window) {
    if (IsInvalid(window)) return Refuse(kRemoveTransparentWindow);
    RemoveItem(m_mtxData, m_vTransparentWindows, window, kRemoveTransparentWindow);
    return 0;
}

int ShareCapturerContext::AddTransparentWindowByClassName(const std::string& className) {
    if (IsInvalid(className)) return Refuse(kAddTransparentClass);
    AddItem(m_mtxData, m_vTransparentClassNames, className, kAddTransparentClass);
    return 0;
}

int ShareCapturerContext::RemoveTransparentWindowByClassName(const std::string& className) {
    if (IsInvalid(className)) return Refuse(kRemoveTransparentClass);
    // Takes off the name alone; windows listed by id in m_vTransparentWindows stay.
    RemoveItem(m_mtxData, m_vTransparentClassNames, className, kRemoveTransparentClass);
    return 0;
}

int ShareCapturerContext::AddSharedApp(uint32_t pid) {
    if (pid == kro::UNKNOWN_PROCESS_ID) return Refuse(kAddSharedApp);
    // The mode changes under the same hold as the append, so code that takes the data lock does
    // not find the new process listed before the mode has switched. Adding a process that is
    // already listed leaves the mode alone.
    const bool added = AddItem(m_mtxData, m_vSharedApps, pid, kAddSharedApp, [this, pid] {
        m_eShareMode = kro::SHARE_MODE_APPLICATION;
        if (DexmoConfig::Instance()->m_bSharePrimary) PopUpSharedApp(pid);
    });
    if (added) RemoveUnSharedApp(pid);
    return 0;
}

int ShareCapturerContext::RemoveSharedApp(uint32_t pid) {
    if (pid == kro::UNKNOWN_PROCESS_ID) return Refuse(kRemoveSharedApp);
    // The share mode stays as it is, even when the last process goes.
    RemoveItem(m_mtxData, m_vSharedApps, pid, kRemoveSharedApp);
    return 0;
}

int ShareCapturerContext::AddUnSharedApp(uint32_t pid) {
    if (pid == kro::UNKNOWN_PROCESS_ID) return Refuse(kAddUnSharedApp);
    if (AddItem(m_mtxData, m_vUnSharedApps, pid, kAddUnSharedApp)) RemoveSharedApp(pid);
    return 0;
}

int ShareCapturerContext::RemoveUnSharedApp(uint32_t pid) {
    if (pid == kro::UNKNOWN_PROCESS_ID) return Refuse(kRemoveUnSharedApp);
    RemoveItem(m_mtxData, m_vUnSharedApps, pid, kRemoveUnSharedApp);
    return 0;
}
