#pragma once

#include <QLabel>

namespace quillmoor {

/// A section caption: the text in capitals, 11-point semibold, spaced out, in the secondary colour.
class SectionLabel final : public QLabel {
public:
    explicit SectionLabel(const QString& text, QWidget* parent = nullptr);
};

} // namespace quillmoor
