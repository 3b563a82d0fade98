// Runs a fuzz target without libFuzzer: every file of the folders (or the files) named on the
// command line, then the large generated inputs. A broken invariant aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "big_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The name goes to stderr before the target runs, so when an input aborts the process, the last
// line printed says which one it was.
void Run(const std::string& name, const std::string& bytes) {
  std::fprintf(stderr, "replay %s (%zu bytes)\n", name.c_str(), bytes.size());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    // A folder is read one level deep: its subfolders and anything else that is not a regular file
    // are skipped without a word.
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else if (std::filesystem::is_regular_file(arg)) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
      return 2;
    }
  }
  // A directory iterator gives its entries in no set order. Sorting makes the replay order the
  // same from run to run.
  std::sort(files.begin(), files.end());
  // An empty folder counts as a failure. Otherwise a wrong path could pass on the generated inputs
  // alone.
  if (files.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 2;
  }
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that did not open has its fail bit set and no end-of-file bit, so it stops here. An
    // empty file opens well and is replayed with zero bytes.
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
      return 2;
    }
    Run(file.string(), bytes);
  }
  for (const auto& [name, bytes] : fuzzbig::BigInputs()) Run(name, bytes);
  std::fprintf(stderr, "%zu files and %zu generated inputs passed\n", files.size(),
               fuzzbig::BigInputs().size());
  return 0;
}
