// A temporary data folder and settings file, an App on the simulated press,
// the events it sends, and DEM files made by hand for preparations.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "common/files.hpp"
#include "dem/dem.hpp"
#include "support/test_support.hpp"

namespace inkhaven::app::test {

using inkhaven::test::Slurp;
using inkhaven::test::Spit;
using inkhaven::test::TempDir;
namespace fs = std::filesystem;

// The error of reading settings.json when a folder stands in its place: POSIX
// opens a folder and fails at the read, Windows refuses to open it.
inline std::string FolderReadError(const fs::path& path) {
#ifdef _WIN32
  return "open " + path.string() + ": Permission denied";
#else
  return "read " + path.string() + ": Is a directory";
#endif
}

// The shell's file dialogs, answered as each test tells them.
class FakeDialogs : public Dialogs {
 public:
  MOCK_METHOD(Result<std::string>, OpenFile, (const std::string&, const std::string&, const std::vector<FileFilter>&),
              (override));
  MOCK_METHOD(Result<std::vector<std::string>>, OpenFiles,
              (const std::string&, const std::string&, const std::vector<FileFilter>&), (override));
  MOCK_METHOD(Result<std::string>, SaveFile,
              (const std::string&, const std::string&, const std::string&, const std::vector<FileFilter>&), (override));
  MOCK_METHOD(Result<std::string>, OpenDirectory, (const std::string&, const std::string&), (override));
};

// Every event sent to the page, in order.
struct EventLog {
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
  Events sink() {
    return [this](std::string name, Json payload) {
      std::lock_guard lock(mu);
      events.emplace_back(std::move(name), std::move(payload));
    };
  }
  size_t count(const std::string& name) {
    std::lock_guard lock(mu);
    size_t n = 0;
    for (const auto& e : events) n += e.first == name;
    return n;
  }
  std::vector<Json> payloads(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (const auto& e : events) {
      if (e.first == name) out.push_back(e.second);
    }
    return out;
  }
};

// Waits up to 5 s for `done`; background readings arrive on the poll thread.
inline bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A DEM with `zones` keys per colour for slot codes `codes` (1 Bk, 2 C, 3 M,
// 4 Y), key k of slot s = values[s][k], and an 8-bit preview when asked.
inline std::string MakeDEM(int zones, const std::vector<int64_t>& codes, const std::vector<std::vector<int>>& values,
                           bool preview = true) {
  std::vector<int64_t> ids(12, 0);
  for (size_t i = 0; i < codes.size(); ++i) ids[i] = codes[i];
  std::vector<std::string> bank(12, std::string(static_cast<size_t>(zones), '\0'));
  for (size_t s = 0; s < values.size(); ++s) {
    for (size_t k = 0; k < values[s].size(); ++k) bank[s][k] = static_cast<char>(values[s][k]);
  }
  std::vector<std::string> previews;
  if (preview) {
    std::string pixels(static_cast<size_t>(dem::RowBytes(3, 8) * 2), '\0');
    pixels[0] = static_cast<char>(255);  // bottom-left pixel white
    auto bmp = dem::BuildPreviewBMP(3, 2, pixels, 8);
    EXPECT_TRUE(bmp.has_value());
    previews.push_back(bmp.value_or(""));
  }
  auto dem =
      dem::BuildDEM(524, zones, 7300, {ids, std::vector<int64_t>(12, 0)}, {bank, bank}, previews, false, preview);
  EXPECT_TRUE(dem.has_value()) << (dem ? "" : dem.error().message());
  return dem.value_or("");
}

// The four process colours over 16 keys (the simulator's key count).
inline std::string StandardDEM(int zones = 16) {
  std::vector<std::vector<int>> values(4);
  for (int s = 0; s < 4; ++s) {
    for (int k = 0; k < zones; ++k) values[s].push_back((k * 13 + s * 7) % 100);
  }
  return MakeDEM(zones, {1, 2, 3, 4}, values);
}

class AppFixture : public ::testing::Test {
 protected:
  fs::path settingsPath() const { return dir_ / "config" / "settings.json"; }
  fs::path dataDir() const { return dir_ / "data"; }

  // Writes settings.json with the data folder and a long poll interval (so
  // that readings come only when a test asks), then starts the App.
  std::unique_ptr<App> Start(Json extra = Json::object(), AppOptions options = {}) {
    Json s = {{"dataDir", dataDir().string()}, {"pollSeconds", 600}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    Spit(settingsPath(), common::DumpJson(s, 2));
    auto app = newApp(nullptr, events_.sink(), settingsPath(), std::move(options));
    EXPECT_EQ(app->settingsError(), "");
    return app;
  }

  // Connects to the simulator and waits for the first poll reading.
  void ConnectSimulator(App& app) {
    size_t before = events_.count("tracked");
    auto [state, err] = app.Connect("", true);
    ASSERT_FALSE(err) << err->message();
    ASSERT_TRUE(state.Connected);
    ASSERT_TRUE(Eventually([&] { return events_.count("tracked") > before; }));
  }

  Prepared PrepareStandard(App& app, const std::string& name = "Spring flyer.ppf", std::string dem = StandardDEM()) {
    Settings s = app.currentSettings();
    auto p = app.prepareFromDEM(name, "/jobs/in/" + name, "%!PS CIP3 " + name, s, 7300, 1700000000, "JOB.DEM",
                                std::move(dem), {"a warning"});
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
    return p.value_or(Prepared{});
  }

  static SendJobRequest Planned(const Prepared& p) {
    SendJobRequest r;
    r.PreparedID = p.ID;
    for (const auto& u : p.Units) r.Keys.push_back(u.Planned);
    return r;
  }

  TempDir dir_;
  EventLog events_;
};

}  // namespace inkhaven::app::test
