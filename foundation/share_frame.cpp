/*
 * Keeps one picture's size, format, line length and timestamp over memory that the frame owns,
 * borrows from a caller or gets from the client's buffer factory, and copies pixels in and out of
 * it. The layout is derived from these fields on demand, and the setters for size, format and line
 * length end in _ExpandFrameData, so that own memory follows the layout. SetFrameInfo offers the
 * picture to the factory first and falls back to those setters when no usable buffer comes back.
 * The copying methods check their range against m_nCapacity before bytes move, and most answer 0
 * when they refuse. The factory pointer is shared by all frames, while the other picture state
 * belongs to one frame.
 */
#include "foundation/share_frame.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>
#include <utility>

#include "dexmo/safe_lib.h"
#include "dexmo/share_errors.h"
#include "foundation/row_copy.h"
#include "foundation/safe_lib_memory.h"
#include "foundation/share_trace.h"

namespace {

using kro::SHARE_FRAME_FORMAT;

/// The largest picture a frame holds: its data length must fit the 32-bit lengths of the interface.
constexpr int64_t kMaxFrameBytes = INT32_MAX;

/// The client's factory; written by the client (usually once, before engines exist), read by frames on
/// capture threads.
std::atomic<kro::ShareFrameBufferFactory*> g_pShareFrameBufferFactory{nullptr};

/// Repeated allocation failures are traced once in 300, the first one always.
ShareTraceThinner g_expandFailureThinner(300);

bool IsKnownFormat(SHARE_FRAME_FORMAT format) {
    // The unsigned cast turns a negative value into a very large one, so this one comparison
    // refuses values on both sides of the range.
    return static_cast<uint32_t>(format) <= static_cast<uint32_t>(kro::SHARE_FRAME_FORMAT_RAW);
}

// Whether a copy between `rows` lines of a frame (`rowBytes` each, `lineBytes` apart from `lines` on) and
// the same bytes packed at `packed` would meet a byte on both sides. Such a copy is refused: its result
// would hang on the order of the copy. A copy of every row onto itself is none: it changes nothing.
bool RowsOverlapPacked(const uint8_t* lines, int64_t lineBytes, const uint8_t* packed, int64_t rowBytes,
                       int64_t rows) {
    const auto l = reinterpret_cast<uintptr_t>(lines);
    const auto p = reinterpret_cast<uintptr_t>(packed);
    // Empty copies leave here, which also keeps a zero lineBytes away from the modulo below. At
    // equal addresses a single row, or rows without padding, land exactly on themselves.
    if (rows < 1 || rowBytes < 1 || (p == l && (rows == 1 || lineBytes == rowBytes))) return false;
    const auto packedBytes = static_cast<uint64_t>(rows * rowBytes);
    if (p < l) return l - p < packedBytes;
    const uint64_t offset = p - l;
    // The span ends with the last row's pixels, not with its padding: 3 rows of 12 bytes, 16
    // apart, span 2 x 16 + 12 = 44 bytes, so packed bytes starting at offset 44 touch nothing.
    if (offset >= static_cast<uint64_t>((rows - 1) * lineBytes + rowBytes)) return false;
    // The packed bytes start inside a row, or in the gap after one and reach the next.
    const uint64_t inLine = offset % static_cast<uint64_t>(lineBytes);
    // With rows of 12 bytes, 16 apart, offset 13 lies in the gap and the next row starts 3 bytes
    // on, so more than 3 packed bytes collide. A next row does exist, because the span test above
    // has ruled out the gap after the last one.
    return inLine < static_cast<uint64_t>(rowBytes) ||
           packedBytes > static_cast<uint64_t>(lineBytes) - inLine;
}

bool HasPixelFormat(SHARE_FRAME_FORMAT format) {
    return format != kro::SHARE_FRAME_FORMAT_UNKNOWN && IsKnownFormat(format);
}

}  // namespace

extern "C" {

void SetShareFrameBufferFactory(kro::ShareFrameBufferFactory* factory) {
    // The release store pairs with the acquire load in CreateShareFrameBuffer, so a thread that
    // sees the pointer also sees what was written to the factory before it was set. Null switches
    // the factory off, and ownership is not taken.
    g_pShareFrameBufferFactory.store(factory, std::memory_order_release);
}

kro::ShareFrameBuffer* CreateShareFrameBuffer(kro::SHARE_FRAME_FORMAT format, int width, int height,
                                              int lineBytes, uint32_t timestamp) {
    // Loaded once into a local, so the null test and the call use the same factory even when
    // another thread replaces it in between.
    kro::ShareFrameBufferFactory* factory = g_pShareFrameBufferFactory.load(std::memory_order_acquire);
    if (factory == nullptr) return nullptr;
    try {
        return factory->CreateShareFrameBuffer(format, width, height, lineBytes, timestamp);
    } catch (...) {
        // A factory that throws gives no buffer; the frame keeps to its own memory.
        return nullptr;
    }
}

// Line length without padding: 640 pixels give 2560 bytes in a four-byte format and 1920 in a
// three-byte one. Formats without a fixed pixel size, raw among them, give 0, and a negative width
// gives a negative length, so callers test for less than 1.
int GetDefaultLineBytes(kro::SHARE_FRAME_FORMAT format, int width) {
    int64_t bytesPerPixel = 0;
    switch (format) {
        case kro::SHARE_FRAME_FORMAT_RGBA:
        case kro::SHARE_FRAME_FORMAT_ARGB:
        case kro::SHARE_FRAME_FORMAT_BGRA:
        case kro::SHARE_FRAME_FORMAT_ABGR:
            bytesPerPixel = 4;
            break;
        case kro::SHARE_FRAME_FORMAT_RGB:
        case kro::SHARE_FRAME_FORMAT_BGR:
            bytesPerPixel = 3;
            break;
        default:
            return 0;
    }
    // Computed in 64 bits so that an oversized width is noticed: 600,000,000 pixels of 4 bytes
    // exceed INT32_MAX and answer 0 instead of a wrapped length.
    const int64_t line = bytesPerPixel * width;
    if (line > INT32_MAX || line < INT32_MIN) return 0;
    return static_cast<int>(line);
}

}  // extern "C"

// m_pExternalBuf is not freed here: it belongs to the caller or to the factory buffer, whose
// memory is given up through Release.
CShareFrame::~CShareFrame() {
    if (m_pFrameBuffer != nullptr) m_pFrameBuffer->Release();
    delete[] m_pOwnBuf;
}

int CShareFrame::_LineBytes() const {
    if (m_eFormat == kro::SHARE_FRAME_FORMAT_UNKNOWN) return 0;
    // A line length set explicitly wins over the default, which is how padded lines and raw
    // pictures get theirs.
    if (m_nLineBytes > 0) return m_nLineBytes;
    return GetDefaultLineBytes(m_eFormat, m_nWidth);
}

int64_t CShareFrame::_DataLength() const {
    if (m_eFormat == kro::SHARE_FRAME_FORMAT_UNKNOWN) return 0;
    return static_cast<int64_t>(_LineBytes()) * m_nHeight;
}

void CShareFrame::_FreeOwnBuf() {
    delete[] m_pOwnBuf;
    m_pOwnBuf = nullptr;
}

kro::ShareFrameBuffer* CShareFrame::_TakeFrameBuffer() {
    if (m_pFrameBuffer == nullptr) return nullptr;
    // The memory in use is the buffer's (or a caller's adopted since); own memory stays with its size.
    if (m_pExternalBuf != nullptr) {
        m_pExternalBuf = nullptr;
        m_nCapacity = 0;
    }
    // The member is cleared as the pointer is handed out, so the frame's one reference has a
    // single holder and the destructor cannot release it a second time.
    return std::exchange(m_pFrameBuffer, nullptr);
}

void CShareFrame::_DropFrameBuffer() {
    if (kro::ShareFrameBuffer* buffer = _TakeFrameBuffer()) buffer->Release();
}

bool CShareFrame::HasPixels() const {
    const int64_t length = _DataLength();
    return !_IsEmpty() && HasPixelFormat(m_eFormat) && _Memory() != nullptr && length > 0 &&
           length <= m_nCapacity;
}

int32_t CShareFrame::SetExternalBuf(uint8_t* buf, int size) {
    if (buf == nullptr) {
        if (m_pExternalBuf == nullptr) return kro::SHARE_ERROR_FAILURE;
        m_pExternalBuf = nullptr;
        // The capacity still describes the memory just given up. Left as it was, it could make
        // _ExpandFrameData answer early and leave the frame claiming bytes it does not have.
        m_nCapacity = 0;
        _ExpandFrameData();
        return kro::SHARE_OK;
    }
    // The frame's own block is refused because the next step frees it, and the frame would then
    // point at released memory.
    if (size < 1 || buf == m_pOwnBuf) return kro::SHARE_ERROR_FAILURE;
    _FreeOwnBuf();
    m_pExternalBuf = buf;
    m_nCapacity = size;
    return kro::SHARE_OK;
}

// The caller receives the frame's reference and must release it. The frame becomes 0 x 0 and so
// counts as empty, while format and timestamp stay. Without a buffer nothing changes.
kro::ShareFrameBuffer* CShareFrame::DetachShareFrameBuffer() {
    kro::ShareFrameBuffer* buffer = _TakeFrameBuffer();
    if (buffer == nullptr) return nullptr;
    m_nWidth = 0;
    m_nHeight = 0;
    m_nLineBytes = 0;
    return buffer;
}

void CShareFrame::SetTimestamp(uint32_t timestamp) {
    m_uTimestamp = timestamp;
    // The buffer carries a timestamp of its own, kept equal here because a client may read it from
    // the buffer after detaching it.
    if (m_pFrameBuffer != nullptr) m_pFrameBuffer->SetTimestamp(timestamp);
}

uint8_t* CShareFrame::GetFrameLineData(int index) {
    uint8_t* memory = _Memory();
    const int64_t line = _LineBytes();
    if (memory == nullptr || index < 0 || index >= m_nHeight || line < 1) return nullptr;
    // The whole line must lie inside the memory, not just its first byte: with lines of 100 bytes
    // and a capacity of 250, index 1 ends at 200 and is given, index 2 would end at 300 and
    // answers null.
    if ((static_cast<int64_t>(index) + 1) * line > m_nCapacity) return nullptr;
    return memory + index * line;
}

int CShareFrame::GetFrameDataLen() {
    const int64_t length = _DataLength();
    // A length beyond 31 bits is answered as 0, since a narrowed value would look like a valid but
    // wrong size.
    return length > kMaxFrameBytes ? 0 : static_cast<int>(length);
}

int32_t CShareFrame::SetFrameLineBytes(int lineBytes) {
    // The floor is three bytes a pixel: at width 640 a line below 1920 is refused. Both tests come
    // before the store, so a refusal leaves the line length in use untouched.
    if (lineBytes < 1 || static_cast<int64_t>(lineBytes) < 3 * static_cast<int64_t>(m_nWidth)) {
        return kro::SHARE_ERROR_FAILURE;
    }
    if (static_cast<int64_t>(lineBytes) * m_nHeight > kMaxFrameBytes) return kro::SHARE_ERROR_FAILURE;
    m_nLineBytes = lineBytes;
    _ExpandFrameData();
    return kro::SHARE_OK;
}

// Answers the format in force afterwards, so a caller detects a refused value by comparing it with
// the one passed in.
kro::SHARE_FRAME_FORMAT CShareFrame::SetFrameDataFormat(kro::SHARE_FRAME_FORMAT format) {
    if (IsKnownFormat(format)) {
        m_eFormat = format;
        _ExpandFrameData();
    }
    return m_eFormat;
}

int32_t CShareFrame::GetFrameSize(int& width, int& height) {
    width = m_nWidth;
    height = m_nHeight;
    return kro::SHARE_OK;
}

int32_t CShareFrame::SetFrameSize(int width, int height) {
    // Negative sizes become 0, which makes the frame empty and its data length 0. A smaller size
    // keeps the larger memory, because _ExpandFrameData does not shrink.
    m_nWidth = std::max(width, 0);
    m_nHeight = std::max(height, 0);
    _ExpandFrameData();
    return kro::SHARE_OK;
}

int32_t CShareFrame::GetFrameSize(QELSize& size) {
    return GetFrameSize(size.width, size.height);
}

int32_t CShareFrame::SetFrameSize(QELSize size) {
    return SetFrameSize(size.width, size.height);
}

bool CShareFrame::_ExpandFrameData() {
    const int64_t length = _DataLength();
    if (m_nCapacity >= length) return true;
    if (m_pExternalBuf != nullptr) return false;

    // The old block goes before the new one is requested, so growing discards the pixels and the
    // new bytes are uninitialised. With capacity set to 0 first, a failed allocation leaves a
    // frame that consistently has no memory.
    _FreeOwnBuf();
    m_nCapacity = 0;
    const char* failure = "size does not fit";
    if (length <= kMaxFrameBytes) {
        try {
            m_pOwnBuf = new uint8_t[static_cast<size_t>(length)];
            m_nCapacity = static_cast<int32_t>(length);
            return true;
        } catch (const std::bad_alloc& error) {
            failure = error.what();
        }
    }
    SHARE_TRACE_THINNED(g_expandFailureThinner, RK_TRACE_ERROR,
                        "CShareFrame fail expand memory, size=" << length << ",e=" << failure << " [this="
                                                                << static_cast<const void*>(this) << "]");
    // A failure is visible through the capacity of 0, and thus through HasPixels, not through this
    // answer.
    return true;
}

// Puts a factory buffer under the frame if it can hold the picture. Every refusal comes before the
// frame's fields change, and the buffer's reference passes to the frame only on true; on false the
// caller still has to release it.
bool CShareFrame::_AdoptFrameBuffer(kro::ShareFrameBuffer* buffer, kro::SHARE_FRAME_FORMAT format, int width,
                                    int height, int lineBytes, int minimumLineBytes, uint32_t timestamp) {
    uint8_t* data = buffer->GetData();
    const int size = buffer->GetSize();
    const int rows = std::max(height, 0);
    if (data == nullptr || size < 1 || size < static_cast<int64_t>(minimumLineBytes) * rows) return false;

    int usedLineBytes = lineBytes;
    if (format != kro::SHARE_FRAME_FORMAT_RAW && buffer->HasLineBytes())
        usedLineBytes = buffer->GetLineBytes();
    usedLineBytes = std::max(usedLineBytes, 0);
    // A buffer that dictates padded lines must hold them all, and its lines must hold a row of pixels.
    const int defaultLineBytes = GetDefaultLineBytes(format, width);
    const int64_t effectiveLineBytes = usedLineBytes > 0 ? usedLineBytes : defaultLineBytes;
    // For a four-byte format at width 100 the default is 400: a buffer with lines of 384 is
    // refused, while one with lines of 416 and 10 rows passes if it holds at least 4160 bytes.
    if (effectiveLineBytes < 1 || effectiveLineBytes < defaultLineBytes) return false;
    if (size < effectiveLineBytes * rows) return false;

    if (SetExternalBuf(data, size) != kro::SHARE_OK) return false;
    m_pFrameBuffer = buffer;
    m_eFormat = format;
    m_nWidth = std::max(width, 0);
    m_nHeight = rows;
    m_nLineBytes = usedLineBytes;
    m_uTimestamp = timestamp;
    return true;
}

int32_t CShareFrame::SetFrameInfo(kro::SHARE_FRAME_FORMAT format, int width, int height, int lineBytes,
                                  uint32_t timestamp) {
    // All refusals happen before the old buffer is dropped, so a failed call leaves the previous
    // picture intact. A raw picture must bring its line length, as its default is 0.
    const int minimumLineBytes = lineBytes > 0 ? lineBytes : GetDefaultLineBytes(format, width);
    if (minimumLineBytes < 1) return kro::SHARE_ERROR_FAILURE;
    if (static_cast<int64_t>(minimumLineBytes) * std::max(height, 0) > kMaxFrameBytes) {
        return kro::SHARE_ERROR_FAILURE;
    }

    _DropFrameBuffer();
    Reset();
    kro::ShareFrameBuffer* buffer = CreateShareFrameBuffer(format, width, height, lineBytes, timestamp);
    if (buffer != nullptr &&
        _AdoptFrameBuffer(buffer, format, width, height, lineBytes, minimumLineBytes, timestamp)) {
        return kro::SHARE_OK;
    }

    // Must precede the setters: a raw picture has no default line, so its data length would be 0
    // and no memory would be sized for it. SetFrameLineBytes may refuse the same value later, for
    // example 800 at width 640, and this one then stays.
    if (format == kro::SHARE_FRAME_FORMAT_RAW) m_nLineBytes = lineBytes;
    SetFrameDataFormat(format);
    SetFrameSize(width, height);
    SetFrameLineBytes(lineBytes);  // a refused line leaves the default (format 7 keeps the line set above)
    m_uTimestamp = timestamp;
    // Reached with a buffer only when adoption was refused, so the reference from the factory is
    // still held here.
    if (buffer != nullptr) buffer->Release();
    return kro::SHARE_OK;
}

int32_t CShareFrame::UpdateDimensions(int width, int height, int lineBytes) {
    m_nLineBytes = 0;
    if (m_pFrameBuffer == nullptr) {
        SetFrameLineBytes(lineBytes);
        SetFrameSize(width, height);
        return kro::SHARE_OK;
    }

    const int minimumLineBytes = lineBytes > 0 ? lineBytes : GetDefaultLineBytes(m_eFormat, width);
    if (minimumLineBytes < 1) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    // The memory in use must already hold the requested layout; the buffer is not asked to resize
    // beyond it.
    if (m_nCapacity < static_cast<int64_t>(minimumLineBytes) * std::max(height, 0)) {
        return kro::SHARE_ERROR_FAILURE;
    }
    // Decided before Resize, because afterwards GetData may answer a new address and the
    // comparison would no longer tell whose memory the frame was using.
    const bool usesBufferMemory = m_pExternalBuf != nullptr && m_pExternalBuf == m_pFrameBuffer->GetData();
    const int32_t status = m_pFrameBuffer->Resize(width, height, lineBytes);
    if (status != kro::SHARE_OK) return status;
    m_nWidth = std::max(width, 0);
    m_nHeight = std::max(height, 0);
    m_nLineBytes = std::max(lineBytes, 0);
    if (usesBufferMemory) {
        // A resized buffer may have moved its memory; never keep a pointer to what it gave up.
        uint8_t* data = m_pFrameBuffer->GetData();
        const int size = m_pFrameBuffer->GetSize();
        const bool usable = data != nullptr && size > 0;
        m_pExternalBuf = usable ? data : nullptr;
        m_nCapacity = usable ? size : 0;
    }
    return kro::SHARE_OK;
}

int CShareFrame::WriteFrameData(const uint8_t* src, int len) {
    uint8_t* memory = _Memory();
    if (_IsEmpty() || memory == nullptr || src == nullptr || len < 0) return 0;
    // Source and memory are each treated as one row of len bytes, so padding is copied along with
    // the pixels. Fewer bytes than the data length are accepted and fill the start of the picture.
    if (len > _DataLength() || len > m_nCapacity || RowsOverlapPacked(memory, len, src, len, 1)) return 0;
    RowCopy::CopyRow(memory, src, static_cast<size_t>(len));
    return len;
}

int CShareFrame::ReadFrameData(uint8_t* dst, int len) {
    const uint8_t* memory = _Memory();
    if (_IsEmpty() || memory == nullptr || dst == nullptr || len < 0) return 0;
    // Bounded by the memory, not by the data length. When the memory is shorter than len, the rest
    // of dst is left unwritten.
    const int count = std::min(len, m_nCapacity);
    if (RowsOverlapPacked(memory, count, dst, count, 1)) return 0;
    RowCopy::CopyRow(dst, memory, static_cast<size_t>(count));
    // The requested length, also when the memory held less.
    return len;
}

int CShareFrame::WriteFrameDataWithStride(const uint8_t* src, int len, int width, int height, int stride) {
    uint8_t* memory = _Memory();
    if (_IsEmpty() || memory == nullptr || src == nullptr) return 0;
    int frameWidth = 0;
    int frameHeight = 0;
    GetFrameSize(frameWidth, frameHeight);
    if (width != frameWidth || height != frameHeight) return 0;
    const int64_t line = _LineBytes();
    // stride is the source's line length and may be shorter than the frame's, but not longer, or a
    // row would run into the next one.
    if (line < stride || stride < 1) return 0;

    // Whole lines are one copy of len bytes; shorter rows are copied one by one, and the source must
    // hold every row within len.
    int64_t rows = 1;
    int64_t rowBytes = len;
    if (stride == line) {
        if (len < 0 || len > _DataLength() || len > m_nCapacity) return 0;
    } else {
        rows = height;
        rowBytes = stride;
        // The last row needs no padding behind it: with frame lines of 1920, a stride of 1900 and
        // 3 rows, the copy ends at 2 x 1920 + 1900 = 5740, while the source supplies 5700 bytes.
        const int64_t end = static_cast<int64_t>(height - 1) * line + stride;
        if (len < 0 || rows * stride > len || rows * stride > _DataLength() || end > m_nCapacity) return 0;
    }
    // These copies answer and report as memcpy_s does, an overlap included.
    if (SafeLib::CopyRows(memory, static_cast<size_t>(line), static_cast<rsize_t>(m_nCapacity), src,
                          static_cast<size_t>(stride), static_cast<rsize_t>(rowBytes),
                          static_cast<size_t>(rows)) != 0) {
        return 0;
    }
    return static_cast<int>(rows * rowBytes);
}

// One body serves both directions so that their bounds cannot drift apart. Byte is const for
// writes into the frame, where buf is the source, and mutable for reads.
template <bool kToFrame, class Byte>
int CShareFrame::_MoveArea(const QELRect& rect, Byte* buf, int len) {
    uint8_t* memory = _Memory();
    if (_IsEmpty() || memory == nullptr || buf == nullptr || len < 0) return 0;
    // right and bottom are exclusive, so they may equal the frame's width and height.
    if (rect.left < 0 || rect.top < 0 || rect.bottom <= rect.top || rect.right <= rect.left ||
        rect.right > m_nWidth || rect.bottom > m_nHeight) {
        return 0;
    }
    const int64_t line = _LineBytes();
    // The format fixes the pixel size, so padded lines keep their pixels where they are; only a raw
    // picture derives it from its line.
    int64_t bytesPerPixel = GetDefaultLineBytes(m_eFormat, 1);
    // A raw line of 1300 bytes at width 640 gives 2 bytes a pixel; the division drops the
    // remaining 20 bytes, which count as padding.
    if (bytesPerPixel < 1) bytesPerPixel = line / m_nWidth;
    const int64_t rowBytes = (static_cast<int64_t>(rect.right) - rect.left) * bytesPerPixel;
    // The last test keeps a row inside its own line when a set line length is shorter than the
    // pixels need.
    if (rowBytes < 1 || len < rowBytes || rect.right * bytesPerPixel > line) return 0;

    const int64_t rows = static_cast<int64_t>(rect.bottom) - rect.top;
    const int64_t first = rect.top * line + rect.left * bytesPerPixel;
    // The rows that lie inside both the memory and the caller's length move; the first row that would
    // pass either ends the copy, which then answers 0 with the rows before it moved.
    int64_t moved = first + rowBytes > m_nCapacity ? 0 : (m_nCapacity - first - rowBytes) / line + 1;
    // With lines of 100, rows of 40, first at 20 and a capacity of 250, the memory allows (250 -
    // 20 - 40) / 100 + 1 = 2 rows, as a third would end at 260. The rectangle's height and the
    // caller's length can lower that further.
    moved = std::min({moved, rows, len / rowBytes});
    if (moved < 1 || RowsOverlapPacked(memory + first, line, buf, rowBytes, moved)) return 0;
    if constexpr (kToFrame) {
        RowCopy::CopyRows(memory + first, static_cast<size_t>(line), buf, static_cast<size_t>(rowBytes),
                          static_cast<size_t>(rowBytes), static_cast<size_t>(moved));
    } else {
        RowCopy::CopyRows(buf, static_cast<size_t>(rowBytes), memory + first, static_cast<size_t>(line),
                          static_cast<size_t>(rowBytes), static_cast<size_t>(moved));
    }
    return moved == rows ? static_cast<int>(rows * rowBytes) : 0;
}

int CShareFrame::WriteFrameAreaData(QELRect& rect, const uint8_t* src, int len) {
    return _MoveArea<true>(rect, src, len);
}

int CShareFrame::ReadFrameAreaData(QELRect& rect, uint8_t* dst, int len) {
    return _MoveArea<false>(rect, dst, len);
}

int CShareFrame::WriteFrameLineData(int index, const uint8_t* src, int len) {
    if (_IsEmpty() || index < 0 || index >= m_nHeight) return 0;
    // A rectangle one row high and as wide as the picture, so the pixels move without the line's
    // padding. A len shorter than the row answers 0, and a longer one is used only up to the row's
    // end.
    QELRect line(0, index, m_nWidth, index + 1);
    return WriteFrameAreaData(line, src, len);
}

int CShareFrame::ReadFrameLineData(int index, uint8_t* dst, int len) {
    if (_IsEmpty() || index < 0 || index >= m_nHeight) return 0;
    QELRect line(0, index, m_nWidth, index + 1);
    return ReadFrameAreaData(line, dst, len);
}

int32_t CShareFrame::CopyToIShareFrame(kro::IShareFrame* target) {
    if (target == nullptr) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    if (target == this) return kro::SHARE_OK;
    // Size goes first because a CShareFrame judges a line length against the width and height it
    // already has. Meta info and the raw buffer pointer are not carried over, unlike in a swap.
    target->SetFrameSize(m_nWidth, m_nHeight);
    target->SetTimestamp(m_uTimestamp);
    target->SetFrameLineBytes(_LineBytes());  // a refusal leaves the target's default
    target->SetFrameDataFormat(m_eFormat);
    // The smallest of the three lengths keeps the copy inside what this picture describes, what
    // the target accepts and what this frame's memory really holds.
    const int64_t count = std::min(
        {_DataLength(), static_cast<int64_t>(target->GetFrameDataLen()), static_cast<int64_t>(m_nCapacity)});
    const uint8_t* memory = _Memory();
    if (count > 0 && memory != nullptr) target->WriteFrameData(memory, static_cast<int>(count));
    return kro::SHARE_OK;
}

// Exchanges every field declared in the class but not the reference counts, which belong to the
// frame objects and their holders. A new field has to be added here too, or it would stay behind
// while its picture moves.
void CShareFrame::_SwapWith(CShareFrame& other) {
    std::swap(m_nWidth, other.m_nWidth);
    std::swap(m_nHeight, other.m_nHeight);
    std::swap(m_eFormat, other.m_eFormat);
    std::swap(m_nCapacity, other.m_nCapacity);
    std::swap(m_pOwnBuf, other.m_pOwnBuf);
    std::swap(m_uTimestamp, other.m_uTimestamp);
    std::swap(m_nLineBytes, other.m_nLineBytes);
    std::swap(m_metaInfo, other.m_metaInfo);
    std::swap(m_pExternalBuf, other.m_pExternalBuf);
    std::swap(m_pFrameBuffer, other.m_pFrameBuffer);
    std::swap(m_pRawBuffer, other.m_pRawBuffer);
}

int32_t CShareFrame::SwapOrCopyTo(kro::IShareFrame* target) {
    // A caller's memory stays with the frame it was given to, so such a picture is copied.
    const auto canSwap = [](const CShareFrame& frame) {
        // External memory is exchangeable when a factory buffer is held, because the buffer and
        // its reference move along with the pointer.
        return frame.m_pFrameBuffer != nullptr || frame.m_pExternalBuf == nullptr;
    };
    // A null target or another implementation of the interface gives null here and takes the
    // copying path, which also answers the error for null.
    auto* other = dynamic_cast<CShareFrame*>(target);
    if (other != nullptr && canSwap(*this) && canSwap(*other)) {
        _SwapWith(*other);
        return kro::SHARE_OK;
    }
    return CopyToIShareFrame(target);
}

// Size, format, timestamp and memory stay. SetFrameInfo relies on the cleared line length, so that
// a line from the previous picture does not carry over into the next.
void CShareFrame::Reset() {
    m_nLineBytes = 0;
    m_pRawBuffer = nullptr;
}
