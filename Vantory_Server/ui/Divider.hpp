#pragma once

#include <QWidget>

namespace quillmoor {

/// A one-point rule in the separator colour, inset from both ends; horizontal unless it stands between
/// columns.
class Divider final : public QWidget {
public:
    explicit Divider(int inset = 0, Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int inset_;
    Qt::Orientation orientation_;
};

} // namespace quillmoor
