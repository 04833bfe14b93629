// The sender's state file: any content read; what was read is written and reads back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "zozure/report/send.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/zozure-fuzz-state-" + std::to_string(getpid()) + ".json";
  }();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  zozure::Sender s;
  s.StatePath = path;
  zozure::Sender::State st = s.load();
  s.save(st);
  zozure::Sender::State again = s.load();
  if (again.LastAuto != st.LastAuto || again.NotBefore != st.NotBefore) std::abort();
  std::remove(path.c_str());
  return 0;
}
