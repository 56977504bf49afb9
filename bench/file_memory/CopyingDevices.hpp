#pragma once

namespace quillmoor::bench {

/// Many devices that copy files with the host at once, in one process of their own, told what to do one line at
/// a time on a named pipe: "pair <code>" pairs one more device on a files session of its own (the host opens
/// one pairing window at a time); "warm up" has the first device copy once alone; "go" has every device download
/// the host's file and then upload it back under a name of its own, all at once, and end its session.
///
/// It reports on standard output "paired <n>" after each device paired, "warmed up", "copied <seconds>" once
/// every copy is in and every session ended, and ends; or "failed <reason>" and ends non-zero.
class CopyingDevices {
public:
    /// `argv` after the program name is "--copiers", port, the pipe, the host's file and the host's folder to
    /// upload into.
    static int runInChild(int argc, char** argv);
};

} // namespace quillmoor::bench
