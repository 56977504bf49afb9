#pragma once

#include <QFont>

namespace quillmoor {

/// The two type families of the windows at a size in points (Qt's device-independent pixels): the desktop's
/// own font, and its monospaced design for values meant to be read out or copied.
struct Fonts {
    static QFont system(int points, QFont::Weight weight = QFont::Normal);
    static QFont monospaced(int points, QFont::Weight weight = QFont::Normal);
};

} // namespace quillmoor
