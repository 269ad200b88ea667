// The H3800 screen memory block, kept with the device's state (boot clears it).
#include "platform/screenmem.h"

#include "platform/internal.h"

unsigned char* h3800ScreenAddress(uint32_t deviceAddress) {
  if (deviceAddress < kH3800ScreenBase || deviceAddress >= kH3800ScreenBase + kH3800ScreenBytes)
    return nullptr;
  return device::internal::state().screen.data() + (deviceAddress - kH3800ScreenBase);
}
