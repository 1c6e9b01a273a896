#pragma once

#include "base/util/Md5.h"

#include <memory>

// The 16 digest bytes as 32 lowercase hexadecimal characters and a terminating zero.
std::unique_ptr<char[]> md5DigestToHex(const Md5Digest& digest);
