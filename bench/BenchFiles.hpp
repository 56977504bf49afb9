#pragma once

// Files for the transfer benchmarks: random contents of any size, and comparing two files byte for byte.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace quillmoor::bench {

/// Writes `size` random bytes (the same for the same seed); throws when the file cannot be written.
inline void writeRandomFile(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed) {
    constexpr std::uint64_t block = 1 << 20;
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> words(block / 8);
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t written = 0; written < size && out; written += block) {
        const std::uint64_t count = std::min(block, size - written);
        for (std::uint64_t word = 0; word < (count + 7) / 8; ++word) words[word] = random();
        out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(count));
    }
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

/// Whether two files hold the same bytes.
inline bool sameContents(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (left.gcount() != right.gcount() || std::memcmp(x.data(), y.data(), std::size_t(left.gcount())) != 0)
            return false;
    }
    return left.eof() && right.eof();
}

} // namespace quillmoor::bench
