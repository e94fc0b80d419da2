// The user's side of an installation, as the program does it, for the administrator-path test:
//   prova_installa ARCHIVE EXECUTABLE TEMP RUNNER...
// installs the gzip tar ARCHIVE over the bundle that EXECUTABLE lies in, with temporary folders
// in TEMP and RUNNER in place of pkexec. Exits 0 on success; the error goes to standard error.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "updater/updater.hpp"

int main(int argc, char** argv) {
  using namespace parlix::shell::updater;
  if (argc < 5) {
    std::fprintf(stderr, "usage: prova_installa ARCHIVE EXECUTABLE TEMP RUNNER...\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> archive((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::path executable = argv[2];
  auto bundle = running_bundle(executable);
  if (!bundle) {
    std::fprintf(stderr, "%s\n", bundle.error().c_str());
    return 1;
  }
  auto done = install(archive, InstallOptions{.bundle = *bundle,
                                              .temp_root = argv[3],
                                              .runner = {argv + 4, argv + argc},
                                              .executable = executable});
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
