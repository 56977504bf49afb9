#include "Vantory_Server/ui/AccessibleApplication.hpp"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace quillmoor {
namespace {

std::vector<QPointer<QWidget>>& listedPopups() {
    static std::vector<QPointer<QWidget>> popups;
    return popups;
}

bool isListedPopup(const QObject* object) {
    const auto& popups = listedPopups();
    return object && std::any_of(popups.begin(), popups.end(), [&](const QPointer<QWidget>& popup) {
               return popup.data() == object;
           });
}

/// The windows a screen reader finds under the application: Qt's own list (every top-level window but popups
/// and the desktop), and the listed popups while they are shown.
QObjectList shownWindows() {
    QObjectList windows;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->type() == Qt::Desktop) continue;
        QAccessibleInterface* root = window->accessibleRoot();
        if (!root || !root->object()) continue;
        if (window->type() == Qt::Popup && !(isListedPopup(root->object()) && window->isVisible())) continue;
        windows.append(root->object());
    }
    return windows;
}

class ApplicationElement final : public QAccessibleObject {
public:
    ApplicationElement() : QAccessibleObject(qApp) {}

    QWindow* window() const override { return nullptr; }
    QAccessibleInterface* parent() const override { return nullptr; }
    int childCount() const override { return int(shownWindows().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(shownWindows().indexOf(child->object())) : -1;
    }
    QAccessibleInterface* child(int index) const override {
        const QObjectList windows = shownWindows();
        if (index < 0 || index >= windows.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(windows.at(index));
    }
    QAccessibleInterface* focusChild() const override {
        QWindow* focused = QGuiApplication::focusWindow();
        return focused ? focused->accessibleRoot() : nullptr;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return QGuiApplication::applicationName();
        if (kind == QAccessible::Description) return QGuiApplication::applicationFilePath();
        return {};
    }
    QAccessible::Role role() const override { return QAccessible::Application; }
    QAccessible::State state() const override { return {}; }
};

QAccessibleInterface* elementFor(const QString&, QObject* object) {
    if (object && object == qApp) return new ApplicationElement;
    if (isListedPopup(object)) return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

/// Drops the element Qt made for `object` before the factory was there, so that the next request makes it anew.
void forgetOwnElement(QObject* object) {
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(object);
    if (element && !dynamic_cast<ApplicationElement*>(element) && !(isListedPopup(object) &&
                                                                     element->role() == QAccessible::Window))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
}

} // namespace

void AccessibleApplication::install() {
    static const bool installed = [] {
        QAccessible::installFactory(&elementFor);
        return true;
    }();
    (void)installed;
    forgetOwnElement(qApp);
}

void AccessibleApplication::listPopup(QWidget& popup) {
    std::erase_if(listedPopups(), [](const QPointer<QWidget>& listed) { return listed.isNull(); });
    if (!isListedPopup(&popup)) listedPopups().emplace_back(&popup);
    forgetOwnElement(&popup);
}

} // namespace quillmoor
