/*
 * Tests a reference-counted picture frame whose pixels lie in its own memory, in memory a caller
 * lends, or in a buffer from an installed factory. Tests first set format and size, which decides
 * line length, total length and memory, and then copy whole frames, lines, areas or rows with a
 * stride. They check that copies stay within both the picture and the memory behind it, and that
 * refusals have the stated effect. Further tests follow ownership: swaps, detached buffers and
 * reference counts must release each factory buffer once.
 */
#include "foundation/share_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dexmo/safe_lib.h"
#include "dexmo/share_errors.h"

namespace {

using kro::SHARE_FRAME_FORMAT;

// The smart pointer gives back a reference instead of deleting, because the frame deletes itself
// when its count reaches zero.
struct FrameReleaser {
    void operator()(kro::IShareFrame* frame) const { frame->Release(); }
};
using FrameRef = std::unique_ptr<CShareFrame, FrameReleaser>;

// A new frame starts with a count of zero. The AddRef here takes the one reference that
// FrameReleaser later drops; without it the count would not match.
FrameRef MakeFrame() {
    auto* frame = new CShareFrame();
    frame->AddRef();
    return FrameRef(frame);
}

// Bytes count up from first and wrap from 255 to 0, so neighbouring bytes differ and a shifted
// copy is noticed.
std::vector<uint8_t> Pattern(size_t size, uint8_t first = 1) {
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

/// A client's pixel buffer whose memory the test inspects. Release only counts; the factory owns it.
class TestBuffer final : public kro::ShareFrameBuffer {
  public:
    // A negative size is held at 0, since converted to size_t it would ask for an enormous vector.
    TestBuffer(int size, int lineBytes, bool hasLineBytes)
        : m_vData(static_cast<size_t>(std::max(size, 0))),
          m_nLineBytes(lineBytes),
          m_bHasLineBytes(hasLineBytes) {}

    // The arguments are noted before the status is consulted, so a test can tell a refusal by the
    // buffer from a request that did not reach it. The memory keeps its size in either case.
    int32_t Resize(int width, int height, int lineBytes) override {
        resizeArgs = {width, height, lineBytes};
        if (resizeStatus != 0) return resizeStatus;
        // The new vector is allocated while the old one still exists, so non-empty data surely
        // gets another address and a pointer the frame kept would be stale.
        if (moveOnResize) m_vData = std::vector<uint8_t>(m_vData.size());
        return 0;
    }
    void SetTimestamp(uint32_t value) override { timestamp = value; }
    uint8_t* GetData() override { return m_vData.empty() ? nullptr : m_vData.data(); }
    int GetSize() override { return static_cast<int>(m_vData.size()); }
    int GetLineBytes() override { return m_nLineBytes; }
    bool HasLineBytes() override { return m_bHasLineBytes; }
    // Nothing is freed here, which lets a test look at the counter and the memory after the frame
    // is gone.
    void Release() override { ++releases; }

    std::vector<uint8_t> m_vData;
    int m_nLineBytes;
    bool m_bHasLineBytes;
    int releases = 0;
    uint32_t timestamp = 0;
    int32_t resizeStatus = 0;
    bool moveOnResize = false;
    std::vector<int> resizeArgs;
};

/// Makes one TestBuffer per request with the size and line rule the test chose.
class TestFactory : public kro::ShareFrameBufferFactory {
  public:
    // Lets a test make the buffer too small or larger than needed: 400 bytes a line, 50 lines and
    // an extra of -1 give 19,999 bytes.
    int sizeExtra = 0;  ///< bytes added to the default line length x height
    int bufferLineBytes = 0;
    bool hasLineBytes = false;
    bool answerNull = false;
    // Holds pointers to the buffers, so addresses handed out stay valid when the vector grows.
    std::vector<std::unique_ptr<TestBuffer>> made;

    kro::ShareFrameBuffer* CreateShareFrameBuffer(SHARE_FRAME_FORMAT format, int width, int height,
                                                  int lineBytes, uint32_t) override {
        // Noted before the null answer, so that a request without a result can be inspected too.
        lastLineBytes = lineBytes;
        if (answerNull) return nullptr;
        // A buffer with its own line rule ignores the requested length. Otherwise the longer of
        // the requested and the default line is used, so a request of 0 gives packed lines.
        const int line =
            hasLineBytes ? bufferLineBytes : std::max(lineBytes, GetDefaultLineBytes(format, width));
        made.push_back(
            std::make_unique<TestBuffer>(line * height + sizeExtra, bufferLineBytes, hasLineBytes));
        return made.back().get();
    }
    TestBuffer* Last() { return made.empty() ? nullptr : made.back().get(); }

    // No request yet; 0 is a value that a frame really passes.
    int lastLineBytes = -1;
};

// Installs one factory for the whole process while a test runs. The frames are locals of the test
// body and are gone before the factory is removed and its buffers are destroyed.
class FactoryFrame : public ::testing::Test {
  protected:
    void SetUp() override { SetShareFrameBufferFactory(&factory); }
    void TearDown() override { SetShareFrameBufferFactory(nullptr); }

    TestFactory factory;
};

TEST(ShareFrame, DefaultLineBytesFollowTheFormat) {
    struct Case {
        SHARE_FRAME_FORMAT format;
        int width;
        int expected;
    };
    // Three bytes a pixel for RGB and BGR, four for the formats with a fourth channel, and 0 where
    // the format implies no size. A negative width is multiplied as it stands, 3 * -10 = -30, but
    // a product that does not fit an int, as 4 * INT_MAX, gives 0.
    const Case cases[] = {
        {kro::SHARE_FRAME_FORMAT_RGB, 10, 30},        {kro::SHARE_FRAME_FORMAT_RGBA, 10, 40},
        {kro::SHARE_FRAME_FORMAT_ABGR, 10, 40},       {kro::SHARE_FRAME_FORMAT_UNKNOWN, 10, 0},
        {kro::SHARE_FRAME_FORMAT_RAW, 10, 0},         {static_cast<SHARE_FRAME_FORMAT>(8), 10, 0},
        {static_cast<SHARE_FRAME_FORMAT>(-1), 10, 0}, {kro::SHARE_FRAME_FORMAT_BGR, -10, -30},
        {kro::SHARE_FRAME_FORMAT_BGRA, INT_MAX, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetDefaultLineBytes(c.format, c.width), c.expected) << c.format << " x " << c.width;
    }
}

TEST(ShareFrame, NewFrameIsEmptyWithoutMemory) {
    FrameRef frame = MakeFrame();
    // The -1 values show that GetFrameSize writes both results even for a frame that was never
    // sized.
    int width = -1;
    int height = -1;
    frame->GetFrameSize(width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(frame->GetFrameDataFormat(), kro::SHARE_FRAME_FORMAT_UNKNOWN);
    EXPECT_EQ(frame->GetFrameData(), nullptr);
    EXPECT_EQ(frame->GetFrameDataLen(), 0);
    EXPECT_FALSE(frame->HasPixels());
    const kro::IShareFrame::MetaInfo& meta = frame->GetMetaInfo();
    EXPECT_EQ(meta.captureRect, QELRect());
    EXPECT_FALSE(meta.pointerCaptured);
    EXPECT_FALSE(meta.secondFlag);
}

TEST(ShareFrame, OwnMemoryGrowsOnceAndIsReusedWhenSmaller) {
    FrameRef frame = MakeFrame();
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 1920, 1080, 0, 7), kro::SHARE_OK);
    // 1920 * 4 = 7680 bytes a line, and 7680 * 1080 = 8,294,400 in all.
    EXPECT_EQ(frame->GetFrameLineBytes(), 7680);
    EXPECT_EQ(frame->GetFrameDataLen(), 8294400);
    EXPECT_EQ(frame->GetCapacity(), 8294400);
    EXPECT_EQ(frame->GetTimestamp(), 7u);
    EXPECT_TRUE(frame->HasPixels());
    // Kept to tell reuse from a new allocation, which the capacity alone would not show.
    uint8_t* memory = frame->GetFrameData();

    // The smaller picture needs 640 * 4 * 480 = 1,228,800 bytes. Memory is not given back, so
    // returning to the full size afterwards needs no allocation.
    frame->SetFrameSize(640, 480);
    EXPECT_EQ(frame->GetCapacity(), 8294400);
    EXPECT_EQ(frame->GetFrameData(), memory);
    frame->SetFrameSize(1920, 1080);
    EXPECT_EQ(frame->GetFrameData(), memory);

    // One column more needs 4 * 1080 = 4,320 bytes beyond the capacity, so the memory must grow.
    frame->SetFrameSize(1921, 1080);
    EXPECT_EQ(frame->GetCapacity(), 1921 * 4 * 1080);
}

TEST(ShareFrame, SettersRefuseBadValuesAndChangeNothing) {
    FrameRef frame = MakeFrame();
    // A raw format has no default line length, so a line of 0 leaves the size undefined. The
    // refusal must come before the format or timestamp is stored.
    EXPECT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_RAW, 10, 10, 0, 1), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(frame->GetFrameDataFormat(), kro::SHARE_FRAME_FORMAT_UNKNOWN);
    EXPECT_EQ(frame->GetTimestamp(), 0u);

    // A raw picture takes the given line even below 3 x width.
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_RAW, 10, 10, 12, 1), kro::SHARE_OK);
    EXPECT_EQ(frame->GetFrameLineBytes(), 12);
    EXPECT_EQ(frame->GetFrameDataLen(), 120);

    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 100, 2, 0, 1), kro::SHARE_OK);
    // The lower bound is three bytes a pixel, even for a format with four: 3 * 100 = 300, so 299
    // fails and 300 passes although the default is 400.
    EXPECT_EQ(frame->SetFrameLineBytes(299), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(frame->SetFrameLineBytes(0), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(frame->GetFrameLineBytes(), 400);
    EXPECT_EQ(frame->SetFrameLineBytes(300), kro::SHARE_OK);
    EXPECT_EQ(frame->GetFrameLineBytes(), 300);

    // The answer is the format in force, which a refused value leaves as it was.
    EXPECT_EQ(frame->SetFrameDataFormat(static_cast<SHARE_FRAME_FORMAT>(8)), kro::SHARE_FRAME_FORMAT_BGRA);
    EXPECT_EQ(frame->GetFrameDataFormat(), kro::SHARE_FRAME_FORMAT_BGRA);

    // A negative width is taken as 0 while the height is kept. Such a picture has no bytes, so
    // even a short write is refused.
    frame->SetFrameSize(-5, 10);
    int width = -1;
    int height = -1;
    frame->GetFrameSize(width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 10);
    const std::vector<uint8_t> bytes = Pattern(16);
    EXPECT_EQ(frame->WriteFrameData(bytes.data(), 4), 0);
    EXPECT_FALSE(frame->HasPixels());
}

TEST(ShareFrame, SizeBeyondThirtyOneBitsIsRefusedOrLeavesNoMemory) {
    FrameRef frame = MakeFrame();
    // A valid picture comes first, so that the refusals below have a state they must preserve.
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 4, 4, 0, 1), kro::SHARE_OK);

    // 40000 x 4 x 40000 bytes would wrap to a small 32-bit length.
    EXPECT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 40000, 40000, 0, 2),
              kro::SHARE_ERROR_FAILURE);
    int width = 0;
    int height = 0;
    frame->GetFrameSize(width, height);
    EXPECT_EQ(width, 4);
    EXPECT_TRUE(frame->HasPixels());
    // Four lines of 1,073,741,823 bytes pass the range of an int, so the line length stays 4 * 4 =
    // 16.
    EXPECT_EQ(frame->SetFrameLineBytes(INT_MAX / 2), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(frame->GetFrameLineBytes(), 16);

    const std::vector<uint8_t> bytes = Pattern(64);
    // 65536 * 4 * 65536 is a multiple of 2 to the power 32 and would wrap to 0. With 600,000,000
    // pixels a single line already needs 2,400,000,000 bytes, more than an int can hold.
    const struct {
        int width;
        int height;
    } oversized[] = {{40000, 40000}, {65536, 65536}, {600000000, 1}};
    for (const auto& size : oversized) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        FrameRef grown = MakeFrame();
        ASSERT_EQ(grown->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 4, 4, 0, 1), kro::SHARE_OK);
        // Unlike SetFrameInfo above, which refuses and keeps the old picture, SetFrameSize leaves
        // a frame without usable pixels. Reads and writes must then fail instead of using the
        // memory of the earlier 4 x 4 picture.
        grown->SetFrameSize(size.width, size.height);
        EXPECT_EQ(grown->GetFrameDataLen(), 0);
        EXPECT_FALSE(grown->HasPixels());
        EXPECT_EQ(grown->WriteFrameData(bytes.data(), 64), 0);
        EXPECT_EQ(grown->WriteFrameLineData(0, bytes.data(), 64), 0);
        EXPECT_EQ(grown->GetFrameLineData(0), nullptr);

        // A later size that fits holds pixels again.
        grown->SetFrameSize(4, 4);
        EXPECT_TRUE(grown->HasPixels());
        EXPECT_EQ(grown->WriteFrameData(bytes.data(), 64), 64);
    }
}

TEST(ShareFrame, WholeFrameCopiesStayInsideTheFrame) {
    FrameRef frame = MakeFrame();
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 4, 3, 0, 1), kro::SHARE_OK);
    const std::vector<uint8_t> picture = Pattern(48);
    // Starts at another value than the picture, so bytes of a wrongly accepted write would be
    // seen.
    std::vector<uint8_t> longer = Pattern(49, 100);

    EXPECT_EQ(frame->WriteFrameData(picture.data(), 48), 48);
    // A length beyond the 48 bytes of the frame is refused as a whole, not cut to fit, and the
    // picture before it stays.
    EXPECT_EQ(frame->WriteFrameData(longer.data(), 49), 0);
    EXPECT_EQ(frame->WriteFrameData(longer.data(), -1), 0);
    EXPECT_EQ(frame->WriteFrameData(nullptr, 4), 0);
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), frame->GetFrameData()));

    std::vector<uint8_t> out(48);
    EXPECT_EQ(frame->ReadFrameData(out.data(), 48), 48);
    EXPECT_EQ(out, picture);
    EXPECT_EQ(frame->ReadFrameData(out.data(), -1), 0);

    EXPECT_EQ(frame->GetFrameLineData(2), frame->GetFrameData() + 32);
    EXPECT_EQ(frame->GetFrameLineData(3), nullptr);
    EXPECT_EQ(frame->GetFrameLineData(-1), nullptr);
}

TEST(ShareFrame, CallersSmallBufferBoundsEveryCopy) {
    FrameRef frame = MakeFrame();
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 10, 10, 0, 1), kro::SHARE_OK);
    // 100 bytes are lent to a 400-byte picture; the canaries behind them must survive.
    std::vector<uint8_t> lent(120, 0xCC);
    ASSERT_EQ(frame->SetExternalBuf(lent.data(), 100), kro::SHARE_OK);
    EXPECT_EQ(frame->GetFrameData(), lent.data());
    // Memory is present, but it does not hold the whole picture, and that is what HasPixels asks.
    EXPECT_FALSE(frame->HasPixels());

    const std::vector<uint8_t> bytes = Pattern(400);
    // The length matches the picture, so it is the 100-byte memory that refuses it.
    EXPECT_EQ(frame->WriteFrameData(bytes.data(), 400), 0);
    EXPECT_EQ(frame->WriteFrameLineData(1, bytes.data(), 40), 40);
    EXPECT_EQ(frame->WriteFrameLineData(2, bytes.data(), 40), 0);  // bytes 80..120 pass the 100 lent
    EXPECT_EQ(frame->GetFrameLineData(2), nullptr);
    QELRect area(0, 0, 10, 4);
    // The two rows that fit the memory are written; the third would pass it.
    EXPECT_EQ(frame->WriteFrameAreaData(area, bytes.data(), 160), 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 80, lent.begin()));
    EXPECT_EQ(frame->WriteFrameDataWithStride(bytes.data(), 400, 10, 10, 40), 0);
    EXPECT_EQ(frame->WriteFrameDataWithStride(bytes.data(), 400, 10, 10, 8), 0);
    EXPECT_TRUE(std::all_of(lent.begin() + 100, lent.end(), [](uint8_t b) { return b == 0xCC; }));

    // A read asking for more than the memory copies the memory and answers the requested length.
    std::vector<uint8_t> out(400, 0);
    EXPECT_EQ(frame->ReadFrameData(out.data(), 400), 400);
    EXPECT_TRUE(std::equal(lent.begin(), lent.begin() + 100, out.begin()));
    // The byte after the last one copied stays 0, although the answer was 400.
    EXPECT_EQ(out[100], 0);
}

TEST(ShareFrame, CallersMemoryComesAndGoes) {
    FrameRef frame = MakeFrame();
    // Null means giving back the caller's memory, and this frame has none to give back.
    EXPECT_EQ(frame->SetExternalBuf(nullptr, 0), kro::SHARE_ERROR_FAILURE);
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_RGB, 4, 4, 0, 1), kro::SHARE_OK);
    // The frame's own memory cannot be lent to it: once counted as a caller's, it would have two
    // roles.
    EXPECT_EQ(frame->SetExternalBuf(frame->GetFrameData(), 48), kro::SHARE_ERROR_FAILURE);

    std::vector<uint8_t> lent(48);
    EXPECT_EQ(frame->SetExternalBuf(lent.data(), 0), kro::SHARE_ERROR_FAILURE);
    ASSERT_EQ(frame->SetExternalBuf(lent.data(), 48), kro::SHARE_OK);
    EXPECT_TRUE(frame->HasPixels());

    // Growing past a caller's memory keeps it: the frame never allocates behind the caller's back.
    frame->SetFrameSize(8, 8);
    EXPECT_EQ(frame->GetFrameData(), lent.data());
    EXPECT_EQ(frame->GetCapacity(), 48);
    EXPECT_FALSE(frame->HasPixels());

    // Giving the memory back makes the frame provide its own for the current size at once, so it
    // holds a whole picture again.
    ASSERT_EQ(frame->SetExternalBuf(nullptr, 0), kro::SHARE_OK);
    EXPECT_NE(frame->GetFrameData(), lent.data());
    EXPECT_EQ(frame->GetCapacity(), 8 * 8 * 3);
    EXPECT_TRUE(frame->HasPixels());
}

TEST(ShareFrame, AreaAndLineCopiesAreBoundedByRectAndLength) {
    FrameRef frame = MakeFrame();
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 4, 3, 0, 1), kro::SHARE_OK);
    std::vector<uint8_t> zero(48, 0);
    frame->WriteFrameData(zero.data(), 48);

    // A 3 x 2 area touching the right and bottom edges.
    QELRect corner(1, 1, 4, 3);
    const std::vector<uint8_t> area = Pattern(24);
    // The area is 3 pixels or 12 bytes wide. Its rows begin at 16 + 4 = 20 and 32 + 4 = 36, while
    // the source is packed, its second row at byte 12.
    EXPECT_EQ(frame->WriteFrameAreaData(corner, area.data(), 24), 24);
    // The pixel to the left of the area, bytes 16 to 19, must not be touched.
    EXPECT_EQ(frame->GetFrameData()[16], 0);
    EXPECT_TRUE(std::equal(area.begin(), area.begin() + 12, frame->GetFrameData() + 20));
    EXPECT_TRUE(std::equal(area.begin() + 12, area.end(), frame->GetFrameData() + 36));
    std::vector<uint8_t> back(24);
    EXPECT_EQ(frame->ReadFrameAreaData(corner, back.data(), 24), 24);
    EXPECT_EQ(back, area);

    // In turn: right edge past the width, bottom past the height, a negative left, no width, and a
    // top below its bottom. An area is refused rather than clipped to the picture.
    const QELRect refused[] = {{1, 1, 5, 3}, {1, 1, 4, 4}, {-1, 0, 2, 1}, {2, 0, 2, 1}, {0, 2, 4, 1}};
    for (QELRect rect : refused) {
        EXPECT_EQ(frame->WriteFrameAreaData(rect, area.data(), 24), 0);
        EXPECT_EQ(frame->ReadFrameAreaData(rect, back.data(), 24), 0);
    }
    EXPECT_EQ(frame->WriteFrameAreaData(corner, area.data(), 11), 0);  // below one row
    EXPECT_EQ(frame->WriteFrameAreaData(corner, nullptr, 24), 0);

    // A copy from bytes that overlap those it would write is refused.
    EXPECT_EQ(frame->WriteFrameData(frame->GetFrameData() + 4, 12), 0);
    EXPECT_EQ(frame->GetFrameData()[4], 0);

    const std::vector<uint8_t> line = Pattern(16, 200);
    // One byte short of a 16-byte line: a partial line is refused, not written in part.
    EXPECT_EQ(frame->WriteFrameLineData(2, line.data(), 15), 0);
    EXPECT_EQ(frame->WriteFrameLineData(3, line.data(), 16), 0);
    // Multiplied by the line length this index would leave the int range, so the bound must hold
    // without relying on that product.
    EXPECT_EQ(frame->WriteFrameLineData(INT_MAX, line.data(), 16), 0);
    EXPECT_EQ(frame->WriteFrameLineData(2, line.data(), 16), 16);
    std::vector<uint8_t> readLine(16);
    EXPECT_EQ(frame->ReadFrameLineData(2, readLine.data(), 16), 16);
    EXPECT_EQ(readLine, line);
    EXPECT_EQ(frame->ReadFrameLineData(-1, readLine.data(), 16), 0);
}

TEST(ShareFrame, StrideCopyHonoursLengthAndLineLength) {
    FrameRef frame = MakeFrame();
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 2, 3, 0, 1), kro::SHARE_OK);  // line 8
    std::vector<uint8_t> zero(24, 0);
    frame->WriteFrameData(zero.data(), 24);
    const std::vector<uint8_t> source = Pattern(18);  // three rows of 6 bytes

    // Three rows of 6 need 18 bytes. The length is tested before the first row moves, which the
    // zeros below prove.
    EXPECT_EQ(frame->WriteFrameDataWithStride(source.data(), 17, 2, 3, 6), 0);  // one byte short
    EXPECT_TRUE(
        std::all_of(frame->GetFrameData(), frame->GetFrameData() + 24, [](uint8_t b) { return b == 0; }));
    // The answer counts source bytes, 18, and not the 24 bytes of the frame they are spread over.
    EXPECT_EQ(frame->WriteFrameDataWithStride(source.data(), 18, 2, 3, 6), 18);
    // Source rows at 0, 6 and 12 land at 0, 8 and 16, and the last two bytes of a frame line keep
    // their zeros.
    for (int row = 0; row < 3; ++row) {
        EXPECT_TRUE(
            std::equal(source.begin() + row * 6, source.begin() + row * 6 + 6, frame->GetFrameLineData(row)));
        EXPECT_EQ(frame->GetFrameLineData(row)[6], 0);
    }

    const std::vector<uint8_t> packed = Pattern(24, 50);
    // A stride equal to the frame's line length fills the frame without gaps.
    EXPECT_EQ(frame->WriteFrameDataWithStride(packed.data(), 24, 2, 3, 8), 24);
    EXPECT_TRUE(std::equal(packed.begin(), packed.end(), frame->GetFrameData()));
    EXPECT_EQ(frame->WriteFrameDataWithStride(packed.data(), 25, 2, 3, 8), 0);
    EXPECT_EQ(frame->WriteFrameDataWithStride(packed.data(), 24, 2, 3, 9), 0);  // wider than a line
    EXPECT_EQ(frame->WriteFrameDataWithStride(packed.data(), 24, 2, 3, 0), 0);
    // The size given must be the frame's own: 3 x 2 is refused for a 2 x 3 frame although the line
    // length of 8 is the same.
    EXPECT_EQ(frame->WriteFrameDataWithStride(packed.data(), 24, 3, 2, 8), 0);  // another size
    EXPECT_EQ(frame->WriteFrameDataWithStride(source.data(), -1, 2, 3, 6), 0);
}

/// Records every constraint violation as its text, "(code) message"; the handler and errno in place
/// before come back afterwards.
class FrameCopyReports : public ::testing::Test {
  protected:
    void SetUp() override {
        s_reports.clear();
        // Saved before the test body sets errno to 0 or a violation changes it.
        m_savedErrno = errno;
        m_previous = set_constraint_handler_s(Record);
    }
    void TearDown() override {
        set_constraint_handler_s(m_previous);
        errno = m_savedErrno;
    }

    // Static, because the handler is a plain function pointer and has no object to reach.
    static std::vector<std::string> s_reports;

  private:
    // Turns the code and the message into one text, so a test can compare a whole list of reports
    // at once. A null message gets a marker, since streaming a null char pointer is undefined.
    static void Record(const char* msg, void*, errno_t error) {
        std::ostringstream text;
        text << '(' << error << ") " << (msg != nullptr ? msg : "<null>");
        s_reports.push_back(text.str());
    }

    constraint_handler_t m_previous = nullptr;
    int m_savedErrno = 0;
};
std::vector<std::string> FrameCopyReports::s_reports;

// Each scene runs one copy on a full-size frame and states its answer, its report and the bytes
// that moved. Everything not named as moved must be unchanged, in the frame and in the buffer, so
// a partial copy or a write before a refusal cannot go unnoticed.
TEST_F(FrameCopyReports, CopiesMoveTheRowsThatFitAndRefuseOnlyBytesThatOverlap) {
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    // 7680 bytes a line; the frame holds 1080 of them, 8,294,400 bytes.
    constexpr int kLine = kWidth * 4;
    constexpr int kData = kLine * kHeight;
    constexpr const char* kOverlap = "(22) memcpy_s: overlap undefined";
    // Tells whether moved bytes came from the frame's first picture or from the test's separate
    // buffer.
    enum Origin { kPicture, kBuffer };
    // After the call, the `bytes` bytes at offset `at` of the frame (or of the buffer) hold those at
    // offset `from` of the picture or of the buffer as they were before.
    struct Moved {
        int at;
        Origin origin;
        int from;
        int bytes = kLine;
    };
    constexpr auto Line = [](int index) { return index * kLine; };
    struct Case {
        const char* scene;
        // The call gets the frame and the buffer of its own run, so scenes cannot influence each
        // other.
        std::function<int(CShareFrame&, uint8_t* buffer)> call;
        int answer;
        // Null when the call must leave no report; a refusal may be silent, with only the answer
        // 0.
        const char* report;
        std::vector<Moved> frameMoves;
        std::vector<Moved> bufferMoves;
    };
    const Case cases[] = {
        {"a two-row area written from a buffer holding one row",
         [](CShareFrame& frame, uint8_t* buffer) {
             // The area needs two lines and the length given covers one. The first line moves, the
             // second does not, and the answer is 0 despite the bytes written.
             QELRect rows(0, 2, kWidth, 4);
             return frame.WriteFrameAreaData(rows, buffer, kLine);
         },
         0,
         nullptr,
         {{Line(2), kBuffer, 0}},
         {}},
        {"a two-row area read into a buffer holding one row",
         [](CShareFrame& frame, uint8_t* buffer) {
             // The same limit for reading: one row reaches the buffer, and its second row keeps
             // the old bytes.
             QELRect rows(0, 2, kWidth, 4);
             return frame.ReadFrameAreaData(rows, buffer, kLine);
         },
         0,
         nullptr,
         {},
         {{0, kPicture, Line(2)}}},
        {"a line written from another line of the frame",
         [](CShareFrame& frame, uint8_t*) {
             return frame.WriteFrameLineData(5, frame.GetFrameLineData(0), kLine);
         },
         kLine,
         nullptr,
         {{Line(5), kPicture, 0}},
         {}},
        {"the frame's start read into a later line",
         [](CShareFrame& frame, uint8_t*) {
             return frame.ReadFrameData(frame.GetFrameData() + 4 * kLine, kLine);
         },
         kLine,
         nullptr,
         {{Line(4), kPicture, 0}},
         {}},
        {"the frame written onto itself",
         [](CShareFrame& frame, uint8_t*) { return frame.WriteFrameData(frame.GetFrameData(), kData); },
         kData,
         nullptr,
         {},
         {}},
        {"whole lines written onto themselves with their stride",
         [](CShareFrame& frame, uint8_t*) {
             return frame.WriteFrameDataWithStride(frame.GetFrameData(), kData, kWidth, kHeight, kLine);
         },
         kData,
         nullptr,
         {},
         {}},
        {"whole lines written with their stride from the frame's next line",
         [](CShareFrame& frame, uint8_t*) {
             // The source starts one line after the destination and is 1079 lines long, so the two
             // blocks share most of their bytes. One report is made and nothing moves.
             return frame.WriteFrameDataWithStride(frame.GetFrameLineData(1), kData - kLine, kWidth, kHeight,
                                                   kLine);
         },
         0,
         kOverlap,
         {},
         {}},
        {"short rows written from the frame's next line",
         [](CShareFrame& frame, uint8_t*) {
             // With a stride of 7676 the first row alone would be clear, reading 7680 to 15356 and
             // writing 0 to 7676. The blocks as a whole overlap, though, and the refusal must come
             // before that first row moves.
             constexpr int kStride = kLine - 4;
             return frame.WriteFrameDataWithStride(frame.GetFrameLineData(1), kStride * kHeight, kWidth,
                                                   kHeight, kStride);
         },
         0,
         kOverlap,
         {},
         {}},
        {"a narrow area read into the padding beside its first row",
         [](CShareFrame& frame, uint8_t*) {
             // Each row has 100 * 4 = 400 bytes. The destination, 1000 to 1800, lies between the
             // source rows at 0 to 400 and 7680 to 8080, so it is the rows that count and not the
             // span around them.
             QELRect rows(0, 0, 100, 2);
             return frame.ReadFrameAreaData(rows, frame.GetFrameData() + 1000, 800);
         },
         800,
         nullptr,
         {{1000, kPicture, 0, 400}, {1400, kPicture, Line(1), 400}},
         {}},
        {"a narrow area read into padding that reaches its second row",
         [](CShareFrame& frame, uint8_t*) {
             // The destination runs from 7600 to 8400 and covers the second source row at 7680 to
             // 8080. The first row would be clear, yet it is not copied either.
             QELRect rows(0, 0, 100, 2);
             return frame.ReadFrameAreaData(rows, frame.GetFrameData() + kLine - 80, 800);
         },
         0,
         nullptr,
         {},
         {}},
        {"a line written from bytes that overlap it",
         [](CShareFrame& frame, uint8_t*) {
             return frame.WriteFrameLineData(1, frame.GetFrameLineData(0) + 4, kLine);
         },
         0,
         nullptr,
         {},
         {}},
        {"two lines read over the second of them",
         [](CShareFrame& frame, uint8_t*) {
             QELRect rows(0, 0, kWidth, 2);
             return frame.ReadFrameAreaData(rows, frame.GetFrameLineData(1), 2 * kLine);
         },
         0,
         nullptr,
         {},
         {}},
    };

    // The line number and the column both enter the value, so a line that lands in the wrong place
    // or is shifted within its row differs from what belongs there.
    std::vector<uint8_t> picture(kData);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i / kLine * 7 + i % kLine * 13 + i % kLine / 256);
    // Two rows with another formula, which keeps buffer bytes apart from picture bytes in the
    // comparison.
    std::vector<uint8_t> bufferBefore(2 * kLine);
    for (size_t i = 0; i < bufferBefore.size(); ++i)
        bufferBefore[i] = static_cast<uint8_t>(i * 5 + i / kLine * 101 + 3);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        FrameRef frame = MakeFrame();
        ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, kWidth, kHeight, 0, 1), kro::SHARE_OK);
        ASSERT_EQ(frame->WriteFrameData(picture.data(), kData), kData);
        std::vector<uint8_t> buffer = bufferBefore;
        // Cleared after the frame has been set up, so what is checked below comes from the scene's
        // call alone.
        s_reports.clear();
        errno = 0;

        EXPECT_EQ(c.call(*frame, buffer.data()), c.answer);

        if (c.report != nullptr) {
            EXPECT_EQ(s_reports, std::vector<std::string>{c.report});
            EXPECT_EQ(errno, EINVAL);
        } else {
            EXPECT_TRUE(s_reports.empty()) << s_reports.front();
            EXPECT_EQ(errno, 0);
        }
        // The expected contents start as copies of the state before the call; only the listed
        // moves change them.
        std::vector<uint8_t> frameAfter = picture;
        std::vector<uint8_t> bufferAfter = bufferBefore;
        // Reads from the untouched originals and not from the vector being built, so the order of
        // the moves does not matter even where a source line is also a destination.
        const auto apply = [&](const std::vector<Moved>& moves, std::vector<uint8_t>& after) {
            for (const Moved& m : moves)
                std::copy_n((m.origin == kPicture ? picture : bufferBefore).begin() + m.from, m.bytes,
                            after.begin() + m.at);
        };
        apply(c.frameMoves, frameAfter);
        apply(c.bufferMoves, bufferAfter);
        // The first line (or row) that does not hold what it should; -1 when all do.
        const auto firstWrong = [](const std::vector<uint8_t>& expected, const uint8_t* actual) {
            // Both sizes are whole multiples of the line length, 1080 lines and 2, so no bytes at
            // the end are left out. A failure shows one line number instead of millions of bytes.
            for (size_t line = 0; line < expected.size() / kLine; ++line) {
                if (!std::equal(expected.begin() + line * kLine, expected.begin() + (line + 1) * kLine,
                                actual + line * kLine))
                    return static_cast<int>(line);
            }
            return -1;
        };
        EXPECT_EQ(firstWrong(frameAfter, frame->GetFrameData()), -1) << "frame line";
        EXPECT_EQ(firstWrong(bufferAfter, buffer.data()), -1) << "buffer row";
    }
}

TEST(ShareFrame, SwapExchangesOwnMemoryAndCopiesCallersMemory) {
    FrameRef first = MakeFrame();
    FrameRef second = MakeFrame();
    ASSERT_EQ(first->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 2, 2, 0, 11), kro::SHARE_OK);
    // The two pictures differ in format, length (2 * 2 * 4 = 16 against 5 * 3 = 15) and timestamp,
    // so it shows which side a value came from.
    ASSERT_EQ(second->SetFrameInfo(kro::SHARE_FRAME_FORMAT_RGB, 5, 1, 0, 22), kro::SHARE_OK);
    kro::IShareFrame::MetaInfo meta;
    meta.captureRect = QELRect(1, 2, 3, 4);
    meta.secondFlag = true;
    first->SetMetaInfo(meta);
    // Only the address of this variable is used, to see whether the raw pointer travels with the
    // picture.
    int rawTag = 0;
    first->SetShareFrameRawBuffer(&rawTag);
    // Both addresses are saved to prove an exchange: a copy would leave each frame with its own
    // memory.
    uint8_t* firstMemory = first->GetFrameData();
    uint8_t* secondMemory = second->GetFrameData();

    EXPECT_EQ(first->SwapOrCopyTo(second.get()), kro::SHARE_OK);
    EXPECT_EQ(second->GetFrameData(), firstMemory);
    EXPECT_EQ(first->GetFrameData(), secondMemory);
    EXPECT_EQ(second->GetFrameDataFormat(), kro::SHARE_FRAME_FORMAT_BGRA);
    EXPECT_EQ(second->GetTimestamp(), 11u);
    EXPECT_EQ(second->GetMetaInfo().captureRect, meta.captureRect);
    EXPECT_TRUE(second->GetMetaInfo().secondFlag);
    EXPECT_EQ(second->GetShareFrameRawBuffer(), &rawTag);
    // The exchange works both ways, so the first frame now holds the 15 bytes of the second.
    EXPECT_EQ(first->GetFrameDataLen(), 15);
    // The count stays with its frame: it belongs to those who hold the object and not to the
    // picture.
    EXPECT_EQ(first->GetReference(), 1u);

    // With a caller's memory on one side the picture is copied, metadata stays behind.
    std::vector<uint8_t> lent = Pattern(16);
    ASSERT_EQ(first->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 2, 2, 0, 33), kro::SHARE_OK);
    // Lent memory cannot be handed to the other frame, because the caller still owns it. That
    // forces the copying branch.
    ASSERT_EQ(first->SetExternalBuf(lent.data(), 16), kro::SHARE_OK);
    // Emptied here, so the target can show the old rectangle afterwards only if metadata was not
    // copied.
    first->SetMetaInfo(kro::IShareFrame::MetaInfo{});
    uint8_t* before = second->GetFrameData();
    EXPECT_EQ(first->SwapOrCopyTo(second.get()), kro::SHARE_OK);
    EXPECT_EQ(first->GetFrameData(), lent.data());
    // The target keeps its memory; the picture has the same 16 bytes and fits. The timestamp does
    // come along, unlike the metadata.
    EXPECT_EQ(second->GetFrameData(), before);
    EXPECT_TRUE(std::equal(lent.begin(), lent.end(), second->GetFrameData()));
    EXPECT_EQ(second->GetTimestamp(), 33u);
    EXPECT_EQ(second->GetMetaInfo().captureRect, meta.captureRect);

    EXPECT_EQ(first->SwapOrCopyTo(nullptr), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(first->CopyToIShareFrame(nullptr), kro::SHARE_ERROR_INVALID_ARGUMENT);
}

TEST(ShareFrame, CopyToAnotherFrameNeverReadsPastTheSource) {
    FrameRef source = MakeFrame();
    FrameRef target = MakeFrame();
    ASSERT_EQ(source->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 4, 4, 0, 5), kro::SHARE_OK);
    std::vector<uint8_t> lent = Pattern(20);  // less than the 64-byte picture
    ASSERT_EQ(source->SetExternalBuf(lent.data(), 20), kro::SHARE_OK);
    EXPECT_EQ(source->CopyToIShareFrame(target.get()), kro::SHARE_OK);
    // The target is sized for the whole picture, 4 * 4 * 4 = 64 bytes, although only 20 source
    // bytes exist. The check below therefore looks at those 20 alone.
    EXPECT_EQ(target->GetFrameDataLen(), 64);
    EXPECT_TRUE(std::equal(lent.begin(), lent.end(), target->GetFrameData()));
}

TEST(ShareFrame, CountedReferencesDeleteAtZero) {
    // Static, since a local struct cannot use ordinary locals of the function around it; it is set
    // to 0 again for a repeated run.
    static std::atomic<int> destroyed;
    destroyed = 0;
    struct CountedFrame : CShareFrame {
        ~CountedFrame() override { ++destroyed; }
    };
    auto* frame = new CountedFrame();
    // The first AddRef answers 1, so a frame made with new belongs to no one until it is taken.
    EXPECT_EQ(frame->AddRef(), 1u);
    EXPECT_EQ(frame->AddRef(), 2u);
    EXPECT_EQ(frame->Release(), 1u);
    EXPECT_EQ(destroyed, 0);

    // The reference still held by this thread keeps the count at 1 or more, so none of the 4,000
    // pairs can delete the frame. A lost update would show in the count after the joins.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([frame] {
            for (int i = 0; i < 1000; ++i) {
                frame->AddRef();
                frame->Release();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(frame->GetReference(), 1u);
    EXPECT_EQ(frame->Release(), 0u);
    EXPECT_EQ(destroyed, 1);

    // The temporary frame is gone after this statement, so the new one must not depend on it. It
    // comes with a count of zero, and the caller has to take a reference before releasing.
    kro::IShareFrame* another = MakeFrame()->CreateAnotherEmptyFrame();
    EXPECT_EQ(another->GetReference(), 0u);
    EXPECT_EQ(another->AddRef(), 1u);
    EXPECT_EQ(another->Release(), 0u);
}

// A factory buffer is used only when its lines hold a row and its memory holds all lines.
// Otherwise the frame falls back to its own memory, and SetFrameInfo still succeeds.
TEST_F(FactoryFrame, AdoptsOnlyBuffersThatHoldTheWholePicture) {
    struct Case {
        const char* what;
        int sizeExtra;
        bool hasLineBytes;
        int bufferLineBytes;
        bool adopted;
        int lineBytes;
    };
    // The picture is 100 x 50 in format 4: 400 bytes a line, 20,000 in all.
    const Case cases[] = {
        {"exact", 0, false, 0, true, 400},
        {"one byte short", -1, false, 0, false, 400},
        {"padded lines", 0, true, 416, true, 416},
        {"padded lines, memory for unpadded only", -800, true, 416, false, 400},
        {"lines shorter than a row", 200, true, 396, false, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        factory.sizeExtra = c.sizeExtra;
        factory.hasLineBytes = c.hasLineBytes;
        factory.bufferLineBytes = c.bufferLineBytes;
        FrameRef frame = MakeFrame();
        ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 100, 50, 0, 9), kro::SHARE_OK);
        // Fetched before the frame goes away; the factory keeps the buffer alive, so the counter
        // can be read afterwards.
        TestBuffer* buffer = factory.Last();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(frame->GetShareFrameBuffer() != nullptr, c.adopted);
        EXPECT_EQ(frame->GetFrameData() == buffer->GetData(), c.adopted);
        // A rejected buffer goes back at once and an adopted one when the frame dies. Both paths
        // end at exactly one release.
        EXPECT_EQ(buffer->releases, c.adopted ? 0 : 1);
        // An adopted buffer brings its own line length, 416 in the padded case; own memory uses
        // the default of 400.
        EXPECT_EQ(frame->GetFrameLineBytes(), c.lineBytes);
        EXPECT_TRUE(frame->HasPixels());
        EXPECT_EQ(frame->GetTimestamp(), 9u);
        frame.reset();
        EXPECT_EQ(buffer->releases, 1);
    }
}

TEST_F(FactoryFrame, PaddedLinesLandAtTheBuffersOffsets) {
    factory.hasLineBytes = true;
    factory.bufferLineBytes = 12;  // 2 pixels of 4 bytes and 4 bytes of padding
    FrameRef frame = MakeFrame();
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_RGBA, 2, 3, 0, 1), kro::SHARE_OK);
    TestBuffer* buffer = factory.Last();
    // The frame passes on the line length it was given, 0, and learns the real one from the
    // buffer.
    EXPECT_EQ(factory.lastLineBytes, 0);
    const std::vector<uint8_t> line = Pattern(8);
    // Eight pixel bytes make a full line here, not the twelve of the padded one. They must start
    // at 12; offsets from the packed length would put them at 8.
    EXPECT_EQ(frame->WriteFrameLineData(1, line.data(), 8), 8);
    EXPECT_TRUE(std::equal(line.begin(), line.end(), buffer->m_vData.begin() + 12));
    QELRect secondPixelOfLastLine(1, 2, 2, 3);
    EXPECT_EQ(frame->WriteFrameAreaData(secondPixelOfLastLine, line.data(), 4), 4);
    EXPECT_TRUE(std::equal(line.begin(), line.begin() + 4, buffer->m_vData.begin() + 2 * 12 + 4));
    EXPECT_EQ(buffer->m_vData[2 * 12 + 8], 0);  // the padding stays untouched

    // A timestamp set after the buffer was adopted must reach the buffer too.
    frame->SetTimestamp(77);
    EXPECT_EQ(buffer->timestamp, 77u);
}

// One frame goes from a factory buffer to own memory, back to a buffer, to no memory at all and to
// a buffer again. Each change must end the use of the memory before it.
TEST_F(FactoryFrame, MemoryModesChangeAsTheFrameIsSized) {
    FrameRef frame = MakeFrame();
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 4, 4, 0, 1), kro::SHARE_OK);
    TestBuffer* first = factory.Last();
    ASSERT_EQ(frame->GetFrameData(), first->GetData());

    // The next sizing without a usable buffer gives back the old one and uses own memory.
    factory.answerNull = true;
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 4, 4, 0, 2), kro::SHARE_OK);
    // Sizing gives the old buffer back even though the picture's size has not changed.
    EXPECT_EQ(first->releases, 1);
    EXPECT_EQ(frame->GetShareFrameBuffer(), nullptr);
    EXPECT_NE(frame->GetFrameData(), nullptr);
    EXPECT_NE(frame->GetFrameData(), first->GetData());
    EXPECT_TRUE(frame->HasPixels());

    factory.answerNull = false;
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 4, 4, 0, 3), kro::SHARE_OK);
    TestBuffer* second = factory.Last();
    // Detaching hands the buffer and the duty to release it to the caller, so the frame must not
    // release it. The frame is left without memory and refuses pixels until it is sized again.
    kro::ShareFrameBuffer* detached = frame->DetachShareFrameBuffer();
    EXPECT_EQ(detached, second);
    EXPECT_EQ(second->releases, 0);
    EXPECT_EQ(frame->GetFrameData(), nullptr);
    EXPECT_EQ(frame->GetCapacity(), 0);
    EXPECT_FALSE(frame->HasPixels());
    // There is nothing left to hand over, and a second pointer to the same buffer would lead to a
    // double release.
    EXPECT_EQ(frame->DetachShareFrameBuffer(), nullptr);
    detached->Release();

    frame->SetFrameDataFormat(kro::SHARE_FRAME_FORMAT_BGRA);
    // Sizing alone gives the detached frame memory again, with no need to repeat SetFrameInfo.
    frame->SetFrameSize(2, 2);
    EXPECT_TRUE(frame->HasPixels());
}

TEST_F(FactoryFrame, UpdateDimensionsAsksTheBufferAndFollowsItsMemory) {
    FrameRef frame = MakeFrame();
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 8, 8, 0, 1), kro::SHARE_OK);
    TestBuffer* buffer = factory.Last();

    // 9 * 4 * 8 = 288 bytes exceed the 8 * 4 * 8 = 256 of the buffer. The frame refuses this
    // itself, before the buffer is asked.
    EXPECT_EQ(frame->UpdateDimensions(9, 8, 0), kro::SHARE_ERROR_FAILURE);  // 288 bytes > 256
    EXPECT_TRUE(buffer->resizeArgs.empty());
    buffer->resizeStatus = 0x1234;
    // The buffer's own status comes back unchanged, and the frame keeps its old size; changing it
    // before the answer would leave the two in disagreement.
    EXPECT_EQ(frame->UpdateDimensions(4, 4, 0), 0x1234);
    int width = 0;
    int height = 0;
    frame->GetFrameSize(width, height);
    EXPECT_EQ(width, 8);

    buffer->resizeStatus = 0;
    // The buffer now changes its address during Resize, so the frame has to fetch the pointer
    // again afterwards, or writes would go to freed memory.
    buffer->moveOnResize = true;
    EXPECT_EQ(frame->UpdateDimensions(4, 4, 0), kro::SHARE_OK);
    EXPECT_EQ(buffer->resizeArgs, (std::vector<int>{4, 4, 0}));
    EXPECT_EQ(frame->GetFrameData(), buffer->GetData());
    // Length follows the new size, 4 * 4 * 4 = 64, and the write below proves that it reaches the
    // moved memory.
    EXPECT_EQ(frame->GetFrameDataLen(), 64);
    const std::vector<uint8_t> bytes = Pattern(64);
    EXPECT_EQ(frame->WriteFrameData(bytes.data(), 64), 64);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer->m_vData.begin()));
}

TEST_F(FactoryFrame, SwapCarriesTheBufferToTheOtherFrame) {
    FrameRef factoryFrame = MakeFrame();
    FrameRef ownFrame = MakeFrame();
    ASSERT_EQ(factoryFrame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 2, 2, 0, 1), kro::SHARE_OK);
    TestBuffer* buffer = factory.Last();
    // The second frame gets no buffer and so uses own memory, which makes the swap one between two
    // kinds of memory.
    factory.answerNull = true;
    ASSERT_EQ(ownFrame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 2, 2, 0, 1), kro::SHARE_OK);

    // Neither side uses a caller's memory, so the memory itself changes hands, and the duty to
    // release the buffer goes with it.
    EXPECT_EQ(factoryFrame->SwapOrCopyTo(ownFrame.get()), kro::SHARE_OK);
    EXPECT_EQ(ownFrame->GetShareFrameBuffer(), buffer);
    EXPECT_EQ(ownFrame->GetFrameData(), buffer->GetData());
    EXPECT_EQ(factoryFrame->GetShareFrameBuffer(), nullptr);
    // The first frame no longer holds the buffer, so its end must not release it; the second frame
    // does so once when it goes.
    factoryFrame.reset();
    EXPECT_EQ(buffer->releases, 0);
    ownFrame.reset();
    EXPECT_EQ(buffer->releases, 1);
}

}  // namespace
