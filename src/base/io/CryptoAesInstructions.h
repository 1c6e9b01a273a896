#pragma once

#include "base/io/CryptoAesContext.h"

#include <cstddef>

// AES-128 CBC decryption with the processor's AES instructions (AES-NI), chosen at run time
// where the processor has them; the table-driven cipher serves other processors.

// Whether this processor has the AES instructions.
bool aesInstructionsAvailable();
// Whether aesDecryptBuffer uses them: when available, unless switched off (tests and
// benchmarks compare the two paths).
bool aesInstructionsInUse();
void allowAesInstructions(bool allowed);

// CBC decryption of count blocks from in to out (which may be the same), chained from and
// updating chain (the last ciphertext block); several blocks are decrypted at once. Only
// where aesInstructionsAvailable.
void aesDecryptBlocksWithInstructions(const AesRoundKeys& roundKeys, const u8* in, u8* out,
                                      std::size_t count, u8 chain[16]);
