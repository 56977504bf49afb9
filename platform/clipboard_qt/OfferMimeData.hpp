#pragma once

#include "platform/clipboard/ClipboardProvider.hpp"
#include "platform/clipboard/ClipboardRepresentation.hpp"

#include <QMimeData>

#include <map>
#include <memory>

namespace quillmoor {

/// The other side's clipboard item as this program puts it on the X11 clipboard: inline data at hand, the rest
/// fetched through the offer's provider the first time a program asks for it (blocking the main thread
/// meanwhile) and kept for later pastes. Always carries the origin marker.
class OfferMimeData final : public QMimeData {
public:
    /// Takes the shared types of `item` (number `index` of the offer) in order; other types have no MIME form.
    OfferMimeData(std::int64_t index, const std::vector<ClipboardRepresentation>& item,
                  std::shared_ptr<ClipboardProvider> provider);
    /// Only the origin marker: the offer had no item this clipboard can hold.
    OfferMimeData();

    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    void add(const ClipboardRepresentation& representation);
    void markOrigin();

    std::int64_t index_ = 0;
    std::shared_ptr<ClipboardProvider> provider_;
    QStringList formats_;
    /// Shared type of each MIME type offered.
    std::map<QString, std::string> typeOf_;
    /// Data by shared type: what came inline, and what was fetched so far.
    mutable std::map<std::string, QByteArray> data_;
};

} // namespace quillmoor
