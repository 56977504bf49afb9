#pragma once

#include "protocol/wire/Date.hpp"

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

class QAccessibleInterface;
class QWidget;

namespace quillmoor::test {

/// The moment the windows' tests read as now, so that relative times in grabs never change.
inline const Date pinned{800'000'000};
/// `seconds` before the pinned now.
inline Date ago(double seconds) { return Date{pinned.secondsSinceReference - seconds}; }

/// The desktop's light and dark palettes as the tests set them: a window grey, white or near-black fields.
QPalette lightPalette();
QPalette darkPalette();

/// Sets the application palette (the kit's style sheet follows it) for the life of the object, then puts the
/// light one back.
class PaletteScope {
public:
    explicit PaletteScope(const QPalette& palette);
    ~PaletteScope();
    PaletteScope(const PaletteScope&) = delete;
    PaletteScope& operator=(const PaletteScope&) = delete;
};

/// The build's ui-screenshots folder, made when missing.
std::filesystem::path screenshotFolder();

/// Lays `widget` out, shows it offscreen and writes its grab to `<screenshotFolder>/<name>.png`; returns the
/// grab's image and its path through `path` when given.
QImage saveGrab(QWidget& widget, const QString& name, std::filesystem::path* path = nullptr);

/// The grab of `widget` as it is now, without saving it.
QImage grabOf(QWidget& widget);

/// What zbarimg read from a picture: its exit status (0 when it found a code) and the code's raw bytes.
struct DecodedQRCode {
    int status = -1;
    std::string text;
};
/// Reads the QR code in the picture at `path` with zbarimg.
DecodedQRCode decodeQRCode(const std::filesystem::path& path);

/// Every element a screen reader finds walking from `root` down, `root` first; hidden ones included.
std::vector<QAccessibleInterface*> accessibleElements(QWidget& root);

/// What `colour` looks like drawn over `background`.
QColor over(const QColor& colour, const QColor& background);

/// Whether `a` and `b` differ by at most `tolerance` in each channel.
bool near(QColor a, QColor b, int tolerance = 3);

} // namespace quillmoor::test
