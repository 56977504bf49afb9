#pragma once

#include <QWidget>

namespace quillmoor {

/// A rounded card (corner radius 12, the card fill, a faint outline) around one content widget padded by
/// `padding` on every side. It takes the full width offered; its height is its content's unless `fillsHeight`,
/// when it takes the height offered too and keeps the content at the top.
class Card final : public QWidget {
public:
    Card(QWidget* content, int padding, bool fillsHeight = false, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quillmoor
