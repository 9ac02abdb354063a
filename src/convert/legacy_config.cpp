/*
 * Loads the legacy configuration as a chain in which each file leads to the next: diduvoz.dat
 * gives PLOTHOME and the .hw file, and the .hw file gives the path of the press configuration.
 * Windows paths from these files go through mapWindowsPath, which walks the folder one component
 * at a time, and then to take, which reads the file and records its hash in the shared
 * configReader. Once the configuration files are read, loadConfig compares the recorded hashes
 * with the manifest. Unusable configuration ends the load with an error, while differences from
 * the manifest only add warnings to the result.
 */
#include "convert/legacy_config.hpp"

#include <fmt/format.h>

#include "common/codec.hpp"
#include "coverage/refused.hpp"
#include "pycompat/pycompat.hpp"
#include "convert/convert_internal.hpp"

namespace inkhaven::convert {

using common::Error;
using common::Fail;
using coverage::Refused;

namespace {

// The block size affects error messages, not the decoded text, because positions are counted
// within a block.
constexpr size_t kDecodeBlock = 8192;

// The system's text for an operating-system failure, else the error's own.
std::string SystemText(const Error& err) {
  // This is the strerror of this namespace, not the C library's, so on Windows the text comes
  // without its trailing full stop.
  if (auto n = pycompat::SysErrorNumber(err)) return strerror(*n);
  return err.message();
}

std::string DisplayPath(std::string_view displayName, std::string_view name) {
  return std::string(displayName) + "\\" + std::string(name);
}

std::string TrimTrailingBackslashes(std::string_view s) {
  while (!s.empty() && s.back() == '\\') s.remove_suffix(1);
  return std::string(s);
}

// Empty parts are kept, and empty input gives one empty part: "a/b/" split on "/" gives "a", "b"
// and "". CleanPath drops the empty parts itself, and manifestEntries needs them so that field
// positions hold.
std::vector<std::string> SplitOn(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Lexical clean of a "/"-separated relative path: "." and empty parts go,
// ".." removes the part before it when there is one.
std::string CleanPath(std::string_view path) {
  std::vector<std::string> out;
  for (auto& part : SplitOn(path, '/')) {
    if (part.empty() || part == ".") continue;
    // A ".." that has nothing to remove is kept in front, and fsJoin recognises an escape by it:
    // "./a/../b" becomes "b", but "./../x" becomes "../x".
    if (part == ".." && !out.empty() && out.back() != "..") {
      out.pop_back();
    } else {
      out.push_back(part);
    }
  }
  // A path that cancels out entirely, such as "a/..", names the folder itself and stays valid.
  if (out.empty()) return ".";
  std::string joined = out[0];
  for (size_t i = 1; i < out.size(); ++i) joined += "/" + out[i];
  return joined;
}

// The range `first` to `last` is inclusive. A range of one byte uses the wording that shows the
// byte's value; a longer one gives only the positions.
std::unexpected<Error> DecodeError(std::string_view block, size_t first, size_t last, std::string_view reason) {
  if (first == last) {
    return Fail(
        Error(pycompat::kUnicodeDecodeError, fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: {}",
                                                         static_cast<uint8_t>(block[first]), first, reason)));
  }
  return Fail(Error(pycompat::kUnicodeDecodeError,
                    fmt::format("'utf-8' codec can't decode bytes in position {}-{}: {}", first, last, reason)));
}

// Validates `block` as UTF-8. A sequence cut by the end of the block is left
// in `rest` (for the next block) unless `final`.
Result<void> DecodeBlock(std::string_view block, bool final, std::string& out, std::string& rest) {
  size_t i = 0;
  while (i < block.size()) {
    const uint8_t b = static_cast<uint8_t>(block[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // The lead byte fixes the sequence length. 0xC0 and 0xC1 could only start overlong forms, and
    // bytes above 0xF4 would exceed U+10FFFF, so they are refused with stray continuation bytes.
    size_t n = 0;
    if (b >= 0xC2 && b <= 0xDF)
      n = 2;
    else if (b >= 0xE0 && b <= 0xEF)
      n = 3;
    else if (b >= 0xF0 && b <= 0xF4)
      n = 4;
    else
      return DecodeError(block, i, i, "invalid start byte");
    for (size_t k = 1; k < n; ++k) {
      if (i + k >= block.size()) {
        // Input that ends inside a sequence is an error only in the final call. For a carry of E2
        // 82 the message names positions 0-1, and for a lone E2 it names the single byte.
        if (final) return DecodeError(block, i, block.size() - 1, "unexpected end of data");
        // The characters before the cut are already in `out`, so only the unfinished one, at most
        // three bytes, is carried over.
        rest.assign(block.substr(i));
        return common::Ok();
      }
      const uint8_t c = static_cast<uint8_t>(block[i + k]);
      uint8_t lo = 0x80, hi = 0xBF;
      // Only the second byte has narrower limits after some lead bytes: E0 and F0 exclude overlong
      // forms, ED excludes surrogates, and F4 excludes values above U+10FFFF. ED A0 80, for
      // example, fails here because A0 is above 9F.
      if (k == 1) {
        if (b == 0xE0)
          lo = 0xA0;
        else if (b == 0xED)
          hi = 0x9F;
        else if (b == 0xF0)
          lo = 0x90;
        else if (b == 0xF4)
          hi = 0x8F;
      }
      if (c < lo || c > hi) {
        if (k == 1) return DecodeError(block, i, i, "invalid continuation byte");
        // The range covers the bytes accepted so far and not the offending one: E2 82 41 at the
        // start of a block gives positions 0-1.
        return DecodeError(block, i, i + k - 1, "invalid continuation byte");
      }
    }
    out.append(block.substr(i, n));
    i += n;
  }
  return common::Ok();
}

bool IsOSErrorClass(const Error& err) { return pycompat::IsInstance(err, pycompat::kOSError); }

}  // namespace

// The check is made on the cleaned result, so ".." inside a subfolder is allowed: "a" with ".."
// gives ".", while "." with ".." gives nullopt. An empty name returns `dir` as it is.
std::optional<std::string> fsJoin(std::string_view dir, std::string_view name) {
  if (name.empty()) return std::string(dir);
  if (name.front() == '/') return std::nullopt;
  std::string joined = CleanPath(std::string(dir) + "/" + std::string(name));
  if (joined == ".." || joined.starts_with("../")) return std::nullopt;
  return joined;
}

bool isFile(const config::FileTree& folder, std::string_view path) { return folder.IsRegularFile(path); }

Result<std::pair<std::string, std::string>> mapWindowsPath(const configReader& reader, std::string_view windowsPath,
                                                           std::string_view plothome) {
  const std::string h1 = TrimTrailingBackslashes(plothome);
  // The added backslash makes the prefix end at a component boundary, so with a home of C:\Plot
  // the path C:\Plotter\x is refused. The home folder written without a trailing backslash is
  // refused too.
  const std::string h2 = TrimTrailingBackslashes(pycompat::Lower(plothome)) + "\\";
  if (!pycompat::Lower(windowsPath).starts_with(h2)) {
    return Fail(
        Error(pycompat::kValueError, pycompat::StrRepr(windowsPath) + " is not under " + pycompat::StrRepr(plothome)));
  }
  // The remainder is cut from the original spelling, not the lowered one. With the home C:\Plot\,
  // `h1` has 7 characters, so 8 are skipped and c:\plot\cfg\a.hw leaves cfg\a.hw.
  const int64_t skip = static_cast<int64_t>(pycompat::Len(h1)) + 1;
  const std::string rest = pycompat::Slice(windowsPath, skip, static_cast<int64_t>(pycompat::Len(windowsPath)));

  std::string current = ".";
  std::string display = reader.displayName;
  for (const auto& component : SplitOn(rest, '\\')) {
    // The current folder is listed for each component, so a component that follows a file or a
    // missing folder fails here with the listing error.
    auto entries = reader.folder.List(current);
    if (!entries) return Fail(pyOSError(entries.error(), display));
    // Windows matches names without regard to case; among names that differ
    // only in case the last one listed wins.
    std::string name = component;
    const std::string wanted = pycompat::Lower(component);
    for (const auto& entry : *entries) {
      if (pycompat::Lower(entry) == wanted) name = entry;
    }
    // Going through fsJoin at every step stops a climb at once: "..\cfg\x" is refused at its first
    // component, even if a later one would lead back inside.
    auto next = fsJoin(current, name);
    if (!next) {
      return Fail(Error(pycompat::kValueError, pycompat::StrRepr(windowsPath) + " leaves the configuration folder " +
                                                   pycompat::StrRepr(reader.displayName)));
    }
    current = *next;
    display = pycompat::NTJoin(display, {name});
  }
  return std::make_pair(current, display);
}

Result<std::string> take(configReader& reader, std::string_view folderPath, std::string_view displayPath,
                         std::string_view label) {
  auto data = reader.folder.Read(folderPath);
  if (!data) {
    return Fail(
        Refused(fmt::format("cannot read {} {}: {}", label, pycompat::StrRepr(displayPath), SystemText(data.error()))));
  }
  // The hash is recorded only after a successful read, under the folder path, because loadConfig
  // looks up the same key in the manifest.
  reader.FileHashes[std::string(folderPath)] = common::Sha256Hex(*data);
  return data;
}

Result<std::string> decodeUTF8TextFile(std::string_view bytes) {
  std::string out, carry;
  for (size_t at = 0; at < bytes.size(); at += kDecodeBlock) {
    // Carried bytes go in front of the next block and count in its positions. If a three-byte
    // character starts at offset 8191, one byte is carried, and the next block's position 0 is
    // that byte.
    const std::string block = carry + std::string(bytes.substr(at, kDecodeBlock));
    carry.clear();
    INK_RETURN_IF_ERROR(DecodeBlock(block, false, out, carry));
  }
  // Bytes still carried after the last block belong to a cut-off character, and this final call
  // turns them into an error instead of dropping them.
  if (!carry.empty()) {
    std::string ignored;
    INK_RETURN_IF_ERROR(DecodeBlock(carry, true, out, ignored));
  }
  return out;
}

Result<std::map<std::string, manifestEntry>> manifestEntries(const config::FileTree& folder,
                                                             std::string_view displayName) {
  std::map<std::string, manifestEntry> entries;
  if (!isFile(folder, "MANIFEST.txt")) return entries;
  // The manifest is read directly and not through take, so it gets no entry in the recorded hashes
  // and is not itself compared.
  auto data = folder.Read("MANIFEST.txt");
  if (!data) return Fail(pyOSError(data.error(), DisplayPath(displayName, "MANIFEST.txt")));
  INK_ASSIGN_OR_RETURN(auto text, decodeUTF8TextFile(*data));
  std::string unified;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = (text)[i];
    // Line ends are unified first, so "a\r\nb\rc" splits into three lines. Otherwise a "\r" would
    // stay attached to the last field, and a hash there would not match.
    if (c == '\r') {
      unified.push_back('\n');
      if (i + 1 < text.size() && (text)[i + 1] == '\n') ++i;
    } else {
      unified.push_back(c);
    }
  }
  for (const auto& line : SplitOn(unified, '\n')) {
    auto fields = SplitOn(line, '\t');
    // A line counts only with FILE as its first field and at least five tab-separated fields: the
    // path is the second, the role the third and the hash the fifth. Other lines are skipped, and
    // a repeated path keeps its last entry.
    if (fields.size() >= 5 && fields[0] == "FILE") {
      entries[fields[1]] = manifestEntry{fields[2], fields[4]};
    }
  }
  return entries;
}

Result<IvsConfig> loadConfig(const config::FileTree& folder, std::string_view displayName, std::string_view source) {
  configReader reader{folder, std::string(displayName), {}};
  IvsConfig cfg;
  cfg.Source = std::string(source);
  cfg.ConfigDir = std::string(displayName);

  INK_ASSIGN_OR_RETURN(auto dat_bytes,
                       take(reader, "diduvoz.dat", DisplayPath(displayName, "diduvoz.dat"), "diduvoz.dat"));
  INK_ASSIGN_OR_RETURN(auto dat, diduvoz::ParseDiduvozDat(dat_bytes));

  auto home = dat.find("PLOTHOME");
  // PLOTHOME must be set before the first path is resolved, because `resolve` below reads
  // cfg.Plothome when it is called.
  if (home == dat.end() || home->second.empty()) return Fail(Refused("diduvoz.dat has no PLOTHOME"));
  cfg.Plothome = home->second;
  cfg.Plotdatadir = cfg.Plothome;

  cfg.Folder = diduvoz::FolderSettings(dat, 1);
  // Absent and empty values are refused alike, and the dereference of HwFile below relies on this
  // check.
  if (!cfg.Folder.FolderName || cfg.Folder.FolderName->empty() || !cfg.Folder.HwFile || cfg.Folder.HwFile->empty()) {
    return Fail(Refused("diduvoz.dat has no FOLDER_NAME_1 / FOLDER_FILE_1 (folder monitoring)"));
  }

  // A path that resolves outside the home folder or the carried folder is
  // refused rather than read from anywhere else.
  auto resolve = [&](const std::string& windows_path, std::string_view what,
                     std::string_view note) -> Result<std::pair<std::string, std::string>> {
    auto mapped = mapWindowsPath(reader, windows_path, cfg.Plothome);
    if (mapped) return mapped;
    const Error& err = mapped.error();
    // Path and listing failures become a refusal that names the setting the path came from; errors
    // of other classes pass through unchanged.
    if (!pycompat::IsInstance(err, pycompat::kValueError) && !IsOSErrorClass(err)) return Fail(err);
    return Fail(Refused(
        fmt::format("{} {}{} is not inside PLOTHOME: {}", what, pycompat::StrRepr(windows_path), note, err.message())));
  };

  INK_ASSIGN_OR_RETURN(auto hw_path, resolve(*cfg.Folder.HwFile, "folder hw file", ""));
  INK_ASSIGN_OR_RETURN(auto hw, take(reader, hw_path.first, hw_path.second, "folder hw file"));
  cfg.HwData = std::move(hw);

  INK_ASSIGN_OR_RETURN(auto press_path, diduvoz::ExtractZorevarPath(cfg.HwData));
  cfg.PressCfgPath = press_path;
  INK_ASSIGN_OR_RETURN(auto press_mapped, resolve(cfg.PressCfgPath, "press cfg", " (from -zorevar)"));
  INK_ASSIGN_OR_RETURN(auto press, take(reader, press_mapped.first, press_mapped.second, "press cfg"));
  cfg.PressCfgData = std::move(press);

  // This file is optional. Without it the default table of IvsConfig stays, and a manifest that
  // lists the file as "read" leads to a warning below.
  if (isFile(folder, "Specials.cfg")) {
    INK_ASSIGN_OR_RETURN(auto sp,
                         take(reader, "Specials.cfg", DisplayPath(displayName, "Specials.cfg"), "Specials.cfg"));
    INK_ASSIGN_OR_RETURN(auto table, extract::ParseSpecialsCfg(sp));
    cfg.Specials = table;
  }

  INK_ASSIGN_OR_RETURN(auto dcfg, take(reader, "diduvoz.cfg", DisplayPath(displayName, "diduvoz.cfg"), "diduvoz.cfg"));
  auto generate = diduvoz::generateZorEvarData(pycompat::DecodeLatin1(dcfg));
  // A setting without a value is refused just like one that does not start with 1.
  if (!generate || !generate->starts_with("1")) {
    return Fail(
        Refused("diduvoz.cfg GENERATE_INK_DUCT_DATA is not 1: ZorEvar would not count ink bits "
                "(FUN_0040a400); this case is not modelled"));
  }

  // The comparison needs the complete set of hashes, so it follows the last take. A manifest that
  // cannot be read or decoded fails the load, whereas a missing one gives an empty map and a
  // single warning.
  INK_ASSIGN_OR_RETURN(auto manifest, manifestEntries(folder, displayName));

  if (manifest.empty()) {
    cfg.Warnings.push_back(
        "config folder has no MANIFEST.txt: the configuration is not checked against the "
        "verified copy; the output is not proven for it");
  }
  for (const auto& [path, entry] : manifest) {
    // Only entries with the role "read" are expected among the hashes; files listed with another
    // role cause no warning when they were not read.
    if (entry.role == "read" && !reader.FileHashes.contains(path)) {
      cfg.Warnings.push_back("config file " + path +
                             " is listed in MANIFEST.txt but is missing; the built-in default is "
                             "used; the output is not proven for this setting");
    }
  }
  for (const auto& [path, sha] : reader.FileHashes) {
    auto listed = manifest.find(path);
    if (listed != manifest.end()) {
      // The hashes are compared as exact text, so the manifest has to write them in the form
      // Sha256Hex produces.
      if (listed->second.sha != sha) {
        cfg.Warnings.push_back("config file " + path +
                               " differs from the verified copy in MANIFEST.txt; the output is "
                               "not proven for this setting");
      }
    } else if (!manifest.empty()) {
      cfg.Warnings.push_back("config file " + path +
                             " is not listed in MANIFEST.txt; the output is not proven for this "
                             "setting");
    }
  }
  // The map is moved out only now because the loops above still read it.
  cfg.FileHashes = std::move(reader.FileHashes);
  return cfg;
}

Result<IvsConfig> LoadEmbeddedConfig() { return loadConfig(config::Embedded(), "built-in", "embedded"); }

}  // namespace inkhaven::convert
