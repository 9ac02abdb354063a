// The PPF stream parser: the line loop, the joining of "/CIP3 ... def"
// definitions and the handling of the CIP3 keys, as ROREdidivuri did it by
// plain substring search.
#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "extract/errors.hpp"
#include "extract/extract.hpp"
#include "extract/extractor.hpp"
#include "extract/legacy_crt.hpp"
#include "extract/stream.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::extract {

// Options are closures that Run applies in list order, so of two limits the later one wins.
Option WithPixelLimit(int64_t limit) {
  return [limit](options& o) { o.pixelLimit = limit; };
}

Option WithoutBitmaps() {
  return [](options& o) { o.noBitmaps = true; };
}

Option WithoutPixels() {
  return [](options& o) { o.noPixels = true; };
}

Option WithoutViewPreviews() {
  return [](options& o) { o.noViewPreviews = true; };
}

Option WithDitherThreads(int n) {
  return [n](options& o) { o.ditherThreads = std::max(n, 0); };
}

int DefaultDitherThreads() {
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns the resulting -1
  // into 0. With 2 hardware threads the default is 1, with 8 it is 3. The value is computed once
  // per process.
  static const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 0, 3);
  return threads;
}

// Both slash kinds separate, and inner dots become underscores: "jobs/a.b.ppf" gives "a_b".
std::string StemFromPath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  std::string name;
  size_t slash = p.rfind('\\');
  // A separator at index 0 does not count here. The other branch drops the first character of the
  // path instead, which turns "\x.ppf" into "x" and "job.ppf" into "ob".
  if (slash != std::string::npos && slash >= 1) {
    name = p.substr(slash + 1);
  } else if (!p.empty()) {
    name = p.substr(pycompat::DecodeRune(p, 0).len);
  }
  size_t dot = name.rfind('.');
  // The extension goes before the remaining dots are replaced, as its own dot could not be found
  // afterwards. A leading dot starts no extension, so ".ppf" ends up as "_ppf".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

namespace detail {
namespace {

// The text from `at` on; empty when `at` lies past its end.
std::string_view After(std::string_view s, size_t at) { return at >= s.size() ? std::string_view{} : s.substr(at); }

// Looking at spaces alone is enough for definitions, because mainLoop has turned their tabs and
// line breaks into spaces before handle runs.
std::string_view TrimLeadingSpaces(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// The value token of the key found at `at`: skip the key's name up to the
// first space, then leading spaces; the token ends at the next space and is
// empty when no space follows.
std::string_view intToken(std::string_view text, size_t at) {
  std::string_view s = After(text, at + 1);
  if (size_t sp = s.find(' '); sp != std::string_view::npos) s = s.substr(sp + 1);
  s = TrimLeadingSpaces(s);
  size_t sp = s.find(' ');
  return sp == std::string_view::npos ? std::string_view{} : s.substr(0, sp);
}

// An empty token gives 0, so a key without a readable value sets its field to 0 rather than
// keeping the old one.
int64_t number(std::string_view token) { return Checked(atol(token)); }

// The text after the key's name and its "[" (resolution and matrix values).
std::string_view BracketValue(std::string_view text, size_t at) {
  // For "/CIP3PreviewImageResolution [50 60] def" this returns "50 60] def"; cutting off the end
  // is left to the caller. When no "[" follows, the text after the name is returned as it is.
  std::string_view s = TrimLeadingSpaces(After(text, at + 1));
  if (size_t sp = s.find(' '); sp != std::string_view::npos) s = s.substr(sp + 1);
  if (size_t br = s.find('['); br != std::string_view::npos) s = s.substr(br + 1);
  return s;
}

// Each definition starts the count again at 0 and overwrites the names from the front, so only the
// first nameCount entries are current.
void separationNames(extractor& ex, std::string_view text, size_t at) {
  std::string_view s = After(text, at + 1);
  ex.st.nameCount = 0;
  while (s.find('(') != std::string_view::npos) {
    // Tested before the store, so the index stays below kMaxNames; the abort comes with the first
    // "(" beyond that number.
    if (ex.st.nameCount == kMaxNames) {
      ex.abort("Too many colours defined");
      return;
    }
    s = s.substr(s.find('(') + 1);
    size_t close = s.find(')');
    // A name without its ")" is stored as an empty one and still counts.
    std::string_view name = close == std::string_view::npos ? std::string_view{} : s.substr(0, close);
    ex.st.names[static_cast<size_t>(ex.st.nameCount)] = std::string(name);
    ex.say(fmt::format("Colour {} = {}", ex.st.nameCount, name));
    ex.st.nameCount += 1;
  }
}

void resolution(extractor& ex, std::string_view text, size_t at) {
  std::string_view s = BracketValue(text, at);
  // Without a "]" the whole value becomes empty, and both resolutions read as 0.
  size_t close = s.rfind(']');
  s = close == std::string_view::npos ? std::string_view{} : s.substr(0, close);
  s = TrimLeadingSpaces(s);
  std::string_view xt, yt;
  if (size_t sp = s.find(' '); sp != std::string_view::npos) {
    xt = s.substr(0, sp);
    yt = TrimLeadingSpaces(s.substr(sp + 1));
  } else {
    // A single value is taken as y; x then reads as 0 from its empty text.
    yt = s;
  }
  const double x = wcstod(xt);
  const double y = wcstod(yt);
  // Stored as a fraction over 100, cut rather than rounded: 50.256 becomes 5025/100.
  ex.st.xres = {ftol(100 * x), 100};
  ex.st.yres = {ftol(100 * y), 100};
  // The legacy program printed y through the float nearest 0.01.
  constexpr double kFloatHundredth = 0.009999999776482582;
  ex.say(fmt::format("/CIP3PreviewImageResolution found ({} {})",
                     pyFloatF(static_cast<double>(ex.st.xres.Num) / static_cast<double>(ex.st.xres.Den), 2),
                     pyFloatF(kFloatHundredth * static_cast<double>(ex.st.yres.Num), 2)));
  // Only the first resolution is written to cip3data, while xres and yres follow each definition.
  // The line uses the doubles as read, so 50.256 appears there as 50.2560.
  if (!ex.wroteRes) {
    ex.wroteRes = true;
    ex.cip3data += "CIP3RES\t" + pyFloatF(x, 4) + "\t" + pyFloatF(y, 4) + "\n";
  }
}

void encoding(extractor& ex, std::string_view token) {
  // Reset first, so an unknown name counts as binary. dataSize reads this field, which means an
  // encoding affects only the data sizes defined after it.
  ex.st.encoding = 0;
  if (EqualFoldASCII(token, "/Binary")) {
    ex.say("Binary encoded data");
  } else if (EqualFoldASCII(token, "/ASCIIHexDecode")) {
    ex.st.encoding = 1;
    ex.say("ASCIIHexDecode encoded data");
  } else if (EqualFoldASCII(token, "/ASCII85Decode")) {
    ex.st.encoding = 2;
    ex.say("ASCII85Decode encoded data");
  } else {
    ex.say("Don't know how the data is encoded");
  }
}

void compression(extractor& ex, std::string_view token) {
  // An unknown name leaves 0, the same code as /None.
  ex.st.compression = 0;
  if (EqualFoldASCII(token, "/None")) {
    ex.say("No compression");
  } else if (EqualFoldASCII(token, "/RunLengthDecode")) {
    ex.st.compression = 1;
    ex.say("RunLengthDecode compression");
  } else if (EqualFoldASCII(token, "/DCTDecode")) {
    ex.st.compression = 2;
    ex.abort("DCTDecode compression not supported");
  } else if (EqualFoldASCII(token, "/CCITTFaxDecode")) {
    ex.st.compression = 3;
    ex.abort("CCITTFaxDecode compression not supported");
  } else {
    ex.say("Don't know how the data is compressed");
  }
  // One line per run: later compression keys still change st.compression but add nothing to
  // cip3data.
  if (!ex.wroteComp) {
    ex.wroteComp = true;
    ex.cip3data += fmt::format("CIP3COMPRESSION\t{}\n", ex.st.compression);
  }
}

void matrix(extractor& ex, std::string_view text, size_t at) {
  std::string_view s = BracketValue(text, at);
  // Drops the text behind the last space, usually the closing "def". From "[640 0 0 -480 0 480]
  // def" the loop then reads 640, 0, 0 and -480, and ignores the last two entries.
  size_t last = s.rfind(' ');
  s = last == std::string_view::npos ? std::string_view{} : s.substr(0, last);
  for (int i = 0; i < 4; ++i) {
    s = TrimLeadingSpaces(s);
    size_t sp = s.find(' ');
    std::string_view token = sp == std::string_view::npos ? std::string_view{} : s.substr(0, sp);
    // When the spaces run out the token is empty and s no longer moves, so this entry and the ones
    // after it become 0.
    ex.st.matrix[static_cast<size_t>(i)] = number(token);
    if (sp != std::string_view::npos) s = s.substr(sp + 1);
  }
}

void dataSize(extractor& ex, std::string_view token) {
  const auto v = static_cast<int32_t>(number(token));
  if (ex.st.encoding != 0) {
    // Encoded sizes were scaled by 5/4 in 32-bit arithmetic.
    const auto scaled = static_cast<int32_t>(static_cast<uint32_t>(v) * 5u);
    // The product wraps before the division: 1000 gives 1250, but 1000000000 gives 705032704 / 4 =
    // 176258176. Multiplying as unsigned keeps that wrap defined.
    ex.st.dataSize = scaled / 4;
  } else {
    ex.st.dataSize = v;
  }
  ex.say(fmt::format("Data Size {}", ex.st.dataSize));
}

// Handles one text: the first key of the table found anywhere in it decides.
void handle(extractor& ex, std::string_view text, int64_t p) {
  state& st = ex.st;
  // Leaves the position of the match in `at` for the branch that runs; a miss sets it to npos, and
  // the next test overwrites it.
  auto has = [&](std::string_view key, size_t& at) {
    at = text.find(key);
    return at != std::string_view::npos;
  };
  size_t at = 0;
  if (has("CIP3BeginSheet", at)) {
    st.sheet = (st.sheet + 1) % 65536;
    ex.say("CIP3BeginSheet found");
  } else if (has("CIP3EndSheet", at)) {
    // mainLoop tests eof right after this call, so the first CIP3EndSheet ends the reading even
    // when more sheets follow.
    st.eof = true;
    ex.say("CIP3EndSheet found");
  } else if (has("CIP3BeginFront", at)) {
    st.surface = "F";
    ex.say("CIP3BeginFront found");
  } else if (has("CIP3BeginBack", at)) {
    st.surface = "B";
    ex.say("CIP3BeginBack found");
  } else if (has("CIP3BeginPreviewImage", at)) {
    st.ResetPreviewImage();
    ex.say("CIP3BeginPreviewImage found");
  } else if (has("/CIP3AdmJobName", at)) {
    ex.say("/CIP3AdmJobName found");
  } else if (has("/CIP3AdmSheetName", at)) {
    ex.say("/CIP3AdmSheetName found");
  } else if (has("/CIP3AdmSeparationNames", at)) {
    ex.say("/CIP3AdmSeparationNames found");
    separationNames(ex, text, at);
  } else if (has("/CIP3PreviewImageHeight", at)) {
    st.height = number(intToken(text, at));
    ex.say(fmt::format("/CIP3PreviewImageHeight found ({})", st.height));
  } else if (has("/CIP3PreviewImageWidth", at)) {
    st.width = number(intToken(text, at));
    ex.say(fmt::format("/CIP3PreviewImageWidth found ({})", st.width));
  } else if (has("/CIP3PreviewImageResolution", at)) {
    resolution(ex, text, at);
  } else if (has("/CIP3PreviewImageEncoding", at)) {
    ex.say("/CIP3PreviewImageEncoding found");
    encoding(ex, intToken(text, at));
  } else if (has("/CIP3PreviewImageBitsPerComp", at)) {
    ex.say("/CIP3PreviewImageBitsPerComp found");
    st.bits = number(intToken(text, at));
    ex.say(fmt::format("Bits per colour component {}", st.bits));
  } else if (has("/CIP3PreviewImageCompression", at)) {
    ex.say("/CIP3PreviewImageCompression found");
    compression(ex, intToken(text, at));
  } else if (has("/CIP3PreviewImageByteAlign", at)) {
    st.byteAlign = number(intToken(text, at));
    ex.say(fmt::format("/CIP3PreviewImageByteAlign found ({})", st.byteAlign));
  } else if (has("/CIP3PreviewImageComponents", at)) {
    // Only the low 16 bits count, so 65537 is taken as 1 and passes the check below.
    st.components = number(intToken(text, at)) & 0xFFFF;
    ex.say(fmt::format("/CIP3PreviewImageComponents found ({})", st.components));
    if (st.components != 1) ex.abort("Composite previews are not allowed");
  } else if (has("/CIP3PreviewImageMatrix", at)) {
    matrix(ex, text, at);
    ex.say("/CIP3PreviewImageMatrix found");
  } else if (has("/CIP3PreviewImageDataSize", at)) {
    ex.say("/CIP3PreviewImageDataSize found");
    dataSize(ex, intToken(text, at));
  } else if (has("/CIP3PreviewImageFilterDict", at)) {
    ex.say("/CIP3PreviewImageFilterDict found");
  } else {
    // The character after the name is part of the match, which keeps longer keys such as
    // CIP3PreviewImageWidth from being taken for the start of an image. The forms are tried in
    // this order, whatever their order in the text.
    for (std::string_view form :
         {"CIP3PreviewImage\r", "CIP3PreviewImage ", "CIP3PreviewImage\n", "CIP3PreviewImage\t"}) {
      if (has(form, at)) {
        image(ex, static_cast<int64_t>(at), p);
        return;
      }
    }
  }
}

// Keys behind a zero byte are not seen, and a line that begins with one counts as empty.
std::string CutAtNul(std::string text) {
  if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

void mainLoop(extractor& ex) {
  state& st = ex.st;
  do {
    // Taken before the read, so p is where the line begins; for a joined definition it is moved to
    // the start of the last line read.
    int64_t p = ex.stream.pos;
    Line line = readline(ex.stream);
    st.eof = line.end;
    std::string text = CutAtNul(std::move(line.text));
    // In a do-while loop `continue` jumps to the condition, so an empty last line still ends the
    // loop.
    if (text.empty()) continue;
    if (size_t b = text.find("/CIP3"); b != std::string::npos) {
      // A definition may run over several lines up to its "def".
      const size_t def_after = text.find("def", b);
      int64_t c = def_after == std::string::npos ? -1 : static_cast<int64_t>(def_after);
      if (c < 0) {
        // The search from b found nothing, so a hit here lies before b. In that case one more line
        // is joined, c takes this position, and the test b < c below leaves the text unhandled.
        size_t first_def = text.find("def");
        const int64_t d = first_def == std::string::npos ? -1 : static_cast<int64_t>(first_def);
        do {
          p = ex.stream.pos;
          Line next = readline(ex.stream);
          st.eof = next.end;
          // With nothing left to read c would stay negative and the loop would not end.
          if (!next.got) {
            RaiseUnsupported("\"/CIP3\" definition without \"def\" at end of file: FUN_00402740 loops forever");
          }
          const size_t before = text.size();
          text += CutAtNul(std::move(next.text));
          if (d < 0) {
            // The old text was searched already, so only the joined part is new. Starting two
            // bytes earlier still finds a "def" whose "de" ends the old text and whose "f" begins
            // the new one.
            size_t from = before >= 2 ? before - 2 : 0;
            size_t found = text.find("def", from);
            c = found == std::string::npos ? -1 : static_cast<int64_t>(found);
          } else {
            c = d;
          }
        } while (c < 0);
      }
      if (static_cast<int64_t>(b) < c) {
        // The value readers split at spaces alone. Each character is replaced in place, so offsets
        // stay valid, and of the image forms only the one with a space can match afterwards.
        for (char& ch : text) {
          if (ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r') ch = ' ';
        }
        handle(ex, text, p);
      }
    } else if (text.find("CIP3") != std::string::npos) {
      // This text keeps its tabs and line ends, which is why handle also knows the image key
      // followed by those characters.
      handle(ex, text, p);
    }
  } while (!st.eof && st.abort.empty());

  // An earlier abort reason is kept; a run that found no image counts as not converted.
  if (st.images == 0 && st.abort.empty()) st.abort = "no CIP3PreviewImage found";
  // Reached after an abort as well, with the lines collected up to then.
  ex.store("plotdata\\CIP3Data", ex.cip3data);
}

}  // namespace
}  // namespace detail

// Failure has two forms. An abort still returns a Result, with Converted false, the reason in
// Error and whatever was gathered so far. A raised error or another exception returns a failure
// without any files or log.
common::Result<Result> Run(std::string_view ppf, std::string_view path, uint32_t seed,
                           const std::optional<Specials>& specials, const std::vector<Option>& opts) {
  options o;
  for (const Option& opt : opts) {
    // An empty option is skipped.
    if (opt) opt(o);
  }
  try {
    detail::extractor ex;
    ex.specials = specials.value_or(kDefaultSpecials);
    ex.st.stem = StemFromPath(path);
    ex.stream = newStream(ppf);
    ex.rng.State = seed;
    ex.wantBitmaps = !o.noBitmaps;
    ex.keepPixels = !o.noPixels;
    ex.wantViewPreviews = !o.noViewPreviews;
    ex.pixelLimit = o.pixelLimit;

    ex.ditherThreads = o.ditherThreads;
    detail::mainLoop(ex);
    // Placed before abort is read and the containers are moved out, so that what it changes there
    // still reaches the Result.
    ex.finishBitmaps();

    Result r;
    r.Converted = ex.st.abort.empty();
    r.Error = ex.st.abort;
    r.Separations = std::move(ex.seps);
    r.Files = std::move(ex.files);
    r.FileOrder = std::move(ex.order);
    r.Log = std::move(ex.log);
    r.Composites = std::move(ex.composites);
    // Appended after the log has been moved in, so the verdict is its last line.
    r.Log.push_back(std::string(path) + (r.Converted ? " was converted" : " not converted"));
    return r;
  } catch (const detail::Raised& raised) {
    return common::Fail(raised.err);
  } catch (const std::exception& e) {
    return common::Failf("extract: internal error (port bug): {}", e.what());
  }
}

}  // namespace inkhaven::extract
