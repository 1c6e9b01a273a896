#include "base/util/LzmaBuffer.h"

#include <LzmaDec.h>
#include <LzmaEnc.h>

#include <cstdlib>
#include <limits>

namespace {

void* allocate(void*, std::size_t size) {
    return std::malloc(size);
}
void release(void*, void* address) {
    std::free(address);
}
ISzAlloc lzmaAllocator = {allocate, release};

constexpr std::size_t kStreamSlack = 128;

std::size_t streamBound(std::size_t sourceSize) {
    return sourceSize + sourceSize / 3 + kStreamSlack;
}

} // namespace

std::size_t lzmaCompressBound(std::size_t sourceSize) {
    return kLzmaPropertiesSize + streamBound(sourceSize);
}

namespace {

// fitDictionary: the dictionary no larger than the data (the default 16 MiB dictionary
// takes a third of a second to set up, whatever the data).
bool encode(const u8* source, std::size_t sourceSize, u8* destination, std::size_t capacity,
            std::size_t& compressedSize, bool fitDictionary) {
    compressedSize = 0;
    if (capacity <= kLzmaPropertiesSize) return false;

    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    if (fitDictionary && sourceSize < 0xFFFFFFFFu)
        props.reduceSize = static_cast<UInt32>(sourceSize);
    LzmaEncProps_Normalize(&props);

    // The stream never gets more room than the bound, whatever the caller's buffer holds.
    SizeT streamSize = capacity - kLzmaPropertiesSize;
    if (streamSize > streamBound(sourceSize)) streamSize = streamBound(sourceSize);
    SizeT propsSize = kLzmaPropertiesSize;
    const SRes result =
        LzmaEncode(destination + kLzmaPropertiesSize, &streamSize, source, sourceSize, &props,
                   destination, &propsSize, 0, nullptr, &lzmaAllocator, &lzmaAllocator);
    if (result != SZ_OK || propsSize != kLzmaPropertiesSize) return false;
    compressedSize = kLzmaPropertiesSize + streamSize;
    return true;
}

std::unique_ptr<u8[]> encodeNew(const u8* source, std::size_t sourceSize,
                                std::size_t& compressedSize, bool fitDictionary) {
    compressedSize = 0;
    // The bound would overflow; no such buffer can exist anyway.
    if (sourceSize > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
    const std::size_t capacity = lzmaCompressBound(sourceSize);
    auto buffer = std::make_unique_for_overwrite<u8[]>(capacity);
    if (!encode(source, sourceSize, buffer.get(), capacity, compressedSize, fitDictionary))
        return nullptr;
    return buffer;
}

} // namespace

bool compressLzma(const u8* source, std::size_t sourceSize, u8* destination, std::size_t capacity,
                  std::size_t& compressedSize) {
    return encode(source, sourceSize, destination, capacity, compressedSize, false);
}

std::unique_ptr<u8[]> compressLzma(const u8* source, std::size_t sourceSize,
                                   std::size_t& compressedSize) {
    return encodeNew(source, sourceSize, compressedSize, false);
}

std::unique_ptr<u8[]> compressLzmaSmall(const u8* source, std::size_t sourceSize,
                                        std::size_t& compressedSize) {
    return encodeNew(source, sourceSize, compressedSize, true);
}

bool decompressLzma(const u8* buffer, std::size_t size, u8* destination, std::size_t expectedSize) {
    if (size < kLzmaPropertiesSize) return false;
    const SizeT streamSize = size - kLzmaPropertiesSize;
    SizeT inputUsed = streamSize;
    SizeT outputSize = expectedSize;
    ELzmaStatus status;
    // LZMA_FINISH_END: at the expected size the stream must end, either plainly or with an
    // end marker; anything more is a data error.
    const SRes result =
        LzmaDecode(destination, &outputSize, buffer + kLzmaPropertiesSize, &inputUsed, buffer,
                   kLzmaPropertiesSize, LZMA_FINISH_END, &status, &lzmaAllocator);
    const bool ended = status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK ||
                       status == LZMA_STATUS_FINISHED_WITH_MARK;
    return result == SZ_OK && ended && outputSize == expectedSize && inputUsed == streamSize;
}
