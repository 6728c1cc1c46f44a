/*
 * Picks a tag's colour from a fixed table first, and otherwise from its hash, so no assignment
 * needs storing.
 */
#include "ui/TagColors.h"

#include <utility>

namespace TagColors {

std::optional<Theme::DynamicColor> fixed(const QString& tag) {
  static const std::array<std::pair<const char*, Theme::DynamicColor>, 8> table{{
      {"bug", Theme::red},
      {"idea", Theme::purple},
      {"feel", Theme::blue},
      {"balance", Theme::orange},
      {"mechanic", Theme::amber},
      {"ui", Theme::green},
      {"text", Theme::orange},
      {"question", Theme::blue},
  }};
  for (const auto& [name, color] : table) {
    if (tag == QLatin1String(name)) return color;
  }
  return std::nullopt;
}

quint32 hash(const QString& tag) {
  quint32 h = 7;
  for (const char32_t scalar : tag.toUcs4()) h = h * 31u + static_cast<quint32>(scalar);
  return h;
}

Theme::DynamicColor color(const QString& tag) {
  if (const auto f = fixed(tag)) return *f;
  // For "a" the hash is 7 * 31 + 97 = 314, and 314 % 8 = 2 picks blue. Reordering or resizing the
  // cycle recolours existing tags.
  return cycle[hash(tag) % cycle.size()];
}

}  // namespace TagColors
