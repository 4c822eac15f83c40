// Name servers and the DDNS provider's domain, in one place. Tests point them at local
// servers; the program sets the provider's fields from the user's preferences, at start and
// whenever they are applied, while sessions may be running.
#pragma once

#include <cstdint>
#include <string>

namespace zaq {

struct NetConfig {
    // Asked for names under the DDNS provider's domain (IPv4 text, UDP).
    std::string ddnsNameServer = "198.51.100.53";
    // Asked for every other name. Empty: the first nameserver of /etc/resolv.conf, else
    // publicFallback.
    std::string publicNameServer;
    std::string publicFallback = "8.8.8.8";
    uint16_t dnsPort = 53;
    // Lower-case domain whose names go through the DDNS web lookup and its name server.
    std::string ddnsDomain = "zaqddns.net";
    // Host name of the provider's web service that a fresh live window offers.
    std::string defaultDdnsHost = "myzaq.zaqddns.net";
    // Port of the provider's web service.
    uint16_t ddnsWebPort = 80;
};

// A copy of the process-wide configuration, taken under its lock. A reader takes one copy per
// lookup, so that one lookup never mixes an old server with a new port. Any thread.
NetConfig netConfigSnapshot();
// Replaces the process-wide configuration; lookups already running keep the copy they took.
// Any thread.
void setNetConfig(const NetConfig& config);

// The public resolver to ask: cfg.publicNameServer, else the system's first name server, else
// cfg.publicFallback.
std::string publicResolverAddress(const NetConfig& cfg);

}  // namespace zaq
