// The window's dialogs as the operations see them: a dialog that the window
// never shows (closed window, dialog dropped at close, dialogs cancelled)
// answers as cancelled instead of leaving the operation waiting.
#include "dialogs_windows.hpp"

#include <gtest/gtest.h>

namespace inkhaven::shell {
namespace {

TEST(WindowsDialogs, ADialogThatIsNeverShownCountsAsCancelled) {
  WindowsDialogs gone(nullptr, [](std::function<void()>) { return false; });
  auto file = gone.OpenFile("Open a PPF job", "", {{"PPF files (*.ppf)", "*.ppf;*.PPF"}});
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(*file, "");

  // Taken by the window, then dropped unrun when it closed.
  WindowsDialogs dropped(nullptr, [](std::function<void()> fn) {
    auto discarded = std::move(fn);
    return true;
  });
  auto folder = dropped.OpenDirectory("Choose the data folder", "");
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, "");

  int shown = 0;
  WindowsDialogs cancelled(nullptr, [&](std::function<void()> fn) {
    ++shown;
    fn();
    return true;
  });
  cancelled.Cancel();
  auto saved = cancelled.SaveFile("Save", "", "job.dem", {});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, "");
  auto files = cancelled.OpenFiles("Open", "", {});
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
  EXPECT_EQ(shown, 0);
}

}  // namespace
}  // namespace inkhaven::shell
