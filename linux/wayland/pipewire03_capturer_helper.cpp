#include "linux/wayland/pipewire03_capturer_helper.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/dma-buf.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "dexmo/share_errors.h"
#include "foundation/row_copy.h"
#include "foundation/share_frame.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"

extern "C" DEXMO_API void SyncDmaBuf(int fd, uint64_t startOrEnd) {
    dma_buf_sync sync{};
    sync.flags = startOrEnd | DMA_BUF_SYNC_READ;
    int result = 0;
    do {
        result = ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync);
    } while (result == -1 && errno == EINTR);
    if (result == -1) std::fprintf(stderr, "Failed to synchronize DMA buffer: %s\n", g_strerror(errno));
}

namespace PipewireLibV03 {

#define DEXMO_DEFINE_PIPEWIRE_SYMBOL(name) decltype(&::name) pfn_##name = nullptr;
DEXMO_PIPEWIRE_03_SYMBOLS(DEXMO_DEFINE_PIPEWIRE_SYMBOL)
#undef DEXMO_DEFINE_PIPEWIRE_SYMBOL

namespace {

constexpr uint32_t kBytesPerPixel = 4;
/// The largest picture copied: 3840 x 2160.
constexpr uint64_t kMaxCopyPixels = 3840ULL * 2160ULL;
constexpr size_t kPodBufferBytes = 1024;
constexpr int kDefaultBufferCount = 8;
constexpr int kMinBufferCount = 1;
constexpr int kMaxBufferCount = 32;
constexpr int kHandleBufferFinishedMark = 540;
constexpr const char* kThreadLoopName = "pipewire-main-loop";
constexpr const char* kStreamName = "kro-consume-stream";
/// The session manager never links the stream: the receiver links it to the named node alone.
constexpr const char* kStreamProperties =
    "pipewire.client.reuse=1 node.autoconnect=false node.dont-reconnect=true";
constexpr const char* kLinkFactory = "link-factory";

static_assert(sizeof(spa_meta_header) == 32, "the header metadata asked for is 32 bytes");
static_assert(sizeof(spa_meta_region) == 16, "the crop metadata asked for is 16 bytes");

std::atomic<void*> g_pLibrary{nullptr};

/// A broken peer sends the same unusable buffer with every picture; each stream reports it first.
ShareTraceThinner g_shortDescriptorThinner(100);

/// A buffer that could not be made readable comes back with every picture of a broken stream.
ShareTraceThinner g_unusableBufferThinner(100);

template <class Function>
bool Resolve(void* library, const char* name, Function& slot) {
    void* symbol = dlsym(library, name);
    slot = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

void ClearSymbols() {
#define DEXMO_CLEAR_PIPEWIRE_SYMBOL(name) pfn_##name = nullptr;
    DEXMO_PIPEWIRE_03_SYMBOLS(DEXMO_CLEAR_PIPEWIRE_SYMBOL)
#undef DEXMO_CLEAR_PIPEWIRE_SYMBOL
}

/// Holds the thread loop's lock for one scope.
class ThreadLoopLock {
  public:
    explicit ThreadLoopLock(pw_thread_loop* loop) : m_pLoop(loop) { pfn_pw_thread_loop_lock(m_pLoop); }
    ~ThreadLoopLock() { pfn_pw_thread_loop_unlock(m_pLoop); }
    ThreadLoopLock(const ThreadLoopLock&) = delete;
    ThreadLoopLock& operator=(const ThreadLoopLock&) = delete;

  private:
    pw_thread_loop* m_pLoop;
};

/// Whether the descriptor's memory reaches `claimed` bytes: the peer is another process, and a read past
/// the end of a descriptor's memory raises SIGBUS in the host.
bool HoldsClaimedBlock(int fd, uint64_t claimed) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::HandleBuffer, cannot read the descriptor's size: "
                          << std::strerror(errno));
        return false;
    }
    if (status.st_size >= 0 && static_cast<uint64_t>(status.st_size) >= claimed) return true;
    SHARE_TRACE_THINNED(g_shortDescriptorThinner, RK_TRACE_WARNING,
                        "CPipewire03CapturerHelper::HandleBuffer, the descriptor holds less than its block "
                        "claims: "
                            << status.st_size << " bytes, " << claimed << " claimed; buffer dropped");
    return false;
}

/// The first data block of `buffer`; null when it has none.
const spa_data* FirstDataBlock(const spa_buffer* buffer) {
    if (buffer == nullptr || buffer->n_datas < 1 || buffer->datas == nullptr) return nullptr;
    return &buffer->datas[0];
}

bool NoSource() {
    SHARE_TRACE_ERROR("CPipewire03CapturerHelper::HandleBuffer, src is nullptr!");
    return false;
}

/// Brackets the CPU's reads of a DMA-BUF for one scope; nothing for other memory.
class DmaBufRead {
  public:
    explicit DmaBufRead(int fd) : m_fd(fd) {
        if (m_fd >= 0) SyncDmaBuf(m_fd, DMA_BUF_SYNC_START);
    }
    ~DmaBufRead() {
        if (m_fd >= 0) SyncDmaBuf(m_fd, DMA_BUF_SYNC_END);
    }
    DmaBufRead(const DmaBufRead&) = delete;
    DmaBufRead& operator=(const DmaBufRead&) = delete;

  private:
    int m_fd;
};

}  // namespace

/// The readable memory of the first data block of one stream buffer, from the time the stream adds the
/// buffer until it removes it. Descriptor memory (a memfd or a DMA-BUF) is mapped once, read-only and
/// shared, so that each picture the peer writes into it is read in place; pointer memory is read where
/// it lies. A block that could not be made readable stays unusable, and every picture in it is dropped.
class MappedBlock {
  public:
    /// Makes the first data block of `buffer` readable; traces why when it cannot.
    explicit MappedBlock(const spa_buffer* buffer) {
        if (const spa_data* data = FirstDataBlock(buffer)) Map(*data);
    }
    ~MappedBlock() {
        if (m_pMapping != MAP_FAILED) munmap(m_pMapping, m_nMappedBytes);
    }
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;

    bool Usable() const { return m_pData != nullptr; }
    /// Whether the block may be read now. A memfd that is not sealed against shrinking is measured
    /// again: its owner may have cut it since it was mapped.
    bool StillHeld() const { return m_bSizeFixed || HoldsClaimedBlock(m_fd, m_nMappedBytes); }
    const uint8_t* Data() const { return m_pData; }
    uint64_t Size() const { return m_nSize; }
    /// The descriptor of a DMA-BUF, -1 for other memory.
    int DmaBufFd() const { return m_bDmaBuf ? m_fd : -1; }

  private:
    void Map(const spa_data& data) {
        if (data.type == SPA_DATA_MemPtr) {
            if (data.data == nullptr) {
                NoSource();
                return;
            }
            m_pData = static_cast<const uint8_t*>(data.data);
            m_nSize = data.maxsize;
            m_bSizeFixed = true;
            return;
        }
        if ((data.type != SPA_DATA_MemFd && data.type != SPA_DATA_DmaBuf) || data.fd < 0 ||
            data.fd > INT_MAX) {
            NoSource();
            return;
        }
        m_fd = static_cast<int>(data.fd);
        m_nMappedBytes = static_cast<size_t>(data.maxsize) + data.mapoffset;
        if (!HoldsClaimedBlock(m_fd, m_nMappedBytes)) return;
        m_pMapping = mmap(nullptr, m_nMappedBytes, PROT_READ, MAP_SHARED, m_fd, 0);
        if (m_pMapping == MAP_FAILED) {
            SHARE_TRACE_ERROR("CPipewire03CapturerHelper::HandleBuffer, Failed to mmap the memory:"
                              << std::strerror(errno));
            return;
        }
        m_bDmaBuf = data.type == SPA_DATA_DmaBuf;
        // A DMA-BUF keeps its size; a memfd only when it is sealed against shrinking.
        const int seals = m_bDmaBuf ? 0 : fcntl(m_fd, F_GET_SEALS);
        m_bSizeFixed = m_bDmaBuf || (seals > 0 && (seals & F_SEAL_SHRINK) != 0);
        m_pData = static_cast<const uint8_t*>(m_pMapping) + data.mapoffset;
        m_nSize = data.maxsize;
        SHARE_TRACE_INFO("CPipewire03CapturerHelper::AddBuffer, mapped "
                         << m_nMappedBytes << " bytes of a " << (m_bDmaBuf ? "DMA-BUF" : "memfd")
                         << (m_bSizeFixed ? ", size fixed" : ""));
    }

    void* m_pMapping = MAP_FAILED;
    size_t m_nMappedBytes = 0;
    int m_fd = -1;
    bool m_bDmaBuf = false;
    bool m_bSizeFixed = false;
    const uint8_t* m_pData = nullptr;
    uint64_t m_nSize = 0;
};

namespace {

/// The part of the picture that is copied, in pixels.
struct CopyArea {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

const spa_meta_region* FindCrop(const spa_buffer& buffer) {
    if (buffer.metas == nullptr) return nullptr;
    for (uint32_t i = 0; i < buffer.n_metas; ++i) {
        const spa_meta& meta = buffer.metas[i];
        if (meta.type != SPA_META_VideoCrop) continue;
        if (meta.size < sizeof(spa_meta_region) || meta.data == nullptr) return nullptr;
        return static_cast<const spa_meta_region*>(meta.data);
    }
    return nullptr;
}

/// The area to copy for a W x H picture: the crop when there is a usable one, else the whole picture. A
/// crop that lies partly outside the picture is taken from its first row or column instead, so the area
/// always lies inside. False, with a trace, for a crop larger than the picture.
bool ChooseCopyArea(const spa_buffer& buffer, uint32_t width, uint32_t height, CopyArea& area) {
    area = CopyArea{0, 0, width, height};
    const spa_meta_region* crop = FindCrop(buffer);
    if (crop == nullptr) return true;
    // The crop lies in memory the peer writes: it is read once.
    const spa_region region = crop->region;
    if (region.size.width > width || region.size.height > height) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::HandleBuffer, Stream metadata sizes are wrong!");
        return false;
    }
    if (region.size.width == 0 || region.size.height == 0 ||
        (region.size.width == width && region.size.height == height)) {
        return true;
    }
    const auto fits = [](int32_t at, uint32_t length, uint32_t limit) {
        return at >= 0 && static_cast<uint64_t>(at) + length <= limit;
    };
    area.width = region.size.width;
    area.height = region.size.height;
    area.x = fits(region.position.x, area.width, width) ? static_cast<uint32_t>(region.position.x) : 0;
    area.y = fits(region.position.y, area.height, height) ? static_cast<uint32_t>(region.position.y) : 0;
    return true;
}

/// The chunk of the first data block of `buffer`, read once: it lies in memory the peer writes. Nullopt,
/// with a trace, for a buffer without data or an empty chunk.
std::optional<spa_chunk> ReadChunk(const pw_buffer* buffer) {
    const spa_data* data = buffer != nullptr ? FirstDataBlock(buffer->buffer) : nullptr;
    if (data == nullptr) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::HandleBuffer, buffer without data");
        return std::nullopt;
    }
    if (data->chunk == nullptr) {
        SHARE_TRACE_ERROR("Failed to get video stream: Zero size.");
        return std::nullopt;
    }
    const spa_chunk chunk = *data->chunk;
    if (chunk.size == 0) {
        SHARE_TRACE_ERROR("Failed to get video stream: Zero size.");
        return std::nullopt;
    }
    SHARE_TRACE_INFO("CPipewire03CapturerHelper::HandleBuffer, chunk size:" << chunk.size
                                                                            << ", data type:" << data->type);
    return chunk;
}

/// Whether the format callback gave the picture a size; a trace when not.
bool VideoSizeKnown(uint32_t width, uint32_t height) {
    if (width != 0 && height != 0) return true;
    SHARE_TRACE_ERROR("CPipewire03CapturerHelper::HandleBuffer, no video size negotiated");
    return false;
}

/// The block AddBuffer made readable for `buffer`, when it may be read now; null otherwise (a thinned
/// warning for a block that never was readable).
const MappedBlock* ReadableBlock(const pw_buffer& buffer) {
    const auto* block = static_cast<const MappedBlock*>(buffer.user_data);
    if (block == nullptr || !block->Usable()) {
        SHARE_TRACE_THINNED(
            g_unusableBufferThinner, RK_TRACE_WARNING,
            "CPipewire03CapturerHelper::HandleBuffer, a buffer whose memory cannot be read is "
            "dropped");
        return nullptr;
    }
    return block->StillHeld() ? block : nullptr;
}

/// Where the rows to copy lie in their block, in bytes.
struct PictureRows {
    CopyArea area;
    /// From one row of the block to the next.
    uint64_t stride = 0;
    /// The first byte copied.
    uint64_t first = 0;
    /// Copied from each row.
    uint64_t rowBytes = 0;
};

/// The rows of the `width` x `height` picture that `buffer` carries in a block of `blockSize` bytes.
/// Nullopt, with a trace, for a crop larger than the picture, a stride that is not the picture's (a
/// standard-error line), an area larger than kMaxCopyPixels, or a row that would lie past the block's end.
std::optional<PictureRows> LocateRows(const spa_buffer& buffer, const spa_chunk& chunk, uint32_t width,
                                      uint32_t height, uint64_t blockSize) {
    PictureRows rows;
    if (!ChooseCopyArea(buffer, width, height, rows.area)) return std::nullopt;
    const CopyArea& area = rows.area;
    const int64_t stride = chunk.stride;
    const int64_t screenStride = static_cast<int64_t>(width) * kBytesPerPixel;
    if (stride != screenStride) {
        std::fprintf(stderr, "Got buffer with stride different from screen stride: %lld != %lld\n",
                     static_cast<long long>(stride), static_cast<long long>(screenStride));
        return std::nullopt;
    }
    if (static_cast<uint64_t>(area.width) * area.height > kMaxCopyPixels) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::HandleBuffer, src size is too large!");
        return std::nullopt;
    }
    rows.stride = static_cast<uint64_t>(stride);
    rows.rowBytes = static_cast<uint64_t>(area.width) * kBytesPerPixel;
    rows.first = static_cast<uint64_t>(area.y) * rows.stride + static_cast<uint64_t>(area.x) * kBytesPerPixel;
    // Every row read must lie inside the block: a short block is dropped, never read past its end.
    const uint64_t end = rows.first + (static_cast<uint64_t>(area.height) - 1) * rows.stride + rows.rowBytes;
    if (end > blockSize) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::HandleBuffer, buffer block too small: needs "
                          << end << " bytes, holds " << blockSize);
        return std::nullopt;
    }
    return rows;
}

/// RGBx and RGBA pictures give RGBA frames, all others BGRA.
kro::SHARE_FRAME_FORMAT FrameFormatOf(const spa_video_info_raw& video) {
    return video.format == SPA_VIDEO_FORMAT_RGBx || video.format == SPA_VIDEO_FORMAT_RGBA
               ? kro::SHARE_FRAME_FORMAT_RGBA
               : kro::SHARE_FRAME_FORMAT_BGRA;
}

/// What became of the frame when a picture was copied into it.
enum class CopyOutcome {
    /// The frame holds the new picture.
    kCopied,
    /// The frame refused the new shape and is as it was: a waiting picture in it stays whole.
    kRefused,
    /// The frame took the new shape but has no memory for it: it holds no picture any more.
    kEmptied,
};

/// Copies the rows from `block` into `frame`, which takes the area's size and `format`, once: from the
/// peer's memory straight into the frame that the hand-off gives the engine, at the frame's own line
/// length (a client's buffer may pad its lines). A trace when the frame cannot hold them.
CopyOutcome CopyPicture(const MappedBlock& block, const PictureRows& rows, kro::SHARE_FRAME_FORMAT format,
                        CShareFrame& frame) {
    const int width = static_cast<int>(rows.area.width);
    const int height = static_cast<int>(rows.area.height);
    if (frame.SetFrameInfo(format, width, height, 0, ShareUtil::GetCaptureFrameTimeStamp()) !=
        kro::SHARE_OK) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::HandleBuffer, the frame refuses the picture's size");
        return CopyOutcome::kRefused;
    }
    if (!frame.HasPixels() || static_cast<uint64_t>(frame.GetFrameLineBytes()) < rows.rowBytes) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::HandleBuffer, the frame cannot hold the picture");
        return CopyOutcome::kEmptied;
    }
    kro::IShareFrame::MetaInfo meta = frame.GetMetaInfo();
    meta.captureRect = QELRect(0, 0, width, height);
    meta.pointerCaptured = true;
    frame.SetMetaInfo(meta);
    DmaBufRead read(block.DmaBufFd());
    RowCopy::CopyRows(frame.GetFrameData(), static_cast<size_t>(frame.GetFrameLineBytes()),
                      block.Data() + rows.first, static_cast<size_t>(rows.stride),
                      static_cast<size_t>(rows.rowBytes), rows.area.height);
    return CopyOutcome::kCopied;
}

/// Takes every buffer the stream holds and gives all but the newest straight back: only the newest
/// picture counts, so a slow reader never falls behind. Null when the stream holds none.
pw_buffer* TakeNewestBuffer(pw_stream* stream) {
    pw_buffer* newest = nullptr;
    while (pw_buffer* buffer = pfn_pw_stream_dequeue_buffer(stream)) {
        if (newest != nullptr) pfn_pw_stream_queue_buffer(stream, newest);
        newest = buffer;
    }
    return newest;
}

/// Runs a callback body on the stream's thread; no exception may leave that thread.
template <class Body>
void Guarded(const char* where, Body&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        SHARE_TRACE_ERROR(where << ", failed: " << error.what());
    } catch (...) {
        SHARE_TRACE_ERROR(where << ", failed");
    }
}

}  // namespace

bool Load_Pipewire_03_symbol(const char* path) {
    if (g_pLibrary.load() != nullptr) return true;
    if (path == nullptr) return false;
    void* library = dlopen(path, RTLD_NOW);
    if (library == nullptr) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::Load_Pipewire_03_symbol, dlopen failed: " << dlerror());
        return false;
    }
    bool complete = true;
#define DEXMO_RESOLVE_PIPEWIRE_SYMBOL(name) complete = complete && Resolve(library, #name, pfn_##name);
    DEXMO_PIPEWIRE_03_SYMBOLS(DEXMO_RESOLVE_PIPEWIRE_SYMBOL)
#undef DEXMO_RESOLVE_PIPEWIRE_SYMBOL
    if (!complete) {
        SHARE_TRACE_ERROR(
            "CPipewire03CapturerHelper::Load_Pipewire_03_symbol, missing entry point: " << dlerror());
        ClearSymbols();
        dlclose(library);
        return false;
    }
    g_pLibrary.store(library);
    return true;
}

bool IsPipewire03Loaded() {
    return g_pLibrary.load() != nullptr;
}

// The lock and the receiver are built at load time in the library's own storage and never destroyed:
// a stream callback that runs while the process exits still finds them alive, and unloading the
// library leaves nothing behind on the heap.
std::recursive_mutex& CPipewire03CapturerHelper::m_mutex = []() -> std::recursive_mutex& {
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    return *new (storage) std::recursive_mutex();
}();
CPipewire03CapturerHelper* CPipewire03CapturerHelper::m_pSingletonCapturerHelper = [] {
    alignas(CPipewire03CapturerHelper) static unsigned char storage[sizeof(CPipewire03CapturerHelper)];
    return new (storage) CPipewire03CapturerHelper();
}();

CPipewire03CapturerHelper::~CPipewire03CapturerHelper() = default;

CPipewire03CapturerHelper* CPipewire03CapturerHelper::Instance() {
    SHARE_TRACE_INFO(
        "CPipewire03CapturerHelper::Instance:" << static_cast<const void*>(m_pSingletonCapturerHelper));
    return m_pSingletonCapturerHelper;
}

bool CPipewire03CapturerHelper::init(uint32_t nodeId, std::string& libraryPath, int fd) {
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    SHARE_TRACE_INFO("CPipewire03CapturerHelper::init, id=" << nodeId << ", AbsolutePahtName="
                                                            << libraryPath.c_str() << ", fd=" << fd);
    if (m_bStarted.load()) return true;
    try {
        if (!PrepareStart(nodeId, libraryPath)) return false;
        // The stream's objects are made under PipeWire's loop lock without the receiver lock: the
        // stream's thread takes the loop lock first and the receiver lock inside it.
        StreamStart(nodeId);
        m_bStarted.store(true);
        return true;
    } catch (const std::exception& error) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::init, failed: " << error.what());
        return false;
    }
}

bool CPipewire03CapturerHelper::PrepareStart(uint32_t nodeId, const std::string& libraryPath) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (libraryPath.empty()) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::init, pathname is NULL");
        return false;
    }
    SHARE_TRACE_INFO("CPipewire03CapturerHelper::init, before load lib");
    if (!Load_Pipewire_03_symbol(libraryPath.c_str())) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::init, load lib failed!");
        return false;
    }
    SHARE_TRACE_INFO("CPipewire03CapturerHelper::init, after load lib, before streamstart");
    {
        std::lock_guard<std::recursive_mutex> frameLock(m_frameMutex);
        m_pFrame = std::make_unique<CShareFrame>();
        m_bNewFrame = false;
    }
    g_shortDescriptorThinner.Reset();
    g_unusableBufferThinner.Reset();
    m_bStreamLost.store(false);
    m_peer = PeerWatch{};
    m_bPeerKnown.store(false);
    // Cleared before the stream's thread starts, so that its first picture is not skipped.
    m_bStopped.store(false);
    pipewire_stream_id_ = nodeId;
    return true;
}

void CPipewire03CapturerHelper::StreamStart(uint32_t nodeId) {
    SHARE_TRACE_INFO("CPipewire03CapturerHelper::StreamStart, pipewire_stream_id_=" << nodeId);
    pfn_pw_init(nullptr, nullptr);
    m_pThreadLoop = pfn_pw_thread_loop_new(kThreadLoopName, nullptr);
    if (m_pThreadLoop == nullptr) {
        SHARE_TRACE_ERROR(
            "CPipewire03CapturerHelper::StreamStart, Failed to create the PipeWire thread loop");
        return;
    }
    ThreadLoopLock loopLock(m_pThreadLoop);

    m_pContext = pfn_pw_context_new(pfn_pw_thread_loop_get_loop(m_pThreadLoop), nullptr, 0);
    if (m_pContext == nullptr) {
        SHARE_TRACE_ERROR("Failed to create PipeWire context");
        return;
    }
    m_pCore = pfn_pw_context_connect(m_pContext, nullptr, 0);
    if (m_pCore == nullptr) {
        SHARE_TRACE_ERROR("Failed to connect PipeWire context");
        return;
    }

    m_coreEvents = pw_core_events{};
    m_coreEvents.version = 0;
    m_coreEvents.error = &OnCoreError;
    m_streamEvents = pw_stream_events{};
    m_streamEvents.version = 0;
    m_streamEvents.state_changed = &OnStreamStateChanged;
    m_streamEvents.param_changed = &OnStreamParamChanged;
    m_streamEvents.add_buffer = &OnStreamAddBuffer;
    m_streamEvents.remove_buffer = &OnStreamRemoveBuffer;
    m_streamEvents.process = &OnStreamProcess;
    m_coreEvents.done = &OnCoreDone;
    m_coreListener = spa_hook{};
    pw_core_add_listener(m_pCore, &m_coreListener, &m_coreEvents, this);

    // The registry is asked before the stream exists, so that it lists every node and link before any
    // picture can come.
    m_registryEvents = pw_registry_events{};
    m_registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    m_registryEvents.global = &OnRegistryGlobal;
    m_registryEvents.global_remove = &OnRegistryGlobalRemove;
    m_pRegistry = pw_core_get_registry(m_pCore, PW_VERSION_REGISTRY, 0);
    if (m_pRegistry == nullptr) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::StreamStart, Failed to get the PipeWire registry");
        return;
    }
    m_registryListener = spa_hook{};
    pw_registry_add_listener(m_pRegistry, &m_registryListener, &m_registryEvents, this);

    m_pPwStream_ = CreateReceivingStream();
    if (m_pPwStream_ == nullptr) {
        SHARE_TRACE_ERROR("Failed to create PipeWire stream");
        return;
    }
    if (pfn_pw_thread_loop_start(m_pThreadLoop) < 0) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::StreamStart, Failed to start main PipeWire loop.");
    }
    SHARE_TRACE_INFO("CPipewire03CapturerHelper::StreamStart, PipeWire remote opened.");
}

pw_stream* CPipewire03CapturerHelper::CreateReceivingStream() {
    SHARE_TRACE_INFO("CPipewire03CapturerHelper::CreateReceivingStream, start");
    pw_stream* stream =
        pfn_pw_stream_new(m_pCore, kStreamName, pfn_pw_properties_new_string(kStreamProperties));
    if (stream == nullptr) return nullptr;

    uint8_t podBuffer[kPodBufferBytes];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    const spa_rectangle defaultSize{1, 1};
    const spa_rectangle minimumSize{1, 1};
    const spa_rectangle maximumSize{UINT32_MAX, UINT32_MAX};
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA,
                               SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minimumSize, &maximumSize)))};

    m_streamListener = spa_hook{};
    pfn_pw_stream_add_listener(stream, &m_streamListener, &m_streamEvents, this);
    // Without autoconnection: a session manager links an autoconnected stream to a fallback node when
    // the named one is missing, and moves it to another node when the named one goes.
    if (pfn_pw_stream_connect(stream, PW_DIRECTION_INPUT, pipewire_stream_id_, PW_STREAM_FLAG_DONT_RECONNECT,
                              params, 1) != 0) {
        SHARE_TRACE_ERROR(
            "CPipewire03CapturerHelper::CreateReceivingStream, Could not connect receiving stream");
        pfn_pw_stream_destroy(stream);
        return nullptr;
    }
    SHARE_TRACE_INFO(
        "CPipewire03CapturerHelper::CreateReceivingStream, stream=" << static_cast<const void*>(stream));
    return stream;
}

void CPipewire03CapturerHelper::Stop() {
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    m_bStopped.store(true);
    SHARE_TRACE_INFO("CPipewire03CapturerHelper::Stop, start");
    pw_thread_loop* loop = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        loop = m_pThreadLoop;
    }
    // Joins the stream's thread, which may be waiting for the receiver lock: never under it.
    if (loop != nullptr) pfn_pw_thread_loop_stop(loop);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        DestroyStreamObjects();
        {
            std::lock_guard<std::recursive_mutex> frameLock(m_frameMutex);
            m_pFrame.reset();
            m_bNewFrame = false;
        }
        m_fps.store(0);
        m_bStarted.store(false);
        m_bStreamLost.store(false);
    }
    SHARE_TRACE_INFO("CPipewire03CapturerHelper::Stop, finished");
}

void CPipewire03CapturerHelper::DestroyStreamObjects() {
    if (m_pPwStream_ != nullptr) pfn_pw_stream_destroy(m_pPwStream_);
    m_pPwStream_ = nullptr;
    // Whatever the stream did not remove before it went is unmapped with it.
    m_blocks.clear();
    // The core's connection does not free the proxies made on it; the link does not outlive it.
    if (m_pLink != nullptr) pfn_pw_proxy_destroy(m_pLink);
    m_pLink = nullptr;
    if (m_pRegistry != nullptr) {
        spa_hook_remove(&m_registryListener);
        pfn_pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_pRegistry));
    }
    m_pRegistry = nullptr;
    if (m_pCore != nullptr) pfn_pw_core_disconnect(m_pCore);
    m_pCore = nullptr;
    m_bPeerKnown.store(false);
    if (m_pContext != nullptr) pfn_pw_context_destroy(m_pContext);
    m_pContext = nullptr;
    if (m_pThreadLoop != nullptr) pfn_pw_thread_loop_destroy(m_pThreadLoop);
    m_pThreadLoop = nullptr;
}

void CPipewire03CapturerHelper::SetId(uint32_t nodeId) {
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    pipewire_stream_id_ = nodeId;
}

void CPipewire03CapturerHelper::SetNegotiatedVideo(const spa_video_info_raw& format) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_videoFormat = format;
    m_screenSize = Size{format.size.width, format.size.height};
}

void CPipewire03CapturerHelper::OnCoreError(void* data, uint32_t id, int /*seq*/, int res,
                                            const char* message) {
    auto* self = static_cast<CPipewire03CapturerHelper*>(data);
    if (self == nullptr) return;
    SHARE_TRACE_ERROR("CPipewire03CapturerHelper::OnCoreError, PipeWire remote error: "
                      << (message != nullptr ? message : ""));
    // A broken connection to the daemon is reported on the core itself; nothing reconnects it.
    if (id == PW_ID_CORE && res == -EPIPE) self->MarkStreamLost("the connection to PipeWire broke");
}

void CPipewire03CapturerHelper::OnStreamStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                                                     const char* error) {
    auto* self = static_cast<CPipewire03CapturerHelper*>(data);
    if (self == nullptr) return;
    SHARE_TRACE_INFO("CPipewire03CapturerHelper::OnStreamStateChanged, old_state:"
                     << static_cast<int>(old) << ", state:" << static_cast<int>(state));
    if (state == PW_STREAM_STATE_ERROR) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::OnStreamStateChanged, PipeWire stream state error: "
                          << (error != nullptr ? error : ""));
        self->MarkStreamLost("the stream failed");
    } else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED) {
        self->MarkStreamLost("the stream was disconnected");
    } else if (state == PW_STREAM_STATE_PAUSED) {
        Guarded("CPipewire03CapturerHelper::OnStreamStateChanged", [&] { self->LinkNamedNode(); });
    }
}

void CPipewire03CapturerHelper::LinkNamedNode() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_peer.linkRequested || m_pPwStream_ == nullptr || m_pCore == nullptr) return;
    const uint32_t own = pfn_pw_stream_get_node_id(m_pPwStream_);
    if (own == SPA_ID_INVALID) return;
    m_peer.linkRequested = true;
    const std::string output = std::to_string(pipewire_stream_id_);
    const std::string input = std::to_string(own);
    const spa_dict_item items[] = {
        SPA_DICT_ITEM_INIT(PW_KEY_LINK_OUTPUT_NODE, output.c_str()),
        SPA_DICT_ITEM_INIT(PW_KEY_LINK_INPUT_NODE, input.c_str()),
        SPA_DICT_ITEM_INIT(PW_KEY_OBJECT_LINGER, "false"),
    };
    const spa_dict props = SPA_DICT_INIT_ARRAY(items);
    SHARE_TRACE_INFO("CPipewire03CapturerHelper::LinkNamedNode, node " << output << " to the stream's node "
                                                                       << input);
    // A link the daemon refuses (no such node, or one without a video output) never shows in the
    // registry; the round trip after the request tells.
    m_pLink = static_cast<pw_proxy*>(
        pw_core_create_object(m_pCore, kLinkFactory, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props, 0));
    m_peer.checkSeq = pw_core_sync(m_pCore, PW_ID_CORE, 0);
}

namespace {

/// The node id a link's property names; SPA_ID_INVALID when it names none.
uint32_t LinkEnd(const spa_dict* props, const char* key) {
    const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    if (value == nullptr || *value == '\0') return SPA_ID_INVALID;
    char* end = nullptr;
    errno = 0;
    const unsigned long id = std::strtoul(value, &end, 10);
    if (errno != 0 || *end != '\0' || id >= SPA_ID_INVALID) return SPA_ID_INVALID;
    return static_cast<uint32_t>(id);
}

}  // namespace

void CPipewire03CapturerHelper::OnGlobal(uint32_t id, const char* type, const spa_dict* props) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (type == nullptr || m_pPwStream_ == nullptr) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        if (id == pipewire_stream_id_) m_peer.namedNodeSeen = true;
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) return;
    const uint32_t own = pfn_pw_stream_get_node_id(m_pPwStream_);
    if (own == SPA_ID_INVALID || LinkEnd(props, PW_KEY_LINK_INPUT_NODE) != own) return;
    if (LinkEnd(props, PW_KEY_LINK_OUTPUT_NODE) != pipewire_stream_id_) {
        m_bPeerKnown.store(false);
        MarkStreamLost("another node than the named one is linked to the stream");
        return;
    }
    m_peer.link = id;
    if (!m_bStreamLost.load()) m_bPeerKnown.store(true);
    SHARE_TRACE_INFO("CPipewire03CapturerHelper::OnGlobal, the stream is linked to node "
                     << pipewire_stream_id_);
}

void CPipewire03CapturerHelper::OnGlobalRemoved(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_pPwStream_ == nullptr) return;
    if (id == pipewire_stream_id_) {
        m_bPeerKnown.store(false);
        MarkStreamLost("the named node is gone");
    } else if (id == m_peer.link) {
        m_bPeerKnown.store(false);
        MarkStreamLost("the link from the named node is gone");
    }
}

void CPipewire03CapturerHelper::OnCheckDone(int seq) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_pPwStream_ == nullptr || m_peer.checkSeq < 0 || seq != m_peer.checkSeq) return;
    m_peer.checkSeq = -1;
    if (!m_peer.namedNodeSeen) {
        MarkStreamLost("the named node does not exist");
    } else if (m_peer.link == SPA_ID_INVALID) {
        MarkStreamLost("the named node cannot be linked to the stream");
    }
}

void CPipewire03CapturerHelper::OnCoreDone(void* data, uint32_t id, int seq) {
    auto* self = static_cast<CPipewire03CapturerHelper*>(data);
    if (self == nullptr || id != PW_ID_CORE) return;
    Guarded("CPipewire03CapturerHelper::OnCoreDone", [&] { self->OnCheckDone(seq); });
}

void CPipewire03CapturerHelper::OnRegistryGlobal(void* data, uint32_t id, uint32_t /*permissions*/,
                                                 const char* type, uint32_t /*version*/,
                                                 const spa_dict* props) {
    auto* self = static_cast<CPipewire03CapturerHelper*>(data);
    if (self == nullptr) return;
    Guarded("CPipewire03CapturerHelper::OnRegistryGlobal", [&] { self->OnGlobal(id, type, props); });
}

void CPipewire03CapturerHelper::OnRegistryGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<CPipewire03CapturerHelper*>(data);
    if (self == nullptr) return;
    Guarded("CPipewire03CapturerHelper::OnRegistryGlobalRemove", [&] { self->OnGlobalRemoved(id); });
}

void CPipewire03CapturerHelper::MarkStreamLost(const char* why) {
    // Stop itself disconnects the stream: that is no loss.
    if (m_bStopped.load() || m_bStreamLost.exchange(true)) return;
    SHARE_TRACE_ERROR("[CPipewire03CapturerHelper::MarkStreamLost]>>"
                      << why << " [this=" << static_cast<const void*>(this) << "]");
}

void CPipewire03CapturerHelper::OnStreamParamChanged(void* data, uint32_t id, const spa_pod* param) {
    SHARE_TRACE_INFO("CPipewire03CapturerHelper::OnStreamParamChanged, PipeWire stream format changed");
    auto* self = static_cast<CPipewire03CapturerHelper*>(data);
    if (self == nullptr || param == nullptr || id != SPA_PARAM_Format) return;
    Guarded("CPipewire03CapturerHelper::OnStreamParamChanged", [&] {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (self->m_pPwStream_ == nullptr) return;
        spa_video_info_raw format{};
        if (spa_format_video_raw_parse(param, &format) < 0) {
            SHARE_TRACE_ERROR("CPipewire03CapturerHelper::OnStreamParamChanged, unreadable video format");
            return;
        }
        self->SetNegotiatedVideo(format);
        const int64_t stride = static_cast<int64_t>(format.size.width) * kBytesPerPixel;
        const int64_t size = stride * format.size.height;
        SHARE_TRACE_INFO("CPipewire03CapturerHelper::OnStreamParamChanged, id:"
                         << id << ", width:" << format.size.width << ", height:" << format.size.height
                         << ", stride:" << stride);
        // The buffer request carries 32-bit sizes; a picture that does not fit is never copied anyway.
        if (size > INT32_MAX) {
            SHARE_TRACE_ERROR(
                "CPipewire03CapturerHelper::OnStreamParamChanged, video size too large: " << size);
            return;
        }

        uint8_t podBuffer[kPodBufferBytes];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
        const spa_pod* params[3] = {
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_size,
                SPA_POD_Int(static_cast<int32_t>(size)), SPA_PARAM_BUFFERS_stride,
                SPA_POD_Int(static_cast<int32_t>(stride)), SPA_PARAM_BUFFERS_buffers,
                SPA_POD_CHOICE_RANGE_Int(kDefaultBufferCount, kMinBufferCount, kMaxBufferCount))),
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                SPA_POD_Int(static_cast<int32_t>(sizeof(spa_meta_header))))),
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size,
                SPA_POD_Int(static_cast<int32_t>(sizeof(spa_meta_region))))),
        };
        pfn_pw_stream_update_params(self->m_pPwStream_, params, 3);
    });
}

void CPipewire03CapturerHelper::OnStreamAddBuffer(void* data, pw_buffer* buffer) {
    auto* self = static_cast<CPipewire03CapturerHelper*>(data);
    if (self == nullptr) return;
    Guarded("CPipewire03CapturerHelper::OnStreamAddBuffer", [&] { self->AddBuffer(buffer); });
}

void CPipewire03CapturerHelper::OnStreamRemoveBuffer(void* data, pw_buffer* buffer) {
    auto* self = static_cast<CPipewire03CapturerHelper*>(data);
    if (self == nullptr) return;
    Guarded("CPipewire03CapturerHelper::OnStreamRemoveBuffer", [&] { self->RemoveBuffer(buffer); });
}

void CPipewire03CapturerHelper::OnStreamProcess(void* data) {
    auto* self = static_cast<CPipewire03CapturerHelper*>(data);
    if (self == nullptr || self->m_bStopped.load()) return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    pw_stream* stream = self->m_pPwStream_;
    if (stream == nullptr) {
        SHARE_TRACE_ERROR("CPipewire03CapturerHelper::OnStreamProcess,  m_pPwStream_ is nullptr");
        return;
    }
    pw_buffer* newest = TakeNewestBuffer(stream);
    if (newest == nullptr) return;
    // A picture from a peer that is not known to be the named node is given back unread.
    if (self->m_bPeerKnown.load() && !self->m_bStreamLost.load()) {
        Guarded("CPipewire03CapturerHelper::OnStreamProcess", [&] { self->HandleBuffer(newest); });
    }
    pfn_pw_stream_queue_buffer(stream, newest);
}

void CPipewire03CapturerHelper::AddBuffer(pw_buffer* buffer) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (buffer == nullptr) return;
    m_blocks.push_back(std::make_unique<MappedBlock>(buffer->buffer));
    // Only a block that is listed is given to the buffer, so that none goes while the buffer holds it.
    buffer->user_data = m_blocks.back().get();
}

void CPipewire03CapturerHelper::RemoveBuffer(pw_buffer* buffer) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (buffer == nullptr || buffer->user_data == nullptr) return;
    const auto listed = std::find_if(
        m_blocks.begin(), m_blocks.end(),
        [&](const std::unique_ptr<MappedBlock>& block) { return block.get() == buffer->user_data; });
    if (listed != m_blocks.end()) m_blocks.erase(listed);
    buffer->user_data = nullptr;
}

void CPipewire03CapturerHelper::HandleBuffer(pw_buffer* buffer) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::optional<spa_chunk> chunk = ReadChunk(buffer);
    if (!chunk || !VideoSizeKnown(m_screenSize.width, m_screenSize.height)) return;
    const MappedBlock* block = ReadableBlock(*buffer);
    if (block == nullptr) return;
    const std::optional<PictureRows> rows =
        LocateRows(*buffer->buffer, *chunk, m_screenSize.width, m_screenSize.height, block->Size());
    if (!rows) return;
    m_copySize = Size{rows->area.width, rows->area.height};

    const kro::SHARE_FRAME_FORMAT format = FrameFormatOf(m_videoFormat);
    std::lock_guard<std::recursive_mutex> frameLock(m_frameMutex);
    if (!m_pFrame) return;
    const CopyOutcome outcome = CopyPicture(*block, *rows, format, *m_pFrame);
    // A frame that refused the new picture still holds the waiting one, which stays; one that was
    // reshaped for the new picture holds the waiting one no more.
    if (outcome == CopyOutcome::kRefused) return;
    m_bNewFrame = outcome == CopyOutcome::kCopied;
    if (m_bNewFrame) {
        SHARE_TRACE_INFO("CPipewire03CapturerHelper::HandleBuffer finished " << kHandleBufferFinishedMark);
    }
}

}  // namespace PipewireLibV03

IPipewireCapturerHelperInterface* CreatePipewire03Instance() {
    return PipewireLibV03::CPipewire03CapturerHelper::Instance();
}
