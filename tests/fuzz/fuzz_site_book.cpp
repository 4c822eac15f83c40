// The address book's loader on a file of any content: unscrambled, checked as UTF-8 and split
// into the table.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "ui/SiteEntryController.h"

namespace {

const std::string& bookPath() {
    static const std::string path = zaq::fuzz::scratchFolder() + "/siteEntry.qvi";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zaq;
    fuzz::quietLog();
    int fd = open(bookPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    bool whole = write(fd, data, size) == ssize_t(size);
    close(fd);
    if (!whole) return 0;

    SiteEntryController book(bookPath());
    if (!book.onOpen()) return 0;
    // A loaded table shows as the file's text again, and every cell is free of the separators.
    for (int c = 0; c < kSiteEntryColumns; ++c) {
        for (int r = 0; r < kSiteEntryRows; ++r) {
            if (book.cell(c, r).find_first_of("\t\r\n") != std::string::npos) __builtin_trap();
        }
    }
    SiteEntryController again(bookPath());
    again.setPlainText(book.plainText());
    for (int c = 0; c < kSiteEntryColumns; ++c) {
        for (int r = 0; r < kSiteEntryRows; ++r) {
            if (again.cell(c, r) != book.cell(c, r)) __builtin_trap();
        }
    }
    return 0;
}
