// Machine::SetRollers and the roller watch: one mode command for all rollers,
// then one tracked switch per changed roller until the press shows it.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/enum_text.hpp"
#include "common/text.hpp"
#include "press/internal.hpp"
#include "press/press.hpp"
#include "protocol/wire.hpp"
#include "records/json_fields.hpp"
#include "serialport/port.hpp"

namespace inkhaven::press {

using common::Error;
using common::Time;

namespace {

constexpr size_t kKeptSwitches = 20;
constexpr Duration kAfterAcceptDrain = std::chrono::milliseconds(300);
constexpr Duration kWatchDrain = std::chrono::milliseconds(30);

using Steady = std::chrono::steady_clock::time_point;

int64_t millisBetween(Steady from, Steady to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::array<uint8_t, 6>& slot(protocol::Modes& m, std::string_view roller) {
  return roller == "iform" ? m.IForm : m.Ductor;
}
uint8_t shownIn(const protocol::Modes& m, const RollerSwitch& sw) {
  return (sw.Roller == "iform" ? m.IForm : m.Ductor)[sw.Unit - 1];
}

bool active(const RollerSwitch& sw, Steady now) {
  return sw.Status == SwitchStatus::Waiting || (sw.Status == SwitchStatus::Done && sw.hold && now < *sw.hold);
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

uint8_t modeCode(std::string_view mode) {
  std::string m = upper(mode);
  if (m == "AUTO") return protocol::kModeAuto;
  if (m == "MANUAL") return protocol::kModeManual;
  return protocol::kModeOff;
}

std::string rollerLabel(std::string_view roller) { return roller == "iform" ? "INK FORM" : "DUCTOR"; }

std::string seconds(Duration d) { return fmt::format("{:.1f} s", std::chrono::duration<double>(d).count()); }

std::vector<RollerSwitch> trimRollers(std::vector<RollerSwitch> list, Steady now) {
  if (list.size() <= kKeptSwitches) return list;
  size_t active_left = std::count_if(list.begin(), list.end(), [&](const RollerSwitch& s) { return active(s, now); });
  std::vector<RollerSwitch> kept;
  for (auto& sw : list) {
    if (active(sw, now)) {
      kept.push_back(std::move(sw));
      --active_left;
    } else if (kept.size() + active_left < kKeptSwitches) {
      kept.push_back(std::move(sw));
    }
  }
  return kept;
}

void Machine::SetRollerTiming(Duration every, Duration timeout, Duration hold) {
  std::lock_guard lock(mu_);
  rollerEvery_ = every;
  rollerTimeout_ = timeout;
  rollerHold_ = hold;
}

void Machine::setLastModes(const ClientPtr& client, const std::string& hex) {
  std::lock_guard lock(mu_);
  if (client == client_ && state_.Last) state_.Last->Modes = hex;
}

RollerOutcome Machine::SetRollers(const std::vector<RollerRequest>& requests, bool simulation,
                                  const std::string& port) {
  DisconnectIfClosed closed_port{this, nullptr};
  std::lock_guard op(op_);
  RollerOutcome out;
  out.Status = "refused";
  auto refuseEarly = [&](std::string message) {
    out.Message = std::move(message);
    return out;
  };

  auto [client, st] = current();
  closed_port.client = client;
  if (!client) return refuseEarly("Nothing was sent. Not connected to the press.");
  if (simulation != st.Simulation || port != st.Port) {
    return refuseEarly("Nothing was sent. The connection changed. Check the connection and try again.");
  }
  if (requests.empty()) return refuseEarly("Nothing was sent. Choose a roller.");
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    std::string mode = upper(r.Mode);
    bool valid = (mode == "AUTO" || mode == "MANUAL") && r.Unit >= 1 && r.Unit <= st.Units &&
                 (r.Roller == "iform" || r.Roller == "ductor");
    for (size_t j = 0; valid && j < i; ++j) {
      if (requests[j].Unit == r.Unit && requests[j].Roller == r.Roller) valid = false;
    }
    if (!valid)
      return refuseEarly(fmt::format("Nothing was sent. Invalid request: unit {} {} {}.", r.Unit, r.Roller, r.Mode));
  }
  for (const auto& sw : st.Rollers) {
    if (sw.Status == SwitchStatus::Waiting && sw.AckMs < 0) {
      return refuseEarly(fmt::format(
          "Nothing was sent. The last command for unit {} {} got no clear answer from the press. Wait until the app "
          "sees the result (at most 30 s), then try again.",
          sw.Unit, rollerLabel(sw.Roller)));
    }
  }

  beginTrace();
  setBusy(BusyState::Rollers);
  auto finish = [&](std::string status, std::string message) {
    out.Status = std::move(status);
    out.Message = std::move(message);
    setBusy(BusyState::None);
    out.Trace = endTrace();
    return out;
  };

  auto before = client->Query(protocol::wire::kModeQuery);
  if (!before) {
    closed_port.note(before.error());
    return finish("refused", "Nothing was sent. Reading the roller modes failed: " + before.error().message());
  }
  auto shown = protocol::DecodeModeStatus(*before);
  if (!shown) return finish("refused", "Nothing was sent. Reading the roller modes failed: " + shown.error().message());
  setLastModes(client, common::HexLower(*before));

  // What the press will show once the switches already under way are done.
  protocol::Modes expected = *shown;
  for (const auto& sw : st.Rollers) {
    if (sw.Status == SwitchStatus::Waiting) slot(expected, sw.Roller)[sw.Unit - 1] = modeCode(sw.To);
  }
  protocol::Modes target = expected;
  for (const auto& r : requests) slot(target, r.Roller)[r.Unit - 1] = modeCode(r.Mode);
  if (target == expected) {
    return finish("unchanged", "The press already shows (or is switching to) these modes. Nothing was sent.");
  }
  for (int u = 0; u < 6; ++u) {
    if (target.IForm[u] == protocol::kModeRaw3 || target.Ductor[u] == protocol::kModeRaw3) {
      return finish("refused", fmt::format("Nothing was sent. Unit {} reports a roller mode this app does not "
                                           "understand (raw 3). Check the press panel.",
                                           u + 1));
    }
  }
  bool still_current;
  {
    std::lock_guard lock(mu_);
    still_current = stillCurrent(client);
  }
  if (!still_current) return finish("refused", "Nothing was sent. The connection was closed.");

  Time sent_at = common::Now();
  const Steady sent_steady = steadyNow();
  auto frame = protocol::ModeFrame(target);
  auto reply = client->SendModes(target);
  std::optional<int64_t> ack_ms;
  protocol::DrainResult extra;
  if (!reply) {
    const Error& err = reply.error();
    closed_port.note(err);
    if (common::Is(err, protocol::ErrNothingSent)) {
      return finish("refused", "Nothing was sent: " + err.message() + ". Check the cable and connect again.");
    }
    if (common::Is(err, protocol::ErrNAK) || common::Is(err, protocol::ErrRetrySignal)) {
      out.Status = "refused";
      out.Message =
          "The press refused the roller change (" + err.message() + "). Nothing was retried. Check the panel.";
    } else {
      out.Status = "uncertain";
      out.Message = "The roller change was sent, but the press gave no clear answer: " + err.message() +
                    ". Watching the press for the new mode.";
    }
  } else {
    out.Status = "sent";
    out.Message = "The press accepted the change. Waiting until it shows the new mode.";
    ack_ms = std::chrono::duration_cast<std::chrono::milliseconds>(reply->Latency).count();
    extra = client->Drain(kAfterAcceptDrain);
  }
  const bool refused = out.Status == "refused";

  std::vector<RollerSwitch> created, stopped;
  bool start_watch = false;
  uint64_t gen = 0;
  std::shared_ptr<Stop> stop;
  {
    std::lock_guard lock(mu_);
    for (const auto& r : requests) {
      uint8_t want = slot(target, r.Roller)[r.Unit - 1];
      if (want == slot(expected, r.Roller)[r.Unit - 1]) continue;
      if (!refused) {
        for (auto& sw : rollers_) {
          if (sw.Unit != r.Unit || sw.Roller != r.Roller) continue;
          sw.hold.reset();
          if (sw.Status == SwitchStatus::Waiting) {
            sw.Status = SwitchStatus::Replaced;
            sw.Message = "A newer change for this roller was sent.";
          }
        }
      }
      RollerSwitch sw;
      sw.ID = ++nextID_;
      sw.Unit = r.Unit;
      sw.Roller = r.Roller;
      uint8_t was = slot(*shown, r.Roller)[r.Unit - 1];
      sw.From = sw.Now = protocol::ModeName(was);
      sw.To = protocol::ModeName(want);
      sw.SentAt = sent_at;
      sw.sent = sent_steady;
      sw.AckMs = ack_ms.value_or(-1);
      sw.deadline = sent_steady + rollerTimeout_;
      sw.Status = SwitchStatus::Waiting;
      if (refused) {
        sw.Status = SwitchStatus::Refused;
        sw.Message = out.Message;
      } else if (was == want) {
        sw.Status = SwitchStatus::Done;
        sw.hold = sent_steady + rollerHold_;
        sw.Message = "The press still showed " + sw.To + ".";
      }
      created.push_back(std::move(sw));
    }
    const bool current_now = stillCurrent(client);
    if (!current_now) {
      for (auto& sw : created) {
        if (sw.Status != SwitchStatus::Waiting) continue;
        sw.Status = SwitchStatus::Stopped;
        sw.Message = "Disconnected before the press showed " + sw.To + ".";
        sw.hold.reset();
        stopped.push_back(sw);
      }
    }
    std::vector<RollerSwitch> list = created;
    list.insert(list.end(), rollers_.begin(), rollers_.end());
    rollers_ = trimRollers(std::move(list), steadyNow());
    if (!refused && !watching_ && current_now) {
      watching_ = true;
      gen = ++watchGen_;
      stop = stop_;
      start_watch = true;
    }
  }

  RollerRecord rec;
  rec.Time = sent_at;
  rec.Kind = RollerRecordKind::Send;
  rec.Before = common::HexLower(*before);
  if (frame) rec.Sent = common::HexLower(*frame);
  rec.Extra = common::HexLower(extra.bytes);
  rec.AckMs = ack_ms;
  rec.Result = out.Status;
  rec.Note = out.Message;
  if (reply && reply->Framed) rec.Note += " The press sent a framed 4D reply.";
  rec.Requests = requests;
  rec.Trace = traceSoFar();
  record(rec, st.Simulation);
  for (const auto& sw : stopped) {
    RollerRecord r;
    r.Time = common::Now();
    r.Kind = RollerRecordKind::Switch;
    r.Result = ToText(SwitchStatus::Stopped);
    r.Note = sw.Message;
    r.Switch = sw;
    record(r, st.Simulation);
  }
  if (start_watch) spawn([this, gen, client, stop] { watchRollers(gen, client, stop); });
  changed();

  out.Switches = std::move(created);
  return finish(out.Status, out.Message);
}

void Machine::watchRollers(uint64_t gen, ClientPtr client, std::shared_ptr<Stop> stop) {
  for (;;) {
    Duration every;
    {
      std::lock_guard lock(mu_);
      every = rollerEvery_;
    }
    if (stop->waitFor(every)) return;
    if (!watchOnce(gen, client)) return;
  }
}

bool Machine::watchOnce(uint64_t gen, const ClientPtr& client) {
  std::unique_lock op(op_);
  bool simulation = false;
  {
    std::lock_guard lock(mu_);
    if (gen != watchGen_) return false;  // a newer watch carries on
    if (client != client_) {
      watching_ = false;
      return false;
    }
    simulation = state_.Simulation;
  }

  auto stray = client->Drain(kWatchDrain);
  if (!stray.bytes.empty()) {
    RollerRecord rec;
    rec.Time = common::Now();
    rec.Kind = RollerRecordKind::Stray;
    rec.Raw = common::HexLower(stray.bytes);
    rec.Note = "bytes arrived without a request";
    record(rec, simulation);
  }

  auto payload = client->Query(protocol::wire::kModeQuery);
  std::optional<Error> failure;
  std::optional<protocol::Modes> modes;
  if (!payload) {
    failure = payload.error();
  } else if (auto decoded = protocol::DecodeModeStatus(*payload)) {
    modes = *decoded;
  } else {
    failure = decoded.error();
  }
  Time t = common::Now();         // for the records
  const Steady at = steadyNow();  // for every decision and duration

  std::vector<RollerRecord> records;
  bool any_active = false;
  {
    std::lock_guard lock(mu_);
    Steady ref = at;
    for (const auto& sw : rollers_) {
      if (active(sw, at) && sw.sent < ref) ref = sw.sent;
    }
    RollerRecord read;
    read.Time = t;
    read.SinceSendMs = millisBetween(ref, at);
    if (failure) {
      read.Kind = RollerRecordKind::ReadError;
      read.Note = failure->message();
    } else {
      read.Kind = RollerRecordKind::Read;
      read.Raw = common::HexLower(*payload);
      if (state_.Last) state_.Last->Modes = read.Raw;
    }
    records.push_back(std::move(read));

    for (auto& sw : rollers_) {
      const SwitchStatus before = sw.Status;
      if (modes && active(sw, at)) {
        uint8_t code = shownIn(*modes, sw);
        uint8_t want = modeCode(sw.To);
        sw.Now = protocol::ModeName(code);
        sw.read = true;
        Duration since = at - sw.sent;
        if (sw.Status == SwitchStatus::Waiting && code == want) {
          sw.Status = SwitchStatus::Done;
          sw.DoneMs = millisBetween(sw.sent, at);
          sw.hold = at + rollerHold_;
          sw.Message = "The press shows " + sw.To + " after " + seconds(since) + ".";
        } else if (sw.Status == SwitchStatus::Done && code != want) {
          sw.Status = SwitchStatus::Reverted;
          if (sw.DoneMs != 0) {
            sw.Message = fmt::format("The press showed {} after {}, then went back to {} after {}.", sw.To,
                                     seconds(std::chrono::milliseconds(sw.DoneMs)), sw.Now, seconds(since));
          } else {
            sw.Message = fmt::format("The press still showed {} when the command was sent, then went to {} after {}.",
                                     sw.To, sw.Now, seconds(since));
          }
        }
      }
      if (sw.Status == SwitchStatus::Waiting && at >= sw.deadline) {
        sw.Status = SwitchStatus::Timeout;
        Duration since = at - sw.sent;
        sw.Message = sw.read ? fmt::format(
                                   "The press still shows {} {} after the command. Nothing was retried. "
                                   "Check the panel.",
                                   sw.Now, seconds(since))
                             : fmt::format(
                                   "The app could not read the roller modes in the {} after the command. "
                                   "Nothing was retried. Check the panel.",
                                   seconds(since));
      }
      if (sw.Status != before) {
        RollerRecord rec;
        rec.Time = t;
        rec.Kind = RollerRecordKind::Switch;
        rec.Result = ToText(sw.Status);
        rec.Note = sw.Message;
        rec.Switch = sw;
        records.push_back(std::move(rec));
      }
    }
    any_active = std::any_of(rollers_.begin(), rollers_.end(), [&](const RollerSwitch& sw) { return active(sw, at); });
    if (!any_active) watching_ = false;
  }

  for (const auto& rec : records) record(rec, simulation);
  op.unlock();
  changed();
  if (failure && common::Is(*failure, serialport::ErrClosed)) {
    spawn([this, client] {
      std::lock_guard conn(conn_);
      disconnect(client);
    });
    return false;
  }
  return any_active;
}

// ---------------------------------------------------------------------------
// JSON.

namespace {

constexpr std::array<common::EnumText<SwitchStatus>, 7> kSwitchStatusTexts{{
    {SwitchStatus::Waiting, "waiting"},
    {SwitchStatus::Done, "done"},
    {SwitchStatus::Reverted, "reverted"},
    {SwitchStatus::Timeout, "timeout"},
    {SwitchStatus::Refused, "refused"},
    {SwitchStatus::Replaced, "replaced"},
    {SwitchStatus::Stopped, "stopped"},
}};

constexpr std::array<common::EnumText<RollerRecordKind>, 5> kRollerRecordKindTexts{{
    {RollerRecordKind::Send, "send"},
    {RollerRecordKind::Switch, "switch"},
    {RollerRecordKind::Read, "read"},
    {RollerRecordKind::ReadError, "read-error"},
    {RollerRecordKind::Stray, "stray"},
}};

}  // namespace

std::string_view ToText(SwitchStatus s) { return common::TextOf(kSwitchStatusTexts, s); }
std::optional<SwitchStatus> SwitchStatusFromText(std::string_view text) {
  return common::ValueOf(kSwitchStatusTexts, text);
}

std::string_view ToText(RollerRecordKind k) { return common::TextOf(kRollerRecordKindTexts, k); }
std::optional<RollerRecordKind> RollerRecordKindFromText(std::string_view text) {
  return common::ValueOf(kRollerRecordKindTexts, text);
}

common::Json ToJson(const RollerRequest& r) {
  common::Json j = common::Json::object();
  j["unit"] = r.Unit;
  j["roller"] = r.Roller;
  j["mode"] = r.Mode;
  return j;
}

common::Result<RollerRequest> RollerRequestFromJson(const common::Json& j) {
  INK_RETURN_IF_ERROR(records::RequireObject(j));
  RollerRequest r;
  for (auto ok : {records::ReadField(j, "unit", r.Unit), records::ReadField(j, "roller", r.Roller),
                  records::ReadField(j, "mode", r.Mode)}) {
    INK_RETURN_IF_ERROR(ok);
  }
  return r;
}

common::Json ToJson(const RollerSwitch& s) {
  common::Json j = common::Json::object();
  j["id"] = s.ID;
  j["unit"] = s.Unit;
  j["roller"] = s.Roller;
  j["from"] = s.From;
  j["to"] = s.To;
  j["status"] = ToText(s.Status);
  j["sentAt"] = common::FormatRFC3339(s.SentAt);
  j["ackMs"] = s.AckMs;
  j["doneMs"] = s.DoneMs;
  j["now"] = s.Now;
  j["message"] = s.Message;
  return j;
}

common::Json ToJson(const RollerOutcome& o) {
  common::Json j = common::Json::object();
  j["status"] = o.Status;
  j["message"] = o.Message;
  common::Json switches = common::Json::array();
  for (const auto& s : o.Switches) switches.push_back(ToJson(s));
  j["switches"] = std::move(switches);
  j["trace"] = o.Trace;
  return j;
}

common::Json ToJson(const RollerRecord& r) {
  common::Json j = common::Json::object();
  j["t"] = common::FormatRFC3339(r.Time);
  j["kind"] = ToText(r.Kind);
  common::SetIfNotEmpty(j, "raw", r.Raw);
  common::SetIfNotEmpty(j, "before", r.Before);
  common::SetIfNotEmpty(j, "sent", r.Sent);
  common::SetIfNotEmpty(j, "extra", r.Extra);
  if (r.AckMs) j["ackMs"] = *r.AckMs;
  common::SetIfNotEmpty(j, "result", r.Result);
  common::SetIfNotEmpty(j, "note", r.Note);
  if (r.SinceSendMs) j["sinceSendMs"] = *r.SinceSendMs;
  if (r.Switch) j["switch"] = ToJson(*r.Switch);
  if (!r.Requests.empty()) {
    common::Json reqs = common::Json::array();
    for (const auto& q : r.Requests) reqs.push_back(ToJson(q));
    j["requests"] = std::move(reqs);
  }
  common::SetIfNotEmpty(j, "trace", r.Trace);
  return j;
}

}  // namespace inkhaven::press
