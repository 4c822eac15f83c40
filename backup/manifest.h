// SHA-256 manifests of exported files, in the format `sha256sum -c` reads: one line per file,
// "<64 lowercase hex>  <name>", the name relative to the manifest's folder. A channel's
// manifest lists its finished files and is named like them with ".sha256".
//
// The hashes are taken from the closed files rather than while writing: the writers fill the
// AVI header in last, at offset 0, so the bytes never pass by in file order.
#pragma once

#include <string>
#include <vector>

namespace zaq {

// "[CH01]08_30_00.avi" -> "[CH01]08_30_00.sha256" (the extension after the last dot of the
// file name, if any, is replaced).
std::string ManifestPathFor(const std::string& file);

// Hex SHA-256 of a file's bytes; false with `err` (errno) when it cannot be opened or read.
bool Sha256File(const std::string& path, std::string* hex, int* err);

// Writes `manifest` listing every file of `files` (all in the manifest's folder) that exists,
// skipping missing ones. The manifest appears whole or not at all: it is written to a temporary
// name beside it, flushed, and renamed over. False (errno in `err`, the temporary removed) when
// a file cannot be read or the manifest cannot be written; no manifest is written for an empty
// list.
bool WriteManifest(const std::string& manifest, const std::vector<std::string>& files, int* err);

// One line of a manifest, as `sha256sum` writes it: text ("  ") or binary (" *") mode, and a
// leading backslash when the name carries an escaped backslash or newline.
struct ManifestEntry {
    std::string hex;   // 64 lowercase hex digits
    std::string name;  // relative to the manifest's folder, unescaped
};
// False for a line that is not one of these (empty lines are not lines of a manifest either).
bool ParseManifestLine(const std::string& line, ManifestEntry* entry);
// The line for `name`, with the escape `sha256sum` uses for a backslash or newline in it.
std::string ManifestLine(const std::string& hex, const std::string& name);

}  // namespace zaq
