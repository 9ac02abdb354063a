// The one connection to the press: Machine opens a serial port or a fresh
// simulator, asks the press for its configuration, reads it at a fixed
// interval, sends key openings and switches roller modes, and reports its
// state, readings, events and roller records through four hooks.
//
// Locks, in the only order they nest: conn (connect, disconnect) -> op (one
// wire operation: a poll reading, a send, a roller command or a watch round)
// -> the protocol client's lock -> mu (the fields). mu is held only for short
// copies and updates, never across a wire exchange or a hook. Hooks may call
// State(); OnReading and OnRoller may run under op, OnState and OnRoller under
// conn, so a hook must not wait for a wire operation or a connect.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/mutex.hpp"
#include "common/thread_annotations.hpp"
#include "common/time.hpp"
#include "protocol/protocol.hpp"
#include "records/reading.hpp"
#include "records/send_status.hpp"

namespace inkhaven::press {

using Duration = std::chrono::nanoseconds;
using records::SendStatus;

// Where a tracked roller switch stands.
enum class SwitchStatus { Waiting, Done, Reverted, Timeout, Refused, Replaced, Stopped };
// The wire operation under way; None between operations.
enum class BusyState { None, Reading, Sending, Rollers };
// The kind of a rollers.jsonl line.
enum class RollerRecordKind { Send, Switch, Read, ReadError, Stray };
// The two rollers of a unit whose mode can be switched.
enum class Roller { IForm, Ductor };
// How a roller command ended.
enum class RollerOutcomeStatus { Refused, Unchanged, Uncertain, Sent };

// The texts of the JSON forms: "waiting", "done", "reverted", "timeout",
// "refused", "replaced", "stopped"; "" (None), "reading", "sending",
// "rollers"; "send", "switch", "read", "read-error", "stray"; "iform",
// "ductor"; "refused", "unchanged", "uncertain", "sent".
std::string_view ToText(SwitchStatus s);
std::string_view ToText(BusyState b);
std::string_view ToText(RollerRecordKind k);
std::string_view ToText(Roller r);
std::string_view ToText(RollerOutcomeStatus s);
std::optional<SwitchStatus> SwitchStatusFromText(std::string_view text);
std::optional<BusyState> BusyStateFromText(std::string_view text);
std::optional<RollerRecordKind> RollerRecordKindFromText(std::string_view text);
std::optional<Roller> RollerFromText(std::string_view text);
std::optional<RollerOutcomeStatus> RollerOutcomeStatusFromText(std::string_view text);
// The operator's name of a roller: "INK FORM", "DUCTOR".
std::string_view RollerLabel(Roller r);

// ---------------------------------------------------------------------------
// Roller switching records.

// One roller change the operator asks for: unit from 1, roller "iform" or
// "ductor", mode "AUTO" or "MANUAL" in any case.
struct RollerRequest {
  int Unit = 0;
  std::string Roller;
  std::string Mode;
};

// One tracked roller switch.
struct RollerSwitch {
  int ID = 0;
  int Unit = 0;
  press::Roller Roller = press::Roller::IForm;
  std::string From;  // mode the press showed when the command was prepared
  std::string To;    // target mode
  SwitchStatus Status = SwitchStatus::Waiting;
  common::Time SentAt;
  int64_t AckMs = -1;  // end of the write to the acceptance; -1 without one
  int64_t DoneMs = 0;  // SentAt to the first read that showed the target
  std::string Now;     // mode shown at the last read
  std::string Message;

  // Not written to JSON. Deadlines and durations are on the steady clock, so
  // that a step of the wall clock neither stretches nor cuts them.
  std::chrono::steady_clock::time_point sent;                 // SentAt
  std::chrono::steady_clock::time_point deadline;             // SentAt + the roller timeout
  std::optional<std::chrono::steady_clock::time_point> hold;  // a done switch is watched for a revert until then
  bool read = false;                                          // a mode read succeeded after the command
};

struct RollerOutcome {
  RollerOutcomeStatus Status = RollerOutcomeStatus::Refused;
  std::string Message;
  std::vector<RollerSwitch> Switches;  // created by this request
  std::vector<std::string> Trace;
};

// One line of rollers.jsonl.
struct RollerRecord {
  common::Time Time;
  RollerRecordKind Kind = RollerRecordKind::Send;
  std::string Raw;
  std::string Before;
  std::string Sent;
  std::string Extra;
  std::optional<int64_t> AckMs;
  std::string Result;  // the roller outcome's status, or the switch's
  std::string Note;
  std::optional<int64_t> SinceSendMs;
  std::optional<RollerSwitch> Switch;
  std::vector<RollerRequest> Requests;
  std::vector<std::string> Trace;
};

// ---------------------------------------------------------------------------
// State and key sends.

// The published connection state.
struct State {
  bool Connected = false;
  bool Simulation = false;
  std::string Port;  // as passed to Connect, or "Simulation"
  int Units = 0;
  int Zones = 0;
  std::string ConfigRaw;  // configuration payload, upper-case hex
  BusyState Busy = BusyState::None;
  int PollSeconds = 0;
  std::optional<common::Time> LastPoll;
  std::string LastError;
  int ErrorsInARow = 0;
  std::optional<records::Snapshot> Last;
  std::vector<RollerSwitch> Rollers;  // newest first
  bool RollerSwitching = false;       // a tracked switch is waiting
};

struct SendOutcome;

struct SendRequest {
  int Zones = 0;
  std::map<int, std::vector<int>> Keys;  // unit (from 1) -> key openings
  bool Simulation = false;
  std::string Port;
  // Called once with the final outcome on every way out, while the wire is
  // still held, so that no reading is taken before the caller's bookkeeping.
  std::function<void(const SendOutcome&)> AfterSend;
};

struct SendOutcome {
  SendStatus Status = SendStatus::Refused;  // never Sending
  std::string Message;
  bool Transmitted = false;  // the frame was written; the press may have acted on it
  std::optional<records::Snapshot> Before;
  std::vector<std::vector<int>> SentKeys;
  std::vector<int> SentFR;
  std::optional<records::Snapshot> After;
  std::vector<std::string> Mismatches;
  std::vector<std::string> Trace;
};

struct Hooks {
  std::function<void(const records::Snapshot&, bool simulation)> OnReading;
  std::function<void(const State&)> OnState;
  std::function<void(const std::string& kind, const std::string& detail, bool simulation)> OnEvent;
  std::function<void(const RollerRecord&, bool simulation)> OnRoller;
};

// How the machine reaches a port; the defaults are the serial port and a
// fresh simulator. Tests put scripted ports or fast simulators here.
struct Links {
  std::function<common::Result<std::shared_ptr<protocol::Port>>(std::string_view name)> Open;
  std::function<std::shared_ptr<protocol::Port>()> NewSimulator;
  Duration ExchangeTimeout = std::chrono::seconds(3);
  // How long the line must stay silent after an exchange without a whole
  // answer before the next write; zero means the protocol's default.
  Duration QuietGap{};
  // The clock of roller deadlines, hold times and durations (steady_clock by
  // default), so that a test can step it; wall-clock times are only recorded.
  std::function<std::chrono::steady_clock::time_point()> SteadyNow;
};

// ---------------------------------------------------------------------------

class Machine {
 public:
  // Not connected. A poll interval of zero or less means 30 s; roller timing
  // starts at 1 s, 30 s and 10 s.
  static std::unique_ptr<Machine> New(Hooks hooks, Duration poll, Links links = {});
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  // Disconnects and waits for every background task.
  ~Machine();

  // The serial ports present.
  static common::Result<std::vector<std::string>> Ports();

  // A deep copy of the published state.
  press::State State() EXCLUDES(mu_);

  // Opens the named port (or a fresh simulator), asks for the configuration
  // and starts polling. On failure the machine stays disconnected.
  std::pair<press::State, std::optional<common::Error>> Connect(const std::string& name, bool simulation)
      EXCLUDES(conn_, op_, mu_);
  // Stops waiting roller switches, closes the port, and returns the state.
  press::State Disconnect() EXCLUDES(conn_, op_, mu_);
  // Below 5 s becomes 5 s; takes effect after the wait in progress.
  void SetPollEvery(Duration d) EXCLUDES(mu_);
  // One reading now.
  std::pair<press::State, std::optional<common::Error>> ReadNow() EXCLUDES(conn_, op_, mu_);
  // Simulator controls; "only available in simulation" on a real press.
  common::Result<void> SimulateOperator(int unit, int zone, int delta) EXCLUDES(mu_);
  common::Result<void> SimulateRestart() EXCLUDES(mu_);

  // Writes key openings once and reads them back. Never an error value:
  // every failure is an outcome.
  SendOutcome Send(const SendRequest& request) EXCLUDES(conn_, op_, mu_);

  // Sends one roller-mode command for the requests and tracks each changed
  // roller until the press shows it. `simulation` and `port` are what the
  // caller saw in the state; they must still match.
  RollerOutcome SetRollers(const std::vector<RollerRequest>& requests, bool simulation, const std::string& port)
      EXCLUDES(conn_, op_, mu_);
  void SetRollerTiming(Duration every, Duration timeout, Duration hold) EXCLUDES(mu_);

 private:
  Machine(Hooks hooks, Duration poll, Links links);

  // The stop signal of one connection: closed once, on disconnect; ends the
  // poll loop and the roller watch of that connection.
  struct Stop {
    common::Mutex m;
    common::CondVar cv;
    bool closed GUARDED_BY(m) = false;

    void close() EXCLUDES(m) {
      {
        common::MutexLock lock(m);
        closed = true;
      }
      cv.NotifyAll();
    }
    bool isClosed() EXCLUDES(m) {
      common::MutexLock lock(m);
      return closed;
    }
    // Waits for `d` or the signal; true when the signal came.
    bool waitFor(Duration d) EXCLUDES(m) {
      common::MutexLock lock(m);
      return cv.WaitFor(m, d, [this]() REQUIRES(m) { return closed; });
    }
  };
  using ClientPtr = std::shared_ptr<protocol::Client>;

  press::State copyState() REQUIRES(mu_);
  void changed() EXCLUDES(mu_);
  void event(const std::string& kind, const std::string& detail, bool simulation);
  void record(const RollerRecord& rec, bool simulation);
  std::pair<ClientPtr, press::State> current() EXCLUDES(mu_);
  void setBusy(BusyState busy) EXCLUDES(mu_);
  void disconnect(const ClientPtr& client) REQUIRES(conn_) EXCLUDES(op_, mu_);
  void pollLoop(std::shared_ptr<Stop> stop) EXCLUDES(conn_, op_, mu_);
  void logSerial(std::string_view direction, const protocol::Bytes& bytes, std::string_view note) EXCLUDES(mu_);
  void beginTrace() EXCLUDES(mu_);
  std::vector<std::string> endTrace() EXCLUDES(mu_);
  std::vector<std::string> traceSoFar() EXCLUDES(mu_);
  bool stillCurrent(const ClientPtr& client) REQUIRES(mu_);  // current and not stopping
  bool stillCurrentNow(const ClientPtr& client) EXCLUDES(mu_);
  // The send's check read becomes the last reading (with the modes and the
  // alternate values of the one before) when `client` is still current.
  void keepCheckRead(const ClientPtr& client, const records::Snapshot& after) EXCLUDES(mu_);
  void setLastModes(const ClientPtr& client, const std::string& hex) EXCLUDES(mu_);
  void watchRollers(uint64_t gen, ClientPtr client, std::shared_ptr<Stop> stop) EXCLUDES(op_, mu_);
  bool watchOnce(uint64_t gen, const ClientPtr& client) EXCLUDES(op_, mu_);
  void spawn(std::function<void()> task) EXCLUDES(tasksMu_);
  std::chrono::steady_clock::time_point steadyNow() const { return links_.SteadyNow(); }

  // Disconnects `client` when it goes out of scope if an error noted meanwhile
  // says that its port closed itself. Declared before the wire lock, so that
  // it runs once the wire is free (conn is never taken under op).
  struct DisconnectIfClosed {
    Machine* machine;
    ClientPtr client;
    bool closed = false;
    void note(const common::Error& err);
    ~DisconnectIfClosed();
  };

  const Hooks hooks_;
  Links links_;  // filled in by the constructor, never changed after
  common::Mutex conn_ ACQUIRED_BEFORE(op_);
  common::Mutex op_ ACQUIRED_BEFORE(mu_);
  common::Mutex mu_;
  press::State state_ GUARDED_BY(mu_);
  std::shared_ptr<protocol::Port> port_ GUARDED_BY(mu_);
  ClientPtr client_ GUARDED_BY(mu_);
  std::shared_ptr<Stop> stop_ GUARDED_BY(mu_);
  Duration every_ GUARDED_BY(mu_);
  std::vector<std::string> trace_ GUARDED_BY(mu_);
  bool tracing_ GUARDED_BY(mu_) = false;
  std::vector<RollerSwitch> rollers_ GUARDED_BY(mu_);
  int nextID_ GUARDED_BY(mu_) = 0;
  bool watching_ GUARDED_BY(mu_) = false;
  uint64_t watchGen_ GUARDED_BY(mu_) = 0;
  Duration rollerEvery_ GUARDED_BY(mu_);
  Duration rollerTimeout_ GUARDED_BY(mu_);
  Duration rollerHold_ GUARDED_BY(mu_);

  // Background tasks (poll loops, roller watches, disconnects of a port that
  // closed itself); joined when the machine goes away.
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  common::Mutex tasksMu_;
  std::vector<Task> tasks_ GUARDED_BY(tasksMu_);
};

// JSON forms, keys in the order the page and the logs use.
common::Json ToJson(const State& s);
common::Json ToJson(const RollerSwitch& s);
common::Json ToJson(const RollerOutcome& o);
common::Json ToJson(const RollerRecord& r);
common::Json ToJson(const RollerRequest& r);
common::Json ToJson(const SendOutcome& o);
common::Result<RollerRequest> RollerRequestFromJson(const common::Json& j);

}  // namespace inkhaven::press
