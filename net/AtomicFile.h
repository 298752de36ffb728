// Replacing a file whole or not at all.
//
// The content goes to a new temporary file in the target's folder, is
// flushed to the disk (fsync) and renamed over the target, so a reader sees
// the old file or the new one and never half of one; on any failure the
// temporary is removed and the old file stays as it was.  The rename
// replaces a symbolic link rather than writing where it points; a link that
// belongs to another user is refused (in a shared folder it may point at a
// file of ours).  A new file gets the permissions the umask allows, never
// writable by others; a file replaced keeps its permissions (again never
// writable by others).  Plain C++ and POSIX, no Qt.
#ifndef TESSARO_NET_ATOMICFILE_H
#define TESSARO_NET_ATOMICFILE_H

#include <string>

namespace tnet {

// Writes content as the file path; false with a message that names the
// file and the reason ("cannot write out.dcf: No space left on device").
bool replaceFile(const std::string &path, const std::string &content, std::string &error);

}  // namespace tnet

#endif
