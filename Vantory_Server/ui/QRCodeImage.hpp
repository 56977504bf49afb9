#pragma once

#include <QImage>

#include <optional>
#include <string_view>

namespace quillmoor {

/// QR codes of texts, made with libqrencode.
struct QRCodeImage {
    /// Modules of blank margin the image carries on each side; the white frame it is shown in adds the rest of
    /// the standard quiet zone.
    static constexpr int quietZone = 1;

    /// The code of the UTF-8 bytes of `text` at error correction level M, black on white, each module `scale`
    /// pixels square and the image's pixel ratio `scale`, so that it measures one point per module including
    /// the quiet zone. None for an empty text or one too long for any QR code.
    static std::optional<QImage> make(std::string_view text, int scale);
};

} // namespace quillmoor
