// Every case of the suite starts the framework, whose last step fetches the
// root domain's resources from "/dev/npa": the simulated device is there
// before each case, offering nothing unless the case says otherwise.
#include <gtest/gtest.h>

#include "platform/rootdomain/npa.h"

namespace {

class RootDeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { tp::sim::install_npa_driver(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RootDeviceEnvironment);

}  // namespace
