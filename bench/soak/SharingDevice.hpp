#pragma once

namespace quillmoor::bench {

/// A device that shares with the host over and over, in a process of its own: it pairs, then for the minutes
/// it is given copies a file of the host's down and back up on a files session, and reattaches its terminal
/// (a terminal session each time, resuming the same shell) and has it echo a line, each on a session of its
/// own that it ends afterwards, as a device that comes and goes would. Every tenth round it resumes on a second
/// files session while a download runs on the first, whose download must then end at once as lost.
///
/// It reports on standard output "round <n>" after each round, "resumed <seconds>" after each resume (from the
/// second session's hello to the end of the first's download), then "shared <rounds>" and ends; or
/// "failed <reason>" and ends non-zero.
class SharingDevice {
public:
    /// `argv` after the program name is "--sharer", port, pairing code, minutes, the host's file to copy.
    static int runInChild(int argc, char** argv);
};

} // namespace quillmoor::bench
