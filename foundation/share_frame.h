#pragma once

#include <cstdint>

#include "dexmo/geometry.h"
#include "dexmo/platform/reference_control.h"
#include "dexmo/share_frame.h"

/// The library's frame. Its memory is in one of three modes:
///   own memory      m_pExternalBuf null; m_pOwnBuf (possibly null) is owned and only ever grows,
///   caller's memory m_pExternalBuf set by SetExternalBuf, m_pFrameBuffer null, not owned,
///   factory memory  m_pFrameBuffer held (one reference) and m_pExternalBuf its data.
/// m_nCapacity is always the size of the memory in use (0 without memory). Every copy is bounded by the
/// capacity, because a caller's memory can be smaller than the data length.
///
/// No lock: one thread uses a frame at a time; only the reference count is atomic.
class CShareFrame : public kro::IShareFrame, public CRkReferenceControlT<CRkMutexThread> {
  public:
    CShareFrame() = default;
    ~CShareFrame() override;

    int32_t SetExternalBuf(uint8_t* buf, int size) override;
    kro::ShareFrameBuffer* GetShareFrameBuffer() override { return m_pFrameBuffer; }
    kro::ShareFrameBuffer* DetachShareFrameBuffer() override;
    void* GetShareFrameRawBuffer() override { return m_pRawBuffer; }
    void SetShareFrameRawBuffer(void* raw) override { m_pRawBuffer = raw; }
    void SetTimestamp(uint32_t timestamp) override;
    uint32_t GetTimestamp() override { return m_uTimestamp; }
    uint8_t* GetFrameData() override { return _Memory(); }
    uint8_t* GetFrameLineData(int index) override;
    int GetFrameDataLen() override;
    int GetFrameLineBytes() override { return _LineBytes(); }
    int32_t SetFrameLineBytes(int lineBytes) override;
    kro::SHARE_FRAME_FORMAT SetFrameDataFormat(kro::SHARE_FRAME_FORMAT format) override;
    kro::SHARE_FRAME_FORMAT GetFrameDataFormat() override { return m_eFormat; }
    int32_t GetFrameSize(int& width, int& height) override;
    int32_t SetFrameSize(int width, int height) override;
    int32_t SetFrameInfo(kro::SHARE_FRAME_FORMAT format, int width, int height, int lineBytes,
                         uint32_t timestamp) override;
    int32_t UpdateDimensions(int width, int height, int lineBytes) override;
    int WriteFrameData(const uint8_t* src, int len) override;
    int WriteFrameDataWithStride(const uint8_t* src, int len, int width, int height, int stride) override;
    int WriteFrameLineData(int index, const uint8_t* src, int len) override;
    int ReadFrameData(uint8_t* dst, int len) override;
    int ReadFrameLineData(int index, uint8_t* dst, int len) override;
    int WriteFrameAreaData(QELRect& rect, const uint8_t* src, int len) override;
    int32_t CopyToIShareFrame(kro::IShareFrame* target) override;
    int32_t SwapOrCopyTo(kro::IShareFrame* target) override;
    void Reset() override;
    kro::IShareFrame* CreateAnotherEmptyFrame() override { return new CShareFrame(); }
    void SetMetaInfo(const MetaInfo& info) override { m_metaInfo = info; }
    const MetaInfo& GetMetaInfo() const override { return m_metaInfo; }
    uint32_t AddRef() override { return CRkReferenceControlT::AddRef(); }
    uint32_t Release() override { return CRkReferenceControlT::Release(); }
    uint32_t GetReference() override { return CRkReferenceControlT::GetReference(); }

    /// Width and height through a QELSize; answers 0.
    virtual int32_t GetFrameSize(QELSize& size);
    /// SetFrameSize(size.width, size.height).
    virtual int32_t SetFrameSize(QELSize size);
    /// Reads the rectangle `rect` of the frame into `dst` (packed rows, `len` bytes). Answers rows x row
    /// bytes, or 0 under the same rules as WriteFrameAreaData (the rows that fit are read first).
    virtual int ReadFrameAreaData(QELRect& rect, uint8_t* dst, int len);
    /// Grows own memory to the data length when the capacity is smaller. Answers false only when a
    /// caller's or the factory's memory is in use and too small (nothing changes then). A failed
    /// allocation, or a data length that does not fit in 31 bits, leaves the frame without memory
    /// (capacity 0) and still answers true.
    virtual bool _ExpandFrameData();

    /// True when the frame holds a whole picture: a size of at least 1 x 1, a known format, and memory
    /// of at least the data length. A frame without pixels must never reach a client.
    bool HasPixels() const;
    /// The size in bytes of the memory in use; 0 without memory.
    int GetCapacity() const { return m_nCapacity; }

  private:
    uint8_t* _Memory() const { return m_pExternalBuf != nullptr ? m_pExternalBuf : m_pOwnBuf; }
    bool _IsEmpty() const { return m_nWidth < 1 || m_nHeight < 1; }
    int _LineBytes() const;
    /// Line length x height, computed wide so that an oversized frame is seen as such.
    int64_t _DataLength() const;
    void _FreeOwnBuf();
    /// Stops using the client's buffer and hands it, with the frame's reference, to the caller; null
    /// when none is held.
    kro::ShareFrameBuffer* _TakeFrameBuffer();
    void _DropFrameBuffer();
    bool _AdoptFrameBuffer(kro::ShareFrameBuffer* buffer, kro::SHARE_FRAME_FORMAT format, int width,
                           int height, int lineBytes, int minimumLineBytes, uint32_t timestamp);
    /// Moves a rectangle between the frame and a packed buffer: into the frame when kToFrame.
    template <bool kToFrame, class Byte>
    int _MoveArea(const QELRect& rect, Byte* buf, int len);
    void _SwapWith(CShareFrame& other);

    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    uint8_t* m_pOwnBuf = nullptr;
    uint8_t* m_pExternalBuf = nullptr;
    int32_t m_nCapacity = 0;
    int32_t m_nLineBytes = 0;
    kro::SHARE_FRAME_FORMAT m_eFormat = kro::SHARE_FRAME_FORMAT_UNKNOWN;
    uint32_t m_uTimestamp = 0;
    MetaInfo m_metaInfo;
    kro::ShareFrameBuffer* m_pFrameBuffer = nullptr;
    void* m_pRawBuffer = nullptr;
};
