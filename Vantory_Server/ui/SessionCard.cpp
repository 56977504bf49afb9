#include "Vantory_Server/ui/SessionCard.hpp"

#include "Vantory_Server/ui/ContinuousCorners.hpp"
#include "Vantory_Server/ui/ElidedLabel.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/OutlineButton.hpp"
#include "Vantory_Server/ui/ShownTimeline.hpp"
#include "Vantory_Server/ui/SymbolTile.hpp"
#include "Vantory_Server/ui/Theme.hpp"
#include "Vantory_Server/ui/ViewTexts.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quillmoor {
namespace {

constexpr std::chrono::milliseconds cardRefresh{30'000};

} // namespace

SessionCard::SessionCard(const Content& content, std::function<void()> end, ViewClock clock, QWidget* parent)
    : QWidget(parent),
      content_(content),
      clock_(std::move(clock)),
      detail_(new ElidedLabel(QString(), Qt::ElideRight)),
      duration_(new QLabel) {
    setObjectName(QStringLiteral("sessionCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);
    row->addWidget(new SymbolTile(content_.symbol, Tint::accent, 36, 17, SymbolTile::Backing::cardFill));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new ElidedLabel(content_.name, Qt::ElideRight);
    name->setObjectName(QStringLiteral("sessionName"));
    name->setFont(Fonts::system(13, QFont::DemiBold));
    detail_->setObjectName(QStringLiteral("sessionDetail"));
    duration_->setObjectName(QStringLiteral("sessionDuration"));
    auto* detailLine = new QHBoxLayout;
    detailLine->setSpacing(0);
    for (QLabel* part : {static_cast<QLabel*>(detail_), duration_}) {
        part->setFont(Fonts::system(11));
        KitStyle::setTint(part, Tint::secondary);
        detailLine->addWidget(part);
    }
    duration_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    detailLine->addStretch(1);
    texts->addWidget(name);
    texts->addLayout(detailLine);
    row->addLayout(texts, 1);
    row->addSpacing(8);

    auto* endButton = new OutlineButton(QStringLiteral("End"), Tint::negative);
    endButton->setObjectName(QStringLiteral("endSession"));
    // A list of the panel's buttons tells the cards' "End" apart by whom it ends.
    endButton->setAccessibleName(QStringLiteral("End session with ") + content_.name);
    connect(endButton, &QPushButton::clicked, this, [end = std::move(end)] { end(); });
    row->addWidget(endButton);

    refresh();
    timeline_ = new ShownTimeline(*this, cardRefresh, [this] { refresh(); });
}

QString SessionCard::detailLine() const { return detail_->fullText() + duration_->text(); }

void SessionCard::refresh() {
    detail_->setFullText(content_.detail);
    duration_->setText(QStringLiteral(" · ") + QString::fromStdString(durationText(content_.since, clock_())));
}

void SessionCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ContinuousCorners::path(rect(), 10), Theme::accentWash());
}

} // namespace quillmoor
