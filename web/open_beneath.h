// Opening a file of a folder so that no symbolic link can lead out of it: a
// link placed in the site's folder (to /etc, say) must not serve what it
// points to. Every symbolic link on the way is refused, also one that stays
// inside, so that both ways below give the same answers.
#pragma once

#include <string_view>

namespace zol {

// Opens `relative` (leading slashes ignored) beneath the folder open as
// `folderFd`, with `flags` (O_CLOEXEC added). -1 with errno set when a
// component is a symbolic link or "..", or the open fails. Uses openat2 with
// RESOLVE_BENEATH, or openBeneathByWalk where the kernel has no openat2.
int openBeneath(int folderFd, std::string_view relative, int flags);

// The same, one component at a time with O_NOFOLLOW.
int openBeneathByWalk(int folderFd, std::string_view relative, int flags);

}  // namespace zol
