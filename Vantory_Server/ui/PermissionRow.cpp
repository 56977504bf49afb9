#include "Vantory_Server/ui/PermissionRow.hpp"

#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/OutlineButton.hpp"
#include "Vantory_Server/ui/SymbolIcon.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillmoor {
namespace {

QLabel* label(const QString& text, const char* name, int points, Tint tint) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(Fonts::system(points));
    KitStyle::setTint(label, tint);
    return label;
}

/// The checkmark and "Allowed" in the positive colour.
QWidget* allowedMark() {
    auto* mark = new QWidget;
    mark->setObjectName(QStringLiteral("allowed"));
    auto* row = new QHBoxLayout(mark);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* check = new QLabel;
    check->setObjectName(QStringLiteral("allowedCheck"));
    check->setPixmap(SymbolIcon::make(QStringLiteral("checkmark"), Tint::positive).pixmap(QSize(13, 13)));
    check->setAccessibleName(QStringLiteral("Allowed"));
    row->addWidget(check);
    row->addWidget(label(QStringLiteral("Allowed"), "allowedText", 13, Tint::positive));
    return mark;
}

} // namespace

PermissionRow::PermissionRow(Permission permission, std::function<void()> request, QWidget* parent)
    : QWidget(parent),
      permission_(permission),
      optional_(label(QStringLiteral("Optional"), "optional", 11, Tint::secondary)),
      allowed_(allowedMark()),
      allow_(new OutlineButton(QStringLiteral("Allow"), Tint::accent)),
      hint_(label(QStringLiteral("Already on? Remove it in System Settings with −, then add it again."), "hint", 11,
                  Tint::secondary)) {
    const std::string_view raw = rawValue(permission);
    setObjectName(QStringLiteral("permissionRow.") + QString::fromUtf8(raw.data(), qsizetype(raw.size())));
    setToolTip(purpose(permission));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 12, 16, 12);
    stack->setSpacing(6);
    auto* line = new QHBoxLayout;
    auto* name = label(displayName(permission), "permissionName", 13, Tint::primary);
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    line->addWidget(name);
    line->addWidget(optional_);
    line->addStretch();
    line->addWidget(allowed_);
    allow_->setObjectName(QStringLiteral("allow"));
    connect(allow_, &QPushButton::clicked, this, [request = std::move(request)] { request(); });
    line->addWidget(allow_);
    stack->addLayout(line);
    hint_->setWordWrap(true);
    stack->addWidget(hint_);
    setState(false, false);
}

void PermissionRow::setState(bool granted, bool askedBefore) {
    optional_->setVisible(permission_ == Permission::fullDiskAccess && !granted);
    allowed_->setVisible(granted);
    allow_->setVisible(!granted);
    hint_->setVisible(!granted && askedBefore);
}

QString PermissionRow::displayName(Permission permission) {
    switch (permission) {
    case Permission::screenRecording: return QStringLiteral("Screen Recording");
    case Permission::accessibility: return QStringLiteral("Accessibility");
    case Permission::fullDiskAccess: return QStringLiteral("Full Disk Access");
    }
    return {};
}

QString PermissionRow::purpose(Permission permission) {
    switch (permission) {
    case Permission::screenRecording: return QStringLiteral("Needed to send the screen to your devices.");
    case Permission::accessibility:
        return QStringLiteral("Needed to control the mouse and keyboard, and to put windows back.");
    case Permission::fullDiskAccess:
        return QStringLiteral("Optional. Lets your devices browse iCloud Drive, other disks and every folder without "
                              "macOS asking someone at this Mac first.");
    }
    return {};
}

} // namespace quillmoor
