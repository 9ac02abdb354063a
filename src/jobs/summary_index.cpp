/*
 * Turns a list of job folder entries, each with an optional file stamp and an optional job
 * summary, into one compact byte string and back. EncodeSummaryIndex fills a body through Writer
 * and puts magic, length and CRC-32 in front; DecodeSummaryIndex checks these three before a
 * Reader goes through the body. The body has no field tags, so both directions must handle the
 * fields in the same order.
 */
#include "jobs/summary_index.hpp"

#include <zlib.h>

#include <cstring>

namespace inkhaven::jobs {
namespace {

// Bits of the flags byte stored with each entry; changing a value changes what existing index
// files mean.
enum : uint8_t { kHasStamp = 1, kHasSummary = 2, kStampDirectory = 4, kStampShared = 8 };

class Writer {
 public:
  std::string out;

  // Seven bits a byte, lowest group first, with the top bit set on every byte but the last: 300
  // becomes AC 02.
  void Unsigned(uint64_t v) {
    while (v >= 0x80) {
      out += static_cast<char>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    out += static_cast<char>(v);
  }
  // Folds the sign into the lowest bit so that small negative values stay short: 0, -1, 1, -2
  // become 0, 1, 2, 3.
  void Signed(int64_t v) { Unsigned((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
  void Byte(uint8_t b) { out += static_cast<char>(b); }
  void Text(std::string_view s) {
    Unsigned(s.size());
    out += s;
  }
  void At(const common::Time& t) {
    Signed(t.UnixNanos());
    Signed(t.offsetSeconds);
  }
  void MaybeAt(const std::optional<common::Time>& t) {
    Byte(t ? 1 : 0);
    if (t) At(*t);
  }
  void Ints(const std::vector<int>& v) {
    Unsigned(v.size());
    for (int x : v) Signed(x);
  }
  void File(const FileRef& f) {
    Text(f.Name);
    Text(f.OriginalPath);
    Signed(f.Size);
    Text(f.SHA256);
    Text(f.Stored);
  }
};

// Reads what Writer wrote; any read past the end or out of range marks the
// whole index as damaged.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool done() const { return at_ == in_.size(); }

  uint64_t Unsigned() {
    uint64_t v = 0;
    // Ten groups cover 64 bits, so a tenth byte that still announces another one is damage.
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= in_.size()) return Fail();
      auto b = static_cast<uint8_t>(in_[at_++]);
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
    return Fail();
  }
  int64_t Signed() {
    uint64_t u = Unsigned();
    // Undoes the folding: for 5 the half is 2 and the odd bit gives a mask of all ones, so the
    // result is -3.
    return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
  }
  int Int() {
    int64_t v = Signed();
    if (v < INT32_MIN || v > INT32_MAX) return static_cast<int>(Fail());
    return static_cast<int>(v);
  }
  uint8_t Byte() {
    if (at_ >= in_.size()) return static_cast<uint8_t>(Fail());
    return static_cast<uint8_t>(in_[at_++]);
  }
  bool Flag() { return Byte() != 0; }
  std::string Text() {
    uint64_t n = Unsigned();
    // Compared with what is left, because at_ + n could wrap round for a damaged length.
    if (n > in_.size() - at_) return Fail(), std::string();
    std::string s(in_.substr(at_, n));
    at_ += n;
    return s;
  }
  common::Time At() {
    common::Time t;
    t.at = common::TimePoint(common::TimePoint::duration(Signed()));
    t.offsetSeconds = Int();
    return t;
  }
  std::optional<common::Time> MaybeAt() {
    if (!Flag()) return std::nullopt;
    return At();
  }
  // A count of items of at least `least` bytes each that the rest can hold.
  size_t Count(size_t least = 1) {
    uint64_t n = Unsigned();
    // Callers size vectors by this count, so it is bounded by the input first: with 10 bytes left
    // and items of at least 4, a count of 3 is refused.
    if (n > (in_.size() - at_) / least) return Fail();
    return n;
  }
  std::vector<int> Ints() {
    std::vector<int> v(Count());
    for (int& x : v) x = Int();
    return v;
  }
  FileRef File() {
    FileRef f;
    f.Name = Text();
    f.OriginalPath = Text();
    f.Size = Signed();
    f.SHA256 = Text();
    f.Stored = Text();
    return f;
  }

 private:
  // Jumping to the end makes later reads yield zeros, empty values and counts of 0, so decoding
  // loops run out without checking each read. It also makes done() true, hence ok() must be asked
  // as well.
  uint64_t Fail() {
    ok_ = false;
    at_ = in_.size();
    return 0;
  }
  std::string_view in_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Leaves out ID, which the entry's folder name supplies, and the members a summary does not carry.
// A field added here needs its counterpart in TakeSummary and a new magic, so that files in the
// former layout are turned away.
void PutSummary(Writer& w, const Job& job) {
  w.Text(job.Name);
  w.At(job.Created);
  w.Byte(job.Simulation);
  w.Text(job.Port);
  w.File(job.PPF);
  w.File(job.DEM);
  w.Signed(job.FileID);
  w.Signed(job.Seed);
  w.Signed(job.Zones);
  w.Unsigned(job.Units.size());
  for (const auto& u : job.Units) {
    w.Signed(u.Unit);
    w.Text(u.Colour);
    w.Ints(u.DEM);
    w.Ints(u.Sent);
  }
  w.Byte(job.LearningApplied);
  w.Text(job.Status.Text());
  w.Text(job.Message);
  w.MaybeAt(job.SentAt);
  w.Text(job.ExportNote);
  w.Byte(job.Final ? 1 : 0);
  if (job.Final) {
    const Final& f = *job.Final;
    w.At(f.Time);
    w.Unsigned(f.Keys.size());
    for (const auto& row : f.Keys) w.Ints(row);
    w.Ints(f.FR);
    w.Text(f.Source);
    w.Signed(f.SkippedResets);
    w.Signed(f.Readings);
  }
  w.MaybeAt(job.ClosedAt);
}

Job TakeSummary(Reader& r, const std::string& folder) {
  Job job;
  job.ID = folder;
  job.Name = r.Text();
  job.Created = r.At();
  job.Simulation = r.Flag();
  job.Port = r.Text();
  job.PPF = r.File();
  job.DEM = r.File();
  job.FileID = r.Signed();
  job.Seed = r.Signed();
  job.Zones = r.Int();
  // A unit takes at least four bytes: its number, the length of its colour and the counts of its
  // two lists.
  job.Units.resize(r.Count(4));
  for (auto& u : job.Units) {
    u.Unit = r.Int();
    u.Colour = r.Text();
    u.DEM = r.Ints();
    u.Sent = r.Ints();
  }
  job.LearningApplied = r.Flag();
  job.Status = records::JobStatus::FromText(r.Text());
  job.Message = r.Text();
  job.SentAt = r.MaybeAt();
  job.ExportNote = r.Text();
  if (r.Flag()) {
    Final f;
    f.Time = r.At();
    f.Keys.resize(r.Count());
    for (auto& row : f.Keys) row = r.Ints();
    f.FR = r.Ints();
    f.Source = r.Text();
    f.SkippedResets = r.Int();
    f.Readings = r.Int();
    job.Final = std::move(f);
  }
  job.ClosedAt = r.MaybeAt();
  return job;
}

void PutLittle(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint64_t TakeLittle(std::string_view in, int bytes) {
  uint64_t v = 0;
  // Through uint8_t first: where char is signed, a byte of 0x80 or more would otherwise fill the
  // higher bits with ones.
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(in[i])) << (8 * i);
  return v;
}

}  // namespace

uint32_t SummaryIndexChecksum(std::string_view body) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes at most 4 GiB a call (uInt); the index is far smaller, but
  // go in pieces all the same.
  for (size_t at = 0; at < body.size();) {
    size_t n = std::min<size_t>(body.size() - at, size_t{1} << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data() + at), static_cast<uInt>(n));
    at += n;
  }
  return static_cast<uint32_t>(crc);
}

std::string EncodeSummaryIndex(const std::vector<IndexEntry>& entries) {
  Writer w;
  w.out.reserve(entries.size() * 512);
  w.Unsigned(entries.size());
  for (const auto& e : entries) {
    w.Text(e.Folder);
    uint8_t flags = 0;
    // The directory and shared bits appear only beside a stamp; a shared file's stamp with a
    // summary gives 1 + 8 + 2 = 11.
    if (e.Stamp) flags |= kHasStamp | (e.Stamp->Directory ? kStampDirectory : 0) | (e.Stamp->Shared ? kStampShared : 0);
    if (e.Summary) flags |= kHasSummary;
    w.Byte(flags);
    if (e.Stamp) {
      w.Unsigned(e.Stamp->Device);
      w.Unsigned(e.Stamp->Inode);
      w.Signed(e.Stamp->Size);
      w.Signed(e.Stamp->ModifiedNs);
      w.Signed(e.Stamp->ChangedNs);
    }
    if (e.Summary) PutSummary(w, *e.Summary);
  }
  std::string file(kSummaryIndexMagic);
  PutLittle(file, w.out.size(), 8);
  PutLittle(file, SummaryIndexChecksum(w.out), 4);
  file += w.out;
  return file;
}

common::Result<std::vector<IndexEntry>> DecodeSummaryIndex(std::string_view bytes) {
  // The size check comes first because the reads at fixed offsets 8 and 16 below rely on it.
  if (bytes.size() < kSummaryIndexHeader || bytes.substr(0, kSummaryIndexMagic.size()) != kSummaryIndexMagic) {
    return common::Failf("not a summary index of this version");
  }
  const uint64_t length = TakeLittle(bytes.substr(8), 8);
  const std::string_view body = bytes.substr(kSummaryIndexHeader);
  if (length != body.size()) return common::Failf("summary index: {} bytes, the header says {}", body.size(), length);
  if (SummaryIndexChecksum(body) != TakeLittle(bytes.substr(16), 4)) return common::Failf("summary index: checksum mismatch");
  Reader r(body);
  // An entry takes at least two bytes: the length of its folder name and its flags.
  std::vector<IndexEntry> out(r.Count(2));
  for (auto& e : out) {
    e.Folder = r.Text();
    const uint8_t flags = r.Byte();
    if (flags & kHasStamp) {
      FileStamp s;
      s.Device = r.Unsigned();
      s.Inode = r.Unsigned();
      s.Size = r.Signed();
      s.ModifiedNs = r.Signed();
      s.ChangedNs = r.Signed();
      s.Directory = (flags & kStampDirectory) != 0;
      s.Shared = (flags & kStampShared) != 0;
      e.Stamp = s;
    }
    if (flags & kHasSummary) e.Summary = std::make_shared<const Job>(TakeSummary(r, e.Folder));
    if (!r.ok()) break;
  }
  // Bytes left over after the last entry count as damage too.
  if (!r.ok() || !r.done()) return common::Failf("summary index: damaged");
  return out;
}

}  // namespace inkhaven::jobs
