#pragma once

#include "base/util/Md5.h"
#include "base/util/Types.h"

#include <cstddef>

// HMAC-MD5 (RFC 2104). The hash states after the inner and the outer padded key are
// computed once per key, so each code costs only the message and two final blocks.
class HmacMd5 {
public:
    static constexpr std::size_t DigestBytes = 16;

    HmacMd5() = default;
    HmacMd5(const HmacMd5&) = delete;
    HmacMd5& operator=(const HmacMd5&) = delete;
    ~HmacMd5();

    void setKey(const void* key, std::size_t length);
    void begin();
    void update(const void* data, std::size_t length);
    void finish(u8 digest[DigestBytes]);

    void wipe();

private:
    Md5Context inner_ = {};
    Md5Context outer_ = {};
    Md5Context work_ = {};
};
