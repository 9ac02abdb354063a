// Machine::SetRollers and the roller watch: one mode command for all rollers,
// then one tracked switch per changed roller until the press shows it.
#include <algorithm>
#include <cmath>

#include "common/enum_text.hpp"
#include "common/text.hpp"
#include "press/internal.hpp"
#include "press/press.hpp"
#include "press/rules.hpp"
#include "protocol/wire.hpp"
#include "records/json_fields.hpp"
#include "serialport/port.hpp"

namespace inkhaven::press {

using internal::seconds;
using internal::trimRollers;

using common::Error;
using common::Time;

namespace {

// A limit for finished switches only: trimRollers never drops an active one, so the list can grow
// past 20.
constexpr size_t kKeptSwitches = 20;
constexpr Duration kAfterAcceptDrain = std::chrono::milliseconds(300);
constexpr Duration kWatchDrain = std::chrono::milliseconds(30);

// Whole milliseconds with the fraction cut off, so 1999.9 ms gives 1999.
int64_t millisBetween(Steady from, Steady to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

namespace internal {
// One decimal is enough for operator messages: 12340 ms reads "12.3 s".
std::string seconds(Duration d) { return fmt::format("{:.1f} s", std::chrono::duration<double>(d).count()); }

// Expects the list newest first and keeps that order. Active switches all stay, since dropping one
// would end its tracking without a result; the newest finished ones fill the places left. With 22
// entries of which 3 are active, the 17 newest finished ones stay, 20 in all.
std::vector<RollerSwitch> trimRollers(std::vector<RollerSwitch> list, Steady now) {
  if (list.size() <= kKeptSwitches) return list;
  size_t active_left = std::count_if(list.begin(), list.end(), [&](const RollerSwitch& s) { return IsActive(s, now); });
  std::vector<RollerSwitch> kept;
  for (auto& sw : list) {
    if (IsActive(sw, now)) {
      kept.push_back(std::move(sw));
      // The place reserved for this switch is now taken by it, so the sum tested below is
      // unchanged by active entries and grows only with finished ones.
      --active_left;
    } else if (kept.size() + active_left < kKeptSwitches) {
      kept.push_back(std::move(sw));
    }
  }
  return kept;
}
}  // namespace internal

// The interval is read before each wait of the watch and the hold in each round, so both reach a
// running watch. The timeout is built into a switch's deadline when it is created, so switches
// already tracked keep their old deadline.
void Machine::SetRollerTiming(Duration every, Duration timeout, Duration hold) {
  common::MutexLock lock(mu_);
  rollerEvery_ = every;
  rollerTimeout_ = timeout;
  rollerHold_ = hold;
}

// An answer that arrives after the connection was replaced must not end up in the new connection's
// state, hence the client comparison. Without a last reading there is nothing to attach the modes
// to, and they are dropped.
void Machine::setLastModes(const ClientPtr& client, const std::string& hex) {
  common::MutexLock lock(mu_);
  if (client == client_ && state_.Last) state_.Last->Modes = hex;
}

// Holds op_ from the checks to the return, so no watch round can step the switches between reading
// the modes and tracking the new command. The steps are: check the requests, read the modes, work
// out the full target, send it once, create the switches, then start a watch if none is running.
RollerOutcome Machine::SetRollers(const std::vector<RollerRequest>& requests, bool simulation,
                                  const std::string& port) {
  DisconnectIfClosed closed_port{this, nullptr};
  common::MutexLock op(op_);
  RollerOutcome out;
  // For refusals before the trace and the busy state are set; it leaves both alone.
  auto refuseEarly = [&](std::string message) {
    out.Status = RollerOutcomeStatus::Refused;
    out.Message = std::move(message);
    return out;
  };

  // Taken after op_ is held, so that a wait for another operation does not leave an outdated
  // client or switch list here.
  auto [client, st] = current();
  closed_port.client = client;
  if (!client) return refuseEarly("Nothing was sent. Not connected to the press.");
  if (auto refusal = CheckRollerRequests(requests, st, simulation, port)) return refuseEarly(std::move(*refusal));

  beginTrace();
  setBusy(BusyState::Rollers);
  // From here on each return goes through finish; a plain return would leave the state busy and
  // the trace running.
  auto finish = [&](RollerOutcomeStatus status, std::string message) {
    out.Status = status;
    out.Message = std::move(message);
    setBusy(BusyState::None);
    out.Trace = endTrace();
    return out;
  };
  auto refuse = [&](std::string message) { return finish(RollerOutcomeStatus::Refused, std::move(message)); };

  // The command carries the modes of all rollers, so it needs a fresh read: rollers nobody asked
  // to change are sent back as the press shows them now.
  auto before = client->Query(protocol::wire::kModeQuery);
  if (!before) {
    closed_port.note(before.error());
    return refuse("Nothing was sent. Reading the roller modes failed: " + before.error().message());
  }
  auto shown = protocol::DecodeModeStatus(*before);
  if (!shown) return refuse("Nothing was sent. Reading the roller modes failed: " + shown.error().message());
  // Published even when the command is then refused or unnecessary, because the read itself is
  // valid.
  setLastModes(client, common::HexLower(*before));

  const RollerTargets targets = TargetModes(*shown, st.Rollers, requests);
  if (auto stop = CheckTargets(targets)) return finish(stop->Status, std::move(stop->Message));
  // The query takes time, and the connection may have ended meanwhile. This is the last point
  // where giving up still means that nothing was sent.
  if (!stillCurrentNow(client)) return refuse("Nothing was sent. The connection was closed.");

  SwitchStart start;
  // Both clocks are read before the write, so deadlines and durations include the exchange itself.
  start.sentAt = common::Now();
  start.sent = steadyNow();
  // Built only for the record; SendModes gets the modes, not this frame.
  auto frame = protocol::ModeFrame(targets.target);
  auto reply = client->SendModes(targets.target);
  if (!reply) closed_port.note(reply.error());
  bool nothing_sent = false;
  RollerVerdict verdict = ReplyVerdict(reply, nothing_sent);
  // The press saw nothing, so there is no switch to track, no ID to use up and no roller record to
  // write.
  if (nothing_sent) return finish(verdict.Status, std::move(verdict.Message));
  protocol::DrainResult extra;
  // Bytes that trail an acceptance are collected here and recorded as Extra with the command that
  // preceded them, instead of turning up as stray bytes in the next watch round. Without an
  // acceptance ackMs stays empty, which the switches store as -1.
  if (reply) {
    start.ackMs = std::chrono::duration_cast<std::chrono::milliseconds>(reply->Latency).count();
    extra = client->Drain(kAfterAcceptDrain);
  }
  out.Status = verdict.Status;
  out.Message = verdict.Message;
  const bool refused = verdict.Status == RollerOutcomeStatus::Refused;

  std::vector<RollerSwitch> created, stopped;
  bool start_watch = false;
  uint64_t gen = 0;
  std::shared_ptr<Stop> stop;
  {
    // IDs, replacement, the new list and the decision to start a watch belong to one locked step,
    // so a state copy never shows half of it.
    common::MutexLock lock(mu_);
    start.timeout = rollerTimeout_;
    start.hold = rollerHold_;
    // With nextID_ at 7 and two changed rollers, the new switches get 8 and 9 and nextID_ becomes
    // 9.
    created = NewSwitches(requests, *shown, targets, verdict, start, nextID_ + 1);
    nextID_ += static_cast<int>(created.size());
    // A refused command replaces nothing: the earlier switches are still what the press is
    // expected to do.
    if (!refused) ReplaceSwitches(rollers_, created);
    // If the connection ended during the exchange, no watch will follow the new switches, so the
    // waiting ones are stopped at once and recorded below.
    const bool current_now = stillCurrent(client);
    if (!current_now) {
      for (auto& sw : created) {
        if (!StopSwitch(sw)) continue;
        sw.hold.reset();
        stopped.push_back(sw);
      }
    }
    // New switches go in front to keep the list newest first, which trimRollers relies on.
    std::vector<RollerSwitch> list = created;
    list.insert(list.end(), rollers_.begin(), rollers_.end());
    rollers_ = trimRollers(std::move(list), steadyNow());
    // One watch serves all switches: a running one finds the new entries in rollers_ on its next
    // round. A new watch gets its own generation number, by which an older loop notices that it
    // has been superseded.
    if (!refused && !watching_ && current_now) {
      watching_ = true;
      gen = ++watchGen_;
      stop = stop_;
      start_watch = true;
    }
  }

  RollerRecord rec;
  rec.Time = start.sentAt;
  rec.Kind = RollerRecordKind::Send;
  rec.Before = common::HexLower(*before);
  // If the frame could not be built, Sent stays empty and is left out of the JSON.
  if (frame) rec.Sent = common::HexLower(*frame);
  rec.Extra = common::HexLower(extra.bytes);
  rec.AckMs = start.ackMs;
  rec.Result = ToText(out.Status);
  rec.Note = out.Message;
  if (reply && reply->Framed) rec.Note += " The press sent a framed 4D reply.";
  rec.Requests = requests;
  // Takes the trace without ending it; finish ends it for the outcome.
  rec.Trace = traceSoFar();
  record(rec, st.Simulation);
  for (const auto& sw : stopped) record(SwitchRecord(sw, common::Now()), st.Simulation);
  // The new watch cannot touch the wire before this method returns and frees op_, so its records
  // follow the send record.
  if (start_watch) spawn([this, gen, client, stop] { watchRollers(gen, client, stop); });
  changed();

  out.Switches = std::move(created);
  return finish(out.Status, out.Message);
}

// Waits first and reads afterwards, so the press has one interval to act before the first check.
// The wait holds no lock, which leaves the wire free for sends and readings.
void Machine::watchRollers(uint64_t gen, ClientPtr client, std::shared_ptr<Stop> stop) {
  for (;;) {
    Duration every;
    {
      common::MutexLock lock(mu_);
      every = rollerEvery_;
    }
    if (stop->waitFor(every)) return;
    if (!watchOnce(gen, client)) return;
  }
}

// One round: collect stray bytes, read the modes, step the switches, then report. False ends the
// loop, because the watch was superseded, the connection is gone or no switch is active any more.
bool Machine::watchOnce(uint64_t gen, const ClientPtr& client) {
  common::MutexLock op(op_);
  bool simulation = false;
  {
    common::MutexLock lock(mu_);
    // watching_ now belongs to the newer watch, so it must not be cleared here.
    if (gen != watchGen_) return false;  // a newer watch carries on
    if (client != client_) {
      // Cleared so that a later command can start a watch of its own.
      watching_ = false;
      return false;
    }
    simulation = state_.Simulation;
  }

  // Drained before the query, so that unrequested bytes get a record of their own.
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
  // A failed read does not cut the round short: the switches are still stepped without modes, so
  // their deadlines keep counting.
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
  // Read once, after the answer, so that all switches and the final activity check are judged at
  // the same moment.
  const Steady at = steadyNow();  // for every decision and duration

  std::vector<RollerRecord> records;
  bool any_active = false;
  {
    common::MutexLock lock(mu_);
    // The time is counted from the oldest active send: with switches sent 12 s and 4 s ago,
    // SinceSendMs is 12000. With none active it is 0.
    Steady ref = at;
    for (const auto& sw : rollers_) {
      if (IsActive(sw, at) && sw.sent < ref) ref = sw.sent;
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
    // The read goes first, so the log shows the evidence before the switch changes that follow
    // from it.
    records.push_back(std::move(read));

    for (auto& sw : rollers_) {
      if (StepSwitch(sw, modes, at, rollerHold_)) records.push_back(SwitchRecord(sw, t));
    }
    // A done switch whose hold is still running counts as active and keeps the watch going, or a
    // revert would go unnoticed.
    any_active =
        std::any_of(rollers_.begin(), rollers_.end(), [&](const RollerSwitch& sw) { return IsActive(sw, at); });
    // Cleared under the same lock as the check, so the next command sees that it has to start a
    // new watch.
    if (!any_active) watching_ = false;
  }

  // Outside mu_ because of the hook, but still under op_, so the records keep the order of the
  // wire operations.
  for (const auto& rec : records) record(rec, simulation);
  // The wire is freed before the state is published and before conn_ is wanted, as conn_ must not
  // be taken under op_.
  op.Unlock();
  changed();
  // The port closed itself. The disconnect may have to wait for conn_, so it runs as its own task
  // and this loop ends right away.
  if (failure && common::Is(*failure, serialport::ErrClosed)) {
    spawn([this, client] {
      common::MutexLock conn(conn_);
      disconnect(client);
    });
    return false;
  }
  return any_active;
}

// ---------------------------------------------------------------------------
// JSON.

namespace {

// One table serves both directions, so writing and parsing cannot drift apart. A new status needs
// a row here and a larger array size.
constexpr std::array<common::EnumText<SwitchStatus>, 7> kSwitchStatusTexts{{
    {SwitchStatus::Waiting, "waiting"},
    {SwitchStatus::Done, "done"},
    {SwitchStatus::Reverted, "reverted"},
    {SwitchStatus::Timeout, "timeout"},
    {SwitchStatus::Refused, "refused"},
    {SwitchStatus::Replaced, "replaced"},
    {SwitchStatus::Stopped, "stopped"},
}};

constexpr std::array<common::EnumText<Roller>, 2> kRollerTexts{{
    {Roller::IForm, "iform"},
    {Roller::Ductor, "ductor"},
}};

// For messages to the operator only; requests and JSON use the texts of kRollerTexts.
constexpr std::array<common::EnumText<Roller>, 2> kRollerLabels{{
    {Roller::IForm, "INK FORM"},
    {Roller::Ductor, "DUCTOR"},
}};

constexpr std::array<common::EnumText<RollerOutcomeStatus>, 4> kRollerOutcomeStatusTexts{{
    {RollerOutcomeStatus::Refused, "refused"},
    {RollerOutcomeStatus::Unchanged, "unchanged"},
    {RollerOutcomeStatus::Uncertain, "uncertain"},
    {RollerOutcomeStatus::Sent, "sent"},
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

std::string_view ToText(Roller r) { return common::TextOf(kRollerTexts, r); }
std::optional<Roller> RollerFromText(std::string_view text) { return common::ValueOf(kRollerTexts, text); }
std::string_view RollerLabel(Roller r) { return common::TextOf(kRollerLabels, r); }

std::string_view ToText(RollerOutcomeStatus s) { return common::TextOf(kRollerOutcomeStatusTexts, s); }
std::optional<RollerOutcomeStatus> RollerOutcomeStatusFromText(std::string_view text) {
  return common::ValueOf(kRollerOutcomeStatusTexts, text);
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

// Checks the form only; unit range, roller and mode are judged later by CheckRollerRequests. The
// three reads all run before the loop, which returns the first failure in the order unit, roller,
// mode.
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
  j["roller"] = ToText(s.Roller);
  j["from"] = s.From;
  j["to"] = s.To;
  j["status"] = ToText(s.Status);
  j["sentAt"] = common::FormatRFC3339(s.SentAt);
  // Written even when it is -1, unlike in a record, where a missing acceptance leaves the key out.
  j["ackMs"] = s.AckMs;
  // 0 until the target is seen, and also when the press already showed it at the send.
  j["doneMs"] = s.DoneMs;
  j["now"] = s.Now;
  j["message"] = s.Message;
  return j;
}

common::Json ToJson(const RollerOutcome& o) {
  common::Json j = common::Json::object();
  j["status"] = ToText(o.Status);
  j["message"] = o.Message;
  // Created as an array up front, so an outcome without switches gives an empty list.
  common::Json switches = common::Json::array();
  for (const auto& s : o.Switches) switches.push_back(ToJson(s));
  j["switches"] = std::move(switches);
  j["trace"] = o.Trace;
  return j;
}

// Unused fields are left out, so a line holds just what its kind filled in: a successful read has
// t, kind, raw and sinceSendMs.
common::Json ToJson(const RollerRecord& r) {
  common::Json j = common::Json::object();
  j["t"] = common::FormatRFC3339(r.Time);
  j["kind"] = ToText(r.Kind);
  common::SetIfNotEmpty(j, "raw", r.Raw);
  common::SetIfNotEmpty(j, "before", r.Before);
  common::SetIfNotEmpty(j, "sent", r.Sent);
  common::SetIfNotEmpty(j, "extra", r.Extra);
  // Tests for presence, not value, so an acceptance after 0 ms is still written.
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
