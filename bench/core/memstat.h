// Resident memory of this process, for the memory figures of the load benchmarks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace prxbench {

// Bytes resident now, or -1 where the system does not tell.
inline std::int64_t ResidentBytes() {
#ifdef __linux__
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * 4096 : -1;
#else
  return -1;
#endif
}

// The most bytes resident at any time so far (VmHWM), or -1.
inline std::int64_t PeakResidentBytes() {
#ifdef __linux__
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      std::sscanf(line + 6, "%lld", &kb);
      break;
    }
  }
  std::fclose(f);
  return kb < 0 ? -1 : kb * 1024;
#else
  return -1;
#endif
}

}  // namespace prxbench
