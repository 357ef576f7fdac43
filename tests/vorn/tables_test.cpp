/*
 * Pins the private-range and namespace tables to literal values in a fixed order, so changing,
 * adding or moving an entry fails here. The first entry of each is checked at compile time, the
 * whole tables at run time.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vorn/network/network.hpp"
#include "vorn/ns/ns.hpp"

namespace {

static_assert(vorn::ns::Types.front().Path == "ns/user");
static_assert(vorn::network::privateNetworkRanges.front() == "10.0.0.0/8");

TEST(Tables, PrivateNetworkRanges) {
  const std::vector<std::string> want{
      "10.0.0.0/8",   "172.16.0.0/12", "192.168.0.0/16", "198.51.100.0/24",
      "192.0.2.0/24", "198.18.0.0/15", "203.0.113.0/24", "100.64.0.0/10",
  };
  EXPECT_EQ(std::vector<std::string>(vorn::network::privateNetworkRanges.begin(),
                                     vorn::network::privateNetworkRanges.end()),
            want);
}

TEST(Tables, NamespaceTypesAreDistinctSingleBits) {
  struct Want {
    std::string path;
    std::uintptr_t type;
  };
  const Want want[] = {
      {"ns/user", 0x10000000}, {"ns/ipc", 0x08000000}, {"ns/uts", 0x04000000},
      {"ns/net", 0x40000000},  {"ns/pid", 0x20000000}, {"ns/mnt", 0x00020000},
  };
  // Stops the test on a size mismatch, because the loop below indexes Types by the length of want.
  ASSERT_EQ(vorn::ns::Types.size(), std::size(want));
  std::uintptr_t seen = 0;
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& ns = vorn::ns::Types[i];
    EXPECT_EQ(ns.Path, want[i].path);
    EXPECT_EQ(ns.Type, want[i].type) << ns.Path;
    EXPECT_NE(ns.Type, 0u);
    // Subtracting one flips the lowest set bit and those below: 0x00020000 & 0x0001FFFF is 0. Zero
    // would pass too, hence the separate check above.
    EXPECT_EQ(ns.Type & (ns.Type - 1), 0u) << ns.Path << " is not a single bit";
    EXPECT_EQ(seen & ns.Type, 0u) << ns.Path << " repeats a bit";
    seen |= ns.Type;
  }
  static_assert(sizeof(vorn::ns::Namespace::Type) == sizeof(void*));
}

}  // namespace
