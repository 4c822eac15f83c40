// SHA-256 manifests of exported files, in the format `sha256sum -c` reads: one line per file,
// "<64 lowercase hex>  <name>", the name relative to the manifest's folder. A channel's
// manifest lists its finished files and is named like them with ".sha256".
//
// The hashes are taken from the closed files rather than while writing: the writers fill the
// AVI header in last, at offset 0, so the bytes never pass by in file order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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

// Writes manifests on a thread of its own, in the order asked: hashing a 2 GB file again takes
// seconds, which the backup receiver must spend reading the next channel instead (a DVR not
// answered for long enough is given up). Any thread may ask; the thread starts with the first
// request.
class ManifestWriter {
  public:
    // `onFailure` (optional) is told of every manifest that could not be written or removed,
    // with the errno why, on the writer's thread.
    using FailureFn = std::function<void(const std::string& manifest, int err)>;
    explicit ManifestWriter(FailureFn onFailure = nullptr);
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;
    // Writes what is asked, then ends the thread.
    ~ManifestWriter();
    // WriteManifest(manifest, files) later; `files` must not be written to any more.
    void write(const std::string& manifest, const std::vector<std::string>& files);
    // Removes `manifest` after whatever was asked before.
    void remove(const std::string& manifest);
    // Returns once everything asked so far is done: before files of the same names are made
    // again.
    void waitIdle();
    // True while something asked is not done yet.
    bool busy() const;
    // Manifests that could not be written so far.
    int failures() const;

  private:
    struct Job {
        std::string manifest;
        std::vector<std::string> files;
        bool keep = true;
    };
    void add(Job job);
    void run();

    const FailureFn m_onFailure;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;  // m_lock
    bool m_busy = false;     // m_lock: a job taken off the queue is not done yet
    bool m_ending = false;   // m_lock
    int m_failures = 0;      // m_lock
    std::thread m_thread;    // started under m_lock by the first add
};

}  // namespace zaq
