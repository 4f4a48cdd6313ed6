#pragma once
// Replacing a whole file so that nothing of what the user had is lost: the
// new content goes into a temporary file beside the target, reaches the disk,
// and is renamed over the target in one step. A reader (another host process
// starting up) sees the old file or the new one, never a part of one, and a
// process killed halfway leaves the old file and a temporary, which the
// data-folder scan of a later start-up removes.
//
// On POSIX the replaced file keeps its permission bits, and a symbolic link
// at the target stays: the file it leads to is replaced. Owner, group and
// extended attributes are the writer's, as for any new file, and further
// hard links keep the old content. Windows gets the plain replace.

#include <cstddef>
#include <string>

namespace halvorine {

// Writes `size` bytes as the whole content of the UTF-8 path `path`, creating
// it when missing. False, with the target untouched and no temporary left,
// when something that is not a regular file stands at the target (a folder, a
// FIFO), when the temporary cannot be written or flushed in full, or when the
// rename fails.
bool replaceFileUtf8(const char* path, const void* data, std::size_t size);

// The temporary a replace of `target` writes: "TARGET.tmpPID".
std::string replacementTemporaryPath(const std::string& target);

// Splits a file name of the form "NAME.tmpPID" (PID one or more digits) into
// NAME and PID; false for any other name.
bool splitTemporaryName(const std::string& fileName, std::string& name, long& pid);

// True only when the operating system says no process has this id. A process
// that exists but is not ours to signal, and any doubt, count as alive.
bool processIsGone(long pid);

} // namespace halvorine
