#pragma once

// The small GTK program the accessibility and toolbox tests drive on a private X server.
#include <string>

namespace quillmoor::testing {

inline const std::string testApp = QUILLMOOR_GTK_TEST_APP;

} // namespace quillmoor::testing
