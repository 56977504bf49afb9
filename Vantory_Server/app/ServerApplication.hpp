#pragma once

#include <QApplication>

namespace quillmoor {

/// The application object of vantory-server, set up as its windows are drawn to look: the program's name and
/// version, the Fusion style under the view kit's style sheet (which follows the desktop's palette), and a life
/// that outlasts its last closed window. Whatever shows one of the program's windows makes this one, the
/// windows' tests included, so that nothing a window needs can be set up by a test alone.
class ServerApplication final : public QApplication {
public:
    /// `argc` and `argv` must outlive the application, as Qt requires.
    ServerApplication(int& argc, char** argv);
};

} // namespace quillmoor
