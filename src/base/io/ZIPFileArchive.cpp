/*
 * Opens a ZIP archive and hands out its entries, found by name, as files held in memory. minizip
 * parses the format, while the callbacks here serve its reads from two cached windows of the
 * archive. The constructor walks the directory once and maps folded names to entry positions; name
 * lookups then use only that map. openFile moves the one shared reader to the recorded position
 * and lets ZIPFile decompress the entry, all under readerLock.
 */
#include "base/io/ZIPFileArchive.h"

#include "base/core/Log.h"
#include "base/io/ZIPFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// minizip reads headers a few bytes at a time and seeks between the central directory and
// the entries' data for every entry it opens. Through stdio every such seek costs system
// calls; here the archive is read with pread into two windows (one tends to hold the
// directory, the other the data), and seeking only moves a position.
constexpr u32 kWindowSize = 32 * 1024;

struct Window {
    u64 start = 0;
    u32 length = 0;
    u64 lastUse = 0;
    u8 bytes[kWindowSize];
};

struct ArchiveInput {
    int descriptor = -1;
    u64 size = 0;
    u64 position = 0;
    u64 clock = 0;
    bool failed = false;
    Window windows[2];
};

// The window holding the input's position, read from the file when none does; null at the
// end of the file or on a read error.
const Window* windowAtPosition(ArchiveInput& input) {
    // The first lookup has clock 1, so a window never filled, with lastUse 0, is replaced before a
    // used one. Its length of 0 keeps it from matching.
    ++input.clock;
    for (Window& window : input.windows) {
        if (input.position >= window.start && input.position - window.start < window.length) {
            window.lastUse = input.clock;
            return &window;
        }
    }
    // A refill starts exactly at the position, not at a rounded offset: a miss at 100000 loads at
    // most bytes 100000 to 132767 over the window used longest ago.
    Window& oldest =
        *std::min_element(std::begin(input.windows), std::end(input.windows),
                          [](const Window& a, const Window& b) { return a.lastUse < b.lastUse; });
    if (input.position >= input.size) return nullptr;
    ssize_t got;
    do {
        got =
            pread(input.descriptor, oldest.bytes, kWindowSize, static_cast<off_t>(input.position));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        input.failed = got < 0;
        return nullptr;
    }
    oldest.start = input.position;
    oldest.length = static_cast<u32>(got);
    oldest.lastUse = input.clock;
    return &oldest;
}

voidpf openInput(voidpf, const void* path, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    const int descriptor = open(static_cast<const char*>(path), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        close(descriptor);
        return nullptr;
    }
    auto* const input = new ArchiveInput;
    input->descriptor = descriptor;
    input->size = static_cast<u64>(status.st_size);
    return input;
}

// A request may span refills: 40000 uncached bytes come as 32768 and then 7232. Each part is
// copied before the next lookup, which may overwrite a window. A short result means end of file or
// an error, and testInputError tells which.
uLong readInput(voidpf, voidpf stream, void* buffer, uLong count) {
    auto& input = *static_cast<ArchiveInput*>(stream);
    auto* const out = static_cast<u8*>(buffer);
    uLong done = 0;
    while (done < count) {
        const Window* const window = windowAtPosition(input);
        if (window == nullptr) break;
        const u64 offset = input.position - window->start;
        const u64 n = std::min<u64>(count - done, window->length - offset);
        std::memcpy(out + done, window->bytes + offset, n);
        done += n;
        input.position += n;
    }
    return done;
}

uLong writeInput(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T tellInput(voidpf, voidpf stream) {
    return static_cast<ArchiveInput*>(stream)->position;
}

// Positions are not range-checked here; one past the end shows up as a read of 0 bytes. offset is
// unsigned, so a backward step arrives as a wrapped value and the addition wraps it back.
long seekInput(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto& input = *static_cast<ArchiveInput*>(stream);
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        input.position = offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
        input.position += offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_END:
        input.position = input.size + offset;
        return 0;
    default:
        return -1;
    }
}

int closeInput(voidpf, voidpf stream) {
    auto* const input = static_cast<ArchiveInput*>(stream);
    const int result = close(input->descriptor);
    delete input;
    return result;
}

int testInputError(voidpf, voidpf stream) {
    return static_cast<ArchiveInput*>(stream)->failed ? 1 : 0;
}

// The callbacks follow the member order of minizip's struct, whose last member is the opaque
// pointer, unused here. minizip copies the table, so a local one is enough.
unzFile openReader(const char* path) {
    zlib_filefunc64_def functions = {openInput, readInput,  writeInput,     tellInput,
                                     seekInput, closeInput, testInputError, nullptr};
    return unzOpen2_64(path, &functions);
}

// The lookup key of a name: ASCII letters in upper case, every other byte as it is.
std::string foldName(const char* name, std::size_t length) {
    std::string folded(name, length);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

} // namespace

ZIPFileArchive::ZIPFileArchive(const char* path) : reader(openReader(path)) {
    if (reader != nullptr) buildIndex(path);
}

// unzClose ends in closeInput, which releases the descriptor and the windows. Files already handed
// out own their data and do not depend on the reader.
ZIPFileArchive::~ZIPFileArchive() {
    if (reader != nullptr) unzClose(reader);
}

void ZIPFileArchive::buildIndex(const char* path) {
    unz_global_info64 global;
    if (unzGetGlobalInfo64(reader, &global) != UNZ_OK || global.number_entry == 0) return;

    char name[ZIPFile::NameLimit];
    int status = unzGoToFirstFile(reader);
    while (status == UNZ_OK) {
        unz_file_info64 info;
        unz64_file_pos position;
        status = unzGetCurrentFileInfo64(reader, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
        if (status == UNZ_OK) status = unzGetFilePos64(reader, &position);
        if (status != UNZ_OK) break;
        // A longer name was cut in the buffer and would give a false key, so it is skipped.
        // try_emplace keeps the first of several names that fold alike: after A.txt, a.TXT is
        // ignored.
        if (info.size_filename < ZIPFile::NameLimit)
            index.try_emplace(foldName(name, info.size_filename), position);
        status = unzGoToNextFile(reader);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        // The entries indexed so far stay readable.
        Log::getInstance()
            .writeText("Error: damaged ZIP directory in '")
            .writeText(path)
            .writeText("'\n");
    }
}

// Takes no readerLock, because the constructor fills the index and the methods here only read it
// afterwards. The result points into the index.
const unz64_file_pos* ZIPFileArchive::findEntry(const char* name) const {
    const std::size_t length = std::strlen(name);
    if (length >= ZIPFile::NameLimit) return nullptr;
    const auto found = index.find(foldName(name, length));
    return found != index.end() ? &found->second : nullptr;
}

bool ZIPFileArchive::isOpen() const {
    return reader != nullptr;
}

File* ZIPFileArchive::openFile(const char* name) {
    if (reader == nullptr) return nullptr;
    const unz64_file_pos* const entry = findEntry(name);
    if (entry == nullptr) return nullptr;

    // Held from moving the reader until ZIPFile has read the whole entry; otherwise another thread
    // could change the current entry in between and this call would return the wrong data.
    const std::lock_guard<std::mutex> guard(readerLock);
    unz64_file_pos position = *entry; // minizip takes a non-const pointer
    if (unzGoToFilePos64(reader, &position) != UNZ_OK) return nullptr;
    auto* const file = new ZIPFile(reader);
    if (file->isOpen()) return file;
    delete file;
    return nullptr;
}

// Answers from the names alone: an encrypted or damaged entry exists here, yet openFile returns
// null for it.
bool ZIPFileArchive::fileExists(const char* name) const {
    return reader != nullptr && findEntry(name) != nullptr;
}

bool ZIPFileArchive::getInfo(u32&, u32&, u64&) const {
    return false;
}
