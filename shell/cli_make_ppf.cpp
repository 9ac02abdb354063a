// inkhaven make-ppf OUT.ppf [options]: writes a small synthetic CIP3 PPF job
// (one sheet, one surface, one preview image set) for trying the program or
// its tests without a real job. The artwork is a printed sheet by default;
// --artwork noise gives the uniform noise that tests and benchmarks use.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "ppf/ppf_writer.hpp"
#include "commands.hpp"
#include "common/files.hpp"
#include "common/utf16.hpp"

namespace inkhaven::shell {
namespace {

// Holds the parsed command line in two forms: options that need no translation are bound straight
// to fields of `spec`, while the texts below it wait for runMakePpf to check them and turn them
// into spec values.
struct MakePpfOptions {
  MakePpfOptions() {
    // Set before the options are registered, so capture_default_str shows 800 and 1040 in --help.
    spec.width = 800;  // the size of a usual press preview
    spec.height = 1040;
    spec.style = ppf::ArtStyle::Sheet;
  }
  std::string out;
  ppf::JobSpec spec;
  std::string names = "Cyan,Magenta,Yellow,Black";
  std::string encoding = "binary";
  std::string lineEnd = "lf";
  std::string matrix;
  std::string resolution = "50.8";
  std::string artwork = "sheet";
};

// Takes the options by value, so filling in `spec` changes only this run's copy. Every refusal
// returns 1 before the write at the end, so a bad option leaves the output path untouched.
int runMakePpf(MakePpfOptions opt) {
  ppf::JobSpec& spec = opt.spec;
  // The names given replace any that the spec already holds instead of being added to them.
  spec.names.clear();
  std::stringstream names(opt.names);
  // Splits at commas only and keeps spaces: "Cyan, Black" gives "Cyan" and " Black". Their order
  // is the order in the spec.
  for (std::string name; std::getline(names, name, ',');) spec.names.push_back(name);
  // An empty --names gets here, since getline then reads nothing.
  if (spec.names.empty()) {
    std::cerr << "make-ppf: --names needs at least one name" << std::endl;
    return 1;
  }
  if (opt.encoding == "binary") {
    spec.encoding = ppf::Encoding::Binary;
  } else if (opt.encoding == "hex") {
    spec.encoding = ppf::Encoding::ASCIIHex;
  } else if (opt.encoding == "a85") {
    spec.encoding = ppf::Encoding::ASCII85;
  } else {
    std::cerr << "make-ppf: --encoding must be binary, hex or a85" << std::endl;
    return 1;
  }
  if (opt.artwork == "sheet") {
    spec.style = ppf::ArtStyle::Sheet;
  } else if (opt.artwork == "noise") {
    spec.style = ppf::ArtStyle::Noise;
  } else {
    std::cerr << "make-ppf: --artwork must be sheet or noise" << std::endl;
    return 1;
  }
  if (opt.lineEnd == "lf") {
    spec.lineEnd = ppf::LineEnd::LF;
  } else if (opt.lineEnd == "crlf") {
    spec.lineEnd = ppf::LineEnd::CRLF;
  } else if (opt.lineEnd == "cr") {
    spec.lineEnd = ppf::LineEnd::CR;
  } else {
    std::cerr << "make-ppf: --line-end must be lf, crlf or cr" << std::endl;
    return 1;
  }
  // Without --matrix the spec's matrix is left as it is; by the option's help text the default
  // then follows the size, so 800 by 1040 gives 800,0,0,-1040,0,1040.
  if (!opt.matrix.empty()) {
    std::stringstream m(opt.matrix);
    for (std::string v; std::getline(m, v, ',');) {
      try {
        // std::stoll throws for text that starts with no number and for a value out of range; the
        // catch below turns both into one message.
        spec.matrix.push_back(std::stoll(v));
      } catch (const std::exception&) {
        std::cerr << "make-ppf: --matrix takes numbers separated by commas" << std::endl;
        return 1;
      }
    }
  }
  // One option serves both axes, and its text is passed on without being parsed here.
  spec.xres = spec.yres = opt.resolution;
  // These values come straight from the command line into the spec, so their ranges are checked
  // here, before MakePPF uses them.
  if (spec.width <= 0 || spec.height <= 0 || (spec.bits != 1 && spec.bits != 8)) {
    std::cerr << "make-ppf: width and height must be positive and bits 1 or 8" << std::endl;
    return 1;
  }
  auto written = common::WriteFileAtomic(common::PathFromUtf8(opt.out), ppf::MakePPF(spec));
  if (!written) {
    std::cerr << "make-ppf: " << written.error().message() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

void SetUpMakePpf(CLI::App& cmd_ref, int& exit_code) {
  auto* cmd = &cmd_ref;
  cmd->description(
      "Write a synthetic CIP3 PPF job: one front surface with a preview image per separation. The artwork is a "
      "printed sheet (margins, headline, photo, colour bars, text columns, control strip), the same for the same "
      "seed, so that its ink keys differ across the sheet and between colours.");
  // Shared with the callback below, which keeps the options alive after this function returns;
  // parsing writes into them only later.
  auto opt = std::make_shared<MakePpfOptions>();
  cmd->add_option("OUT", opt->out, "the PPF file to write")->required();
  cmd->add_option("--job", opt->spec.jobName, "job name")->capture_default_str();
  cmd->add_option("--names", opt->names, "separation names, separated by commas")->capture_default_str();
  cmd->add_option("--width", opt->spec.width, "preview width in pixels")->capture_default_str();
  cmd->add_option("--height", opt->spec.height, "preview height in pixels")->capture_default_str();
  cmd->add_option("--resolution", opt->resolution, "preview resolution in dpi")->capture_default_str();
  cmd->add_option("--bits", opt->spec.bits, "bits per sample, 1 or 8")->capture_default_str();
  cmd->add_option("--encoding", opt->encoding, "binary, hex or a85")->capture_default_str();
  cmd->add_flag("--runlength", opt->spec.runLength, "RunLength-compress the image data");
  cmd->add_option("--line-end", opt->lineEnd, "lf, crlf or cr")->capture_default_str();
  cmd->add_flag("--data-size", opt->spec.dataSize, "write a data-size key before each image");
  cmd->add_flag("--back", opt->spec.back, "the back surface instead of the front");
  cmd->add_option("--matrix", opt->matrix, "image matrix, six numbers separated by commas (default W,0,0,-H,0,H)");
  cmd->add_option("--seed", opt->spec.seed, "seed of the generated artwork")->capture_default_str();
  cmd->add_option("--artwork", opt->artwork, "sheet (a printed page) or noise (uniform random values)")
      ->capture_default_str();
  // Runs once parsing has filled the options. `exit_code` is held by reference, so it must outlive
  // the parse.
  cmd->callback([opt, &exit_code] { exit_code = runMakePpf(*opt); });
}

}  // namespace inkhaven::shell
