#pragma once

#include <cstddef>
#include <cstdint>

#include "dexmo/export.h"
#include "dexmo/geometry.h"

namespace kro {

/// Byte order of one pixel in memory. The default line length of each format is what
/// GetDefaultLineBytes answers.
enum SHARE_FRAME_FORMAT : int32_t {
    SHARE_FRAME_FORMAT_UNKNOWN = 0,  ///< no pixels; line length 0
    SHARE_FRAME_FORMAT_RGBA = 1,     ///< R, G, B, A (the fourth byte may carry no alpha); 4 x width
    SHARE_FRAME_FORMAT_ARGB = 2,     ///< A, R, G, B; 4 x width
    SHARE_FRAME_FORMAT_RGB = 3,      ///< R, G, B; 3 x width
    SHARE_FRAME_FORMAT_BGRA = 4,     ///< B, G, R, A (the fourth byte may carry no alpha); 4 x width
    SHARE_FRAME_FORMAT_ABGR = 5,     ///< A, B, G, R; 4 x width
    SHARE_FRAME_FORMAT_BGR = 6,      ///< B, G, R; 3 x width
    SHARE_FRAME_FORMAT_RAW = 7,      ///< opaque to the library; the writer must give the line length
};
static_assert(sizeof(SHARE_FRAME_FORMAT) == 4);

/// A pixel buffer of the client. The library asks the client's factory for one each time a frame is
/// sized with SetFrameInfo and lets the grabbers write straight into it. The frame that adopted a buffer
/// holds one reference and gives it back with Release. Calls come from the thread that uses the frame
/// (usually an engine's capture thread). The buffer is never deleted by the library, so it has no
/// virtual destructor.
class ShareFrameBuffer {
  public:
    /// Makes the buffer hold a picture of the new size. `lineBytes` 0 or below means the format's
    /// default. Answers 0, or a status that the frame hands back to its caller unchanged.
    virtual int32_t Resize(int width, int height, int lineBytes) = 0;
    /// Receives every timestamp (milliseconds) that the frame is given.
    virtual void SetTimestamp(uint32_t timestamp) = 0;
    /// Start of the pixel memory; null makes the buffer unusable. The memory stays valid until Resize
    /// or Release.
    virtual uint8_t* GetData() = 0;
    /// Size of the pixel memory in bytes.
    virtual int GetSize() = 0;
    /// The buffer's own line length in bytes; read only when HasLineBytes answers true.
    virtual int GetLineBytes() = 0;
    /// True when the buffer dictates its line length (padded lines, for example).
    virtual bool HasLineBytes() = 0;
    /// Not called by the library; present so that the binary layout of a client's buffer stays whole.
    virtual void ReservedOperation1() {}
    /// Not called by the library; present so that the binary layout of a client's buffer stays whole.
    virtual void ReservedOperation2() {}
    /// Gives back the reference that the frame held. The library never touches the buffer afterwards.
    virtual void Release() = 0;

  protected:
    ~ShareFrameBuffer() = default;
};

/// The client's factory of pixel buffers, installed with SetShareFrameBufferFactory (or by the library's
/// initialisation). Called on the thread that sizes a frame, usually an engine's capture thread.
class ShareFrameBufferFactory {
  public:
    /// Answers a buffer for a picture of the given format, size and line length (0 or below: the
    /// format's default) carrying one reference for the caller, or null. A buffer smaller than the
    /// picture is not an error: the frame then keeps to memory of its own and releases the buffer.
    virtual ShareFrameBuffer* CreateShareFrameBuffer(SHARE_FRAME_FORMAT format, int width, int height,
                                                     int lineBytes, uint32_t timestamp) = 0;

  protected:
    ~ShareFrameBufferFactory() = default;
};

/// One captured picture: pixel memory, format, size, line length, a millisecond timestamp and the
/// capture metadata. A frame is used by one thread at a time (the engine hands it to its capturer on the
/// capture thread, then to the client's sink on the same thread); only its reference count may be
/// touched from any thread. It is reference-counted: the creator adds the first reference, and the
/// Release that reaches 0 deletes it.
///
/// Every data operation is bounded: none reads or writes frame memory outside the memory in use, nor a
/// caller's buffer beyond the length the caller gave. A copy that does not fit moves nothing and
/// answers 0, except an area or line copy, which moves the rows that fit first. A copy whose source
/// shares a byte with what it writes moves nothing and answers 0 (the source may lie in the frame's own
/// memory otherwise); a copy of bytes onto themselves changes nothing and succeeds.
class IShareFrame {
  public:
    /// Capture metadata, copied by value. The frame stores it and never interprets it.
    struct MetaInfo {
        /// The screen area that the frame shows, in screen coordinates. Its width against the frame's
        /// width gives the capture scale; a zero width means "ask the capturer".
        QELRect captureRect;
        /// The grabber already painted the cursor into the frame.
        bool pointerCaptured = false;
        /// Carried along unchanged by the library's capturers.
        QELRect secondRect;
        /// Carried along unchanged; the engine copies it into its capture statistics.
        bool secondFlag = false;
    };

    /// Adopts `buf` (`size` bytes, owned by the caller, who keeps it alive while the frame uses it) as
    /// the frame's memory; the frame's own memory is freed. `buf` null while a caller's buffer is in use
    /// goes back to own memory of the current data length. Answers 0, or SHARE_ERROR_FAILURE for null
    /// without a caller's buffer in use, `size` below 1, or the frame's own array as `buf`.
    virtual int32_t SetExternalBuf(uint8_t* buf, int size) = 0;
    /// The client's buffer that the frame uses, or null; no reference is added.
    virtual ShareFrameBuffer* GetShareFrameBuffer() = 0;
    /// Hands the client's buffer, with the frame's reference, to the caller and leaves the frame empty
    /// (size 0, no memory). Answers null when no buffer was held.
    virtual ShareFrameBuffer* DetachShareFrameBuffer() = 0;
    /// An opaque pointer that a client capturer may attach instead of pixels; never read by the frame.
    virtual void* GetShareFrameRawBuffer() = 0;
    /// Attaches an opaque pointer (not owned, never read).
    virtual void SetShareFrameRawBuffer(void* raw) = 0;
    /// Stores the timestamp (milliseconds) and forwards it to the client's buffer when one is held.
    virtual void SetTimestamp(uint32_t timestamp) = 0;
    /// The timestamp in milliseconds; 0 until one is set.
    virtual uint32_t GetTimestamp() = 0;
    /// Start of the frame's memory, or null when it has none. The memory may be smaller than the data
    /// length only while a caller's buffer is in use.
    virtual uint8_t* GetFrameData() = 0;
    /// Start of line `index`, or null when the index is outside [0, height) or the line does not lie
    /// wholly inside the memory.
    virtual uint8_t* GetFrameLineData(int index) = 0;
    /// Line length x height in bytes; 0 for format 0, and 0 when that product does not fit in 31 bits
    /// (such a frame holds no memory).
    virtual int GetFrameDataLen() = 0;
    /// The explicit line length when one is set, else the format's default for the width.
    virtual int GetFrameLineBytes() = 0;
    /// Sets an explicit line length and grows own memory when needed. Answers SHARE_ERROR_FAILURE,
    /// changing nothing, for a length below 1 or below 3 x width, or one whose data length would not fit.
    virtual int32_t SetFrameLineBytes(int lineBytes) = 0;
    /// Stores a format 0 to 7 and grows own memory when needed; other values are ignored. Answers the
    /// format now held.
    virtual SHARE_FRAME_FORMAT SetFrameDataFormat(SHARE_FRAME_FORMAT format) = 0;
    /// The format held.
    virtual SHARE_FRAME_FORMAT GetFrameDataFormat() = 0;
    /// Width and height in pixels; answers 0.
    virtual int32_t GetFrameSize(int& width, int& height) = 0;
    /// Stores the size (negative values become 0) and grows own memory when needed. A size whose data
    /// length does not fit leaves the frame without memory. Answers 0.
    virtual int32_t SetFrameSize(int width, int height) = 0;
    /// Sizes the frame for a picture, the way grabbers do before writing: takes a buffer from the
    /// client's factory when one is installed and the buffer holds the picture, else grows own memory.
    /// `lineBytes` 0 or below means the default (format 7 needs one). Answers 0, or SHARE_ERROR_FAILURE,
    /// changing nothing, when there is no usable line length or the picture's size does not fit.
    virtual int32_t SetFrameInfo(SHARE_FRAME_FORMAT format, int width, int height, int lineBytes,
                                 uint32_t timestamp) = 0;
    /// Resizes while keeping the memory when it can: with a client's buffer its Resize is asked (its
    /// status is answered as it is); without one the line length and size are set as by the single
    /// setters. Answers 0, SHARE_ERROR_INVALID_ARGUMENT without a usable line length, or
    /// SHARE_ERROR_FAILURE when the client's buffer is too small.
    virtual int32_t UpdateDimensions(int width, int height, int lineBytes) = 0;
    /// Copies `len` bytes from `src` to the start of the frame. Answers `len`, or 0 (nothing written)
    /// for an empty frame, no memory, null `src`, or `len` negative or above the data length or memory.
    virtual int WriteFrameData(const uint8_t* src, int len) = 0;
    /// Copies a picture of `width` x `height` (the frame's own size) whose rows lie `stride` bytes apart
    /// in `src`, which holds `len` bytes. Answers the bytes taken from `src`, or 0 (nothing written) when
    /// the size differs, `stride` is below 1 or above the line length, or the rows do not fit `len` or
    /// the frame. The rows are copied under the rules of memcpy_s, each into the rest of the frame's
    /// memory from its place on (whole lines as one copy of `len` bytes): a source row that starts
    /// inside that rest, or starts below the row's place and reaches it, is an overlap, reported as
    /// memcpy_s reports it (errno EINVAL and the constraint handler with "memcpy_s: overlap undefined")
    /// before 0 is answered.
    virtual int WriteFrameDataWithStride(const uint8_t* src, int len, int width, int height, int stride) = 0;
    /// Writes one full-width line from `src` (`len` bytes). Answers the bytes written or 0.
    virtual int WriteFrameLineData(int index, const uint8_t* src, int len) = 0;
    /// Copies the start of the frame's memory into `dst`: min(`len`, memory size) bytes. Answers `len`
    /// (the requested length, also when fewer bytes were copied), or 0 for an empty frame, no memory,
    /// null `dst` or a negative `len`.
    virtual int ReadFrameData(uint8_t* dst, int len) = 0;
    /// Reads one full-width line into `dst` (`len` bytes). Answers the bytes read or 0.
    virtual int ReadFrameLineData(int index, uint8_t* dst, int len) = 0;
    /// Writes the rectangle `rect` of the frame from `src`, whose rows are packed (rect width x bytes
    /// per pixel each, no gaps) and which holds `len` bytes. A pixel has the size of its format (4 or 3
    /// bytes; for format 7 the line length / width), so padded lines keep their padding. Answers rows x
    /// row bytes, or 0 when the rectangle is empty or leaves the frame or its lines, or a row would pass
    /// `len` or the memory (rows written before that stay written).
    virtual int WriteFrameAreaData(QELRect& rect, const uint8_t* src, int len) = 0;
    /// Gives `target` this frame's size, timestamp, line length and format through its own operations,
    /// then writes as much of the picture as both hold. Metadata and raw buffer are not copied.
    /// Answers 0, or SHARE_ERROR_INVALID_ARGUMENT for a null target.
    virtual int32_t CopyToIShareFrame(IShareFrame* target) = 0;
    /// Hands the picture to `target`: when both are frames of the library and neither uses a caller's
    /// buffer, the two exchange everything but their reference counts (memory, size, format, line
    /// length, timestamp, metadata, client's buffer, raw buffer); otherwise as CopyToIShareFrame.
    virtual int32_t SwapOrCopyTo(IShareFrame* target) = 0;
    /// Clears the explicit line length and the raw buffer; nothing else.
    virtual void Reset() = 0;
    /// A new empty frame of the same kind with count 0: the caller adds the first reference.
    virtual IShareFrame* CreateAnotherEmptyFrame() = 0;
    /// Stores a copy of the metadata.
    virtual void SetMetaInfo(const MetaInfo& info) = 0;
    /// The stored metadata; all zero for a new frame. The reference lives as long as the frame.
    virtual const MetaInfo& GetMetaInfo() const = 0;

  protected:
    /// A frame is ended by its last Release, never by delete.
    virtual ~IShareFrame() = default;

  public:
    /// Adds a reference; answers the new count. Any thread.
    virtual uint32_t AddRef() = 0;
    /// Drops a reference; answers the new count. The frame is deleted when it reaches 0. Any thread.
    virtual uint32_t Release() = 0;
    /// The current reference count.
    virtual uint32_t GetReference() = 0;
};

static_assert(sizeof(IShareFrame::MetaInfo) == 40);
static_assert(offsetof(IShareFrame::MetaInfo, captureRect) == 0);
static_assert(offsetof(IShareFrame::MetaInfo, pointerCaptured) == 16);
static_assert(offsetof(IShareFrame::MetaInfo, secondRect) == 20);
static_assert(offsetof(IShareFrame::MetaInfo, secondFlag) == 36);

}  // namespace kro

extern "C" {

/// Installs the client's factory of pixel buffers for every frame of the process; null removes it.
/// The client installs it before it creates engines and keeps it alive while any engine exists.
/// Any thread.
DEXMO_API void SetShareFrameBufferFactory(kro::ShareFrameBufferFactory* factory);

/// Asks the installed factory for a buffer with these arguments. Answers the factory's buffer (one
/// reference for the caller) or null, also when no factory is installed. The calling thread.
DEXMO_API kro::ShareFrameBuffer* CreateShareFrameBuffer(kro::SHARE_FRAME_FORMAT format, int width, int height,
                                                        int lineBytes, uint32_t timestamp);

/// The default line length in bytes: 4 x width for formats 1, 2, 4 and 5, 3 x width for 3 and 6, 0 for
/// 0, 7 and every other value. The width's sign is not checked; a product that does not fit in 32 bits
/// answers 0. Any thread.
DEXMO_API int GetDefaultLineBytes(kro::SHARE_FRAME_FORMAT format, int width);
}
