#include "Vantory_Server/ui/KitStyle.hpp"

#include "Vantory_Server/ui/SystemColors.hpp"
#include "Vantory_Server/ui/Theme.hpp"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QStyle>
#include <QWidget>

#include <array>

namespace quillmoor {
namespace {

/// Style sheets cannot draw a whole control at reduced opacity; a pressed button takes each of its colours at
/// this opacity instead.
constexpr qreal pressedOpacity = 0.6;
constexpr qreal disabledOpacity = 0.35;
constexpr const char* buttonProperty = "kitButton";
constexpr const char* tintProperty = "tint";
constexpr const char* keyboardFocusProperty = "keyboardFocus";
constexpr std::array allTints{Tint::primary, Tint::secondary, Tint::accent, Tint::positive, Tint::negative,
                              Tint::alert};

QString css(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

QString faded(const QColor& color, qreal opacity) { return css(SystemColors::withOpacity(color, opacity)); }

QString tintedTexts() {
    QString sheet;
    for (Tint tint : allTints) {
        const QColor colour = tintColor(tint);
        const QString name = tintName(tint);
        sheet += QStringLiteral("QLabel[tint=\"%1\"] { color: %2; }\n").arg(name, css(colour));
        sheet += QStringLiteral("QMenu[tint=\"%1\"]::item { color: %2; }\n").arg(name, css(colour));
        sheet += QStringLiteral("QAbstractButton[kitButton=\"outline\"][tint=\"%1\"] { color: %2; }\n"
                                "QAbstractButton[kitButton=\"outline\"][tint=\"%1\"]:pressed { color: %3; }\n")
                     .arg(name, css(colour), faded(colour, pressedOpacity));
        sheet +=
            QStringLiteral("QAbstractButton[kitButton=\"prominent\"][tint=\"%1\"] { background: %2; }\n"
                           "QAbstractButton[kitButton=\"prominent\"][tint=\"%1\"]:pressed { background: %3; }\n")
                .arg(name, css(colour), css(colour.darker(125)));
    }
    return sheet;
}

/// The outline and icon styles: the card fill in a rounded shape outlined in the separator colour.
QString borderedButtons() {
    const QColor fill = Theme::cardFill();
    const QColor stroke = SystemColors::separator();
    const QColor focus = QApplication::palette().color(QPalette::Highlight);
    // Borders are part of the box here, so each padding is one point less than the padding inside the outline.
    return QStringLiteral(
               "QAbstractButton[kitButton=\"outline\"] { background: %1; border: 1px solid %2;"
               " border-radius: 7px; padding: 5px 11px; }\n"
               "QAbstractButton[kitButton=\"icon\"] { background: %1; border: 1px solid %2; border-radius: 8px;"
               " padding: 0px; color: %5; }\n"
               "QAbstractButton[kitButton=\"outline\"]:pressed, QAbstractButton[kitButton=\"icon\"]:pressed"
               " { background: %3; border-color: %4; }\n"
               "QAbstractButton[kitButton=\"outline\"][keyboardFocus=\"true\"],"
               " QAbstractButton[kitButton=\"icon\"][keyboardFocus=\"true\"] { border-color: %6; }\n"
               "QAbstractButton[kitButton=\"outline\"]:disabled { color: %7; }\n")
        .arg(css(fill), css(stroke), faded(fill, pressedOpacity), faded(stroke, pressedOpacity),
             css(SystemColors::label()), css(focus), faded(SystemColors::label(), disabledOpacity));
}

/// The prominent style: white text on the tint, for the one main action of a page.
QString prominentButtons() {
    const QColor focus = QApplication::palette().color(QPalette::Highlight);
    return QStringLiteral("QAbstractButton[kitButton=\"prominent\"] { color: white; border: 1px solid transparent;"
                          " border-radius: 8px; padding: 6px 15px; }\n"
                          "QAbstractButton[kitButton=\"prominent\"][keyboardFocus=\"true\"] { border-color: %1; }\n"
                          "QAbstractButton[kitButton=\"prominent\"]:disabled { background: %2; color: %3; }\n")
        .arg(css(focus.lighter(140)), css(SystemColors::quaternaryLabel()),
             faded(SystemColors::label(), disabledOpacity));
}

void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

/// Rebuilds the sheet when the palette changes: a switch between light and dark changes every system colour.
/// It also marks a styled button that the keyboard focused: a window hands its first button the focus when it
/// opens, and a ring there would look like a choice made for the user.
class StyleFollower final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
            auto* application = static_cast<QApplication*>(qApp);
            const QString sheet = KitStyle::styleSheet();
            if (sheet != application->styleSheet()) application->setStyleSheet(sheet);
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            markKeyboardFocus(watched, static_cast<QFocusEvent*>(event));
        }
        return false;
    }

private:
    static void markKeyboardFocus(QObject* watched, const QFocusEvent* event) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->property(buttonProperty).isValid()) return;
        const bool keyboard = event->gotFocus() && (event->reason() == Qt::TabFocusReason ||
                                                    event->reason() == Qt::BacktabFocusReason);
        if (widget->property(keyboardFocusProperty).toBool() == keyboard) return;
        widget->setProperty(keyboardFocusProperty, keyboard);
        repolish(widget);
    }
};

} // namespace

QString KitStyle::styleSheet() { return tintedTexts() + borderedButtons() + prominentButtons(); }

void KitStyle::install(QApplication& application) {
    application.setStyleSheet(styleSheet());
    application.installEventFilter(new StyleFollower(&application));
}

void KitStyle::setTint(QWidget* widget, Tint tint) {
    widget->setProperty(tintProperty, tintName(tint));
    repolish(widget);
}

void KitStyle::setButtonStyle(QWidget* widget, ButtonStyle style) {
    const char* name = style == ButtonStyle::outline ? "outline" : style == ButtonStyle::icon ? "icon" : "prominent";
    widget->setProperty(buttonProperty, QString::fromLatin1(name));
    repolish(widget);
}

} // namespace quillmoor
