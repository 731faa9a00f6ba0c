/*
 * Starts private X servers with RandR outputs and drives them through the xrandr program. Both
 * start methods make the private folder first, then the server whose files lie in it, and return
 * null as soon as a step fails. The Xorg variant needs further xrandr calls to set up its two
 * monitors, while the Xtigervnc variant gets its one monitor from the command line. Later changes,
 * including unplugging and plugging, go through Xrandr().
 */
#include "tests/support/randr_x_server.h"

#include <filesystem>
#include <fstream>

namespace dexmo_test {

namespace {

// The virtual size bounds every layout a test can set; the two starting monitors need 3840x1080 of
// it. At 4 bytes a pixel, 8192x4096 takes 131072 KiB, which fits in the 256000 KiB of VideoRam.
constexpr const char* kXorgDummyConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 8192 4096
  EndSubSection
EndSection
)";

/// The mode both dummy monitors start in, as xrandr --newmode takes it.
const std::vector<std::string> kFullHdModeLine = {"1920x1080_60", "148.5", "1920", "2008", "2052",
                                                  "2200",         "1080",  "1084", "1089", "1125"};

}  // namespace

std::unique_ptr<RandrXServer> RandrXServer::StartXorgDummy(std::string* error) {
    std::unique_ptr<RandrXServer> server(new RandrXServer());
    server->m_pFolder = std::make_unique<PrivateFolder>();
    const PrivateFolder& folder = *server->m_pFolder;
    if (folder.Path().empty()) {
        if (error) *error = "cannot make a private folder";
        return nullptr;
    }
    const std::string config = folder.File("xorg.conf");
    const std::string configDir = folder.File("xorg.conf.d");
    // The temporary stream is closed at the end of this statement, so the whole configuration is
    // on disk before Xorg reads it.
    std::ofstream(config) << kXorgDummyConfig;
    std::filesystem::create_directory(configDir);
    // -configdir keeps the machine's own configuration snippets out; -sharevts and -novtswitch let
    // several servers run at once without taking a console.
    server->m_pServer =
        XServer::Start({"Xorg", "-config", config, "-configdir", configDir, "-logfile",
                        folder.File("xorg.log"), "-nolisten", "tcp", "-sharevts", "-novtswitch"},
                       error);
    if (!server->m_pServer) return nullptr;
    std::vector<std::string> newMode = {"--newmode"};
    // The mode line gives 60 Hz: a 148.5 MHz pixel clock divided by 2200 x 1125 total pixels per
    // frame.
    newMode.insert(newMode.end(), kFullHdModeLine.begin(), kFullHdModeLine.end());
    // The order matters: a mode must exist before an output can offer it, and be offered before it
    // can be set. The chain stops at the first failing call.
    const bool ready = server->Xrandr(newMode, error) &&
                       server->Xrandr({"--addmode", "DUMMY0", "1920x1080_60"}, error) &&
                       server->Xrandr({"--addmode", "DUMMY1", "1920x1080_60"}, error) &&
                       server->Xrandr({"--output", "DUMMY0", "--mode", "1920x1080_60", "--pos", "0x0",
                                       "--output", "DUMMY1", "--mode", "1920x1080_60", "--pos", "1920x0"},
                                      error) &&
                       // A full query makes the server probe its outputs, which gives the newly
                       // connected one its built-in modes.
                       server->Xrandr({"--query"}, error);
    // The explicit move is needed because a conditional expression does not move a local by
    // itself. When not ready, the server is destroyed on return.
    return ready ? std::move(server) : nullptr;
}

std::unique_ptr<RandrXServer> RandrXServer::StartTigerVnc(std::string* error) {
    std::unique_ptr<RandrXServer> server(new RandrXServer());
    server->m_pFolder = std::make_unique<PrivateFolder>();
    if (server->m_pFolder->Path().empty()) {
        if (error) *error = "cannot make a private folder";
        return nullptr;
    }
    // -rfbport -1 keeps it off the network; its only socket lies in the private folder.
    server->m_pServer = XServer::Start(
        {"Xtigervnc", "-rfbport", "-1", "-rfbunixpath", server->m_pFolder->File("vnc.socket"),
         "-SecurityTypes", "None", "-geometry", "1920x1080", "-depth", "24", "-nolisten", "tcp"},
        error);
    return server->m_pServer ? std::move(server) : nullptr;
}

// Members are destroyed in reverse order of declaration, so the server is gone before its folder
// is removed.
RandrXServer::~RandrXServer() = default;

bool RandrXServer::Xrandr(const std::vector<std::string>& args, std::string* error) const {
    ChildProcess::Options options;
    // The display is named explicitly, so the call does not depend on the DISPLAY variable of the
    // test process.
    options.argv = {"xrandr", "-display", DisplayName()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.logPath = m_pFolder->File("xrandr.log");
    return RunProgram(options, error);
}

bool RandrXServer::UnplugMonitor(std::string* error) const {
    // With its only output off there is no monitor to derive a screen size from, so --fb states
    // one.
    return Xrandr({"--output", "VNC-0", "--off", "--fb", "800x600"}, error);
}

bool RandrXServer::PlugMonitor(std::string* error) const {
    // Without --fb, xrandr sizes the screen to fit the enabled output, which brings it back to
    // 1920x1080.
    return Xrandr({"--output", "VNC-0", "--mode", "1920x1080"}, error);
}

}  // namespace dexmo_test
