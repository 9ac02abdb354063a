// Convert: the PPF through the extractor, the plotter stage, one ink-duct run
// per separation and the DEM writer, each stage checked against the files the
// previous one handed on.
#include "convert/convert.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "convert/convert_internal.hpp"
#include "coverage/coverage.hpp"
#include "coverage/settings.hpp"
#include "coverage/tiff_input.hpp"
#include "dem/dem.hpp"
#include "dem/layout.hpp"
#include "diduvoz/assign.hpp"
#include "diduvoz/press_config.hpp"
#include "extract/errors.hpp"
#include "pycompat/pycompat.hpp"
#include "thumbnail/thumbnail.hpp"

namespace inkhaven::convert {

using common::Error;
using common::Fail;

namespace {

// The extractor and the ink-duct program were started with these ids.
constexpr int kProcessID = 15;
constexpr int kParentID = 10;
using dem::kSlotsPerBank;

// What the plotter stage's errors mean to the caller: its own refusals stand,
// an unsupported job is a limit of the model, a bad value a bad press cfg.
Error plotterError(const Error& err) {
  if (IsRefused(err)) return err;
  if (err.hasClass(pycompat::kUnsupportedJob)) return Refused("Diduvoz model: " + err.message());
  if (pycompat::IsInstance(err, pycompat::kValueError)) return Refused("press cfg cannot be used: " + err.message());
  return err;
}

template <typename T>
Result<T> viaPlotter(Result<T> r) {
  return common::MapError(std::move(r), plotterError);
}

Error extractorError(const Error& err) {
  static constexpr std::string_view kPrefix = "ROREdidivuri model refuses this PPF: ";
  if (extract::IsUnsupportedInput(err)) return Refused(std::string(kPrefix) + err.message());
  if (extract::IsModelError(err)) {
    // The model error's text is its kind, ": " and the message of its cause.
    return Refused(std::string(kPrefix) + err.message());
  }
  return err;
}

// The angle of a cmnd.hw rotation code.
std::optional<int64_t> rotationAngle(int code) {
  switch (code) {
    case 3:
      return 0;
    case 2:
      return 90;
    case 1:
      return 180;
    case 4:
      return 270;
    default:
      return std::nullopt;
  }
}

// Everything the ink-duct runs share.
struct inkDuct {
  std::string hwText, cfgText;
  coverage::PressSettings press;
  diduvoz::ZorEvarOutputConfig out;
  std::map<std::string, std::string> cache;  // TIFF name -> key bytes
  std::vector<std::string> cachedNames;      // each once, first-cached order

  bool cached(const std::string& name) const { return !name.empty() && cache.contains(name); }
};

// The name `n` with its first character replaced by `letter`.
std::string withSide(std::string_view letter, std::string_view n) {
  return std::string(letter) + pycompat::Slice(n, 1, static_cast<int64_t>(pycompat::Len(n)));
}

std::string setName(const CacheSetResult& set, int64_t unit) {
  auto it = set.Units.find(unit);
  return it == set.Units.end() ? std::string() : it->second;
}

// The colour ids of one id side of the output plan.
std::vector<int64_t> colourIDs(const std::string& side, const CacheSetResult& set, const inkDuct& ink) {
  std::vector<int64_t> ids(kSlotsPerBank, 0);
  if (side != "front" && side != "back") return ids;
  for (int64_t i = 1; i <= kSlotsPerBank; ++i) {
    std::string n = i <= ink.out.Units ? setName(set, i) : std::string();
    if (side == "front" && n.starts_with('B')) n = withSide("F", n);
    if (side == "back" && !n.empty()) n = withSide("B", n);
    if (!n.empty() && ink.cached(n)) {
      auto colour = ink.out.UnitColour.find(i);
      ids[static_cast<size_t>(i - 1)] = colour == ink.out.UnitColour.end() ? 0 : (colour->second & 0xFF);
    }
  }
  return ids;
}

// The key bank of one bank side of the output plan; `first` receives the
// first cached candidate of the side.
std::vector<std::string> keyBank(const std::string& side, const CacheSetResult& set, const inkDuct& ink, int64_t keys,
                                 std::optional<std::string>& first) {
  const std::string fill(static_cast<size_t>(keys), static_cast<char>(ink.press.ResidualInkLevel));
  std::vector<std::string> bank(kSlotsPerBank, fill);
  if (side != "front" && side != "back") return bank;
  const std::string letter = side == "front" ? "F" : "B";
  for (int64_t i = 1; i <= kSlotsPerBank; ++i) {
    const std::string n = setName(set, i);
    if (n.empty()) continue;
    const std::string candidate = withSide(letter, n);
    auto it = ink.cache.find(candidate);
    if (it == ink.cache.end()) continue;
    bank[static_cast<size_t>(i - 1)] = it->second;
    if (!first) first = candidate;
  }
  return bank;
}

// The name of the composite preview for a bitmap TIFF name: its colour
// letter (three characters before the last ".") becomes "K".
Result<std::string> previewName(std::string_view tif_name) {
  std::vector<pycompat::Rune> chars = pycompat::Runes(tif_name);
  const auto len = static_cast<int64_t>(chars.size());
  int64_t dot = -1;
  for (int64_t i = len - 1; i >= 0; --i) {
    if (chars[static_cast<size_t>(i)] == '.') {
      dot = i;
      break;
    }
  }
  int64_t at = dot - 3;
  if (at < 0) at += len;
  if (at < 0 || at >= len) return Fail(pycompat::NewError(pycompat::kIndexError, "list assignment index out of range"));
  chars[static_cast<size_t>(at)] = 'K';
  std::string out;
  for (pycompat::Rune r : chars) pycompat::AppendRune(out, r);
  return out;
}

Error thumbnailError(const Error& err) {
  if (IsRefused(err)) return err;
  if (pycompat::IsInstance(err, pycompat::kValueError)) {
    return Refused("thumbnail model refuses the preview settings: " + err.message());
  }
  return err;
}

// The DEM preview from the composite preview TIFF `tiff`.
Result<std::string> previewBMP(std::string_view tiff, const inkDuct& ink) {
  INK_ASSIGN_OR_RETURN(auto hw, coverage::ParseHW(ink.hwText, false));
  auto angle = rotationAngle(hw.Rotation);
  if (!angle) return Fail(Refused("cmnd.hw has no usable -rotate option"));
  INK_ASSIGN_OR_RETURN(coverage::CompositePreviewTiff source,
                       common::MapError(coverage::NewCompositePreviewTiff(tiff), thumbnailError));
  INK_ASSIGN_OR_RETURN(auto dib, common::MapError(thumbnail::MakeDIB({}, true, ink.out.MaximumPixels,
                                                                     ink.out.NumberOfBits, *angle, false, &source),
                                                  thumbnailError));
  // The sampler reads pixels through an interface that cannot fail; a pixel
  // outside the file is remembered by the source instead.
  if (source.Err()) return Fail(thumbnailError(*source.Err()));
  if (!dib) return std::string();
  return dem::BuildPreviewBMP(dib->Width, dib->Height, dib->Pixels, dib->Bits);
}

}  // namespace

// The stages of Convert, in the order the legacy chain did its work. The
// order of the checks decides which refusal a job gets, so it is part of the
// behaviour; each stage returns what the later ones need.
namespace {

// The configuration of this run: the caller's, or the embedded one loaded
// into `loaded` (which must outlive the returned pointer).
Result<const IvsConfig*> configFor(const ConvertOptions& opts, std::optional<IvsConfig>& loaded) {
  if (opts.Config) return opts.Config;
  INK_ASSIGN_OR_RETURN(auto cfg, LoadEmbeddedConfig());
  loaded = std::move(cfg);
  return &*loaded;
}

// The PPF's Windows path after the plotter stage's first look at the path
// and the file.
Result<std::string> checkedPpfPath(std::string_view ppf, std::string_view name, const ConvertOptions& opts,
                                   const IvsConfig& config) {
  std::string ppf_path = opts.PpfWindowsPath;
  if (ppf_path.empty()) {
    INK_ASSIGN_OR_RETURN(ppf_path, PpfWindowsPathFor(name, config));
  }
  INK_RETURN_IF_ERROR(CheckJobPath(ppf_path, config.Plotdatadir));
  INK_RETURN_IF_ERROR(CheckCIP3(ppf));
  return ppf_path;
}

// What the extractor handed on, checked for what the rest of the chain models.
struct ExtractionCheck {
  extract::Result ex;
  std::string job;                       // job base name both programs derive
  std::vector<std::string> names;        // separation names as text
  std::vector<std::string> descriptors;  // "name:surface:0" per separation
  std::vector<std::string> warnings;     // what no real job has confirmed
};

// Only the front of the first sheet, each separation once.
Result<void> checkSeparations(const std::vector<extract::Separation>& seps) {
  for (const auto& s : seps) {
    if (s.Surface != "F") {
      return Fail(
          Refused("back-side (CIP3BeginBack) PPF: the back path is modelled from code only and not verified against "
                  "a real PPF/DEM pair"));
    }
  }
  std::set<std::string> seen;
  for (const auto& s : seps) {
    if (!seen.insert(common::AsciiLower(s.Name)).second) {
      return Fail(Refused("the PPF repeats a separation name; ROREdidivuri would overwrite one TIFF"));
    }
  }
  for (const auto& s : seps) {
    if (s.Sheet != 0) {
      return Fail(Refused("the first sheet number is not 00 (no CIP3BeginSheet?); not modelled"));
    }
  }
  return common::Ok();
}

Result<ExtractionCheck> extractChecked(std::string_view ppf, const std::string& ppf_path, uint32_t seed,
                                       const IvsConfig& config, const ConvertOptions& opts) {
  std::vector<extract::Option> extract_opts;
  if (opts.PixelLimit > 0) extract_opts.push_back(extract::WithPixelLimit(opts.PixelLimit));
  // The conversion reads the view files, never the records' pixels.
  extract_opts.push_back(extract::WithoutPixels());
  if (!opts.KeepFiles) extract_opts.push_back(extract::WithoutViewPreviews());
  ExtractionCheck c;
  INK_ASSIGN_OR_RETURN(
      c.ex, common::MapError(extract::Run(ppf, ppf_path, seed, config.Specials, extract_opts), extractorError));
  if (!c.ex.Converted) {
    return Fail(Refused("ROREdidivuri reports \"not converted\": " + latin1Text(c.ex.Error)));
  }
  const std::vector<extract::Separation>& seps = c.ex.Separations;
  if (seps.empty()) return Fail(Refused("ROREdidivuri found no separation image"));
  INK_RETURN_IF_ERROR(checkSeparations(seps));
  c.warnings = extractorWarnings(seps);

  // Both programs must name the job and its TIFFs alike.
  c.job = diduvoz::JobBaseName(ppf_path);
  if (c.job != extract::StemFromPath(ppf_path)) {
    return Fail(Refused("Diduvoz and ROREdidivuri derive different job names for this path"));
  }
  for (const auto& s : seps) {
    c.names.push_back(latin1Text(s.Name));
    c.descriptors.push_back(c.names.back() + ":" + s.Surface + ":0");
  }
  for (size_t i = 0; i < seps.size(); ++i) {
    INK_ASSIGN_OR_RETURN(auto tif, viaPlotter(diduvoz::TifName(c.job, c.names[i], seps[i].Surface, 0)));
    if (tif != seps[i].FileName) return Fail(Refused("unexpected TIFF name " + common::Quote(seps[i].FileName)));
  }
  return c;
}

// What the plotter stage produced: the assignment, cmnd.cfg, cmnd.hw, where
// it expects the DEM, and the ink-duct runs it starts.
struct PlotterStage {
  diduvoz::PressGlobals globals;
  diduvoz::Assignment assignment;
  std::string cmndCfg, cmndHw;
  std::string modelDemPath;
  std::vector<std::string> runPaths;   // Windows TIFF path per run
  std::vector<std::string> commands;   // command line per run
  std::optional<std::string> warning;  // separations that get no run
};

// The separations that get no ink-duct run, as a warning.
std::optional<std::string> leftOutWarning(const std::vector<std::string>& names,
                                          const std::vector<int64_t>& run_indices) {
  std::vector<std::string> left_out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (std::find(run_indices.begin(), run_indices.end(), static_cast<int64_t>(i)) == run_indices.end()) {
      left_out.push_back(names[i]);
    }
  }
  if (left_out.empty()) return std::nullopt;
  return fmt::format("not in the press cfg IMAGE_SEP_COLOUR list, no ink keys: {}", fmt::join(left_out, ", "));
}

Result<PlotterStage> plotterStage(const IvsConfig& config, const ExtractionCheck& c) {
  PlotterStage p;
  INK_ASSIGN_OR_RETURN(p.globals, viaPlotter(diduvoz::ParsePressCfg(config.PressCfgData, config.Plothome)));
  INK_ASSIGN_OR_RETURN(p.assignment, viaPlotter(diduvoz::AssignSeparations(c.descriptors, p.globals)));
  if (p.assignment.CfgIndices.empty() && p.assignment.ExtraBack == 0) {
    return Fail(
        Refused("no separation matches IMAGE_SEP_COLOUR of the press cfg; Diduvoz fails the job and writes no DEM"));
  }
  INK_ASSIGN_OR_RETURN(p.cmndCfg, viaPlotter(diduvoz::BuildCmndCfg(p.globals, c.descriptors, p.assignment)));
  INK_ASSIGN_OR_RETURN(p.cmndHw, viaPlotter(diduvoz::BuildCmndHw(config.HwData, config.Plothome)));
  INK_ASSIGN_OR_RETURN(p.modelDemPath, viaPlotter(diduvoz::DemOutputPath(p.globals, c.job, "F")));

  const std::vector<extract::Separation>& seps = c.ex.Separations;
  p.warning = leftOutWarning(c.names, p.assignment.RunIndices);
  const std::string bitmaps_dir = diduvoz::BitmapsDir(config.Plotdatadir);
  for (int64_t idx : p.assignment.RunIndices) {
    if (idx < 0 || static_cast<size_t>(idx) >= seps.size()) {
      return Fail(pycompat::NewError(pycompat::kIndexError, "list index out of range"));
    }
    p.runPaths.push_back(bitmaps_dir + "\\" + seps[static_cast<size_t>(idx)].FileName);
  }
  p.commands = diduvoz::ZorevarCommands(config.Plothome, p.runPaths);
  return p;
}

// How the ink-duct program reads the generated files, with the output
// settings outside the modelled path refused.
Result<inkDuct> readInkDuct(const PlotterStage& p) {
  inkDuct ink;
  INK_ASSIGN_OR_RETURN(ink.hwText, coverage::ReadUTF16Text(p.cmndHw));
  INK_ASSIGN_OR_RETURN(ink.cfgText, coverage::ReadUTF16Text(p.cmndCfg));
  auto cfgError = [](const Error& err) -> Error {
    if (!IsRefused(err) && pycompat::IsInstance(err, pycompat::kValueError)) {
      return Refused("ZorEvar cannot read cmnd.cfg: " + err.message());
    }
    return err;
  };
  INK_ASSIGN_OR_RETURN(ink.press, common::MapError(coverage::ParsePressCfg(ink.cfgText), cfgError));
  INK_ASSIGN_OR_RETURN(ink.out, diduvoz::ZorevarOutputConfig(ink.cfgText));

  static constexpr std::string_view kFileSetsMask = "01>011.TIF";
  static constexpr std::string_view kSepIDMask = "0>100.TIF";
  if (ink.out.FileSetsMask != kFileSetsMask || ink.out.SepIDMask != kSepIDMask) {
    return Fail(Refused(fmt::format("FILE_SETS_USE_MASK {} / SEP_ID_USE_MASK {}: only {} / {} are modelled",
                                    common::Quote(ink.out.FileSetsMask), common::Quote(ink.out.SepIDMask),
                                    common::Quote(kFileSetsMask), common::Quote(kSepIDMask))));
  }
  if (ink.out.Autosend) {
    return Fail(Refused("IDG_AUTOSEND_TO_FLOPPY is not FALSE: ZorEvar would write to a:\\ (not modelled)"));
  }
  if (ink.out.FilenameMode != 0 || !ink.out.SeparateSurfaceOutput) {
    return Fail(Refused("only IDG_FILENAME JOB with SEPARATE_SURFACE_OUTPUT TRUE is modelled"));
  }
  const int64_t keys = ink.press.TotalKeys;
  if (keys < 1 || keys > kMaxKeys) {
    return Fail(Refused(fmt::format("TOTAL_NUMBER_OF_KEYS {} is outside 1..{}", keys, kMaxKeys)));
  }
  return ink;
}

// The ink-duct runs, one per separation with a unit, until a set is complete.
struct InkDuctRuns {
  std::vector<SeparationRun> runs;
  CacheSetResult set;
  std::vector<std::string> warnings;  // runs filed under another unit than the plotter's
};

// What the ink-duct program reads for the separation at `path` and computes
// from it; the key bytes are cached in `ink`.
Result<SeparationRun> inkDuctRun(const ExtractionCheck& c, size_t s, const std::string& path, inkDuct& ink) {
  const extract::Separation& sep = c.ex.Separations[s];
  const std::string& name = c.names[s];
  const int64_t at = diduvoz::findCP(path, "bitmaps");
  if (at < 0) return Fail(Refused("ZorEvar needs the TIFF below a \"bitmaps\" folder"));
  static constexpr int64_t kBitmapsFolderLen = 8;  // "bitmaps\\"
  const std::string tif = pycompat::Slice(path, at + kBitmapsFolderLen, static_cast<int64_t>(pycompat::Len(path)));
  if (tif != sep.FileName) {
    return Fail(
        Refused(fmt::format("ZorEvar file name {} differs from {}", common::Quote(tif), common::Quote(sep.FileName))));
  }
  auto file = c.ex.Files.find("plotdata\\bitmaps\\" + sep.FileName);
  if (file == c.ex.Files.end()) return Fail(Refused("ROREdidivuri wrote no bitmaps TIFF for " + name));
  INK_ASSIGN_OR_RETURN(auto input, coverage::ZorevarBilevelInput(file->second));

  auto coverageError = [&](const Error& err) -> Error {
    if (pycompat::IsInstance(err, pycompat::kValueError) || pycompat::IsInstance(err, pycompat::kZeroDivisionError)) {
      return Refused(fmt::format("ZorEvar coverage model refuses {}: {}", name, err.message()));
    }
    return err;
  };
  INK_ASSIGN_OR_RETURN(auto settings,
                       common::MapError(coverage::SettingsFromText(ink.hwText, ink.cfgText, tif), coverageError));
  INK_ASSIGN_OR_RETURN(auto computed, common::MapError(coverage::Compute(input.Pixels, input.Width, input.Height,
                                                                         input.XRes, input.YRes, settings),
                                                       coverageError));

  const std::vector<uint8_t>& bytes = computed.KeyBytes;
  const int64_t keys = ink.press.TotalKeys;
  if (static_cast<int64_t>(bytes.size()) != keys) {
    return Fail(Refused(fmt::format("{}: cache has {} bytes, expected {}", name, bytes.size(), keys)));
  }
  std::string rch(bytes.begin(), bytes.end());
  if (!ink.cache.contains(tif)) ink.cachedNames.push_back(tif);
  ink.cache[tif] = rch;

  SeparationRun run;
  run.Name = name;
  run.TifName = tif;
  run.ZorevarPath = path;
  run.Rch = std::move(rch);
  run.Width = input.Width;
  run.Height = input.Height;
  run.XRes = input.XRes;
  run.YRes = input.YRes;
  run.Layout = computed.Layout;
  run.KeyRange = computed.KeyRange;
  run.Rotation = settings.Hw.Rotation;
  return run;
}

Result<InkDuctRuns> inkDuctRuns(const ExtractionCheck& c, const PlotterStage& p, inkDuct& ink) {
  const std::vector<int64_t>& run_indices = p.assignment.RunIndices;
  InkDuctRuns r;
  std::optional<size_t> completed_by;
  for (size_t m = 0; m < run_indices.size(); ++m) {
    const auto s = static_cast<size_t>(run_indices[m]);
    INK_ASSIGN_OR_RETURN(SeparationRun run, inkDuctRun(c, s, p.runPaths[m], ink));
    run.Command = m < p.commands.size() ? p.commands[m] : std::string();
    run.DiduvozUnit = p.assignment.Units.at(s);
    run.ColourID = p.assignment.ColourIDs.at(s);
    const std::string tif = run.TifName;
    r.runs.push_back(std::move(run));

    INK_ASSIGN_OR_RETURN(auto cs, CacheSet(ink.cachedNames, tif, ink.out));
    if (cs.Complete) {
      r.set = std::move(cs);
      completed_by = m;
      break;
    }
  }

  // The DEM is written once, by the last run.
  if (!completed_by) {
    return Fail(
        Refused("the cache set never completes (NUMBER_OF_SEPS_IN_FILE_SET not reached); ZorEvar would write no DEM"));
  }
  if (*completed_by + 1 != run_indices.size()) {
    return Fail(Refused("the cache set completes before the last ZorEvar run; repeated DEM writes are not modelled"));
  }
  if (r.set.Units.empty()) {
    // A set of no separations names no DEM file.
    return Fail(Refused("the cache set holds no TIFF (NUMBER_OF_SEPS_IN_FILE_SET below 1); not modelled"));
  }

  // The unit each separation is filed under.
  for (SeparationRun& run : r.runs) {
    for (const auto& [unit, tif] : r.set.Units) {
      if (tif == run.TifName) {
        run.DemUnit = unit;
        break;
      }
    }
    if (run.DemUnit != run.DiduvozUnit) {
      r.warnings.push_back(
          fmt::format("{}: ZorEvar unit {} differs from Diduvoz unit {}", run.Name, run.DemUnit, run.DiduvozUnit));
    }
  }
  return r;
}

// The one DEM file and what its assembly noticed.
struct DemAssembly {
  DemFile file;
  std::vector<std::string> warnings;
};

// The one output file of the plan: surfaces present, one file only.
Result<dem::OutputFile> outputFile(const CacheSetResult& set, const inkDuct& ink) {
  bool front = false, back = false;
  for (int64_t i = 1; i < ink.out.Units; ++i) {
    const std::string n = setName(set, i);
    if (n.empty()) continue;
    front = front || ink.cached(withSide("F", n));
    back = back || ink.cached(withSide("B", n));
  }
  if (back) return Fail(Refused("back-surface caches are not modelled"));
  const std::vector<dem::OutputFile> plan =
      dem::OutputPlan(front, back, ink.out.SeparateSurfaceOutput, ink.out.FrontFirst);
  if (plan.size() != 1) return Fail(Refused("two-file output is not modelled"));
  return plan[0];
}

Result<DemAssembly> assembleDem(const ExtractionCheck& c, const PlotterStage& p, const InkDuctRuns& r,
                                const inkDuct& ink, int64_t file_id) {
  INK_ASSIGN_OR_RETURN(const dem::OutputFile file, outputFile(r.set, ink));
  const int64_t keys = ink.press.TotalKeys;
  DemAssembly a;

  // Colour ids and key banks.
  std::vector<std::vector<int64_t>> id_blocks;
  for (const std::string& side : file.IDs) id_blocks.push_back(colourIDs(side, r.set, ink));
  std::vector<std::vector<std::string>> banks;
  std::optional<std::string> front_candidate;
  for (const std::string& side : file.Banks) {
    std::optional<std::string> first;
    banks.push_back(keyBank(side, r.set, ink, keys, first));
    if (side == "front" && first && !front_candidate) front_candidate = first;
  }

  // The preview, from the composite preview of the first front TIFF.
  bool preview = ink.out.PreviewRequired;
  std::vector<std::string> previews;
  if (preview && front_candidate) {
    INK_ASSIGN_OR_RETURN(auto pname, previewName(*front_candidate));
    const std::string looked_up = "plotdata\\preview\\" + pname;
    auto found = c.ex.Files.find(looked_up);
    if (found == c.ex.Files.end()) {
      a.warnings.push_back(fmt::format(
          "ROREdidivuri wrote no composite preview ({}; more separation names than images?): like the original, "
          "the DEM stops after the record ({} bytes, no preview). This path is modelled from code only",
          looked_up, dem::kRecordSize));
      preview = false;
    } else {
      INK_ASSIGN_OR_RETURN(auto bmp, previewBMP(found->second, ink));
      if (!bmp.empty()) previews.push_back(std::move(bmp));
    }
  }

  INK_ASSIGN_OR_RETURN(a.file.Data, dem::BuildDEM(dem::PressCodeForType(ink.press.PressType), keys, file_id, id_blocks,
                                                  banks, previews, ink.out.SeparateSurfaceOutput, preview));

  // Its name, which must be where the plotter stage expects it: the lowest
  // unit's TIFF name without its side letter and its "00.TIF" ending.
  static constexpr int64_t kTifEndingLen = 7;
  const std::string lowest = r.set.Units.begin()->second;
  a.file.Name = pycompat::Slice(lowest, 1, -kTifEndingLen) + file.Suffix + ".dem";
  a.file.WindowsPath = ink.out.OutputDirectory + "\\" + a.file.Name;
  if (a.file.WindowsPath != p.modelDemPath) {
    return Fail(Refused(fmt::format("ZorEvar DEM path {} differs from the Diduvoz model {}",
                                    common::Quote(a.file.WindowsPath), common::Quote(p.modelDemPath))));
  }
  return a;
}

// The result handed to the caller; takes the extractor's output from `c`.
ConversionResult conversionResult(const ConvertOptions& opts, const IvsConfig& config, const std::string& ppf_path,
                                  ExtractionCheck& c, PlotterStage& p, const inkDuct& ink) {
  ConversionResult res;
  res.PpfName = pycompat::NTSplit(ppf_path).name;
  res.PpfWindowsPath = ppf_path;
  res.Job = c.job;
  res.Seed = opts.Seed;
  res.FileID = opts.FileID;
  res.CmndHw = std::move(p.cmndHw);
  res.CmndCfg = std::move(p.cmndCfg);
  res.RoredidivuriCommand =
      fmt::format("{}\\ROREdidivuri.EXE -id {} -pid {} -fl \"{}\"", config.Plothome, kProcessID, kParentID, ppf_path);
  res.ExtractorLog = c.ex.Log;
  res.SpoolLog = diduvoz::SpoolLogLines(ppf_path, p.globals, p.assignment);
  res.ConfigHashes = config.FileHashes;
  res.TotalKeys = ink.press.TotalKeys;
  res.Key1IsLeftmost = ink.press.Key1IsLeftmost;
  // The pixel buffers are large and the caller has the TIFFs for them.
  res.Separations = std::move(c.ex.Separations);
  for (extract::Separation& s : res.Separations) {
    s.Pixels.clear();
    s.Pixels.shrink_to_fit();
    s.BitmapPixels.clear();
    s.BitmapPixels.shrink_to_fit();
  }
  if (opts.KeepFiles) {
    res.Files = std::move(c.ex.Files);
    res.FileOrder = std::move(c.ex.FileOrder);
  }
  return res;
}

void appendWarnings(std::vector<std::string>& to, std::vector<std::string> more) {
  for (std::string& w : more) to.push_back(std::move(w));
}

}  // namespace

Result<ConversionResult> Convert(std::string_view ppf, std::string_view name, ConvertOptions opts) {
  if (opts.FileID < 0 || opts.FileID > kMaxFileID) {
    return Fail(Refused(fmt::format("file id {} is outside 0..{}", opts.FileID, kMaxFileID)));
  }
  INK_ASSIGN_OR_RETURN(const uint32_t seed, SeedFromInt(opts.Seed));
  std::optional<IvsConfig> loaded;
  INK_ASSIGN_OR_RETURN(const IvsConfig* config, configFor(opts, loaded));
  INK_ASSIGN_OR_RETURN(const std::string ppf_path, checkedPpfPath(ppf, name, opts, *config));

  INK_ASSIGN_OR_RETURN(ExtractionCheck extraction, extractChecked(ppf, ppf_path, seed, *config, opts));
  INK_ASSIGN_OR_RETURN(PlotterStage plotter, plotterStage(*config, extraction));
  INK_ASSIGN_OR_RETURN(inkDuct ink, readInkDuct(plotter));
  INK_ASSIGN_OR_RETURN(InkDuctRuns runs, inkDuctRuns(extraction, plotter, ink));
  INK_ASSIGN_OR_RETURN(DemAssembly dem_file, assembleDem(extraction, plotter, runs, ink, opts.FileID));

  std::vector<std::string> warnings = config->Warnings;
  appendWarnings(warnings, std::move(extraction.warnings));
  if (plotter.warning) warnings.push_back(std::move(*plotter.warning));
  appendWarnings(warnings, std::move(runs.warnings));
  appendWarnings(warnings, std::move(dem_file.warnings));

  ConversionResult res = conversionResult(opts, *config, ppf_path, extraction, plotter, ink);
  res.Warnings = std::move(warnings);
  res.Runs = std::move(runs.runs);
  res.Dems.push_back(std::move(dem_file.file));
  return res;
}

namespace {
Result<const DemFile*> onlyDem(const ConversionResult& result) {
  if (result.Dems.size() != 1) {
    return Fail(
        pycompat::NewErrorf(pycompat::kValueError, "this conversion produced {} DEM files", result.Dems.size()));
  }
  return &result.Dems[0];
}
}  // namespace

Result<std::string> DemName(const ConversionResult& result) {
  INK_ASSIGN_OR_RETURN(auto d, onlyDem(result));
  return (d)->Name;
}

Result<std::string> DemBytes(const ConversionResult& result) {
  INK_ASSIGN_OR_RETURN(auto d, onlyDem(result));
  return (d)->Data;
}

}  // namespace inkhaven::convert
