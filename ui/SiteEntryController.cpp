/*
 * Keeps a site book of kSiteEntryColumns by kSiteEntryRows text cells in memory and stores it as
 * one file in the user's data folder. onOpen clears the table, reads the file, XORs it with a
 * repeating 4-byte key, checks that the result is valid UTF-8 and splits it into cells. onClose
 * joins the cells, applies the same XOR, which undoes itself, and replaces the file in one step.
 * Each column is one CRLF-ended line of tab-separated row values, so every cell is stripped of
 * tabs, CR and LF. The password column is shown masked, one asterisk per character.
 */
#include "ui/SiteEntryController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/log.h"

namespace zaq {
namespace {

// The repeating key of scrambleSiteEntry; applying it twice gives back the original bytes.
constexpr unsigned char kScramble[4] = {0xC7, 0x15, 0x4C, 0x1B};
constexpr const char* kFolderName = "ZAQ Client";
constexpr const char* kFileName = "siteEntry.qvi";
// 500 cells of a few hundred bytes make some 100 KiB; anything far larger is not a book.
constexpr off_t kMaxFileSize = 8 << 20;

// Guards every cell access: negative or out-of-range indexes read as empty, and writes to them are
// dropped.
bool inTable(int column, int row) {
    return column >= 0 && column < kSiteEntryColumns && row >= 0 && row < kSiteEntryRows;
}

// Reads a regular file whole; false when it is missing, not a regular file, too large or
// unreadable.
bool readSmallFile(const std::string& path, std::string* out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // The size is checked on the opened descriptor, so the file that is measured is the file that
    // is read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize;
    if (ok) {
        out->resize(size_t(st.st_size));
        size_t got = 0;
        // Short reads loop and EINTR retries; a zero or failing read stops early, and `out`
        // shrinks to what arrived while the result stays true.
        while (got < out->size()) {
            ssize_t n = ::read(fd, out->data() + got, out->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // a file that shrank while being read ends early
            got += size_t(n);
        }
        out->resize(got);
    }
    ::close(fd);
    return ok;
}

// write may take fewer bytes than asked, so it loops; EINTR retries, and any other error or a zero
// return gives false.
bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Writes a temporary file beside `path` (mode 0600), flushes it to disk and renames it over
// `path`: readers and crashes see the old content or the new, never a part.
bool replaceFile(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".XXXXXX";
    // mkostemp fills in the six X's in place, hence temp.data(); the temporary sits in the same
    // folder so the rename stays on one file system.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        zlog("siteEntry: cannot create %s: %s", temp.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // errno is saved at once because close may overwrite it; a failing close takes over the error
    // only when the write had succeeded.
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        zlog("siteEntry: cannot write %s: %s", path.c_str(), std::strerror(error));
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has an empty parent, which means the current folder; if the folder cannot
    // be opened or synced, that is ignored because the file is already replaced.
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

// Byte i is XORed with key byte i % 4, so bytes 0 and 4 share a key; the same call encodes and
// decodes.
void scrambleSiteEntry(std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(static_cast<unsigned char>(bytes[i]) ^ kScramble[i % 4]);
}

// The lead byte gives the count of continuation bytes; overlong forms, values above 0x10FFFF and
// surrogates are rejected. For example, C0 80 decodes to 0, which is below min 0x80.
bool isValidUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more;
        char32_t cp, min;
        if ((c & 0xE0) == 0xC0) {
            more = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;  // a continuation byte in first place, or 0xF8 and above
        }
        // The remaining count includes the lead byte, so <= more means a cut-off tail, such as a
        // lone E2 at the end.
        if (bytes.size() - i <= size_t(more)) return false;
        for (int k = 1; k <= more; ++k) {
            unsigned char d = static_cast<unsigned char>(bytes[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += size_t(more) + 1;
    }
    return true;
}

SiteEntryController::SiteEntryController(std::string path) : m_path(std::move(path)) {}

// An empty data location gives an empty path, which onOpen and onClose treat as nothing to read or
// save; a failed folder creation is only logged, and the later write fails.
std::string SiteEntryController::getAppPath() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return {};
    std::filesystem::path folder = std::filesystem::path(base.toStdString()) / kFolderName;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) zlog("siteEntry: cannot create %s: %s", folder.c_str(), error.message().c_str());
    return (folder / kFileName).string();
}

// A constructor path wins; without one the app path is looked up on each call.
std::string SiteEntryController::filePath() const {
    return m_path.empty() ? getAppPath() : m_path;
}

void SiteEntryController::clearTable() {
    for (auto& column : m_data) {
        for (std::string& cell : column)
            cell.clear();
    }
}

void SiteEntryController::awakeFromNib() {
    zlog("SiteEntryController :: awakeFromNib");
    clearTable();
    onOpen();
}

// Clearing first means that every failure (no path, no file, too large, bad UTF-8) leaves an empty
// book; the result is true only when the file was loaded.
bool SiteEntryController::onOpen() {
    zlog("onOpen");
    clearTable();
    std::string path = filePath();
    std::string bytes;
    if (path.empty() || !readSmallFile(path, &bytes)) return false;
    scrambleSiteEntry(bytes);
    if (!isValidUtf8(bytes)) {
        zlog("siteEntry: %s does not decode; the book starts empty", path.c_str());
        return false;
    }
    setPlainText(bytes);
    return true;
}

bool SiteEntryController::onClose() {
    std::string path = filePath();
    if (path.empty()) {
        zlog("siteEntry: no data location; the book is not saved");
        return false;
    }
    // Every cell is written, empty ones included, so the file always holds kSiteEntryColumns lines
    // of kSiteEntryRows fields.
    std::string bytes = plainText();
    scrambleSiteEntry(bytes);
    return replaceFile(path, bytes);
}

// Two columns holding a, b and c, d give "a\tb\r\nc\td", with no trailing CRLF.
std::string SiteEntryController::plainText() const {
    std::string text;
    for (int c = 0; c < kSiteEntryColumns; ++c) {
        if (c > 0) text += "\r\n";
        for (int r = 0; r < kSiteEntryRows; ++r) {
            if (r > 0) text += '\t';
            text += m_data[c][r];
        }
    }
    return text;
}

void SiteEntryController::setPlainText(std::string_view text) {
    clearTable();
    size_t lineStart = 0;
    // After the last line lineEnd is text.size(), so lineStart becomes size + 2 and the loop ends;
    // missing lines stay empty, and lines past the table are dropped.
    for (int c = 0; c < kSiteEntryColumns && lineStart <= text.size(); ++c) {
        size_t lineEnd = text.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        size_t fieldStart = 0;
        // The same scheme applies to fields: "a\t" gives "a" and then "", and fields past
        // kSiteEntryRows are dropped.
        for (int r = 0; r < kSiteEntryRows && fieldStart <= line.size(); ++r) {
            size_t fieldEnd = line.find('\t', fieldStart);
            if (fieldEnd == std::string_view::npos) fieldEnd = line.size();
            // A lone CR or LF cannot come from an edit; dropping it keeps the cell savable.
            m_data[c][r] = stripCellText(line.substr(fieldStart, fieldEnd - fieldStart));
            fieldStart = fieldEnd + 1;
        }
        lineStart = lineEnd + 2;
    }
}

std::string SiteEntryController::stripCellText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch != '\t' && ch != '\r' && ch != '\n') out += ch;
    }
    return out;
}

std::string SiteEntryController::objectValueForTableColumn(int column, int row) const {
    if (!inTable(column, row)) return {};
    const std::string& value = m_data[column][row];
    // Only bytes that are not 10xxxxxx are counted, one per character, so "pé" (3 bytes) shows as
    // "**".
    if (column != kPasswordColumn) return value;
    size_t characters = 0;
    for (char ch : value) {
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++characters;
    }
    return std::string(characters, '*');
}

// Edits are stripped as well, so no cell can break the line and field format.
void SiteEntryController::setObjectValue(const std::string& value, int column, int row) {
    if (inTable(column, row)) m_data[column][row] = stripCellText(value);
}

std::string SiteEntryController::cell(int column, int row) const {
    return inTable(column, row) ? m_data[column][row] : std::string();
}

// Collects the given row from each column; a row outside the table gives all-empty fields.
SiteEntry SiteEntryController::getEntryResult(int selectedRow) const {
    zlog("Selected Row : %d", selectedRow);
    SiteEntry entry;
    for (int c = 0; c < kSiteEntryColumns; ++c)
        entry[c] = cell(c, selectedRow);
    return entry;
}

}  // namespace zaq
