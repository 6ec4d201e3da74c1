// The port service's request framing and handling, fed any bytes in pieces
// of any size, as a client's connection may bring them: every whole request
// gathered is answered with a NUL-terminated reason; a refusal reaches no
// port; I12 and the registers outside the managed twelve are never written;
// only the allowed pair is ever driven; and the bytes are taken to the last.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/registers.h"
#include "fuzz_check.h"
#include "portd/framing.h"
#include "portd/policy.h"

namespace {

constexpr std::uint16_t kBase = 0x534;

int Operations;
std::uint8_t Selected;

void Write(std::uint32_t port, std::uint8_t value)
{
    FUZZ_CHECK(port == kBase || port == kBase + 1u);
    ++Operations;
    if (port == kBase) {
        Selected = value;
        return;
    }
    FUZZ_CHECK(Selected != kRegMode);
    FUZZ_CHECK(Selected < 32 && (kManagedRegisterBits >> Selected & 1) != 0);
}

std::uint8_t Read(std::uint32_t port)
{
    FUZZ_CHECK(port == kBase + 1u);
    ++Operations;
    return 0x5A;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The first byte sets the pieces' sizes; the rest is what the connection brings.
    const unsigned pieces = data[0];
    ++data;
    --size;
    const PortPolicy policy{{kBase}, {}};
    const Bus bus{Write, Read};
    Client client{1000, (pieces & 0x80) == 0, 0};
    RequestFraming framing;
    std::size_t taken = 0;
    for (unsigned piece = 0; taken < size; ++piece) {
        const std::size_t room = FramingWants(framing);
        FUZZ_CHECK(room > 0);
        const std::size_t got = std::min({room, size - taken, static_cast<std::size_t>((pieces + piece * 7) % 37 + 1)});
        if (unsigned char* space = FramingSpace(framing)) std::memcpy(space, data + taken, got);
        taken += got;
        if (!FramingTook(framing, got)) continue;

        const FramedRequest framed = FramingTake(framing);
        FUZZ_CHECK(RequestLength(framed.request) >= sizeof(PortdRequest));
        const int before = Operations;
        const PortdReply reply =
            HandleRequest(framed.request, framed.hasBatch ? &framed.batch : nullptr, client, policy, "audio", bus);
        FUZZ_CHECK(std::memchr(reply.reason, '\0', sizeof reply.reason) != nullptr);
        FUZZ_CHECK(ReplyLength(framed.request) <= sizeof reply);
        if (reply.status != PortdStatus::Ok) {
            FUZZ_CHECK(Operations == before);
            FUZZ_CHECK(reply.reason[0] != '\0');
            FUZZ_CHECK(std::strlen(reply.reason) < kPortdCommonReplySize - offsetof(PortdReply, reason) ||
                       framed.request.magic == kPortdMagic);
        }
        FUZZ_CHECK(client.base == 0 || client.base == kBase);
        FUZZ_CHECK(client.member || reply.status == PortdStatus::Refused);
    }
    FUZZ_CHECK(taken == size);
    return 0;
}
