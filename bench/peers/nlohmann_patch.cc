// nlohmann::json's JSON Patch as a user calls it, for bench/peers/run.sh:
//
//   nlohmann_patch diff LEFT RIGHT    prints json::diff(LEFT, RIGHT)
//   nlohmann_patch apply DOC PATCH    prints DOC.patch(PATCH)
//
// Output is compact (dump() without indent). Errors of the library are
// exceptions by its design; they end the program with status 5.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

nlohmann::json Load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "nlohmann_patch: cannot open %s\n", path);
    std::exit(3);
  }
  return nlohmann::json::parse(in);
}

}  // namespace

int main(int argc, char** argv) {
  bool diff = argc == 4 && std::strcmp(argv[1], "diff") == 0;
  bool apply = argc == 4 && std::strcmp(argv[1], "apply") == 0;
  if (!diff && !apply) {
    std::fprintf(stderr, "usage: nlohmann_patch diff LEFT RIGHT | apply DOC PATCH\n");
    return 2;
  }
  try {
    nlohmann::json a = Load(argv[2]);
    nlohmann::json b = Load(argv[3]);
    std::string out = diff ? nlohmann::json::diff(a, b).dump() : a.patch(b).dump();
    out += '\n';
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 5;
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "nlohmann_patch: %s\n", e.what());
    return 5;
  }
}
