/*
 * Decides what may be sent to the press, what its answers mean and how tracked roller switches
 * move on, without touching locks, the wire or a clock: the caller passes in states, replies and
 * times. For rollers, the requests are checked, merged with the shown modes into one full target,
 * and turned into switches once the reply has been judged; each later read then steps those
 * switches until they finish. For key sends, the state and the keys are checked first, then the
 * full rows are built, and afterwards an error or the check read is judged. The checks must come
 * first, because the later steps index by unit and zone without testing the range.
 */
#include "press/rules.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "press/internal.hpp"
#include "serialport/port.hpp"

namespace inkhaven::press {

using internal::seconds;

using common::Error;

namespace {

// Key lines listed at most; INK FR lines come on top of them.
constexpr size_t kMaxKeyMismatches = 40;

int64_t millisBetween(Steady from, Steady to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The roller a request names; anything but "iform" is the ductor, as the
// request was checked before.
Roller rollerOf(const RollerRequest& r) { return RollerFromText(r.Roller).value_or(Roller::Ductor); }

}  // namespace

// Accepts any case. Other text gives the off code, so callers check the mode first. It must also
// map a switch's To text back to its code: StepSwitch compares that code with what the press
// shows.
uint8_t modeCode(std::string_view mode) {
  std::string m = common::AsciiUpper(mode);
  if (m == "AUTO") return protocol::kModeAuto;
  if (m == "MANUAL") return protocol::kModeManual;
  return protocol::kModeOff;
}

// Gives the array itself so that callers can write to it; they subtract 1 from the unit
// themselves.
std::array<uint8_t, 6>& slot(protocol::Modes& modes, Roller roller) {
  return roller == Roller::IForm ? modes.IForm : modes.Ductor;
}

// Takes the unit counted from 1, so unit 1 reads index 0. The range is not tested: units outside 1
// to 6 would read past the array.
uint8_t slot(const protocol::Modes& modes, Roller roller, int unit) {
  return (roller == Roller::IForm ? modes.IForm : modes.Ductor)[unit - 1];
}

// Returns the text of the first reason to refuse, or nothing when the command may go ahead. The
// connection is compared first, since units picked for another press mean nothing here.
std::optional<std::string> CheckRollerRequests(const std::vector<RollerRequest>& requests, const State& st,
                                               bool simulation, const std::string& port) {
  if (simulation != st.Simulation || port != st.Port) {
    return "Nothing was sent. The connection changed. Check the connection and try again.";
  }
  if (requests.empty()) return "Nothing was sent. Choose a roller.";
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    std::string mode = common::AsciiUpper(r.Mode);
    // The unit test also protects the array access in slot, which the following steps use without
    // a check.
    bool valid = (mode == "AUTO" || mode == "MANUAL") && r.Unit >= 1 && r.Unit <= st.Units &&
                 RollerFromText(r.Roller).has_value();
    // A roller may be named once per command, even with the same mode, or it would get two
    // switches. If unit 2 ductor is asked for AUTO and then for MANUAL, the second request is the
    // one reported.
    for (size_t j = 0; valid && j < i; ++j) {
      if (requests[j].Unit == r.Unit && requests[j].Roller == r.Roller) valid = false;
    }
    if (!valid) return fmt::format("Nothing was sent. Invalid request: unit {} {} {}.", r.Unit, r.Roller, r.Mode);
  }
  for (const auto& sw : st.Rollers) {
    // After an unclear answer nobody knows which modes the press is heading for, so no target can
    // be worked out and commands for all rollers are held back. An accepted switch that is still
    // waiting does not block, as TargetModes counts it in. The 30 s is fixed text that matches the
    // default timeout.
    if (sw.Status == SwitchStatus::Waiting && sw.AckMs < 0) {
      return fmt::format(
          "Nothing was sent. The last command for unit {} {} got no clear answer from the press. Wait until the app "
          "sees the result (at most 30 s), then try again.",
          sw.Unit, RollerLabel(sw.Roller));
    }
  }
  return std::nullopt;
}

// The expected modes are those shown plus the accepted switches still on their way; the target
// adds the requests on top. If unit 1 iform still shows MANUAL but is waiting for AUTO, a request
// for unit 2 ductor sends AUTO for unit 1 as well. Sending the shown MANUAL would undo the earlier
// command.
RollerTargets TargetModes(const protocol::Modes& shown, const std::vector<RollerSwitch>& tracked,
                          const std::vector<RollerRequest>& requests) {
  RollerTargets t{shown, shown};
  for (const auto& sw : tracked) {
    // Finished switches are not counted in: for those rollers the shown mode is what holds.
    if (sw.Status == SwitchStatus::Waiting) slot(t.expected, sw.Roller)[sw.Unit - 1] = modeCode(sw.To);
  }
  t.target = t.expected;
  for (const auto& r : requests) slot(t.target, rollerOf(r))[r.Unit - 1] = modeCode(r.Mode);
  return t;
}

std::optional<RollerVerdict> CheckTargets(const RollerTargets& t) {
  // Compared with the expected modes, not the shown ones. Asking again for a mode already on its
  // way is unchanged, while asking to go back to the mode still shown is a real change and is
  // sent.
  if (t.target == t.expected) {
    return RollerVerdict{RollerOutcomeStatus::Unchanged,
                         "The press already shows (or is switching to) these modes. Nothing was sent."};
  }
  // The command would carry an unknown mode back to the press, so one such roller on any of the
  // six units blocks it, even if nobody asked to change that roller.
  for (int u = 0; u < 6; ++u) {
    if (t.target.IForm[u] == protocol::kModeRaw3 || t.target.Ductor[u] == protocol::kModeRaw3) {
      return RollerVerdict{RollerOutcomeStatus::Refused,
                           fmt::format("Nothing was sent. Unit {} reports a roller mode this app does not "
                                       "understand (raw 3). Check the press panel.",
                                       u + 1)};
    }
  }
  return std::nullopt;
}

// Both failures below can be Refused, so nothingSent tells them apart: when it is set the caller
// tracks and records nothing, while a command the press turned down still gets its switches and
// its record.
RollerVerdict ReplyVerdict(const common::Result<protocol::ModeReply>& reply, bool& nothingSent) {
  nothingSent = false;
  if (reply) {
    return {RollerOutcomeStatus::Sent, "The press accepted the change. Waiting until it shows the new mode."};
  }
  const Error& err = reply.error();
  if (common::Is(err, protocol::ErrNothingSent)) {
    nothingSent = true;
    return {RollerOutcomeStatus::Refused,
            "Nothing was sent: " + err.message() + ". Check the cable and connect again."};
  }
  if (common::Is(err, protocol::ErrNAK) || common::Is(err, protocol::ErrRetrySignal)) {
    return {RollerOutcomeStatus::Refused,
            "The press refused the roller change (" + err.message() + "). Nothing was retried. Check the panel."};
  }
  // Any other error leaves open whether the press acted, so the switches are tracked as if sent
  // and the later reads decide.
  return {RollerOutcomeStatus::Uncertain, "The roller change was sent, but the press gave no clear answer: " +
                                              err.message() + ". Watching the press for the new mode."};
}

// Creates one switch for each request that changes something, numbered upwards from firstID.
// Expects checked requests and the targets made from the same shown modes.
std::vector<RollerSwitch> NewSwitches(const std::vector<RollerRequest>& requests, const protocol::Modes& shown,
                                      const RollerTargets& t, const RollerVerdict& verdict, const SwitchStart& start,
                                      int firstID) {
  std::vector<RollerSwitch> created;
  const bool refused = verdict.Status == RollerOutcomeStatus::Refused;
  for (const auto& r : requests) {
    const Roller roller = rollerOf(r);
    uint8_t want = slot(t.target, roller, r.Unit);
    // The roller is already in this mode or on its way to it; an earlier switch, if there is one,
    // goes on being tracked.
    if (want == slot(t.expected, roller, r.Unit)) continue;
    RollerSwitch sw;
    sw.ID = firstID++;
    sw.Unit = r.Unit;
    sw.Roller = roller;
    uint8_t was = slot(shown, roller, r.Unit);
    sw.From = sw.Now = protocol::ModeName(was);
    sw.To = protocol::ModeName(want);
    sw.SentAt = start.sentAt;
    sw.sent = start.sent;
    // The -1 is what CheckRollerRequests looks for to hold back further commands.
    sw.AckMs = start.ackMs.value_or(-1);
    sw.deadline = start.sent + start.timeout;
    sw.Status = SwitchStatus::Waiting;
    // A refused switch gets no hold, so it is finished from the start and stays in the list only
    // to be shown.
    if (refused) {
      sw.Status = SwitchStatus::Refused;
      sw.Message = verdict.Message;
    } else if (was == want) {
      sw.Status = SwitchStatus::Done;
      sw.hold = start.sent + start.hold;
      sw.Message = "The press still showed " + sw.To + ".";
    }
    created.push_back(std::move(sw));
  }
  return created;
}

// Call it before the created switches join the tracked list, or they would replace themselves.
void ReplaceSwitches(std::vector<RollerSwitch>& tracked, const std::vector<RollerSwitch>& created) {
  for (const auto& c : created) {
    for (auto& sw : tracked) {
      if (sw.Unit != c.Unit || sw.Roller != c.Roller) continue;
      // Also ends the watch over a done switch; otherwise the new, intended change would be
      // reported as a revert.
      sw.hold.reset();
      if (sw.Status == SwitchStatus::Waiting) {
        sw.Status = SwitchStatus::Replaced;
        sw.Message = "A newer change for this roller was sent.";
      }
    }
  }
}

// The result tells the caller whether the switch changed and needs a record; finished switches
// keep their status and message.
bool StopSwitch(RollerSwitch& sw) {
  if (sw.Status != SwitchStatus::Waiting) return false;
  sw.Status = SwitchStatus::Stopped;
  sw.Message = "Disconnected before the press showed " + sw.To + ".";
  return true;
}

// The end of the hold is exclusive: a done switch is no longer active at exactly that moment.
bool IsActive(const RollerSwitch& sw, Steady now) {
  return sw.Status == SwitchStatus::Waiting || (sw.Status == SwitchStatus::Done && sw.hold && now < *sw.hold);
}

// Applies one read, or a failed read when modes is empty, and returns true if the status changed.
// The mode is looked at before the deadline, so with a 30 s timeout a read at 30.4 s that shows
// the target still ends as done, not as a timeout.
bool StepSwitch(RollerSwitch& sw, const std::optional<protocol::Modes>& modes, Steady at, Duration hold) {
  const SwitchStatus before = sw.Status;
  if (modes && IsActive(sw, at)) {
    uint8_t code = slot(*modes, sw.Roller, sw.Unit);
    uint8_t want = modeCode(sw.To);
    sw.Now = protocol::ModeName(code);
    // Kept for the timeout text, which differs when no read succeeded.
    sw.read = true;
    Duration since = at - sw.sent;
    if (sw.Status == SwitchStatus::Waiting && code == want) {
      sw.Status = SwitchStatus::Done;
      sw.DoneMs = millisBetween(sw.sent, at);
      // The hold starts at the read that showed the target: sent at 0 s, seen at 2.1 s and held
      // for 10 s, the switch is watched until 12.1 s.
      sw.hold = at + hold;
      sw.Message = "The press shows " + sw.To + " after " + seconds(since) + ".";
    } else if (sw.Status == SwitchStatus::Done && code != want) {
      sw.Status = SwitchStatus::Reverted;
      // NewSwitches leaves DoneMs at 0 for a switch that was done when sent, and that case gets
      // the second text.
      if (sw.DoneMs != 0) {
        sw.Message = fmt::format("The press showed {} after {}, then went back to {} after {}.", sw.To,
                                 seconds(std::chrono::milliseconds(sw.DoneMs)), sw.Now, seconds(since));
      } else {
        sw.Message = fmt::format("The press still showed {} when the command was sent, then went to {} after {}.",
                                 sw.To, sw.Now, seconds(since));
      }
    }
  }
  // Runs without modes too, so a press that cannot be read does not leave a switch waiting for
  // good, which would also block key sends.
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
  return sw.Status != before;
}

// The record holds its own copy of the switch, so later steps do not alter it.
RollerRecord SwitchRecord(const RollerSwitch& sw, common::Time at) {
  RollerRecord rec;
  rec.Time = at;
  rec.Kind = RollerRecordKind::Switch;
  rec.Result = ToText(sw.Status);
  rec.Note = sw.Message;
  rec.Switch = sw;
  return rec;
}

// ---------------------------------------------------------------------------

std::optional<std::string> CheckSendState(const SendRequest& req, const State& st) {
  if (req.Simulation != st.Simulation || req.Port != st.Port) {
    return "Nothing was sent. The connection changed while the job was being saved. Check the connection and send "
           "again.";
  }
  // Only waiting switches block a send; one that is done and merely held under watch does not.
  if (st.RollerSwitching) {
    return "Nothing was sent. A roller switch is still running. Wait until it is finished (at most 30 s), then send "
           "again.";
  }
  return std::nullopt;
}

// Compares the units and zones passed in with those of the connection, then the job with both.
// KeysToSend depends on the unit check, and equal row lengths let the check read be compared key
// by key.
std::optional<std::string> CheckSendKeys(const SendRequest& req, const State& st, int units, int zones) {
  if (units != st.Units || zones != st.Zones) {
    return fmt::format(
        "Nothing was sent. The press now reports {} units and {} zones (was {} and {}). "
        "Connect again.",
        units, zones, st.Units, st.Zones);
  }
  if (req.Zones != zones) {
    return fmt::format("Nothing was sent. The job has {} zones, the press has {}.", req.Zones, zones);
  }
  // The map runs in unit order, so the lowest faulty unit is the one reported.
  for (const auto& [unit, row] : req.Keys) {
    if (unit < 1 || unit > units) {
      return fmt::format("Nothing was sent. The job uses unit {}, the press has {} units.", unit, units);
    }
    if (static_cast<int>(row.size()) != zones) {
      return fmt::format("Nothing was sent. Unit {} has {} keys, the press has {} zones.", unit, row.size(), zones);
    }
    for (size_t k = 0; k < row.size(); ++k) {
      // Both limits are allowed values; the key number in the text counts from 1.
      if (row[k] < kMinKey || row[k] > kMaxKey) {
        return fmt::format("Nothing was sent. Unit {} key {} is {}; keys must be 0..99.", unit, k + 1, row[k]);
      }
    }
  }
  return std::nullopt;
}

// Units the job does not mention keep the keys just read, because whole rows for all units are
// returned. With four units and a job for unit 2, only rows[1] is replaced.
std::vector<std::vector<int>> KeysToSend(const records::Snapshot& before, const std::map<int, std::vector<int>>& keys) {
  std::vector<std::vector<int>> rows = before.Keys;
  for (const auto& [unit, row] : keys) rows[unit - 1] = row;
  return rows;
}

// The last value says whether the frame went out. It is false only in the first case; after a
// refusal by the press or an unclear answer the frame was written.
SendVerdict SendErrorVerdict(const Error& err) {
  if (common::Is(err, protocol::ErrNothingSent)) {
    return {SendStatus::Refused, "Nothing was sent: " + err.message() + ". Check the cable and connect again.", false};
  }
  if (common::Is(err, protocol::ErrNAK) || common::Is(err, protocol::ErrRetrySignal)) {
    return {SendStatus::Refused,
            "The press refused the values (" + err.message() + "). Check the press, then read again.", true};
  }
  // Everything else is uncertain: the values may be in effect, so the operator is sent to the
  // panel instead of being told to repeat the send.
  std::string message = "The values were sent, but the press gave no clear answer: " + err.message() +
                        ". Check the panel before printing.";
  if (common::Is(err, serialport::ErrClosed)) message += " The port was closed; connect again.";
  return {SendStatus::Uncertain, std::move(message), true};
}

// Expects the check read to have at least the units and keys that were sent, and one sentFR entry
// per unit; sizes are not compared here. With 45 differing keys the first 40 are listed, plus a
// line for each unit whose INK FR differs.
std::vector<std::string> ListMismatches(const std::vector<std::vector<int>>& sentKeys, const std::vector<int>& sentFR,
                                        const records::Snapshot& after) {
  std::vector<std::string> out;
  // The cap counts key lines only, so an INK FR line listed early never
  // pushes a key line out.
  size_t key_lines = 0;
  for (size_t u = 0; u < sentKeys.size(); ++u) {
    for (size_t k = 0; k < sentKeys[u].size(); ++k) {
      int shown = after.Keys[u][k];
      if (shown != sentKeys[u][k] && key_lines < kMaxKeyMismatches) {
        out.push_back(fmt::format("unit {} key {}: sent {}, press shows {}", u + 1, k + 1, sentKeys[u][k], shown));
        ++key_lines;
      }
    }
    // The text says "kept" because sentFR is meant to stay as it was; a difference here is listed
    // even after the key lines have reached their limit.
    if (after.FR[u] != sentFR[u]) {
      out.push_back(fmt::format("unit {} INK FR: kept {}, press shows {}", u + 1, sentFR[u], after.FR[u]));
    }
  }
  return out;
}

}  // namespace inkhaven::press
