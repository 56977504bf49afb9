#include "Vantory_Server/ui/QRCodeImage.hpp"
#include "Vantory_Server/ui/QRCodeView.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using test::decodeQRCode;

const std::string pairingURL =
    "quillmoor://pair?name=Anna%E2%80%99s%20Mac&host=10.0.0.5&port=7377"
    "&code=7KXM2QPA9RTD&fp=3f9a6c21d4e8b07512ac9e3d6f70b18a4c2e95d7f1036ab8e4c92d5f7a01b36e";

struct ScanCase {
    const char* name;
    std::string text;
};

class QRCodeScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(QRCodeScan, ReadsBackToExactlyTheText) {
    QRCodeView view;
    view.setText(GetParam().text);
    ASSERT_TRUE(view.showsCode());
    std::filesystem::path file;
    test::saveGrab(view, QStringLiteral("qr-code-%1").arg(QString::fromLatin1(GetParam().name)), &file);
    const test::DecodedQRCode decoded = decodeQRCode(file);
    ASSERT_EQ(decoded.status, 0) << "zbarimg found no code in " << file;
    EXPECT_EQ(decoded.text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QRCodeScan,
    ::testing::Values(ScanCase{"pairing-url", pairingURL},
                      ScanCase{"pairing-url-without-fingerprint",
                               "quillmoor://pair?name=Anna%E2%80%99s%20Mac&host=anna-mac.local&port=7377"
                               "&code=7KXM2QPA9RTD&fp"},
                      ScanCase{"utf8-name", "Anna\u2019s Mac \u00b7 Z\u00fcrich"}, ScanCase{"one-letter", "A"}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(QRCodeImage, HasOnePointPerModuleAndAWhiteQuietZone) {
    const auto image = QRCodeImage::make("A", 12);
    ASSERT_TRUE(image);
    // The smallest code is 21 modules across, plus the margin on each side.
    constexpr int side = 21 + 2 * QRCodeImage::quietZone;
    EXPECT_EQ(image->size(), QSize(side * 12, side * 12));
    EXPECT_EQ(image->deviceIndependentSize(), QSizeF(side, side));
    for (int i = 0; i < side * 12; i += 6) {
        EXPECT_EQ(image->pixelColor(i, 0), Qt::white);
        EXPECT_EQ(image->pixelColor(0, i), Qt::white);
    }
    // The finder pattern's corner module, drawn as a sharp 12 × 12 block.
    const int corner = QRCodeImage::quietZone * 12;
    for (const auto& [x, y] : {std::pair{corner, corner}, {corner + 11, corner + 11}})
        EXPECT_EQ(image->pixelColor(x, y), Qt::black);
}

TEST(QRCodeImage, RefusesWhatNoCodeCanHold) {
    EXPECT_FALSE(QRCodeImage::make("", 12));
    EXPECT_FALSE(QRCodeImage::make(std::string(2954, 'x'), 12));
    EXPECT_FALSE(QRCodeImage::make("A", 0));
    EXPECT_TRUE(QRCodeImage::make(std::string(2331, 'x'), 1)) << "the largest code at level M";
}

TEST(QRCodeView, ShowsAFaintSymbolWithoutACode) {
    for (const std::optional<std::string>& text :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional(std::string(3000, 'x'))}) {
        QRCodeView view;
        view.setText(pairingURL);
        view.setText(text);
        EXPECT_FALSE(view.showsCode());
        std::filesystem::path file;
        const QImage image = test::saveGrab(view, QStringLiteral("qr-code-placeholder"), &file);
        EXPECT_EQ(image.size(), QSize(200, 200));
        int faint = 0, dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int lightness = image.pixelColor(x, y).lightness();
                if (lightness < 200) ++dark;
                if (lightness >= 200 && lightness < 250) ++faint;
            }
        EXPECT_EQ(dark, 0);
        EXPECT_GT(faint, 500) << "the placeholder symbol";
        EXPECT_NE(decodeQRCode(file).status, 0);
    }
}

} // namespace
} // namespace quillmoor
