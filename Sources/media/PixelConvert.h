#pragma once

// Screen pictures to the encoder's 4:2:0 planes without the general-purpose
// scaler: a picture of the movie's own size needs no scaling, only the
// colour conversion, which is most of a recorder's work after the encoder;
// one of twice the movie's size (a 1920 × 1080 display in a 960 × 540
// movie) is halved in the same pass.

#include <cstdint>

namespace media {

// 32-bit pixels in memory order B, G, R, X (QImage's RGB32 and ARGB32 on a
// little-endian machine) of `width` × `height` (both even) to 8-bit Y'CbCr
// 4:2:0 planes, BT.601 video range, each chroma sample the mean of its 2 × 2
// block.
void bgraToI420(const std::uint8_t* src, int srcStride, int width, int height, std::uint8_t* y, int yStride,
                std::uint8_t* u, int uStride, std::uint8_t* v, int vStride);

// The same from a picture of 2 `width` × 2 `height` pixels: each luma sample
// is that of the mean of its 2 × 2 block, each chroma sample that of the mean
// of its 4 × 4 block (a box filter, which is what halving calls for).
// `width` and `height` are even.
void bgraHalfToI420(const std::uint8_t* src, int srcStride, int width, int height, std::uint8_t* y, int yStride,
                    std::uint8_t* u, int uStride, std::uint8_t* v, int vStride);

}  // namespace media
