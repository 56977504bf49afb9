#pragma once

#include <xcb/xcb.h>

namespace quillmoor {

/// Whether the X server offers XTest, the one way this host posts input. Posting input, moving other
/// applications' windows and the Accessibility permission the host shows all ask this one question, so the
/// window, the input path and the window restorer never disagree about it.
bool serverHasXTest(xcb_connection_t* connection);

} // namespace quillmoor
