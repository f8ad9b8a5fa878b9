// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/record_path.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace app {

namespace {

// Follows a path name by name and tells whether it ends in a symbolic link, ends in none, or needs
// a link that may not be followed. checkLinks starts walk with a count of zero; walk puts each
// link it meets to linkMayBeFollowed, then calls itself on the path with that link replaced by its
// target. The link count and the reason text are shared by reference through the recursion.
constexpr int kMostLinks = 40;  // as the kernel's own limit on a path's links

// Empty names are dropped, so "/a//b/" gives a and b.
std::vector<std::string> names(const std::string& path) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) out.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

LinkCheck walk(const std::string& path, const std::string& given, int& links, std::string& why) {
    const std::vector<std::string> parts = names(path);
    std::string folder = !path.empty() && path[0] == '/' ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string at = joined(folder, parts[k]);
        struct stat link;
        // Missing: nothing more to follow (the open makes it, or says why it cannot).
        if (::lstat(at.c_str(), &link) != 0) return LinkCheck::NoLink;
        if (!S_ISLNK(link.st_mode)) {
            folder = at;
            continue;
        }
        // The rule needs the owner and mode of the folder holding the link; an empty folder is the
        // current one.
        struct stat holder;
        if (::stat(folder.empty() ? "." : folder.c_str(), &holder) != 0) return LinkCheck::NoLink;
        if (!linkMayBeFollowed(link.st_uid, holder.st_uid, holder.st_mode, ::geteuid())) {
            why = (at == given ? std::string("it") : at) + " is a link that uid " + std::to_string(link.st_uid) +
                  " made in the sticky world-writable folder " + (folder.empty() ? std::string(".") : folder) +
                  "; no other user's link is followed there";
            return LinkCheck::Refused;
        }
        // Counted across the recursion, so a loop such as a -> b -> a ends here at the 41st link.
        if (++links > kMostLinks) {
            why = std::strerror(ELOOP);
            return LinkCheck::Refused;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
        if (n < 0) return LinkCheck::NoLink;
        target[n] = '\0';
        std::string next = target[0] == '/' ? std::string(target) : joined(folder, target);
        // With /a/l/x and l -> b, next becomes /a/b and then /a/b/x, walked again from its start
        // so that links inside the target are checked too.
        for (size_t rest = k + 1; rest < parts.size(); ++rest) next = joined(next, parts[rest]);
        const LinkCheck beyond = walk(next, given, links, why);
        if (beyond == LinkCheck::Refused) return beyond;
        // A link as the last name counts even when its target is missing; for one further up, the
        // rest of the path decides.
        return k + 1 == parts.size() ? LinkCheck::Link : beyond;
    }
    return LinkCheck::NoLink;
}

}  // namespace

bool linkMayBeFollowed(uid_t linkOwner, uid_t folderOwner, mode_t folderMode, uid_t follower) {
    // In a root-owned folder of mode 1777, uid 1001's link is refused to uid 1000 and to root
    // alike; root's link is followed by both.
    const bool shared = (folderMode & S_ISVTX) != 0 && (folderMode & S_IWOTH) != 0;
    return !shared || linkOwner == follower || linkOwner == folderOwner;
}

LinkCheck checkLinks(const std::string& path, std::string& why) {
    int links = 0;
    return walk(path, path, links, why);
}

}  // namespace app
