#include "testing/FakeDesktop.hpp"

namespace quillmoor::testing {

FakeDesktop::FakeDesktop() { displays->add(1, {0, 0, 1920, 1080}, DisplayMode{1920, 1920}); }

} // namespace quillmoor::testing
