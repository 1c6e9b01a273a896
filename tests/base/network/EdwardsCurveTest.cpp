/*
 * Checks modular arithmetic on 256-bit numbers, and the point operations built on it, against
 * results that PARI/GP wrote to a text file. Small helpers turn the hex fields of a vector line
 * into number legs or curve points and turn results back into hex, so comparisons are made between
 * strings. Field results pass through fieldReduce first, because one residue can have two 256-bit
 * spellings. The remaining tests use inputs chosen by hand: neutral and low-order points, points
 * off the curve, coordinates above the prime, and random candidates that scalar generation has to
 * refuse.
 */
#include "base/network/EdwardsCurve.h"

#include "support/HexBytes.h"
#include "support/ScriptedRandomGenerator.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

constexpr u32 C = EdwardsCurve::C;

// Wraps the legs so that number() can return them by value, which a plain array does not allow.
struct Number {
    u32 legs[NumberLegs];
};

Number number(const std::string& hex) {
    // The text is least significant byte first and must hold at least NumberBytes bytes, since
    // numberFromBytes gets a pointer without a length. For example, 02 followed by 62 zeros is the
    // number 2.
    const auto bytes = fromHex(hex);
    Number n;
    numberFromBytes(bytes.data(), n.legs);
    return n;
}

std::string hexOf(const u32 legs[NumberLegs]) {
    u8 bytes[NumberBytes];
    numberToBytes(legs, bytes);
    return toHex(bytes, sizeof(bytes));
}

std::string reducedHex(const u32 legs[NumberLegs]) {
    u32 r[NumberLegs];
    // Without this step p and 0 would print differently although they are the same field element.
    fieldReduce(legs, C, r);
    return hexOf(r);
}

// Vectors written by scripts/curve-search.gp (vectors(d, 40)) with PARI/GP.
std::vector<std::vector<std::string>> vectorLines(const std::string& kind) {
    // A file that cannot be opened gives an empty list and no error. A loop over that list would
    // pass without testing anything, which is why some tests count the lines.
    std::ifstream file(std::string(TEST_DATA_DIR) + "/crypto/curve-vectors.txt");
    std::vector<std::vector<std::string>> lines;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::vector<std::string> fields;
        for (std::string f; in >> f;)
            fields.push_back(f);
        if (!fields.empty() && fields[0] == kind) lines.push_back(fields);
    }
    return lines;
}

std::string pointHex(const EdwardsCurve& curve, const EdwardsPoint& point) {
    // The bytes are x followed by y, so the text equals the x and y fields of a vector line joined
    // together.
    u8 bytes[64];
    curve.saveAffinePoint(point, bytes);
    return toHex(bytes, sizeof(bytes));
}

// The point is not verified here, which lets tests build points that verifyAffinePoint must
// refuse.
EdwardsPoint pointFrom(const EdwardsCurve& curve, const std::string& x, const std::string& y) {
    const auto bytes = fromHex(x + y);
    EdwardsPoint point;
    curve.loadAffinePoint(bytes.data(), point);
    return point;
}

EdwardsPoint basePoint(const EdwardsCurve& curve) {
    return pointFrom(curve, hexOf(EdwardsCurve::BaseX), hexOf(EdwardsCurve::BaseY));
}

} // namespace

TEST(ModularArithmeticTest, FieldOperationsMatchPari) {
    int checked = 0;
    for (const char* op : {"fadd", "fsub", "fmul"}) {
        for (const auto& v : vectorLines(op)) {
            const Number a = number(v[1]), b = number(v[2]);
            u32 r[NumberLegs];
            if (v[0] == "fadd") fieldAdd(a.legs, b.legs, C, r);
            if (v[0] == "fsub") fieldSubtract(a.legs, b.legs, C, r);
            if (v[0] == "fmul") fieldMultiply(a.legs, b.legs, C, r);
            EXPECT_EQ(reducedHex(r), v[3]) << v[0] << " " << v[1] << " " << v[2];
            ++checked;
        }
    }
    // Proves that the vectors were found: 161 lines for each of the three operations.
    EXPECT_EQ(checked, 3 * 161);
    for (const auto& v : vectorLines("finv")) {
        const Number a = number(v[1]);
        u32 r[NumberLegs];
        fieldInvert(a.legs, C, r);
        EXPECT_EQ(reducedHex(r), v[2]);
    }
}

TEST(ModularArithmeticTest, NegationSmallProductsAndScalarsMatchPari) {
    const Number p = number("4dfeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
    for (const auto& v : vectorLines("fadd")) {
        const Number a = number(v[1]);
        u32 negated[NumberLegs], sum[NumberLegs];
        fieldNegate(a.legs, C, negated);
        // Whether the sum comes out as 0 or as p, reducedHex turns it into 64 zeros.
        fieldAdd(a.legs, negated, C, sum);
        EXPECT_EQ(reducedHex(sum), std::string(64, '0')) << v[1];
        u32 small[NumberLegs], product[NumberLegs];
        const u32 d[NumberLegs] = {EdwardsCurve::D};
        // D fits in one leg, so the short routine has to agree with a full multiplication by a
        // number whose other legs are zero.
        fieldMultiplySmall(a.legs, EdwardsCurve::D, C, small);
        fieldMultiply(a.legs, d, C, product);
        EXPECT_EQ(reducedHex(small), reducedHex(product));
    }
    u32 reduced[NumberLegs];
    // p itself must become 0: reduced values run from 0 to p - 1.
    fieldReduce(p.legs, C, reduced);
    EXPECT_TRUE(numberIsZero(reduced));

    for (const auto& v : vectorLines("smul")) {
        const Number a = number(v[1]), b = number(v[2]);
        u32 r[NumberLegs];
        scalarMultiply(a.legs, b.legs, EdwardsCurve::Q, r);
        // Printed without a reduction step, unlike the field results, so scalarMultiply itself has
        // to return the reduced value.
        EXPECT_EQ(hexOf(r), v[3]);
    }
    // With a below q, sums that overflow 256 bits and sums of q or more come back below q.
    u32 qMinusOne[NumberLegs], all[NumberLegs], r[NumberLegs], allReduced[NumberLegs];
    std::memcpy(qMinusOne, EdwardsCurve::Q, sizeof(qMinusOne));
    // Changing the lowest leg alone is enough only while that leg is not zero, because no borrow
    // is passed on.
    qMinusOne[0] -= 1;
    std::fill(all, all + NumberLegs, 0xFFFFFFFFu);
    const u32 one[NumberLegs] = {1};
    scalarMultiply(all, one, EdwardsCurve::Q, allReduced);
    // (q - 1) + (2^256 - 1) is 2^256 + q - 2, so a carry leaves the top leg and must not be lost.
    // Adding the reduced form of the second number has to give the same residue.
    scalarAdd(qMinusOne, all, EdwardsCurve::Q, r);
    u32 expected[NumberLegs];
    scalarAdd(qMinusOne, allReduced, EdwardsCurve::Q, expected);
    EXPECT_TRUE(numberLess(expected, EdwardsCurve::Q));
    EXPECT_EQ(hexOf(r), hexOf(expected));
    // This sum is exactly q, the smallest one that has to wrap to 0.
    scalarAdd(qMinusOne, one, EdwardsCurve::Q, r);
    EXPECT_TRUE(numberIsZero(r));
}

TEST(EdwardsCurveTest, BasePointLiesOnTheCurveAndHasOrderQ) {
    EdwardsCurve curve;
    const EdwardsPoint g = basePoint(curve);
    EXPECT_TRUE(curve.verifyAffinePoint(g));
    EXPECT_FALSE(curve.isAffineIdentity(g));
    PointTable table;
    curve.buildTable(g, 6, table);
    EdwardsPoint r;
    curve.scalarMultiply(EdwardsCurve::Q, table, r);
    EXPECT_TRUE(curve.isIdentity(r));
    curve.baseMultiply(EdwardsCurve::Q, r);
    EXPECT_TRUE(curve.isIdentity(r));
    // A multiplication that returned the neutral point for every scalar would pass the checks
    // above; 1 G = G rules that out.
    const u32 one[NumberLegs] = {1};
    curve.baseMultiply(one, r);
    EXPECT_EQ(pointHex(curve, r), hexOf(EdwardsCurve::BaseX) + hexOf(EdwardsCurve::BaseY));
}

TEST(EdwardsCurveTest, MultiplesMatchPari) {
    EdwardsCurve curve;
    const EdwardsPoint g = basePoint(curve);
    PointTable table6, table8;
    curve.buildTable(g, 6, table6);
    curve.buildTable(g, 8, table8);
    // Each k takes four routes to the same affine point: the fixed base, tables built with 6 and
    // with 8, and the point itself.
    for (const auto& v : vectorLines("kg")) {
        const Number k = number(v[1]);
        EdwardsPoint r;
        curve.baseMultiply(k.legs, r);
        EXPECT_EQ(pointHex(curve, r), v[2] + v[3]) << v[1];
        curve.scalarMultiply(k.legs, table6, r);
        EXPECT_EQ(pointHex(curve, r), v[2] + v[3]);
        curve.scalarMultiply(k.legs, table8, r);
        EXPECT_EQ(pointHex(curve, r), v[2] + v[3]);
        curve.scalarMultiply(k.legs, g, r);
        EXPECT_EQ(pointHex(curve, r), v[2] + v[3]);
    }
    for (const auto& v : vectorLines("dsm")) {
        const Number e = number(v[1]), h = number(v[2]);
        PointTable p, q;
        curve.buildTable(pointFrom(curve, v[3], v[4]), 6, p);
        curve.buildTable(pointFrom(curve, v[5], v[6]), 6, q);
        EdwardsPoint r;
        // Each scalar belongs to the table that follows it. Here q is a table, not the group
        // order.
        curve.doubleScalarMultiply(e.legs, p, h.legs, q, r);
        EXPECT_EQ(pointHex(curve, r), v[7] + v[8]) << v[1];
    }
}

TEST(EdwardsCurveTest, VerificationRejectsPointsOffTheCurveAndTheNeutralPoints) {
    EdwardsCurve curve;
    const std::string zero(64, '0');
    const std::string one = "01" + std::string(62, '0');
    // p - 1, so its first byte is one less than the 4d that p starts with.
    const std::string minusOne = "4cfeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
    const EdwardsPoint neutral = pointFrom(curve, zero, one);
    const EdwardsPoint orderTwo = pointFrom(curve, zero, minusOne);
    // This point and orderTwo both satisfy the curve equation, so verifyAffinePoint accepts them.
    // It takes isAffineIdentity as well to turn them away, and a caller needs both checks.
    EXPECT_TRUE(curve.verifyAffinePoint(neutral));
    EXPECT_TRUE(curve.isAffineIdentity(neutral));
    EXPECT_TRUE(curve.verifyAffinePoint(orderTwo));
    EXPECT_TRUE(curve.isAffineIdentity(orderTwo));

    std::string gx = hexOf(EdwardsCurve::BaseX), gy = hexOf(EdwardsCurve::BaseY);
    std::string changed = gy;
    // The digit becomes 1 if it was 0 and otherwise 0, so the new y always differs from the old
    // one.
    changed[0] = changed[0] == '0' ? '1' : '0';
    EXPECT_FALSE(curve.verifyAffinePoint(pointFrom(curve, gx, changed)));
    EXPECT_FALSE(curve.verifyAffinePoint(pointFrom(curve, one, one)));
}

TEST(EdwardsCurveTest, CoordinatesAboveThePrimeAreAccepted) {
    // The first curve point by increasing x has a small x, so x + p still fits in 256 bits.
    EdwardsCurve curve;
    const auto lines = vectorLines("smallx");
    // Stops the test before lines[0] is read if the vector is missing.
    ASSERT_EQ(lines.size(), 1u);
    const Number x = number(lines[0][1]);
    ASSERT_EQ(x.legs[0] < C, true);
    // x + p is 2^256 + x - C. With x below C and its higher legs zero, only the lowest leg wraps
    // and the others are all ones. The text of p above makes C 435, so x = 3 would give 3 - 435 =
    // 0xFFFFFE50.
    u32 shifted[NumberLegs] = {x.legs[0] - C, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                               0xFFFFFFFF,    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const EdwardsPoint plain = pointFrom(curve, lines[0][1], lines[0][2]);
    const EdwardsPoint above = pointFrom(curve, hexOf(shifted), lines[0][2]);
    EXPECT_TRUE(curve.verifyAffinePoint(plain));
    EXPECT_TRUE(curve.verifyAffinePoint(above));
    EXPECT_FALSE(curve.isAffineIdentity(above));
    // Both spellings give the same multiples.
    const u32 k[NumberLegs] = {12345, 678};
    EdwardsPoint r1, r2;
    // A second curve object does the other multiplication, so the result cannot lean on anything
    // the first object holds.
    EdwardsCurve other;
    curve.scalarMultiply(k, plain, r1);
    other.scalarMultiply(k, above, r2);
    EXPECT_EQ(pointHex(curve, r1), pointHex(curve, r2));
}

TEST(EdwardsCurveTest, PointsOfOrderFourVanishWhenMultipliedByFour) {
    EdwardsCurve curve;
    const auto lines = vectorLines("order4");
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& v : lines) {
        const EdwardsPoint point = pointFrom(curve, v[1], v[2]);
        EXPECT_TRUE(curve.verifyAffinePoint(point));
        EXPECT_FALSE(curve.isAffineIdentity(point)); // the x check alone lets them through
        EdwardsPoint four;
        curve.multiplyByFour(point, four);
        EXPECT_TRUE(curve.isIdentity(four));
    }
    // 4 G must not be neutral; otherwise a function that always returned the neutral point would
    // pass the loop above.
    EdwardsPoint four;
    curve.multiplyByFour(basePoint(curve), four);
    EXPECT_FALSE(curve.isIdentity(four));
}

TEST(EdwardsCurveTest, ScalarsAreNeverZeroOneOrQAndAbove) {
    std::vector<u8> bytes;
    auto append = [&bytes](const u32 legs[NumberLegs]) {
        u8 encoded[NumberBytes];
        numberToBytes(legs, encoded);
        bytes.insert(bytes.end(), encoded, encoded + NumberBytes);
    };
    const u32 zero[NumberLegs] = {}, one[NumberLegs] = {1};
    u32 qPlusOne[NumberLegs], topTwo[NumberLegs] = {2, 0, 0, 0, 0, 0, 0, 0x80000000};
    std::memcpy(qPlusOne, EdwardsCurve::Q, sizeof(qPlusOne));
    qPlusOne[0] += 1;
    // The first four candidates must be refused and the fifth accepted. Each takes NumberBytes
    // bytes, so one successful call uses up the whole script.
    for (const u32* k :
         std::initializer_list<const u32*>{zero, one, EdwardsCurve::Q, qPlusOne, topTwo})
        append(k);
    ScriptedRandomGenerator random(bytes);
    u32 k[NumberLegs];
    ASSERT_TRUE(EdwardsCurve::generateScalar(random, k));
    EXPECT_EQ(hexOf(k), "02" + std::string(62, '0')); // the top bit is cleared, leaving 2
    EXPECT_EQ(random.remaining(), 0u);
    // The script is empty now, and the failure to get random bytes must reach the caller.
    EXPECT_FALSE(EdwardsCurve::generateScalar(random, k));
}
