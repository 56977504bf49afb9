#pragma once

#include <QToolButton>

namespace quillmoor {

/// A square button 32 points on a side showing only a symbol, with its meaning as tooltip and accessible name.
class IconButton final : public QToolButton {
public:
    IconButton(const QString& symbol, const QString& toolTip, QWidget* parent = nullptr);
};

} // namespace quillmoor
