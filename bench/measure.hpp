#pragma once

// What the benchmarks measure with: wall time next to CPU time (the machines
// are shared, so wall time under load misleads), medians of repeated runs,
// and the resident memory of this process.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace dorvel::bench {

inline double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline double rusage_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Every thread of this process, and the children it has waited for.
inline double process_cpu_seconds() { return rusage_seconds(RUSAGE_SELF); }
inline double children_cpu_seconds() { return rusage_seconds(RUSAGE_CHILDREN); }

struct Timing {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds, by the clock given
};

// Runs `work` once, timing it by the wall clock and by `cpu_clock`.
template <class Work, class CpuClock = double (*)()>
Timing time_of(Work&& work, CpuClock cpu_clock = thread_cpu_seconds) {
  const double cpu_before = cpu_clock();
  const auto wall_before = std::chrono::steady_clock::now();
  work();
  const auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  return Timing{wall, cpu_clock() - cpu_before};
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Medians of wall and CPU time, each over the runs.
struct Timings {
  std::vector<double> wall, cpu;
  void add(Timing t) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  }
  Timing median() const { return Timing{bench::median(wall), bench::median(cpu)}; }
};

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when unknown.
inline double status_bytes(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  double kib = 0;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') kib = std::strtod(line + length + 1, nullptr);
  }
  std::fclose(status);
  return kib * 1024;
}

inline double resident_bytes() { return status_bytes("VmRSS"); }
inline double peak_resident_bytes() { return status_bytes("VmHWM"); }

// Starts a new peak: VmHWM falls back to the current resident size.
inline bool reset_peak_resident() {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return false;
  const bool written = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && written;
}

// One line per goal of the benchmarks, which scripts/bench.sh gathers into
// its closing summary: what was measured, the figure, the goal.
inline void print_summary(const std::string& metric, const std::string& figure, const std::string& goal) {
  std::printf("summary: %s: %s (goal: %s)\n", metric.c_str(), figure.c_str(), goal.c_str());
  std::fflush(stdout);
}

}  // namespace dorvel::bench
