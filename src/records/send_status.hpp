// The status of a key send, as the press reports it and as job.json keeps it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace inkhaven::records {

// Sending is a job's status while its send is under way; a send outcome ends
// in one of the others.
enum class SendStatus { Sending, Refused, Uncertain, Mismatch, Sent };

// "sending", "refused", "uncertain", "mismatch", "sent".
std::string_view ToText(SendStatus s);
std::optional<SendStatus> SendStatusFromText(std::string_view text);

// A job's status as job.json holds it. A text this version does not know (one
// a newer version wrote, or none at all in an older file) is kept as it was
// read: the job still loads, shows that text, and is written back with it.
class JobStatus {
 public:
  JobStatus() = default;                  // the empty text, as a record that never had a status
  JobStatus(SendStatus s) : known_(s) {}  // NOLINT: a known status is a job status

  static JobStatus FromText(std::string_view text);

  // The known status; nothing for a kept text.
  std::optional<SendStatus> Known() const { return known_; }
  std::string_view Text() const { return known_ ? ToText(*known_) : std::string_view(other_); }

  bool operator==(SendStatus s) const { return known_ == s; }
  friend bool operator==(const JobStatus&, const JobStatus&) = default;

 private:
  std::optional<SendStatus> known_;
  std::string other_;  // the text as read, when not known
};

}  // namespace inkhaven::records
