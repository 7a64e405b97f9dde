// Replacing a file atomically: the whole new contents or the old file,
// never a part, whenever the process is stopped.
#ifndef KESTREL_PATCHCLI_REPLACE_H_
#define KESTREL_PATCHCLI_REPLACE_H_

#include <string>
#include <string_view>

#include "kestrel/error.h"

namespace kestrel::patchcli {

// Replaces the file at `path` (the file a symbolic link leads to, when it
// is one) by one that holds `contents`: writes a new file beside it, in
// the same directory (created with O_EXCL under a name of its own, so that
// nothing else is overwritten), with the permission bits of the old one
// and, where the process may, its owner and group; flushes it to the disk,
// renames it over the old one and flushes the directory. Returns an error
// saying what failed; the new file is then removed and the old one is
// untouched. Refuses a path that is not a regular file.
Error ReplaceFile(const std::string& path, std::string_view contents);

}  // namespace kestrel::patchcli

#endif  // KESTREL_PATCHCLI_REPLACE_H_
