#pragma once

#include "platform/screen/DesktopAccessCheck.hpp"

#include <string>

namespace quillmoor {

/// The desktop access checks on an X server, each on a short connection of its own: the screen can be read
/// when the display opens and one pixel of its root window can be fetched; input can be posted when the
/// server offers XTest (the predicate the event poster and window access use too).
class X11DesktopAccessCheck final : public DesktopAccessCheck {
public:
    /// `displayName` "" means `$DISPLAY` as it stands at each check.
    explicit X11DesktopAccessCheck(std::string displayName = {});

    bool canReadScreen() override;
    bool canPostInput() override;

private:
    std::string displayName_;
};

} // namespace quillmoor
