/*
 * Hashes files with SHA-256 through libavutil, turns digests into sha256sum-style lines and reads
 * such lines back, and writes a manifest whole by writing a temporary file, flushing it and
 * renaming it over. ManifestWriter runs these writes and removals on one background thread, fed by
 * a deque guarded by m_lock. add queues a job and starts the thread on first use; run takes jobs
 * in order and works on each without holding the lock. m_busy marks a job that is taken but not
 * finished, which busy and waitIdle both check.
 */
#include "backup/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include "base/log.h"

namespace zaq {
namespace {

// Deleter for the unique_ptr holding the context from av_sha_alloc.
struct ShaFree {
    void operator()(AVSHA* s) const { av_free(s); }
};

// Closes the descriptor when it goes out of scope unless fd was set back to -1, which
// WriteManifest does so that it can check close's result itself.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The part after the last slash, or the whole path when there is none: "/a/b.avi" gives "b.avi".
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Also true for an empty string; the only caller passes exactly 64 characters.
bool isHex(const std::string& s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Repeats the write after short writes and EINTR; an error or a write of zero bytes gives false.
bool writeAll(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

}  // namespace

std::string ManifestPathFor(const std::string& file) {
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    // The dot must come after the name's first character, so "/x/.hidden" has no extension and
    // becomes "/x/.hidden.sha256", and "/x.d/file" becomes "/x.d/file.sha256".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExt ? file.substr(0, dot) : file) + ".sha256";
}

bool Sha256File(const std::string& path, std::string* hex, int* err) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) {
        *err = errno;
        return false;
    }
    std::unique_ptr<AVSHA, ShaFree> sha(av_sha_alloc());
    if (!sha || av_sha_init(sha.get(), 256) < 0) {
        *err = ENOMEM;
        return false;
    }
    // Reads 1 MiB blocks until read returns 0 at end of file.
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(f.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = errno;
            return false;
        }
        if (n == 0) break;
        av_sha_update(sha.get(), buf.data(), size_t(n));
    }
    uint8_t digest[32];
    av_sha_final(sha.get(), digest);
    // The 32 digest bytes become 64 lowercase digits, high nibble first: 0xA5 gives "a5".
    static const char kDigits[] = "0123456789abcdef";
    hex->clear();
    for (uint8_t b : digest) {
        hex->push_back(kDigits[b >> 4]);
        hex->push_back(kDigits[b & 15]);
    }
    return true;
}

std::string ManifestLine(const std::string& hex, const std::string& name) {
    std::string escaped;
    bool escape = false;
    for (char c : name) {
        if (c == '\\') {
            escaped += "\\\\";
            escape = true;
        } else if (c == '\n') {
            escaped += "\\n";
            escape = true;
        } else {
            escaped += c;
        }
    }
    // For the name "a\b" the result is a backslash, the hex, two spaces, then "a\\b" and a
    // newline.
    return (escape ? "\\" : "") + hex + "  " + escaped + "\n";
}

bool ParseManifestLine(const std::string& line, ManifestEntry* entry) {
    std::string text = line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const bool escaped = !text.empty() && text[0] == '\\';
    if (escaped) text.erase(0, 1);
    // At least 64 hex digits, a space, the mode character (' ' for text, '*' for binary) and one
    // name character: 67 in all.
    if (text.size() < 64 + 2 + 1 || !isHex(text.substr(0, 64)) || text[64] != ' ' ||
        (text[65] != ' ' && text[65] != '*'))
        return false;
    entry->hex = text.substr(0, 64);
    for (char& c : entry->hex)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string raw = text.substr(66);
    if (!escaped) {
        entry->name = raw;
        return true;
    }
    entry->name.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            entry->name += raw[i];
        } else if (i + 1 < raw.size() && raw[i + 1] == '\\') {
            entry->name += '\\';
            ++i;
        } else if (i + 1 < raw.size() && raw[i + 1] == 'n') {
            entry->name += '\n';
            ++i;
        } else {
            // A lone backslash at the end, or one followed by anything but '\' or 'n', makes the
            // line invalid.
            return false;
        }
    }
    return true;
}

bool WriteManifest(const std::string& manifest, const std::vector<std::string>& files, int* err) {
    std::string body;
    for (const std::string& file : files) {
        // Empty names and missing files are skipped without an error.
        if (file.empty() || ::access(file.c_str(), F_OK) != 0) continue;
        std::string hex;
        if (!Sha256File(file, &hex, err)) {
            zlog("WriteManifest %s: cannot read %s: %s", manifest.c_str(), file.c_str(),
                 std::strerror(*err));
            return false;
        }
        body += ManifestLine(hex, baseName(file));
    }
    // When no file was listed, an existing manifest is left as it is.
    if (body.empty()) return true;
    const std::string temp = manifest + ".part";
    Fd f;
    f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = f.fd >= 0 && writeAll(f.fd, body) && ::fsync(f.fd) == 0;
    if (ok) {
        // The descriptor is taken from Fd so that a failed close is noticed before the rename
        // makes the manifest visible.
        const int fd = f.fd;
        f.fd = -1;
        ok = ::close(fd) == 0 && ::rename(temp.c_str(), manifest.c_str()) == 0;
    }
    if (!ok) {
        *err = errno;
        ::unlink(temp.c_str());
        zlog("WriteManifest %s: %s", manifest.c_str(), std::strerror(*err));
    }
    return ok;
}

ManifestWriter::ManifestWriter(FailureFn onFailure) : m_onFailure(std::move(onFailure)) {}

ManifestWriter::~ManifestWriter() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ending = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void ManifestWriter::write(const std::string& manifest, const std::vector<std::string>& files) {
    add({manifest, files, true});
}

void ManifestWriter::remove(const std::string& manifest) {
    add({manifest, {}, false});
}

void ManifestWriter::add(Job job) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_jobs.push_back(std::move(job));
        // Starting the thread under the lock keeps two callers from both starting it.
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

void ManifestWriter::waitIdle() {
    std::unique_lock<std::mutex> lock(m_lock);
    // An empty queue alone is not enough, because run pops a job before it finishes it.
    m_changed.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

bool ManifestWriter::busy() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_jobs.empty() || m_busy;
}

int ManifestWriter::failures() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failures;
}

void ManifestWriter::run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_jobs.empty() || m_ending; });
        // What was asked is written even when the owner ends: the files are finished.
        if (m_jobs.empty()) return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        // The lock is released during the file work, so add, busy and failures do not wait for a
        // hash.
        lock.unlock();
        int err = 0;
        bool ok = true;
        if (job.keep) {
            ok = WriteManifest(job.manifest, job.files, &err);
        } else if (::unlink(job.manifest.c_str()) != 0 && errno != ENOENT) {
            ok = false;
            err = errno;
            zlog("ManifestWriter %s: %s", job.manifest.c_str(), std::strerror(err));
        }
        // The callback runs on the writer thread, outside the lock.
        if (!ok && m_onFailure) m_onFailure(job.manifest, err);
        lock.lock();
        m_busy = false;
        if (!ok) ++m_failures;
        m_changed.notify_all();
    }
}

}  // namespace zaq
