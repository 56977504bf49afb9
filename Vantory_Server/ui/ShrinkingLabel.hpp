#pragma once

#include <QLabel>
#include <QString>

namespace quillmoor {

/// A one-line text that first gets smaller to fit its width, down to `minimumScale` of its font's size, and only
/// then is cut at the end, with the whole text as its tooltip.
class ShrinkingLabel final : public QLabel {
public:
    ShrinkingLabel(const QString& text, const QFont& font, qreal minimumScale, QWidget* parent = nullptr);

    /// The whole text, however it shows.
    const QString& fullText() const { return fullText_; }
    void setFullText(const QString& text);
    /// The size the text is drawn at now, in points.
    int shownSize() const { return font().pixelSize(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QString fullText_;
    QFont fullFont_;
    qreal minimumScale_;
};

} // namespace quillmoor
