#include "Vantory_Server/app/ServerApplication.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace quillmoor::test {
namespace {

/// The program's own application, offscreen, for the whole binary, on a desktop with the light palette.
class OffscreenApplication : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = std::make_unique<ServerApplication>(argc_, argv_);
        QApplication::setPalette(lightPalette());
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[9] = "ui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<ServerApplication> app_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new OffscreenApplication);

} // namespace
} // namespace quillmoor::test
