// The random temporary names of replace_file, for both platforms' versions.
#include <chrono>
#include <random>

#include "platform/savefile.h"

namespace mzq {

std::string random_name(const std::string& path, std::uint64_t process) {
  static std::mt19937_64 gen;
  static std::uint64_t seeded_for = 0;
  if (seeded_for != process) {  // a forked copy must not repeat its parent's names
    seeded_for = process;
    std::uint64_t s = process << 32;
    s ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      std::random_device device;
      s ^= static_cast<std::uint64_t>(device()) << 16;
    } catch (...) {  // no entropy source: the process id keeps games apart
    }
    gen.seed(s);
  }
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = path + ".";
  for (int i = 0; i < 8; ++i) name += kChars[gen() % (sizeof kChars - 1)];
  return name + ".tmp";
}

}  // namespace mzq
