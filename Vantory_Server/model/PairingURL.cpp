#include "Vantory_Server/model/PairingURL.hpp"

#include <QByteArray>
#include <QUrl>

namespace quillmoor::PairingURL {

std::string text(const std::vector<Item>& items) {
    std::string url = "quillmoor://pair?";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) url += '&';
        url += items[i].first;
        if (!items[i].second) continue;
        const QByteArray value = QByteArray::fromStdString(*items[i].second);
        url += '=' + QUrl::toPercentEncoding(QString::fromUtf8(value)).toStdString();
    }
    return url;
}

} // namespace quillmoor::PairingURL
