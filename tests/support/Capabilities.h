// Tests run as root, whom file permissions do not stop. These take capabilities out of the calling
// thread's effective set for a scope, so the code under test meets the checks an ordinary user
// meets. Capabilities belong to each thread: other threads keep theirs.
#pragma once

#include <linux/capability.h>

#include <initializer_list>

// Whether the calling thread may use `capability` (CAP_DAC_OVERRIDE, ...) now.
bool HasCapability(int capability);

// Drops the capabilities from the effective set for its lifetime and restores the set after. Where
// the thread does not hold them (a suite not run as root), it changes nothing.
class WithoutCapabilities {
public:
  explicit WithoutCapabilities(std::initializer_list<int> capabilities);
  ~WithoutCapabilities();
  WithoutCapabilities(const WithoutCapabilities&) = delete;
  WithoutCapabilities& operator=(const WithoutCapabilities&) = delete;

private:
  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3];
};
