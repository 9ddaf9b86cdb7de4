#include "Capabilities.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using CapabilitySets = __user_cap_data_struct[_LINUX_CAPABILITY_U32S_3];

// The raw calls act on the calling thread alone, which is what a test's scope wants.
__user_cap_header_struct ThisThread() { return {_LINUX_CAPABILITY_VERSION_3, 0}; }

void Get(CapabilitySets& sets) {
  __user_cap_header_struct header = ThisThread();
  if (::syscall(SYS_capget, &header, sets) != 0)
    throw std::runtime_error(std::string("capget failed: ") + std::strerror(errno));
}

void Set(CapabilitySets& sets) {
  __user_cap_header_struct header = ThisThread();
  if (::syscall(SYS_capset, &header, sets) != 0)
    throw std::runtime_error(std::string("capset failed: ") + std::strerror(errno));
}

}  // namespace

bool HasCapability(int capability) {
  CapabilitySets sets{};
  Get(sets);
  return (sets[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
}

WithoutCapabilities::WithoutCapabilities(std::initializer_list<int> capabilities) {
  Get(saved_);
  CapabilitySets reduced;
  std::memcpy(reduced, saved_, sizeof reduced);
  for (const int capability : capabilities) reduced[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
  Set(reduced);
}

WithoutCapabilities::~WithoutCapabilities() {
  // Raising the effective set back within the permitted one does not fail; were it ever to, every
  // later test would run as a lesser user and fail in confusing ways, so stop at once.
  __user_cap_header_struct header = ThisThread();
  if (::syscall(SYS_capset, &header, saved_) != 0) std::abort();
}
