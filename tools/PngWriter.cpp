/*
 * Builds a whole PNG in memory, with the rows packed by zlib into a single image data chunk, and
 * then writes it to disk in one go.
 */
#include "tools/PngWriter.h"

#include <cstdio>

#include <zlib.h>

namespace halvorine {

namespace {

void putBigEndian32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// The checksum covers the type and the data but not the length, so `start` is taken after the
// length has been written.
void putChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data)
{
    putBigEndian32(png, uint32_t(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, png.data() + start, uInt(png.size() - start));
    putBigEndian32(png, uint32_t(crc));
}

} // namespace

bool writeRgbPng(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> raw;
    raw.reserve(size_t(h) * (size_t(w) * 3 + 1));
    for (int y = 0; y < h; ++y)
    {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), rgb.begin() + ptrdiff_t(y) * w * 3, rgb.begin() + ptrdiff_t(y + 1) * w * 3);
    }
    // compressBound gives the worst case; compress2 then lowers packedSize to the bytes really
    // used, and the buffer is cut to that.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::vector<uint8_t> png = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    std::vector<uint8_t> header;
    putBigEndian32(header, uint32_t(w));
    putBigEndian32(header, uint32_t(h));
    // Eight bits per channel, colour type 2 for RGB, then standard compression, standard filtering
    // and no interlacing.
    header.insert(header.end(), { 8, 2, 0, 0, 0 });
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", {});

    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose comes first so that the file is closed even after a short write; it can also fail
    // itself when buffered bytes do not fit on the disk.
    return std::fclose(f) == 0 && ok;
}

} // namespace halvorine
