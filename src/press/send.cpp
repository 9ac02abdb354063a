// Machine::Send: one absolute key frame, checked by reading the press back.
#include "common/text.hpp"
#include "press/internal.hpp"
#include "press/press.hpp"
#include "protocol/wire.hpp"
#include "serialport/port.hpp"

namespace inkhaven::press {

using common::Error;

namespace {
// Key lines listed at most; INK FR lines come on top of them.
constexpr size_t kMaxKeyMismatches = 40;
}  // namespace

SendOutcome Machine::Send(const SendRequest& req) {
  DisconnectIfClosed closed_port{this, nullptr};
  std::lock_guard op(op_);  // held through the caller's AfterSend
  SendOutcome out;

  auto [client, st] = current();
  closed_port.client = client;
  auto refuseEarly = [&](std::string message) {
    out.Message = std::move(message);
    if (req.AfterSend) req.AfterSend(out);
    return out;
  };
  if (!client) return refuseEarly("Nothing was sent. Not connected to the press.");
  if (req.Simulation != st.Simulation || req.Port != st.Port) {
    return refuseEarly(
        "Nothing was sent. The connection changed while the job was being saved. Check the connection and send "
        "again.");
  }
  if (st.RollerSwitching) {
    return refuseEarly(
        "Nothing was sent. A roller switch is still running. Wait until it is finished (at most 30 s), then send "
        "again.");
  }

  beginTrace();
  setBusy(BusyState::Sending);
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
  if (units != st.Units || zones != st.Zones) {
    return refuse(
        fmt::format("Nothing was sent. The press now reports {} units and {} zones (was {} and {}). "
                    "Connect again.",
                    units, zones, st.Units, st.Zones));
  }
  if (req.Zones != zones) {
    return refuse(fmt::format("Nothing was sent. The job has {} zones, the press has {}.", req.Zones, zones));
  }
  for (const auto& [unit, row] : req.Keys) {
    if (unit < 1 || unit > units) {
      return refuse(fmt::format("Nothing was sent. The job uses unit {}, the press has {} units.", unit, units));
    }
    if (static_cast<int>(row.size()) != zones) {
      return refuse(
          fmt::format("Nothing was sent. Unit {} has {} keys, the press has {} zones.", unit, row.size(), zones));
    }
    for (size_t k = 0; k < row.size(); ++k) {
      if (row[k] < 0 || row[k] > 99) {
        return refuse(fmt::format("Nothing was sent. Unit {} key {} is {}; keys must be 0..99.", unit, k + 1, row[k]));
      }
    }
  }

  auto before = values(*client, units, zones);
  if (!before) {
    closed_port.note(before.error());
    return refuse("Nothing was sent. Reading the current values failed: " + before.error().message());
  }
  out.Before = *before;
  // Units the job does not use, and every fountain roller, go back as the
  // press has them.
  out.SentKeys = before->Keys;
  for (const auto& [unit, row] : req.Keys) out.SentKeys[unit - 1] = row;
  out.SentFR = before->FR;

  // A disconnect may have been asked for while the values were read; it
  // waits for the wire, so the frame must not go out after it.
  bool still_current;
  {
    std::lock_guard lock(mu_);
    still_current = stillCurrent(client);
  }
  if (!still_current) return refuse("Nothing was sent. The connection was closed.");

  auto sent = client->SendAbsolute(out.SentKeys, out.SentFR);
  if (!sent) {
    const Error& err = sent.error();
    closed_port.note(err);
    if (common::Is(err, protocol::ErrNothingSent)) {
      return refuse("Nothing was sent: " + err.message() + ". Check the cable and connect again.");
    }
    out.Transmitted = true;
    if (common::Is(err, protocol::ErrNAK) || common::Is(err, protocol::ErrRetrySignal)) {
      return refuse("The press refused the values (" + err.message() + "). Check the press, then read again.");
    }
    std::string message = "The values were sent, but the press gave no clear answer: " + err.message() +
                          ". Check the panel before printing.";
    if (common::Is(err, serialport::ErrClosed)) message += " The port was closed; connect again.";
    return finish(SendStatus::Uncertain, message);
  }
  out.Transmitted = true;

  auto after = values(*client, units, zones);
  if (!after) {
    closed_port.note(after.error());
    return finish(SendStatus::Uncertain, "The press accepted the values (ACK), but the check read failed: " +
                                             after.error().message() + ". Check the panel.");
  }
  out.After = *after;
  // The cap counts key lines only, so an INK FR line listed early never
  // pushes a key line out.
  size_t key_lines = 0;
  for (size_t u = 0; u < out.SentKeys.size(); ++u) {
    for (size_t k = 0; k < out.SentKeys[u].size(); ++k) {
      int shown = after->Keys[u][k];
      if (shown != out.SentKeys[u][k] && key_lines < kMaxKeyMismatches) {
        out.Mismatches.push_back(
            fmt::format("unit {} key {}: sent {}, press shows {}", u + 1, k + 1, out.SentKeys[u][k], shown));
        ++key_lines;
      }
    }
    if (after->FR[u] != out.SentFR[u]) {
      out.Mismatches.push_back(
          fmt::format("unit {} INK FR: kept {}, press shows {}", u + 1, out.SentFR[u], after->FR[u]));
    }
  }

  {
    std::lock_guard lock(mu_);
    if (client == client_) {
      records::Snapshot last = *after;
      if (state_.Last) {
        last.Alt = state_.Last->Alt;
        last.Modes = state_.Last->Modes;
      }
      state_.Last = std::move(last);
      state_.LastPoll = common::Now();
    }
  }
  if (!out.Mismatches.empty()) {
    return finish(SendStatus::Mismatch,
                  "The press accepted the values, but the check read shows differences. Check the panel.");
  }
  return finish(SendStatus::Sent, "All key values were loaded and checked. INK FR was kept as it was.");
}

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
