#pragma once

#include "base/network/ModularArithmetic.h"
#include "base/util/Types.h"

#include <cstddef>
#include <memory>
#include <vector>

class IRandomGenerator;

// A point in extended coordinates (X : Y : T : Z): x = X / Z, y = Y / Z, T = X Y / Z.
struct EdwardsPoint {
    u32 x[NumberLegs];
    u32 y[NumberLegs];
    u32 t[NumberLegs];
    u32 z[NumberLegs];
};

// A point prepared for addition: Y - X, Y + X, 2 d T, 2 Z.
struct CachedPoint {
    u32 yMinusX[NumberLegs];
    u32 yPlusX[NumberLegs];
    u32 t2d[NumberLegs];
    u32 z2[NumberLegs];
};

// The multiples 0 .. 2^(w-1) of a point, for a scalar read in signed windows of w bits.
struct PointTable {
    int window = 0;
    std::vector<CachedPoint> entries;
    ~PointTable();
};

// The twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 over the integers modulo
// p = 2^256 - c, with a base point G of prime order q and cofactor 4. Because d is not a
// square and -1 is (p = 1 mod 4), the addition law has no exceptional cases.
class EdwardsCurve {
public:
    static constexpr int Bits = 256;
    static constexpr std::size_t PointBytes = 64;
    static constexpr u32 C = 435;
    static constexpr u32 D = 2255;
    static const u32 Q[NumberLegs];
    static const u32 BaseX[NumberLegs];
    static const u32 BaseY[NumberLegs];
    static constexpr int RegisterCount = 183;

    EdwardsCurve();
    EdwardsCurve(const EdwardsCurve&) = delete;
    EdwardsCurve& operator=(const EdwardsCurve&) = delete;
    ~EdwardsCurve();

    // Reads x and y (32 little-endian bytes each, not reduced) as a point with Z = 1.
    void loadAffinePoint(const u8 bytes[PointBytes], EdwardsPoint& point) const;
    // True when the loaded affine point satisfies the curve equation.
    bool verifyAffinePoint(const EdwardsPoint& point) const;
    // True when x is 0 modulo p: the neutral point or (0, -1).
    bool isAffineIdentity(const EdwardsPoint& point) const;
    // True for the neutral point in any coordinates.
    bool isIdentity(const EdwardsPoint& point) const;
    void saveAffinePoint(const EdwardsPoint& point, u8 bytes[PointBytes]) const;
    void multiplyByFour(const EdwardsPoint& point, EdwardsPoint& result) const;

    void baseMultiply(const u32 k[NumberLegs], EdwardsPoint& result) const;
    void buildTable(const EdwardsPoint& point, int window, PointTable& table) const;
    void scalarMultiply(const u32 k[NumberLegs], const PointTable& table,
                        EdwardsPoint& result) const;
    // k P with the point's table built inside the working registers.
    void scalarMultiply(const u32 k[NumberLegs], const EdwardsPoint& point, EdwardsPoint& result);
    // e P + h Q as one simultaneous multiplication.
    void doubleScalarMultiply(const u32 e[NumberLegs], const PointTable& p, const u32 h[NumberLegs],
                              const PointTable& q, EdwardsPoint& result) const;

    // A random scalar with 2 <= k < q.
    static bool generateScalar(IRandomGenerator& random, u32 k[NumberLegs]);
    static bool secureEqual(const u8* a, const u8* b, std::size_t length);

    void add(const EdwardsPoint& a, const CachedPoint& b, EdwardsPoint& result) const;
    // T is needed only when an addition follows; a doubling never reads it.
    void doublePoint(const EdwardsPoint& a, EdwardsPoint& result, bool withT = true) const;
    void toCached(const EdwardsPoint& a, CachedPoint& result) const;
    static void setIdentity(EdwardsPoint& point);

private:
    void select(const CachedPoint* entries, int count, int digit, CachedPoint& result) const;

    u32 d2_[NumberLegs] = {}; // 2 d
    // The working registers: one zeroed block, holding the table of the server's multiply.
    struct Registers;
    std::unique_ptr<Registers> registers_;
};
