#pragma once

// Gathers a connection's requests one at a time from the bytes as they come,
// in any pieces: the header, then as many bytes as it declares, up to a
// batch's size; the excess of an oversized request is skipped.

#include <cstddef>

#include "platform/ports/service_protocol.h"

struct RequestFraming {
    unsigned char buffer[kPortdBatchRequestSize];
    std::size_t filled = 0;
    std::size_t wanted = sizeof(PortdRequest);  // bytes of the current request to gather
    std::size_t skip = 0;                       // bytes past an oversized request still to drop
};

// A whole request as gathered: `batch` is set when the request brought a
// batch's bytes.
struct FramedRequest {
    PortdRequest request;
    PortdBatch batch;
    bool hasBatch;
};

// Where the next bytes received go, and at most how many: into the framing's
// buffer, or, while skipping, anywhere (null: the caller's scratch).
unsigned char* FramingSpace(RequestFraming& framing);
std::size_t FramingWants(const RequestFraming& framing);
// Takes `got` bytes received where FramingSpace said; true when they
// complete a request, which FramingTake then hands out.
bool FramingTook(RequestFraming& framing, std::size_t got);
// The completed request; the framing goes on to the next, skipping the
// excess the request declared.
FramedRequest FramingTake(RequestFraming& framing);
// Bytes of the last request taken that are still to be skipped.
std::size_t FramingSkipping(const RequestFraming& framing);
