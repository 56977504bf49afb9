#pragma once

#include "Vantory_Server/ui/Tint.hpp"

#include <QWidget>

class QLabel;

namespace quillmoor {

/// A notice across a page: a symbol on a small tile, a title and a detail that wraps, on a faint wash of the
/// tint with an outline of it.
class Banner final : public QWidget {
public:
    Banner(const QString& symbol, Tint tint, const QString& title, const QString& detail, QWidget* parent = nullptr);

    void setDetail(const QString& detail);
    QString detail() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tint tint_;
    QLabel* detail_;
};

} // namespace quillmoor
