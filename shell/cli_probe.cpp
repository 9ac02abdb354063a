// inkhaven probe: connect to the press (or the simulator), print the machine
// state with one reading, optionally send the press's own keys back once, and
// disconnect. For a service engineer checking a cable.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "commands.hpp"
#include "common/json.hpp"
#include "press/press.hpp"

namespace inkhaven::shell {
namespace {

struct ProbeOptions {
  std::string port;
  bool simulation = false;
  bool sendTest = false;
};

int runProbe(const ProbeOptions& opt) {
  // Only the reading taken here is wanted; the poll loop's own first reading
  // is harmless and the long interval keeps it from reading again.
  auto machine = press::Machine::New({}, std::chrono::hours(1));
  auto [connected, err] = machine->Connect(opt.port, opt.simulation);
  if (err) {
    std::cerr << "probe: " << err->message() << std::endl;
    return 1;
  }
  auto [state, read_err] = machine->ReadNow();
  if (read_err) {
    std::cerr << "probe: " << read_err->message() << std::endl;
    machine->Disconnect();
    return 1;
  }
  std::cout << common::DumpJson(press::ToJson(state), 2) << std::endl;

  int code = 0;
  if (opt.sendTest) {
    press::SendRequest req;
    req.Zones = state.Zones;
    req.Simulation = state.Simulation;
    req.Port = state.Port;
    // No keys given: the send writes back what its own reading right before
    // the frame shows, so a key turned since the reading above stays turned.
    auto out = machine->Send(req);
    std::cout << common::DumpJson(press::ToJson(out), 2) << std::endl;
    if (out.Status != press::SendStatus::Sent) {
      std::cerr << "probe: " << out.Message << std::endl;
      code = 1;
    }
  }
  machine->Disconnect();
  return code;
}

}  // namespace

void SetUpProbe(CLI::App& cmd_ref, int& exit_code) {
  auto opt = std::make_shared<ProbeOptions>();
  auto* cmd = &cmd_ref;
  cmd->description(
      "Connect to the press, print the machine state with one reading as JSON, and disconnect. For checking a "
      "cable; exits non-zero with the error text when the press does not answer.");
  auto* port = cmd->add_option("--port", opt->port, "serial device of the press, for example /dev/ttyUSB0 or COM2");
  auto* sim = cmd->add_flag("--simulation", opt->simulation, "use the built-in press simulator");
  port->excludes(sim);
  sim->excludes(port);
  cmd->add_flag("--send-test", opt->sendTest,
                "also send the press's own current keys back once and print the outcome (status, message, trace)");
  cmd->callback([opt, &exit_code] {
    if (opt->port.empty() && !opt->simulation) {
      throw CLI::RequiredError("--port or --simulation");
    }
    exit_code = runProbe(*opt);
  });
}

}  // namespace inkhaven::shell
