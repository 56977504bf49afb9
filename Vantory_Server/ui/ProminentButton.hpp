#pragma once

#include "Vantory_Server/ui/Tint.hpp"

#include <QPushButton>

namespace quillmoor {

/// The one main action of a page: white 13-point medium text on the tint, large, greyed while disabled.
class ProminentButton final : public QPushButton {
public:
    ProminentButton(const QString& text, Tint tint, QWidget* parent = nullptr);
};

} // namespace quillmoor
