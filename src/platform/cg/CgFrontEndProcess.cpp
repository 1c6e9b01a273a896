#include "platform/cg/CgFrontEndProcess.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

namespace {

// The parent ends of every running front-end process. A child forked for one compiler
// closes the others' ends, or it would keep a sibling's channel open after the sibling's
// owner closed it, and that sibling would wait for the end of its input forever.
std::mutex channelsLock;
std::set<int> openChannels;

void closeSiblingChannels() {
    for (const int channel : openChannels)
        close(channel);
}

// Messages are a 32-bit length and that many bytes; no message is larger than this. A
// message is built behind its length word and sent with one write; the reader takes it
// with as few reads as the writer's single write allows.
constexpr u32 MaxMessage = 256u << 20;
constexpr size_t LengthWord = 4;
constexpr size_t FirstRead = 16u << 10;

std::vector<u8> newMessage() {
    return std::vector<u8>(LengthWord);
}

void putU32(std::vector<u8>& out, u32 value) {
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(&out[at], &value, 4);
}

void putBytes(std::vector<u8>& out, const void* data, size_t size) {
    const u8* bytes = static_cast<const u8*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Reads from a message after its length word; every read is checked against its end.
struct Reader {
    const std::vector<u8>& in;
    size_t at = LengthWord;

    size_t left() const { return in.size() > at ? in.size() - at : 0; }
    bool u32At(u32& value) {
        if (left() < 4) return false;
        std::memcpy(&value, &in[at], 4);
        at += 4;
        return true;
    }
    bool bytes(void* out, size_t size) {
        if (left() < size) return false;
        if (size == 0) return true;
        std::memcpy(out, in.data() + at, size);
        at += size;
        return true;
    }
};

bool writeAll(int fd, const u8* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool sendMessage(int fd, std::vector<u8>& message) {
    const u32 size = static_cast<u32>(message.size() - LengthWord);
    std::memcpy(message.data(), &size, LengthWord);
    return writeAll(fd, message.data(), message.size());
}

// Whether spinning can help: with one processor the other side cannot run meanwhile.
bool severalProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 1;
}

// Waits briefly without sleeping for data on fd: compiles come in bursts, and waking a
// sleeping process on another processor costs more than the front end's own work on
// small programs.
void spinForData(int fd, bool spin) {
    if (!spin) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    u8 byte = 0;
    while (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN &&
           std::chrono::steady_clock::now() < until)
        sched_yield(); // the other side may need this processor
}

// Reads one message, length word included. Timed reads give up at the deadline (the
// parent's end has the time limit as its receive timeout, so each read ends by then);
// untimed reads wait as long as it takes.
bool readMessage(int fd, std::vector<u8>& message, std::chrono::steady_clock::time_point deadline,
                 bool timed, bool spin) {
    spinForData(fd, spin);
    message.resize(FirstRead);
    size_t have = 0;
    size_t want = LengthWord;
    while (have < want) {
        if (timed && std::chrono::steady_clock::now() >= deadline) return false;
        const ssize_t got = recv(fd, message.data() + have, message.size() - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false; // the end closed, or the time limit passed
        have += static_cast<size_t>(got);
        if (want == LengthWord && have >= LengthWord) {
            u32 size = 0;
            std::memcpy(&size, message.data(), LengthWord);
            if (size > MaxMessage) return false;
            want = LengthWord + size;
            message.resize(std::max(want, message.size()));
        }
    }
    message.resize(want);
    return true;
}

// The child: compiles requests until the parent closes its end.
[[noreturn]] void serve(int fd) {
    // A crash ends the child quietly; the parent reports it.
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        signal(sig, SIG_DFL);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const bool spin = severalProcessors();
    const CgFrontEnd frontEnd;
    std::vector<u8> request;
    while (readMessage(fd, request, {}, false, spin)) {
        Reader reader{request};
        u8 flags[2] = {0, 0};
        u32 entrySize = 0;
        if (!reader.bytes(flags, 2) || !reader.u32At(entrySize) || entrySize > reader.left())
            break;
        const char* const chars = reinterpret_cast<const char*>(request.data());
        const std::string entry(chars + reader.at, entrySize);
        const std::string text(chars + reader.at + entrySize,
                               request.size() - reader.at - entrySize);
        std::vector<u32> spirv;
        std::vector<CgDiagnostic> diagnostics;
        const bool ok = frontEnd.compile(text, flags[0] != 0, entry, spirv, diagnostics,
                                         flags[1] != 0 ? CgSourceLinesKept : CgSourceLinesDropped);
        std::vector<u8> reply = newMessage();
        reply.push_back(static_cast<u8>(ok));
        putU32(reply, static_cast<u32>(spirv.size()));
        putBytes(reply, spirv.data(), spirv.size() * sizeof(u32));
        for (const CgDiagnostic& diagnostic : diagnostics) {
            putU32(reply, diagnostic.line);
            putU32(reply, static_cast<u32>(diagnostic.text.size()));
            putBytes(reply, diagnostic.text.data(), diagnostic.text.size());
        }
        if (!sendMessage(fd, reply)) break;
    }
    _exit(0);
}

} // namespace

CgFrontEndProcess::~CgFrontEndProcess() {
    if (child < 0) return;
    forgetChannel();
    close(channel); // the child reads the end and exits
    waitpid(child, nullptr, 0);
}

bool CgFrontEndProcess::start() {
    if (!CgFrontEnd::initializeProcess()) return false;
    CgFrontEnd::buildBuiltInTables();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    std::lock_guard<std::mutex> guard(channelsLock);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        closeSiblingChannels();
        serve(ends[1]);
    }
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return false;
    }
    const timeval limit{timeLimitMs / 1000, (timeLimitMs % 1000) * 1000};
    setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    spin = severalProcessors();
    channel = ends[0];
    child = pid;
    openChannels.insert(channel);
    return true;
}

void CgFrontEndProcess::forgetChannel() {
    std::lock_guard<std::mutex> guard(channelsLock);
    openChannels.erase(channel);
}

void CgFrontEndProcess::stop() {
    forgetChannel();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(channel);
    child = -1;
    channel = -1;
}

bool CgFrontEndProcess::exchange(std::vector<u8>& request, std::vector<u8>& reply) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
    return sendMessage(channel, request) && readMessage(channel, reply, deadline, true, spin);
}

bool CgFrontEndProcess::compile(const std::string& text, bool fragment,
                                const std::string& entryPoint, std::vector<u32>& spirv,
                                std::vector<CgDiagnostic>& diagnostics, CgSourceLines lines) {
    spirv.clear();
    if (child < 0 && !start()) {
        diagnostics.push_back({0, "the HLSL front end could not be started"});
        return false;
    }
    std::vector<u8> request = newMessage();
    request.reserve(LengthWord + 6 + entryPoint.size() + text.size());
    request.push_back(static_cast<u8>(fragment));
    request.push_back(static_cast<u8>(lines == CgSourceLinesKept));
    putU32(request, static_cast<u32>(entryPoint.size()));
    putBytes(request, entryPoint.data(), entryPoint.size());
    putBytes(request, text.data(), text.size());
    std::vector<u8> reply;
    Reader reader{reply};
    u8 ok = 0;
    u32 words = 0;
    if (!exchange(request, reply) || !reader.bytes(&ok, 1) || !reader.u32At(words) ||
        words > reader.left() / 4) {
        stop();
        diagnostics.push_back({0, "the HLSL front end failed on this source"});
        return false;
    }
    spirv.resize(words);
    reader.bytes(spirv.data(), words * sizeof(u32));
    u32 line = 0;
    u32 size = 0;
    while (reader.u32At(line) && reader.u32At(size) && size <= reader.left()) {
        diagnostics.push_back(
            {line, std::string(reinterpret_cast<const char*>(&reply[reader.at]), size)});
        reader.at += size;
    }
    return ok != 0;
}
