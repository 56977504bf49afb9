#pragma once

#include <QWidget>

namespace quillmoor {

/// The application's badge: the white glyph on a blue square with continuous corners, `size` points on a side.
class AppBadge final : public QWidget {
public:
    explicit AppBadge(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quillmoor
