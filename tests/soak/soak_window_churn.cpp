// dexmo_soak_window_churn: the application that the soak program shares. It keeps one window open
// whose colour changes all the time, and around it opens, moves, resizes and closes further windows on
// a fixed cycle, so that the shared application's set of windows never settles. Every window carries
// the process id, which is how a process is shared.
//
//   dexmo_soak_window_churn
//
// Once its first window is mapped it prints "ready" and the window id (decimal) on one line of standard
// output. It runs until it is ended by a signal; no display ends it with status 2.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <thread>

#include "tests/clients/process_window.h"

namespace {

constexpr std::chrono::milliseconds kTick{200};
/// Windows open besides the one that always stays.
constexpr size_t kMaxChurnWindows = 5;
/// The area windows are placed in; it reaches beyond the smaller screen sizes on purpose.
constexpr int kAreaWidth = 1800;
constexpr int kAreaHeight = 1000;
constexpr int kMinSide = 40;
constexpr int kMaxSide = 600;

struct Placement {
    int x;
    int y;
    unsigned width;
    unsigned height;
};

class Churn {
  public:
    explicit Churn(Display* display) : m_pDisplay(display), m_dice(7) {}

    Window Open(const Placement& place, unsigned long colour) {
        return dexmo_test::MapProcessWindow(m_pDisplay, place.x, place.y, place.width, place.height, colour,
                                            {"dexmo soak churn", "dexmo_soak_churn", "DexmoSoakChurn"});
    }

    /// One step of the cycle: repaint the window that stays, then, in turn, open a window (or close the
    /// oldest when the most are open), move one, and resize one.
    void Step(Window steady) {
        XSetWindowBackground(m_pDisplay, steady, RandomColour());
        XClearWindow(m_pDisplay, steady);
        switch (m_nStep++ % 3) {
            case 0:
                if (m_churn.size() < kMaxChurnWindows) {
                    m_churn.push_back(Open(RandomPlacement(), RandomColour()));
                } else {
                    XDestroyWindow(m_pDisplay, m_churn.front());
                    m_churn.pop_front();
                }
                break;
            case 1:
                if (!m_churn.empty()) {
                    const Placement place = RandomPlacement();
                    XMoveWindow(m_pDisplay, Pick(), place.x, place.y);
                }
                break;
            default:
                if (!m_churn.empty()) {
                    const Placement place = RandomPlacement();
                    XResizeWindow(m_pDisplay, Pick(), place.width, place.height);
                }
                break;
        }
        XSync(m_pDisplay, False);
    }

  private:
    int Roll(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_dice); }
    unsigned long RandomColour() { return static_cast<unsigned long>(Roll(0, 0xFFFFFF)); }
    Window Pick() { return m_churn[static_cast<size_t>(Roll(0, static_cast<int>(m_churn.size()) - 1))]; }
    Placement RandomPlacement() {
        return {Roll(0, kAreaWidth - kMinSide), Roll(0, kAreaHeight - kMinSide),
                static_cast<unsigned>(Roll(kMinSide, kMaxSide)),
                static_cast<unsigned>(Roll(kMinSide, kMaxSide))};
    }

    Display* m_pDisplay;
    // A fixed seed: every run churns the same way.
    std::minstd_rand m_dice;
    std::deque<Window> m_churn;
    unsigned m_nStep = 0;
};

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "dexmo_soak_window_churn: no display\n");
        return 2;
    }
    Churn churn(display);
    const Window steady = churn.Open({100, 100, 400, 300}, 0x3070A0);
    XSync(display, False);
    std::printf("ready %lu\n", steady);
    std::fflush(stdout);
    for (auto next = std::chrono::steady_clock::now();; next += kTick) {
        std::this_thread::sleep_until(next);
        churn.Step(steady);
        // No event was asked for; whatever the server sends anyway is dropped.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }
}
