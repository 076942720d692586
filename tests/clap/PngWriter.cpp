/*
 * Builds a PNG file in memory from tightly packed 8-bit RGB rows and writes it to disk. Each row
 * gets a filter byte in front, and the rows are wrapped in a zlib stream of stored deflate blocks
 * followed by an Adler-32 checksum. The header, data and end chunks are each framed by appendChunk
 * with a big-endian length and a CRC taken over the chunk type plus its data.
 */
#include "PngWriter.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace quenor::clap::test
{
namespace
{
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0)
{
    // The 256-entry lookup table is built once, on the first call, by eight shift-and-xor steps
    // for each byte value.
    static const auto table = [] {
        std::array<uint32_t, 256> t {};

        for (uint32_t n = 0; n < 256; ++n)
        {
            auto c = n;

            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;

            t[n] = c;
        }

        return t;
    }();

    crc = ~crc;

    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);

    return ~crc;
}

void appendBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((uint8_t) (value >> shift));
}

void appendChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    appendBigEndian(out, (uint32_t) data.size());
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    appendBigEndian(out, crc32(typed.data(), typed.size()));
}
}  // namespace

bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb)
{
    // The product is taken in size_t so that large dimensions don't overflow int. For example, a 2
    // by 2 image needs exactly 12 bytes.
    if (width <= 0 || height <= 0 || rgb.size() != (size_t) width * (size_t) height * 3)
        return false;

    std::vector<uint8_t> raw;

    for (int y = 0; y < height; ++y)
    {
        raw.push_back(0);  // no filter
        raw.insert(raw.end(), rgb.begin() + (ptrdiff_t) y * width * 3, rgb.begin() + (ptrdiff_t) (y + 1) * width * 3);
    }

    // zlib stream of stored (uncompressed) deflate blocks.
    std::vector<uint8_t> zlib { 0x78, 0x01 };
    uint32_t a = 1, b = 0;

    for (auto byte : raw)
    {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }

    // A stored block holds at most 65535 bytes because its length field is 16 bits. For example, a
    // 200 by 200 image gives 200 * 601 = 120200 raw bytes, split into blocks of 65535 and 54665,
    // with the last flag set on the second.
    for (size_t offset = 0; offset < raw.size() || offset == 0; offset += 65535)
    {
        const auto length = (uint16_t) std::min<size_t>(65535, raw.size() - offset);
        const bool last = offset + length >= raw.size();
        zlib.push_back(last ? 1 : 0);
        zlib.push_back((uint8_t) (length & 0xFF));
        zlib.push_back((uint8_t) (length >> 8));
        zlib.push_back((uint8_t) (~length & 0xFF));
        zlib.push_back((uint8_t) ((uint16_t) ~length >> 8));
        zlib.insert(zlib.end(), raw.begin() + (ptrdiff_t) offset, raw.begin() + (ptrdiff_t) (offset + length));

        if (last)
            break;
    }

    appendBigEndian(zlib, (b << 16) | a);

    std::vector<uint8_t> header;
    appendBigEndian(header, (uint32_t) width);
    appendBigEndian(header, (uint32_t) height);
    header.insert(header.end(), { 8, 2, 0, 0, 0 });

    std::vector<uint8_t> png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", zlib);
    appendChunk(png, "IEND", {});

    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(png.data()), (std::streamsize) png.size());
    // Returns false if the file could not be opened or the write failed.
    return (bool) file;
}

}  // namespace quenor::clap::test
