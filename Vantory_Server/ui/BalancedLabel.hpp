#pragma once

#include <QLabel>
#include <QString>

namespace quillmoor {

/// A wrapped text, aligned to the leading edge, whose lines are balanced: it takes as many lines as its width
/// needs, but breaks them where they come out as even as they can, so that no line is left with one word alone.
class BalancedLabel final : public QLabel {
public:
    explicit BalancedLabel(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// The width the lines are broken at now: the narrowest that needs no more lines than the whole width.
    int balancedWidth() const;
    int wrappedHeight(int width) const;
};

} // namespace quillmoor
