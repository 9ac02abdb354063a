// A dropped job in the desktop window (GTK + WebKitGTK), from the drop event
// until the key grid is drawn: the operator page carried in the program, the
// real App on a temporary data folder, the standard 3.3 MB job (CMYK,
// 800 x 1040, as `inkhaven make-ppf X.ppf --width 800 --height 1040` makes it)
// dropped on the page as a File built in the page, the way the Chromium bench
// (bench/page_drop.mjs) drops it. Median of RUNS drops (default 5), each in a
// window of its own, with the split: from the drop until the preparation's
// call leaves the page, until its answer is back in the page, and from there
// to the grid drawn. The answer is "back" when the page's reply hook is
// called (message road: the result's text already read as a script) or when
// fetch resolves (the scheme's road: the answer's 32 kB of JSON still to
// read, in the last part). With WINDOW_DROP_PROBE naming a file, its text
// runs in the page (as an async function body) after each drop and its
// result is printed: for one-off looks inside a drop. Needs a display.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/shell/window_drop [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "app/operations.hpp"
#include "common/codec.hpp"
#include "common/json.hpp"
#include "page.hpp"
#include "window.hpp"

namespace {

using inkhaven::common::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Marks the moments of the preparation's call in the page, whichever road it
// takes: the message handler's text (the file inside, in Base64), or a fetch
// of the window's own scheme (the file as the body). The answer of the first
// comes through window.__inkhaven.reply, of the second when fetch resolves.
constexpr char kWatchCalls[] = R"(
window.__marks = {};
const handler = window.webkit.messageHandlers.inkhaven;
const post = handler.postMessage.bind(handler);
let prepareId = null;
handler.postMessage = (text) => {
  if (typeof text === "string" && text.includes('"PreparePPFData"')) {
    window.__marks.sent = performance.now();
    prepareId = JSON.parse(text).id;
  }
  return post(text);
};
const reply = window.__inkhaven.reply;
window.__inkhaven.reply = (id, ok, value) => {
  if (id === prepareId) window.__marks.answered = performance.now();
  return reply(id, ok, value);
};
const plain = window.fetch.bind(window);
window.fetch = (url, init) => {
  if (!String(url).includes("op=PreparePPFData")) return plain(url, init);
  window.__marks.sent = performance.now();
  return plain(url, init).then((res) => ((window.__marks.answered = performance.now()), res));
};
)";

// The drop and the wait for the grid, shared with bench/page_drop.mjs.
std::string DropScript() {
  std::ifstream in(INKHAVEN_DROP_SCRIPT, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

double Median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "window_drop: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  namespace shell = inkhaven::shell;
  if (auto r = shell::InitDisplay(); !r) return Fail(r.error().message());

  fs::path dir = fs::temp_directory_path() / ("inkhaven-window-drop-" + std::to_string(getpid()));
  fs::create_directories(dir / "data");
  // The standard job as the program itself makes it.
  const fs::path ppfPath = dir / "standard.ppf";
  const std::string make = std::string("'") + INKHAVEN_PROGRAM + "' make-ppf '" + ppfPath.string() +
                           "' --width 800 --height 1040 >/dev/null";
  if (std::system(make.c_str()) != 0) return Fail("cannot make the job: " + make);
  std::string ppf;
  {
    std::ifstream in(ppfPath, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    ppf = all.str();
  }
  std::fprintf(stderr, "window_drop: the job is %zu bytes\n", ppf.size());
  // The bytes go into the page once per window, before anything is timed.
  const std::string drop = DropScript();
  if (drop.empty()) return Fail("cannot read " INKHAVEN_DROP_SCRIPT);
  const std::string setBytes = "const b = atob(" + inkhaven::common::DumpJson(Json(inkhaven::common::Base64Encode(ppf))) +
                               "); const u = new Uint8Array(b.length); for (let i = 0; i < b.length; i++) "
                               "u[i] = b.charCodeAt(i); window.__ppf = u; return u.length;";

  std::vector<double> total, sent, answered, drawn;
  for (int i = 0; i < runs; ++i) {
    {
      std::ofstream(dir / "settings.json")
          << inkhaven::common::DumpJson(Json{{"dataDir", (dir / "data").string()}, {"pollSeconds", 600}});
    }
    auto app = inkhaven::app::newApp(nullptr, nullptr, dir / "settings.json");
    inkhaven::app::Bridge bridge;
    inkhaven::app::RegisterOperations(bridge, *app);
    shell::WindowSpec spec;
    spec.page = shell::EmbeddedPage();
    auto window = shell::Window::Open(*app, bridge, std::move(spec));
    if (!window) return Fail(window.error().message());
    shell::Window& w = **window;
    // The Load tab is there once the page has its state.
    bool ready = false;
    for (int t = 0; t < 600 && !ready; ++t) {
      auto r = w.Evaluate(
          "return Boolean([...document.querySelectorAll('[role=tab]')].find(t => t.textContent.includes('Load job')));");
      ready = r && *r == Json(true);
      if (!ready) w.RunUntil([] { return false; }, 100ms);
    }
    if (!ready) return Fail("the page showed no Load tab in 60 s");
    if (auto r = w.Evaluate(setBytes, 30s); !r || *r != Json(ppf.size())) {
      return Fail("the job did not reach the page: " + (r ? r->dump() : r.error().message()));
    }
    if (auto r = w.Evaluate(kWatchCalls); !r) return Fail("cannot watch the page's calls: " + r.error().message());
    auto r = w.Evaluate(drop, 90s);
    if (!r) return Fail("the drop failed: " + r.error().message());
    const double ms = (*r)["ms"].get<double>(), s = (*r)["sent"].get<double>(), a = (*r)["answered"].get<double>();
    std::printf("drop %d: %.0f ms (to call sent %.0f, to answer %.0f, to grid drawn %.0f)\n", i + 1, ms, s, a - s,
                ms - a);
    std::fflush(stdout);
    total.push_back(ms);
    sent.push_back(s);
    answered.push_back(a - s);
    drawn.push_back(ms - a);
    if (const char* probe = std::getenv("WINDOW_DROP_PROBE")) {
      std::ifstream in(probe);
      std::ostringstream body;
      body << in.rdbuf();
      auto p = w.Evaluate(body.str(), 30s);
      std::printf("probe: %s\n", p ? p->dump().c_str() : p.error().message().c_str());
    }
    window->reset();
  }
  std::printf(
      "drop of a %.1f MB job to the key grid drawn, window: median %.0f ms of %d (goal 150 ms or less)\n"
      "  medians: drop to call sent %.0f ms, call to answer %.0f ms, answer to grid drawn %.0f ms\n"
      "machine load average: %s\n",
      ppf.size() / 1e6, Median(total), runs, Median(sent), Median(answered), Median(drawn), LoadAverage().c_str());
  fs::remove_all(dir);
  return 0;
}
