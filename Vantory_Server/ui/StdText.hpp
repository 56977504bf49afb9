#pragma once

// The model's UTF-8 strings as Qt text.
#include <QString>

#include <string>

namespace quillmoor {

inline QString text(const std::string& s) { return QString::fromStdString(s); }

} // namespace quillmoor
