/*
 * Computes on curve points, from affine bytes through scalar multiplication and back to bytes. A
 * multiplication recodes its scalar into signed window digits, lets select fetch the matching
 * cached multiple without indexing by the digit, and sums the results with add. Two scalarMultiply
 * overloads and doubleScalarMultiply double between windows, while baseMultiply reads a
 * process-wide table that already contains the doublings. Coordinates stay below 2^256 but may be
 * p or more, so comparisons reduce first. The overload that builds its table in the register block
 * changes the object, so calls to it on one object must not overlap.
 */
#include "base/network/EdwardsCurve.h"

#include "platform/crypto/IRandomGenerator.h"
#include "platform/crypto/SecureWipe.h"

#include <cstring>
#include <mutex>

// The frozen curve; scripts/curve-search.gp shows how each value was found and checks it.
const u32 EdwardsCurve::Q[NumberLegs] = {0xc1fa4613, 0x1b373692, 0xeb738d41, 0x4d592379,
                                         0x00000000, 0x00000000, 0x00000000, 0x40000000};
// Legs run from least to most significant, as in Q. These are affine coordinates; baseTable
// supplies T and Z = 1.
const u32 EdwardsCurve::BaseX[NumberLegs] = {0x3fc9fc30, 0x29937967, 0x4c434a2f, 0x5a69565b,
                                             0xc50f1db1, 0x5295f812, 0x9417c636, 0xda8333bc};
const u32 EdwardsCurve::BaseY[NumberLegs] = {0xefff598e, 0xe7136f31, 0xfc2f6537, 0xc370cf42,
                                             0xb9040aa5, 0x50c2a360, 0xd89aafa3, 0x79c58673};

namespace {

constexpr int ScratchWindow = 6;
constexpr int ScratchEntries = (1 << (ScratchWindow - 1)) + 1;
constexpr int BaseWindow = 6;
constexpr int BaseEntries = (1 << (BaseWindow - 1)) + 1;

// One digit per started window plus one for the final carry: 44 digits for 6 bits, and 257 for 1
// bit, the largest count.
constexpr int digitCount(int window) {
    return (256 + window - 1) / window + 1;
}

// Signed digits d[i] in [-2^(w-1), 2^(w-1)] with k = sum d[i] 2^(w i); no branch on k.
void recode(const u32 k[NumberLegs], int window, int digits[]) {
    const int count = digitCount(window);
    u32 carry = 0;
    for (int i = 0; i < count; ++i) {
        const int bit = i * window;
        u32 value = 0;
        // The bound on bit + j stops the top window from reading past k[7]; the bits beyond 255
        // count as zero.
        for (int j = 0; j < window && bit + j < 256; ++j)
            value |= ((k[(bit + j) / 32] >> ((bit + j) % 32)) & 1) << j;
        // Values of half a window or more turn negative and push 1 into the next window. With 6
        // bits, 40 gives carry (40 + 32) >> 6 = 1 and digit 40 - 64 = -24; 32 gives -32, which is
        // why tables reach 2^(w-1).
        value += carry;
        carry = (value + (1u << (window - 1))) >> window;
        digits[i] = static_cast<int>(value) - static_cast<int>(carry << window);
    }
}

void copyLegs(const u32* a, u32* r) {
    std::memcpy(r, a, NumberBytes);
}

// Compares the stored legs, not the residue: 1 + p also represents 1 but returns false here, which
// merely sends saveAffinePoint through the inversion.
bool legsAreOne(const u32 a[NumberLegs]) {
    u32 rest = a[0] ^ 1;
    for (int i = 1; i < NumberLegs; ++i)
        rest |= a[i];
    return rest == 0;
}

// The multiples of G for every window position: entry [i][j] is j 2^(w i) G. Built once per
// process and only read afterwards.
struct BaseTable {
    std::vector<CachedPoint> entries;
};

// The first caller builds the table with its own curve object, whose d2_ must already be set;
// call_once makes concurrent callers wait, and later calls ignore the argument.
const BaseTable& baseTable(const EdwardsCurve& curve) {
    static BaseTable table;
    static std::once_flag built;
    std::call_once(built, [&curve] {
        EdwardsPoint base;
        copyLegs(EdwardsCurve::BaseX, base.x);
        copyLegs(EdwardsCurve::BaseY, base.y);
        fieldMultiply(base.x, base.y, EdwardsCurve::C, base.t);
        std::memset(base.z, 0, sizeof(base.z));
        base.z[0] = 1;
        PointTable window;
        for (int i = 0; i < digitCount(BaseWindow); ++i) {
            curve.buildTable(base, BaseWindow, window);
            table.entries.insert(table.entries.end(), window.entries.begin(), window.entries.end());
            // Six doublings multiply base by 64, so the next row starts at the weight of the next
            // digit. The result is 44 rows of 33 entries.
            for (int j = 0; j < BaseWindow; ++j)
                curve.doublePoint(base, base);
        }
    });
    return table;
}

} // namespace

struct EdwardsCurve::Registers {
    alignas(16) u32 block[RegisterCount][NumberLegs];
};
static_assert(sizeof(CachedPoint) * ScratchEntries <=
              sizeof(u32) * NumberLegs * EdwardsCurve::RegisterCount);

// The data pointer of an empty vector may be null, so a table that was never built skips the wipe.
PointTable::~PointTable() {
    if (!entries.empty()) secureWipe(entries.data(), entries.size() * sizeof(CachedPoint));
}

EdwardsCurve::EdwardsCurve() : registers_(std::make_unique<Registers>()) {
    std::memset(registers_->block, 0, sizeof(registers_->block));
    const u32 d[NumberLegs] = {D};
    // d2_ has to be ready before baseTable runs, because building the table calls toCached, which
    // multiplies T by it.
    fieldAdd(d, d, C, d2_);
    baseTable(*this);
}

EdwardsCurve::~EdwardsCurve() {
    secureWipe(registers_->block, sizeof(registers_->block));
}

// The neutral point is (0 : 1 : 0 : 1); the memset supplies X = T = 0.
void EdwardsCurve::setIdentity(EdwardsPoint& point) {
    std::memset(&point, 0, sizeof(point));
    point.y[0] = 1;
    point.z[0] = 1;
}

// Accepts any 64 bytes; whether they form a curve point is decided separately by
// verifyAffinePoint. With Z = 1, T is simply x y.
void EdwardsCurve::loadAffinePoint(const u8 bytes[PointBytes], EdwardsPoint& point) const {
    numberFromBytes(bytes, point.x);
    numberFromBytes(bytes + NumberBytes, point.y);
    fieldMultiply(point.x, point.y, C, point.t);
    std::memset(point.z, 0, sizeof(point.z));
    point.z[0] = 1;
}

// Evaluates d x^2 y^2 + 1 + x^2 - y^2, which is 0 exactly on the curve. Z is not read, so the
// point must still have Z = 1.
bool EdwardsCurve::verifyAffinePoint(const EdwardsPoint& point) const {
    u32 xx[NumberLegs], yy[NumberLegs], v[NumberLegs];
    fieldSquare(point.x, C, xx);
    fieldSquare(point.y, C, yy);
    fieldMultiply(xx, yy, C, v);
    fieldMultiplySmall(v, D, C, v);
    const u32 one[NumberLegs] = {1};
    fieldAdd(v, one, C, v);
    fieldAdd(v, xx, C, v);
    fieldSubtract(v, yy, C, v);
    // A zero residue may be stored as p, and numberIsZero looks only at the legs, so the reduction
    // has to come first.
    fieldReduce(v, C, v);
    return numberIsZero(v);
}

bool EdwardsCurve::isAffineIdentity(const EdwardsPoint& point) const {
    u32 x[NumberLegs];
    fieldReduce(point.x, C, x);
    return numberIsZero(x);
}

bool EdwardsCurve::isIdentity(const EdwardsPoint& point) const {
    // X = 0 leaves (0, 1) and (0, -1); Y = Z picks the neutral point.
    u32 x[NumberLegs], difference[NumberLegs];
    fieldReduce(point.x, C, x);
    fieldSubtract(point.y, point.z, C, difference);
    fieldReduce(difference, C, difference);
    return numberIsZero(x) && numberIsZero(difference);
}

void EdwardsCurve::saveAffinePoint(const EdwardsPoint& point, u8 bytes[PointBytes]) const {
    // With Z = 1 the coordinates go out as stored, without an inversion, so a freshly loaded point
    // returns its own bytes.
    if (legsAreOne(point.z)) {
        numberToBytes(point.x, bytes);
        numberToBytes(point.y, bytes + NumberBytes);
        return;
    }
    u32 inverse[NumberLegs], v[NumberLegs];
    fieldInvert(point.z, C, inverse);
    fieldMultiply(point.x, inverse, C, v);
    // Products may lie between p and 2^256; reducing gives each coordinate its single encoding
    // below p.
    fieldReduce(v, C, v);
    numberToBytes(v, bytes);
    fieldMultiply(point.y, inverse, C, v);
    fieldReduce(v, C, v);
    numberToBytes(v, bytes + NumberBytes);
    secureWipe(inverse, sizeof(inverse));
    secureWipe(v, sizeof(v));
}

// The same formula serves distinct points, equal points and the neutral point, so callers need no
// branch. Adding the cached neutral (1, 1, 0, 2) gives (4XZ : 4YZ : 4XY : 4Z^2), the same point
// rescaled. All reads of a finish before result is written, so both may be one object.
void EdwardsCurve::add(const EdwardsPoint& a, const CachedPoint& b, EdwardsPoint& result) const {
    u32 pa[NumberLegs], pb[NumberLegs], pc[NumberLegs], pd[NumberLegs];
    u32 e[NumberLegs], f[NumberLegs], g[NumberLegs], h[NumberLegs];
    fieldSubtract(a.y, a.x, C, e);
    fieldMultiply(e, b.yMinusX, C, pa);
    fieldAdd(a.y, a.x, C, e);
    fieldMultiply(e, b.yPlusX, C, pb);
    fieldMultiply(a.t, b.t2d, C, pc);
    fieldMultiply(a.z, b.z2, C, pd);
    fieldSubtract(pb, pa, C, e);
    fieldSubtract(pd, pc, C, f);
    fieldAdd(pd, pc, C, g);
    fieldAdd(pb, pa, C, h);
    fieldMultiply(e, f, C, result.x);
    fieldMultiply(g, h, C, result.y);
    fieldMultiply(e, h, C, result.t);
    fieldMultiply(f, g, C, result.z);
}

void EdwardsCurve::doublePoint(const EdwardsPoint& a, EdwardsPoint& result, bool withT) const {
    u32 pa[NumberLegs], pb[NumberLegs], pc[NumberLegs];
    u32 e[NumberLegs], f[NumberLegs], g[NumberLegs], h[NumberLegs];
    fieldSquare(a.x, C, pa);
    fieldSquare(a.y, C, pb);
    fieldSquare(a.z, C, pc);
    fieldAdd(pc, pc, C, pc);
    fieldAdd(pa, pb, C, h);
    fieldAdd(a.x, a.y, C, e);
    fieldSquare(e, C, e);
    // e becomes X^2 + Y^2 - (X + Y)^2 = -2XY, one squaring in place of a product.
    fieldSubtract(h, e, C, e);
    fieldSubtract(pa, pb, C, g);
    fieldAdd(pc, g, C, f);
    fieldMultiply(e, f, C, result.x);
    fieldMultiply(g, h, C, result.y);
    if (withT) fieldMultiply(e, h, C, result.t);
    fieldMultiply(f, g, C, result.z);
}

// The second doubling ignores T, so the first one skips it; the second computes it, leaving result
// ready for add or toCached. A point whose order divides 4 ends up neutral.
void EdwardsCurve::multiplyByFour(const EdwardsPoint& point, EdwardsPoint& result) const {
    doublePoint(point, result, false);
    doublePoint(result, result);
}

void EdwardsCurve::toCached(const EdwardsPoint& a, CachedPoint& result) const {
    fieldSubtract(a.y, a.x, C, result.yMinusX);
    fieldAdd(a.y, a.x, C, result.yPlusX);
    fieldMultiply(a.t, d2_, C, result.t2d);
    fieldAdd(a.z, a.z, C, result.z2);
}

// The index is the multiplier: window 6 gives entries 0 to 32. The point needs a valid T, and
// window must be at least 1 because entries[1] is written unconditionally.
void EdwardsCurve::buildTable(const EdwardsPoint& point, int window, PointTable& table) const {
    const int count = (1 << (window - 1)) + 1;
    table.window = window;
    table.entries.resize(static_cast<std::size_t>(count));
    EdwardsPoint multiple;
    setIdentity(multiple);
    toCached(multiple, table.entries[0]);
    toCached(point, table.entries[1]);
    multiple = point;
    for (int i = 2; i < count; ++i) {
        add(multiple, table.entries[1], multiple);
        toCached(multiple, table.entries[static_cast<std::size_t>(i)]);
    }
    secureWipe(&multiple, sizeof(multiple));
}

// The digit's magnitude must be below count; otherwise nothing matches and result stays all zero,
// which is no point. Digit 0 fetches the neutral entry.
void EdwardsCurve::select(const CachedPoint* entries, int count, int digit,
                          CachedPoint& result) const {
    // Every entry is read, so the memory access pattern does not show the digit.
    const u32 negative = static_cast<u32>(digit) >> 31;
    // Two's complement negation without a branch: for -24 the xor gives 23 and adding 1 gives 24.
    const u32 magnitude = (static_cast<u32>(digit) ^ (0u - negative)) + negative;
    std::memset(&result, 0, sizeof(result));
    for (int i = 0; i < count; ++i) {
        const u32 equal = static_cast<u32>(i) ^ magnitude;
        // Only equal = 0 wraps in 64 bits and fills the high word, so the mask is all ones for the
        // wanted entry and 0 otherwise.
        const u32 mask = static_cast<u32>((static_cast<u64>(equal) - 1) >> 32);
        // The inner loop treats the four arrays of CachedPoint as one run of legs, so their layout
        // must stay contiguous.
        const u32* from = entries[i].yMinusX;
        u32* to = result.yMinusX;
        for (int j = 0; j < 4 * NumberLegs; ++j)
            to[j] |= from[j] & mask;
    }
    // -P swaps Y - X with Y + X and negates T.
    const u32 swap = 0u - negative;
    for (int j = 0; j < NumberLegs; ++j) {
        const u32 diff = (result.yMinusX[j] ^ result.yPlusX[j]) & swap;
        result.yMinusX[j] ^= diff;
        result.yPlusX[j] ^= diff;
    }
    u32 negated[NumberLegs];
    fieldNegate(result.t2d, C, negated);
    for (int j = 0; j < NumberLegs; ++j)
        result.t2d[j] = (negated[j] & swap) | (result.t2d[j] & ~swap);
}

// Works from the top digit down: each round multiplies the sum by 2^w and adds the digit's
// multiple. For k = 40 and w = 6 the last digits are 1 and -24, giving 64P - 24P.
void EdwardsCurve::scalarMultiply(const u32 k[NumberLegs], const PointTable& table,
                                  EdwardsPoint& result) const {
    const int window = table.window;
    int digits[digitCount(1)];
    recode(k, window, digits);
    setIdentity(result);
    CachedPoint entry;
    for (int i = digitCount(window) - 1; i >= 0; --i) {
        // Only the last doubling of a round computes T, because add is the next step that reads
        // it.
        for (int j = 0; j < window; ++j)
            doublePoint(result, result, j == window - 1);
        select(table.entries.data(), static_cast<int>(table.entries.size()), digits[i], entry);
        add(result, entry, result);
    }
    secureWipe(digits, sizeof(digits));
    secureWipe(&entry, sizeof(entry));
}

void EdwardsCurve::scalarMultiply(const u32 k[NumberLegs], const EdwardsPoint& point,
                                  EdwardsPoint& result) {
    // The table lives in the register block rather than on the heap.
    auto* scratch = reinterpret_cast<CachedPoint*>(registers_->block);
    // The point is fully read before result is first written, so both may be the same object.
    EdwardsPoint multiple = point;
    EdwardsPoint identity;
    setIdentity(identity);
    toCached(identity, scratch[0]);
    toCached(point, scratch[1]);
    for (int i = 2; i < ScratchEntries; ++i) {
        add(multiple, scratch[1], multiple);
        toCached(multiple, scratch[i]);
    }
    int digits[digitCount(ScratchWindow)];
    recode(k, ScratchWindow, digits);
    setIdentity(result);
    CachedPoint entry;
    for (int i = digitCount(ScratchWindow) - 1; i >= 0; --i) {
        for (int j = 0; j < ScratchWindow; ++j)
            doublePoint(result, result, j == ScratchWindow - 1);
        select(scratch, ScratchEntries, digits[i], entry);
        add(result, entry, result);
    }
    // Clears the table of multiples and returns the block to its zeroed state.
    secureWipe(registers_->block, sizeof(registers_->block));
    secureWipe(digits, sizeof(digits));
    secureWipe(&entry, sizeof(entry));
    secureWipe(&multiple, sizeof(multiple));
}

// Needs no doublings, as row i already carries the weight 2^(6i): k = 40 adds -24G from row 0 and
// 64G from row 1.
void EdwardsCurve::baseMultiply(const u32 k[NumberLegs], EdwardsPoint& result) const {
    const BaseTable& table = baseTable(*this);
    int digits[digitCount(BaseWindow)];
    recode(k, BaseWindow, digits);
    setIdentity(result);
    CachedPoint entry;
    for (int i = 0; i < digitCount(BaseWindow); ++i) {
        select(table.entries.data() + static_cast<std::size_t>(i) * BaseEntries, BaseEntries,
               digits[i], entry);
        add(result, entry, result);
    }
    secureWipe(digits, sizeof(digits));
    secureWipe(&entry, sizeof(entry));
}

// Both scalars share one chain of doublings, with two additions per window. The window comes from
// p alone, so q must have been built with the same one.
void EdwardsCurve::doubleScalarMultiply(const u32 e[NumberLegs], const PointTable& p,
                                        const u32 h[NumberLegs], const PointTable& q,
                                        EdwardsPoint& result) const {
    const int window = p.window;
    int eDigits[digitCount(1)], hDigits[digitCount(1)];
    recode(e, window, eDigits);
    recode(h, window, hDigits);
    setIdentity(result);
    CachedPoint entry;
    for (int i = digitCount(window) - 1; i >= 0; --i) {
        for (int j = 0; j < window; ++j)
            doublePoint(result, result, j == window - 1);
        select(p.entries.data(), static_cast<int>(p.entries.size()), eDigits[i], entry);
        add(result, entry, result);
        select(q.entries.data(), static_cast<int>(q.entries.size()), hDigits[i], entry);
        add(result, entry, result);
    }
    secureWipe(eDigits, sizeof(eDigits));
    secureWipe(hDigits, sizeof(hDigits));
    secureWipe(&entry, sizeof(entry));
}

bool EdwardsCurve::generateScalar(IRandomGenerator& random, u32 k[NumberLegs]) {
    u8 bytes[NumberBytes];
    const u32 two[NumberLegs] = {2};
    for (;;) {
        if (!random.generate(bytes, sizeof(bytes))) {
            secureWipe(bytes, sizeof(bytes));
            return false;
        }
        // Clearing the top bit leaves a value below 2^255; as q is just above 2^254, about half
        // the draws pass. Redrawing keeps the scalars evenly distributed, which reducing modulo q
        // would not.
        bytes[NumberBytes - 1] &= 0x7F;
        numberFromBytes(bytes, k);
        if (!numberLess(k, two) && numberLess(k, Q)) break;
    }
    secureWipe(bytes, sizeof(bytes));
    return true;
}

bool EdwardsCurve::secureEqual(const u8* a, const u8* b, std::size_t length) {
    // The leading :: selects the global function; without it the method would call itself.
    return ::secureEqual(a, b, length);
}
