#pragma once

#include <QWidget>

namespace quillmoor {

/// A one-point horizontal rule in the separator colour, inset from both ends.
class Divider final : public QWidget {
public:
    explicit Divider(int inset = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int inset_;
};

} // namespace quillmoor
