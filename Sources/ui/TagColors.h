#pragma once

#include "ui/Style.h"

#include <QString>

#include <array>
#include <optional>

// A tag's colour, the same wherever the tag shows: the note panel's chips and
// the board's marks.
namespace TagColors {

inline constexpr Theme::DynamicColor ochre = Theme::dyn(0xA07A2C, 1, 0xC9A35A, 1);

// The colours that tags without a fixed colour cycle through, in order.
inline constexpr std::array<Theme::DynamicColor, 8> cycle{Theme::red,   Theme::purple, Theme::blue, Theme::orange,
                                                          Theme::amber, Theme::green,  ochre,       Theme::accent};

// The fixed colour of one of the eight well-known tags (exact text), if any.
std::optional<Theme::DynamicColor> fixed(const QString& tag);
// h = 7, then h = h * 31 + scalar for each Unicode scalar of the text,
// modulo 2^32: the same on every machine and in every run.
quint32 hash(const QString& tag);
// The colour of a tag, and of an owner or author name.
Theme::DynamicColor color(const QString& tag);

}  // namespace TagColors
