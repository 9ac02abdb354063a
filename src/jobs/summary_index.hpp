// The summary index: the summaries of a store's jobs as they were last read,
// each with the stamp of the job.json it came from, kept in one file in the
// store's folder so that the first listing after a start reads only the
// job.json files that changed since. The job folders stay the truth: an entry
// is used only while its job.json still has the stamp it had, and a missing,
// damaged or foreign index is ignored and written anew.
//
//   D/jobs-index.bin
//     magic    8 bytes  "INKJIDX1" (the last byte is the format's version)
//     length   8 bytes  little-endian: bytes of the body
//     checksum 4 bytes  little-endian: CRC-32 of the body
//     body     varint count, then that many entries
//
// An entry: folder name; flags (1 = has a stamp, 2 = has a summary, 4 = the
// stamp is of a folder, 8 = the stamp is shared); the stamp (device, inode as
// varints; size, modified and changed nanoseconds as zigzag varints); the
// summary's fields in the order of Job. Texts are a varint length and bytes;
// lists a varint count and their items; times zigzag nanoseconds since 1970
// and the offset in seconds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "jobs/stamp.hpp"
#include "jobs/store.hpp"

namespace inkhaven::jobs {

inline constexpr char kSummaryIndexFile[] = "jobs-index.bin";
inline constexpr std::string_view kSummaryIndexMagic = "INKJIDX1";
inline constexpr size_t kSummaryIndexHeader = 8 + 8 + 4;  // magic, body length, checksum

struct IndexEntry {
  std::string Folder;
  std::optional<FileStamp> Stamp;   // of its job.json; none when there was none
  std::shared_ptr<const Job> Summary;  // null: the job.json did not load
};

// CRC-32 of the body, as the header holds it.
uint32_t SummaryIndexChecksum(std::string_view body);

// The file's bytes for these entries.
std::string EncodeSummaryIndex(const std::vector<IndexEntry>& entries);

// The entries of an index file, or an error when it is not one, is of
// another version, or is damaged in any way (length, checksum, a field that
// runs past its end). A summary's ID is its folder name.
common::Result<std::vector<IndexEntry>> DecodeSummaryIndex(std::string_view bytes);

}  // namespace inkhaven::jobs
