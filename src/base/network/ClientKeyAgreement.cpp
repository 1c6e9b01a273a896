/*
 * Runs the client's side of an elliptic-curve key agreement. initialize checks the server's key
 * and builds its table, generateChallenge draws the scalar a and keeps a copy of the challenge,
 * and processAnswer joins both with the answer into a shared point, from which the key hash and a
 * verifier come. The flags initialized_ and challenged_ guard that order; the key hash counts only
 * when processAnswer returns true.
 */
#include "base/network/ClientKeyAgreement.h"

#include "base/network/KeyAgreementHash.h"
#include "platform/crypto/IRandomGenerator.h"
#include "platform/crypto/SecureWipe.h"
#include "platform/crypto/Skein512.h"

#include <cstring>

namespace {

constexpr int TableWindow = 6;

// A received point: on the curve, x not 0, and not of small order (4 P is not neutral).
bool loadPeerPoint(const EdwardsCurve& curve, const u8* bytes, EdwardsPoint& point,
                   EdwardsPoint& timesFour) {
    curve.loadAffinePoint(bytes, point);
    if (!curve.verifyAffinePoint(point) || curve.isAffineIdentity(point)) return false;
    // 4 P is handed back because the caller builds its table from it; both outputs count only when
    // this returns true.
    curve.multiplyByFour(point, timesFour);
    return !curve.isIdentity(timesFour);
}

} // namespace

ClientKeyAgreement::~ClientKeyAgreement() {
    eraseScalar();
    secureWipe(&serverPoint_, sizeof(serverPoint_));
}

void ClientKeyAgreement::eraseScalar() {
    secureWipe(a_, sizeof(a_));
}

bool ClientKeyAgreement::initialize(EdwardsCurve* curve, const u8* serverPublicKey,
                                    std::size_t length) {
    // Cleared first, so that after a failed call generateChallenge refuses to run.
    initialized_ = false;
    if (curve == nullptr || serverPublicKey == nullptr || length != PublicKeyBytes) return false;
    curve->loadAffinePoint(serverPublicKey, serverPoint_);
    if (!curve->verifyAffinePoint(serverPoint_) || curve->isAffineIdentity(serverPoint_))
        return false;
    std::memcpy(serverPublic_, serverPublicKey, PublicKeyBytes);
    curve->buildTable(serverPoint_, TableWindow, serverTable_);
    initialized_ = true;
    return true;
}

bool ClientKeyAgreement::generateChallenge(EdwardsCurve* curve, IRandomGenerator* random,
                                           u8* challenge, std::size_t length) {
    if (curve == nullptr || random == nullptr || !initialized_ || length != ChallengeBytes)
        return false;
    if (!EdwardsCurve::generateScalar(*random, a_)) return false;
    EdwardsPoint point;
    curve->baseMultiply(a_, point);
    curve->saveAffinePoint(point, challenge_);
    std::memcpy(challenge, challenge_, ChallengeBytes);
    challenged_ = true;
    return true;
}

bool ClientKeyAgreement::computeHash(Skein512& keyHash, const u8* answer, u32 h[NumberLegs]) {
    return computeAgreementHash(keyHash, challenge_, serverPublic_, answer, h);
}

bool ClientKeyAgreement::processAnswer(EdwardsCurve* curve, const u8* answer, std::size_t length,
                                       Skein512& keyHash) {
    if (curve == nullptr || answer == nullptr || !challenged_ || length != AnswerBytes)
        return false;
    EdwardsPoint y, y4;
    if (!loadPeerPoint(*curve, answer, y, y4)) return false;

    u32 h[NumberLegs];
    if (!computeHash(keyHash, answer, h) || isAgreementHashTooSmall(h)) return false;

    // S = 4a B + (a H) 4Y, which the server reaches as (y H + b) 4A.
    u32 e[NumberLegs], ah[NumberLegs];
    // Two modular doublings give e = 4a mod Q: with Q = 13 and a = 5, first 10, then 20 - 13 = 7.
    scalarAdd(a_, a_, EdwardsCurve::Q, e);
    scalarAdd(e, e, EdwardsCurve::Q, e);
    scalarMultiply(a_, h, EdwardsCurve::Q, ah);
    if (!answerTable_) answerTable_ = std::make_unique<PointTable>();
    // Built from 4Y rather than Y, so ah stays a H without the factor 4.
    curve->buildTable(y4, TableWindow, *answerTable_);
    EdwardsPoint shared;
    curve->doubleScalarMultiply(e, serverTable_, ah, *answerTable_, shared);

    u8 sharedBytes[EdwardsCurve::PointBytes], verifier[32];
    curve->saveAffinePoint(shared, sharedBytes);
    // Answer bytes 0 to 95 went into the hash; bytes 96 to 127 are the server's verifier. The
    // result waits in ok so that the wipes below run on a mismatch too.
    const bool ok = deriveKeyHashAndVerifier(keyHash, sharedBytes, verifier) &&
                    EdwardsCurve::secureEqual(verifier, answer + 96, sizeof(verifier));
    secureWipe(e, sizeof(e));
    secureWipe(ah, sizeof(ah));
    secureWipe(&shared, sizeof(shared));
    secureWipe(sharedBytes, sizeof(sharedBytes));
    secureWipe(verifier, sizeof(verifier));
    return ok;
}
