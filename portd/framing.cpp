/*
 * The caller asks FramingSpace and FramingWants before each receive, reports the count to
 * FramingTook, and calls FramingTake once that returns true. FramingWants stops at the current
 * request's end, so the next one's bytes never enter the buffer.
 */
#include "portd/framing.h"

#include <algorithm>
#include <cstring>

#include "portd/policy.h"

unsigned char* FramingSpace(RequestFraming& framing)
{
    return framing.skip > 0 ? nullptr : framing.buffer + framing.filled;
}

std::size_t FramingWants(const RequestFraming& framing)
{
    return framing.skip > 0 ? framing.skip : framing.wanted - framing.filled;
}

bool FramingTook(RequestFraming& framing, std::size_t got)
{
    if (framing.skip > 0) {
        framing.skip -= std::min(got, framing.skip);
        return false;
    }
    framing.filled += got;
    if (framing.filled == sizeof(PortdRequest) && framing.wanted == sizeof(PortdRequest)) {
        PortdRequest header;
        std::memcpy(&header, framing.buffer, sizeof header);
        // Capped at the buffer's size; FramingTake turns the remainder into skip.
        framing.wanted = std::min(RequestLength(header), sizeof framing.buffer);
    }
    return framing.filled == framing.wanted;
}

FramedRequest FramingTake(RequestFraming& framing)
{
    FramedRequest framed{};
    std::memcpy(&framed.request, framing.buffer, sizeof framed.request);
    // Only a full buffer holds every byte of a batch.
    framed.hasBatch = framing.filled == sizeof framing.buffer;
    if (framed.hasBatch) std::memcpy(&framed.batch, framing.buffer + sizeof framed.request, sizeof framed.batch);
    // Uses filled, so it must come before the reset.
    framing.skip = RequestLength(framed.request) - framing.filled;
    framing.filled = 0;
    framing.wanted = sizeof(PortdRequest);
    return framed;
}

std::size_t FramingSkipping(const RequestFraming& framing) { return framing.skip; }
