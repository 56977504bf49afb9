#pragma once

namespace quillmoor {

/// Whether this process may use the desktop the way the host needs, asked anew on every call (the answer can
/// change at any time outside the program). Neither check ever prompts anyone.
class DesktopAccessCheck {
public:
    virtual ~DesktopAccessCheck() = default;
    /// The screen's pixels can be read.
    virtual bool canReadScreen() = 0;
    /// Synthetic input can be posted (and other applications' windows moved).
    virtual bool canPostInput() = 0;
};

} // namespace quillmoor
