// Internals of one extraction run, shared by the stream parser and the image
// operator. Not part of the module's interface.
#pragma once

#include <array>
#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.hpp"
#include "extract/extract.hpp"
#include "extract/stream.hpp"

namespace inkhaven::extract::detail {

inline constexpr int kMaxNames = 12;

// Equality ignoring the case of ASCII letters only.
inline bool EqualFoldASCII(std::string_view a, std::string_view b) { return common::EqualFoldAscii(a, b); }

// What the parser knows about the preview images; the fields marked "reset"
// start over at every CIP3BeginPreviewImage.
struct state {
  std::string surface = "F";
  std::string stem;
  int64_t sheet = 65535;  // modulo 65536; the first CIP3BeginSheet makes it 0
  std::array<std::string, kMaxNames> names;
  int64_t nameCount = 0;
  int64_t sepIndex = 0;   // reset
  int64_t specialNo = 1;  // reset; modulo 65536
  int64_t width = 0;      // reset
  int64_t height = 0;     // reset
  Rational xres{0, 100};  // reset
  Rational yres{0, 100};  // reset
  int encoding = 0;       // reset
  int compression = 0;    // reset
  int64_t bits = 8;       // reset
  int64_t byteAlign = 1;  // reset
  int64_t dataSize = -1;  // reset; -1 = not given
  std::array<int64_t, 4> matrix{};
  int64_t components = 0;
  int64_t images = 0;
  bool eof = false;
  std::string abort;

  void ResetPreviewImage() {
    sepIndex = 0;
    specialNo = 1;
    width = 0;
    height = 0;
    xres = {0, 100};
    yres = {0, 100};
    encoding = 0;
    compression = 0;
    bits = 8;
    byteAlign = 1;
    dataSize = -1;
  }
};

struct extractor {
  int64_t pixelLimit = 0;
  ppfStream stream;
  state st;
  MsvcRand rng;
  bool wantBitmaps = true;
  bool keepPixels = true;  // 8-bit pixels in the records as well as in the view files
  bool wantViewPreviews = true;
  Specials specials = kDefaultSpecials;
  std::vector<Separation> seps;
  std::map<std::string, std::string> files;
  std::vector<std::string> order;
  std::vector<std::string> log;
  std::vector<Composite> composites;
  std::string cip3data;
  bool wroteRes = false;
  bool wroteComp = false;

  // Images dithered on other threads at once; 0 dithers each on the spot.
  int ditherThreads = 0;
  // An image being dithered elsewhere: its separation's place in `seps`, the
  // header of its bitmap file, and the pixels (lent to the thread) with the bitmap.
  struct pendingBitmap {
    size_t sep = 0;
    std::string header;
    std::future<std::pair<std::string, std::string>> done;
  };
  // Last member, so that its futures wait for their threads before anything else goes.
  std::vector<pendingBitmap> pending;

  // Dithers `pixels` of separation `sep` (about to be appended to seps) on
  // another thread with the numbers that follow `from`; the caller has
  // already advanced rng past them. Waits for the oldest image first when
  // ditherThreads are busy.
  void ditherLater(size_t sep, std::string header, std::string pixels, int64_t width, int64_t height, MsvcRand from);
  // Waits for the dithered images, oldest first, until at most `busy` are
  // left, and gives each its pixels, bitmap and bitmap file.
  void finishBitmaps(size_t busy = 0);

  void say(std::string text) { log.push_back(std::move(text)); }
  void abort(std::string text) {
    st.abort = text;
    log.push_back(std::move(text));
  }
  // A second store of a name replaces its bytes and keeps its first place.
  void store(const std::string& name, std::string bytes) {
    auto [it, inserted] = files.insert_or_assign(name, std::move(bytes));
    if (inserted) order.push_back(name);
  }
};

// The image operator at a CIP3PreviewImage operator found at `offset` of a
// text whose last line started at stream position `p`.
void image(extractor& ex, int64_t offset, int64_t p);

// The composite colour preview of the surface whose separations are complete.
void composite(extractor& ex, int64_t width, int64_t height);

// Raises MemoryError when a positive limit is set and W x H exceeds it.
void checkPixels(const extractor& ex, int64_t width, int64_t height);

}  // namespace inkhaven::extract::detail
