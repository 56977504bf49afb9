#include "Vantory_Server/ui/InfoRow.hpp"

#include "Vantory_Server/ui/ElidedLabel.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace quillmoor {

InfoRow::InfoRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent), value_(new ElidedLabel(value, Qt::ElideMiddle)) {
    setObjectName(QStringLiteral("infoRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* name = new QLabel(label);
    name->setObjectName(QStringLiteral("infoLabel"));
    name->setTextFormat(Qt::PlainText);
    name->setFont(Fonts::system(13));
    KitStyle::setTint(name, Tint::secondary);
    row->addWidget(name);
    row->addSpacing(12);
    value_->setObjectName(QStringLiteral("infoValue"));
    value_->setFont(Fonts::monospaced(13));
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(value_, 1);
}

void InfoRow::setValue(const QString& value) { value_->setFullText(value); }

} // namespace quillmoor
