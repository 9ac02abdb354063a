// The image buffer of the legacy extractor and the read-only copy its
// decoders read from.
//
// The legacy program allocated one heap buffer of an estimated size D, read
// the encoded data into its front and decoded in place. `vbuf` models that
// buffer as the bytes actually present (the physical bytes) plus a logical
// length L: bytes between the physical end and L read as 0 and are only
// materialised when written. Failures are raised as model errors
// (detail::Raised), as the rest of the parser does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace inkhaven::extract {

class vbuf {
 public:
  // `physical` are the bytes read; `logical_len` is at least their count.
  vbuf(std::string physical, int64_t logical_len);

  int64_t len() const { return len_; }
  // The bytes present; a prefix of the logical buffer.
  const std::string& physical() const { return data_; }

  // Byte i (0 <= i < len()); 0 beyond the physical bytes.
  uint8_t at(int64_t i) const;
  // Sets byte i; a negative i counts from the end. Raises IndexError
  // "bytearray index out of range" outside 0..len()-1.
  void setItem(int64_t i, uint8_t b) {
    // Decoders write byte by byte; most writes land inside the physical bytes.
    if (i >= 0 && i < static_cast<int64_t>(data_.size())) {
      data_[static_cast<size_t>(i)] = static_cast<char>(b);
      return;
    }
    setItemSlow(i, b);
  }
  // Bytes a..b-1 after the range index rules (negative counts from the end,
  // both clamped to 0..len()); empty when b <= a.
  std::string slice(int64_t a, int64_t b) const;
  // Replaces bytes a..b-1 (range rules, b raised to a) with x. When x has
  // another length than the range the buffer, and len(), change with it.
  void assign(int64_t a, int64_t b, std::string_view x);
  // Makes the first min(n, len()) bytes physical (zeros) so that they can be
  // changed in place through mutablePhysical().
  void grow(int64_t n);
  std::string& mutablePhysical() { return data_; }

 private:
  // a, b under the range index rules.
  int64_t Clamp(int64_t i) const;
  void setItemSlow(int64_t i, uint8_t b);

  std::string data_;
  int64_t len_;
};

// A decoder's copy of the buffer's first min(size, len) bytes, so that it
// reads the source while writing the output over it. `extra` bytes that read
// as 0 follow (the ASCII85 decoder looks up to 8 bytes ahead).
class snapshot {
 public:
  snapshot(const vbuf& buf, int64_t size, int64_t extra = 0);

  int64_t len() const { return len_; }
  // Bytes actually copied from the buffer's physical bytes.
  int64_t copied() const { return static_cast<int64_t>(copy_.size()); }
  // Byte i; 0 beyond the copy. Raises IndexError "index out of range" at or
  // beyond len().
  uint8_t operator[](int64_t i) const {
    if (i >= 0 && i < static_cast<int64_t>(copy_.size())) return static_cast<uint8_t>(copy_[static_cast<size_t>(i)]);
    return Beyond(i);
  }
  // True when `text` lies wholly inside len() at `pos` and matches there.
  bool hasAt(int64_t pos, std::string_view text) const;
  const std::string& bytes() const { return copy_; }

 private:
  uint8_t Beyond(int64_t i) const;

  std::string copy_;
  int64_t len_;
};

}  // namespace inkhaven::extract
