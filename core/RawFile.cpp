#include "core/RawFile.h"
#include "platform/Utf8Files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace halvorine {

namespace {

// Flags that not every C library has: without O_NONBLOCK the regular-file
// check after the open would come too late for a FIFO.
#ifdef O_NONBLOCK
constexpr int kNoWait = O_NONBLOCK;
#else
constexpr int kNoWait = 0;
#endif
#ifdef O_CLOEXEC
constexpr int kNoInherit = O_CLOEXEC;
#else
constexpr int kNoInherit = 0;
#endif
#ifdef O_BINARY
constexpr int kBinary = O_BINARY;
#else
constexpr int kBinary = 0;
#endif

bool isRegular(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

bool CRawFile::openForReading(const char* path)
{
    close();
    if (path == nullptr || path[0] == 0)
        return false;
    int fd;
    do
        fd = openDescriptorUtf8(path, O_RDONLY | kNoWait | kNoInherit | kBinary, 0);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    if (! isRegular(fd))
    {
        ::close(fd);
        return false;
    }
    handle = fd;
    return true;
}

std::size_t CRawFile::read(void* dest, std::size_t n)
{
    if (handle < 0)
        return 0;
    auto* p = static_cast<unsigned char*>(dest);
    std::size_t got = 0;
    while (got < n)
    {
        const auto r = ::read(handle, p + got, n - got);
        if (r > 0)
            got += std::size_t(r);
        else if (r < 0 && errno == EINTR)
            continue;
        else
            break; // end of file or an error: what came so far counts
    }
    return got;
}

void CRawFile::close()
{
    if (handle >= 0)
        ::close(handle);
    handle = -1;
}

bool existsAsNonRegularFile(const char* path)
{
    if (path == nullptr || path[0] == 0)
        return false;
    const FileStatus status = fileStatusUtf8(path);
    return status.exists && ! status.regular;
}

} // namespace halvorine
