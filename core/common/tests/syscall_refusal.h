// Test support: makes every later call of the given system calls in this
// process fail with one error number, to see what our code does when the
// kernel refuses a service. Run it in a child process: it cannot be undone.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

inline bool RefuseSystemCalls(std::initializer_list<unsigned> numbers, int error) {
  const unsigned n = static_cast<unsigned>(numbers.size());
  // Program: check the architecture, load the call number, one comparison
  // per refused call, then the refusal and the default.
  std::vector<sock_filter> program;
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0,
                             static_cast<unsigned char>(n + 2)));
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  unsigned i = 0;
  for (unsigned number : numbers) {
    const bool last = i + 1 == n;
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number,
                               static_cast<unsigned char>(n - 1 - i),
                               static_cast<unsigned char>(last ? 1 : 0)));
    ++i;
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K,
                             SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog fprog = {static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}
