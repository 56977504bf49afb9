#pragma once

#include <string>
#include <sys/types.h>

namespace quillmoor::bench {

/// What the screen shows while a pipeline runs.
enum class Content {
    /// A full-screen document scrolling by 4 pixels a frame, with a box moving over it: every frame changes
    /// everywhere, with text-like detail and motion an encoder can follow.
    motion,
    /// The same document drawn once and left alone.
    still,
};

const char* description(Content content);

/// Draws on a display from a process of its own, so that drawing costs nothing to the pipeline measured.
class ContentDrawer {
public:
    /// The running program's path, to start it again as a drawer (or as another helper of the run).
    static std::string thisProgram();

    /// Starts this program again with the arguments `runInChild` expects.
    ContentDrawer(const std::string& executable, const std::string& displayName, Content content, int width,
                  int height, int fps);
    ~ContentDrawer();
    ContentDrawer(const ContentDrawer&) = delete;
    ContentDrawer& operator=(const ContentDrawer&) = delete;

    /// Whether the child still draws (it ends on its own only when it fails).
    bool isDrawing() const;

    /// The child's side: `argv` after the program name is "--draw", display, content, width, height, fps.
    /// Returns the process's exit status; draws until it is terminated.
    static int runInChild(int argc, char** argv);

private:
    pid_t pid_ = -1;
};

} // namespace quillmoor::bench
