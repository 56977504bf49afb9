#include "Vantory_Server/ui/FormSection.hpp"

#include "Vantory_Server/ui/Card.hpp"
#include "Vantory_Server/ui/Divider.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmoor {
namespace {

/// Rows keep their content this far in from the card's edges; the lines between rows keep it too.
constexpr int rowInset = 12;
constexpr int formRowHeight = 36;

/// A row's label, greyed with its row while the row is disabled, as the desktop's own forms show it.
class RowLabel final : public QLabel {
public:
    explicit RowLabel(const QString& text) : QLabel(text) {
        setObjectName(QStringLiteral("formRowLabel"));
        setFont(Fonts::system(13));
        KitStyle::setTint(this, Tint::primary);
    }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) KitStyle::setTint(this, isEnabled() ? Tint::primary : Tint::secondary);
        QLabel::changeEvent(event);
    }
};

} // namespace

FormSection::FormSection(const QString& header, QWidget* parent)
    : QWidget(parent), rowLayout_(nullptr), footer_(new QLabel) {
    setObjectName(QStringLiteral("formSection"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header);
        title->setObjectName(QStringLiteral("formSectionHeader"));
        title->setFont(Fonts::system(13, QFont::DemiBold));
        title->setContentsMargins(rowInset / 2, 0, 0, 0);
        layout->addWidget(title);
    }
    auto* body = new QWidget;
    rowLayout_ = new QVBoxLayout(body);
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(0);
    layout->addWidget(new Card(body, 0));
    footer_->setObjectName(QStringLiteral("formSectionFooter"));
    footer_->setFont(Fonts::system(12));
    footer_->setWordWrap(true);
    footer_->setContentsMargins(rowInset / 2, 0, rowInset / 2, 0);
    KitStyle::setTint(footer_, Tint::secondary);
    footer_->hide();
    layout->addWidget(footer_);
}

QWidget* FormSection::addRow(const QString& label, QWidget* control) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    auto* title = new RowLabel(label);
    title->setBuddy(control);
    line->addWidget(title);
    line->addStretch();
    line->addWidget(control);
    return addRow(row);
}

QWidget* FormSection::addRow(QWidget* row) {
    std::vector<QWidget*> rows = rows_;
    rows.push_back(row);
    setRows(rows);
    return row;
}

void FormSection::setRows(const std::vector<QWidget*>& rows) {
    for (QWidget* old : rows_) {
        if (std::find(rows.begin(), rows.end(), old) != rows.end()) continue;
        rowLayout_->removeWidget(old);
        old->hide();
    }
    rows_ = rows;
    relayRows();
}

void FormSection::relayRows() {
    for (QWidget* divider : dividers_) delete divider;
    dividers_.clear();
    while (rowLayout_->count() > 0) delete rowLayout_->takeAt(0);
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        if (index > 0) {
            dividers_.push_back(new Divider(rowInset));
            rowLayout_->addWidget(dividers_.back());
        }
        QWidget* row = rows_[index];
        row->setMinimumHeight(formRowHeight);
        if (auto* layout = row->layout()) layout->setContentsMargins(rowInset, 6, rowInset, 6);
        rowLayout_->addWidget(row);
        row->show();
    }
}

void FormSection::setFooter(const QString& text) {
    footer_->setText(text);
    footer_->setVisible(!text.isEmpty());
}

QString FormSection::footer() const { return footer_->text(); }

} // namespace quillmoor
