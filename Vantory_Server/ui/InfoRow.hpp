#pragma once

#include <QWidget>

namespace quillmoor {

class ElidedLabel;

/// A fact about this computer: the label in the secondary colour, the value at the right in monospaced type,
/// cut in the middle when too long and selectable for copying.
class InfoRow final : public QWidget {
public:
    InfoRow(const QString& label, const QString& value, QWidget* parent = nullptr);

    void setValue(const QString& value);

private:
    ElidedLabel* value_;
};

} // namespace quillmoor
