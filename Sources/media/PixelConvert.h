#pragma once

// Screen pictures to the encoder's 4:2:0 planes without the general-purpose
// scaler: a picture of the movie's own size needs no scaling, only the
// colour conversion, which is most of a recorder's work after the encoder.

#include <cstdint>

namespace media {

// 32-bit pixels in memory order B, G, R, X (QImage's RGB32 and ARGB32 on a
// little-endian machine) of `width` × `height` (both even) to 8-bit Y'CbCr
// 4:2:0 planes, BT.601 video range, each chroma sample the mean of its 2 × 2
// block.
void bgraToI420(const std::uint8_t* src, int srcStride, int width, int height, std::uint8_t* y, int yStride,
                std::uint8_t* u, int uStride, std::uint8_t* v, int vStride);

}  // namespace media
