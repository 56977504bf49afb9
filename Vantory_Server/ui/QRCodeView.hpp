#pragma once

#include <QImage>
#include <QWidget>

#include <optional>
#include <string>

namespace quillmoor {

/// A text's QR code in a 176-point square, padded 12 on white in a rounded frame. The code's modules are drawn
/// without interpolation, so they stay sharp at any size; without a text, or with one no QR code can hold, a
/// faint QR symbol takes its place.
class QRCodeView final : public QWidget {
public:
    explicit QRCodeView(QWidget* parent = nullptr);

    /// Shows the code of `text`, or the placeholder when there is none.
    void setText(const std::optional<std::string>& text);
    /// Whether a code is shown rather than the placeholder.
    bool showsCode() const { return code_.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::string> text_;
    std::optional<QImage> code_;
};

} // namespace quillmoor
