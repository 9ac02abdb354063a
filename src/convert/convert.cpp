// Convert: the PPF through the extractor, the plotter stage, one ink-duct run
// per separation and the DEM writer, each stage checked against the files the
// previous one handed on. The numbered comments follow the order in which the
// legacy chain did its work; the order of the checks decides which refusal a
// job gets, so it is part of the behaviour.
#include "convert/convert.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "common/text.hpp"
#include "convert/convert_internal.hpp"
#include "coverage/coverage.hpp"
#include "coverage/settings.hpp"
#include "coverage/tiff_input.hpp"
#include "dem/dem.hpp"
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
// Slots of a DEM id block and bank.
constexpr int64_t kSlots = 12;

// What the plotter stage's errors mean to the caller: its own refusals stand,
// an unsupported job is a limit of the model, a bad value a bad press cfg.
Error plotterError(const Error& err) {
  if (IsRefused(err)) return err;
  if (err.class_name() == "UnsupportedJob") return Refused("Diduvoz model: " + err.message());
  if (pycompat::IsInstance(err, "ValueError")) return Refused("press cfg cannot be used: " + err.message());
  return err;
}

template <typename T>
Result<T> viaPlotter(Result<T> r) {
  if (!r) return Fail(plotterError(r.error()));
  return r;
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
    case 3: return 0;
    case 2: return 90;
    case 1: return 180;
    case 4: return 270;
    default: return std::nullopt;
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
  std::vector<int64_t> ids(kSlots, 0);
  if (side != "front" && side != "back") return ids;
  for (int64_t i = 1; i <= kSlots; ++i) {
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
std::vector<std::string> keyBank(const std::string& side, const CacheSetResult& set, const inkDuct& ink,
                                 int64_t keys, std::optional<std::string>& first) {
  const std::string fill(static_cast<size_t>(keys), static_cast<char>(ink.press.ResidualInkLevel));
  std::vector<std::string> bank(kSlots, fill);
  if (side != "front" && side != "back") return bank;
  const std::string letter = side == "front" ? "F" : "B";
  for (int64_t i = 1; i <= kSlots; ++i) {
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
  if (at < 0 || at >= len) return Fail(pycompat::NewError("IndexError", "list assignment index out of range"));
  chars[static_cast<size_t>(at)] = 'K';
  std::string out;
  for (pycompat::Rune r : chars) pycompat::AppendRune(out, r);
  return out;
}

Error thumbnailError(const Error& err) {
  if (IsRefused(err)) return err;
  if (pycompat::IsInstance(err, "ValueError")) {
    return Refused("thumbnail model refuses the preview settings: " + err.message());
  }
  return err;
}

// The DEM preview from the composite preview TIFF `tiff`.
Result<std::string> previewBMP(std::string_view tiff, const inkDuct& ink) {
  auto hw = coverage::ParseHW(ink.hwText, false);
  if (!hw) return Fail(hw.error());
  auto angle = rotationAngle(hw->Rotation);
  if (!angle) return Fail(Refused("cmnd.hw has no usable -rotate option"));
  auto source = coverage::NewCompositePreviewTiff(tiff);
  if (!source) return Fail(thumbnailError(source.error()));
  auto dib = thumbnail::MakeDIB({}, true, ink.out.MaximumPixels, ink.out.NumberOfBits, *angle, false, &*source);
  if (!dib) return Fail(thumbnailError(dib.error()));
  // The sampler reads pixels through an interface that cannot fail; a pixel
  // outside the file is remembered by the source instead.
  if (source->Err()) return Fail(thumbnailError(*source->Err()));
  if (!*dib) return std::string();
  return dem::BuildPreviewBMP((*dib)->Width, (*dib)->Height, (*dib)->Pixels, (*dib)->Bits);
}

}  // namespace

Result<ConversionResult> Convert(std::string_view ppf, std::string_view name, ConvertOptions opts) {
  // 1-2. Options.
  if (opts.FileID < 0 || opts.FileID > kMaxFileID) {
    return Fail(Refused(fmt::format("file id {} is outside 0..{}", opts.FileID, kMaxFileID)));
  }
  auto seed = SeedFromInt(opts.Seed);
  if (!seed) return Fail(seed.error());

  // 3. Configuration.
  std::optional<IvsConfig> loaded;
  const IvsConfig* config = opts.Config;
  if (!config) {
    auto cfg = LoadEmbeddedConfig();
    if (!cfg) return Fail(cfg.error());
    loaded = std::move(*cfg);
    config = &*loaded;
  }
  ConversionResult res;
  res.Warnings = config->Warnings;

  // 4-6. The PPF's path and the plotter stage's first look at the file.
  std::string ppf_path = opts.PpfWindowsPath;
  if (ppf_path.empty()) {
    auto p = PpfWindowsPathFor(name, *config);
    if (!p) return Fail(p.error());
    ppf_path = std::move(*p);
  }
  auto checked_base = CheckJobPath(ppf_path, config->Plotdatadir);
  if (!checked_base) return Fail(checked_base.error());
  if (auto ok = CheckCIP3(ppf); !ok) return Fail(ok.error());

  // 7-8. Extraction.
  std::vector<extract::Option> extract_opts;
  if (opts.PixelLimit > 0) extract_opts.push_back(extract::WithPixelLimit(opts.PixelLimit));
  auto extracted = extract::Run(ppf, ppf_path, *seed, config->Specials, extract_opts);
  if (!extracted) return Fail(extractorError(extracted.error()));
  extract::Result& ex = *extracted;
  if (!ex.Converted) {
    return Fail(Refused("ROREdidivuri reports \"not converted\": " + latin1Text(ex.Error)));
  }
  if (ex.Separations.empty()) return Fail(Refused("ROREdidivuri found no separation image"));
  const std::vector<extract::Separation>& seps = ex.Separations;

  // 9-11. Only the front of the first sheet, each separation once.
  for (const auto& s : seps) {
    if (s.Surface != "F") {
      return Fail(Refused(
          "back-side (CIP3BeginBack) PPF: the back path is modelled from code only and not verified against "
          "a real PPF/DEM pair"));
    }
  }
  {
    std::set<std::string> seen;
    for (const auto& s : seps) {
      if (!seen.insert(asciiLower(s.Name)).second) {
        return Fail(Refused("the PPF repeats a separation name; ROREdidivuri would overwrite one TIFF"));
      }
    }
  }
  for (const auto& s : seps) {
    if (s.Sheet != 0) {
      return Fail(Refused("the first sheet number is not 00 (no CIP3BeginSheet?); not modelled"));
    }
  }

  // 12. What the extractor did that no real job has confirmed.
  for (std::string& w : extractorWarnings(seps)) res.Warnings.push_back(std::move(w));

  // 13-15. Both programs must name the job and its TIFFs alike.
  const std::string job = diduvoz::JobBaseName(ppf_path);
  if (job != extract::StemFromPath(ppf_path)) {
    return Fail(Refused("Diduvoz and ROREdidivuri derive different job names for this path"));
  }
  std::vector<std::string> names, descriptors;
  for (const auto& s : seps) {
    names.push_back(latin1Text(s.Name));
    descriptors.push_back(names.back() + ":" + s.Surface + ":0");
  }
  for (size_t i = 0; i < seps.size(); ++i) {
    auto tif = viaPlotter(diduvoz::TifName(job, names[i], seps[i].Surface, 0));
    if (!tif) return Fail(tif.error());
    if (*tif != seps[i].FileName) return Fail(Refused("unexpected TIFF name " + common::Quote(seps[i].FileName)));
  }

  // 16. The plotter stage: assignment, cmnd.cfg, cmnd.hw, where it expects the DEM.
  auto globals = viaPlotter(diduvoz::ParsePressCfg(config->PressCfgData, config->Plothome));
  if (!globals) return Fail(globals.error());
  auto assignment = viaPlotter(diduvoz::AssignSeparations(descriptors, *globals));
  if (!assignment) return Fail(assignment.error());
  if (assignment->CfgIndices.empty() && assignment->ExtraBack == 0) {
    return Fail(Refused(
        "no separation matches IMAGE_SEP_COLOUR of the press cfg; Diduvoz fails the job and writes no DEM"));
  }
  auto cmnd_cfg = viaPlotter(diduvoz::BuildCmndCfg(*globals, descriptors, *assignment));
  if (!cmnd_cfg) return Fail(cmnd_cfg.error());
  auto cmnd_hw = viaPlotter(diduvoz::BuildCmndHw(config->HwData, config->Plothome));
  if (!cmnd_hw) return Fail(cmnd_hw.error());
  auto model_dem_path = viaPlotter(diduvoz::DemOutputPath(*globals, job, "F"));
  if (!model_dem_path) return Fail(model_dem_path.error());

  // 17. Separations that get no ink-duct run.
  const std::vector<int64_t>& run_indices = assignment->RunIndices;
  {
    std::vector<std::string> left_out;
    for (size_t i = 0; i < seps.size(); ++i) {
      if (std::find(run_indices.begin(), run_indices.end(), static_cast<int64_t>(i)) == run_indices.end()) {
        left_out.push_back(names[i]);
      }
    }
    if (!left_out.empty()) {
      res.Warnings.push_back(fmt::format("not in the press cfg IMAGE_SEP_COLOUR list, no ink keys: {}",
                                         fmt::join(left_out, ", ")));
    }
  }

  // 18. The TIFF paths and command lines of the runs.
  const std::string bitmaps_dir = diduvoz::BitmapsDir(config->Plotdatadir);
  std::vector<std::string> run_paths;
  for (int64_t idx : run_indices) {
    if (idx < 0 || static_cast<size_t>(idx) >= seps.size()) {
      return Fail(pycompat::NewError("IndexError", "list index out of range"));
    }
    run_paths.push_back(bitmaps_dir + "\\" + seps[static_cast<size_t>(idx)].FileName);
  }
  const std::vector<std::string> commands = diduvoz::ZorevarCommands(config->Plothome, run_paths);

  // 19. How the ink-duct program reads the generated files.
  inkDuct ink;
  {
    auto hw_text = coverage::ReadUTF16Text(*cmnd_hw);
    if (!hw_text) return Fail(hw_text.error());
    auto cfg_text = coverage::ReadUTF16Text(*cmnd_cfg);
    if (!cfg_text) return Fail(cfg_text.error());
    ink.hwText = std::move(*hw_text);
    ink.cfgText = std::move(*cfg_text);
  }
  auto press = coverage::ParsePressCfg(ink.cfgText);
  if (!press) {
    if (!IsRefused(press.error()) && pycompat::IsInstance(press.error(), "ValueError")) {
      return Fail(Refused("ZorEvar cannot read cmnd.cfg: " + press.error().message()));
    }
    return Fail(press.error());
  }
  ink.press = std::move(*press);
  auto out = diduvoz::ZorevarOutputConfig(ink.cfgText);
  if (!out) return Fail(out.error());
  ink.out = std::move(*out);

  // 20. Output settings outside the modelled path.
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

  // 21. One ink-duct run per separation with a unit, until a set is complete.
  std::optional<size_t> completed_by;
  CacheSetResult set;
  for (size_t m = 0; m < run_indices.size(); ++m) {
    const auto s = static_cast<size_t>(run_indices[m]);
    const extract::Separation& sep = seps[s];
    const std::string& path = run_paths[m];

    const int64_t at = diduvoz::findCP(path, "bitmaps");
    if (at < 0) return Fail(Refused("ZorEvar needs the TIFF below a \"bitmaps\" folder"));
    const std::string tif = pycompat::Slice(path, at + 8, static_cast<int64_t>(pycompat::Len(path)));
    if (tif != sep.FileName) {
      return Fail(Refused(fmt::format("ZorEvar file name {} differs from {}", common::Quote(tif),
                                      common::Quote(sep.FileName))));
    }

    auto file = ex.Files.find("plotdata\\bitmaps\\" + sep.FileName);
    if (file == ex.Files.end()) return Fail(Refused("ROREdidivuri wrote no bitmaps TIFF for " + names[s]));
    auto input = coverage::ZorevarBilevelInput(file->second);
    if (!input) return Fail(input.error());

    auto coverageError = [&](const Error& err) {
      if (pycompat::IsInstance(err, "ValueError") || pycompat::IsInstance(err, "ZeroDivisionError")) {
        return Refused(fmt::format("ZorEvar coverage model refuses {}: {}", names[s], err.message()));
      }
      return err;
    };
    auto settings = coverage::SettingsFromText(ink.hwText, ink.cfgText, tif);
    if (!settings) return Fail(coverageError(settings.error()));
    auto computed = coverage::Compute(input->Pixels, input->Width, input->Height, input->XRes, input->YRes, *settings);
    if (!computed) return Fail(coverageError(computed.error()));

    const std::vector<uint8_t>& bytes = computed->KeyBytes;
    if (static_cast<int64_t>(bytes.size()) != keys) {
      return Fail(Refused(fmt::format("{}: cache has {} bytes, expected {}", names[s], bytes.size(), keys)));
    }
    std::string rch(bytes.begin(), bytes.end());
    if (!ink.cache.contains(tif)) ink.cachedNames.push_back(tif);
    ink.cache[tif] = rch;

    SeparationRun run;
    run.Name = names[s];
    run.TifName = tif;
    run.ZorevarPath = path;
    run.Command = m < commands.size() ? commands[m] : std::string();
    run.DiduvozUnit = assignment->Units.at(s);
    run.ColourID = assignment->ColourIDs.at(s);
    run.Rch = std::move(rch);
    run.Width = input->Width;
    run.Height = input->Height;
    run.XRes = input->XRes;
    run.YRes = input->YRes;
    res.Runs.push_back(std::move(run));

    auto cs = CacheSet(ink.cachedNames, tif, ink.out);
    if (!cs) return Fail(cs.error());
    if (cs->Complete) {
      set = std::move(*cs);
      completed_by = m;
      break;
    }
  }

  // 22. The DEM is written once, by the last run.
  if (!completed_by) {
    return Fail(Refused(
        "the cache set never completes (NUMBER_OF_SEPS_IN_FILE_SET not reached); ZorEvar would write no DEM"));
  }
  if (*completed_by + 1 != run_indices.size()) {
    return Fail(Refused("the cache set completes before the last ZorEvar run; repeated DEM writes are not modelled"));
  }
  if (set.Units.empty()) {
    // A set of no separations names no DEM file.
    return Fail(Refused("the cache set holds no TIFF (NUMBER_OF_SEPS_IN_FILE_SET below 1); not modelled"));
  }

  // 23. The unit each separation is filed under.
  for (SeparationRun& run : res.Runs) {
    for (const auto& [unit, tif] : set.Units) {
      if (tif == run.TifName) {
        run.DemUnit = unit;
        break;
      }
    }
    if (run.DemUnit != run.DiduvozUnit) {
      res.Warnings.push_back(fmt::format("{}: ZorEvar unit {} differs from Diduvoz unit {}", run.Name, run.DemUnit,
                                         run.DiduvozUnit));
    }
  }

  // 24-25. Surfaces present and the one output file.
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
  const dem::OutputFile& file = plan[0];

  // 26-27. Colour ids and key banks.
  std::vector<std::vector<int64_t>> id_blocks;
  for (const std::string& side : file.IDs) id_blocks.push_back(colourIDs(side, set, ink));
  std::vector<std::vector<std::string>> banks;
  std::optional<std::string> front_candidate;
  for (const std::string& side : file.Banks) {
    std::optional<std::string> first;
    banks.push_back(keyBank(side, set, ink, keys, first));
    if (side == "front" && first && !front_candidate) front_candidate = first;
  }

  // 28-29. The preview, from the composite preview of the first front TIFF.
  bool preview = ink.out.PreviewRequired;
  std::vector<std::string> previews;
  if (preview && front_candidate) {
    auto pname = previewName(*front_candidate);
    if (!pname) return Fail(pname.error());
    const std::string looked_up = "plotdata\\preview\\" + *pname;
    auto found = ex.Files.find(looked_up);
    if (found == ex.Files.end()) {
      res.Warnings.push_back(
          "ROREdidivuri wrote no composite preview (" + looked_up +
          "; more separation names than images?): like the original, the DEM stops after the record (2424 bytes, "
          "no preview). This path is modelled from code only");
      preview = false;
    } else {
      auto bmp = previewBMP(found->second, ink);
      if (!bmp) return Fail(bmp.error());
      if (!bmp->empty()) previews.push_back(std::move(*bmp));
    }
  }

  // 30. The DEM.
  auto dem_bytes = dem::BuildDEM(dem::PressCodeForType(ink.press.PressType), keys, opts.FileID, id_blocks, banks,
                                 previews, ink.out.SeparateSurfaceOutput, preview);
  if (!dem_bytes) return Fail(dem_bytes.error());

  // 31. Its name, which must be where the plotter stage expects it.
  const std::string lowest = set.Units.begin()->second;
  DemFile dem_file;
  dem_file.Name = pycompat::Slice(lowest, 1, -7) + file.Suffix + ".dem";
  dem_file.WindowsPath = ink.out.OutputDirectory + "\\" + dem_file.Name;
  if (dem_file.WindowsPath != *model_dem_path) {
    return Fail(Refused(fmt::format("ZorEvar DEM path {} differs from the Diduvoz model {}",
                                    common::Quote(dem_file.WindowsPath), common::Quote(*model_dem_path))));
  }
  dem_file.Data = std::move(*dem_bytes);

  // 32. The result.
  res.PpfName = pycompat::NTSplit(ppf_path).name;
  res.PpfWindowsPath = ppf_path;
  res.Job = job;
  res.Seed = opts.Seed;
  res.FileID = opts.FileID;
  res.Dems.push_back(std::move(dem_file));
  res.CmndHw = std::move(*cmnd_hw);
  res.CmndCfg = std::move(*cmnd_cfg);
  res.RoredidivuriCommand =
      fmt::format("{}\\ROREdidivuri.EXE -id {} -pid {} -fl \"{}\"", config->Plothome, kProcessID, kParentID, ppf_path);
  res.ExtractorLog = ex.Log;
  res.SpoolLog = diduvoz::SpoolLogLines(ppf_path, *globals, *assignment);
  res.ConfigHashes = config->FileHashes;
  res.TotalKeys = keys;
  res.Key1IsLeftmost = ink.press.Key1IsLeftmost;
  // The pixel buffers are large and the caller has the TIFFs for them.
  res.Separations = std::move(ex.Separations);
  for (extract::Separation& s : res.Separations) {
    s.Pixels.clear();
    s.Pixels.shrink_to_fit();
    s.BitmapPixels.clear();
    s.BitmapPixels.shrink_to_fit();
  }
  if (opts.KeepFiles) {
    res.Files = std::move(ex.Files);
    res.FileOrder = std::move(ex.FileOrder);
  }
  return res;
}

namespace {
Result<const DemFile*> onlyDem(const ConversionResult& result) {
  if (result.Dems.size() != 1) {
    return Fail(pycompat::NewErrorf("ValueError", "this conversion produced {} DEM files", result.Dems.size()));
  }
  return &result.Dems[0];
}
}  // namespace

Result<std::string> DemName(const ConversionResult& result) {
  auto d = onlyDem(result);
  if (!d) return Fail(d.error());
  return (*d)->Name;
}

Result<std::string> DemBytes(const ConversionResult& result) {
  auto d = onlyDem(result);
  if (!d) return Fail(d.error());
  return (*d)->Data;
}

}  // namespace inkhaven::convert
