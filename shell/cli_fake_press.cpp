// inkhaven fake-press DEVICE: the built-in press simulator behind a serial
// device, for testing a cable or the program without a press.
#include <csignal>
#include <iostream>
#include <memory>
#include <string>

#include "commands.hpp"
#include "protocol/fake_press.hpp"
#include "protocol/simulator.hpp"
#include "protocol/wire.hpp"
#include "serialport/port.hpp"

namespace inkhaven::shell {
namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// A slow press for tests: the answers to the first `count` values queries (all
// of them when 0) are held back `ms` milliseconds.
struct LateAnswers {
  int ms = 0;
  int count = 0;
};

int runFakePress(const std::string& device, const LateAnswers& late) {
  auto line = serialport::Open(device);
  if (!line) {
    std::cerr << "fake-press: " << line.error().message() << std::endl;
    return 1;
  }
  // One simulator for the whole run: keys sent by one connection are read
  // back by the next.
  auto press = protocol::NewSimulator();
  g_stop = 0;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::cout << "fake press on " << device << ": 4 units, 16 zones; Ctrl-C stops" << std::endl;
  int lateLeft = late.count;
  auto delay = [&](const protocol::Bytes& frame) -> protocol::Duration {
    if (late.ms <= 0 || frame.empty() || frame[0] != protocol::wire::kValuesQuery) return {};
    if (late.count > 0 && lateLeft-- <= 0) return {};
    return std::chrono::milliseconds(late.ms);
  };
  auto served = protocol::ServeFakePress(
      **line, *press, [] { return g_stop != 0; }, [](const std::string& text) { std::cout << text << std::endl; },
      std::chrono::milliseconds(200), delay);
  (void)(*line)->Close();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (!served) {
    std::cerr << "fake-press: " << served.error().message() << std::endl;
    return 1;
  }
  std::cout << "fake press stopped" << std::endl;
  return 0;
}

}  // namespace

void SetUpFakePress(CLI::App& cmd_ref, int& exit_code) {
  auto* cmd = &cmd_ref;
  cmd->description(
      "Answer every frame on a serial device as the press's ink-key controller would (the built-in simulator: "
      "4 units, 16 zones). For testing a cable or the program without a press. Ctrl-C stops.");
  auto device = std::make_shared<std::string>();
  auto late = std::make_shared<LateAnswers>();
  cmd->add_option("DEVICE", *device, "serial device to answer on, for example /dev/ttyUSB0 or COM2")->required();
  cmd->add_option("--late-ms", late->ms, "hold each answer to the values query back this many milliseconds (a slow press)")
      ->check(CLI::Range(0, 60000));
  cmd->add_option("--late-count", late->count, "only the first N answers to the values query are late (0: all)")
      ->check(CLI::Range(0, 1000000));
  cmd->callback([device, late, &exit_code] { exit_code = runFakePress(*device, *late); });
}

}  // namespace inkhaven::shell
