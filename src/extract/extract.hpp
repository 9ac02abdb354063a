// The PPF extractor: reads a CIP3 PPF the way the legacy ROREdidivuri did and
// produces, in memory, the files it wrote (separation TIFFs, dithered
// bitmaps, composite previews, plotdata\CIP3Data), its log, the list of
// separations and its verdict.
//
// The legacy program is reproduced also where it misbehaved. Inputs on which
// it would have read uninitialised memory, looped forever or crashed end the
// run with an unsupported-input error (legacy_crt.hpp) whose message names
// the legacy routine; failures of its buffer model end it with a model error
// (errors.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "extract/errors.hpp"
#include "extract/legacy_crt.hpp"
#include "extract/specials.hpp"

namespace inkhaven::extract {

// One fewer than the processors (at most 3): the reading thread keeps one.
int DefaultDitherThreads();

struct options {
  bool noBitmaps = false;                      // no dithered bitmaps for 8-bit separations
  bool noPixels = false;                       // 8-bit pixels only in the view files, not in the records
  bool noViewPreviews = false;                 // no reduced "View" copy of the composite previews
  int64_t pixelLimit = 0;                      // above 0: the largest width x height of an image or composite
  int ditherThreads = DefaultDitherThreads();  // images dithered on other threads at once
};
using Option = std::function<void(options&)>;

// Images (and composites) larger than `limit` pixels end the run with a
// MemoryError model error instead of being decoded.
Option WithPixelLimit(int64_t limit);
// No dithered bitmap for 8-bit separations.
Option WithoutBitmaps();
// 8-bit separations leave Pixels empty (and HasPixels false): their view
// files hold the same bytes, and a large job need not hold them twice.
Option WithoutPixels();
// The composite previews without their reduced "View" copies (at low
// resolutions a whole second copy), for callers that do not keep the files.
Option WithoutViewPreviews();
// At most `n` images dithered on other threads while the next is read; 0
// dithers every image on the spot. The bitmaps are the same either way.
Option WithDitherThreads(int n);

struct Rational {
  int64_t Num = 0;
  int64_t Den = 0;
  friend bool operator==(const Rational&, const Rational&) = default;
};

// One stored separation image.
struct Separation {
  std::string Name;
  std::string Letter;   // "K", "C", "M", "Y" or the special number
  std::string Surface;  // "F" or "B"
  int64_t Sheet = 0;
  int64_t Index = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  double XRes = 0;
  double YRes = 0;
  Rational XResRational;
  Rational YResRational;
  int Photometric = 0;
  int64_t Bits = 0;
  std::array<int64_t, 4> Matrix{};
  std::string Orientation;
  std::string FileName;
  int Encoding = 0;
  int Compression = 0;
  int64_t DataOffset = 0;
  int64_t BufferSize = 0;
  int64_t BytesRead = 0;
  bool HasPixels = false;
  std::string Pixels;  // 8-bit rows, ink values (255 = full ink)
  std::string ViewPath;
  bool HasBitmap = false;
  std::string BitmapPixels;  // packed 1-bit rows
  std::string BitmapPath;
};

struct Composite {
  std::string Name;
  int64_t Width = 0;
  int64_t Height = 0;
  int Specials = 0;  // special planes found
};

struct Result {
  bool Converted = false;
  std::string Error;  // the legacy abort message; empty when converted
  std::vector<Separation> Separations;
  std::map<std::string, std::string> Files;  // legacy file name -> bytes
  std::vector<std::string> FileOrder;        // names in the order first stored
  std::vector<std::string> Log;              // ends with the verdict line
  std::vector<Composite> Composites;
};

// Extracts the PPF `ppf`. `path` is the PPF's Windows path as the legacy
// suite saw it (it names the files); `seed` starts the dithering's random
// numbers; without `specials` the default table serves. An abort of the
// legacy program is a Result with Converted false; an unsupported-input or
// model error ends the run with that error and no result; any other failure
// gives "extract: internal error (port bug): ...". Keeps no reference to its
// arguments.
common::Result<Result> Run(std::string_view ppf, std::string_view path, uint32_t seed,
                           const std::optional<Specials>& specials = std::nullopt,
                           const std::vector<Option>& opts = {});

// The job stem of a PPF path as the extractor puts it in file names:
// \JOB.ppf -> JOB, \My.Job.ppf -> My_Job, \.ppf -> _ppf.
std::string StemFromPath(std::string_view path);

}  // namespace inkhaven::extract
