// The legacy extractor's in-place decoders of preview image data.
//
// Each decoder reads from a snapshot of the buffer's front and writes its
// output to the buffer from position 0, leaving undecoded source bytes behind
// the output. S is the image's data size. The counts returned are the ones
// the image operator moves its read position by, so they follow the legacy
// stopping rules exactly, including where those are odd. Failures are raised
// (detail::Raised): unsupported-input errors where the legacy program would
// have read memory it never filled, model errors for the buffer model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/vbuf.hpp"

namespace inkhaven::extract {

// The image parameters a decoder depends on.
struct DecodeParams {
  int encoding = 0;        // 0 binary, 1 ASCIIHex, 2 ASCII85
  int64_t dataSize = 0;    // S
  int64_t components = 0;  // the component count as the state holds it
};

// Chooses the decoder by encoding (binary data reaching here is RunLength
// compressed), appends its log lines to `log`, and returns the decoded count.
// `bytes_read` are the bytes read from the file (the buffer's initial
// physical bytes).
int64_t decode(vbuf& buf, std::string_view bytes_read, const DecodeParams& p, std::vector<std::string>& log);

// ASCIIHex: digit pairs up to ">" (then 0x80 is written and the bytes written
// are returned) or up to S consumed bytes (then that count is returned).
int64_t decodeASCIIHex(vbuf& buf, int64_t S, int64_t components);
// ASCII85: groups up to "~" (then 0x80 is written and the position of the
// "~" returned) or up to S consumed bytes.
int64_t decodeASCII85(vbuf& buf, int64_t S);
// How far the binary RunLength data of one-component images extends: just
// past "CIP3EndSeparation" when it lies in the copied data, else S.
int64_t copyScanExtent(const vbuf& buf, int64_t S, int64_t components);
// Moves the binary data between the leading line ends and the end marker to
// the front of the buffer; returns the bytes moved.
int64_t copyUntilMarker(vbuf& buf, int64_t S, int64_t components);
// Expands RunLength data of `n` source bytes in place, writing at most D
// bytes and dropping (row_length mod alignment) pad bytes after each row.
void runLengthDecode(vbuf& buf, int64_t n, int64_t D, int64_t row_length, int64_t alignment);

}  // namespace inkhaven::extract
