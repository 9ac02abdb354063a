// Machine: connecting, polling, reading, tracing and the simulator controls.
#include <algorithm>

#include "common/enum_text.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "press/internal.hpp"
#include "press/press.hpp"
#include "press/rules.hpp"
#include "protocol/simulator.hpp"
#include "protocol/wire.hpp"
#include "serialport/port.hpp"

namespace inkhaven::press {

using internal::seconds;
using internal::snapshot;
using internal::values;

using common::Error;
using common::Result;

namespace {
constexpr Duration kDefaultPoll = std::chrono::seconds(30);
constexpr Duration kMinPoll = std::chrono::seconds(5);
constexpr size_t kMaxTraceLines = 200;

// Drops the fraction: 2.9 s is published as 2, and half a second as 0.
int wholeSeconds(Duration d) { return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(d).count()); }
}  // namespace

// A positive interval is taken as it is; the 5 s floor is applied in SetPollEvery alone. With 2 s
// here the machine polls every 2 s, while SetPollEvery with 2 s gives 5 s.
Machine::Machine(Hooks hooks, Duration poll, Links links)
    : hooks_(std::move(hooks)),
      links_(std::move(links)),
      every_(poll > Duration::zero() ? poll : kDefaultPoll),
      rollerEvery_(std::chrono::seconds(1)),
      rollerTimeout_(std::chrono::seconds(30)),
      rollerHold_(std::chrono::seconds(10)) {
  // An empty link gets its default here, so the later calls through links_ need no check.
  if (!links_.Open) links_.Open = [](std::string_view name) { return serialport::Open(name); };
  if (!links_.NewSimulator) links_.NewSimulator = [] { return protocol::NewSimulator(); };
  if (!links_.SteadyNow) links_.SteadyNow = [] { return std::chrono::steady_clock::now(); };
  state_.PollSeconds = wholeSeconds(every_);
}

std::unique_ptr<Machine> Machine::New(Hooks hooks, Duration poll, Links links) {
  // The constructor is private, which std::make_unique could not call.
  return std::unique_ptr<Machine>(new Machine(std::move(hooks), poll, std::move(links)));
}

Machine::~Machine() {
  Disconnect();
  // Tasks end on the stop signal or when their client is gone; a task may
  // still be spawning another (a disconnect), so drain until none is left.
  for (;;) {
    // The list is swapped out under the lock but joined without it: a task that calls spawn()
    // needs tasksMu_ and could otherwise never finish.
    std::vector<Task> tasks;
    {
      common::MutexLock lock(tasksMu_);
      tasks.swap(tasks_);
    }
    if (tasks.empty()) break;
    for (auto& t : tasks) t.thread.join();
  }
}

// Starts a background task and first clears away those that have ended, so that the list does not
// grow with every reconnect. Joining under tasksMu_ is short here, because a task sets its done
// flag as its last step.
void Machine::spawn(std::function<void()> task) {
  std::vector<Task> finished;
  common::MutexLock lock(tasksMu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      finished.push_back(std::move(*it));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& t : finished) t.thread.join();
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back({std::thread([task = std::move(task), done] {
                      task();
                      done->store(true);
                    }),
                    done});
}

Result<std::vector<std::string>> Machine::Ports() { return serialport::List(); }

press::State Machine::copyState() {
  press::State s = state_;  // Snapshot and its rows are values: this is a deep copy
  // rollers_ lives outside state_ because connecting and disconnecting replace state_ as a whole;
  // the switches are merged in with each copy. RollerSwitching is worked out here and so cannot
  // disagree with the list.
  s.Rollers = rollers_;
  s.RollerSwitching = std::any_of(rollers_.begin(), rollers_.end(),
                                  [](const RollerSwitch& r) { return r.Status == SwitchStatus::Waiting; });
  return s;
}

press::State Machine::State() {
  common::MutexLock lock(mu_);
  return copyState();
}

void Machine::changed() {
  if (hooks_.OnState) hooks_.OnState(State());
}

void Machine::event(const std::string& kind, const std::string& detail, bool simulation) {
  if (hooks_.OnEvent) hooks_.OnEvent(kind, detail, simulation);
}

void Machine::record(const RollerRecord& rec, bool simulation) {
  if (hooks_.OnRoller) hooks_.OnRoller(rec, simulation);
}

// Both come from one hold of mu_, so the client and the unit and zone counts in the state belong
// to the same connection.
std::pair<Machine::ClientPtr, press::State> Machine::current() {
  common::MutexLock lock(mu_);
  return {client_, copyState()};
}

void Machine::setBusy(BusyState busy) {
  {
    // The inner scope releases mu_ before changed(), which locks it again to copy the state for
    // the hook.
    common::MutexLock lock(mu_);
    state_.Busy = busy;
  }
  changed();
}

// Compares identity, not content. The caller's shared_ptr keeps its client alive, so a newer
// client cannot turn up at the same address and pass for the old one.
bool Machine::stillCurrent(const ClientPtr& client) {
  return client && client == client_ && stop_ && !stop_->isClosed();
}

bool Machine::stillCurrentNow(const ClientPtr& client) {
  common::MutexLock lock(mu_);
  return stillCurrent(client);
}

std::pair<press::State, std::optional<Error>> Machine::Connect(const std::string& name, bool simulation) {
  common::MutexLock conn(conn_);
  // The old connection goes first, even if the new port then fails to open. conn_ stays held to
  // the end, so two connects cannot mix their steps.
  disconnect(current().first);

  std::shared_ptr<protocol::Port> port;
  std::string port_name = simulation ? "Simulation" : name;
  if (simulation) {
    port = links_.NewSimulator();
  } else {
    auto opened = links_.Open(name);
    if (!opened) return {State(), opened.error()};
    port = *opened;
  }
  auto client = std::make_shared<protocol::Client>(
      port, links_.ExchangeTimeout,
      [this](std::string_view dir, protocol::Bytes bytes, std::string_view note) { logSerial(dir, bytes, note); },
      links_.QuietGap);

  Result<protocol::Bytes> config = common::Fail(Error("not asked"));
  Result<protocol::Configuration> counts = common::Fail(Error("not asked"));
  {
    // mu_ must stay free during the query, since the client's log callback, logSerial, takes it.
    common::MutexLock op(op_);
    config = client->Query(protocol::wire::kConfigQuery);
    if (config) counts = protocol::DecodeConfiguration(*config);
  }
  if (!config || !counts) {
    // A failed query leaves counts at its "not asked" filler, so the query's own error has to be
    // preferred.
    Error cause = !config ? config.error() : counts.error();
    (void)port->Close();
    return {State(),
            common::Wrapf(cause, "the press did not answer the configuration query on {}: {}", port_name, cause)};
  }

  // Each connection has its own Stop. A poll loop left over from an earlier connection still holds
  // its closed one, so a new connection cannot set it going again.
  auto stop = std::make_shared<Stop>();
  {
    common::MutexLock lock(mu_);
    port_ = port;
    client_ = client;
    press::State fresh;
    fresh.Connected = true;
    fresh.Simulation = simulation;
    fresh.Port = port_name;
    fresh.Units = counts->units;
    fresh.Zones = counts->zones;
    fresh.ConfigRaw = common::HexUpper(*config);
    fresh.PollSeconds = wholeSeconds(every_);
    state_ = std::move(fresh);
    stop_ = stop;
  }
  // Reported before the poll loop starts, so the first reading cannot reach the hooks ahead of
  // this event.
  event("connected", fmt::format("{}, {} units, {} zones", port_name, counts->units, counts->zones), simulation);
  spawn([this, stop] { pollLoop(stop); });
  changed();
  return {State(), std::nullopt};
}

press::State Machine::Disconnect() {
  common::MutexLock conn(conn_);
  disconnect(current().first);
  return State();
}

// Takes the connection out of the fields under mu_, then calls the hooks and closes the port
// without it. With a null client while already disconnected it passes the check below, finds no
// port and reports no disconnect.
void Machine::disconnect(const ClientPtr& client) {
  std::shared_ptr<protocol::Port> port;
  std::vector<RollerSwitch> stopped;
  bool was_connected = false, simulation = false;
  {
    common::MutexLock lock(mu_);
    if (client != client_) return;  // a late request of an old connection
    if (stop_) stop_->close();
    stop_.reset();
    port = std::move(port_);
    client_.reset();
    was_connected = state_.Connected;
    simulation = state_.Simulation;
    press::State fresh;
    fresh.PollSeconds = state_.PollSeconds;
    // The last reading survives the disconnect; the other fields, LastPoll and LastError among
    // them, start afresh.
    fresh.Last = std::move(state_.Last);
    state_ = std::move(fresh);
    for (auto& sw : rollers_) {
      // Copied so that the records can go to the hook after mu_ is released.
      if (StopSwitch(sw)) stopped.push_back(sw);
      sw.hold.reset();
    }
    watching_ = false;
  }
  for (const auto& sw : stopped) record(SwitchRecord(sw, common::Now()), simulation);
  if (port) {
    // By now client_ is cleared, so a reading that was still on the wire finds itself out of date
    // and leaves the state alone.
    common::MutexLock op(op_);  // waits for an exchange in progress
    (void)port->Close();
  }
  if (was_connected) {
    event("disconnected", "", simulation);
    changed();
  }
}

void Machine::DisconnectIfClosed::note(const Error& err) {
  if (common::Is(err, serialport::ErrClosed)) closed = true;
}

Machine::DisconnectIfClosed::~DisconnectIfClosed() {
  if (!closed || !client) return;
  // If another connection has taken over by the time conn_ is free, disconnect() sees a different
  // client and does nothing.
  common::MutexLock conn(machine->conn_);
  machine->disconnect(client);
}

void Machine::pollLoop(std::shared_ptr<Stop> stop) {
  for (;;) {
    if (stop->isClosed()) return;
    // The result can be ignored: ReadNow itself stores and reports errors. The wait starts after
    // the reading, so the time between two starts is the interval plus the length of the reading.
    ReadNow();
    Duration wait;
    {
      common::MutexLock lock(mu_);
      wait = every_;
    }
    if (stop->waitFor(wait)) return;
  }
}

void Machine::SetPollEvery(Duration d) {
  if (d < kMinPoll) d = kMinPoll;
  {
    common::MutexLock lock(mu_);
    every_ = d;
    state_.PollSeconds = wholeSeconds(d);
  }
  changed();
}

namespace internal {
Result<records::Snapshot> values(protocol::Client& client, int units, int zones) {
  INK_ASSIGN_OR_RETURN(protocol::Bytes payload, client.Query(protocol::wire::kValuesQuery));
  INK_ASSIGN_OR_RETURN(protocol::Values decoded, protocol::DecodeValues(payload, units, zones));
  records::Snapshot s;
  s.Time = common::Now();
  s.Keys = std::move(decoded.keys);
  s.FR = std::move(decoded.rollers);
  // first() does not check the length, so the payload must hold at least that many bytes. A
  // payload that DecodeValues rejects has already returned above.
  s.Status = common::HexLower(std::span(payload).first(protocol::wire::kValuesStatusBytes));
  return s;
}

Result<records::Snapshot> snapshot(protocol::Client& client, int units, int zones) {
  auto s = values(client, units, zones);
  // Without the values the other two queries are not sent, so a silent press costs one failed
  // exchange instead of three.
  if (!s) return s;
  if (auto alt = client.Query(protocol::wire::kAltValuesQuery)) s->Alt = common::HexLower(*alt);
  if (auto modes = client.Query(protocol::wire::kModeQuery)) s->Modes = common::HexLower(*modes);
  return s;
}
}  // namespace internal

std::pair<press::State, std::optional<Error>> Machine::ReadNow() {
  common::MutexLock op(op_);
  // Fetched only once the wire is ours: the connection may have changed while this call waited for
  // op_.
  auto [client, st] = current();
  if (!client) {
    op.Unlock();
    return {st, Error("not connected")};
  }
  setBusy(BusyState::Reading);
  auto reading = snapshot(*client, st.Units, st.Zones);
  bool still_current;
  {
    common::MutexLock lock(mu_);
    still_current = client == client_;
    if (still_current) {
      state_.Busy = BusyState::None;
      if (!reading) {
        // Last and LastPoll stay as they were, so the page can go on showing the last good reading
        // beside the error.
        state_.LastError = reading.error().message();
        ++state_.ErrorsInARow;
      } else {
        state_.LastPoll = common::Now();
        state_.LastError.clear();
        state_.ErrorsInARow = 0;
        state_.Last = *reading;
      }
    }
  }
  if (reading && still_current && hooks_.OnReading) hooks_.OnReading(*reading, st.Simulation);
  // disconnect() takes conn_ before op_ and locks op_ to close the port, so keeping op_ here would
  // deadlock. The poll thread may run this itself: disconnect() joins no thread, and the closed
  // Stop ends the loop afterwards.
  op.Unlock();

  if (!reading) {
    event("read-error", reading.error().message(), st.Simulation);
    if (common::Is(reading.error(), serialport::ErrClosed)) {
      common::MutexLock conn(conn_);
      disconnect(client);
    }
  }
  changed();
  if (!reading) return {State(), reading.error()};
  return {State(), std::nullopt};
}

void Machine::logSerial(std::string_view direction, const protocol::Bytes& bytes, std::string_view note) {
  common::MutexLock lock(mu_);
  // When the trace is full the first 200 lines are kept and later ones dropped.
  if (!tracing_ || trace_.size() >= kMaxTraceLines) return;
  auto c = common::Civil(common::Now());
  std::string line = fmt::format("{:02}:{:02}:{:02}.{:03} {} {}", c.hour, c.minute, c.second, c.nanos / 1000000,
                                 direction, common::HexUpper(bytes));
  if (!note.empty()) line += fmt::format("  ({})", note);
  trace_.push_back(std::move(line));
}

void Machine::beginTrace() {
  common::MutexLock lock(mu_);
  trace_.clear();
  tracing_ = true;
}

std::vector<std::string> Machine::endTrace() {
  common::MutexLock lock(mu_);
  tracing_ = false;
  return std::exchange(trace_, {});
}

std::vector<std::string> Machine::traceSoFar() {
  common::MutexLock lock(mu_);
  return trace_;
}

Result<void> Machine::SimulateOperator(int unit, int zone, int delta) {
  std::shared_ptr<protocol::Port> port;
  {
    common::MutexLock lock(mu_);
    // The shared pointer keeps the simulator alive if a disconnect comes in between, and the call
    // below runs without mu_.
    if (state_.Simulation) port = port_;
  }
  if (!port) return common::Failf("only available in simulation");
  return protocol::SimulatorAdjust(*port, unit, zone, delta);
}

Result<void> Machine::SimulateRestart() {
  std::shared_ptr<protocol::Port> port;
  {
    common::MutexLock lock(mu_);
    if (state_.Simulation) port = port_;
  }
  if (!port) return common::Failf("only available in simulation");
  return protocol::SimulatorRestart(*port);
}

namespace {

constexpr std::array<common::EnumText<BusyState>, 4> kBusyStateTexts{{
    {BusyState::None, ""},
    {BusyState::Reading, "reading"},
    {BusyState::Sending, "sending"},
    {BusyState::Rollers, "rollers"},
}};

}  // namespace

std::string_view ToText(BusyState b) { return common::TextOf(kBusyStateTexts, b); }
std::optional<BusyState> BusyStateFromText(std::string_view text) { return common::ValueOf(kBusyStateTexts, text); }

common::Json ToJson(const State& s) {
  common::Json j = common::Json::object();
  j["connected"] = s.Connected;
  j["simulation"] = s.Simulation;
  j["port"] = s.Port;
  j["units"] = s.Units;
  j["zones"] = s.Zones;
  j["configRaw"] = s.ConfigRaw;
  j["busy"] = ToText(s.Busy);
  j["pollSeconds"] = s.PollSeconds;
  // An absent time or reading leaves its key out instead of writing null. After a disconnect
  // "last" can be present without "lastPoll".
  if (s.LastPoll) j["lastPoll"] = common::FormatRFC3339(*s.LastPoll);
  common::SetIfNotEmpty(j, "lastError", s.LastError);
  j["errorsInARow"] = s.ErrorsInARow;
  if (s.Last) j["last"] = records::ToJson(*s.Last);
  common::Json rollers = common::Json::array();
  for (const auto& r : s.Rollers) rollers.push_back(ToJson(r));
  j["rollers"] = std::move(rollers);
  j["rollerSwitching"] = s.RollerSwitching;
  return j;
}

}  // namespace inkhaven::press
