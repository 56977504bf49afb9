#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoor {

/// quillmoor-displayd's command line. An option with a missing or bad value keeps its default; arguments that
/// are not options are ignored; "--help" and "--verbose" count wherever they stand.
struct DisplayHelperOptions {
    std::int64_t pointWidth = 1180;
    std::int64_t pointHeight = 820;
    std::int64_t scale = 2;
    std::int64_t refresh = 60;
    std::string name = "Vantory Display";
    bool verbose = false;
    bool help = false;

    /// `arguments` without the program's name.
    static DisplayHelperOptions parse(const std::vector<std::string>& arguments);

    /// The usage text, ending with a line feed.
    static std::string usage();
    /// "quillmoor-displayd: <W>x<H> @<S>x -> framebuffer <W×S>x<H×S>, hiDPI=<true|false>" and a line feed.
    std::string verboseLine() const;
};

} // namespace quillmoor
