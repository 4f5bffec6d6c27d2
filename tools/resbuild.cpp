// Builds "KIVORes.dll", "KivoPushRes.dll" and "Kivopictogram.dll" from a resources folder:
//   resbuild <resources folder> <output folder>
#include <cstdio>
#include <string>

#include "plat/resource.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: resbuild <resources folder> <output folder>\n");
    return 2;
  }
  std::string error;
  if (plat::ResBuildLibraries(argv[1], argv[2], &error) != 0) {
    std::fprintf(stderr, "resbuild: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
