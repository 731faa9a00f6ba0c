#pragma once

// The rule every composed frame keeps: each pixel shows a shared window as it was grabbed for that
// frame, or the background colour; nothing else. Header only, so that it serves the white-box tests
// (linked with the library's archive) and the end-to-end tests (linked with the shared library) alike.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dexmo/geometry.h"
#include "dexmo/share_frame.h"

namespace dexmo_test {

/// Every byte of a canary buffer starts as this, so a pixel that nobody wrote reads 0xABABABAB.
inline constexpr uint8_t kCanaryByte = 0xAB;
inline constexpr uint32_t kCanaryPixel = 0xABABABABu;

/// A client's buffer whose memory starts as canary bytes.
class CanaryBuffer final : public kro::ShareFrameBuffer {
  public:
    CanaryBuffer(int width, int height, int lineBytes) { Fill(width, height, lineBytes); }

    int32_t Resize(int width, int height, int lineBytes) override {
        Fill(width, height, lineBytes);
        return 0;
    }
    void SetTimestamp(uint32_t) override {}
    uint8_t* GetData() override { return m_memory.data(); }
    int GetSize() override { return static_cast<int>(m_memory.size()); }
    int GetLineBytes() override { return m_nLineBytes; }
    bool HasLineBytes() override { return false; }
    void Release() override { delete this; }

  private:
    ~CanaryBuffer() = default;

    void Fill(int width, int height, int lineBytes) {
        m_nLineBytes = lineBytes > 0 ? lineBytes : width * 4;
        m_memory.assign(static_cast<size_t>(m_nLineBytes) * static_cast<size_t>(height > 0 ? height : 0),
                        kCanaryByte);
    }

    std::vector<uint8_t> m_memory;
    int m_nLineBytes = 0;
};

/// Hands out canary buffers: a frame takes a new one each time it is set up, so whatever a frame path
/// leaves unwritten shows as the canary.
class CanaryBufferFactory final : public kro::ShareFrameBufferFactory {
  public:
    kro::ShareFrameBuffer* CreateShareFrameBuffer(kro::SHARE_FRAME_FORMAT, int width, int height,
                                                  int lineBytes, uint32_t) override {
        ++m_nMade;
        return new CanaryBuffer(width, height, lineBytes);
    }
    int Made() const { return m_nMade; }

  private:
    std::atomic<int> m_nMade{0};
};

/// Installs a canary factory for the process while it lives; no factory afterwards, as before.
class ScopedCanaryFactory {
  public:
    ScopedCanaryFactory() { SetShareFrameBufferFactory(&m_factory); }
    ~ScopedCanaryFactory() { SetShareFrameBufferFactory(nullptr); }
    ScopedCanaryFactory(const ScopedCanaryFactory&) = delete;
    ScopedCanaryFactory& operator=(const ScopedCanaryFactory&) = delete;

    int Made() const { return m_factory.Made(); }

  private:
    CanaryBufferFactory m_factory;
};

/// A shared window as a frame should show it: its area in frame coordinates and its colour
/// (0xRRGGBB), or its picture (the area's colours row by row), or neither for pixels that are only not
/// to be the canary. Until its application has repainted it since it was first grabbed, a window may
/// also show black.
struct ShownWindow {
    QELRect area;
    std::optional<uint32_t> colour;
    bool mayBeBlank = false;
    std::vector<uint32_t> picture;

    static ShownWindow Solid(const QELRect& area, uint32_t colour) { return {area, colour, false, {}}; }
    /// A freshly shared window of one colour, which may stand black until it is repainted.
    static ShownWindow Fresh(const QELRect& area, uint32_t colour) { return {area, colour, true, {}}; }
    static ShownWindow Pictured(const QELRect& area, std::vector<uint32_t> picture) {
        return {area, std::nullopt, false, std::move(picture)};
    }
    static ShownWindow Unknown(const QELRect& area) { return {area, std::nullopt, false, {}}; }
};

/// The first pixel of `frame` (4-byte BGRA) for which `wrong(x, y, word)` holds, described; "" when none
/// does. `word` is the pixel's four bytes as a little-endian word (0xXXRRGGBB).
template <class Wrong>
std::string FirstWrongPixel(kro::IShareFrame& frame, Wrong wrong) {
    int width = 0;
    int height = 0;
    frame.GetFrameSize(width, height);
    if (width < 1 || height < 1) return "no picture";
    for (int y = 0; y < height; ++y) {
        const uint8_t* line = frame.GetFrameLineData(y);
        if (!line) return "line " + std::to_string(y) + " outside the frame's memory";
        for (int x = 0; x < width; ++x) {
            uint32_t word = 0;
            std::memcpy(&word, line + static_cast<size_t>(x) * 4, sizeof word);
            if (wrong(x, y, word)) {
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                       std::to_string(word) + (word == kCanaryPixel ? " (never written)" : "");
            }
        }
    }
    return "";
}

/// The first pixel of `frame` that breaks the rule, described; "" when none does. A pixel inside a
/// shown window (the last listed wins) must look as that window says; every other pixel must be the
/// background colour.
inline std::string FrameRuleViolation(kro::IShareFrame& frame, uint32_t background,
                                      const std::vector<ShownWindow>& windows) {
    return FirstWrongPixel(frame, [&](int x, int y, uint32_t word) {
        const uint32_t colour = word & 0xFFFFFFu;
        const ShownWindow* shown = nullptr;
        for (const ShownWindow& window : windows) {
            const QELRect& a = window.area;
            if (x >= a.left && x < a.right && y >= a.top && y < a.bottom) shown = &window;
        }
        if (!shown) return colour != (background & 0xFFFFFFu);
        if (shown->mayBeBlank && colour == 0) return false;
        if (shown->colour) return colour != *shown->colour;
        if (shown->picture.empty()) return word == kCanaryPixel;
        const size_t at = static_cast<size_t>(y - shown->area.top) *
                              static_cast<size_t>(shown->area.right - shown->area.left) +
                          static_cast<size_t>(x - shown->area.left);
        return at >= shown->picture.size() || colour != shown->picture[at];
    });
}

/// The first pixel of `frame` whose colour (0xRRGGBB) is none of `colours`, described; "" when every
/// pixel has one of them. For frames whose windows may lie at either of two places.
inline std::string PixelOfAnotherColour(kro::IShareFrame& frame, const std::vector<uint32_t>& colours) {
    return FirstWrongPixel(frame, [&](int, int, uint32_t word) {
        return std::find(colours.begin(), colours.end(), word & 0xFFFFFFu) == colours.end();
    });
}

}  // namespace dexmo_test
