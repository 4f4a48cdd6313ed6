#pragma once
// Files of the data folder, read with plain system calls (platform/ReplaceFile
// writes them).
//
// Two reasons for not going through the C library's streams here. A bank file
// is read on the audio thread (MIDI controller 32), and opening a stream
// allocates its buffer. And anything in the data folder may stand under one
// of our names without being a file: opening a FIFO called a.fxb or
// halvorine.cfg blocks until some other process opens its other end, which
// would hang the constructor or the audio thread for good. So every open here
// is non-blocking and goes on only for a regular file.

#include <cstddef>

namespace halvorine {

class CRawFile
{
public:
    CRawFile() = default;
    ~CRawFile() { close(); }
    CRawFile(const CRawFile&) = delete;
    CRawFile& operator=(const CRawFile&) = delete;

    // False when the path is missing, cannot be read or is not a regular file.
    bool openForReading(const char* path);

    // Reads up to n bytes into dest; fewer only at the end of the file or on
    // a read error. Never allocates.
    std::size_t read(void* dest, std::size_t n);

    void close();
    bool isOpen() const { return handle >= 0; }

private:
    int handle = -1;
};

// True when something exists at path that is not a regular file (a folder, a
// FIFO, a device).
bool existsAsNonRegularFile(const char* path);

} // namespace halvorine
