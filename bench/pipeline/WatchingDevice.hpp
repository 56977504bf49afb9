#pragma once

#include <cstdint>
#include <string>

namespace quillmoor::bench {

/// What the device process is told on its command line.
struct DeviceOptions {
    std::uint16_t port = 0;
    std::string pairingCode;
    double warmupSeconds = 2;
    double seconds = 10;
};

/// The device's side of the pipeline, in a process of its own so that decoding costs the host nothing: it
/// pairs with the host over loopback QUIC, says hello as a viewer of H.264, decodes every frame with the
/// device's video decoder and, after the warm-up, measures for the given seconds how many pictures it decoded
/// and how long after capture each one was ready (the host stamps each frame with the machine's monotonic
/// clock, which this process shares).
///
/// It reports on standard output, one line each: "settings <the encoder's options>" once the stream shows
/// them, "measuring" when the measured seconds begin, then "figures <pictures> <seconds> <p50> <p95> <p99>"
/// (milliseconds from capture to decoded picture) and ends; or "failed <reason>" and ends non-zero.
class WatchingDevice {
public:
    /// `argv` after the program name is "--device", port, pairing code, warm-up seconds, measured seconds.
    static int runInChild(int argc, char** argv);
};

} // namespace quillmoor::bench
