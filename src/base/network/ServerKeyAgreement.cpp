/*
 * Answers a client's elliptic-curve challenge using the server's long-term pair (b, B) and an
 * ephemeral pair (y, Y). initialize checks and stores the first pair and draws the second; until
 * that succeeds, processChallenge refuses everything. Each accepted challenge gets a fresh nonce,
 * a hash h, a shared point and, from that point, the key hash and verifier. Y is drawn once per
 * initialize, so later answers from the same object repeat it.
 */
#include "base/network/ServerKeyAgreement.h"

#include "base/core/Log.h"
#include "base/network/KeyAgreementHash.h"
#include "platform/crypto/IRandomGenerator.h"
#include "platform/crypto/SecureWipe.h"
#include "platform/crypto/Skein512.h"

#include <cstring>

namespace {

// Accepts 2 to Q - 1; 0, 1 and Q itself are refused.
bool validScalar(const u32 k[NumberLegs]) {
    const u32 two[NumberLegs] = {2};
    return !numberLess(k, two) && numberLess(k, EdwardsCurve::Q);
}

// The result is false in every case, so a caller can log and fail in one return statement.
bool reportPairError(const char* what) {
    Log::getInstance().writeText("Error: server key pair: ").writeText(what).writeText("\n");
    return false;
}

} // namespace

ServerKeyAgreement::~ServerKeyAgreement() {
    secureWipe(b_, sizeof(b_));
    secureWipe(y_, sizeof(y_));
}

bool ServerKeyAgreement::verifyKeyPair(const EdwardsCurve& curve, const u8* publicKey,
                                       std::size_t publicLength, const u8* privateKey,
                                       std::size_t privateLength) {
    if (publicKey == nullptr || privateKey == nullptr || publicLength != PublicKeyBytes ||
        privateLength != PrivateKeyBytes)
        return reportPairError("wrong key length");
    EdwardsPoint point;
    curve.loadAffinePoint(publicKey, point);
    if (!curve.verifyAffinePoint(point) || curve.isAffineIdentity(point))
        return reportPairError("the public key is not a point of the curve");
    u32 b[NumberLegs];
    numberFromBytes(privateKey, b);
    bool ok = validScalar(b);
    if (ok) {
        EdwardsPoint derived;
        u8 expected[PublicKeyBytes], given[PublicKeyBytes];
        curve.baseMultiply(b, derived);
        curve.saveAffinePoint(derived, expected);
        // Compare fully reduced encodings, so an x + p spelling of B still matches.
        u32 coordinate[NumberLegs];
        fieldReduce(point.x, EdwardsCurve::C, coordinate);
        numberToBytes(coordinate, given);
        fieldReduce(point.y, EdwardsCurve::C, coordinate);
        numberToBytes(coordinate, given + NumberBytes);
        ok = EdwardsCurve::secureEqual(expected, given, PublicKeyBytes);
        secureWipe(&derived, sizeof(derived));
    }
    secureWipe(b, sizeof(b));
    return ok || reportPairError("the public key does not belong to the private key");
}

bool ServerKeyAgreement::initialize(EdwardsCurve* curve, IRandomGenerator* random,
                                    const u8* publicKey, std::size_t publicLength,
                                    const u8* privateKey, std::size_t privateLength) {
    // Cleared first, so a failed second initialize leaves the object refusing challenges instead
    // of running on the earlier keys.
    initialized_ = false;
    if (curve == nullptr || random == nullptr) return false;
    if (!verifyKeyPair(*curve, publicKey, publicLength, privateKey, privateLength)) return false;
    numberFromBytes(privateKey, b_);
    std::memcpy(publicKey_, publicKey, PublicKeyBytes);
    initialized_ = generateEphemeralKey(*curve, *random);
    return initialized_;
}

bool ServerKeyAgreement::generateEphemeralKey(EdwardsCurve& curve, IRandomGenerator& random) {
    if (!EdwardsCurve::generateScalar(random, y_)) return false;
    EdwardsPoint point;
    curve.baseMultiply(y_, point);
    curve.saveAffinePoint(point, ephemeralPublic_);
    return true;
}

bool ServerKeyAgreement::processChallenge(EdwardsCurve* curve, IRandomGenerator* random,
                                          const u8* challenge, std::size_t challengeLength,
                                          u8* answer, std::size_t answerLength, Skein512& keyHash) {
    if (curve == nullptr || random == nullptr || !initialized_ || challenge == nullptr ||
        answer == nullptr || challengeLength != ChallengeBytes || answerLength != AnswerBytes)
        return false;
    EdwardsPoint a, a4;
    curve->loadAffinePoint(challenge, a);
    if (!curve->verifyAffinePoint(a) || curve->isAffineIdentity(a)) return false;
    // Four times a point of order 1, 2 or 4 is the identity. Such a point can lie on the curve,
    // yet would make the shared point the identity whatever z is.
    curve->multiplyByFour(a, a4);
    if (curve->isIdentity(a4)) return false; // a point of small order carries no key

    // The answer holds Y in bytes 0 to 63, the nonce in 64 to 95 and the verifier in 96 to 127. Y
    // goes in first because the hash below is given this buffer.
    std::memcpy(answer, ephemeralPublic_, PublicKeyBytes);
    u32 h[NumberLegs];
    // Only the nonce changes between rounds, so a too small h is replaced by drawing another
    // nonce.
    do {
        if (!random->generate(answer + 64, 32) ||
            !computeAgreementHash(keyHash, challenge, publicKey_, answer, h))
            return false;
    } while (isAgreementHashTooSmall(h));

    u32 z[NumberLegs];
    // z = (y h + b) mod Q, and the shared point is z times 4A. For A = a G this equals 4a (h Y +
    // B), which needs only a and public values on the client's side.
    scalarMultiply(y_, h, EdwardsCurve::Q, z);
    scalarAdd(z, b_, EdwardsCurve::Q, z);
    EdwardsPoint shared;
    curve->scalarMultiply(z, a4, shared);
    u8 sharedBytes[EdwardsCurve::PointBytes];
    curve->saveAffinePoint(shared, sharedBytes);
    const bool ok = deriveKeyHashAndVerifier(keyHash, sharedBytes, answer + 96);
    // Wiped whether or not the derivation succeeded, since z and the shared point lead to the key.
    secureWipe(z, sizeof(z));
    secureWipe(&shared, sizeof(shared));
    secureWipe(sharedBytes, sizeof(sharedBytes));
    return ok;
}
