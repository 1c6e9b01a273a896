/*
 * Computes a 16-byte digest of a message that may arrive in pieces of unequal size. Between calls
 * the context carries the chaining words, the bit count and a partly filled block, and transform
 * mixes in each block of 64 bytes as soon as it is complete. The order is md5Init, then md5Update
 * as often as needed, then md5Final, which feeds its padding through md5Update too. A finished
 * context has lost its starting values, so it needs md5Init before it can serve again.
 */
#include "base/util/Md5.h"

#include <bit>
#include <cstring>

namespace {

// Assembles the word byte by byte, so the result depends neither on the host's byte order nor on
// the alignment of p.
u32 loadLittleEndian32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

void storeLittleEndian32(u8* p, u32 value) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<u8>(value >> (8 * i));
}

// The four auxiliary functions of RFC 1321, F and G in equivalent forms that are cheaper or
// let more of the step's additions run before b is known.
u32 f(u32 x, u32 y, u32 z) {
    // Selects bit by bit: y where x has a 1, z where it has a 0.
    return z ^ (x & (y ^ z));
}
u32 g(u32 x, u32 y, u32 z) {
    // The two terms can never have a 1 in the same bit, so the addition produces no carry and
    // equals an OR.
    return (x & z) + (y & ~z);
}
u32 h(u32 x, u32 y, u32 z) {
    return x ^ y ^ z;
}
u32 i(u32 x, u32 y, u32 z) {
    return y ^ (x | ~z);
}

// One step overwrites only its first argument. Successive calls therefore pass the four words
// rotated by one place, (a, b, c, d) then (d, a, b, c), instead of moving values between
// variables.
template <u32 (*Function)(u32, u32, u32)>
void step(u32& a, u32 b, u32 c, u32 d, u32 x, u32 t, int s) {
    a = b + std::rotl(Function(b, c, d) + (a + x + t), s);
}

void transform(u32 (&state)[4], const u8* block) {
    u32 x[16];
    for (int k = 0; k < 16; ++k)
        x[k] = loadLittleEndian32(block + 4 * k);
    // Work on copies, because the old chaining words are needed again for the additions at the
    // end.
    u32 a = state[0], b = state[1], c = state[2], d = state[3];

    // Round 1
    step<f>(a, b, c, d, x[0], 0xd76aa478, 7);
    step<f>(d, a, b, c, x[1], 0xe8c7b756, 12);
    step<f>(c, d, a, b, x[2], 0x242070db, 17);
    step<f>(b, c, d, a, x[3], 0xc1bdceee, 22);
    step<f>(a, b, c, d, x[4], 0xf57c0faf, 7);
    step<f>(d, a, b, c, x[5], 0x4787c62a, 12);
    step<f>(c, d, a, b, x[6], 0xa8304613, 17);
    step<f>(b, c, d, a, x[7], 0xfd469501, 22);
    step<f>(a, b, c, d, x[8], 0x698098d8, 7);
    step<f>(d, a, b, c, x[9], 0x8b44f7af, 12);
    step<f>(c, d, a, b, x[10], 0xffff5bb1, 17);
    step<f>(b, c, d, a, x[11], 0x895cd7be, 22);
    step<f>(a, b, c, d, x[12], 0x6b901122, 7);
    step<f>(d, a, b, c, x[13], 0xfd987193, 12);
    step<f>(c, d, a, b, x[14], 0xa679438e, 17);
    step<f>(b, c, d, a, x[15], 0x49b40821, 22);

    // Round 2
    step<g>(a, b, c, d, x[1], 0xf61e2562, 5);
    // From here the word index advances by 5 modulo 16: 1, 6, 11, 0 and so on, which uses each
    // word once.
    step<g>(d, a, b, c, x[6], 0xc040b340, 9);
    step<g>(c, d, a, b, x[11], 0x265e5a51, 14);
    step<g>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    step<g>(a, b, c, d, x[5], 0xd62f105d, 5);
    step<g>(d, a, b, c, x[10], 0x02441453, 9);
    step<g>(c, d, a, b, x[15], 0xd8a1e681, 14);
    step<g>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    step<g>(a, b, c, d, x[9], 0x21e1cde6, 5);
    step<g>(d, a, b, c, x[14], 0xc33707d6, 9);
    step<g>(c, d, a, b, x[3], 0xf4d50d87, 14);
    step<g>(b, c, d, a, x[8], 0x455a14ed, 20);
    step<g>(a, b, c, d, x[13], 0xa9e3e905, 5);
    step<g>(d, a, b, c, x[2], 0xfcefa3f8, 9);
    step<g>(c, d, a, b, x[7], 0x676f02d9, 14);
    step<g>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Round 3
    step<h>(a, b, c, d, x[5], 0xfffa3942, 4);
    // In this round the index advances by 3 modulo 16, starting at 5.
    step<h>(d, a, b, c, x[8], 0x8771f681, 11);
    step<h>(c, d, a, b, x[11], 0x6d9d6122, 16);
    step<h>(b, c, d, a, x[14], 0xfde5380c, 23);
    step<h>(a, b, c, d, x[1], 0xa4beea44, 4);
    step<h>(d, a, b, c, x[4], 0x4bdecfa9, 11);
    step<h>(c, d, a, b, x[7], 0xf6bb4b60, 16);
    step<h>(b, c, d, a, x[10], 0xbebfbc70, 23);
    step<h>(a, b, c, d, x[13], 0x289b7ec6, 4);
    step<h>(d, a, b, c, x[0], 0xeaa127fa, 11);
    step<h>(c, d, a, b, x[3], 0xd4ef3085, 16);
    step<h>(b, c, d, a, x[6], 0x04881d05, 23);
    step<h>(a, b, c, d, x[9], 0xd9d4d039, 4);
    step<h>(d, a, b, c, x[12], 0xe6db99e5, 11);
    step<h>(c, d, a, b, x[15], 0x1fa27cf8, 16);
    step<h>(b, c, d, a, x[2], 0xc4ac5665, 23);

    // Round 4
    step<i>(a, b, c, d, x[0], 0xf4292244, 6);
    // In this round the index advances by 7 modulo 16, starting at 0.
    step<i>(d, a, b, c, x[7], 0x432aff97, 10);
    step<i>(c, d, a, b, x[14], 0xab9423a7, 15);
    step<i>(b, c, d, a, x[5], 0xfc93a039, 21);
    step<i>(a, b, c, d, x[12], 0x655b59c3, 6);
    step<i>(d, a, b, c, x[3], 0x8f0ccc92, 10);
    step<i>(c, d, a, b, x[10], 0xffeff47d, 15);
    step<i>(b, c, d, a, x[1], 0x85845dd1, 21);
    step<i>(a, b, c, d, x[8], 0x6fa87e4f, 6);
    step<i>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
    step<i>(c, d, a, b, x[6], 0xa3014314, 15);
    step<i>(b, c, d, a, x[13], 0x4e0811a1, 21);
    step<i>(a, b, c, d, x[4], 0xf7537e82, 6);
    step<i>(d, a, b, c, x[11], 0xbd3af235, 10);
    step<i>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
    step<i>(b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding the block's input state chains the blocks: each result depends on all the blocks
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void md5Init(Md5Context& context) {
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    context.count[0] = context.count[1] = 0;
}

void md5Update(Md5Context& context, const void* data, std::size_t length) {
    const auto* input = static_cast<const u8*>(data);
    // Bytes already waiting in the buffer, taken from the old count before it is updated. After 70
    // bytes the count is 560 bits, which gives 70 & 63 = 6.
    std::size_t index = (context.count[0] >> 3) & 0x3F;

    // Adding in 64 bits carries from the low count word into the high one.
    const u64 bits = (static_cast<u64>(context.count[1]) << 32 | context.count[0]) +
                     (static_cast<u64>(length) << 3);
    context.count[0] = static_cast<u32>(bits);
    context.count[1] = static_cast<u32>(bits >> 32);

    // Between 1 and 64, so a full buffer is processed at once and never left for the next call.
    const std::size_t fill = 64 - index;
    if (length >= fill) {
        std::memcpy(context.buffer + index, input, fill);
        transform(context.state, context.buffer);
        input += fill;
        length -= fill;
        // Whole blocks are read straight from the input without passing through the buffer.
        for (; length >= 64; input += 64, length -= 64)
            transform(context.state, input);
        index = 0;
    }
    // The test keeps an empty update from handing its data pointer to memcpy.
    if (length > 0) std::memcpy(context.buffer + index, input, length);
}

void md5Final(Md5Context& context, Md5Digest& digest) {
    u8 lengthBytes[8];
    // Save the length before padding, since the padding calls to md5Update raise the count.
    storeLittleEndian32(lengthBytes, context.count[0]);
    storeLittleEndian32(lengthBytes + 4, context.count[1]);

    // Pad with 0x80 and zeros up to 56 bytes modulo 64, then append the bit length.
    static constexpr u8 padding[64] = {0x80};
    const std::size_t index = (context.count[0] >> 3) & 0x3F;
    // Between 1 and 64 bytes are added, so the padding array suffices. With 55 bytes waiting one
    // is enough; with 60 there is no room left for the length, and 120 - 60 = 60 bytes run on into
    // a second block.
    md5Update(context, padding, index < 56 ? 56 - index : 120 - index);
    // These 8 bytes complete the last block, so the state is final when this call returns.
    md5Update(context, lengthBytes, sizeof(lengthBytes));

    for (int k = 0; k < 4; ++k)
        storeLittleEndian32(digest.data() + 4 * k, context.state[k]);
    std::memset(&context, 0, sizeof(context));
}

void computeMd5(const void* data, std::size_t length, Md5Digest& digest) {
    Md5Context context;
    md5Init(context);
    md5Update(context, data, length);
    md5Final(context, digest);
}
