#pragma once
// Import of Nord Lead 2 program dumps (system-exclusive .syx and .ngf files).
//
// Every 0xF0 byte in a file starts one 139-byte message that fills the edited
// layer of one program, starting at a given program and wrapping from 127 to
// 0; every program written from one file is named after the file. Messages
// are read and decoded before the callback lock is taken; the lock then
// covers only their writes into the bank image, a batch of them at a time.

#include <cstdint>
#include <cstdio>

#include <juce_core/juce_core.h>

#include "patch/PatchRecords.h"

namespace halvorine {

class CHalvorine;

// One dump message as the import reads it. In the file: 0xF0, five header
// bytes, 66 values each sent as a low and then a high 4-bit nibble byte, and
// an end byte (139 bytes). Header and end byte are kept but never examined.
struct NordLead2Patch
{
    uint8_t header[5];
    uint8_t values[66]; // value k (1..66) at values[k - 1]
    uint8_t end;
};

constexpr int kNordLead2MessageBytes = 139;
constexpr int kNordLead2NameBytes = 16;

// Reads one value's two bytes, a (low) then b (high), and returns
// (b * 16 + a) mod 256; a is added in full, not masked to four bits. A byte
// missing at the end of the file counts as 0.
uint8_t readSysexNibbleByte(std::FILE* file);

// Reads the rest of a message whose 0xF0 has just been read. Bytes missing
// at the end of the file count as 0; returns false when any were missing (the
// message is still complete and is applied like any other).
bool readNordLead2Patch(std::FILE* file, NordLead2Patch& patch);

// Writes the 66 values into the layer, then the LFO 2 selector and the delay
// set-up. Fields the dump does not cover keep their contents.
void applyNordLead2Patch(CLayer& layer, const NordLead2Patch& patch);

// The program name for a file name: cut at its first "." and then to at most
// 16 bytes (never inside a UTF-8 character), NUL-terminated.
void nordLead2ProgramName(const juce::String& fileName, char (&name)[kNordLead2NameBytes + 1]);

// Imports every message of the file into programs startProgram,
// startProgram + 1, ... (mod 128). A file that cannot be opened or holds no
// 0xF0 byte changes nothing. Posts no change message. Returns the number of
// messages applied.
int importNordLead2File(CHalvorine& processor, const juce::String& path, int startProgram);

// The menu's import after its dialog: file i starts at the current program
// plus i, whatever number of messages the files before it held. Posts the
// change message once, also for an empty list.
void importNordLead2Files(CHalvorine& processor, const juce::StringArray& paths);

// The multiple-file open dialog; false when cancelled or when no display can
// show it.
bool chooseNordLead2Files(juce::StringArray& paths);

} // namespace halvorine
