/*
 * Keeps one process-wide NetConfig, copied out and replaced whole under g_configLock;
 * publicResolverAddress picks the public name server from whichever copy it is given.
 */
#include "protocol/net_config.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <arpa/inet.h>

namespace zaq {
namespace {

std::mutex g_configLock;

NetConfig& config() {
    static NetConfig shared;
    return shared;
}

}  // namespace

NetConfig netConfigSnapshot() {
    std::lock_guard<std::mutex> lock(g_configLock);
    return config();
}

void setNetConfig(const NetConfig& next) {
    std::lock_guard<std::mutex> lock(g_configLock);
    config() = next;
}

std::string publicResolverAddress(const NetConfig& cfg) {
    if (!cfg.publicNameServer.empty()) return cfg.publicNameServer;
    // Read on every call; a missing file yields no lines, so publicFallback is returned.
    std::ifstream conf("/etc/resolv.conf");
    std::string line;
    while (std::getline(conf, line)) {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        in_addr addr{};
        // Only IPv4 servers: the resolver speaks IPv4 UDP.
        if (key == "nameserver" && inet_pton(AF_INET, value.c_str(), &addr) == 1) return value;
    }
    return cfg.publicFallback;
}

}  // namespace zaq
