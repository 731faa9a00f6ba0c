#include "engine/share_capturer_dummy.h"

#include <cstring>
#include <limits>
#include <new>

#include "foundation/dexmo_config.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"

namespace {

constexpr int kBytesPerPixel = 4;
constexpr uint8_t kWhite = 0xFF;
constexpr uint8_t kBlack = 0x00;

QELSize ConfiguredSize() {
    DexmoConfig* config = DexmoConfig::Instance();
    return QELSize(config->GetDummyCaptureWidth(), config->GetDummyCaptureHeight());
}

/// The bytes of a picture of `size`, or -1 when it is empty or would not fit a frame (whose data length
/// is an int).
int64_t PictureBytes(QELSize size) {
    if (size.width < 1 || size.height < 1) return -1;
    constexpr int64_t kFrameLimit = std::numeric_limits<int32_t>::max();
    const int64_t lineBytes = int64_t{size.width} * kBytesPerPixel;
    if (lineBytes > kFrameLimit || size.height > kFrameLimit / lineBytes) return -1;
    return lineBytes * size.height;
}

}  // namespace

CShareCapturerDummy::CShareCapturerDummy(std::shared_ptr<ShareCapturerContext>& context)
    : CShareCapturer(context) {
    _EnsureImage(ConfiguredSize());
}

CShareCapturerDummy::~CShareCapturerDummy() = default;

bool CShareCapturerDummy::_EnsureImage(QELSize size) {
    if (m_pImage && size == m_sizeImage) return true;
    if (!m_pImage && size == m_sizeRefused) return false;
    m_pImage.reset();
    m_sizeImage = QELSize();
    m_nLine = 0;
    const int64_t bytes = PictureBytes(size);
    if (bytes > 0) m_pImage.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (!m_pImage) {
        m_sizeRefused = size;
        SHARE_TRACE_ERROR("[CShareCapturerDummy::_EnsureImage] cannot hold a picture of "
                          << size.width << "x" << size.height << " [this=" << static_cast<const void*>(this)
                          << "]");
        return false;
    }
    std::memset(m_pImage.get(), kWhite, static_cast<size_t>(bytes));
    m_sizeImage = size;
    m_sizeRefused = QELSize();
    return true;
}

void CShareCapturerDummy::_FillRow(int row, uint8_t value) {
    const size_t lineBytes = static_cast<size_t>(m_sizeImage.width) * kBytesPerPixel;
    std::memset(m_pImage.get() + static_cast<size_t>(row) * lineBytes, value, lineBytes);
}

int32_t CShareCapturerDummy::Capture(kro::IShareFrame* frame) {
    if (frame == nullptr || !_EnsureImage(ConfiguredSize())) return kro::SHARE_ERROR_FAILURE;
    if (IsPaused()) return kro::SHARE_RESULT_NO_NEW_FRAME;
    if (m_spContext) m_spContext->UpdateShareCapturerContext();

    _FillRow(m_nLine, kWhite);
    m_nLine = (m_nLine + 1) % m_sizeImage.height;
    _FillRow(m_nLine, kBlack);

    const int lineBytes = m_sizeImage.width * kBytesPerPixel;
    const int dataBytes = lineBytes * m_sizeImage.height;
    frame->SetFrameSize(m_sizeImage.width, m_sizeImage.height);
    frame->SetFrameLineBytes(lineBytes);
    frame->SetFrameDataFormat(kro::SHARE_FRAME_FORMAT_RGBA);
    // A frame that cannot hold the picture (its memory failed to grow, or a client's buffer is too small)
    // writes nothing; it must not be delivered as a picture.
    if (frame->WriteFrameData(m_pImage.get(), dataBytes) != dataBytes) return kro::SHARE_ERROR_OUT_OF_MEMORY;
    frame->SetTimestamp(ShareUtil::GetCaptureFrameTimeStamp());
    return 0;
}

int32_t CShareCapturerDummy::GetCurrentCaptureSourceSize(QELSize& size) {
    size = ConfiguredSize();
    return 0;
}
