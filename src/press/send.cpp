// Machine::Send: one absolute key frame, checked by reading the press back.
#include "common/text.hpp"
#include "press/internal.hpp"
#include "press/press.hpp"
#include "press/rules.hpp"
#include "protocol/wire.hpp"
#include "serialport/port.hpp"

namespace inkhaven::press {

using internal::values;

// Runs one send in a fixed order: checks against the held state, the configuration query, the key
// checks, a read of the current values, one absolute frame, then a second read to compare. Every
// return goes through refuseEarly or finish, so AfterSend, when set, gets the outcome once and
// still under op_.
SendOutcome Machine::Send(const SendRequest& req) {
  // Declared before the lock, so its destructor runs only after op_ has been released.
  DisconnectIfClosed closed_port{this, nullptr};
  common::MutexLock op(op_);  // held through the caller's AfterSend
  SendOutcome out;

  auto [client, st] = current();
  closed_port.client = client;
  auto refuseEarly = [&](std::string message) {
    out.Message = std::move(message);
    if (req.AfterSend) req.AfterSend(out);
    return out;
  };
  if (!client) return refuseEarly("Nothing was sent. Not connected to the press.");
  if (auto refusal = CheckSendState(req, st)) return refuseEarly(std::move(*refusal));

  beginTrace();
  setBusy(BusyState::Sending);
  // The busy state is cleared and the trace stored before AfterSend runs, so the callback sees a
  // complete outcome.
  auto finish = [&](SendStatus status, std::string message) {
    out.Status = status;
    out.Message = std::move(message);
    setBusy(BusyState::None);
    out.Trace = endTrace();
    if (req.AfterSend) req.AfterSend(out);
    return out;
  };
  auto refuse = [&](std::string message) { return finish(SendStatus::Refused, std::move(message)); };

  // The press may have been changed or swapped since the connect.
  auto config = client->Query(protocol::wire::kConfigQuery);
  if (!config) {
    closed_port.note(config.error());
    return refuse("Nothing was sent. The configuration query failed: " + config.error().message());
  }
  auto counts = protocol::DecodeConfiguration(*config);
  if (!counts) return refuse("Nothing was sent. The configuration query failed: " + counts.error().message());
  const int units = counts->units, zones = counts->zones;
  // The counts come from the reply just decoded, while st was taken at the start; comparing the
  // two shows a press that differs from the one connected.
  if (auto refusal = CheckSendKeys(req, st, units, zones)) return refuse(std::move(*refusal));

  auto before = values(*client, units, zones);
  if (!before) {
    closed_port.note(before.error());
    return refuse("Nothing was sent. Reading the current values failed: " + before.error().message());
  }
  out.Before = *before;
  // Units the job does not use, and every fountain roller, go back as the
  // press has them.
  out.SentKeys = KeysToSend(*before, req.Keys);
  // An absolute frame holds whole units with a roller byte each, so nothing can be left out: a job
  // for unit 2 on a four-unit press still sends four rows and four FR values.
  out.SentFR = before->FR;

  // A disconnect may have been asked for while the values were read; it
  // waits for the wire, so the frame must not go out after it.
  if (!stillCurrentNow(client)) return refuse("Nothing was sent. The connection was closed.");

  auto sent = client->SendAbsolute(out.SentKeys, out.SentFR);
  if (!sent) {
    closed_port.note(sent.error());
    SendVerdict verdict = SendErrorVerdict(sent.error());
    // A failed exchange does not prove that the press kept its old values; the answer may be all
    // that was lost. The verdict decides, not the failure itself.
    out.Transmitted = verdict.Transmitted;
    return finish(verdict.Status, std::move(verdict.Message));
  }
  // Set before the check read, so a failure there still reports the frame as transmitted.
  out.Transmitted = true;

  auto after = values(*client, units, zones);
  if (!after) {
    closed_port.note(after.error());
    return finish(SendStatus::Uncertain, "The press accepted the values (ACK), but the check read failed: " +
                                             after.error().message() + ". Check the panel.");
  }
  out.After = *after;
  out.Mismatches = ListMismatches(out.SentKeys, out.SentFR, *after);
  // Stored before the mismatches are judged, so the state shows what the press really holds even
  // when it differs from the job.
  keepCheckRead(client, *after);
  if (!out.Mismatches.empty()) {
    return finish(SendStatus::Mismatch,
                  "The press accepted the values, but the check read shows differences. Check the panel.");
  }
  return finish(SendStatus::Sent, "All key values were loaded and checked. INK FR was kept as it was.");
}

// Makes the check read the latest known state, unless the connection was replaced meanwhile. Alt
// and Modes are carried over from the previous snapshot, if there is one.
void Machine::keepCheckRead(const ClientPtr& client, const records::Snapshot& after) {
  common::MutexLock lock(mu_);
  if (client != client_) return;
  records::Snapshot last = after;
  if (state_.Last) {
    last.Alt = state_.Last->Alt;
    last.Modes = state_.Last->Modes;
  }
  state_.Last = std::move(last);
  state_.LastPoll = common::Now();
}

// "before" and "after" are left out when that read did not succeed; the other fields are written
// for every outcome.
common::Json ToJson(const SendOutcome& o) {
  common::Json j = common::Json::object();
  j["status"] = records::ToText(o.Status);
  j["message"] = o.Message;
  j["transmitted"] = o.Transmitted;
  if (o.Before) j["before"] = records::ToJson(*o.Before);
  j["sentKeys"] = o.SentKeys;
  j["sentFr"] = o.SentFR;
  if (o.After) j["after"] = records::ToJson(*o.After);
  j["mismatches"] = o.Mismatches;
  j["trace"] = o.Trace;
  return j;
}

}  // namespace inkhaven::press
