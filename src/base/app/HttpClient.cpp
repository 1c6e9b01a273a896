/*
 * Fetches the body of one HTTP address over a plain TCP socket. httpGet splits the address,
 * connects, sends the request and hands the socket to receiveHttpResponse, which collects pieces
 * until the headers show that the body is complete, by its length or by the final chunk. The text
 * received and what is known of it travel in one ResponseState, rescanned after each piece.
 * Timeouts, the size cap and the cancel flag come from the caller's HttpLimits, and httpGet
 * reports failure as null.
 */
#include "base/app/HttpClient.h"

#include "base/core/Log.h"
#include "base/network/SocketUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr std::size_t ReceivePieceBytes = 4096;
// Waits are cut into slices so that a cancel request is seen promptly.
constexpr i32 PollSliceMs = 100;
constexpr const char* HeaderEnd = "\r\n\r\n";
constexpr const char* ChunkedEnd = "\r\n0\r\n\r\n";

// What is known about the answer received so far; each search stops once it succeeded.
struct ResponseState {
    std::string text;
    std::size_t bodyStart = std::string::npos;
    // npos stands for a length not seen yet as well as for one that could not be parsed;
    // lengthSearched tells the two apart.
    std::size_t contentLength = std::string::npos;
    bool chunked = false;
    bool chunkedSearched = false;
    bool lengthSearched = false;
};

// Reads decimal digits after the header name; npos when there are none or the number does
// not fit, so that an absurd length cannot be waited for.
std::size_t parseLength(const std::string& text, std::size_t position) {
    while (position < text.size() && text[position] == ' ')
        ++position;
    std::size_t value = 0;
    bool any = false;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
        // Tested before multiplying, so value * 10 + 9 can neither wrap nor equal npos, which
        // would read as "no length".
        if (value > (std::string::npos - 10) / 10) return std::string::npos;
        value = value * 10 + static_cast<std::size_t>(text[position] - '0');
        any = true;
    }
    return any ? value : std::string::npos;
}

void scanHeaders(ResponseState& state) {
    // The whole text is searched again after each piece, since a header or the end mark may be
    // split between two pieces.
    const std::string& text = state.text;
    if (!state.lengthSearched) {
        const std::size_t at = text.find("Content-Length:");
        if (at != std::string::npos) {
            const std::size_t digits = at + std::strlen("Content-Length:");
            // The number may still be arriving: decide once its line has ended.
            if (text.find("\r\n", digits) != std::string::npos) {
                state.contentLength = parseLength(text, digits);
                state.lengthSearched = true;
            }
        }
    }
    if (state.bodyStart == std::string::npos) {
        const std::size_t at = text.find(HeaderEnd);
        if (at != std::string::npos) state.bodyStart = at + std::strlen(HeaderEnd);
    }
    if (!state.chunkedSearched && text.find("Transfer-Encoding: chunked") != std::string::npos) {
        state.chunked = true;
        state.chunkedSearched = true;
    }
}

// True once the body is complete; body then holds it (empty when it could not be decoded).
bool bodyComplete(const ResponseState& state, std::string& body) {
    if (state.bodyStart == std::string::npos) return false;
    // Chunked coding takes precedence over a length. The search begins two characters before the
    // body because the mark's leading line break may be the one ending the headers, as when the
    // very first chunk has size zero.
    if (state.chunked) {
        // The end mark may also occur inside a chunk's data: then more is to come.
        return state.text.find(ChunkedEnd, state.bodyStart - 2) != std::string::npos &&
               decodeChunkedBody(state.text, body);
    }
    if (state.contentLength == std::string::npos ||
        state.text.size() - state.bodyStart < state.contentLength)
        return false;
    body = state.text.substr(state.bodyStart, state.contentLength);
    return true;
}

// A length that cannot be parsed or would pass the cap is refused at once rather than
// waited for.
bool lengthBeyondLimit(const ResponseState& state, const HttpLimits& limits) {
    // The cap covers headers and body together: with a cap of 1000 and the body starting at 200, a
    // length above 800 is refused. The inner min keeps the unsigned subtraction from wrapping.
    return state.bodyStart != std::string::npos && !state.chunked && state.lengthSearched &&
           (state.contentLength == std::string::npos ||
            state.contentLength >
                limits.maxAnswerBytes - std::min(state.bodyStart, limits.maxAnswerBytes));
}

bool cancelled(const HttpLimits& limits) {
    return limits.cancel != nullptr && limits.cancel->load(std::memory_order_acquire);
}

// Waits until the socket has data: false on silence beyond the limit or on cancel.
bool waitReadable(int socket, const HttpLimits& limits) {
    // A timeout of 250 gives polls of 100, 100 and 50 ms. An interrupted poll counts as a full
    // slice. Each call counts from zero, so the limit is on silence and not on the whole transfer.
    for (i32 waited = 0; waited < limits.idleTimeoutMs; waited += PollSliceMs) {
        if (cancelled(limits)) return false;
        pollfd entry{socket, POLLIN, 0};
        const int ready = poll(&entry, 1, std::min(PollSliceMs, limits.idleTimeoutMs - waited));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

bool receiveComplete(int socket, std::string& body, const HttpLimits& limits) {
    ResponseState state;
    char piece[ReceivePieceBytes];
    for (;;) {
        if (!waitReadable(socket, limits)) return false;
        const ssize_t got = recv(socket, piece, sizeof(piece), 0);
        // The peer closing before the body is complete is a failure, so a cut-off body is not
        // passed on.
        if (got == 0) return false;
        if (got < 0) {
            // Nothing was read: go back to the wait, where the timeout and cancel apply.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        // Checked before appending, so the stored text never grows past the cap.
        if (state.text.size() + static_cast<std::size_t>(got) > limits.maxAnswerBytes) return false;
        state.text.append(piece, static_cast<std::size_t>(got));
        scanHeaders(state);
        if (lengthBeyondLimit(state, limits)) return false;
        if (bodyComplete(state, body)) return true;
    }
}

bool splitAddress(const char* address, std::string& host, u16& port, std::string& path) {
    constexpr std::string_view scheme = "http://";
    const std::string_view text(address);
    if (text.size() > MaxHttpAddressLength || !text.starts_with(scheme)) return false;
    // After the scheme, "h:8080/a" gives host "h", port 8080 and path "/a". Without a slash there
    // the address is refused.
    const std::size_t slash = text.find('/', scheme.size());
    if (slash == std::string_view::npos || slash - scheme.size() > MaxHttpHostLength) return false;
    host.assign(text.substr(scheme.size(), slash - scheme.size()));
    path.assign(text.substr(slash));
    port = 80;
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        u32 value = 0;
        for (std::size_t i = colon + 1; i < host.size() && host[i] >= '0' && host[i] <= '9'; ++i)
            value = value * 10 + static_cast<u32>(host[i] - '0');
        port = static_cast<u16>(value);
        host.resize(colon);
    }
    return true;
}

} // namespace

bool sendHttpGetRequest(int socket, const char* path, const char* host) {
    if (socket < 0) return false;
    char request[2048];
    const int length = std::snprintf(request, sizeof(request),
                                     "GET %s HTTP/1.1\r\nUser-Agent: %s\r\nAccept: */*\r\nHost: "
                                     "%s\r\nConnection: close\r\n\r\n",
                                     path, "Unknown", host);
    // A request that did not fit would go out cut short.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof(request)) return false;
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE, which by
    // default ends the process. A partial send counts as a failure.
    const ssize_t sent = send(socket, request, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    return sent == length;
}

// Closes the socket on success and failure alike, so the caller has nothing left to close. A
// failure reaches the caller only as an empty body.
void receiveHttpResponse(int& socket, std::string& body, const HttpLimits& limits) {
    body.clear();
    if (!receiveComplete(socket, body, limits)) {
        body.clear();
        Log::getInstance().writeText("Error: Couldn't receive response (HTTP)\n");
    }
    closeTcpSocket(socket);
}

// Walks size line, data and line break in turn: a line "5" followed by "hello" appends five
// characters and steps over the break, and a line "0" ends with success. Leaving the loop any
// other way clears body, so a partial decoding is not returned.
bool decodeChunkedBody(const std::string& answer, std::string& body) {
    body.clear();
    std::size_t position = answer.find(HeaderEnd);
    if (position == std::string::npos) return false;
    position += std::strlen(HeaderEnd);
    for (;;) {
        const std::size_t lineEnd = answer.find("\r\n", position);
        if (lineEnd == std::string::npos) break;
        std::size_t size = 0;
        std::size_t digits = position;
        for (; digits < lineEnd && std::isxdigit(static_cast<unsigned char>(answer[digits]));
             ++digits) {
            if (size > (answer.size() >> 4)) break; // already larger than the whole answer
            const char c =
                static_cast<char>(std::tolower(static_cast<unsigned char>(answer[digits])));
            size = size * 16 + static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        if (digits == position) break;
        const std::size_t data = lineEnd + 2;
        if (size == 0) return true;
        // Testing size first keeps data + size + 2 from wrapping. The line break after the data
        // must be there too, so a chunk still arriving fails here and bodyComplete asks for more.
        if (size > answer.size() || data + size + 2 > answer.size() ||
            answer.compare(data + size, 2, "\r\n") != 0)
            break;
        body.append(answer, data, size);
        position = data + size + 2;
    }
    body.clear();
    return false;
}

std::unique_ptr<char[]> httpGet(const char* address, const HttpLimits& limits) {
    std::string host;
    std::string path;
    u16 port = 0;
    if (address == nullptr || !splitAddress(address, host, port, path)) return nullptr;
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) return nullptr;
    // The socket is closed here only because receiveHttpResponse, which otherwise does it, is not
    // reached.
    if (!connectTcpSocket(socket, host.c_str(), port, limits.connectTimeoutMs, limits.cancel) ||
        !sendHttpGetRequest(socket, path.c_str(), host.c_str())) {
        closeTcpSocket(socket);
        return nullptr;
    }
    std::string body;
    receiveHttpResponse(socket, body, limits);
    // A failed answer and one with an empty body both give null.
    if (body.empty()) return nullptr;
    // One byte more than the body, for the terminator that lets the caller read it as a C string.
    auto buffer = std::make_unique<char[]>(body.size() + 1);
    std::memcpy(buffer.get(), body.data(), body.size());
    buffer[body.size()] = '\0';
    return buffer;
}
