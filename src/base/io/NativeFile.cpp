/*
 * Puts a stdio stream over a file descriptor that is checked before use. The constructor chooses
 * the route by mode: reading and appending open the path itself, while replacing fills a temporary
 * file and remembers its target. Whether a stream came out of that decides if the file counts as
 * open. Writes record any failure, and close uses that record to decide whether the temporary file
 * takes the target's place or is deleted.
 */
#include "base/io/NativeFile.h"

#include "base/io/FileUtil.h"
#include "base/io/PathUtil.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

NativeFile::NativeFile(const char* filePath, FileMode fileMode) : path(filePath) {
    mode = fileMode;
    if (mode == FileModeWrite) {
        openForReplacing();
    } else if (mode == FileModeAppend) {
        openInPlace(O_WRONLY | O_CREAT | O_APPEND, "ab");
    } else {
        // Any other mode value is stored as reading, because close chooses its route by mode.
        mode = FileModeRead;
        openInPlace(O_RDONLY, "rb");
    }
    open = stream != nullptr;
}

NativeFile::~NativeFile() {
    // Destroying a file opened for replacing therefore also puts it in place, but the result is
    // lost. After an explicit close this call does nothing, as stream is null.
    close();
}

void NativeFile::openInPlace(int flags, const char* streamMode) {
    // Without blocking, so that a pipe with nobody at its other end cannot stall the open.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // Folders and pipes are not files; appending may also go to a device such as /dev/null.
    struct stat info;
    const bool isFile =
        fstat(fd, &info) == 0 &&
        (S_ISREG(info.st_mode) || (mode == FileModeAppend && S_ISCHR(info.st_mode)));
    // O_NONBLOCK served the open alone; clearing it makes later reads and writes wait as usual.
    // Once fdopen succeeds the stream owns the descriptor, so it is closed by hand only when
    // stream is still null.
    if (isFile && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        stream = fdopen(fd, streamMode);
    if (stream == nullptr) ::close(fd);
}

void NativeFile::openForReplacing() {
    // A name the folder cannot hold would only fail at close, after all the writing.
    std::string name;
    getFileNamePart(path, name);
    if (name.empty() || name.size() > NAME_MAX) return;
    struct stat existing;
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return;
    // Writing through a symbolic link replaces the file it points to, not the link.
    replacedPath = path;
    struct stat entry;
    if (exists && lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        if (char* const real = realpath(path.c_str(), nullptr)) {
            replacedPath = real;
            std::free(real);
        }
    }
    const int fd = createTemporaryFileBeside(replacedPath, temporaryPath);
    if (fd < 0) return;
    // The replacement keeps the access rights of the file it replaces.
    if (exists) fchmod(fd, existing.st_mode & 0777);
    stream = fdopen(fd, "wb");
    if (stream != nullptr) return;
    ::close(fd);
    unlink(temporaryPath.c_str());
    temporaryPath.clear();
}

i32 NativeFile::read(void* buffer, i32 count) {
    if (!usable() || count < 0) return -1;
    return static_cast<i32>(std::fread(buffer, 1, static_cast<std::size_t>(count), stream));
}

i32 NativeFile::write(const void* buffer, i32 count) {
    if (!usable() || count < 0) return -1;
    const std::size_t written = std::fwrite(buffer, 1, static_cast<std::size_t>(count), stream);
    // Since stdio buffers, the count from fwrite does not show that the bytes reached the system.
    // writeFailed stays set, so one failed write makes close report failure even if later writes
    // succeed.
    if (std::fflush(stream) != 0) {
        writeFailed = true;
        return -1;
    }
    if (written != static_cast<std::size_t>(count)) writeFailed = true;
    return static_cast<i32>(written);
}

i32 NativeFile::seek(i32 position) {
    if (!usable()) return -1;
    return std::fseek(stream, position, SEEK_SET);
}

i32 NativeFile::getSize() {
    const i64 size = getSize64();
    return size <= INT_MAX ? static_cast<i32>(size) : -1;
}

i64 NativeFile::getSize64() {
    if (!usable()) return -1;
    const off_t position = ftello(stream);
    if (position < 0 || fseeko(stream, 0, SEEK_END) != 0) return -1;
    const off_t end = ftello(stream);
    // The old position is restored before end is judged, so a failed ftello does not leave the
    // stream at the end.
    if (fseeko(stream, position, SEEK_SET) != 0 || end < 0) return -1;
    return end;
}

bool NativeFile::isEof() {
    // feof turns true only after a read has run into the end, not when the last byte has just been
    // read.
    return usable() && std::feof(stream) != 0;
}

u64 NativeFile::getModificationTime() {
    return getFileModificationTime(path);
}

bool NativeFile::hasError() {
    return !usable() || std::ferror(stream) != 0;
}

bool NativeFile::close() {
    if (stream == nullptr) return false;
    bool ok;
    if (mode == FileModeRead) {
        ok = std::fclose(stream) == 0;
    } else {
        const bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0 && !writeFailed;
        ok = mode == FileModeWrite ? finishReplacing(written) : std::fclose(stream) == 0 && written;
    }
    stream = nullptr;
    open = false;
    return ok;
}

bool NativeFile::finishReplacing(bool written) {
    // The sync needs the descriptor, so it comes before fclose, and it precedes the move so that
    // the target's name never leads to data not yet on disk. fclose runs even after a failed sync,
    // to release the stream.
    const bool synced = written && fsync(fileno(stream)) == 0;
    const bool closed = std::fclose(stream) == 0;
    const std::string temporary = std::move(temporaryPath);
    temporaryPath.clear();
    if (!synced || !closed) {
        unlink(temporary.c_str());
        return false;
    }
    return moveTemporaryFileIntoPlace(temporary, replacedPath, true);
}
