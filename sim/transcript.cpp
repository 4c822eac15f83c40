/*
 * Keeps a bounded in-memory log of protocol records and can mirror each one as a text line to a
 * file. append writes the line under the mutex, stores the record, and drops the oldest records
 * until both the count and byte limits hold. It then counts the record in total_ and calls the
 * listener after the lock is released. snapshot copies the records still kept.
 */
#include "sim/transcript.h"

#include <cerrno>
#include <cstring>

#include "sim/sim_protocol.h"

namespace zaq::sim {

int TranscriptRecord::code() const {
    // Returns -1 unless the record is a GET_PARAMETER block of at least 9 bytes that opens with
    // the magic; memcmp then reads only the first 4 of them.
    if (method != "GET_PARAMETER" || block.size() <= kBlockCodeAt) return -1;
    if (std::memcmp(block.data(), kBlockMagic, sizeof kBlockMagic) != 0) return -1;
    return block[kBlockCodeAt];
}

Transcript::~Transcript() {
    closeFile();
}

bool Transcript::openFile(const std::string& path, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::lock_guard lock(mu_);
    // A file already open is closed and replaced by the new one.
    if (file_) std::fclose(file_);
    file_ = f;
    return true;
}

void Transcript::closeFile() {
    std::lock_guard lock(mu_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void Transcript::append(TranscriptRecord record) {
    {
        std::lock_guard lock(mu_);
        if (file_) {
            std::string line = formatLine(record);
            std::fprintf(file_, "%s\n", line.c_str());
            std::fflush(file_);  // readable while the simulator runs
        }
        // bytes_ counts only header and block sizes.
        bytes_ += record.header.size() + record.block.size();
        records_.push_back(std::move(record));
        // The size() > 1 test keeps the newest record even when it alone exceeds kMaxBytes.
        while (records_.size() > 1 && (records_.size() > kMaxRecords || bytes_ > kMaxBytes)) {
            bytes_ -= records_.front().header.size() + records_.front().block.size();
            records_.pop_front();
        }
        ++total_;
    }
    // Runs outside the lock, so the listener can call snapshot() or total().
    if (listener_) listener_();
}

std::vector<TranscriptRecord> Transcript::snapshot() const {
    std::lock_guard lock(mu_);
    return {records_.begin(), records_.end()};
}

uint64_t Transcript::total() const {
    std::lock_guard lock(mu_);
    return total_;
}

std::string Transcript::formatLine(const TranscriptRecord& r) {
    std::string line =
        "conn=" + std::to_string(r.connection) + " ch=" + std::to_string(r.channel) + " ";
    // The method comes from the client; keep the line a line.
    for (char c : r.method)
        line += (c >= 0x21 && c <= 0x7e) ? c : '?';
    if (r.method.empty()) line += "-";
    line += " cseq=" + std::to_string(r.cseq);
    if (int code = r.code(); code >= 0) line += " code=" + std::to_string(code);
    if (!r.block.empty()) {
        static const char kHex[] = "0123456789abcdef";
        line += " block=";
        for (uint8_t b : r.block) {
            line += kHex[b >> 4];
            line += kHex[b & 15];
        }
    }
    // "$" records (interleaved data) are never marked unanswered.
    if (!r.answered && r.method != "$") line += " unanswered";
    return line;
}

}  // namespace zaq::sim
