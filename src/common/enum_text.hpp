// One table per enum between its values and the texts the JSON files and the
// page use, so that a text is spelled in one place and both directions agree.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace inkhaven::common {

template <typename E>
struct EnumText {
  E value;
  std::string_view text;
};

// The text of `value`; empty when the table lacks it.
template <typename E, size_t N>
constexpr std::string_view TextOf(const std::array<EnumText<E>, N>& table, E value) {
  for (const auto& entry : table) {
    if (entry.value == value) return entry.text;
  }
  return {};
}

// The value spelled `text` (exactly, case included); nothing when none is.
template <typename E, size_t N>
constexpr std::optional<E> ValueOf(const std::array<EnumText<E>, N>& table, std::string_view text) {
  for (const auto& entry : table) {
    if (entry.text == text) return entry.value;
  }
  return std::nullopt;
}

}  // namespace inkhaven::common
