#pragma once
// File calls for paths held as UTF-8, the form every path of ours takes.
//
// POSIX systems take such a path as it is. Windows' C library reads a narrow
// path in the user's ANSI code page, so a plug-in installed under
// C:\Users\José\ would find none of its files; there the path goes to the
// wide-character calls instead. Everything else about the calls is the C
// library's own.

#include <cstdio>

namespace halvorine {

std::FILE* openFileUtf8(const char* path, const char* mode);

// Replaces `to` when it exists, as POSIX rename does (on Windows in one step).
int renameFileUtf8(const char* from, const char* to);

int removeFileUtf8(const char* path);

// open(2) and stat(2) for the raw file calls.
int openDescriptorUtf8(const char* path, int flags, int mode);

struct FileStatus
{
    bool exists = false;
    bool regular = false;
};
FileStatus fileStatusUtf8(const char* path);

} // namespace halvorine
