// The picture the image-size estimate encodes: the image cut into tiles of
// 7 x 7 pixels from the top-left corner (tiles at the right and bottom edges
// cut to the image), each tile one random colour. Noise at the scale of the
// tiles is hard for every encoder, so its encoded size bounds what a camera
// picture of the same size gives in the lossy and the fixed-size formats.
#pragma once

#include <random>

#include <opencv2/core/mat.hpp>

inline constexpr int QEL_RANDOM_TILE_PIXELS = 7;

// Overwrites every pixel of an 8-bit image (depth CV_8U). Tiles
// are coloured row by row, left to right; each takes three numbers from the
// generator, each modulo 256: a three-channel pixel takes them as its three
// bytes in order, a one-channel (grey) pixel the first.
void QelFillRandomTiles(cv::Mat& image, std::mt19937& random);
