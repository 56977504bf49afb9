#include "Vantory_Server/ui/CopyBlock.hpp"

#include "Vantory_Server/ui/ContinuousCorners.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/OutlineButton.hpp"
#include "Vantory_Server/ui/SystemColors.hpp"
#include "platform/clipboard_qt/ConcealedText.hpp"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextEdit>
#include <QVBoxLayout>

namespace quillmoor {
namespace {

/// The rounded box the text and its button sit on.
class TextBox final : public QWidget {
public:
    TextBox() { setObjectName(QStringLiteral("copyBox")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ContinuousCorners::path(rect(), 6), SystemColors::textBackground());
    }
};

/// The text itself: read-only, selectable, wrapped anywhere (a token or a path has no spaces to break at) and
/// exactly as tall as its lines. It is there to be read and copied, not typed into: it shows no caret, and the
/// keyboard goes to its Copy button instead.
QTextEdit* wrappedText(const QString& text) {
    auto* view = new QTextEdit;
    view->setObjectName(QStringLiteral("copyText"));
    view->setPlainText(text);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse);
    view->setFocusPolicy(Qt::ClickFocus);
    view->setFont(Fonts::monospaced(11));
    view->setFrameShape(QFrame::NoFrame);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    view->document()->setDocumentMargin(0);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    view->setFixedHeight(view->fontMetrics().lineSpacing());
    QObject::connect(view->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, view,
                     [view](const QSizeF& size) { view->setFixedHeight(qCeil(size.height())); });
    return view;
}

} // namespace

CopyBlock::CopyBlock(const QString& title, const QString& what, const QString& text, QWidget* parent)
    : QWidget(parent), text_(text), button_(new OutlineButton(QStringLiteral("Copy"), Tint::primary)) {
    setObjectName(QStringLiteral("copyBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* caption = new QLabel(title);
    caption->setObjectName(QStringLiteral("copyTitle"));
    caption->setFont(Fonts::system(12));
    caption->setWordWrap(true);
    column->addWidget(caption);

    auto* box = new TextBox;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    QTextEdit* shown = wrappedText(text);
    shown->setAccessibleName(what.left(1).toUpper() + what.mid(1));
    shown->setAccessibleDescription(title);
    row->addWidget(shown, 1, Qt::AlignTop);
    button_->setObjectName(QStringLiteral("copyButton"));
    button_->setAccessibleName(QStringLiteral("Copy ") + what);
    button_->setAutoDefault(false);
    connect(button_, &QPushButton::clicked, this, &CopyBlock::copy);
    row->addWidget(button_, 0, Qt::AlignTop);
    column->addWidget(box);
}

void CopyBlock::copy() {
    ConcealedText::copy(*QGuiApplication::clipboard(), text_);
    button_->setText(QStringLiteral("Copied"));
}

} // namespace quillmoor
