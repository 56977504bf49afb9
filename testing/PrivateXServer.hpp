#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

namespace quillmoor::testing {

/// A private X server for one test: Xvfb (-noreset, one 24-bit screen of the given size) or, where a test
/// changes the RandR layout, Xorg with the dummy video driver. It picks a free display number itself
/// (-displayfd), or the first free one of QUILLMOOR_X_DISPLAYS when that is set, and is stopped by its pid when
/// this object goes. With QUILLMOOR_X_SERVER=xorg every server asked for as Xvfb is Xorg with the dummy driver.
/// Each keeps the keyboard it starts with: Xvfb numbers its keys as evdev does, Xorg without input devices as
/// the old xfree86 keyboard driver did.
class PrivateXServer {
public:
    /// `xvfbAlone`: Xvfb whatever QUILLMOOR_X_SERVER says, for what holds only on a server without spare outputs
    /// or only with its keyboard.
    enum class Kind { xvfb, xorgDummy, xvfbAlone };

    /// `extraArguments` are added to the server's command line (e.g. "-extension", "XTEST" to leave one out).
    /// Throws std::runtime_error when the server does not come up within ten seconds.
    explicit PrivateXServer(Kind kind = Kind::xvfb, int width = 1920, int height = 1080,
                            const std::vector<std::string>& extraArguments = {});
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    /// ":N", for xcb_connect or $DISPLAY.
    const std::string& displayName() const { return displayName_; }
    pid_t pid() const { return pid_; }

private:
    void writeXorgConfig(int width, int height);
    /// Launches on the first free display of QUILLMOOR_X_DISPLAYS, or on any free one when that is unset.
    void launchOnAFreeDisplay(const std::vector<std::string>& args);
    /// Starts the server and waits for its display number; throws when it exits first or does not report.
    void launch(std::vector<std::string> args);

    pid_t pid_ = -1;
    std::string displayName_;
    std::string scratch_;
};

} // namespace quillmoor::testing
