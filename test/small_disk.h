// SPDX-License-Identifier: GPL-2.0-or-later
// A 64 KB tmpfs mounted at a folder, with pagesFree of its sixteen 4 KB pages left free: a disk
// that is full or fills up soon. Mounting needs root; mounted() says whether it worked and why()
// why not, for GTEST_SKIP. Taken down when it goes.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

class SmallDisk {
public:
    SmallDisk(const std::string& at, int pagesFree) : at_(at) {
        std::filesystem::create_directory(at);
        if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
            why_ = std::strerror(errno);
            return;
        }
        mounted_ = true;
        // Written until the disk refuses: a full disk takes fewer pages than its size says.
        std::ofstream filler(at + "/filler", std::ios::binary);
        const std::string page(4096, 'x');
        for (int i = 0; i < 16 - pagesFree && filler; ++i) filler.write(page.data(), std::streamsize(page.size()));
    }
    ~SmallDisk() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string at_;
    std::string why_;
    bool mounted_ = false;
};

}  // namespace testing_support
