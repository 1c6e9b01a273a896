#pragma once

#include "base/util/Types.h"

// The server key pair every copy of the program ships with, the default of the key-pair
// setting: private scalar b (32 bytes) and public key B = b G (64 bytes). It is public by
// nature, so it only serves games that set no key pair of their own.
extern const u8 DefaultServerPrivateKey[32];
extern const u8 DefaultServerPublicKey[64];
