// SPDX-License-Identifier: GPL-2.0-or-later
// A folder of one test's own for the files it writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// A folder of one test's own under the test temporary directory, made when constructed and
// removed with everything in it when destroyed: tests that run at the same time (ctest -j, two
// checkouts) never write the same file.
class TempFolder {
public:
    TempFolder() {
        std::string base = ::testing::TempDir();
        if (base.empty() || base.back() != '/') base += '/';
        std::string pattern = base + "testmv-XXXXXX";
        made_ = mkdtemp(pattern.data()) != nullptr;
        EXPECT_TRUE(made_) << "cannot make a folder like " << pattern;
        // Without it, files go nowhere: a folder that does not exist.
        path_ = made_ ? pattern : base + "testmv-not-made";
    }
    ~TempFolder() {
        std::error_code ignored;
        if (made_) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    bool made_ = false;
};

// A file's whole content ("" when it cannot be read).
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testing_support
