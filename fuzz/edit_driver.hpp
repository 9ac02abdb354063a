// The main of a fuzz target built without libFuzzer: it replays the files
// named on the command line and, with "-seconds=N", feeds random edits of
// its seed inputs to LLVMFuzzerTestOneInput for N seconds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace inkhaven::fuzz {

struct EditDriver {
  const char* name;                                        // for its messages
  uint64_t seed;                                           // of the edits, so that a run can be repeated
  int maxEdits;                                            // edits per input, from 1
  size_t maxErase;                                         // bytes one erase takes, from 1
  std::function<std::vector<std::string>()> seeds;         // valid inputs to start from
  std::function<std::string(std::mt19937_64&)> insertion;  // what one insert puts in
};

inline int RunEditDriver(const EditDriver& d, int argc, char** argv) {
  auto feed = [](const std::string& data) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  };
  double seconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-seconds=", 9) == 0) {
      seconds = std::atof(argv[i] + 9);
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    feed(ss.str());
  }
  if (seconds <= 0) return 0;
  const std::vector<std::string> seeds = d.seeds();
  if (seeds.empty()) {
    std::cerr << d.name << ": no seed input was made\n";
    return 1;
  }
  std::mt19937_64 rng(d.seed);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::string data = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % static_cast<uint64_t>(d.maxEdits));
    for (int e = 0; e < edits && !data.empty(); ++e) {
      const size_t at = rng() % data.size();
      switch (rng() % 4) {
        case 0:
          data[at] = static_cast<char>(rng());
          break;
        case 1:
          data.erase(at, 1 + rng() % d.maxErase);
          break;
        case 2:
          data.insert(at, d.insertion(rng));
          break;
        case 3:
          data.resize(at);
          break;
      }
    }
    feed(data);
    ++runs;
  }
  std::cout << d.name << ": " << runs << " inputs, no failure" << std::endl;
  return 0;
}

}  // namespace inkhaven::fuzz
