/*
 * Reads and edits a byte buffer whose tail may exist only as a length, and takes frozen copies of
 * its front. The vbuf methods keep data_ no longer than len_; reads past data_ give 0, and writes
 * there first fill the gap with zeros. A snapshot keeps the source bytes while a decoder
 * overwrites the vbuf they came from.
 */
#include "extract/vbuf.hpp"

#include <algorithm>
#include <utility>

#include "extract/errors.hpp"

namespace inkhaven::extract {

vbuf::vbuf(std::string physical, int64_t logical_len) : data_(std::move(physical)), len_(logical_len) {
  len_ = std::max<int64_t>(len_, static_cast<int64_t>(data_.size()));
}

uint8_t vbuf::at(int64_t i) const {
  if (i < 0 || i >= static_cast<int64_t>(data_.size())) return 0;
  return static_cast<uint8_t>(data_[static_cast<size_t>(i)]);
}

void vbuf::setItemSlow(int64_t i, uint8_t b) {
  if (i < 0) i += len_;
  if (i < 0 || i >= len_) detail::RaiseModel("IndexError", "bytearray index out of range");
  // With 4 physical bytes and len_ 10, index -1 becomes 9, so data_ grows to 10 bytes, with zeros
  // at 4 to 8.
  if (i >= static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(i) + 1, '\0');
  data_[static_cast<size_t>(i)] = static_cast<char>(b);
}

// With len_ 10, -3 becomes 7, -12 becomes 0 and 15 becomes 10.
int64_t vbuf::Clamp(int64_t i) const {
  if (i < 0) i += len_;
  return std::clamp<int64_t>(i, 0, len_);
}

std::string vbuf::slice(int64_t a, int64_t b) const {
  a = Clamp(a);
  b = Clamp(b);
  if (b <= a) return {};
  std::string out(static_cast<size_t>(b - a), '\0');
  int64_t have = std::min<int64_t>(b, static_cast<int64_t>(data_.size()));
  if (have > a) std::copy(data_.begin() + a, data_.begin() + have, out.begin());
  return out;
}

void vbuf::assign(int64_t a, int64_t b, std::string_view x) {
  a = Clamp(a);
  b = std::max(Clamp(b), a);
  const int64_t n = static_cast<int64_t>(x.size());
  const int64_t phys = static_cast<int64_t>(data_.size());
  if (n == b - a) {
    if (n == 0) return;
    if (a + n > phys) data_.resize(static_cast<size_t>(a + n), '\0');
    std::copy(x.begin(), x.end(), data_.begin() + a);
    return;
  }
  // Range replacement: the tail from b moves, and the logical length with it.
  std::string out;
  out.reserve(static_cast<size_t>(a + n + std::max<int64_t>(phys - b, 0)));
  out.append(data_, 0, static_cast<size_t>(std::min(a, phys)));
  out.resize(static_cast<size_t>(a), '\0');
  out.append(x);
  if (b < phys) out.append(data_, static_cast<size_t>(b));
  data_ = std::move(out);
  // With 4 physical bytes and len_ 10, putting 4 bytes over the range 2 to 5 leaves 6 physical
  // bytes and len_ 2 + 4 + 5 = 11.
  len_ = a + n + (len_ - b);
}

void vbuf::grow(int64_t n) {
  n = std::min(n, len_);
  if (n > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(n), '\0');
}

snapshot::snapshot(const vbuf& buf, int64_t size, int64_t extra) {
  int64_t n = std::max<int64_t>(std::min(size, buf.len()), 0);
  int64_t have = std::min<int64_t>(n, static_cast<int64_t>(buf.physical().size()));
  copy_.assign(buf.physical(), 0, static_cast<size_t>(have));
  // The extra bytes come on top of the cut to the buffer's length, so they exist even when size
  // exceeds it.
  len_ = n + extra;
}

uint8_t snapshot::Beyond(int64_t i) const {
  if (i < 0 || i >= len_) detail::RaiseModel("IndexError", "index out of range");
  return 0;
}

bool snapshot::hasAt(int64_t pos, std::string_view text) const {
  // A text running past len_ is a plain mismatch here, where operator[] would raise.
  if (pos < 0 || pos + static_cast<int64_t>(text.size()) > len_) return false;
  for (size_t k = 0; k < text.size(); ++k) {
    int64_t i = pos + static_cast<int64_t>(k);
    uint8_t b = i < static_cast<int64_t>(copy_.size()) ? static_cast<uint8_t>(copy_[static_cast<size_t>(i)]) : 0;
    if (b != static_cast<uint8_t>(text[k])) return false;
  }
  return true;
}

}  // namespace inkhaven::extract
