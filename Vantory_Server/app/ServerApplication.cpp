#include "Vantory_Server/app/ServerApplication.hpp"

#include "Vantory_Server/ui/AccessibleApplication.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"

#include <QStyleFactory>

namespace quillmoor {

ServerApplication::ServerApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Vantory Server"));
    setApplicationVersion(QStringLiteral(QUILLMOOR_VERSION));
    // The program lives in the tray: closing a window leaves it serving.
    setQuitOnLastWindowClosed(false);
    // The kit's sheet is drawn over Fusion's metrics; a desktop's own style would move its borders and paddings.
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    KitStyle::install(*this);
    AccessibleApplication::install();
}

} // namespace quillmoor
