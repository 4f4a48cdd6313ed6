#include "platform/Utf8Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace halvorine {

#ifdef _WIN32

namespace {

// On the stack: a bank load by MIDI controller opens its file on the audio
// thread, which must not allocate. Longer paths than our folder and names
// allow, null paths and text that is not UTF-8 convert to nothing and open
// nothing.
struct WidePath
{
    explicit WidePath(const char* utf8)
    {
        if (utf8 != nullptr && utf8[0] != 0)
            ok = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, text, kCapacity) > 0;
    }
    static constexpr int kCapacity = 2048;
    wchar_t text[kCapacity] = {};
    bool ok = false;
};

} // namespace

std::FILE* openFileUtf8(const char* path, const char* mode)
{
    const WidePath wide(path), wideMode(mode);
    return wide.ok && wideMode.ok ? _wfopen(wide.text, wideMode.text) : nullptr;
}

int renameFileUtf8(const char* from, const char* to)
{
    const WidePath a(from), b(to);
    if (! a.ok || ! b.ok)
        return -1;
    return MoveFileExW(a.text, b.text, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

int removeFileUtf8(const char* path)
{
    const WidePath wide(path);
    return wide.ok ? _wremove(wide.text) : -1;
}

int openDescriptorUtf8(const char* path, int flags, int mode)
{
    const WidePath wide(path);
    return wide.ok ? _wopen(wide.text, flags, mode) : -1;
}

FileStatus fileStatusUtf8(const char* path)
{
    const WidePath wide(path);
    struct _stat64 info;
    if (! wide.ok || _wstat64(wide.text, &info) != 0)
        return {};
    return { true, (info.st_mode & _S_IFMT) == _S_IFREG };
}

#else

std::FILE* openFileUtf8(const char* path, const char* mode) { return std::fopen(path, mode); }

int renameFileUtf8(const char* from, const char* to) { return std::rename(from, to); }

int removeFileUtf8(const char* path) { return std::remove(path); }

int openDescriptorUtf8(const char* path, int flags, int mode) { return ::open(path, flags, mode); }

FileStatus fileStatusUtf8(const char* path)
{
    struct stat info;
    if (path == nullptr || ::stat(path, &info) != 0)
        return {};
    return { true, S_ISREG(info.st_mode) };
}

#endif

} // namespace halvorine
