// What the client fills in before the user types anything: the DVR's port and the login the
// family's DVRs leave the factory with.
#pragma once

namespace zaq {

constexpr int kDefaultDvrPort = 5445;
constexpr char kDefaultDvrId[] = "usher";
constexpr char kDefaultDvrPassword[] = "7394";

}  // namespace zaq
