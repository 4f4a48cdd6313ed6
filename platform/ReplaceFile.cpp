#include "platform/ReplaceFile.h"
#include "platform/Utf8Files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace halvorine {

namespace {

constexpr const char* kTemporaryMark = ".tmp";
// More digits than any process id has; a longer tail is not one of ours.
constexpr std::size_t kMaxIdDigits = 10;

// Two threads of one process replacing the same file would share its
// temporary name; they take turns instead.
std::mutex& replaceMutex()
{
    static std::mutex m;
    return m;
}

long currentProcessId()
{
#ifdef _WIN32
    return long(_getpid());
#else
    return long(getpid());
#endif
}

#ifndef _WIN32

// As many links as the kernel itself follows before it gives up.
constexpr int kMaxLinkHops = 40;

// Follows symbolic links from `path` to the name that is not a link (it may
// not exist yet: a link to a file still to be made). False on a loop.
bool followLinks(std::string& path)
{
    for (int hop = 0; hop < kMaxLinkHops; ++hop)
    {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return true;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof(link));
        if (n <= 0 || std::size_t(n) >= sizeof(link))
            return false;
        std::string next(link, std::size_t(n));
        // A relative link is relative to the folder that holds it.
        const auto slash = path.rfind('/');
        if (next[0] != '/' && slash != std::string::npos)
            next = path.substr(0, slash + 1) + next;
        path = next;
    }
    return false;
}

bool writeAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t w = ::write(fd, p + done, size - done);
        if (w > 0)
            done += std::size_t(w);
        else if (!(w < 0 && errno == EINTR))
            return false;
    }
    return true;
}

#endif

} // namespace

std::string replacementTemporaryPath(const std::string& target)
{
    return target + kTemporaryMark + std::to_string(currentProcessId());
}

bool splitTemporaryName(const std::string& fileName, std::string& name, long& pid)
{
    const auto mark = fileName.rfind(kTemporaryMark);
    if (mark == std::string::npos || mark == 0)
        return false;
    const std::size_t first = mark + std::char_traits<char>::length(kTemporaryMark);
    const std::size_t digits = fileName.size() - first;
    if (digits == 0 || digits > kMaxIdDigits)
        return false;
    unsigned long long value = 0;
    for (std::size_t i = first; i < fileName.size(); ++i)
    {
        if (fileName[i] < '0' || fileName[i] > '9')
            return false;
        value = value * 10 + unsigned(fileName[i] - '0');
    }
    if (value > (unsigned long long)LONG_MAX) // long has 32 bits on Windows
        return false;
    name = fileName.substr(0, mark);
    pid = long(value);
    return true;
}

#ifdef _WIN32

bool replaceFileUtf8(const char* path, const void* data, std::size_t size)
{
    if (path == nullptr || path[0] == 0 || (size > 0 && data == nullptr))
        return false;
    const std::lock_guard<std::mutex> lock(replaceMutex());
    const FileStatus status = fileStatusUtf8(path);
    if (status.exists && !status.regular)
        return false;
    const std::string temporary = replacementTemporaryPath(path);
    removeFileUtf8(temporary.c_str()); // a leftover of an earlier process that had our id
    std::FILE* file = openFileUtf8(temporary.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = std::fwrite(data, 1, size, file) == size;
    ok = std::fflush(file) == 0 && ok;
    ok = ok && _commit(_fileno(file)) == 0;
    ok = std::fclose(file) == 0 && ok;
    ok = ok && renameFileUtf8(temporary.c_str(), path) == 0;
    if (!ok)
        removeFileUtf8(temporary.c_str());
    return ok;
}

bool processIsGone(long pid)
{
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (process == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER; // denied access means it runs
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

#else

bool replaceFileUtf8(const char* path, const void* data, std::size_t size)
{
    if (path == nullptr || path[0] == 0 || (size > 0 && data == nullptr))
        return false;
    const std::lock_guard<std::mutex> lock(replaceMutex());

    // Renaming over a link would put a plain file in its place and leave the
    // file it leads to as it was: the link's own target is replaced instead,
    // with the temporary beside it so that the rename stays in one folder.
    std::string target = path;
    if (!followLinks(target))
        return false;
    struct stat info;
    const bool exists = ::stat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode))
        return false;

    const std::string temporary = replacementTemporaryPath(target);
    ::unlink(temporary.c_str()); // a leftover of an earlier process that had our id
    int fd;
    do
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // A new file gets the mode the user's umask gives; a replaced one keeps
    // its own (a private 0600 file must not turn readable by everyone).
    bool ok = !exists || ::fchmod(fd, info.st_mode & 07777) == 0;
    ok = ok && writeAll(fd, data, size);
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

bool processIsGone(long pid)
{
    if (pid <= 0 || pid > long(INT_MAX))
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

#endif

} // namespace halvorine
