#pragma once

#include "base/util/Types.h"

#include <atomic>
#include <memory>
#include <string>

// A minimal HTTP/1.1 GET client over a plain TCP socket, enough for the news feed.
// Redirects are not followed and the status line is not examined: any answer with a
// complete body is passed on.

// Bounds of one exchange; an answer that breaks one of them fails like a lost connection.
struct HttpLimits {
    i32 connectTimeoutMs = 10000;
    // The longest silence of the server while the answer is incomplete.
    i32 idleTimeoutMs = 15000;
    // Headers and body together.
    std::size_t maxAnswerBytes = 1u << 20;
    // When set, the exchange is given up as soon as it reads true (checked between waits).
    const std::atomic<bool>* cancel = nullptr;
};

constexpr std::size_t MaxHttpAddressLength = 1536;
constexpr std::size_t MaxHttpHostLength = 255;

// The body of the answer to a GET of an "http://host[:port]/path" address, NUL-terminated,
// or null on any failure (an empty body counts as one).
std::unique_ptr<char[]> httpGet(const char* address, const HttpLimits& limits = {});

// Sends the request for path to host in one call; true only when all of it went out.
bool sendHttpGetRequest(int socket, const char* path, const char* host);

// Receives until the body is complete; body is empty on failure. Always closes the socket
// and marks it closed.
void receiveHttpResponse(int& socket, std::string& body, const HttpLimits& limits = {});

// Decodes the chunked body that follows the headers of answer. False (body empty) when a
// chunk is malformed or runs past the end of the answer.
bool decodeChunkedBody(const std::string& answer, std::string& body);
