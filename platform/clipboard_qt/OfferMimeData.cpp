#include "platform/clipboard_qt/OfferMimeData.hpp"

#include "platform/clipboard/ClipboardTypes.hpp"
#include "platform/clipboard_qt/ClipboardMimeTypes.hpp"

namespace quillmoor {

namespace {

QString qString(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

QByteArray byteArray(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

OfferMimeData::OfferMimeData(std::int64_t index, const std::vector<ClipboardRepresentation>& item,
                             std::shared_ptr<ClipboardProvider> provider)
    : index_(index), provider_(std::move(provider)) {
    for (const auto& representation : item) add(representation);
    markOrigin();
}

OfferMimeData::OfferMimeData() { markOrigin(); }

void OfferMimeData::add(const ClipboardRepresentation& representation) {
    const auto mimeTypes = ClipboardMimeTypes::forType(representation.type);
    if (mimeTypes.empty() || typeOf_.count(qString(mimeTypes.front())) > 0) return;
    if (representation.inlineData) data_[representation.type] = byteArray(*representation.inlineData);
    for (const auto mimeType : mimeTypes) {
        formats_ << qString(mimeType);
        typeOf_[qString(mimeType)] = representation.type;
    }
}

void OfferMimeData::markOrigin() {
    const QString origin = qString(ClipboardTypes::origin);
    formats_ << origin;
    typeOf_[origin] = std::string(ClipboardTypes::origin);
    data_[std::string(ClipboardTypes::origin)] = QByteArray();
}

QStringList OfferMimeData::formats() const { return formats_; }

QVariant OfferMimeData::retrieveData(const QString& mimeType, QMetaType) const {
    const auto type = typeOf_.find(mimeType);
    if (type == typeOf_.end()) return {};
    if (const auto held = data_.find(type->second); held != data_.end()) return held->second;
    if (!provider_) return {};
    auto fetched = provider_->data(index_, type->second);
    if (!fetched) return {};
    return data_[type->second] = byteArray(*fetched);
}

} // namespace quillmoor
