// The press's rules as plain functions: what a roller request or a key send
// must satisfy before anything goes out, which modes a roller command
// targets, how a tracked switch moves on at each read, and what a send's
// check read shows. Machine calls them in order under its locks; none of
// them locks, waits or talks to the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/time.hpp"
#include "press/press.hpp"
#include "protocol/protocol.hpp"
#include "records/curve.hpp"
#include "records/reading.hpp"

namespace inkhaven::press {

using Steady = std::chrono::steady_clock::time_point;

// The range of one key opening on the press.
inline constexpr int kMinKey = 0;
inline constexpr int kMaxKey = records::kMaxKey;

// ---------------------------------------------------------------------------
// Roller commands.

// "AUTO" -> 2, "MANUAL" -> 1 (ASCII letters in any case), anything else 0.
uint8_t modeCode(std::string_view mode);
// The mode slot of `roller` in `modes`: one entry per unit, index 0 = unit 1.
std::array<uint8_t, 6>& slot(protocol::Modes& modes, Roller roller);
uint8_t slot(const protocol::Modes& modes, Roller roller, int unit);

// Why a roller command must not be sent, or nothing when it may: the state's
// connection must still be the caller's (`simulation`, `port`), there must be
// requests, each valid (unit 1..units, "iform" or "ductor", AUTO or MANUAL)
// and the only one for its roller, and no tracked switch may be waiting
// without a clear answer from the press.
std::optional<std::string> CheckRollerRequests(const std::vector<RollerRequest>& requests, const State& st,
                                               bool simulation, const std::string& port);

// What the press will show once the switches under way are done
// (`expected`), and what it is to show after this command (`target`).
struct RollerTargets {
  protocol::Modes expected;
  protocol::Modes target;
};
RollerTargets TargetModes(const protocol::Modes& shown, const std::vector<RollerSwitch>& tracked,
                          const std::vector<RollerRequest>& requests);

// A roller command's status and the operator's sentence.
struct RollerVerdict {
  RollerOutcomeStatus Status = RollerOutcomeStatus::Refused;
  std::string Message;
};

// Why the targets are not sent: "unchanged" when they are what the press
// shows or is switching to, "refused" when a unit shows the raw mode 3.
std::optional<RollerVerdict> CheckTargets(const RollerTargets& t);

// The verdict on the press's answer to the mode command. `nothingSent` is set
// when the frame never left, so no switch is tracked for it.
RollerVerdict ReplyVerdict(const common::Result<protocol::ModeReply>& reply, bool& nothingSent);

// When and how a command went out, for the switches it creates.
struct SwitchStart {
  common::Time sentAt;
  Steady sent;
  std::optional<int64_t> ackMs;
  Duration timeout{};
  Duration hold{};
};

// One switch per request whose target differs from what was expected, in the
// order of the requests, IDs from `firstID` on: refused with the verdict's
// message when the command was refused, done at once (and held) when the
// press already showed the target, waiting otherwise.
std::vector<RollerSwitch> NewSwitches(const std::vector<RollerRequest>& requests, const protocol::Modes& shown,
                                      const RollerTargets& t, const RollerVerdict& verdict, const SwitchStart& start,
                                      int firstID);

// A newer command for the same roller: earlier switches lose their hold, a
// waiting one becomes "replaced".
void ReplaceSwitches(std::vector<RollerSwitch>& tracked, const std::vector<RollerSwitch>& created);

// A waiting switch becomes "stopped" (the connection went away); true when
// it was waiting.
bool StopSwitch(RollerSwitch& sw);

// Whether a switch is still followed at `now`: waiting, or done and held.
bool IsActive(const RollerSwitch& sw, Steady now);

// One read of the press for a tracked switch: `modes` is what the read showed
// (nothing when it failed). Waiting becomes done when the target shows,
// done becomes reverted when it no longer does (while held), and waiting
// becomes timeout at the deadline. True when the status changed.
bool StepSwitch(RollerSwitch& sw, const std::optional<protocol::Modes>& modes, Steady at, Duration hold);

// The rollers.jsonl line of a switch whose status changed.
RollerRecord SwitchRecord(const RollerSwitch& sw, common::Time at);

// ---------------------------------------------------------------------------
// Key sends.

// Why a send must not start, from the state the machine shows: the
// connection changed since the job was saved, or a roller switch waits.
std::optional<std::string> CheckSendState(const SendRequest& req, const State& st);

// Why the keys must not be sent to a press that reports `units` and `zones`:
// the press changed since the connect, the job's zones differ, a unit is not
// on the press, a row has the wrong length or a key is outside 0..99.
std::optional<std::string> CheckSendKeys(const SendRequest& req, const State& st, int units, int zones);

// The rows to send: the job's units, every other unit as the press has it.
std::vector<std::vector<int>> KeysToSend(const records::Snapshot& before, const std::map<int, std::vector<int>>& keys);

// A send's status and message after the frame failed to go out cleanly;
// `transmitted` tells whether the press may have acted on it.
struct SendVerdict {
  SendStatus Status = SendStatus::Refused;
  std::string Message;
  bool Transmitted = false;
};
SendVerdict SendErrorVerdict(const common::Error& err);

// The differences between what was sent and what the check read shows: at
// most 40 key lines, plus every INK FR line, in unit order.
std::vector<std::string> ListMismatches(const std::vector<std::vector<int>>& sentKeys, const std::vector<int>& sentFR,
                                        const records::Snapshot& after);

}  // namespace inkhaven::press
