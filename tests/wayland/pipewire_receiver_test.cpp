/*
 * Feeds hand-made video buffers to the PipeWire receiver and checks the frames that come out. The
 * fixture starts the receiver where no daemon can be reached, negotiates a video format by hand,
 * and then plays the stream's part: AddBuffer once per buffer, HandleBuffer per picture, Capture
 * on the consumer's side. Every source pixel encodes its own position, so a wrong offset, stride
 * or crop shows up as a wrong value. The receiver is shared by the whole process, so each test
 * leaves it stopped, and tests that need a clean history run in a fresh process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dexmo/share_errors.h"
#include "foundation/share_frame.h"
#include "linux/wayland/pipewire03_capturer_helper.h"
#include "tests/support/fresh_process.h"
#include "tests/support/private_folder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_frame_buffer_factory.h"
#include "tests/support/trace_capture.h"

namespace {

using PipewireLibV03::CPipewire03CapturerHelper;

constexpr const char* kLibrary = "/usr/lib/x86_64-linux-gnu/libpipewire-0.3.so.0";
constexpr uint32_t kNode = 42;
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 32;
// Four bytes per pixel and no padding: 64 x 4 = 256 bytes per row.
constexpr int32_t kStride = kWidth * 4;

/// Each pixel tells where it came from: its column in the low half, its row in the high half.
uint32_t PixelAt(uint32_t x, uint32_t y) {
    // Column 3 of row 2 gives 0x00020003. Values stay distinct as long as both coordinates are
    // below 65536.
    return (y << 16) | x;
}

/// A video buffer as the stream hands it over: one data block of the chosen memory type holding a
/// width x height picture of PixelAt values, with an optional crop record.
class MadeUpBuffer {
  public:
    // The defaults describe a tightly packed 64 x 32 picture in plain memory, 256 x 32 = 8192
    // bytes, so a test names only what it varies.
    struct Options {
        spa_data_type type = SPA_DATA_MemPtr;
        uint32_t width = kWidth;
        uint32_t height = kHeight;
        int32_t stride = kStride;
        /// Bytes of the block after the map offset; 0: stride x height.
        uint64_t blockBytes = 0;
        uint32_t mapOffset = 0;
        /// The descriptor's real size, whatever the block claims; 0: map offset + block.
        uint64_t fileBytes = 0;
        /// A memfd sealed against shrinking.
        bool sealed = false;
    };

    explicit MadeUpBuffer(const Options& options) {
        const uint64_t block = options.blockBytes != 0
                                   ? options.blockBytes
                                   : static_cast<uint64_t>(options.stride) * options.height;
        // With the default block of 8192 bytes and a map offset of 4096, the memory is 12288 bytes
        // long. A given fileBytes replaces this sum but leaves the claimed block size alone.
        const uint64_t total = options.fileBytes != 0 ? options.fileBytes : options.mapOffset + block;
        uint8_t* memory = nullptr;
        if (options.type == SPA_DATA_MemPtr) {
            m_memory.resize(total);
            memory = m_memory.data();
        } else {
            // A memfd accepts seals only if it was created with MFD_ALLOW_SEALING, so this has to
            // be decided here.
            m_fd = memfd_create(kMemfdName, MFD_CLOEXEC | (options.sealed ? MFD_ALLOW_SEALING : 0u));
            EXPECT_GE(m_fd, 0);
            EXPECT_EQ(ftruncate(m_fd, static_cast<off_t>(total)), 0);
            if (options.sealed) {
                // The seal comes after ftruncate has set the size; from then on the descriptor can
                // no longer get shorter.
                EXPECT_EQ(fcntl(m_fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
            }
            m_pMapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
            EXPECT_NE(m_pMapping, MAP_FAILED);
            m_nMapped = total;
            memory = static_cast<uint8_t*>(m_pMapping);
        }
        for (uint64_t y = 0; y < options.height; ++y) {
            for (uint64_t x = 0; x < options.width; ++x) {
                const uint64_t at = options.mapOffset + y * static_cast<uint64_t>(options.stride) + x * 4;
                // Pixels that do not fit are left out, so a buffer can claim more than it has.
                // With 4096 bytes behind a stride of 256, only rows 0 to 15 are painted.
                if (at + 4 > total) continue;
                const uint32_t pixel = PixelAt(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                std::memcpy(memory + at, &pixel, sizeof pixel);
            }
        }

        m_pFirstPixel = memory + options.mapOffset;
        m_chunk.size = static_cast<uint32_t>(block);
        m_chunk.stride = options.stride;
        m_data.type = options.type;
        m_data.fd = m_fd;
        m_data.mapoffset = options.mapOffset;
        // The claim follows the block, not the real size of the descriptor. Tests rely on the two
        // being able to differ.
        m_data.maxsize = static_cast<uint32_t>(block);
        // Descriptor memory comes without a pointer, so the receiver has to map the descriptor
        // itself instead of using the producer's mapping.
        m_data.data = options.type == SPA_DATA_MemPtr ? memory + options.mapOffset : nullptr;
        // From here on the structures point at members of this same object. A copy would still
        // point into the original, which is why copying is deleted.
        m_data.chunk = &m_chunk;
        m_buffer.n_datas = 1;
        m_buffer.datas = &m_data;
        m_pwBuffer.buffer = &m_buffer;
    }
    ~MadeUpBuffer() {
        if (m_pMapping != MAP_FAILED) munmap(m_pMapping, m_nMapped);
        if (m_fd >= 0) close(m_fd);
    }
    MadeUpBuffer(const MadeUpBuffer&) = delete;
    MadeUpBuffer& operator=(const MadeUpBuffer&) = delete;

    // Until this is called the buffer has no metadata at all, which is the "no crop" case. Call it
    // before the buffer is delivered.
    void SetCrop(int32_t x, int32_t y, uint32_t width, uint32_t height) {
        m_crop.region.position = spa_point{x, y};
        m_crop.region.size = spa_rectangle{width, height};
        m_meta.type = SPA_META_VideoCrop;
        m_meta.size = sizeof m_crop;
        m_meta.data = &m_crop;
        m_buffer.n_metas = 1;
        m_buffer.metas = &m_meta;
    }
    spa_data& Data() { return m_data; }
    pw_buffer* Get() { return &m_pwBuffer; }
    /// The producer writes `pixel` at the picture's first pixel.
    void PaintFirstPixel(uint32_t pixel) { std::memcpy(m_pFirstPixel, &pixel, sizeof pixel); }
    /// The producer cuts its descriptor to `bytes`.
    void Shrink(uint64_t bytes) { EXPECT_EQ(ftruncate(m_fd, static_cast<off_t>(bytes)), 0); }

    static constexpr const char* kMemfdName = "made-up-video-buffer";

  private:
    uint8_t* m_pFirstPixel = nullptr;
    std::vector<uint8_t> m_memory;
    int m_fd = -1;
    // MAP_FAILED and the -1 above mean "not obtained"; the destructor releases only what was
    // obtained. Pointer memory leaves both untouched.
    void* m_pMapping = MAP_FAILED;
    size_t m_nMapped = 0;
    spa_chunk m_chunk{};
    spa_data m_data{};
    spa_meta_region m_crop{};
    spa_meta m_meta{};
    spa_buffer m_buffer{};
    pw_buffer m_pwBuffer{};
};

// Frames are reference-counted, so the smart pointer gives back a reference instead of deleting
// the object.
struct FrameReleaser {
    void operator()(CShareFrame* frame) const { frame->Release(); }
};
using FrameRef = std::unique_ptr<CShareFrame, FrameReleaser>;

FrameRef MakeFrame() {
    auto* frame = new CShareFrame();
    // Takes the reference that FrameReleaser later gives back.
    frame->AddRef();
    return FrameRef(frame);
}

/// Checks that `frame` shows the width x height area of the source picture at (x0, y0), line by line.
void ExpectArea(CShareFrame& frame, uint32_t x0, uint32_t y0, uint32_t width, uint32_t height) {
    int frameWidth = 0;
    int frameHeight = 0;
    frame.GetFrameSize(frameWidth, frameHeight);
    // The size is checked before any pixel, since the loops below read by the expected size. A
    // fatal failure leaves only this function; the calling test goes on.
    ASSERT_EQ(frameWidth, static_cast<int>(width));
    ASSERT_EQ(frameHeight, static_cast<int>(height));
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* line = frame.GetFrameLineData(static_cast<int>(row));
        ASSERT_NE(line, nullptr) << "row " << row;
        for (uint32_t column = 0; column < width; ++column) {
            uint32_t pixel = 0;
            // All four bytes are compared, including the one that x formats do not use, so the
            // receiver has to copy pixels unchanged.
            std::memcpy(&pixel, line + column * 4, sizeof pixel);
            ASSERT_EQ(pixel, PixelAt(x0 + column, y0 + row)) << "row " << row << " column " << column;
        }
    }
}

/// The process's receiver, started on the real library but with no PipeWire daemon to reach: the stream
/// never runs, so the test hands buffers to the buffer handling itself, as the stream's thread would.
class PipewireReceiver : public ::testing::Test {
  protected:
    void SetUp() override {
        // init succeeds although no daemon answers. The single failed connection in the trace
        // confirms that no real stream is running beside the test's own buffers.
        ASSERT_TRUE(m_helper->init(kNode, m_library, 0));
        ASSERT_EQ(dexmo_test::TraceCapture::Count("Failed to connect PipeWire context"), 1u);
        Negotiate(SPA_VIDEO_FORMAT_BGRx, kWidth, kHeight);
    }
    void TearDown() override { m_helper->Stop(); }

    /// As the stream does: the first time it adds `buffer` (the receiver maps it), then it hands it over
    /// as the newest picture.
    void Deliver(MadeUpBuffer& buffer) {
        // A null user_data means the receiver does not hold the buffer yet; RemoveBuffer sets it
        // back to null. A second delivery of the same buffer therefore goes straight to
        // HandleBuffer.
        if (buffer.Get()->user_data == nullptr) m_helper->AddBuffer(buffer.Get());
        m_helper->HandleBuffer(buffer.Get());
    }

    // Sets what a running stream would have agreed on with its source. It has to match the buffers
    // delivered next, and a restarted receiver needs it again.
    void Negotiate(spa_video_format format, uint32_t width, uint32_t height) {
        spa_video_info_raw video{};
        video.format = format;
        video.size = spa_rectangle{width, height};
        m_helper->SetNegotiatedVideo(video);
    }

    dexmo_test::PrivateFolder m_runtime;
    // Uses the path of m_runtime, so it has to be declared after it: members are initialized in
    // order of declaration.
    dexmo_test::ScopedEnvironment m_runtimeDir{"XDG_RUNTIME_DIR", m_runtime.Path()};
    dexmo_test::ScopedEnvironment m_remote{"PIPEWIRE_REMOTE", std::nullopt};
    dexmo_test::TraceCapture m_trace{RK_TRACE_INFO};
    std::string m_library = kLibrary;
    CPipewire03CapturerHelper* m_helper = CPipewire03CapturerHelper::Instance();
};

TEST_F(PipewireReceiver, CopiesTheCropOrTheWholePictureInTheStreamsFormat) {
    struct Case {
        const char* name;
        spa_data_type type;
        spa_video_format format;
        std::optional<std::vector<int32_t>> crop;  // x, y, width, height
        uint32_t x0, y0, width, height;
        kro::SHARE_FRAME_FORMAT expected;
    };
    // An out-of-range crop keeps its size but loses its position, each axis on its own. Crop (60,
    // 30, 20, 8) ends at column 80 of 64 and row 38 of 32, so both origins become 0. Crop (-3, 4,
    // 20, 8) loses only its column and starts at (0, 4). A crop of zero width is ignored and the
    // whole picture is copied.
    const Case cases[] = {
        {"no crop, pointer memory, BGRx", SPA_DATA_MemPtr, SPA_VIDEO_FORMAT_BGRx, std::nullopt, 0, 0, kWidth,
         kHeight, kro::SHARE_FRAME_FORMAT_BGRA},
        {"crop, descriptor memory, RGBA", SPA_DATA_MemFd, SPA_VIDEO_FORMAT_RGBA,
         std::vector<int32_t>{10, 5, 20, 8}, 10, 5, 20, 8, kro::SHARE_FRAME_FORMAT_RGBA},
        {"crop of the whole picture, RGBx", SPA_DATA_MemFd, SPA_VIDEO_FORMAT_RGBx,
         std::vector<int32_t>{0, 0, kWidth, kHeight}, 0, 0, kWidth, kHeight, kro::SHARE_FRAME_FORMAT_RGBA},
        {"crop of zero width, BGRA", SPA_DATA_MemPtr, SPA_VIDEO_FORMAT_BGRA, std::vector<int32_t>{3, 3, 0, 8},
         0, 0, kWidth, kHeight, kro::SHARE_FRAME_FORMAT_BGRA},
        {"crop running off the right and bottom", SPA_DATA_MemPtr, SPA_VIDEO_FORMAT_BGRx,
         std::vector<int32_t>{60, 30, 20, 8}, 0, 0, 20, 8, kro::SHARE_FRAME_FORMAT_BGRA},
        {"crop at a negative column", SPA_DATA_MemPtr, SPA_VIDEO_FORMAT_BGRx,
         std::vector<int32_t>{-3, 4, 20, 8}, 0, 4, 20, 8, kro::SHARE_FRAME_FORMAT_BGRA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Negotiate(c.format, kWidth, kHeight);
        MadeUpBuffer buffer(MadeUpBuffer::Options{.type = c.type});
        if (c.crop)
            buffer.SetCrop((*c.crop)[0], (*c.crop)[1], static_cast<uint32_t>((*c.crop)[2]),
                           static_cast<uint32_t>((*c.crop)[3]));
        Deliver(buffer);

        FrameRef frame = MakeFrame();
        ASSERT_EQ(m_helper->Capture(frame.get()), kro::SHARE_OK);
        EXPECT_EQ(frame->GetFrameDataFormat(), c.expected);
        EXPECT_EQ(frame->GetFrameLineBytes(), static_cast<int>(c.width * 4));
        // The capture rectangle starts at (0, 0) even for a crop that lies elsewhere: the crop at
        // (10, 5) of 20 x 8 reports (0, 0, 20, 8).
        EXPECT_EQ(frame->GetMetaInfo().captureRect,
                  QELRect(0, 0, static_cast<int32_t>(c.width), static_cast<int32_t>(c.height)));
        EXPECT_TRUE(frame->GetMetaInfo().pointerCaptured);
        ExpectArea(*frame, c.x0, c.y0, c.width, c.height);
    }
}

TEST_F(PipewireReceiver, ReadsDescriptorMemoryFromItsMapOffset) {
    // The first 4096 bytes of the file stay zero. A receiver that ignored the offset would read 0
    // at column 1 of row 0, where 1 is expected.
    MadeUpBuffer buffer(MadeUpBuffer::Options{.type = SPA_DATA_MemFd, .mapOffset = 4096});
    Deliver(buffer);
    FrameRef frame = MakeFrame();
    ASSERT_EQ(m_helper->Capture(frame.get()), kro::SHARE_OK);
    ExpectArea(*frame, 0, 0, kWidth, kHeight);
}

TEST_F(PipewireReceiver, BracketsADmaBufAndReportsAFailedBracketOnStandardError) {
    // A memfd is no DMA-BUF, so both brackets fail; the picture is still read.
    MadeUpBuffer buffer(MadeUpBuffer::Options{.type = SPA_DATA_DmaBuf});
    testing::internal::CaptureStderr();
    Deliver(buffer);
    const std::string errors = testing::internal::GetCapturedStderr();

    size_t lines = 0;
    // Searching on from one character past each hit counts every occurrence. Two are expected, one
    // for opening the bracket and one for closing it.
    for (size_t at = errors.find("Failed to synchronize DMA buffer: "); at != std::string::npos;
         at = errors.find("Failed to synchronize DMA buffer: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << errors;
    FrameRef frame = MakeFrame();
    ASSERT_EQ(m_helper->Capture(frame.get()), kro::SHARE_OK);
    ExpectArea(*frame, 0, 0, kWidth, kHeight);
}

TEST_F(PipewireReceiver, DropsAnUnusableBufferAndKeepsTheWaitingPicture) {
    struct Case {
        const char* name;
        MadeUpBuffer::Options options;
        std::optional<std::vector<int32_t>> crop;
        // Runs on the finished buffer, for faults that the options cannot express.
        void (*spoil)(spa_data&);
        const char* trace;      // expected in the trace, or null
        const char* errorLine;  // expected on standard error, or null
    };
    const auto noSpoil = [](spa_data&) {};
    // The numbers sit close to the limits. The pointer block has 8191 of the 8192 bytes needed.
    // The descriptor block has 12 rows, 3072 bytes, while the crop's last row is row 12 and its
    // pixels end at 12 x 256 + 30 x 4 = 3192. The padded stride is 256 + 4 = 260.
    const Case cases[] = {
        {"zero size",
         {},
         std::nullopt,
         [](spa_data& d) { d.chunk->size = 0; },
         "Failed to get video stream: Zero size.",
         nullptr},
        {"crop wider than the picture",
         {},
         std::vector<int32_t>{0, 0, kWidth + 1, 8},
         noSpoil,
         "Stream metadata sizes are wrong!",
         nullptr},
        {"pointer block one byte short",
         {.blockBytes = kStride * kHeight - 1},
         std::nullopt,
         noSpoil,
         "buffer block too small",
         nullptr},
        {"descriptor block short of the crop's last row",
         {.type = SPA_DATA_MemFd, .blockBytes = kStride * 12},
         std::vector<int32_t>{10, 5, 20, 8},
         noSpoil,
         "buffer block too small",
         nullptr},
        {"padded stride",
         {.stride = kStride + 4},
         std::nullopt,
         noSpoil,
         nullptr,
         "Got buffer with stride different from screen stride: 260 != 256"},
        {"memory type without memory",
         {},
         std::nullopt,
         [](spa_data& d) { d.type = SPA_DATA_MemId; },
         "src is nullptr!",
         nullptr},
        {"pointer memory without a pointer",
         {},
         std::nullopt,
         [](spa_data& d) { d.data = nullptr; },
         "src is nullptr!",
         nullptr},
        {"descriptor that cannot be mapped",
         {.type = SPA_DATA_MemFd},
         std::nullopt,
         [](spa_data& d) { d.maxsize = 0; },
         "Failed to mmap the memory:",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MadeUpBuffer good(MadeUpBuffer::Options{});
        // This crop makes the waiting picture recognizable, so the check at the end can tell it
        // from anything taken out of the bad buffer.
        good.SetCrop(1, 2, 30, 10);
        Deliver(good);

        MadeUpBuffer bad(c.options);
        if (c.crop)
            bad.SetCrop((*c.crop)[0], (*c.crop)[1], static_cast<uint32_t>((*c.crop)[2]),
                        static_cast<uint32_t>((*c.crop)[3]));
        c.spoil(bad.Data());
        // Cleared after the good buffer, so that the counts below cover the bad one alone.
        dexmo_test::TraceCapture::Clear();
        testing::internal::CaptureStderr();
        Deliver(bad);
        const std::string errors = testing::internal::GetCapturedStderr();
        if (c.trace != nullptr) {
            EXPECT_EQ(dexmo_test::TraceCapture::Count(c.trace), 1u);
        }
        if (c.errorLine != nullptr) {
            EXPECT_NE(errors.find(c.errorLine), std::string::npos) << errors;
        }
        EXPECT_EQ(dexmo_test::TraceCapture::Count("HandleBuffer finished"), 0u);

        FrameRef frame = MakeFrame();
        ASSERT_EQ(m_helper->Capture(frame.get()), kro::SHARE_OK);
        ExpectArea(*frame, 1, 2, 30, 10);
        // The first Capture took the good picture. Nothing new after it shows that the bad buffer
        // did not queue a picture either.
        EXPECT_EQ(m_helper->Capture(frame.get()), kro::SHARE_RESULT_NO_NEW_FRAME);
    }
}

TEST_F(PipewireReceiver, DropsADescriptorThatHoldsLessThanItsBlockClaims) {
    // The peer is another process: a block may claim more bytes than its descriptor has. Reading past
    // the descriptor's end would raise SIGBUS in the host.
    struct Case {
        const char* name;
        MadeUpBuffer::Options options;
        /// The producer cuts the descriptor to this many bytes once the buffer was added; 0: never.
        uint64_t shrinkTo = 0;
    };
    // A height of 64 claims 64 x 256 = 16384 bytes against a file of 4096. In the offset case the
    // block alone would fit the 8192-byte file, but 4096 + 8192 = 12288 does not. The last case
    // starts with enough memory and loses it later, so a check made only while mapping would miss
    // it.
    const Case cases[] = {
        {"4096 bytes claimed as 16384", {.type = SPA_DATA_MemFd, .height = 64, .fileBytes = 4096}},
        {"the map offset pushes the block past the end",
         {.type = SPA_DATA_MemFd, .mapOffset = 4096, .fileBytes = kStride * kHeight}},
        {"a DMA-BUF claiming more than it holds", {.type = SPA_DATA_DmaBuf, .height = 64, .fileBytes = 4096}},
        {"a memfd cut to 4096 bytes after it was mapped", {.type = SPA_DATA_MemFd, .height = 64}, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each stream reports its first such buffer.
        m_helper->Stop();
        ASSERT_TRUE(m_helper->init(kNode, m_library, 0));
        Negotiate(SPA_VIDEO_FORMAT_BGRx, kWidth, c.options.height);
        MadeUpBuffer good(MadeUpBuffer::Options{.height = c.options.height});
        Deliver(good);

        MadeUpBuffer shortBlock(c.options);
        dexmo_test::TraceCapture::Clear();
        testing::internal::CaptureStderr();
        // Added separately from Deliver, so that the cut falls between the mapping and the first
        // picture.
        m_helper->AddBuffer(shortBlock.Get());
        if (c.shrinkTo != 0) shortBlock.Shrink(c.shrinkTo);
        // Three pictures against one expected trace line show that the report does not repeat with
        // every picture.
        for (int i = 0; i < 3; ++i) Deliver(shortBlock);
        testing::internal::GetCapturedStderr();
        // Repeated on every picture of a broken stream: thinned.
        EXPECT_EQ(dexmo_test::TraceCapture::Count("descriptor holds less than its block"), 1u);
        EXPECT_EQ(dexmo_test::TraceCapture::Count("HandleBuffer finished"), 0u);

        FrameRef frame = MakeFrame();
        ASSERT_EQ(m_helper->Capture(frame.get()), kro::SHARE_OK);
        ExpectArea(*frame, 0, 0, kWidth, c.options.height);
        EXPECT_EQ(m_helper->Capture(frame.get()), kro::SHARE_RESULT_NO_NEW_FRAME);
    }
}

/// How many mappings of this process show the made-up buffers' memory.
size_t MadeUpMappings() {
    size_t count = 0;
    std::ifstream in("/proc/self/maps");
    for (std::string line; std::getline(in, line);) {
        // The kernel lists a memfd mapping under the name given to memfd_create, so this counts
        // the producer's mappings as well as the receiver's.
        if (line.find(MadeUpBuffer::kMemfdName) != std::string::npos) ++count;
    }
    return count;
}

TEST_F(PipewireReceiver, MapsADescriptorOnceWhenAddedReadsEachPictureInPlaceAndUnmapsItWhenRemoved) {
    // Both kinds of descriptor must behave alike: one mapping when added, none per picture, and
    // none left after removal.
    for (bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed against shrinking" : "not sealed");
        // The producer's own mapping, which it paints through.
        MadeUpBuffer buffer(MadeUpBuffer::Options{.type = SPA_DATA_MemFd, .sealed = sealed});
        ASSERT_EQ(MadeUpMappings(), 1u);
        m_helper->AddBuffer(buffer.Get());
        EXPECT_EQ(MadeUpMappings(), 2u);
        FrameRef frame = MakeFrame();
        for (uint32_t picture = 1; picture <= 5; ++picture) {
            // The high half, 0xA000, would be row 40960 in PixelAt, so this value cannot be
            // mistaken for an original pixel. The low bits change with each picture and expose a
            // stale copy.
            buffer.PaintFirstPixel(0xA0000000u | picture);
            m_helper->HandleBuffer(buffer.Get());
            ASSERT_EQ(m_helper->Capture(frame.get()), kro::SHARE_OK);
            uint32_t first = 0;
            std::memcpy(&first, frame->GetFrameLineData(0), sizeof first);
            EXPECT_EQ(first, 0xA0000000u | picture) << "each picture is read as the producer left it";
            EXPECT_EQ(MadeUpMappings(), 2u) << "no mapping per picture";
        }
        m_helper->RemoveBuffer(buffer.Get());
        EXPECT_EQ(MadeUpMappings(), 1u);
        EXPECT_EQ(buffer.Get()->user_data, nullptr);
    }
    // What the stream does not remove goes with the stream.
    MadeUpBuffer left(MadeUpBuffer::Options{.type = SPA_DATA_MemFd});
    m_helper->AddBuffer(left.Get());
    EXPECT_EQ(MadeUpMappings(), 2u);
    m_helper->Stop();
    EXPECT_EQ(MadeUpMappings(), 1u);
}

TEST_F(PipewireReceiver, CopiesUpToThe3840x2160LimitAndRefusesMore) {
    const uint32_t width = 3840;
    // One row more than the limit, so only the height decides. The same width with 2160 rows must
    // pass below, a block of 15360 x 2160 = 33177600 bytes.
    Negotiate(SPA_VIDEO_FORMAT_BGRx, width, 2161);
    MadeUpBuffer tooLarge(
        MadeUpBuffer::Options{.type = SPA_DATA_MemFd, .width = width, .height = 2161, .stride = width * 4});
    Deliver(tooLarge);
    EXPECT_EQ(dexmo_test::TraceCapture::Count("src size is too large!"), 1u);

    Negotiate(SPA_VIDEO_FORMAT_BGRx, width, 2160);
    MadeUpBuffer largest(
        MadeUpBuffer::Options{.type = SPA_DATA_MemFd, .width = width, .height = 2160, .stride = width * 4});
    Deliver(largest);
    FrameRef frame = MakeFrame();
    ASSERT_EQ(m_helper->Capture(frame.get()), kro::SHARE_OK);
    // Comparing every pixel also covers the last row and column, where a size limit that is off by
    // one would show.
    ExpectArea(*frame, 0, 0, width, 2160);
}

/// A client's buffer whose lines are padded by kPadding bytes; owned by its factory.
class PaddedBuffer final : public kro::ShareFrameBuffer {
  public:
    // Makes a client line longer than its pixels, so code that assumes width x 4 writes rows to
    // the wrong place.
    static constexpr int kPadding = 64;
    PaddedBuffer(int width, int height)
        : m_nLine(width * 4 + kPadding), m_memory(static_cast<size_t>(m_nLine) * height) {}
    int32_t Resize(int, int, int) override { return kro::SHARE_ERROR_FAILURE; }
    void SetTimestamp(uint32_t) override {}
    uint8_t* GetData() override { return m_memory.data(); }
    int GetSize() override { return static_cast<int>(m_memory.size()); }
    int GetLineBytes() override { return m_nLine; }
    bool HasLineBytes() override { return true; }
    // Does nothing because the factory owns the buffer; deleting here would free it twice.
    void Release() override {}

  private:
    int m_nLine;
    std::vector<uint8_t> m_memory;
};

class PaddedFactory final : public kro::ShareFrameBufferFactory {
  public:
    kro::ShareFrameBuffer* CreateShareFrameBuffer(kro::SHARE_FRAME_FORMAT, int width, int height, int,
                                                  uint32_t) override {
        // The vector holds pointers, not buffers, so the addresses already handed out stay valid
        // when it grows.
        m_buffers.push_back(std::make_unique<PaddedBuffer>(width, height));
        return m_buffers.back().get();
    }

  private:
    std::vector<std::unique_ptr<PaddedBuffer>> m_buffers;
};

TEST_F(PipewireReceiver, WritesEachRowAtTheClientFramesOwnLineLength) {
    PaddedFactory factory;
    // Installed before the frame gets its memory, so that the memory comes from this factory. The
    // frame is declared last and so released first, while the factory's buffers still exist.
    dexmo_test::ScopedFrameBufferFactory installed(&factory);
    MadeUpBuffer buffer(MadeUpBuffer::Options{});
    buffer.SetCrop(10, 5, 20, 8);
    Deliver(buffer);

    FrameRef frame = MakeFrame();
    ASSERT_EQ(m_helper->Capture(frame.get()), kro::SHARE_OK);
    EXPECT_EQ(frame->GetFrameLineBytes(), 20 * 4 + PaddedBuffer::kPadding);
    ExpectArea(*frame, 10, 5, 20, 8);
}

// "No picture yet" means none in the life of the process's receiver, so this runs where the receiver
// never handed one over.
TEST_F(PipewireReceiver, HandOffTellsNoPictureYetFromNoNewPicture) {
    if (!dexmo_test::InAFreshProcess()) return;
    FrameRef frame = MakeFrame();
    EXPECT_EQ(m_helper->Capture(frame.get()), kro::SHARE_RESULT_NO_FRAME);

    MadeUpBuffer buffer(MadeUpBuffer::Options{});
    Deliver(buffer);
    // The same picture is still there for the next call, so a null frame does not use it up.
    EXPECT_EQ(m_helper->Capture(nullptr), kro::SHARE_RESULT_NO_FRAME) << "a null frame takes nothing";
    EXPECT_EQ(m_helper->Capture(frame.get()), kro::SHARE_OK);
    EXPECT_EQ(m_helper->Capture(frame.get()), kro::SHARE_RESULT_NO_NEW_FRAME);

    // A restarted stream has no picture yet, but one was handed over before.
    m_helper->Stop();
    ASSERT_TRUE(m_helper->init(kNode, m_library, 0));
    Negotiate(SPA_VIDEO_FORMAT_BGRx, kWidth, kHeight);
    // The result depends on the receiver's whole history, not on the current stream: the same
    // empty state gave SHARE_RESULT_NO_FRAME at the start of the test.
    EXPECT_EQ(m_helper->Capture(frame.get()), kro::SHARE_RESULT_NO_NEW_FRAME);
    // A new stream brings buffers of its own.
    MadeUpBuffer restarted(MadeUpBuffer::Options{});
    Deliver(restarted);
    EXPECT_EQ(m_helper->Capture(frame.get()), kro::SHARE_OK);
}

TEST_F(PipewireReceiver, SetFpsStopsTheStreamForEveryNewPositiveRate) {
    struct Step {
        int fps;
        int status;
        bool stillStarted;
    };
    // A negative rate is refused and 0 is accepted without effect. The rate 15 appears twice
    // because the stored rate is back at 0 after the stop, so the same number counts as new again.
    const Step steps[] = {{-1, kro::SHARE_ERROR_FAILURE, true},
                          {0, kro::SHARE_OK, true},
                          {15, kro::SHARE_OK, false},
                          {15, kro::SHARE_OK, false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.fps);
        // Also called while the stream still runs, as after SetUp and after the first two steps;
        // it must then succeed without a stop.
        ASSERT_TRUE(m_helper->init(kNode, m_library, 0));
        ASSERT_TRUE(m_helper->IsStarted());
        EXPECT_EQ(m_helper->SetFPS(step.fps), step.status);
        EXPECT_EQ(m_helper->IsStarted(), step.stillStarted);
        EXPECT_EQ(CPipewire03CapturerHelper::m_fps.load(), 0);
    }
    // Only the two steps with rate 15 stop the stream, so neither init nor the other rates may add
    // a stop of their own.
    EXPECT_EQ(dexmo_test::TraceCapture::Count("CPipewire03CapturerHelper::Stop, finished"), 2u);
}

TEST_F(PipewireReceiver, HandsOverWholePicturesWhileTheStreamThreadWrites) {
    constexpr int kPictures = 200;
    MadeUpBuffer buffer(MadeUpBuffer::Options{.type = SPA_DATA_MemFd});
    std::atomic<bool> done{false};
    std::thread stream([&] {
        for (int i = 0; i < kPictures; ++i) Deliver(buffer);
        done.store(true);
    });
    FrameRef frame = MakeFrame();
    int delivered = 0;
    // The second condition covers a stream thread that finishes before the first Capture: its last
    // picture is still waiting, so the loop runs until that one is taken.
    while (!done.load() || delivered == 0) {
        // Coming up empty is normal here, since the consumer may be faster than the writer.
        // Skipped pictures are fine too; only a mixed or incomplete one fails.
        if (m_helper->Capture(frame.get()) != kro::SHARE_OK) continue;
        ++delivered;
        // A fatal failure inside ExpectArea returns only to this loop, so the thread is still
        // joined. Leaving the test with a joinable thread would end the process.
        ExpectArea(*frame, 0, 0, kWidth, kHeight);
    }
    stream.join();
    EXPECT_GE(delivered, 1);
}

}  // namespace
