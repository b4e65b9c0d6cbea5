// Fuzz target: any typed save code either decodes into valid progress that
// saves back to a five-character code decoding to the same progress, or is
// refused with its progress fault last.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "state/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mzq;
  const std::string code(reinterpret_cast<const char*>(data), size);
  const DecodedCode d = decode_code(code);
  int flag_faults = 0;
  for (std::size_t i = 0; i < d.faults.size(); ++i) {
    if (d.faults[i] == CodeFault::flags) ++flag_faults;
    if (d.faults[i] == CodeFault::progress && i + 1 != d.faults.size()) std::abort();
  }
  if (flag_faults > 2) std::abort();
  if (!d.loads()) return 0;
  const Progress& p = d.progress;
  auto in_range = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  if (!in_range(p.coin, 0, 250) || p.coin % 10 != 0 || !in_range(p.cs1, 0, 7) ||
      !in_range(p.cs2, 0, 7))
    std::abort();
  for (int f : p.ac)
    if (f != 0 && f != 1) std::abort();
  for (int f : p.shop)
    if (f != 0 && f != 1) std::abort();
  const std::string saved = out(p.coin, p.cs1, p.cs2, p.ac, p.shop);
  if (saved.size() != 5) std::abort();
  const DecodedCode again = decode_code(saved);
  if (!again.faults.empty()) std::abort();
  const Progress& q = again.progress;
  const int before[] = {p.coin, p.cs1, p.cs2, p.ac[0], p.ac[1], p.ac[2], p.shop[0], p.shop[1]};
  const int after[] = {q.coin, q.cs1, q.cs2, q.ac[0], q.ac[1], q.ac[2], q.shop[0], q.shop[1]};
  for (int i = 0; i < 8; ++i)
    if (before[i] != after[i]) std::abort();
  return 0;
}
