#pragma once

#include <QLabel>

namespace quillmoor {

/// A one-line text that gives way to its neighbours: when it is narrower than its text it shows it cut, with
/// an ellipsis at `mode`'s place, and the whole text as its tooltip.
class ElidedLabel final : public QLabel {
public:
    ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);

    /// The whole text, however much of it shows.
    const QString& fullText() const { return fullText_; }
    void setFullText(const QString& text);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();

    QString fullText_;
    Qt::TextElideMode mode_;
};

} // namespace quillmoor
