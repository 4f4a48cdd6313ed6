#pragma once
// Program (.fxp) and bank (.fxb) file images: a 160-byte big-endian header
// followed by the raw program or bank record.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "patch/PatchRecords.h"

namespace halvorine {

struct FxHeader
{
    uint32_t chunkMagic; // all fields big-endian on disk
    uint32_t byteSize;
    uint32_t fxMagic;
    uint32_t version;
    uint32_t fxID;
    uint32_t fxVersion;
    uint32_t numPrograms;
    uint8_t future[128];
    uint32_t chunkSize;
};
static_assert(sizeof(FxHeader) == 160, "FxHeader layout");
static_assert(offsetof(FxHeader, chunkSize) == 156, "FxHeader layout");

constexpr uint32_t fourCC(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

constexpr uint32_t kChunkMagic = fourCC('C', 'c', 'n', 'K');
constexpr uint32_t kProgramMagic = fourCC('F', 'P', 'C', 'h');
constexpr uint32_t kBankMagic = fourCC('F', 'B', 'C', 'h');
constexpr uint32_t kFxID = fourCC('H', 'T', 'v', 'k');
constexpr size_t kProgramFileSize = sizeof(FxHeader) + sizeof(CProgram); // 2,160
constexpr size_t kBankFileSize = sizeof(FxHeader) + sizeof(CBank);       // 256,180

uint32_t byteSwap32(uint32_t value);

// The header as it lies in a file, for a program (true) or the bank (false).
FxHeader makeFxHeader(bool program);

// Reads a header field stored big-endian.
uint32_t headerField(const uint8_t* fileBytes, size_t offset);

void appendProgramFileImage(std::vector<uint8_t>& out, const CProgram& program);
void appendBankFileImage(std::vector<uint8_t>& out, const CBank& bank);

// The program-file import's acceptance test: exactly a program file's size,
// our chunk magic and our fxID. The kind ("FPCh" or "FBCh"), version, count
// and chunk size are left unexamined, so older files saved with a bank's
// kind still load as programs.
bool isImportableProgramFile(const uint8_t* fileBytes, size_t size);

// A program record as it arrives from a file: the name field may hold no
// terminator; it gets one in its last byte, so no reader runs past the field.
// A name that is already terminated keeps every byte.
void terminateProgramName(CProgram& program);

} // namespace halvorine
