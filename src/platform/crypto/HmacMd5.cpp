/*
 * Computes a keyed MD5 code over a message that arrives in pieces. setKey prepares two hash states
 * that stay fixed for the key; each message then runs begin, any number of update calls and
 * finish, all on work_. A new message needs begin again, but not setKey.
 */
#include "platform/crypto/HmacMd5.h"

#include "platform/crypto/SecureWipe.h"

#include <cstring>

HmacMd5::~HmacMd5() {
    wipe();
}

void HmacMd5::wipe() {
    secureWipe(&inner_, sizeof(inner_));
    secureWipe(&outer_, sizeof(outer_));
    secureWipe(&work_, sizeof(work_));
}

void HmacMd5::setKey(const void* key, std::size_t length) {
    u8 block[64] = {};
    // A key over 64 bytes is replaced by its 16-byte digest; a shorter one is used as it is.
    // Either way the zeros in block fill the rest.
    if (length > sizeof(block)) {
        Md5Digest digest;
        computeMd5(key, length, digest);
        std::memcpy(block, digest.data(), digest.size());
        secureWipe(digest.data(), digest.size());
    } else if (length > 0) {
        std::memcpy(block, key, length);
    }
    u8 pad[64];
    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x36;
    md5Init(inner_);
    md5Update(inner_, pad, sizeof(pad));
    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x5c;
    md5Init(outer_);
    md5Update(outer_, pad, sizeof(pad));
    secureWipe(pad, sizeof(pad));
    secureWipe(block, sizeof(block));
}

void HmacMd5::begin() {
    work_ = inner_;
}

void HmacMd5::update(const void* data, std::size_t length) {
    md5Update(work_, data, length);
}

void HmacMd5::finish(u8 digest[DigestBytes]) {
    Md5Digest innerDigest;
    md5Final(work_, innerDigest);
    // work_ can be reused for the outer hash because the inner digest has already been taken out
    // of it.
    work_ = outer_;
    md5Update(work_, innerDigest.data(), innerDigest.size());
    Md5Digest outerDigest;
    md5Final(work_, outerDigest);
    std::memcpy(digest, outerDigest.data(), DigestBytes);
    secureWipe(innerDigest.data(), innerDigest.size());
    secureWipe(outerDigest.data(), outerDigest.size());
}
