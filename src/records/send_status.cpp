/*
 * Translates send statuses to and from their texts through one table, so both directions agree. A
 * new status needs its row there and the array size raised.
 */
#include "records/send_status.hpp"

#include <array>

#include "common/enum_text.hpp"

namespace inkhaven::records {

namespace {

constexpr std::array<common::EnumText<SendStatus>, 5> kSendStatusTexts{{
    {SendStatus::Sending, "sending"},
    {SendStatus::Refused, "refused"},
    {SendStatus::Uncertain, "uncertain"},
    {SendStatus::Mismatch, "mismatch"},
    {SendStatus::Sent, "sent"},
}};

}  // namespace

std::string_view ToText(SendStatus s) { return common::TextOf(kSendStatusTexts, s); }

std::optional<SendStatus> SendStatusFromText(std::string_view text) { return common::ValueOf(kSendStatusTexts, text); }

JobStatus JobStatus::FromText(std::string_view text) {
  JobStatus status;
  status.known_ = SendStatusFromText(text);
  // The text is kept only when unknown, so a status read as "sent" equals one built from
  // SendStatus::Sent.
  if (!status.known_) status.other_ = std::string(text);
  return status;
}

}  // namespace inkhaven::records
