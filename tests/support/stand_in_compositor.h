#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace dexmo_test {

/// A stand-in for the compositor's two D-Bus services, for the answers the real compositor never gives:
/// it owns the screen-cast and the display-configuration names on a bus and answers as the test set it
/// up. Anything on a session bus may own those names, so what it answers is outside input to the
/// library. It runs on a thread and a bus connection of its own; the names go when it goes.
///
/// The screen cast makes one session and one stream for whatever it is asked to record (a monitor or a
/// window), and once the session is started the stream announces `node`. The display configuration
/// lists `monitors`, one CRTC and one output each.
class StandInCompositor {
  public:
    struct Monitor {
        uint32_t crtc = 0;
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
        std::string connector;
    };

    struct Answers {
        /// As the compositor of the tests' own sessions shows them: LVDS1 and LVDS2, 800x600 side by side.
        std::vector<Monitor> monitors = {{0, 0, 0, 800, 600, "LVDS1"}, {1, 800, 0, 800, 600, "LVDS2"}};
        /// The PipeWire node the stream announces.
        uint32_t node = 0;
        /// After the announcement, signals that only look like one (another name, other arguments), and
        /// then "Done": once that end mark arrived, all of them did.
        bool lookalikeSignals = false;
        /// How long the reply to CreateSession is held back.
        std::chrono::milliseconds sessionDelay{0};
        /// Methods that are never answered, by their member name: "GetResources", "GetAll" (of the
        /// properties interface, which a proxy asks on creation), "Stop", ...
        std::set<std::string> unanswered;
    };

    /// Null, with the reason in `error`, when it cannot connect or own both names.
    static std::unique_ptr<StandInCompositor> Start(const std::string& busAddress, const Answers& answers,
                                                    std::string* error);
    ~StandInCompositor();
    StandInCompositor(const StandInCompositor&) = delete;
    StandInCompositor& operator=(const StandInCompositor&) = delete;

    /// How many calls of `method` (a member name) came in, answered or not.
    int Calls(const std::string& method) const;

    struct Impl;

  private:
    explicit StandInCompositor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace dexmo_test
