// Runs a program under a systemd unit's system-call filter and address
// families, loaded as systemd loads them: the calls as one filter (an
// allow-list kills the process on any other call, unless an errno is given),
// the families as another on socket(), failing with EAFNOSUPPORT.
//
//   sandbox [--calls FILE [--deny] [--errno N]] [--native]
//           [--families AF_X,... | --deny-families AF_X,...] -- PROGRAM ARGS...
//
// FILE: the calls, one name a line, as `systemd-analyze syscall-filter`
// expands the unit's groups; names libseccomp does not know are skipped,
// as systemd skips them. --deny: FILE lists the calls refused, not those
// allowed. --native: other architectures' calls kill, as
// SystemCallArchitectures=native. Exit status 125 when the filter cannot be
// set up, else the program's.
#include <seccomp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSetupFailed = 125;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "sandbox: %s\n", what.c_str());
  std::exit(kSetupFailed);
}

int family(const std::string& name) {
  static const struct {
    const char* name;
    int value;
  } kFamilies[] = {
      {"AF_UNIX", AF_UNIX},           {"AF_LOCAL", AF_LOCAL},     {"AF_INET", AF_INET},
      {"AF_INET6", AF_INET6},         {"AF_NETLINK", AF_NETLINK}, {"AF_PACKET", AF_PACKET},
      {"AF_BLUETOOTH", AF_BLUETOOTH}, {"AF_VSOCK", AF_VSOCK},     {"AF_ALG", AF_ALG},
  };
  for (const auto& f : kFamilies)
    if (name == f.name) return f.value;
  fail("unknown address family " + name);
}

// socket()'s family, compared (seccomp.h's SCMP_A0 leaves fields to the compiler).
scmp_arg_cmp firstArg(scmp_compare op, int value) {
  scmp_arg_cmp c{};
  c.arg = 0;
  c.op = op;
  c.datum_a = static_cast<scmp_datum_t>(value);
  return c;
}

void check(int r, const std::string& what) {
  if (r < 0) fail(what + ": " + std::strerror(-r));
}

// systemd's allow-list of families: below the lowest, above the highest and
// every one between that is not listed fail; a deny-list fails those listed.
void restrictFamilies(const std::set<int>& listed, bool deny) {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) fail("seccomp_init");
  const uint32_t refuse = SCMP_ACT_ERRNO(EAFNOSUPPORT);
  if (deny) {
    for (int af : listed)
      check(seccomp_rule_add_exact(ctx, refuse, SCMP_SYS(socket), 1, firstArg(SCMP_CMP_EQ, af)),
            "socket rule");
  } else if (listed.empty()) {
    check(seccomp_rule_add_exact(ctx, refuse, SCMP_SYS(socket), 0), "socket rule");
  } else {
    const int first = *listed.begin();
    const int last = *listed.rbegin();
    check(seccomp_rule_add_exact(ctx, refuse, SCMP_SYS(socket), 1, firstArg(SCMP_CMP_LT, first)),
          "socket rule");
    check(seccomp_rule_add_exact(ctx, refuse, SCMP_SYS(socket), 1, firstArg(SCMP_CMP_GT, last)),
          "socket rule");
    for (int af = first + 1; af < last; ++af)
      if (!listed.count(af))
        check(seccomp_rule_add_exact(ctx, refuse, SCMP_SYS(socket), 1, firstArg(SCMP_CMP_EQ, af)),
              "socket rule");
  }
  check(seccomp_load(ctx), "loading the families' filter");
  seccomp_release(ctx);
}

void filterCalls(const std::vector<std::string>& names, bool deny, int error, bool native) {
  const uint32_t refuse =
      error > 0 ? SCMP_ACT_ERRNO(static_cast<uint16_t>(error)) : SCMP_ACT_KILL_PROCESS;
  scmp_filter_ctx ctx = seccomp_init(deny ? SCMP_ACT_ALLOW : refuse);
  if (!ctx) fail("seccomp_init");
  // Without --native another architecture's calls pass this filter, as
  // systemd's one filter per architecture would let them through.
  check(seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH,
                         native ? SCMP_ACT_KILL_PROCESS : SCMP_ACT_ALLOW),
        "bad-arch action");
  for (const auto& name : names) {
    const int call = seccomp_syscall_resolve_name(name.c_str());
    if (call == __NR_SCMP_ERROR) continue;
    const int r = seccomp_rule_add_exact(ctx, deny ? refuse : SCMP_ACT_ALLOW, call, 0);
    // A call this architecture has not (a pseudo-call of libseccomp's).
    if (r == -EDOM || r == -EINVAL) continue;
    check(r, "the rule for " + name);
  }
  check(seccomp_load(ctx), "loading the calls' filter");
  seccomp_release(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  bool deny = false;
  bool native = false;
  int error = 0;
  std::string callsFile;
  bool families = false;
  bool denyFamilies = false;
  std::set<int> listedFamilies;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--") {
      ++i;
      break;
    } else if (arg == "--deny") {
      deny = true;
    } else if (arg == "--native") {
      native = true;
    } else if (arg == "--errno" && more) {
      error = std::atoi(argv[++i]);
    } else if (arg == "--calls" && more) {
      callsFile = argv[++i];
    } else if ((arg == "--families" || arg == "--deny-families") && more) {
      families = true;
      denyFamilies = arg == "--deny-families";
      std::stringstream list(argv[++i]);
      for (std::string name; std::getline(list, name, ',');)
        if (!name.empty()) listedFamilies.insert(family(name));
    } else {
      fail(
          "usage: sandbox [--calls FILE [--deny] [--errno N]] [--native] [--families AF_X,... | "
          "--deny-families AF_X,...] -- PROGRAM ARGS...");
    }
  }
  if (i >= argc) fail("no program");
  std::vector<std::string> names;
  if (!callsFile.empty()) {
    std::ifstream in(callsFile);
    if (!in) fail("cannot read " + callsFile);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) names.push_back(line);
  }

  // The families first: once the calls' filter is loaded, loading another
  // is one more call it must allow.
  if (families) restrictFamilies(listedFamilies, denyFamilies);
  if (!callsFile.empty() || native) filterCalls(names, callsFile.empty() || deny, error, native);
  execvp(argv[i], argv + i);
  std::fprintf(stderr, "sandbox: cannot run %s: %s\n", argv[i], std::strerror(errno));
  return 127;
}
