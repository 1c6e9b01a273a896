/*
 * Gives a test its own scratch folder and whole-file helpers, whose arguments are full paths such
 * as path() builds.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/brennick-test-XXXXXX";
        // mkdtemp fills in the X's in place, hence the writable array; on failure dir stays empty
        // and ok() is false.
        if (mkdtemp(pattern) != nullptr) dir = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The error code overload keeps file system errors from throwing out of the destructor.
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !dir.empty(); }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    static void write(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }

private:
    std::string dir;
};
