// SPDX-License-Identifier: GPL-2.0-or-later
// Links on the way to a file the run writes (the log, the report, the status file) that another
// user may have planted: in a folder that is sticky and world-writable (/tmp), a link is followed
// only by its owner or when it is the folder owner's, as the kernel's fs.protected_symlinks
// decides. A run as root so never writes through another user's link, whether or not the machine
// has that protection on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace app {

// The decision alone: may follower follow a link that linkOwner made in a folder of folderOwner
// with folderMode?
bool linkMayBeFollowed(uid_t linkOwner, uid_t folderOwner, mode_t folderMode, uid_t follower);

enum class LinkCheck : uint8_t {
    NoLink,   // the path's last name is no link, or is missing: open it with O_NOFOLLOW
    Link,     // its last name is a link that may be followed
    Refused,  // a link on the way may not be followed: why says which and whose
};
// Every link on the way to path, and in those links' targets, by this process (its effective
// user) as the follower.
LinkCheck checkLinks(const std::string& path, std::string& why);
// For a file replaced by a rename (the report, the status file): no link on the way is refused.
inline bool linksMayBeFollowed(const std::string& path, std::string& why) {
    return checkLinks(path, why) != LinkCheck::Refused;
}

}  // namespace app
