/*
 * Paints flat tiles into the image in place, with colours drawn from the caller's generator, so
 * equal generator states and image shapes give equal pictures.
 */
#include "service/camera/random_tiles.h"

#include <algorithm>
#include <array>
#include <cstdint>

void QelFillRandomTiles(cv::Mat& image, std::mt19937& random) {
  // Pixels of other channel counts take the first min(channels, 3) bytes.
  const size_t stride = image.elemSize();
  const size_t taken = std::min<size_t>(static_cast<size_t>(image.channels()), 3);
  for (int top = 0; top < image.rows; top += QEL_RANDOM_TILE_PIXELS) {
    // Cuts the last row of tiles to the image: with 10 rows the second tile spans rows 7 to 9.
    const int bottom = std::min(top + QEL_RANDOM_TILE_PIXELS, image.rows);
    for (int left = 0; left < image.cols; left += QEL_RANDOM_TILE_PIXELS) {
      const int right = std::min(left + QEL_RANDOM_TILE_PIXELS, image.cols);
      std::array<uint8_t, 3> colour{};
      for (auto& c : colour) c = static_cast<uint8_t>(random() % 256);
      for (int y = top; y < bottom; ++y) {
        uint8_t* row = image.ptr<uint8_t>(y);
        for (int x = left; x < right; ++x) {
          std::copy_n(colour.begin(), taken, row + static_cast<size_t>(x) * stride);
        }
      }
    }
  }
}
