#pragma once
// Screenshots of the editor window: 8-bit RGB pixels to a PNG file.

#include <cstdint>
#include <string>
#include <vector>

namespace halvorine {

// `rgb` holds w x h pixels, rows top to bottom. False when the file cannot
// be written.
bool writeRgbPng(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb);

} // namespace halvorine
