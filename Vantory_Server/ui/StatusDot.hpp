#pragma once

#include "Vantory_Server/ui/Tint.hpp"

#include <QWidget>

namespace quillmoor {

/// A filled circle 8 points across that tells a state by its colour.
class StatusDot final : public QWidget {
public:
    explicit StatusDot(Tint tint, QWidget* parent = nullptr);

    Tint tint() const { return tint_; }
    void setTint(Tint tint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tint tint_;
};

} // namespace quillmoor
