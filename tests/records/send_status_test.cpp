#include "records/send_status.hpp"

#include <gtest/gtest.h>

namespace inkhaven::records {
namespace {

TEST(SendStatusTest, EveryValueRoundTripsThroughItsText) {
  const std::pair<SendStatus, const char*> cases[] = {
      {SendStatus::Sending, "sending"},   {SendStatus::Refused, "refused"}, {SendStatus::Uncertain, "uncertain"},
      {SendStatus::Mismatch, "mismatch"}, {SendStatus::Sent, "sent"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(ToText(value), text);
    EXPECT_EQ(SendStatusFromText(text), value) << text;
    JobStatus job = JobStatus::FromText(text);
    EXPECT_EQ(job, JobStatus(value)) << text;
    EXPECT_EQ(job.Text(), text);
  }
  for (const char* unknown : {"", "Sent", "sent ", "partial"}) {
    EXPECT_FALSE(SendStatusFromText(unknown)) << unknown;
  }
}

// A job.json written by another version may hold a status this one does not
// know, or none: the text is kept, and no known status matches it.
TEST(SendStatusTest, JobStatusKeepsAnUnknownText) {
  for (const char* text : {"partial", "", "SENT"}) {
    JobStatus job = JobStatus::FromText(text);
    EXPECT_EQ(job.Text(), text);
    EXPECT_FALSE(job.Known()) << text;
    for (SendStatus s :
         {SendStatus::Sending, SendStatus::Refused, SendStatus::Uncertain, SendStatus::Mismatch, SendStatus::Sent}) {
      EXPECT_FALSE(job == s) << text;
    }
  }
  EXPECT_EQ(JobStatus().Text(), "");
  EXPECT_FALSE(JobStatus::FromText("partial") == JobStatus::FromText("other"));
}

}  // namespace
}  // namespace inkhaven::records
