#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"

#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace quillmoor::test {
namespace {

/// One offscreen QApplication for the whole binary, in the light palette, with the kit's style sheet: what the
/// application itself sets up before it shows a window.
class OffscreenApplication : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(lightPalette());
        KitStyle::install(*app_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[9] = "ui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new OffscreenApplication);

} // namespace
} // namespace quillmoor::test
