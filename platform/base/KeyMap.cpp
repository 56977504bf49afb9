#include "platform/base/KeyMap.hpp"

#include <array>
#include <utility>

namespace quillmoor::KeyMap {
namespace {

constexpr std::uint16_t capsLockUsage = 57;

// HID usage -> Mac virtual key code. No usage and no key code appears twice, so the table reads both ways.
constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 82> pairs{{
    {4, 0},    {5, 11},   {6, 8},    {7, 2},    {8, 14},   {9, 3},    {10, 5},   {11, 4},   {12, 34},  {13, 38},
    {14, 40},  {15, 37},  {16, 46},  {17, 45},  {18, 31},  {19, 35},  {20, 12},  {21, 15},  {22, 1},   {23, 17},
    {24, 32},  {25, 9},   {26, 13},  {27, 7},   {28, 16},  {29, 6},   {30, 18},  {31, 19},  {32, 20},  {33, 21},
    {34, 23},  {35, 22},  {36, 26},  {37, 28},  {38, 25},  {39, 29},  {40, 36},  {41, 53},  {42, 51},  {43, 48},
    {44, 49},  {45, 27},  {46, 24},  {47, 33},  {48, 30},  {49, 42},  {51, 41},  {52, 39},  {53, 50},  {54, 43},
    {55, 47},  {56, 44},  {57, 57},  {58, 122}, {59, 120}, {60, 99},  {61, 118}, {62, 96},  {63, 97},  {64, 98},
    {65, 100}, {66, 101}, {67, 109}, {68, 103}, {69, 111}, {74, 115}, {75, 116}, {76, 117}, {77, 119}, {78, 121},
    {79, 124}, {80, 123}, {81, 125}, {82, 126}, {224, 59}, {225, 56}, {226, 58}, {227, 55}, {228, 62}, {229, 60},
    {230, 61}, {231, 54},
}};

constexpr std::size_t usageLimit = 232;
constexpr std::size_t keyCodeLimit = 128;
constexpr std::int32_t none = -1;

// Both directions are filled at compile time, so lookups need no locking and no first-use set-up.
template <std::size_t Size, bool Forward>
constexpr std::array<std::int32_t, Size> lookup() {
    std::array<std::int32_t, Size> table{};
    table.fill(none);
    for (const auto& [usage, code] : pairs) {
        if (Forward) table[usage] = code;
        else table[code] = usage;
    }
    return table;
}

constexpr auto usageToCode = lookup<usageLimit, true>();
constexpr auto codeToUsage = lookup<keyCodeLimit, false>();

template <std::size_t Size>
std::optional<std::uint16_t> find(const std::array<std::int32_t, Size>& table, std::uint16_t index) {
    if (index >= Size || table[index] == none) return std::nullopt;
    return static_cast<std::uint16_t>(table[index]);
}

} // namespace

std::optional<std::uint16_t> cgKeyCode(std::uint16_t hidUsage) { return find(usageToCode, hidUsage); }

std::optional<std::uint16_t> hidUsage(std::uint16_t keyCode) { return find(codeToUsage, keyCode); }

bool isCapsLock(std::uint16_t hidUsage) { return hidUsage == capsLockUsage; }

bool isModifier(std::uint16_t hidUsage) { return hidUsage == capsLockUsage || (hidUsage >= 224 && hidUsage <= 231); }

} // namespace quillmoor::KeyMap
