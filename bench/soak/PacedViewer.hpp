#pragma once

namespace quillmoor::bench {

/// A device that watches in turns with others, in a process of its own: the host lets one device watch at a
/// time, so of `n` such devices the `i`-th watches minutes i + 1, n + i + 1, ... of an origin on the machine's
/// monotonic clock, connecting at the start of each and leaving a second before its end (one that watches every
/// minute stays). It pairs first on a files session, which the host allows while another device watches. While
/// watching it reads at its pace (`ViewerPace`), decodes every frame and sends the host a network report once a
/// second of what arrived in it, as a device does.
///
/// It reports on standard output "paired <pace>" once paired; after each minute it watched "minute <m>
/// <pictures> <keyframes> <p50> <p95> <oldest>" (milliseconds from capture to the decoded picture, every picture
/// counted), for a pace with a pause followed by the figures after its end (`PictureAges`); after the given
/// minutes "overall ..." in the same form over its minutes after the warm-up, and ends; or "failed <reason>" and
/// ends non-zero, also when a minute it watched brought no picture.
class PacedViewer {
public:
    /// `argv` after the program name is "--paced-viewer", port, pairing code, pace, origin (microseconds),
    /// minutes, warm-up minutes, its turn i and the number of devices n.
    static int runInChild(int argc, char** argv);
};

} // namespace quillmoor::bench
