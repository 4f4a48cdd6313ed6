/*
 * Builds the byte images of program and bank files and checks an incoming program file. Both
 * exports append a new header and then the record exactly as it lies in memory, while the check
 * assembles big-endian header fields byte by byte and compares them with the unswapped constants.
 */
#include "core/FxFile.h"

#include <cstring>

namespace halvorine {

uint32_t byteSwap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

FxHeader makeFxHeader(bool program)
{
    FxHeader h;
    // Covers the reserved bytes too, which no later line sets, so no indeterminate memory reaches
    // the file.
    std::memset(&h, 0, sizeof(h));
    // The records are little-endian in memory, the header big-endian on disk.
    h.chunkMagic = byteSwap32(kChunkMagic);
    h.byteSize = 0;
    h.fxMagic = byteSwap32(program ? kProgramMagic : kBankMagic);
    h.version = byteSwap32(1);
    h.fxID = byteSwap32(kFxID);
    h.fxVersion = byteSwap32(1);
    h.numPrograms = byteSwap32(program ? 1u : 128u);
    // Counts the record without its header: 2,160 - 160 = 2,000 for a program.
    h.chunkSize = byteSwap32(uint32_t(program ? sizeof(CProgram) : sizeof(CBank)));
    return h;
}

uint32_t headerField(const uint8_t* p, size_t offset)
{
    return (uint32_t(p[offset]) << 24) | (uint32_t(p[offset + 1]) << 16) | (uint32_t(p[offset + 2]) << 8) | uint32_t(p[offset + 3]);
}

static void appendBytes(std::vector<uint8_t>& out, const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

void appendProgramFileImage(std::vector<uint8_t>& out, const CProgram& program)
{
    const FxHeader h = makeFxHeader(true);
    appendBytes(out, &h, sizeof(h));
    appendBytes(out, &program, sizeof(program));
}

void appendBankFileImage(std::vector<uint8_t>& out, const CBank& bank)
{
    const FxHeader h = makeFxHeader(false);
    appendBytes(out, &h, sizeof(h));
    appendBytes(out, &bank, sizeof(bank));
}

bool isImportableProgramFile(const uint8_t* p, size_t size)
{
    // The size test comes first, so the field reads below stay inside the buffer.
    if (p == nullptr || size != kProgramFileSize)
        return false;
    return headerField(p, offsetof(FxHeader, chunkMagic)) == kChunkMagic && headerField(p, offsetof(FxHeader, fxID)) == kFxID;
}

void terminateProgramName(CProgram& program)
{
    // The search stops at the field's end, so an unterminated name is not read past it.
    if (std::memchr(program.name, 0, sizeof(program.name)) == nullptr)
        program.name[sizeof(program.name) - 1] = 0;
}

} // namespace halvorine
