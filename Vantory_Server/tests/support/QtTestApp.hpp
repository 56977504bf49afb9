#pragma once

// The small Qt program the toolbox tests drive beside the GTK one.
#include <string>

namespace quillmoor::testing {

inline const std::string qtTestApp = QUILLMOOR_QT_TEST_APP;

} // namespace quillmoor::testing
