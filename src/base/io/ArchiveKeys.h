#pragma once

#include "base/io/DesVariantDefinition.h"
#include "base/util/Types.h"

#include <array>
#include <string>

// The built-in key of the encrypted data archives: one set of values with which every archive
// is written and read. The program has its own defaults; a game that packs its archives with
// other values sets them once at start-up, before the first archive is opened.
// Key material is never written to the log.
struct ArchiveKeys {
    std::string keyString;          // 32 characters; the AES-128 scheme keys with the first 16
    std::array<u32, 2> keyWords{};  // the key of the DES-variant scheme
    DesVariantDefinition variant{}; // the DES variant's own tables, state-key words and walk
};

// The same values as text, as settings hold them. The key string is taken as it stands; the
// other fields are hexadecimal digits without separators: the key words and the state-key
// words as two 8-digit words each (16 digits), the box order as 8 digits from 0 to 7, the
// permutation as 32 two-digit bytes from 01 to 20, the slot members as 68 two-digit bytes, the
// walk as the start slot and the step, two digits each.
struct ArchiveKeysText {
    std::string keyString;
    std::string keyWords;
    std::string stateKeyWords;
    std::string boxOrder;
    std::string permutation;
    std::string slotMembers;
    std::string walk;
};

const ArchiveKeys& defaultArchiveKeys();

// The process-wide current keys; the defaults until setArchiveKeys replaces them.
ArchiveKeys getArchiveKeys();
// Replaces the current keys. Invalid keys (a key string that is not 32 characters long, a
// variant that isValidDesVariantDefinition refuses) are refused with an "Error: " line and
// change nothing.
bool setArchiveKeys(const ArchiveKeys& keys);

ArchiveKeysText archiveKeysToText(const ArchiveKeys& keys);
// Reads keys from text; a malformed field is reported with an "Error: " line that names it
// (never its value) and gives false, keys then unspecified.
bool archiveKeysFromText(const ArchiveKeysText& text, ArchiveKeys& keys);
// Reads keys from text and makes them current: the one call that settings need.
bool setArchiveKeysFromText(const ArchiveKeysText& text);
