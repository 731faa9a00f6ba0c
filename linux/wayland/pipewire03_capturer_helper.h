#pragma once

#include <pipewire/pipewire.h>
#include <spa/param/video/raw.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dexmo/export.h"
#include "linux/wayland/pipewire_capturer_helper.h"

/// Brackets CPU access to a DMA-BUF: `startOrEnd` is DMA_BUF_SYNC_START (0) or DMA_BUF_SYNC_END (4);
/// the access is always a read. Retried while interrupted; any other failure is written to standard
/// error. Any thread.
extern "C" DEXMO_API void SyncDmaBuf(int fd, uint64_t startOrEnd);

namespace PipewireLibV03 {

class MappedBlock;

// The libpipewire-0.3 entry points the receiver uses, resolved at run time: the library is never linked,
// so the capture library loads and works where PipeWire is absent. Null until a load succeeds; a loaded
// library stays loaded for the life of the process.
#define DEXMO_PIPEWIRE_03_SYMBOLS(X) \
    X(pw_core_disconnect)            \
    X(pw_loop_destroy)               \
    X(pw_loop_new)                   \
    X(pw_init)                       \
    X(pw_properties_new_string)      \
    X(pw_stream_add_listener)        \
    X(pw_stream_connect)             \
    X(pw_stream_dequeue_buffer)      \
    X(pw_stream_destroy)             \
    X(pw_stream_new)                 \
    X(pw_stream_queue_buffer)        \
    X(pw_stream_set_active)          \
    X(pw_stream_update_params)       \
    X(pw_thread_loop_destroy)        \
    X(pw_thread_loop_new)            \
    X(pw_thread_loop_start)          \
    X(pw_thread_loop_stop)           \
    X(pw_thread_loop_lock)           \
    X(pw_thread_loop_unlock)         \
    X(pw_thread_loop_get_loop)       \
    X(pw_context_destroy)            \
    X(pw_context_new)                \
    X(pw_context_connect)            \
    X(pw_stream_get_node_id)         \
    X(pw_proxy_destroy)

#define DEXMO_DECLARE_PIPEWIRE_SYMBOL(name) extern decltype(&::name) pfn_##name;
DEXMO_PIPEWIRE_03_SYMBOLS(DEXMO_DECLARE_PIPEWIRE_SYMBOL)
#undef DEXMO_DECLARE_PIPEWIRE_SYMBOL

/// Opens the library at `path` and resolves every entry point above, in that order. True when all are
/// found; otherwise the library is closed again, every pointer is null and the answer is false. Called
/// under the receiver lock; a second successful call replaces nothing and answers true.
bool Load_Pipewire_03_symbol(const char* path);
/// True once a load succeeded.
bool IsPipewire03Loaded();

/// The receiver for libpipewire 0.3. The library's static initialisation creates the one instance and
/// the receiver lock; neither is ever destroyed, so the stream's thread never meets a destroyed lock.
///
/// Receiver lock (m_mutex): held by init, by Stop while it destroys the objects, by the format callback
/// and by the process callback with the whole buffer handling. Stop joins the stream's thread without
/// it, since that thread may be waiting for it.
class CPipewire03CapturerHelper : public IPipewireCapturerHelperInterface {
  public:
    /// The one instance; traced at information level.
    static CPipewire03CapturerHelper* Instance();

    bool init(uint32_t nodeId, std::string& libraryPath, int fd) override;
    void Stop() override;
    void SetId(uint32_t nodeId) override;

    /// Takes the negotiated video: its format decides the frame format (RGBx and RGBA give RGBA frames,
    /// all others BGRA) and its size is the picture's. The format callback calls this with what it
    /// parsed; the stream's thread, under the receiver lock.
    void SetNegotiatedVideo(const spa_video_info_raw& format);
    /// The stream added `buffer`: its first data block is made readable once, for every picture the
    /// stream hands over in it, and kept in the buffer's user data. Descriptor memory is measured before
    /// it is mapped (fstat), and a block that does not lie inside its descriptor is kept unusable with a
    /// thinned warning. The stream's thread, under the receiver lock.
    void AddBuffer(pw_buffer* buffer);
    /// The stream removes `buffer`: what AddBuffer mapped is unmapped. The stream's thread, under the
    /// receiver lock; Stop releases what the stream left.
    void RemoveBuffer(pw_buffer* buffer);
    /// Copies the picture of `buffer` (one that AddBuffer saw) once, straight into the receiver's frame,
    /// and marks it new; a buffer that cannot be used is dropped with a trace (or a standard-error line
    /// for a stride mismatch) and the waiting picture stays. So does a picture whose size the frame
    /// refuses (the frame is left as it was); only a frame that took the new size but found no memory
    /// for it has lost the waiting picture, and then none waits. Reads only within each data block: maxsize
    /// bytes after mapoffset for descriptor memory, maxsize bytes at data for pointer memory; a memfd
    /// that may shrink is measured again first. The stream's thread, under the receiver lock.
    void HandleBuffer(pw_buffer* buffer);

  private:
    CPipewire03CapturerHelper() = default;
    ~CPipewire03CapturerHelper();

    /// Checks the path, loads the library once and makes an empty frame, under the receiver lock.
    bool PrepareStart(uint32_t nodeId, const std::string& libraryPath);
    void StreamStart(uint32_t nodeId);
    pw_stream* CreateReceivingStream();
    /// Destroys whatever exists of the stream's objects; the thread loop is already stopped.
    void DestroyStreamObjects();

    /// Marks the started stream lost once, with an error trace; nothing while it is being stopped.
    void MarkStreamLost(const char* why);

    // The stream's peer. The stream is never linked by the session manager (which would link it to a
    // fallback node when the named one is missing, and move it to another when the named one goes): the
    // receiver links it to the named node itself, and watches the registry so that pictures are taken
    // only while the one peer is the named node. Everything below runs on the stream's thread, under the
    // receiver lock.
    /// Links the named node to the stream, once the stream's own node exists, and asks for a round trip
    /// that ends the check.
    void LinkNamedNode();
    /// A node or link appeared: the named node, or a link into the stream.
    void OnGlobal(uint32_t id, const char* type, const spa_dict* props);
    /// A node or link went: the named node or the link from it is a lost peer.
    void OnGlobalRemoved(uint32_t id);
    /// The round trip after the link request: the named node must exist and be linked by now.
    void OnCheckDone(int seq);

    static void OnCoreError(void* data, uint32_t id, int seq, int res, const char* message);
    static void OnCoreDone(void* data, uint32_t id, int seq);
    static void OnRegistryGlobal(void* data, uint32_t id, uint32_t permissions, const char* type,
                                 uint32_t version, const spa_dict* props);
    static void OnRegistryGlobalRemove(void* data, uint32_t id);
    static void OnStreamStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                                     const char* error);
    static void OnStreamParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void OnStreamAddBuffer(void* data, pw_buffer* buffer);
    static void OnStreamRemoveBuffer(void* data, pw_buffer* buffer);
    static void OnStreamProcess(void* data);

    static std::recursive_mutex& m_mutex;
    static CPipewire03CapturerHelper* m_pSingletonCapturerHelper;

    // All null while stopped. Made by init under the loop lock before the loop's thread runs, read by
    // the stream's callbacks (loop lock, then m_mutex), destroyed by Stop under m_mutex once that thread
    // is joined; init and Stop never overlap (m_controlMutex).
    pw_context* m_pContext = nullptr;
    pw_core* m_pCore = nullptr;
    pw_stream* m_pPwStream_ = nullptr;
    pw_thread_loop* m_pThreadLoop = nullptr;
    spa_hook m_coreListener{};
    pw_core_events m_coreEvents{};
    spa_hook m_streamListener{};
    pw_stream_events m_streamEvents{};
    pw_registry* m_pRegistry = nullptr;
    /// The link the receiver asked for; a proxy of the core's, destroyed before it.
    pw_proxy* m_pLink = nullptr;
    spa_hook m_registryListener{};
    pw_registry_events m_registryEvents{};
    spa_video_info_raw m_videoFormat{};
    uint32_t pipewire_stream_id_ = 0;

    /// What is known of the peer since the stream started; the stream's thread, under the receiver lock.
    struct PeerWatch {
        bool namedNodeSeen = false;
        bool linkRequested = false;
        /// The round trip that ends the check; -1 before the link request.
        int checkSeq = -1;
        /// The link from the named node into the stream, once the registry shows it.
        uint32_t link = SPA_ID_INVALID;
    } m_peer;
    /// Pictures are taken only while this holds: the stream's one peer is the named node.
    std::atomic<bool> m_bPeerKnown{false};
    /// The readable blocks of the stream's buffers, one per buffer it added; under the receiver lock.
    std::vector<std::unique_ptr<MappedBlock>> m_blocks;

    // Makes a process callback that begins after Stop began do nothing.
    std::atomic<bool> m_bStopped{true};
};

}  // namespace PipewireLibV03
