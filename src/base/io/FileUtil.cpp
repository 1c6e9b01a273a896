/*
 * Works on files and folders directly through system calls, and reports failure by result. New
 * contents reach a target in stages: a temporary file is created in the target's own folder,
 * filled and synced, then renamed into place, which works because both names are on one file
 * system. Deleting a tree first has to pass checks on both the path's name and its real location.
 * The read and write helpers absorb interrupted and partial calls, so their callers see only
 * success or failure.
 */
#include "base/io/FileUtil.h"

#include "base/core/Log.h"

#include "base/io/CaseInsensitivePath.h"
#include "base/io/OwnedFolders.h"
#include "base/io/PathUtil.h"
#include "base/io/Platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Seconds from 1 January 1601 to 1 January 1970.
constexpr i64 FileTimeEpochOffset = 11644473600LL;

PathType typeOf(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return PathTypeFile;
    if (S_ISDIR(info.st_mode)) return PathTypeDirectory;
    return PathTypeNone;
}

// The folder part of path for system calls: "." for a bare name.
std::string folderOf(const std::string& path) {
    std::string folder;
    getDirectoryPart(path, folder);
    return folder.empty() ? "." : folder;
}

// A rename is sure to survive a crash only once the folder holding the name is synced as well.
// Failures are ignored, since by then the move has already happened.
void syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The folder itself or one of its parents is the home folder (the root included).
bool containsHomeFolder(const std::string& absolutePath) {
    const std::string home = getHomeFolder();
    if (home.empty()) return absolutePath == "/";
    // Home may itself be reached through a link, so both its name and its real location are
    // compared. With home /home/user, the folder /home is caught because home lies inside it.
    const std::string homeForms[] = {makeAbsolutePath(home), realPathOf(home)};
    return std::any_of(std::begin(homeForms), std::end(homeForms), [&](const std::string& h) {
        return !h.empty() && isPathInsideFolder(h, absolutePath);
    });
}

bool isSafeToDelete(const std::string& path) {
    if (path.empty()) return false;
    struct stat info;
    // lstat looks at a link itself, where stat would report the folder it points to and let the
    // link pass as a folder.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    const std::string absolute = makeAbsolutePath(path);
    const std::string real = realPathOf(path);
    // Both forms have to pass: a path may lie in an owned folder by name while a link among its
    // parents leads elsewhere.
    return !real.empty() && !containsHomeFolder(absolute) && !containsHomeFolder(real) &&
           isInsideOwnedFolder(absolute) && isInsideOwnedFolder(real);
}

// FTW_DEPTH delivers a folder as FTW_DP after its contents, when rmdir can find it empty. The
// first failure returns 1, which ends the walk; entries removed before it stay removed.
int removeEntry(const char* path, const struct stat*, int kind, struct FTW*) {
    const int result = kind == FTW_DP ? rmdir(path) : unlink(path);
    return result == 0 ? 0 : 1;
}

// Without blocking, so that a pipe with nobody at its other end cannot stall the open.
int openForReading(const std::string& path) {
    // The flag changes nothing for regular files. Callers check the type with fstat before they
    // read.
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Exactly count bytes; false at an early end or an error.
bool readAll(int fd, u8* data, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::read(fd, data, count);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended while bytes were still wanted, for instance because it shrank
        // after its size was taken.
        if (got <= 0) return false;
        data += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const u8* data, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, data, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies until the end of the file instead of a size taken earlier, so a source that grows or
// shrinks meanwhile is copied as far as it then reaches.
bool copyContents(int from, int to) {
    u8 chunk[65536];
    for (;;) {
        const ssize_t got = ::read(from, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!writeAll(to, chunk, static_cast<std::size_t>(got))) return false;
    }
}

} // namespace

std::string realPathOf(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, so it must go back through
    // free.
    char* const real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string result = real;
    std::free(real);
    return result;
}

// The last component is dropped before the first lookup, so the result is a folder above path even
// when path exists. With only /a present, /a/b/c tries /a/b and then returns /a.
std::string realPathOfNearestFolder(std::string path) {
    for (;;) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return realPathOf(".");
        if (slash == 0 && path.size() == 1) return {};
        // Keeping one character turns "/x" into "/", not into an empty path. The root itself has
        // nothing above it and has already returned empty.
        path.resize(slash == 0 ? 1 : slash);
        std::string real = realPathOf(path);
        if (!real.empty()) return real;
    }
}

PathType getPathType(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? typeOf(info) : PathTypeNone;
}

u64 toFileTime(i64 unixSeconds, i64 nanoseconds) {
    // An earlier time would make the sum negative and wrap around as a huge unsigned value. Unix
    // time 0 gives 116444736000000000.
    if (unixSeconds < -FileTimeEpochOffset) return 0;
    return static_cast<u64>(unixSeconds + FileTimeEpochOffset) * 10000000ULL +
           static_cast<u64>(nanoseconds / 100);
}

u64 getFileModificationTime(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return 0;
    return toFileTime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

void listDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries) {
    DIR* const dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    // New names are gathered apart so that sorting leaves the entries already in the caller's list
    // where they are.
    std::vector<DirectoryEntry> found;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '\0' || entry->d_name[0] == '.') continue;
        PathType type = entry->d_type == DT_REG   ? PathTypeFile
                        : entry->d_type == DT_DIR ? PathTypeDirectory
                                                  : PathTypeNone;
        // Links and file systems without entry types need a look at the entry itself.
        struct stat info;
        // Flag 0 makes fstatat follow links: a link to a folder is listed as a folder, and a
        // dangling one is dropped.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            type = fstatat(dirfd(dir), entry->d_name, &info, 0) == 0 ? typeOf(info) : PathTypeNone;
        if (type != PathTypeNone) found.push_back({entry->d_name, type});
    }
    closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    entries.insert(entries.end(), found.begin(), found.end());
}

bool readFileContents(const std::string& path, std::unique_ptr<u8[]>& buffer, u32 extra,
                      u32& size) {
    int fd = openForReading(path);
    std::string found;
    // The search ignoring case runs only after the exact name has failed, so an exact match always
    // wins.
    if (fd < 0 && findPathNoCase(path, found)) fd = openForReading(found);
    if (fd < 0) return false;
    struct stat info;
    const off_t end = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? lseek(fd, 0, SEEK_END) : -1;
    // The buffer size must fit 32 bits: with extra 1, the largest file accepted has 4,294,967,294
    // bytes. The position goes back to the start because measuring moved it to the end.
    bool ok =
        end >= 0 && static_cast<u64>(end) + extra <= 0xffffffffULL && lseek(fd, 0, SEEK_SET) == 0;
    std::unique_ptr<u8[]> data;
    if (ok) {
        data.reset(new (std::nothrow) u8[static_cast<std::size_t>(end) + extra]);
        ok = data != nullptr && readAll(fd, data.get(), static_cast<std::size_t>(end));
    }
    close(fd);
    if (!ok) return false;
    // The outputs are set only here, so a failed call leaves the caller's buffer and size as they
    // were.
    buffer = std::move(data);
    size = static_cast<u32>(end);
    return true;
}

bool createDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0777) == 0) return true;
    // EEXIST is also reported when a plain file has the name, hence the type check. A folder made
    // by another process in the meantime counts as success.
    return errno == EEXIST && getPathType(path) == PathTypeDirectory;
}

bool createDirectories(const std::string& path, std::string& reason) {
    std::string whole = path;
    while (whole.size() > 1 && whole.back() == '/')
        whole.pop_back();
    // Each pass takes a longer prefix: "a/b/c" gives "a", "a/b", "a/b/c". Starting at 1 steps over
    // a leading slash, and a doubled slash yields a prefix ending in '/', which is skipped.
    for (std::size_t end = whole.find('/', 1);; end = whole.find('/', end + 1)) {
        const std::string part = whole.substr(0, end);
        if (!part.empty() && part.back() != '/' && !createDirectory(part)) {
            // A file in the way reports "File exists".
            const int error = errno == EEXIST ? ENOTDIR : errno;
            reason = part == whole ? "" : "'" + part + "': ";
            reason += std::strerror(error);
            return false;
        }
        if (end == std::string::npos) break;
    }
    // An empty path passes through the loop without creating anything and is reported here as
    // missing.
    if (!whole.empty()) return true;
    reason = std::strerror(ENOENT);
    return false;
}

bool deleteDirectory(const std::string& path) {
    if (!isSafeToDelete(path)) return false;
    // Depth first, never following links, and never into other mounted file systems.
    return nftw(path.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

int createTemporaryFileBeside(const std::string& target, std::string& temporaryPath) {
    // The process id separates processes and the counter separates threads. A leftover file of the
    // same name makes O_EXCL fail with EEXIST, and the next attempt takes a new number; other
    // errors end the search, since a new name would not cure them.
    static std::atomic<u32> counter{0};
    std::string folder;
    getDirectoryPart(target, folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A leading '.' keeps the file out of folder listings while it exists.
        const std::string name = folder + ".brennick-" + std::to_string(getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ".tmp";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporaryPath = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool moveTemporaryFileIntoPlace(const std::string& temporaryPath, const std::string& target,
                                bool replace) {
    bool moved;
    if (replace) {
        // rename swaps the name in one step, so a reader opening target finds either the old file
        // or the new one, never a partial one.
        moved = rename(temporaryPath.c_str(), target.c_str()) == 0;
    } else {
        moved = renameat2(AT_FDCWD, temporaryPath.c_str(), AT_FDCWD, target.c_str(),
                          RENAME_NOREPLACE) == 0;
        // File systems without the no-replace rename still refuse an existing link name.
        if (!moved && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            // link gives the file a second name and fails if target exists. The temporary name is
            // dropped either way, leaving one name after success and none after failure.
            moved = link(temporaryPath.c_str(), target.c_str()) == 0;
            unlink(temporaryPath.c_str());
        }
    }
    if (!moved) unlink(temporaryPath.c_str());
    if (moved) syncFolder(folderOf(target));
    return moved;
}

bool copyPlainFile(const std::string& source, const std::string& target, bool overwrite) {
    // This only saves a needless copy. A target that appears later is still refused by the move
    // without replace.
    if (!overwrite && access(target.c_str(), F_OK) == 0) return false;
    const int from = openForReading(source);
    if (from < 0) return false;
    struct stat info;
    std::string temporaryPath;
    int to = -1;
    // The source's type is checked first, so a folder or pipe is turned down before a temporary
    // file exists.
    bool ok = fstat(from, &info) == 0 && S_ISREG(info.st_mode) &&
              (to = createTemporaryFileBeside(target, temporaryPath)) >= 0;
    // fchmod is not subject to the umask, so the copy gets the source's exact permission bits; the
    // mask leaves out set-user-ID and the like. Syncing before the rename keeps a crash from
    // leaving the target's name on incomplete data.
    ok = ok && copyContents(from, to) && fchmod(to, info.st_mode & 0777) == 0 && fsync(to) == 0;
    close(from);
    // close comes first in the condition so that the descriptor is released after an earlier
    // failure too, and an error that shows only at close still fails the copy.
    if (to >= 0) ok = close(to) == 0 && ok;
    if (!ok) {
        if (to >= 0) unlink(temporaryPath.c_str());
        return false;
    }
    return moveTemporaryFileIntoPlace(temporaryPath, target, overwrite);
}

void logWriteFailure(const char* what, const std::string& path, int error) {
    const std::string text = std::string("Error: Can't write ") + what + " '" + path + "': " +
                             (error != 0 ? std::strerror(error) : "the file was not written") +
                             "\n";
    Log::getInstance().writeText(text.c_str());
}
