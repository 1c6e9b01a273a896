// Feeds an arbitrary byte stream to the remote debugger's frame reader and decodes every
// frame it cuts, as the connection thread does. The first byte picks the size of the
// pieces the stream arrives in, so frames split across receives are covered too.
#include "RecordMutator.h"

#include "base/script/DebuggerCommand.h"
#include "base/script/DebuggerFrameReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The piece size byte, then frames of a 32-bit little-endian length and a message (a type
// byte and little-endian fields).
constexpr RecordLayout Frames{
    .prefixBytes = 1, .headBytes = 4, .lengthBytes = 4, .bigEndian = false, .fieldBytes = 2};

} // namespace

FUZZ_CUSTOM_MUTATOR(RecordMutator(Frames))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = std::size_t(data[0]) + 1;
    ++data;
    --size;
    DebuggerFrameReader reader;
    for (std::size_t at = 0; at < size; at += piece) {
        std::size_t room = 0;
        u8* const destination = reader.prepareReceive(room);
        const std::size_t count = std::min({piece, size - at, room});
        std::memcpy(destination, data + at, count);
        reader.commitReceive(count);
        const u8* payload = nullptr;
        u32 length = 0;
        DebuggerFrameReader::Status status;
        while ((status = reader.nextFrame(payload, length)) == DebuggerFrameReader::Status::Frame) {
            DebuggerCommand command;
            DebuggerCommand::decode(payload, length, command);
        }
        if (status == DebuggerFrameReader::Status::Bad) return 0;
    }
    return 0;
}
