// The network module's records of a profile's networking section and its private ranges.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::network {

// Named texts: the sandbox system gives them meaning, this program accepts any text.
struct NetType {
  static constexpr std::string_view typeName = "NetType";
  std::string value;
  bool operator==(const NetType&) const = default;
};
struct ProxyType {
  static constexpr std::string_view typeName = "ProxyType";
  std::string value;
  bool operator==(const ProxyType&) const = default;
};
struct ProtoType {
  static constexpr std::string_view typeName = "ProtoType";
  std::string value;
  bool operator==(const ProtoType&) const = default;
};

struct ProxyConfig {
  ProxyType Nettype;
  ProtoType Proto;
  std::int64_t Port = 0;
  std::string Socket;
  std::string Destination;
  bool operator==(const ProxyConfig&) const = default;
};

// The IPv4 ranges that count as private networks.
inline constexpr std::array<std::string_view, 8> privateNetworkRanges{
    "10.0.0.0/8",   "172.16.0.0/12", "192.168.0.0/16", "198.51.100.0/24",
    "192.0.2.0/24", "198.18.0.0/15", "203.0.113.0/24", "100.64.0.0/10",
};

}  // namespace vorn::network
