#include "Vantory_Server/ui/QRCodeImage.hpp"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace quillmoor {
namespace {

/// What the largest QR code (version 40 at level L) holds in byte mode; longer texts are refused before they
/// reach the encoder's int-sized length.
constexpr std::size_t largestPayload = 2953;

} // namespace

std::optional<QImage> QRCodeImage::make(std::string_view text, int scale) {
    if (text.empty() || text.size() > largestPayload || scale < 1) return std::nullopt;
    // Byte mode over the exact UTF-8 bytes: a reader gets the text back unaltered, whatever letters it holds.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return std::nullopt;
    const int modules = code->width;
    const int side = (modules + 2 * quietZone) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The low bit of each module byte is its colour: 1 is dark.
            if (code->data[y * modules + x] & 1) {
                for (int row = 0; row < scale; ++row) {
                    auto* line = reinterpret_cast<QRgb*>(image.scanLine((y + quietZone) * scale + row));
                    std::fill_n(line + (x + quietZone) * scale, scale, qRgb(0, 0, 0));
                }
            }
        }
    }
    image.setDevicePixelRatio(scale);
    return image;
}

} // namespace quillmoor
