// A client built from the published slot orders alone: this file includes no header of the library. It
// declares its own copies of the interfaces it uses, finds the entry points by name, and drives an
// engine with a capturer and a sink of its own through those copies.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace client_copy {

// Rect, Size, MetaInfo and Statistics cross into the library as plain memory, so the order, type
// and padding of their fields are part of the contract. Rect is 16 bytes and is also passed by
// value, as in SelectSharedPortion, where its size decides how the argument travels.
struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct Size {
    int32_t width = 0, height = 0;
};
// The flags leave padding behind them: captureRect takes bytes 0 to 15, pointerCaptured byte 16,
// and secondRect starts at 20 because its integers need four-byte alignment. Reordering the fields
// moves those offsets.
struct MetaInfo {
    Rect captureRect;
    bool pointerCaptured = false;
    Rect secondRect;
    bool secondFlag = false;
};
/// The capture statistics: only the frame count at offset 0 is read here.
struct Statistics {
    uint32_t totalFrames;
    uint8_t rest[108];
};
// 4 bytes of counter and 108 of filler make 112. The engine fills the structure through a
// reference, so a copy smaller than the library's would let it write past the end.
static_assert(sizeof(Statistics) == 112);

// A virtual call is compiled to a position in the object's table, not to a name, so the
// declaration order here must match the library's exactly. Inserting, dropping or moving a method
// makes the later calls land on the wrong function without any compile or link error.
class Frame {
  public:
    virtual int32_t SetExternalBuf(uint8_t* buf, int size) = 0;
    virtual void* GetShareFrameBuffer() = 0;
    virtual void* DetachShareFrameBuffer() = 0;
    virtual void* GetShareFrameRawBuffer() = 0;
    virtual void SetShareFrameRawBuffer(void* raw) = 0;
    virtual void SetTimestamp(uint32_t timestamp) = 0;
    virtual uint32_t GetTimestamp() = 0;
    virtual uint8_t* GetFrameData() = 0;
    virtual uint8_t* GetFrameLineData(int index) = 0;
    virtual int GetFrameDataLen() = 0;
    virtual int GetFrameLineBytes() = 0;
    virtual int32_t SetFrameLineBytes(int lineBytes) = 0;
    virtual int32_t SetFrameDataFormat(int32_t format) = 0;
    virtual int32_t GetFrameDataFormat() = 0;
    virtual int32_t GetFrameSize(int& width, int& height) = 0;
    virtual int32_t SetFrameSize(int width, int height) = 0;
    virtual int32_t SetFrameInfo(int32_t format, int width, int height, int lineBytes,
                                 uint32_t timestamp) = 0;
    virtual int32_t UpdateDimensions(int width, int height, int lineBytes) = 0;
    virtual int WriteFrameData(const uint8_t* src, int len) = 0;
    virtual int WriteFrameDataWithStride(const uint8_t* src, int len, int width, int height, int stride) = 0;
    virtual int WriteFrameLineData(int index, const uint8_t* src, int len) = 0;
    virtual int ReadFrameData(uint8_t* dst, int len) = 0;
    virtual int ReadFrameLineData(int index, uint8_t* dst, int len) = 0;
    virtual int WriteFrameAreaData(Rect& rect, const uint8_t* src, int len) = 0;
    virtual int32_t CopyToIShareFrame(Frame* target) = 0;
    virtual int32_t SwapOrCopyTo(Frame* target) = 0;
    virtual void Reset() = 0;
    virtual Frame* CreateAnotherEmptyFrame() = 0;
    virtual void SetMetaInfo(const MetaInfo& info) = 0;
    virtual const MetaInfo& GetMetaInfo() const = 0;

  protected:
    // A virtual destructor takes table slots as well, two of them in the Itanium C++ ABI used on
    // Linux. Thirty methods come before it, in slots 0 to 29, so it fills 30 and 31 and AddRef is
    // slot 32. Being protected, it also keeps clients from deleting a frame instead of calling
    // Release.
    virtual ~Frame() = default;

  public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual uint32_t GetReference() = 0;
};

// The capturer calls into the engine through this table, so the order must hold for the methods
// nobody calls here as well: OnCaptureError is reached only by its position as the twelfth.
class CapturerSink {
  public:
    virtual int32_t OnShareSourceAdded(void* source) = 0;
    virtual int32_t OnShareSourceRemoved(void* source) = 0;
    virtual int32_t OnCapturedDisplaySizedChanged(Size size) = 0;
    virtual int32_t OnCapturedDisplayChanged(bool connected) = 0;
    virtual int32_t OnCapturedNoSharedApp() = 0;
    virtual int32_t OnCapturedAppDisplayChanged(uint32_t displayId, int x, int y, int w, int h) = 0;
    // A standard container crosses the boundary here, so client and library must be built with the
    // same standard library layout. The same goes for the std::string parameters of Capturer.
    virtual int32_t OnCapturedWindowChanged(std::vector<unsigned long>& windows) = 0;
    virtual int32_t OnCapturedAppsCrossMultiMonitors(bool crosses) = 0;
    virtual int32_t OnCaptureStatusChanged(int status) = 0;
    virtual int32_t OnCapturePositionChanged(int x, int y, int width, int height) = 0;
    virtual int32_t OnCaptureEvent(int event, int value, void* data) = 0;
    virtual int32_t OnCaptureError(int code) = 0;
    virtual int32_t OnCaptureStatistics(Statistics& statistics) = 0;
    virtual int32_t OnCapturedVisibleRegionChanged(void* region) = 0;

  protected:
    // The destructor is not virtual, so unlike Frame's it takes no slot and the table ends with
    // the last method.
    ~CapturerSink() = default;
};

class SourceMgr {
  public:
    virtual int32_t AddCaptureShareSource(void* source) = 0;
    virtual int32_t RemoveCaptureShareSource(void* source) = 0;
    virtual int32_t GetCaptureShareSourceCount() = 0;
    virtual void* GetCaptureShareSource(int index) = 0;

  protected:
    ~SourceMgr() = default;
};

class SinkMgr {
  public:
    virtual int32_t AddSink(CapturerSink* sink) = 0;
    virtual int32_t RemoveSink(CapturerSink* sink) = 0;
    virtual int32_t CleanSink() = 0;

  protected:
    ~SinkMgr() = default;
};

// Two bases with virtual methods give the object two table pointers, SourceMgr's first and
// SinkMgr's after it. Swapping the bases would change both the object layout and the start of the
// main table.
class Capturer : public SourceMgr, public SinkMgr {
  public:
    // The main table begins with SourceMgr's four methods in slots 0 to 3. This destructor adds
    // slots 4 and 5, which puts Capture in slot 6.
    virtual ~Capturer() = default;
    virtual int32_t Capture(Frame* frame) = 0;
    virtual int32_t SetCaptureMaxSize(Size size) = 0;
    virtual uint32_t GetCurrentCaptureDisplayId() = 0;
    virtual int32_t GetCurrentCaptureSourceSize(Size& size) = 0;
    virtual int32_t GetCurrentCaptureSourcePosition(int& x, int& y, int& w, int& h) = 0;
    virtual int32_t AddSharedWindow(unsigned long window) = 0;
    virtual int32_t RemoveSharedWindow(unsigned long window) = 0;
    virtual int32_t AddUnSharedWindow(unsigned long window) = 0;
    virtual int32_t RemoveUnSharedWindow(unsigned long window) = 0;
    virtual int32_t AddTarvoAnnotationWindow(unsigned long window) = 0;
    virtual int32_t RemoveTarvoAnnotationWindow(unsigned long window) = 0;
    virtual int32_t AddTarvoAnnotationWindowByClassName(const std::string& name) = 0;
    virtual int32_t RemoveTarvoAnnotationWindowByClassName(const std::string& name) = 0;
    virtual int32_t AddTarvoAnnotationProcess(uint32_t pid) = 0;
    virtual int32_t RemoveTarvoAnnotationProcess(uint32_t pid) = 0;
    virtual int32_t AddTransparentWindow(unsigned long window) = 0;
    virtual int32_t RemoveTransparentWindow(unsigned long window) = 0;
    virtual int32_t AddTransparentWindowByClassName(const std::string& name) = 0;
    virtual int32_t RemoveTransparentWindowByClassName(const std::string& name) = 0;
    virtual int32_t AddSharedProcess(uint32_t pid) = 0;
    virtual int32_t RemoveSharedProcess(uint32_t pid) = 0;
    virtual int32_t AddUnSharedProcess(uint32_t pid) = 0;
    virtual int32_t RemoveUnSharedProcess(uint32_t pid) = 0;
    virtual int32_t SelectSharedDisplay(uint32_t displayId) = 0;
    virtual int32_t SetShareableContentFilterSeq(unsigned long long seq) = 0;
    virtual int32_t SelectSharedPortion(Rect portion) = 0;
    virtual int32_t CapturerConfig(int32_t config, void* value, uint32_t size) = 0;
    virtual bool PointerCaptured() = 0;
    virtual int32_t SetFPS(int fps) = 0;
    virtual bool Reinit() = 0;
    virtual bool IsWindowAreaBaseContentSupport() = 0;
    virtual bool IsPortionSupport() = 0;
    virtual int32_t SetCaptureThreadCount(uint32_t count) = 0;
    virtual float GetScaleFactor() const = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // These three redeclarations look redundant but hold places in the main table. SinkMgr is the
    // second base, so its methods live in another table, and naming them again here adds entries
    // to this one. Without them RemoveCaptureShareSourceApp and IsIpcCapturer would move up by
    // three slots.
    virtual int32_t AddSink(CapturerSink* sink) override = 0;
    virtual int32_t RemoveSink(CapturerSink* sink) override = 0;
    virtual int32_t CleanSink() override = 0;
    virtual int32_t RemoveCaptureShareSourceApp(uint32_t pid) = 0;
    virtual bool IsIpcCapturer() const = 0;
};

// Calls from the engine to the client arrive through this table. CopySink reacts to three of the
// methods, yet all must be declared, in order, for those three to sit where the engine looks for
// them.
class EngineSink {
  public:
    virtual int32_t OnShareDisplaySizeChanged(Size& size) = 0;
    virtual int32_t OnShareCapturedWindowsChanged(const uint64_t* windows, uint32_t count) = 0;
    virtual int32_t OnShareStatusChanged(int status) = 0;
    virtual int32_t OnShareData(Frame* frame, Rect& updateRect) = 0;
    virtual int32_t OnShareError(int code) = 0;
    virtual int32_t OnSharePositionChanged(int x, int y, int width, int height) = 0;
    virtual int32_t OnShareEvent(int type, int value, void* data) = 0;
    virtual int32_t OnShareWindowAdded(uint64_t window) = 0;
    virtual int32_t OnShareWindowRemoved(uint64_t window) = 0;

  protected:
    ~EngineSink() = default;
};

// The only base with virtual methods is SourceMgr, so there is one table: its four methods, two
// destructor slots, then Start in slot 6.
class Engine : public SourceMgr {
  public:
    virtual ~Engine() = default;
    virtual int32_t Start() = 0;
    virtual int32_t Stop() = 0;
    virtual int32_t Pause() = 0;
    virtual int32_t Resume() = 0;
    virtual int32_t SetSink(EngineSink* sink) = 0;
    virtual int32_t SetCaptureFps(uint32_t fps) = 0;
    virtual int32_t SetCaptureMaxFrameSize(uint32_t width, uint32_t height) = 0;
    virtual int32_t AddSharedWindow(uint64_t window) = 0;
    virtual int32_t RemoveSharedWindow(uint64_t window) = 0;
    virtual int32_t AddUnSharedWindow(uint64_t window) = 0;
    virtual int32_t RemoveUnSharedWindow(uint64_t window) = 0;
    virtual int32_t AddTarvoAnnotationWindow(uint64_t window) = 0;
    virtual int32_t RemoveTarvoAnnotationWindow(uint64_t window) = 0;
    virtual int32_t AddTarvoAnnotationWindowByClassName(const char* name) = 0;
    virtual int32_t RemoveTarvoAnnotationWindowByClassName(const char* name) = 0;
    virtual int32_t AddTarvoAnnotationProcess(uint32_t pid) = 0;
    virtual int32_t RemoveTarvoAnnotationProcess(uint32_t pid) = 0;
    virtual int32_t AddTransparentWindow(uint64_t window) = 0;
    virtual int32_t RemoveTransparentWindow(uint64_t window) = 0;
    virtual int32_t AddTransparentWindowByClassName(const char* name) = 0;
    virtual int32_t RemoveTransparentWindowByClassName(const char* name) = 0;
    virtual int32_t AddSharedProcess(uint32_t pid) = 0;
    virtual int32_t RemoveSharedProcess(uint32_t pid) = 0;
    virtual int32_t AddUnSharedProcess(uint32_t pid) = 0;
    virtual int32_t RemoveUnSharedProcess(uint32_t pid) = 0;
    virtual int32_t SelectSharedDisplay(uint32_t displayId) = 0;
    // The two overloads share a name but not a slot. The Itanium ABI numbers them in the order of
    // declaration, so the one taking an id is slot 31 and this one 32; exchanging them would pass
    // a number where a pointer is expected.
    virtual int32_t SelectSharedDisplay(const char* connector) = 0;
    virtual int32_t SetShareableContentFilterSeq(uint64_t seq) = 0;
    virtual int32_t SetCaptureMode(int32_t mode) = 0;
    virtual int32_t SetDexmoBackgroundColor(int rgb) = 0;
    virtual uint32_t GetKroShareType() = 0;
    virtual int32_t GetCaptureStatus() = 0;
    virtual int32_t GetCaptureSize(Size& size) = 0;
    virtual int32_t GetShareCaptureStatistic(Statistics& statistics) = 0;
    virtual bool IsApplicationShared(uint32_t pid) = 0;
    virtual bool IsWindowShared(uint64_t window) = 0;
    virtual bool IsDisplayShared(uint32_t displayId) = 0;
    virtual int32_t GetSharedAppCount(uint32_t& count) = 0;
    virtual int32_t GetShareableContentFilterSeq(uint64_t& seq) = 0;
    virtual int32_t SetExternalIShareCapturer(Capturer* capturer) = 0;
    virtual int32_t EnableExternalISharePointing(bool enable) = 0;
    virtual int32_t SetCaptureThreadCount(uint32_t count) = 0;
    virtual int32_t Config(int32_t option, void* value, uint32_t size) = 0;
    virtual int32_t EngineConfig(int32_t option, void* value, uint32_t size) = 0;
    virtual int32_t CopySharedRegionForRemoteControl(void** region) const = 0;
    virtual uint32_t GetShareHostCrashReport(char* buffer, uint32_t size) = 0;
    virtual int32_t SelectSharedPortion(Rect portion) = 0;
    virtual void SetIPCDropFrameFlag(bool drop) = 0;
    virtual int32_t InitKroConfig(uint32_t callId, uint32_t sessionType, uint32_t direction) = 0;
};

}  // namespace client_copy

#ifdef DEXMO_E2E_SANITIZER_SUPPRESSIONS
/// Read by the undefined-behaviour sanitizer at start-up (see client_types.supp).
extern "C" __attribute__((visibility("default"))) const char* __ubsan_default_options() {
    // The two literals are joined at compile time, so the macro must expand to a quoted string.
    // Default visibility lets the sanitizer runtime find the function even when the build hides
    // symbols.
    return "suppressions=" DEXMO_E2E_SANITIZER_SUPPRESSIONS;
}
#endif

namespace {

using namespace std::chrono_literals;

// Capturer and sink both build on these values: a picture has 40 * 30 * 4 = 4800 bytes, and the
// sink counts a frame of another size or first byte as wrong.
constexpr int kPictureWidth = 40;
constexpr int kPictureHeight = 30;
constexpr uint8_t kFill = 0x3C;
constexpr int kCapturerError = 0x4600BBBB;

// Polls every 2 ms for up to 10 seconds. The condition is asked once more at the deadline, so a
// result that arrives during the last sleep still counts. It runs on the calling thread and must
// take the locks it needs itself.
bool WaitUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

/// A capturer written against the copies: it paints a uniform picture and notes which of its
/// operations the engine called.
class CopyCapturer : public client_copy::Capturer {
  public:
    // Returns a copy made under the lock, so the caller can go through it while the engine goes on
    // calling the capturer.
    std::set<std::string> Called() {
        std::lock_guard lock(m_mutex);
        return m_called;
    }
    client_copy::CapturerSink* AddedSink() {
        std::lock_guard lock(m_mutex);
        return m_pAdded;
    }
    client_copy::CapturerSink* RemovedSink() {
        std::lock_guard lock(m_mutex);
        return m_pRemoved;
    }

    // Operations the test does not depend on record their name and return Note's 0, which the
    // engine sees as success. For the source count below, the same 0 means that there are no
    // sources.
    int32_t AddCaptureShareSource(void*) override { return Note("AddCaptureShareSource"); }
    int32_t RemoveCaptureShareSource(void*) override { return Note("RemoveCaptureShareSource"); }
    int32_t GetCaptureShareSourceCount() override { return Note("GetCaptureShareSourceCount"); }
    void* GetCaptureShareSource(int) override {
        Note("GetCaptureShareSource");
        return nullptr;
    }
    int32_t Capture(client_copy::Frame* frame) override {
        Note("Capture");
        std::vector<uint8_t> picture(kPictureWidth * kPictureHeight * 4, kFill);
        // The format and size given here are the ones CopySink compares against, so a change to
        // either side has to be made on both.
        frame->SetFrameInfo(4 /* BGRA */, kPictureWidth, kPictureHeight, 0, 0);
        frame->WriteFrameData(picture.data(), static_cast<int>(picture.size()));
        // AddedSink has released the mutex by the time the sink is called, so a sink that calls
        // back into this capturer does not deadlock. The null test comes first: a capture with no
        // sink does not use up the one report. After that exchange returns true and the error is
        // not sent again.
        if (client_copy::CapturerSink* sink = AddedSink();
            sink != nullptr && !m_bErrorReported.exchange(true)) {
            sink->OnCaptureError(kCapturerError);
        }
        return 0;
    }
    int32_t SetCaptureMaxSize(client_copy::Size) override { return Note("SetCaptureMaxSize"); }
    uint32_t GetCurrentCaptureDisplayId() override {
        Note("GetCurrentCaptureDisplayId");
        return 0xFFFFFFFFu;
    }
    // Answers before any capture has taken place, which is why the test can expect 40 x 30 from
    // GetCaptureSize ahead of Start.
    int32_t GetCurrentCaptureSourceSize(client_copy::Size& size) override {
        size.width = kPictureWidth;
        size.height = kPictureHeight;
        return Note("GetCurrentCaptureSourceSize");
    }
    int32_t GetCurrentCaptureSourcePosition(int& x, int& y, int& w, int& h) override {
        x = 0;
        y = 0;
        w = kPictureWidth;
        h = kPictureHeight;
        return Note("GetCurrentCaptureSourcePosition");
    }
    int32_t AddSharedWindow(unsigned long) override { return Note("AddSharedWindow"); }
    int32_t RemoveSharedWindow(unsigned long) override { return Note("RemoveSharedWindow"); }
    int32_t AddUnSharedWindow(unsigned long) override { return Note("AddUnSharedWindow"); }
    int32_t RemoveUnSharedWindow(unsigned long) override { return Note("RemoveUnSharedWindow"); }
    int32_t AddTarvoAnnotationWindow(unsigned long) override { return Note("AddTarvoAnnotationWindow"); }
    int32_t RemoveTarvoAnnotationWindow(unsigned long) override {
        return Note("RemoveTarvoAnnotationWindow");
    }
    int32_t AddTarvoAnnotationWindowByClassName(const std::string&) override {
        // The recorded name is shorter than the method's, here and in the other three ByClassName
        // methods, so a check against Called() has to look for the short form.
        return Note("AddAnnotationClass");
    }
    int32_t RemoveTarvoAnnotationWindowByClassName(const std::string&) override {
        return Note("RemoveAnnotationClass");
    }
    int32_t AddTarvoAnnotationProcess(uint32_t) override { return Note("AddTarvoAnnotationProcess"); }
    int32_t RemoveTarvoAnnotationProcess(uint32_t) override { return Note("RemoveTarvoAnnotationProcess"); }
    int32_t AddTransparentWindow(unsigned long) override { return Note("AddTransparentWindow"); }
    int32_t RemoveTransparentWindow(unsigned long) override { return Note("RemoveTransparentWindow"); }
    int32_t AddTransparentWindowByClassName(const std::string&) override {
        return Note("AddTransparentClass");
    }
    int32_t RemoveTransparentWindowByClassName(const std::string&) override {
        return Note("RemoveTransparentClass");
    }
    int32_t AddSharedProcess(uint32_t) override { return Note("AddSharedProcess"); }
    int32_t RemoveSharedProcess(uint32_t) override { return Note("RemoveSharedProcess"); }
    int32_t AddUnSharedProcess(uint32_t) override { return Note("AddUnSharedProcess"); }
    int32_t RemoveUnSharedProcess(uint32_t) override { return Note("RemoveUnSharedProcess"); }
    int32_t SelectSharedDisplay(uint32_t) override { return Note("SelectSharedDisplay"); }
    int32_t SetShareableContentFilterSeq(unsigned long long) override {
        return Note("SetShareableContentFilterSeq");
    }
    int32_t SelectSharedPortion(client_copy::Rect) override { return Note("SelectSharedPortion"); }
    int32_t CapturerConfig(int32_t, void*, uint32_t) override { return Note("CapturerConfig"); }
    bool PointerCaptured() override {
        Note("PointerCaptured");
        return true;
    }
    int32_t SetFPS(int) override { return Note("SetFPS"); }
    bool Reinit() override {
        Note("Reinit");
        return true;
    }
    bool IsWindowAreaBaseContentSupport() override {
        Note("IsWindowAreaBaseContentSupport");
        return true;
    }
    bool IsPortionSupport() override {
        Note("IsPortionSupport");
        return true;
    }
    int32_t SetCaptureThreadCount(uint32_t) override { return Note("SetCaptureThreadCount"); }
    // Not recorded: Note changes members and cannot be called from a const method. IsIpcCapturer
    // is the same, so neither name can turn up in Called().
    float GetScaleFactor() const override { return 1.0f; }
    void Stop() override { Note("Stop"); }
    void Pause() override { Note("Pause"); }
    void Resume() override { Note("Resume"); }
    int32_t AddSink(client_copy::CapturerSink* sink) override {
        // Takes the lock and inserts the name itself instead of calling Note, which would lock the
        // same non-recursive mutex again and deadlock. The name and the pointer change together
        // under one lock.
        std::lock_guard lock(m_mutex);
        m_called.insert("AddSink");
        m_pAdded = sink;
        return 0;
    }
    int32_t RemoveSink(client_copy::CapturerSink* sink) override {
        std::lock_guard lock(m_mutex);
        m_called.insert("RemoveSink");
        m_pRemoved = sink;
        // Only the sink that was added clears the pointer. Removing a different one leaves
        // m_pAdded set, and the test's last check on AddedSink then fails.
        if (m_pAdded == sink) m_pAdded = nullptr;
        return 0;
    }
    int32_t CleanSink() override { return Note("CleanSink"); }
    int32_t RemoveCaptureShareSourceApp(uint32_t) override { return Note("RemoveCaptureShareSourceApp"); }
    bool IsIpcCapturer() const override { return false; }

  private:
    // Names go into a set, so a hundred calls to Capture leave one entry and a count of 1 means
    // called at least once. Returning 0 lets callers use the result as their own.
    int32_t Note(const char* name) {
        std::lock_guard lock(m_mutex);
        m_called.insert(name);
        return 0;
    }

    // Guards the set and both sink pointers, which the engine's threads write and the test thread
    // reads.
    std::mutex m_mutex;
    std::set<std::string> m_called;
    client_copy::CapturerSink* m_pAdded = nullptr;
    client_copy::CapturerSink* m_pRemoved = nullptr;
    // Atomic because Capture tests and sets it without holding m_mutex.
    std::atomic<bool> m_bErrorReported{false};
};

/// A sink written against the copies.
class CopySink : public client_copy::EngineSink {
  public:
    // Public, because the test reads the lists and counters directly and has to hold this lock
    // while it does so.
    std::mutex mutex;
    std::vector<int> statuses;
    std::vector<int> errors;
    int frames = 0;
    int wrongFrames = 0;

    int32_t OnShareDisplaySizeChanged(client_copy::Size&) override { return 0; }
    int32_t OnShareCapturedWindowsChanged(const uint64_t*, uint32_t) override { return 0; }
    int32_t OnShareStatusChanged(int status) override {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
        return 0;
    }
    int32_t OnShareData(client_copy::Frame* frame, client_copy::Rect&) override {
        int width = 0, height = 0;
        frame->GetFrameSize(width, height);
        const uint8_t* data = frame->GetFrameData();
        // The null check comes before data[0] is read, and && stops at the first failure. Of the
        // contents only the first byte is compared; size, length and format cover the rest of the
        // description.
        const bool right = width == kPictureWidth && height == kPictureHeight && data != nullptr &&
                           frame->GetFrameDataLen() == kPictureWidth * kPictureHeight * 4 &&
                           data[0] == kFill && frame->GetFrameDataFormat() == 4;
        // The frame is examined before locking, so the mutex is held just for the counters.
        // Mismatches are counted here and judged by the test after Stop.
        std::lock_guard lock(mutex);
        ++frames;
        if (!right) ++wrongFrames;
        return 0;
    }
    int32_t OnShareError(int code) override {
        std::lock_guard lock(mutex);
        errors.push_back(code);
        return 0;
    }
    int32_t OnSharePositionChanged(int, int, int, int) override { return 0; }
    int32_t OnShareEvent(int, int, void*) override { return 0; }
    int32_t OnShareWindowAdded(uint64_t) override { return 0; }
    int32_t OnShareWindowRemoved(uint64_t) override { return 0; }
};

template <class Function>
Function EntryPoint(const char* name) {
    // Searches the libraries already loaded into the process, so the library must be among them. A
    // missing name gives null, which the caller has to check. The cast is unchecked: a signature
    // that differs from the real function shows up only when it is called.
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

TEST(ClientOfSlotOrders, ClientOfTheSlotOrdersAloneCapturesThroughTheLibrary) {
    using Create = client_copy::Engine* (*)(uint32_t);
    using Destroy = int32_t (*)(client_copy::Engine*);
    const auto create = EntryPoint<Create>("CreateShareCaptureEngine");
    const auto destroy = EntryPoint<Destroy>("DestroyShareCaptureEngine");
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);

    // Capturer and sink are declared ahead of the engine and live until the test returns, so the
    // engine can use both right up to destroy.
    CopyCapturer capturer;
    CopySink sink;
    client_copy::Engine* engine = create(1);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetKroShareType(), 1u);
    // An engine that was never started reports 2, the same value that ends the status list after
    // Stop.
    EXPECT_EQ(engine->GetCaptureStatus(), 2);
    // Set before the size query and before Start, so both already go to the copied capturer.
    ASSERT_EQ(engine->SetExternalIShareCapturer(&capturer), 0);
    ASSERT_EQ(engine->SetSink(&sink), 0);
    client_copy::Size size;
    EXPECT_EQ(engine->GetCaptureSize(size), 0);
    EXPECT_EQ(size.width, kPictureWidth) << "the engine asked the capturer for its size";
    EXPECT_EQ(engine->AddSharedWindow(0), 0x46004003) << "refused argument";
    // The test opens no window with this id; the engine takes it and reports it as shared all the
    // same.
    EXPECT_EQ(engine->AddSharedWindow(0x400001), 0);
    EXPECT_TRUE(engine->IsWindowShared(0x400001));

    ASSERT_EQ(engine->Start(), 0);
    // Waits for the error as well as the frames. Both are read under one lock, and the exact
    // comparison of the error list further down relies on the report having arrived.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(sink.mutex);
        return sink.frames >= 3 && !sink.errors.empty();
    }));
    ASSERT_EQ(engine->Pause(), 0);
    // Pause can return before the capturer has been told, so the test waits for the recorded call.
    // Otherwise Resume might follow before the capturer was ever paused.
    ASSERT_TRUE(WaitUntil([&] { return capturer.Called().count("Pause") == 1; }));
    ASSERT_EQ(engine->Resume(), 0);
    // The braces zero the structure, so the count checked below is one the engine wrote. It must
    // reach at least the three frames the sink has already received.
    client_copy::Statistics statistics{};
    EXPECT_EQ(engine->GetShareCaptureStatistic(statistics), 0);
    EXPECT_GE(statistics.totalFrames, 3u);
    ASSERT_EQ(engine->Stop(), 0);

    {
        // The inner block limits the lock to these three checks.
        std::lock_guard lock(sink.mutex);
        EXPECT_EQ(sink.wrongFrames, 0);
        EXPECT_EQ(sink.errors, std::vector<int>{kCapturerError});
        // One entry for each call, in order: Start gives 1, Pause 3, Resume 1 and Stop 2. A
        // repeated or missing notification fails the comparison.
        EXPECT_EQ(sink.statuses, (std::vector<int>{1, 3, 1, 2}));
    }
    const std::set<std::string> called = capturer.Called();
    for (const char* expected : {"Capture", "SetCaptureMaxSize", "GetCurrentCaptureSourceSize", "AddSink",
                                 "RemoveSink", "Pause", "Resume"}) {
        EXPECT_EQ(called.count(expected), 1u) << expected;
    }
    // The two checks work together: a sink was removed, and it was the added one, since RemoveSink
    // clears the added pointer only on a match.
    EXPECT_NE(capturer.RemovedSink(), nullptr);
    EXPECT_EQ(capturer.AddedSink(), nullptr) << "the sink the engine added is the one it removed";
    EXPECT_EQ(destroy(engine), 0);
}

}  // namespace
