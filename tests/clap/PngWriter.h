#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenor::clap::test
{

// Writes 8-bit RGB pixels (row by row, three bytes each) as an uncompressed PNG.
bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace quenor::clap::test
